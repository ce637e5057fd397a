// Counting of the test binary's heap allocations (operator new) over a stretch of code.
#pragma once

namespace tavrintest {
// Starts (resetting the count) or stops counting.
void CountAllocations(bool on);
// Allocations counted since counting started.
long Allocations();
// False where the counter cannot replace operator new (sanitizer builds).
bool AllocationCountingAvailable();
}  // namespace tavrintest
