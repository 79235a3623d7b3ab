// Shared array whose storage belongs to a counted owner record; copies share the storage.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace LmUtils {

// Owner of storage allocated from the C heap (ownership 1): data and record are freed through freeFn.
struct PtrArrayHeapOwner {
  void* (*allocateFn)(size_t);
  void (*freeFn)(void*);
  int32_t refCount;
};

// Owner of storage that belongs to someone else (ownership 2): the last release hands the storage to the
// callback and then destroys the owner record.
struct PtrArrayExternalOwner {
  void (*destroy)(PtrArrayExternalOwner*);
  int32_t refCount;
  void (*releaseCallback)(void* data, size_t bytes, void* userData);
  void* userData;
};

template <typename T>
struct PtrArray {
  static constexpr int32_t kHeapOwner = 1;
  static constexpr int32_t kExternalOwner = 2;

  PtrArray() = default;
  PtrArray(const PtrArray& other)
      : data(other.data), owner(other.owner), count(other.count), ownership(other.ownership) {
    addRef();
  }
  PtrArray& operator=(const PtrArray& other) {
    if (this == &other) return *this;
    // Taking the new reference first keeps storage alive that both arrays share.
    PtrArray copy(other);
    freeMem();
    data = copy.data;
    owner = copy.owner;
    count = copy.count;
    ownership = copy.ownership;
    copy.data = nullptr;
    copy.owner = nullptr;
    copy.count = 0;
    copy.ownership = 0;
    return *this;
  }
  ~PtrArray() { freeMem(); }

  void freeMem();

  T* data = nullptr;
  void* owner = nullptr;
  int32_t count = 0;
  int32_t ownership = 0;

 private:
  int32_t* ownerCount() const {
    if (owner == nullptr) return nullptr;
    if (ownership == kHeapOwner) return &static_cast<PtrArrayHeapOwner*>(owner)->refCount;
    if (ownership == kExternalOwner) return &static_cast<PtrArrayExternalOwner*>(owner)->refCount;
    return nullptr;
  }
  void addRef() {
    if (int32_t* refCount = ownerCount())
      std::atomic_ref<int32_t>(*refCount).fetch_add(1, std::memory_order_relaxed);
  }
};

template <typename T>
void PtrArray<T>::freeMem() {
  int32_t* refCount = ownerCount();
  if (refCount != nullptr &&
      std::atomic_ref<int32_t>(*refCount).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (ownership == kHeapOwner) {
      auto* heap = static_cast<PtrArrayHeapOwner*>(owner);
      if constexpr (!std::is_trivially_destructible_v<T>) {
        for (int32_t i = count - 1; i >= 0; --i) data[i].~T();
      }
      heap->freeFn(data);
      heap->freeFn(heap);
    } else {
      auto* external = static_cast<PtrArrayExternalOwner*>(owner);
      if (external->releaseCallback != nullptr)
        external->releaseCallback(data, static_cast<size_t>(count) * sizeof(T), external->userData);
      external->destroy(external);
    }
  }
  data = nullptr;
  owner = nullptr;
  count = 0;
  ownership = 0;
}

// Makes out a new array of n elements on the C heap, owned by a counted heap record; the storage is at least
// one byte, so an empty array still owns a buffer. Elements are value-initialised when asked (new text and
// value lists), left as they come for byte buffers that are filled at once. False, with out untouched, when the
// storage cannot be had.
template <typename T>
bool makeHeapArray(PtrArray<T>& out, int32_t n, bool initialise = true) {
  if (n < 0) return false;
  const size_t bytes = n > 0 ? static_cast<size_t>(n) * sizeof(T) : 1;
  auto* owner = static_cast<PtrArrayHeapOwner*>(malloc(sizeof(PtrArrayHeapOwner)));
  T* data = static_cast<T*>(malloc(bytes));
  if (owner == nullptr || data == nullptr) {
    free(owner);
    free(data);
    return false;
  }
  if (initialise) {
    for (int32_t i = 0; i < n; ++i) new (data + i) T();
  }
  *owner = PtrArrayHeapOwner{malloc, free, 1};
  out.freeMem();
  out.data = data;
  out.owner = owner;
  out.count = n;
  out.ownership = PtrArray<T>::kHeapOwner;
  return true;
}

}  // namespace LmUtils
