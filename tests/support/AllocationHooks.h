#pragma once

// Replaces the test binary's global operator new and delete and, where the C library allows, its
// malloc family, so that allocations are counted. Included by exactly one file of a binary (it
// defines the replacements), which also defines countsAllocation().

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// AddressSanitizer brings its own malloc family, which must stay in place: under it only the global
// operator new is counted, forwarding to that malloc.
#if defined(__SANITIZE_ADDRESS__)
#define NOTEWARDEN_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOTEWARDEN_COUNT_MALLOC 0
#endif
#endif
#ifndef NOTEWARDEN_COUNT_MALLOC
#define NOTEWARDEN_COUNT_MALLOC 1
#endif

// Whether the allocation being made now counts: defined by the file that includes this header.
bool countsAllocation() noexcept;
// The allocations counted so far; the includer resets it as it likes.
inline std::atomic<uint64_t> countedAllocations{0};

namespace {
void noteAllocation() noexcept {
    if (countsAllocation()) countedAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if NOTEWARDEN_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}
namespace {
void* rawAllocate(std::size_t size) noexcept { return __libc_malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept { return __libc_memalign(alignment, size); }
void rawFree(void* pointer) noexcept { __libc_free(pointer); }
} // namespace
#else
namespace {
void* rawAllocate(std::size_t size) noexcept { return std::malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept {
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void rawFree(void* pointer) noexcept { std::free(pointer); }
} // namespace
#endif

void* operator new(std::size_t size) {
    noteAllocation();
    if (void* p = rawAllocate(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    noteAllocation();
    return rawAllocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    noteAllocation();
    if (void* p = rawAllocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* pointer) noexcept { rawFree(pointer); }
void operator delete[](void* pointer) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { rawFree(pointer); }
