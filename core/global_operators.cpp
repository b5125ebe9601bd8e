// The replaced global allocation operators. Linked as an object into every
// executable, so that every operator new and delete of the process, those of
// the shared C++ runtime included, go through the memory manager.

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory_manager.h"

namespace {

// Over-aligned blocks are carved from a larger heap block; the heap block's
// address is kept in the word just below the aligned address. Alignments the
// heap already guarantees take the plain path, and the matching delete is told
// the same alignment, so it knows which path the block took.
constexpr size_t kHeapAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* aligned_alloc_from_heap(size_t size, std::align_val_t alignment, bool mayThrow) {
  const size_t align = static_cast<size_t>(alignment);
  if (align <= kHeapAlignment) {
    return mayThrow ? morv::details::alloc(size) : morv::details::alloc_nothrow(size);
  }
  const size_t extra = align + sizeof(void*);
  if (size > SIZE_MAX - extra) {
    if (mayThrow) morv::details::throw_bad_alloc();
    return nullptr;
  }
  void* raw =
      mayThrow ? morv::details::alloc(size + extra) : morv::details::alloc_nothrow(size + extra);
  if (raw == nullptr) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + align - 1) &
                            ~static_cast<uintptr_t>(align - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void aligned_free_to_heap(void* block, std::align_val_t alignment) noexcept {
  if (block == nullptr) return;
  if (static_cast<size_t>(alignment) <= kHeapAlignment) {
    morv::details::free(block);
    return;
  }
  morv::details::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return morv::details::alloc(size); }
void* operator new[](std::size_t size) { return morv::details::alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return morv::details::alloc_nothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return morv::details::alloc_nothrow(size);
}

void operator delete(void* block) noexcept { morv::details::free(block); }
void operator delete[](void* block) noexcept { morv::details::free(block); }
void operator delete(void* block, std::size_t) noexcept { morv::details::free(block); }
void operator delete[](void* block, std::size_t) noexcept { morv::details::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { morv::details::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { morv::details::free(block); }

void* operator new(std::size_t size, std::align_val_t alignment) {
  return aligned_alloc_from_heap(size, alignment, true);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return aligned_alloc_from_heap(size, alignment, true);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_alloc_from_heap(size, alignment, false);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_alloc_from_heap(size, alignment, false);
}

void operator delete(void* block, std::align_val_t alignment) noexcept {
  aligned_free_to_heap(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  aligned_free_to_heap(block, alignment);
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
  aligned_free_to_heap(block, alignment);
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
  aligned_free_to_heap(block, alignment);
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  aligned_free_to_heap(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  aligned_free_to_heap(block, alignment);
}
