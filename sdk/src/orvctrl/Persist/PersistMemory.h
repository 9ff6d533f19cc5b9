// Memory of the JSON nodes and of their map entries. A decoded trap builds
// and destroys some dozens of them; freed blocks are kept, up to a bound, on
// the thread that freed them and handed out again without the heap.
#pragma once

#include <cstddef>
#include <new>

namespace orvpersist {

// A block of at least ASize bytes; blocks above a small size come from the heap.
void* AllocNode(size_t ASize);
// Gives back a block from AllocNode of that size.
void FreeNode(void* APtr, size_t ASize) noexcept;

// The allocator of the node maps: their entries come from AllocNode.
template <class T>
class TNodeAllocator {
 public:
  using value_type = T;

  TNodeAllocator() noexcept {}
  template <class U>
  TNodeAllocator(const TNodeAllocator<U>&) noexcept {}

  T* allocate(size_t ACount) {
    if (ACount != 1) return static_cast<T*>(::operator new(ACount * sizeof(T)));
    return static_cast<T*>(AllocNode(sizeof(T)));
  }
  void deallocate(T* APtr, size_t ACount) noexcept {
    if (ACount != 1)
      ::operator delete(APtr);
    else
      FreeNode(APtr, sizeof(T));
  }

  template <class U>
  bool operator==(const TNodeAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const TNodeAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace orvpersist
