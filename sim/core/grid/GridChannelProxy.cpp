/*
 * Implements reference-counted handles to channel storage, once for float cells and once for
 * vector cells. Copied handles share one data block, but each carries its own box, transform and
 * value range; the release that brings the count to zero frees the block. Float reads go either to
 * the dense array, through the block's baseOffset, or to the OpenVDB library when the block is
 * external.
 */
#include "sim/core/grid/GridChannelProxy.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "sim/core/grid/GridChannelFuncs.h"
#include "sim/core/frame/OpenVDBIO.h"

void GridChannelData::freeValues() {
  if (external) {
    // The library's grid goes first, while externalBlock and the word that describes it still hold
    // their values.
    if (externalBlock) DeleteVDBgridData(externalBlock, externalWord());
    externalBlock = nullptr;
    externalSize = 0;
    external = false;
  }
  values.freeMem();
}

const float GridChannelProxy<float>::kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

GridChannelProxy<float>::GridChannelProxy() : data(nullptr), allocated(false) { resetFields(); }

// Delegating to the default constructor sets data to null first, so the release() inside the
// assignment finds no block to drop.
GridChannelProxy<float>::GridChannelProxy(const GridChannelProxy& other) : GridChannelProxy() { *this = other; }

GridChannelProxy<float>::~GridChannelProxy() { release(); }

void GridChannelProxy<float>::resetFields() {
  hasBox = false;
  memset(box, 0, sizeof(box));
  memcpy(transform, kIdentity, sizeof(transform));
  // The range starts inverted, so the first finite value compared with it replaces both ends.
  min = FLT_MAX;
  max = -FLT_MAX;
}

// Detaches from the current block and starts a dense one owned by this handle alone; other handles
// to the old block keep it. When sizing the values fails, the new block and box stay but allocated
// remains false, so allocated is the flag to test, not data.
bool GridChannelProxy<float>::allocate(const int (&newBox)[6], const float (&newTransform)[12]) {
  // The box may be this handle's own: keep a copy across the release.
  int boxCopy[6];
  float transformCopy[12];
  memcpy(boxCopy, newBox, sizeof(boxCopy));
  memcpy(transformCopy, newTransform, sizeof(transformCopy));
  release();
  GridChannelData* storage = new (std::nothrow) GridChannelData;
  if (!storage) {
    KYXUtils::logMessage(2, "newObject failed to allocate!\n");
    return false;
  }
  data = storage;
  storage->referenceCount = 1;
  storage->external = false;
  if (!allocated) {
    hasBox = true;
    memcpy(box, boxCopy, sizeof(box));
    memcpy(transform, transformCopy, sizeof(transform));
  }
  const int64_t sx = int64_t(box[3]) - box[0];
  const int64_t sy = int64_t(box[4]) - box[1];
  const int64_t sz = int64_t(box[5]) - box[2];
  // Makes absolute cell coordinates usable as an index. For box {2, 1, 1, 6, 4, 3}, sx = 4 and sy
  // = 3, so the offset is -((1 * 3 + 1) * 4 + 2) = -18; cell (2, 1, 1) lands on 0 and cell (3, 2,
  // 1) on 23 - 18 = 5.
  storage->baseOffset = -((int64_t(box[2]) * sy + box[1]) * sx + box[0]);
  // The signs are tested before the product, since two negative extents would multiply to a
  // positive size.
  if (sx < 0 || sy < 0 || sz < 0 || !storage->values.setSize(sx * sy * sz, nullptr, true)) return false;
  allocated = true;
  return true;
}

void GridChannelProxy<float>::release() {
  if (data) {
    if (--data->referenceCount <= 0) {
      data->freeValues();
      delete data;
    }
  }
  data = nullptr;
  allocated = false;
  resetFields();
}

GridChannelProxy<float>& GridChannelProxy<float>::operator=(const GridChannelProxy& other) {
  // Handles that already share a block return early, so this one keeps its own box, transform and
  // range even where the other's differ.
  if (this == &other || (data && data == other.data)) return *this;
  // Must come before the copying, because it resets the very fields filled below.
  release();
  data = other.data;
  hasBox = other.hasBox;
  allocated = other.allocated;
  memcpy(box, other.box, sizeof(box));
  memcpy(transform, other.transform, sizeof(transform));
  min = other.min;
  max = other.max;
  if (data) ++data->referenceCount;
  return *this;
}

int64_t GridChannelProxy<float>::getVoxelCount() const {
  const int64_t sx = int64_t(box[3]) - box[0];
  const int64_t sy = int64_t(box[4]) - box[1];
  const int64_t sz = int64_t(box[5]) - box[2];
  // An empty or inverted axis gives 0, even when two negative extents would make the product
  // positive.
  return sx > 0 && sy > 0 && sz > 0 ? sx * sy * sz : 0;
}

float* GridChannelProxy<float>::getDenseData() const {
  return data && !data->external ? data->values.data : nullptr;
}

// A dense channel returns its own storage and leaves scratch untouched. An external one is copied
// into scratch with the box minimum at index 0, so the pointer is valid only as long as scratch
// keeps its memory.
const float* GridChannelProxy<float>::getDenseData(KYXUtils::KyxArray<float, int64_t>& scratch) const {
  if (!allocated || !data) return nullptr;
  if (!data->external) return data->values.data;
  if (!scratch.setSize(getVoxelCount(), nullptr, true)) return nullptr;
  CopySparseToDenseFunc func(scratch.data);
  ParallelConstIter<CopySparseToDenseFunc> job(*this, func);
  job.runOn(nullptr, -1);
  return scratch.data;
}

// Needs a non-null data block, and for dense storage a cell inside the box, as nothing is checked
// here.
float GridChannelProxy<float>::getValueAt(int32_t x, int32_t y, int32_t z) const {
  if (data->external) return ReadVDBvoxelAtCoord(data->externalBlock, data->externalWord(), x, y, z);
  const int64_t sx = int64_t(box[3]) - box[0], sy = int64_t(box[4]) - box[1];
  return data->values.data[data->baseOffset + (int64_t(z) * sy + y) * sx + x];
}

// Widens the functor's own min and max by the layers of one job, so several calls accumulate. With
// 4 jobs over z 0 to 9, job 1 scans layers 1, 5 and 9. An external source has no dense data and
// leaves the range as it was.
void GridChannelProxy<float>::CalcDataMinMaxFunc::operator()(const GridChannelProxy& source, int job, int jobs) {
  const float* values = source.getDenseData();
  if (!values) return;
  const int32_t* b = source.box;
  const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
  if (sx <= 0 || sy <= 0) return;
  float lo = min, hi = max;
  for (int64_t z = int64_t(b[2]) + job; z < b[5]; z += jobs) {
    const float* layer = values + source.data->baseOffset + (z * sy + b[1]) * sx + b[0];
    for (int64_t i = 0; i < sx * sy; ++i) {
      // With the running bound as first argument, a NaN cell compares false and is passed over.
      lo = std::min(lo, layer[i]);
      hi = std::max(hi, layer[i]);
    }
  }
  min = lo;
  max = hi;
}

GridChannelProxy<LmUtils::Vector>::GridChannelProxy() : data(nullptr), allocated(false) { resetFields(); }

GridChannelProxy<LmUtils::Vector>::GridChannelProxy(const GridChannelProxy& other) : GridChannelProxy() {
  *this = other;
}

GridChannelProxy<LmUtils::Vector>::~GridChannelProxy() { release(); }

void GridChannelProxy<LmUtils::Vector>::resetFields() {
  hasBox = false;
  memset(box, 0, sizeof(box));
  memcpy(transform, GridChannelProxy<float>::kIdentity, sizeof(transform));
  min = {FLT_MAX, FLT_MAX, FLT_MAX};
  max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
}

bool GridChannelProxy<LmUtils::Vector>::allocate(const int (&newBox)[6], const float (&newTransform)[12]) {
  int boxCopy[6];
  float transformCopy[12];
  // The arguments may refer to this handle's own members, which release() sets to zeros and the
  // identity.
  memcpy(boxCopy, newBox, sizeof(boxCopy));
  memcpy(transformCopy, newTransform, sizeof(transformCopy));
  release();
  Data* storage = new (std::nothrow) Data;
  if (!storage) {
    KYXUtils::logMessage(2, "newObject failed to allocate!\n");
    return false;
  }
  data = storage;
  if (!allocated) {
    hasBox = true;
    memcpy(box, boxCopy, sizeof(box));
    memcpy(transform, transformCopy, sizeof(transform));
  }
  const int64_t sx = int64_t(box[3]) - box[0];
  const int64_t sy = int64_t(box[4]) - box[1];
  const int64_t sz = int64_t(box[5]) - box[2];
  // Counts whole vectors, not floats. A box starting at (-1, 0, 0) gets offset 1, which brings x =
  // -1 to index 0.
  storage->baseOffset = -((int64_t(box[2]) * sy + box[1]) * sx + box[0]);
  if (sx < 0 || sy < 0 || sz < 0 || !storage->values.setSize(sx * sy * sz, nullptr, true)) return false;
  allocated = true;
  return true;
}

void GridChannelProxy<LmUtils::Vector>::release() {
  // The count drops only when there is a block; an empty handle just has its fields reset.
  if (data && --data->referenceCount <= 0) {
    if (data->external && data->externalBlock) DeleteVDBgridData(data->externalBlock, int32_t(data->externalSize));
    data->values.freeMem();
    delete data;
  }
  data = nullptr;
  allocated = false;
  resetFields();
}

GridChannelProxy<LmUtils::Vector>& GridChannelProxy<LmUtils::Vector>::operator=(const GridChannelProxy& other) {
  if (this == &other || (data && data == other.data)) return *this;
  release();
  data = other.data;
  hasBox = other.hasBox;
  allocated = other.allocated;
  memcpy(box, other.box, sizeof(box));
  memcpy(transform, other.transform, sizeof(transform));
  min = other.min;
  max = other.max;
  // Counts this handle as one more owner; an empty source has no block to count.
  if (data) ++data->referenceCount;
  return *this;
}
