// Cutting a ray into segments: the stretches inside the grid box of each volume shader the ray crosses,
// clipped further to the inside (or, inverted, the outside) of a shader's render-cut geometry. The builder
// and its pool live on the stack of one ray's shading.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "shading/RaySegment.h"
#include "shading/VolumeInstancesTree.h"
#include "shading/VolumeShader.h"

// A small-block pool on the caller's stack: 16 elements in place, then heap chunks of 16 (a larger request
// gets a chunk of its own size). Elements are never freed one by one; release frees every chunk at once.
template <class T, int N = 16>
class FramePool {
 public:
  FramePool() = default;
  ~FramePool() { release(); }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // n consecutive value-initialised elements; null when the heap is exhausted.
  T* take(int n) {
    if (n <= 0) return nullptr;
    if (!current) {
      current = reinterpret_cast<T*>(local);
      capacity = N;
      used = 0;
    }
    if (used + n > capacity) {
      const int size = n > N ? n : N;
      const size_t bytes = (sizeof(Chunk) + 15) / 16 * 16 + size_t(size) * sizeof(T);
      void* block = aligned_alloc(16, (bytes + 15) / 16 * 16);
      if (!block) return nullptr;
      Chunk* chunk = static_cast<Chunk*>(block);
      chunk->next = chunks;
      chunks = chunk;
      current = reinterpret_cast<T*>(static_cast<char*>(block) + (sizeof(Chunk) + 15) / 16 * 16);
      capacity = size;
      used = 0;
    }
    T* out = current + used;
    for (int i = 0; i < n; ++i) new (out + i) T();
    used += n;
    return out;
  }
  void release() {
    while (chunks) {
      Chunk* next = chunks->next;
      free(chunks);
      chunks = next;
    }
    current = nullptr;
    capacity = used = 0;
  }

 private:
  struct Chunk {
    Chunk* next;
  };
  alignas(16) unsigned char local[N * sizeof(T)];
  Chunk* chunks = nullptr;
  T* current = nullptr;
  int capacity = 0;
  int used = 0;
};

struct RaySegmentBuilder {
  bool isColorRay = false;
  VolumeShader::Illuminator* illuminator = nullptr;
  VolumeShader* currentShader = nullptr;
  float origin[3] = {};
  float direction[3] = {};
  float invDirection[3] = {};
  uint32_t signMask = 0;
  float entry = 0.0f;
  float exit = 0.0f;
  int32_t rayDepth = 0;
  FramePool<RaySegment>* pool = nullptr;
  int32_t segmentCount = 0;
  RaySegment* head = nullptr;
  float maxEnd = 0.0f;
  bool sawMarkedRay = false;
  bool anyProbabilisticPrimary = false;
  bool anyProbabilisticBounces = false;
  bool anyLightCache = false;
  bool anyFireModeOne = false;
  bool anyChannelOpacity = false;
  VolumeInstancesTree* instanceTree = nullptr;
  // A pool request failed: the ray has fewer segments than it crosses.
  bool outOfMemory = false;
};

// Makes the segments of every shader the world ray P0 -> P1 crosses at `time` (0 .. 1 in the motion
// interval). True when no segment was made; false when at least one was, and after an instance-tree failure.
bool buildSegments(RaySegmentBuilder& builder, VolumeShader* const* shaders, int shaderCount,
                   const float P0[3], const float P1[3], float time);
// Adds the builder's current stretch [entry, exit] as a segment.
void addSegment(RaySegmentBuilder& builder);
