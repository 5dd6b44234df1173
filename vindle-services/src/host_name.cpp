#include <unistd.h>

#include <array>
#include <cstdlib>

#include "vindle_core/utf8.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle {

std::string local_host_name() {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    if (const char* value = std::getenv(variable); value && vindle_core::is_valid_utf8(value)) return value;
  }
  // Shells set HOSTNAME without exporting it, so the system's own name usually answers here.
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0' && vindle_core::is_valid_utf8(name.data())) return name.data();
  return "Auravindle PC";
}

}  // namespace vindle
