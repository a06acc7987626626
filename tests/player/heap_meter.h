// Measures the process's heap: the bytes allocated and not yet freed, and the highest that count has
// reached since a reset, counted over all threads. Plain builds replace the C allocation functions with
// counting ones (operator new allocates through them), which can also be told to fail; sanitizer builds
// keep their own allocator and count through its hooks. Include this header in exactly one source file of
// a test executable.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_METER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_METER_SANITIZER 1
#endif
#endif
#ifndef HEAP_METER_SANITIZER
#define HEAP_METER_SANITIZER 0
#endif

namespace heap_meter {

inline std::atomic<int64_t> liveBytes{0};
inline std::atomic<int64_t> peakBytes{0};
inline std::atomic<bool> limited{false};
inline std::atomic<int64_t> allowedAllocations{0};  // while limited

// False when the allocation is to fail.
inline bool allowed() {
    return !limited.load(std::memory_order_relaxed) ||
           allowedAllocations.fetch_sub(1, std::memory_order_relaxed) > 0;
}

inline void added(size_t bytes) {
    const int64_t live = liveBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) +
                         static_cast<int64_t>(bytes);
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

inline void removed(size_t bytes) { liveBytes.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed); }

}  // namespace heap_meter

// Bytes allocated and not freed. Sizes are the allocator's usable sizes, so a block may count a few bytes
// more than was asked for.
inline int64_t heapLiveBytes() { return heap_meter::liveBytes.load(); }
// The highest heapLiveBytes() since the last resetHeapPeak().
inline int64_t heapPeakBytes() { return heap_meter::peakBytes.load(); }
inline void resetHeapPeak() { heap_meter::peakBytes.store(heap_meter::liveBytes.load()); }

// Whether failAllocationsAfter works in this build (not in sanitizer builds).
constexpr bool heapCanFailAllocations = !HEAP_METER_SANITIZER;
// The next `count` allocations succeed and every one after them fails, on any thread, until
// stopFailingAllocations().
inline void failAllocationsAfter(int64_t count) {
    heap_meter::allowedAllocations.store(count);
    heap_meter::limited.store(true);
}
inline void stopFailingAllocations() { heap_meter::limited.store(false); }

#if HEAP_METER_SANITIZER

extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
}

namespace heap_meter {

inline void mallocHook(const volatile void*, size_t bytes) { added(bytes); }
// Runs before the block is released, while the allocator still knows its size.
inline void freeHook(const volatile void* pointer) {
    if (pointer) removed(__sanitizer_get_allocated_size(pointer));
}
inline const int installed = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);

}  // namespace heap_meter

#else

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* pointer, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* pointer);

inline void* countedBlock(void* pointer) {
    if (pointer) heap_meter::added(malloc_usable_size(pointer));
    return pointer;
}
void* malloc(size_t bytes) { return heap_meter::allowed() ? countedBlock(__libc_malloc(bytes)) : nullptr; }
void* calloc(size_t count, size_t bytes) {
    return heap_meter::allowed() ? countedBlock(__libc_calloc(count, bytes)) : nullptr;
}
void* realloc(void* pointer, size_t bytes) {
    if (!heap_meter::allowed()) return nullptr;
    const size_t before = pointer ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, bytes);
    if (!moved && bytes != 0) return nullptr;  // the old block stays as it was
    heap_meter::removed(before);
    return countedBlock(moved);
}
void* memalign(size_t alignment, size_t bytes) {
    return heap_meter::allowed() ? countedBlock(__libc_memalign(alignment, bytes)) : nullptr;
}
void* aligned_alloc(size_t alignment, size_t bytes) { return memalign(alignment, bytes); }
int posix_memalign(void** result, size_t alignment, size_t bytes) {
    void* pointer = memalign(alignment, bytes);
    if (!pointer) return 12;  // ENOMEM
    *result = pointer;
    return 0;
}
void free(void* pointer) {
    if (pointer) heap_meter::removed(malloc_usable_size(pointer));
    __libc_free(pointer);
}
}

#endif
