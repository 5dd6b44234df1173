#pragma once
// Every allocation through the global operator new of this test binary is counted, so a test
// can prove that a stretch of code made none.

namespace vindle_test {

long allocations_so_far();

}  // namespace vindle_test
