#pragma once
// Counts heap allocations made anywhere in the process (Qt's containers call
// malloc directly, so operator new alone would miss them): the binary that
// links AllocationCounter.cpp replaces malloc and its kin with counting
// wrappers around the C library's own. Not available under AddressSanitizer,
// which replaces them itself; allocationCount() then stays 0.
#include <cstdint>

namespace benchsupport {

// Allocations (malloc, calloc, realloc, aligned forms) since the process began.
std::uint64_t allocationCount();
// Whether the counter is active in this build.
bool allocationCountingAvailable();

} // namespace benchsupport
