#pragma once
// The one server connection that the streams alive at the same time (an engine's) share: while
// any of them holds it and the server is still there it is handed out again, else a new one is
// opened. Connection has open(thread name), a Lock on its loop and usable() (under the lock).

#include <memory>
#include <mutex>
#include <utility>

#include "vindle_core/result.hpp"

namespace vindle_io {

template <class Connection>
class SharedConnection {
 public:
  // prepare runs once on each newly opened connection, before any stream is built on it.
  template <class Prepare>
  vindle_core::Result<std::shared_ptr<Connection>> get(Prepare&& prepare) {
    std::lock_guard hold(mutex_);
    if (auto shared = current_.lock()) {
      typename Connection::Lock loop(*shared);
      if (shared->usable()) return shared;  // else the server went away: start afresh
    }
    auto opened = Connection::open("vindle-streams");
    if (!opened) return opened.failure();
    std::shared_ptr<Connection> connection = std::move(opened).value();
    std::forward<Prepare>(prepare)(*connection);
    current_ = connection;
    return connection;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<Connection> current_;  // guarded by mutex_
};

}  // namespace vindle_io
