// The renderer SDK's shared pointer: the object and a separately allocated count of its holders; the last
// holder to let go deletes the object. Not thread-safe: every holder of one object lives on one thread.
#pragma once

#include <new>

namespace LmUtils {

template <class T>
class Ptr {
 public:
  Ptr() = default;
  // Takes the object; when the count cannot be allocated the object is deleted and the pointer stays null.
  explicit Ptr(T* object) {
    if (!object) return;
    count = new (std::nothrow) int(1);
    if (!count) {
      delete object;
      return;
    }
    pointer = object;
  }
  Ptr(const Ptr& other) : pointer(other.pointer), count(other.count) {
    if (count) ++*count;
  }
  Ptr(Ptr&& other) noexcept : pointer(other.pointer), count(other.count) {
    other.pointer = nullptr;
    other.count = nullptr;
  }
  Ptr& operator=(const Ptr& other) {
    if (this != &other) {
      Ptr copy(other);
      swap(copy);
    }
    return *this;
  }
  Ptr& operator=(Ptr&& other) noexcept {
    Ptr taken(static_cast<Ptr&&>(other));
    swap(taken);
    return *this;
  }
  ~Ptr() { release(); }

  void release() {
    if (count && --*count == 0) {
      delete pointer;
      delete count;
    }
    pointer = nullptr;
    count = nullptr;
  }
  T* get() const { return pointer; }
  T* operator->() const { return pointer; }
  T& operator*() const { return *pointer; }
  explicit operator bool() const { return pointer != nullptr; }
  int holders() const { return count ? *count : 0; }

 private:
  void swap(Ptr& other) noexcept {
    T* p = pointer;
    int* c = count;
    pointer = other.pointer;
    count = other.count;
    other.pointer = p;
    other.count = c;
  }
  T* pointer = nullptr;
  int* count = nullptr;
};

}  // namespace LmUtils
