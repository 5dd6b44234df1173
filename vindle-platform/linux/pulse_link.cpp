/*
 * Hands out one shared connection, checked under its own loop lock before reuse and replaced when
 * unusable; mutex_ stays held throughout, so concurrent callers cannot open two.
 */
#include "pulse_link.hpp"

namespace vindle::linux_platform {

using vindle_io::pulse::Connection;

vindle_core::Result<std::shared_ptr<Connection>> PulseLink::connection() {
  std::lock_guard hold(mutex_);
  if (connection_) {
    Connection::Lock loop(*connection_);
    if (connection_->usable()) return connection_;
  }
  connection_.reset();
  auto opened = Connection::open("vindle-pulse");
  if (!opened) return opened.failure();
  connection_ = std::move(opened).value();
  return connection_;
}

}  // namespace vindle::linux_platform
