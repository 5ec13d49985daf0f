// Internal functions of the heap module, for the tests that need a heap that refuses.
#pragma once

#include <cstdint>

// Stands in for a process memory limit, which the test platform does not enforce: while a limit is
// set, an allocation that would raise the bytes held since the call above it is refused
// (mem_try_alloc returns null, mem_alloc takes the fatal path). Blocks freed meanwhile give their
// bytes back. 0 lifts the limit.
void _mem_set_limit(uint64_t bytes);
// The bytes held since the limit was set, net of frees (benchmarks measure with a limit far above
// anything they allocate).
int64_t _mem_held_since_limit();
