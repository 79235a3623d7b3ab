// The parser's hold on a node that it is still building.
#pragma once

#include <cstdint>

namespace LmUtils {

// Holds a node while it is being built: the node is released when the holder goes with its flag set.
template <typename T>
struct NodeHolder {
  explicit NodeHolder(T* n = nullptr) : node(n), owned(n != nullptr ? 1 : 0) {}
  NodeHolder(const NodeHolder&) = delete;
  NodeHolder& operator=(const NodeHolder&) = delete;
  ~NodeHolder() {
    if (owned != 0 && node != nullptr) node->release();
    node = nullptr;
    owned = 0;
  }
  T* operator->() const { return node; }
  // Hands the node on: the holder no longer releases it.
  T* handOver() {
    owned = 0;
    return node;
  }

  T* node;
  int32_t owned;
};

}  // namespace LmUtils
