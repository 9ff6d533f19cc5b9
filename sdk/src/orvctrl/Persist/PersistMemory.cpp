#include "orvctrl/Persist/PersistMemory.h"

// Under AddressSanitizer a kept block is poisoned, so that a node used after
// its destruction is still found.
#if defined(__SANITIZE_ADDRESS__)
#define ORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ASAN 1
#endif
#endif
#ifdef ORV_ASAN
#include <sanitizer/asan_interface.h>
#define ORV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORV_POISON(p, n) ((void)(p), (void)(n))
#define ORV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvpersist {

namespace {

constexpr size_t kGrain = 16;          // block sizes are multiples of this
constexpr size_t kLargest = 256;       // larger blocks come from the heap each time
constexpr size_t kKeptPerSize = 1024;  // freed blocks kept per size and thread
constexpr size_t kSizes = kLargest / kGrain;

// The freed blocks of one thread, by size; given back to the heap when the
// thread ends.
class TFreeLists {
 public:
  struct TBlock {
    TBlock* Next;
  };

  ~TFreeLists() {
    for (size_t i = 0; i < kSizes; ++i)
      while (TBlock* block = Pop(i)) ::operator delete(block);
    Gone = true;
  }

  TBlock* Pop(size_t AClass) {
    TBlock* block = Head[AClass];
    if (!block) return nullptr;
    ORV_UNPOISON(block, (AClass + 1) * kGrain);
    Head[AClass] = block->Next;
    --Count[AClass];
    return block;
  }
  void Push(size_t AClass, void* APtr) {
    TBlock* block = static_cast<TBlock*>(APtr);
    block->Next = Head[AClass];
    Head[AClass] = block;
    ++Count[AClass];
    ORV_POISON(block, (AClass + 1) * kGrain);
  }

  TBlock* Head[kSizes] = {};
  size_t Count[kSizes] = {};
  // Set once the lists are gone: what the thread frees later (static
  // objects at exit) goes straight to the heap.
  static thread_local bool Gone;
};

thread_local bool TFreeLists::Gone = false;
thread_local TFreeLists FreeLists;

size_t SizeClass(size_t ASize) { return (ASize - 1) / kGrain; }

}  // namespace

void* AllocNode(size_t ASize) {
  if (ASize == 0 || ASize > kLargest) return ::operator new(ASize);
  // Every small block has the whole size of its class, wherever it is freed.
  const size_t c = SizeClass(ASize);
  if (!TFreeLists::Gone)
    if (void* block = FreeLists.Pop(c)) return block;
  return ::operator new((c + 1) * kGrain);
}

void FreeNode(void* APtr, size_t ASize) noexcept {
  if (!APtr) return;
  if (ASize == 0 || ASize > kLargest || TFreeLists::Gone) {
    ::operator delete(APtr);
    return;
  }
  const size_t c = SizeClass(ASize);
  TFreeLists& lists = FreeLists;
  if (lists.Count[c] >= kKeptPerSize)
    ::operator delete(APtr);
  else
    lists.Push(c, APtr);
}

}  // namespace orvpersist
