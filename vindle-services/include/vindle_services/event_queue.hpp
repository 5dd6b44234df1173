#pragma once
// The queue of events left for the page: the tray, global shortcuts and the phone remote push,
// the page's poll drains.

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <vector>

#include "vindle_core/guarded.hpp"
#include "vindle_core/json_read.hpp"

namespace vindle {

using vindle_core::Guarded;
using vindle_core::Json;

// A failure that ends the code meeting it (a poisoned event queue ends its producer). It is
// thrown, so a lock held on the way out is poisoned; the dispatcher turns it into the
// command's failure sentence instead of ending the program.
struct FatalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t EVENT_QUEUE_LIMIT = 256;

// Events left for the page (UiEvent JSON objects), oldest first.
struct EventQueue {
  Guarded<std::deque<Json>> queue;
};

// Appends at the back; with EVENT_QUEUE_LIMIT events waiting the new one is dropped, and the
// answer is false (a producer that answers someone can say so). A poisoned queue is a
// FatalFailure of the caller.
bool push_event(EventQueue& events, Json event);
// Takes every waiting event, oldest first. A poisoned queue is a FatalFailure of the caller.
std::vector<Json> drain_events(EventQueue& events);

}  // namespace vindle
