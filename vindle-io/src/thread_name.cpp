/*
 * Names the calling thread, cut to 15 bytes because Linux allows 16 including the terminating
 * null.
 */
#include "vindle_io/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace vindle_io {

void name_this_thread(std::string_view name) {
  char cut[16];
  const std::size_t length = std::min(name.size(), sizeof cut - 1);
  std::memcpy(cut, name.data(), length);
  cut[length] = '\0';
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace vindle_io
