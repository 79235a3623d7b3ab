// An object taken from a block pool: the class itself plus the link of its pool's free list. Pool elements
// are constructed with their block and destroyed with it; in between they cycle between taken and free.
#pragma once

namespace LmUtils {

template <typename T>
class PoolElement : public T {
 public:
  PoolElement* freeNext = nullptr;
};

}  // namespace LmUtils
