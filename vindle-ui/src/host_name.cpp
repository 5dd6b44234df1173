/*
 * Names this machine from COMPUTERNAME, then HOSTNAME, then a fixed text; a variable set to
 * nothing still counts.
 */
#include <cstdlib>

#include "vindle_ui/platform/remote_network.hpp"

namespace vindle_ui {

std::string local_host_name() {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    if (const char* value = std::getenv(variable)) return value;
  }
  return "Auravindle PC";
}

}  // namespace vindle_ui
