/*
 * Adds events to a bounded queue and takes them all out at once, both under the queue's lock;
 * failing to get the lock throws FatalFailure.
 */
#include "vindle_services/event_queue.hpp"

#include <iterator>
#include <utility>

namespace vindle {

bool push_event(EventQueue& events, Json event) {
  auto held = events.queue.lock();
  if (!held) throw FatalFailure(held.error());
  auto& queue = *held.value();
  // A full queue keeps its older events and turns the new one away; false tells the caller.
  if (queue.size() >= EVENT_QUEUE_LIMIT) return false;
  queue.push_back(std::move(event));
  return true;
}

std::vector<Json> drain_events(EventQueue& events) {
  auto held = events.queue.lock();
  if (!held) throw FatalFailure(held.error());
  auto& queue = *held.value();
  std::vector<Json> taken(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
  queue.clear();
  return taken;
}

}  // namespace vindle
