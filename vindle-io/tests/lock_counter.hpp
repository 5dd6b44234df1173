#pragma once
// Every mutex a thread of this test binary locks through the C library is counted for that
// thread, so a test can prove that a stretch of code on its own thread took no lock.

namespace vindle_test {

long locks_taken_by_this_thread();

}  // namespace vindle_test
