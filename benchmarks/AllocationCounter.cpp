/*
 * Under AddressSanitizer both functions report that nothing is counted. Otherwise the C allocation
 * entry points are defined here. Each one adds one to a single process-wide atomic and then
 * forwards to glibc's internal routine, and allocationCount reads that atomic.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)

namespace benchsupport {
std::uint64_t allocationCount() { return 0; }
bool allocationCountingAvailable() { return false; }
} // namespace benchsupport

#else

namespace {
// Relaxed ordering is enough because only the total matters and no other memory is published
// through it.
std::atomic<std::uint64_t> counted{0};
void count() { counted.fetch_add(1, std::memory_order_relaxed); }
} // namespace

// glibc's own allocator under its internal names; the definitions below take
// the public names for the whole process, shared libraries included.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) noexcept
{
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) noexcept
{
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* pointer, std::size_t size) noexcept
{
    count();
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    count();
    return __libc_memalign(alignment, size);
}

// Shares memalign's routine, so both forms reach the same glibc path.
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    count();
    void* p = __libc_memalign(alignment, size);
    // On failure *out is left untouched and ENOMEM is returned, as posix_memalign's contract asks.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

// Frees are forwarded but not counted, so the figure counts acquisitions only; every realloc call
// counts once, whatever its size.
void free(void* pointer) noexcept { __libc_free(pointer); }
}

namespace benchsupport {
std::uint64_t allocationCount() { return counted.load(std::memory_order_relaxed); }
bool allocationCountingAvailable() { return true; }
} // namespace benchsupport

#endif
