#pragma once
// Every mutex a thread of this test binary locks through the C library is counted for that
// thread, so a test can prove that a stretch of code on its own thread took no lock.

namespace vindle_test {

// False under ThreadSanitizer, whose runtime must see every lock itself: nothing is counted.
bool locks_are_counted();

long locks_taken_by_this_thread();

}  // namespace vindle_test
