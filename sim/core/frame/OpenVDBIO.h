// The entry points of the OpenVDB companion library (openvdbio_kyx.dll) and the voxel wrappers through which
// every layer reads and writes a grid channel that the library holds.
//
// A channel held by the library stores the library's grid handle and a 32-bit word (GridChannelData's
// external block and size); both go back unchanged as the first two arguments of every voxel entry.
// Coordinates are cell indices in the library grid's index space: a channel's box minimum plus the
// box-relative cell.
//
// The table is filled once when the library is loaded, before any worker thread exists, and only read after
// that. The entries themselves are called from many threads at once. A wrapper whose entry is missing does
// nothing and answers 0 (or null, or false): only channels that the library filled ever reach them.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

class KestrixFrameData;
namespace CacheIO {
struct GridMapping;
struct AvailableChannels;
}  // namespace CacheIO
namespace LmUtils {
class ThreadManager;
}

struct OpenVDBIOEntries {
  typedef int (*InitializeFn)();
  typedef int (*ImportFrameVDBFn)(const char* path, KestrixFrameData* frame, int* loaded, bool headerOnly,
                                  const CacheIO::GridMapping* mappings, int mappingCount,
                                  LmUtils::ThreadManager* manager);
  // Required of a working library, never called by this system.
  typedef int (*ImportFrameVDBFromStreamFn)();
  typedef void (*ReadVDBminMaxFn)(void* grid, int32_t word, float* minimum, float* maximum);
  typedef float (*ReadVDBvoxelAtCoordFn)(void* grid, int32_t word, int32_t x, int32_t y, int32_t z);
  typedef void (*WriteVDBvoxelAtCoordFn)(void* grid, int32_t word, int32_t x, int32_t y, int32_t z,
                                         float value);
  typedef float (*SumVDBcube2x2Fn)(void* grid, int32_t word, int32_t x, int32_t y, int32_t z,
                                   const float* weights);
  typedef float (*SumVDBcube3x3Fn)(void* grid, int32_t word, int32_t x, int32_t y, int32_t z,
                                   const float* weights, float extra);
  typedef void (*MinMaxVDBcubeFn)(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                                  float* maximum);
  typedef void* (*ForEachVDBvoxelPrepFn)(void* grid, int32_t word, int32_t job);
  typedef bool (*ForEachVDBvoxelStepFn)(void* grid, int32_t word, void* cursor, float* value,
                                        int32_t* minimum, int32_t* maximum);
  typedef void (*ForEachVDBvoxelNextFn)(void* grid, int32_t word, void* cursor, int32_t jobCount,
                                        int32_t flag, float value);
  typedef void (*ForEachVDBvoxelEndFn)(void* grid, int32_t word, void* cursor);
  typedef void (*DeleteVDBgridDataFn)(void* grid, int32_t word);
  typedef void (*GetAvailableChannelsFn)(const char* path,
                                         KYXUtils::KyxArray<CacheIO::AvailableChannels>* out);
  typedef int (*ExportFrameFn)(const char* path, KestrixFrameData* frame, uint32_t channelMask,
                               LmUtils::ThreadManager* manager);
  // Beyond the 17 entries of the table: why the calling thread's last import, export or channel query failed
  // (empty after one that succeeded). Optional; the plug-in logs it with a failure's code.
  typedef const char* (*GetLastMessageFn)();

  InitializeFn Initialize = nullptr;
  ImportFrameVDBFn ImportFrameVDB = nullptr;
  ImportFrameVDBFromStreamFn importFrameVDBFromStream = nullptr;
  ReadVDBminMaxFn ReadVDBminMax = nullptr;
  ReadVDBvoxelAtCoordFn ReadVDBvoxelAtCoord = nullptr;
  WriteVDBvoxelAtCoordFn WriteVDBvoxelAtCoord = nullptr;
  SumVDBcube2x2Fn SumVDBcube2x2 = nullptr;
  SumVDBcube3x3Fn SumVDBcube3x3 = nullptr;
  MinMaxVDBcubeFn MinMaxVDBcube2x2 = nullptr;
  MinMaxVDBcubeFn MinMaxVDBcube3x3 = nullptr;
  ForEachVDBvoxelPrepFn ForEachVDBvoxelPrep = nullptr;
  ForEachVDBvoxelStepFn ForEachVDBvoxelStep = nullptr;
  ForEachVDBvoxelNextFn ForEachVDBvoxelNext = nullptr;
  ForEachVDBvoxelEndFn ForEachVDBvoxelEnd = nullptr;
  DeleteVDBgridDataFn DeleteVDBgridData = nullptr;
  GetAvailableChannelsFn GetAvailableChannels = nullptr;
  ExportFrameFn ExportFrame = nullptr;
  GetLastMessageFn GetLastMessage = nullptr;
};

// The process-wide entry table.
OpenVDBIOEntries& getOpenVDBIOEntries();

void ReadVDBminMax(void* grid, int32_t word, float* minimum, float* maximum);
float ReadVDBvoxelAtCoord(void* grid, int32_t word, int32_t x, int32_t y, int32_t z);
void WriteVDBvoxelAtCoord(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float value);
// Weights of the 2 x 2 x 2 cells from (x, y, z) on, x fastest, then y, then z.
float SumVDBcube2x2(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, const float* weights);
// Weights of the 3 x 3 x 3 cells around (x, y, z), x fastest, then y, then z; extra is always 0.
float SumVDBcube3x3(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, const float* weights,
                    float extra);
void MinMaxVDBcube2x2(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                      float* maximum);
void MinMaxVDBcube3x3(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                      float* maximum);
// A walk over the grid's stored values for one job: Prep gives the cursor (null when there is nothing), Step
// the current item (a box of cells, inclusive corners, all holding one value; false at the end), Next stores
// a value into the current item and moves on by the job count, End releases the cursor.
void* ForEachVDBvoxelPrep(void* grid, int32_t word, int32_t job);
bool ForEachVDBvoxelStep(void* grid, int32_t word, void* cursor, float* value, int32_t* minimum,
                         int32_t* maximum);
void ForEachVDBvoxelNext(void* grid, int32_t word, void* cursor, int32_t jobCount, uint8_t flag, float value);
void ForEachVDBvoxelEnd(void* grid, int32_t word, void* cursor);
void DeleteVDBgridData(void* grid, int32_t word);
