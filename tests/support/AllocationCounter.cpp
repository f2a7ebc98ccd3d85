#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// Replacement global allocation functions for the fx_tests binary. Every call is counted on the
// calling thread and forwarded to the C library's allocator. The counters are plain thread_local
// integers with constant initialisation: reading them needs no allocation and no TLS constructor,
// which matters because these functions run before main() and inside the C library itself.

namespace
{
thread_local int64_t allocationsOnThisThread = 0;
thread_local int64_t deallocationsOnThisThread = 0;
thread_local std::size_t largestSinceReset = 0;

inline void noteAllocation (std::size_t bytes) noexcept
{
    ++allocationsOnThisThread;
    if (bytes > largestSinceReset)
        largestSinceReset = bytes;
}

inline void noteDeallocation (const void* pointer) noexcept
{
    if (pointer != nullptr)
        ++deallocationsOnThisThread;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// Under AddressSanitizer or ThreadSanitizer the sanitizer's runtime owns malloc and operator new:
// it intercepts parts of glibc's allocator (the aligned forms among them), so forwarding to
// glibc here would hand one allocator's memory to the other. Nothing is replaced; the runtime's
// allocation hooks count instead. They run for every allocation and free it serves, whichever
// function made it, on the thread that made it.

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                         void (*) (const volatile void*));

namespace
{
void countAllocation (const volatile void*, std::size_t bytes) { noteAllocation (bytes); }
void countDeallocation (const volatile void* pointer) { noteDeallocation ((const void*) pointer); }

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, countDeallocation);
} // namespace

#else

#if defined(__GLIBC__)

// glibc's own entry points: the interposed malloc family below forwards to them, and operator
// new uses them directly so that one operator new counts once, not once more through malloc.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
inline void* rawAllocate (std::size_t bytes) noexcept { return __libc_malloc (bytes); }
inline void* rawAllocateAligned (std::size_t alignment, std::size_t bytes) noexcept { return __libc_memalign (alignment, bytes); }
inline void rawFree (void* pointer) noexcept { __libc_free (pointer); }

inline bool isPowerOfTwo (std::size_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }
} // namespace

extern "C"
{
void* malloc (std::size_t bytes) noexcept
{
    noteAllocation (bytes);
    return __libc_malloc (bytes);
}

void* calloc (std::size_t count, std::size_t bytes) noexcept
{
    noteAllocation (count * bytes);
    return __libc_calloc (count, bytes);
}

void* realloc (void* pointer, std::size_t bytes) noexcept
{
    // realloc to zero bytes frees; anything else may allocate, so it counts as an allocation.
    if (pointer != nullptr && bytes == 0)
        noteDeallocation (pointer);
    else
        noteAllocation (bytes);

    return __libc_realloc (pointer, bytes);
}

void free (void* pointer) noexcept
{
    noteDeallocation (pointer);
    __libc_free (pointer);
}

void* memalign (std::size_t alignment, std::size_t bytes) noexcept
{
    noteAllocation (bytes);
    return __libc_memalign (alignment, bytes);
}

void* aligned_alloc (std::size_t alignment, std::size_t bytes) noexcept
{
    noteAllocation (bytes);
    return __libc_memalign (alignment, bytes);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t bytes) noexcept
{
    if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
        return EINVAL;

    noteAllocation (bytes);

    if (void* pointer = __libc_memalign (alignment, bytes))
    {
        *result = pointer;
        return 0;
    }

    return ENOMEM;
}
}

#else

namespace
{
inline void* rawAllocate (std::size_t bytes) noexcept { return std::malloc (bytes); }

inline void* rawAllocateAligned (std::size_t alignment, std::size_t bytes) noexcept
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc (alignment, (bytes + alignment - 1) / alignment * alignment);
}

inline void rawFree (void* pointer) noexcept { std::free (pointer); }
} // namespace

#endif

namespace
{
// operator new must retry through the new-handler and throw when there is none.
void* allocateOrThrow (std::size_t bytes)
{
    noteAllocation (bytes);

    for (;;)
    {
        if (void* pointer = rawAllocate (bytes == 0 ? 1 : bytes))
            return pointer;

        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateAlignedOrThrow (std::size_t bytes, std::align_val_t alignment)
{
    noteAllocation (bytes);

    auto alignmentBytes = static_cast<std::size_t> (alignment);

    if (alignmentBytes < sizeof (void*))
        alignmentBytes = sizeof (void*);

    for (;;)
    {
        if (void* pointer = rawAllocateAligned (alignmentBytes, bytes == 0 ? 1 : bytes))
            return pointer;

        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void release (void* pointer) noexcept
{
    noteDeallocation (pointer);
    rawFree (pointer);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The replaceable global allocation functions.

void* operator new (std::size_t bytes) { return allocateOrThrow (bytes); }
void* operator new[] (std::size_t bytes) { return allocateOrThrow (bytes); }

void* operator new (std::size_t bytes, const std::nothrow_t&) noexcept
{
    try { return allocateOrThrow (bytes); }
    catch (...) { return nullptr; }
}

void* operator new[] (std::size_t bytes, const std::nothrow_t&) noexcept
{
    try { return allocateOrThrow (bytes); }
    catch (...) { return nullptr; }
}

void* operator new (std::size_t bytes, std::align_val_t alignment) { return allocateAlignedOrThrow (bytes, alignment); }
void* operator new[] (std::size_t bytes, std::align_val_t alignment) { return allocateAlignedOrThrow (bytes, alignment); }

void* operator new (std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAlignedOrThrow (bytes, alignment); }
    catch (...) { return nullptr; }
}

void* operator new[] (std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAlignedOrThrow (bytes, alignment); }
    catch (...) { return nullptr; }
}

void operator delete (void* pointer) noexcept { release (pointer); }
void operator delete[] (void* pointer) noexcept { release (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }

#endif // sanitizer

// ---------------------------------------------------------------------------------------------

namespace fx::test
{

ScopedAllocationCount::ScopedAllocationCount() noexcept
    : allocationsAtStart (allocationsOnThisThread),
      deallocationsAtStart (deallocationsOnThisThread),
      largestBeforeScope (largestSinceReset)
{
    largestSinceReset = 0;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    // An enclosing scope still sees what this one saw.
    if (largestBeforeScope > largestSinceReset)
        largestSinceReset = largestBeforeScope;
}

std::size_t ScopedAllocationCount::largestAllocation() const noexcept
{
    return largestSinceReset;
}

int64_t ScopedAllocationCount::count() const noexcept
{
    return allocationsOnThisThread - allocationsAtStart;
}

int64_t ScopedAllocationCount::deallocationCount() const noexcept
{
    return deallocationsOnThisThread - deallocationsAtStart;
}

} // namespace fx::test
