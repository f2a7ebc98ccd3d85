#pragma once

#include <cstddef>
#include <cstdint>

namespace fx::test
{

/** Counts the heap allocations and frees that the current thread makes while the scope lives.

    AllocationCounter.cpp replaces the global operator new / new[] / delete / delete[] (plain,
    nothrow, sized and aligned forms) for the whole fx_tests binary and, on glibc, also interposes
    malloc, calloc, realloc, free, aligned_alloc, posix_memalign and memalign, because much of JUCE
    (HeapBlock, and with it AudioBuffer, MidiBuffer and Array) allocates with malloc, not new.
    Outside a scope every call is simply forwarded to the C library; only the thread that opened
    a scope is counted, so worker threads of the code under test never disturb the figure.
    Built with AddressSanitizer or ThreadSanitizer, it replaces nothing and counts through the
    sanitizer's allocation hooks, so the sanitizer's allocator serves every call.

    Wrap exactly the real-time call, and prepare everything it needs (buffers, MidiBuffer storage
    via ensureSize) before the scope opens:

        fx::test::ScopedAllocationCount allocations;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (allocations.count(), 0);
        EXPECT_EQ (allocations.deallocationCount(), 0);

    Scopes may nest; each one reports what happened on its thread since it was opened. Reading the
    counts inside a test macro may itself allocate (gtest builds messages), so take the values
    before making further checks inside the scope, or check after the scope's block.
*/
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    /** Allocations (new, new[], malloc, calloc, realloc, aligned forms) on this thread so far. */
    [[nodiscard]] int64_t count() const noexcept;

    /** Frees (delete, delete[], free, realloc to zero) of non-null pointers on this thread so far.
        Freeing on the audio thread is as bad as allocating: the allocator may take a lock. */
    [[nodiscard]] int64_t deallocationCount() const noexcept;

    /** The bytes of the largest single allocation on this thread since this scope opened (or
        since the last scope nested in it opened, while that one is open). */
    [[nodiscard]] std::size_t largestAllocation() const noexcept;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

private:
    int64_t allocationsAtStart;
    int64_t deallocationsAtStart;
    std::size_t largestBeforeScope;
};

} // namespace fx::test
