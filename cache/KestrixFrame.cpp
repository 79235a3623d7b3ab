/*
 * Finds, loads, shares and blends the cached frame for a given time. loadFrame first answers
 * unchanged or already failed requests, then blends two neighbours for a fractional time or a loop
 * joint, or else loads one frame or builds an empty one. Loads go through loadFrameData, which
 * searches the shared frame list before it reads a file. currentFrame, neighbourA and neighbourB
 * each own a reference, while sourceFrame merely points at one of these frames. A change of
 * smoothing settings drops the current frame and runs loadFrame again.
 */
#include "cache/KestrixFrame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "kyxutils/EnumFiles.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxString;
using KYXUtils::logMessage;

namespace {

const int kFrameChannels = 26;

// A float frame or tick value as an int; INT_MIN when it lies outside the int range.
int toInt(double value) {
  // The negated test also catches NaN. Converting a float outside the int range is undefined, so
  // this has to come before the cast.
  if (!(value >= double(INT_MIN) && value <= double(INT_MAX))) return INT_MIN;
  return int(value);
}

bool isHeaderOnly(const KestrixFrameData* frame) {
  return (frame->flags & KestrixFrameDataMinimal::kHeaderOnly) != 0;
}

// A frame's mapping text is read and written under the frame-list lock: other holders of the frame compare it.
bool hasMapping(const KestrixFrameData* frame, const char* mapping) {
  HoldFrameList hold;
  return frame->mappingText == mapping;
}

void setMapping(KestrixFrameData* frame, const char* mapping) {
  HoldFrameList hold;
  if (!(frame->mappingText == mapping)) frame->mappingText = mapping;
}

}  // namespace

// Returns a time in ticks, not a frame number: d is counted in cache frames and multiplied back at
// the end, so 12.5 frames at 160 ticks give 2000. INT_MIN means there is no frame for this time. A
// blend weight of -1 means no loop blending.
int timeToCacheFrame(int time, int ticksPerFrame, bool enabled, const CachePlaybackParams* params,
                     float* blendWeight, int* blendFrame) {
  float d = float(time) / float(ticksPerFrame);
  if (blendWeight) *blendWeight = -1.0f;
  if (blendFrame) *blendFrame = 0;
  if (enabled && params) {
    const CachePlaybackParams& p = *params;
    if (p.mode == 0) {
      // Plays a limited range once. With start frame 10, speed 2, length 20 and origin 5, scene
      // frame 15 gives (15 - 10) * 2 = 10, within 0 to 40, and so cache frame 15. Outside the
      // range the result is no frame, or the nearest end when hold is set. A length of almost 0
      // sets no limits.
      const float length = float(p.length) * p.speed;
      d = (d - float(p.startFrame)) * p.speed;
      if (length > 0.0001f && (d < 0.0f || d > length)) {
        if (p.hold == 0) return INT_MIN;
        d = std::clamp(d, 0.0f, length);
      }
      d += float(p.origin);
    } else if (p.mode == 1) {
      d = p.fixedFrame;
    } else if (p.mode == 2) {
      const float length = float(p.length) * p.speed;
      d = (d - float(p.startFrame)) * p.speed;
      if (length > 0.0001f) {
        // fmod of an infinite value is NaN, which the wrap below could not bring back into the
        // loop.
        if (!std::isfinite(d)) return INT_MIN;
        // One wrap into [0, length), whatever the distance: no loop of steps that a far time or a tiny length
        // could keep going for ever. A position within 0.001 of the joint counts as the start.
        const float last = length - 0.001f;
        // With length 10, a position of -3 stays -3 after fmod and becomes 7. A position of 9.9995
        // is past 9.999, drops to -0.0005 and is then raised to 0.
        d = std::fmod(d, length);
        if (d < 0.0f) d += length;
        if (d >= last) d -= length;
        d = std::min(std::max(d, 0.0f), last);
        if (blendWeight) {
          const float fade = float(p.loopBlendFrames) * p.speed;
          // The weight falls over the first frames of the loop. With 4 blend frames at speed 1 it
          // is 1 at the start and 1 - 4 / 5 = 0.2 at position 4; the added 1 keeps it above 0 at
          // the end of the fade.
          if (fade > 1e-6f && d <= fade) *blendWeight = 1.0f - d / (fade + 1.0f);
        }
        if (blendFrame) {
          // The partner frame lies one loop length further on, past the loop's end: origin 0,
          // position 2 and length 10 give frame 12.
          const int frame = toInt(std::trunc(double(float(p.origin) + d + length)));
          *blendFrame = frame == INT_MIN ? 0 : frame;
        }
      }
      d += float(p.origin);
    }
  }
  // Rounds to the nearest tick. A NaN or a value beyond the int range comes out as INT_MIN.
  return toInt(std::floor(float(ticksPerFrame) * d + 0.5f));
}

// Leaves in the slot either a frame holding a reference for the caller or null. The former frame
// is released here only with releaseOld; otherwise the caller must have kept its pointer, because
// the slot is overwritten even on failure.
int loadFrameData(KestrixFrameData*& slot, int n, const char* pattern, const char* mapping, bool exact,
                  bool noRetry, bool releaseOld, bool privateCopy, bool headerOnly) {
  KestrixFrameData* const old = slot;
  if (!mapping) mapping = "";
  auto releaseOldFrame = [&] {
    if (releaseOld && old) releaseFrameDataRef(old);
  };
  const KyxString name = KYXUtils::expandFramePattern(pattern, n, "");

  // A frame just exported by a running simulation is shared by its name alone, before its file is complete.
  // The search and the new reference are one step under the lock: a frame found is never freed before it is
  // held.
  if (name.length() > 0) {
    KestrixFrameData* shared = nullptr;
    {
      HoldFrameList hold;
      FrameDataArray& list = *getFrameDataArray();
      for (int i = 0; i < list.count && !shared; ++i) {
        KestrixFrameData* frame = list.data[i];
        if ((frame->flags & KestrixFrameDataMinimal::kSimulationFrame) && frame->fileName == name.c_str()) {
          shared = addFrameDataRef(frame, false);
        }
      }
    }
    if (shared) {
      // The new reference is taken before the old one is dropped, so finding the very frame the
      // slot already held does not free it in between.
      slot = shared;
      releaseOldFrame();
      return CacheResult::kOk;
    }
  }

  KestrixEnum::EnumFiles files(n, exact ? 1 : 0);
  files.enumerate(pattern, exact ? 2 : 1);
  if (files.resultName.length() == 0) {
    slot = nullptr;
    releaseOldFrame();
    return CacheResult::kNoFile;
  }
  const KyxString found = files.resultName;

  if (!privateCopy) {
    // The file's modification time is part of the match, so a file rewritten since it was loaded
    // is read again.
    const uint64_t fileTime = uint64_t(LmUtils::getFileModificationTime(found.c_str()));
    KestrixFrameData* shared = nullptr;
    {
      HoldFrameList hold;
      FrameDataArray& list = *getFrameDataArray();
      for (int i = 0; i < list.count && !shared; ++i) {
        KestrixFrameData* frame = list.data[i];
        // A full frame can serve a header request, but a header-only frame cannot serve a full
        // one. Private copies are passed over, since their holder may change them.
        if (frame->fileName == found.c_str() && frame->mappingText == mapping && frame->fileTime == fileTime &&
            (!isHeaderOnly(frame) || headerOnly) && !(frame->flags & KestrixFrameDataMinimal::kPrivateCopy)) {
          shared = addFrameDataRef(frame, false);
        }
      }
    }
    if (shared) {
      slot = shared;
      releaseOldFrame();
      return CacheResult::kOk;
    }
  }

  // The old reference goes before the read, so if it was the last one the two frames need not be
  // in memory together.
  releaseOldFrame();
  KestrixFrameData* frame = new (std::nothrow) KestrixFrameData();
  slot = frame;
  if (!frame) return CacheResult::kBroken;
  const int code = frame->loadFromFile(found.c_str(), mapping, double(n), noRetry, headerOnly);
  if (code != CacheResult::kOk) {
    // The frame is not registered yet, so it is deleted directly and not through its reference
    // count.
    delete frame;
    slot = nullptr;
    return code;
  }
  frame->mappingText = mapping;
  // Set after the load, which resets the flags: a private frame must never be found by another holder.
  if (privateCopy) frame->flags |= KestrixFrameDataMinimal::kPrivateCopy;
  // Registering comes last: from here on other holders can find the frame, so its mapping and
  // flags must already be set. If it fails, the frame still belongs to this function.
  if (!addFrameDataRef(frame, false)) {
    delete frame;
    slot = nullptr;
    return CacheResult::kBroken;
  }
  return CacheResult::kOk;
}

// Builds an unshared frame that has a box and a transform but was read from no file. The slot's
// old frame is released first, so on failure the slot is null.
bool createEmptyFrame(KestrixFrameData*& slot, const float* size, float cellSize, int axisMode, bool normalised) {
  releaseFrameDataRef(slot);
  slot = nullptr;
  int64_t n[3] = {0, 0, 0};
  // Sizes are rounded to the nearest cell, 10.4 becoming 10. Without a size array the counts stay
  // 0, which the product test below rejects.
  for (int k = 0; k < 3 && size; ++k) {
    const double rounded = std::floor(double(size[k]) + 0.5);
    // Written as a negation so that NaN fails along with negative and too large sizes.
    if (!(rounded >= 0.0 && rounded <= double(INT_MAX))) return false;
    n[k] = int64_t(rounded);
  }
  if (!(cellSize >= 0.001f)) return false;
  if (n[0] * n[1] * n[2] <= 0) return false;

  KestrixFrameData* frame = new (std::nothrow) KestrixFrameData();
  if (!frame) return false;
  frame->frameNumber = 0;
  frame->flushFlag = 0;
  frame->setParticleSystemCount(0);
  frame->resetForRead(false);
  const int32_t box[6] = {0, 0, 0, int32_t(n[0]), int32_t(n[1]), int32_t(n[2])};
  memcpy(frame->gridBox, box, sizeof(box));
  buildGridTransform(frame->gridTransform, cellSize, box[3], box[4], box[5], axisMode, normalised);
  // Marks the frame private, so that the file search in loadFrameData does not hand it to another
  // holder.
  frame->flags |= KestrixFrameDataMinimal::kPrivateCopy;
  frame->fileName = "";
  frame->fileTime = 0;
  frame->mappingText = CacheIO::getDefaultExportMapping();
  if (!addFrameDataRef(frame, false)) {
    delete frame;
    return false;
  }
  slot = frame;
  return true;
}

// INT_MIN in lastTime and failTime stands for no time yet, and a negative loopBlendWeight for no
// loop blending.
KestrixFrame::KestrixFrame()
    : loopBlendWeight(-1.0f),
      loopBlendFrame(0),
      lastTime(INT_MIN),
      smoothMask(0),
      neighbourA(nullptr),
      neighbourB(nullptr),
      blendSourcesValid(false),
      currentFrame(nullptr),
      sourceFrame(nullptr),
      failCode(0),
      failTime(INT_MIN) {
  for (int i = 0; i < kFrameChannels; ++i) {
    smoothThreshold[i] = 0.0f;
    smoothVdbParam[i] = 0.5f;
    smoothNoise[i] = 0.1f;
  }
}

KestrixFrame::~KestrixFrame() {
  releaseFrames();
  freeChannelBuffers();
}

void KestrixFrame::adjustPath(KyxString&, int) {}

void KestrixFrame::releaseFrames() {
  releaseFrameDataRef(neighbourA);
  releaseFrameDataRef(neighbourB);
  releaseFrameDataRef(currentFrame);
  // sourceFrame is cleared without a release, because it owns no reference.
  neighbourA = neighbourB = currentFrame = sourceFrame = nullptr;
}

void KestrixFrame::freeChannelBuffers() {
  // The flag goes down with the buffers, so the next blend computes its sources afresh. The
  // buffers are released with free(), so they must come from malloc or its relatives.
  blendSourcesValid = false;
  for (float*& source : blendSources.sources) {
    free(source);
    source = nullptr;
  }
}

void KestrixFrame::recordLoadFailure(int code, int time, const char* pattern, const char* mapping) {
  releaseFrameDataRef(currentFrame);
  currentFrame = sourceFrame = nullptr;
  // These two results are not remembered, so the same request tries again next time, when the file
  // or library may be there. Other failures are recorded, and loadFrame answers kUnchanged for the
  // same time, path and mapping without another read.
  if (code == CacheResult::kLibraryNotReady || code == CacheResult::kNoFile) return;
  failCode = code;
  failTime = time;
  failPath = pattern;
  failMapping = mapping;
}

int KestrixFrame::loadIntoSlot(KestrixFrameData*& slot, int n, const char* pattern, const char* mapping, bool exact,
                               bool noRetry, bool releaseOld, bool privateCopy, bool headerOnly) {
  KyxString path(pattern);
  adjustPath(path, n);
  // An empty mapping is replaced by the one CacheIO gives for the path, after adjustPath has had
  // its turn.
  const KyxString map = mapping && *mapping ? KyxString(mapping) : CacheIO::getChannelMapping(path.c_str());
  return loadFrameData(slot, n, path.c_str(), map.c_str(), exact, noRetry, releaseOld, privateCopy, headerOnly);
}

FrameLoadResult KestrixFrame::loadBlendedFrame(int a, int b, float weight, const char* pattern, const char* mapping,
                                               uint32_t mode, bool noRetry, bool exact) {
  FrameLoadResult result;
  result.code = FrameLoadResult::kLoaded;
  releaseFrameDataRef(currentFrame);
  currentFrame = sourceFrame = nullptr;
  const bool headerMode = mode == kHeaderOnlyBlend;

  // The new neighbours take their references before the old ones are dropped: a frame loaded again is found
  // in the list, not read twice.
  KestrixFrameData* const oldA = neighbourA;
  KestrixFrameData* const oldB = neighbourB;
  // The old neighbours stay referenced through both loads. Going from frames 5 and 6 to 6 and 7,
  // frame 6 is still held as oldB when neighbourA asks for it.
  const int codeA =
      loadIntoSlot(neighbourA, a, pattern, mapping, exact, noRetry || headerMode, false, false, headerMode);
  const int codeB =
      loadIntoSlot(neighbourB, b, pattern, mapping, exact, noRetry || headerMode, false, false, headerMode);
  releaseFrameDataRef(oldA);
  releaseFrameDataRef(oldB);

  if (codeA == CacheResult::kNoFooter && codeB == CacheResult::kNoFooter) {
    result.code = FrameLoadResult::kCorrupt;
    return result;
  }
  // Just one neighbour loaded: it is shown as it is. Its reference moves to currentFrame, and both
  // neighbour pointers are cleared so that it is released once.
  if ((codeA == CacheResult::kOk) != (codeB == CacheResult::kOk)) {
    currentFrame = sourceFrame = neighbourA ? neighbourA : neighbourB;
    neighbourA = neighbourB = nullptr;
    return result;
  }
  if (codeA != CacheResult::kOk) {
    result.code = FrameLoadResult::kNothing;
    return result;
  }

  KestrixFrameData* blended = new (std::nothrow) KestrixFrameData();
  // The blend sources depend on the two frames and not on the weight, so moving between the same
  // neighbours reuses them. Comparing pointers is enough: the old frames were held during the
  // loads, so no new frame can have taken their address.
  const bool recompute = !(blendSourcesValid && neighbourA == oldA && neighbourB == oldB);
  if (recompute) freeChannelBuffers();
  if (blended) {
    currentFrame = blended;
    blendFrames(result, neighbourA, neighbourB, blended, weight, mode, recompute, blendSources);
    // With the flag set, loadFrame will not accept this frame as unchanged when full data is asked
    // for later.
    if (headerMode) {
      blended->flags |= KestrixFrameDataMinimal::kHeaderOnly;
    } else {
      blended->flags &= ~KestrixFrameDataMinimal::kHeaderOnly;
    }
  } else {
    result.code = FrameLoadResult::kBlendFailed;
    result.message = "out of memory";
  }
  // After a failure or a fallback the sources are not to be relied on, and the next blend
  // recomputes them.
  blendSourcesValid = result.code != FrameLoadResult::kBlendFailed && result.code != FrameLoadResult::kBlendedFallback;

  if (result.code == FrameLoadResult::kBlendedWithoutIds) {
    logMessage(1, "Frame Blending - particle systems can't blend due to missing ID channel: %s\n",
               result.message.c_str());
  } else if (result.code == FrameLoadResult::kBlendedWithoutAge) {
    logMessage(1, "Frame Blending - particle systems can't blend due to missing AGE channel: %s\n",
               result.message.c_str());
  } else if (result.code == FrameLoadResult::kBlendFailed) {
    logMessage(2, "Frame Blending failed, will use just one of the caches: %s\n", result.message.c_str());
    // Never registered: deleted directly.
    delete blended;
    releaseFrameDataRef(neighbourB);
    // A's reference moves to currentFrame, so it is not released here as B's is.
    currentFrame = neighbourA;
    neighbourA = neighbourB = nullptr;
  }
  sourceFrame = neighbourA;
  // Frame A shown after a failed blend may be shared: only a new blended frame is smoothed.
  if (smoothMask != 0 && result.code != FrameLoadResult::kBlendFailed) smoothFrame();
  return result;
}

// Brings currentFrame to the given time. The fraction of the frame position picks the path: at 160
// ticks per frame, time 2000 is 12.5 and blends frames 12 and 13 half and half, while time 1920 is
// frame 12 alone. A fraction takes precedence over loop blending.
FrameLoadResult KestrixFrame::loadFrame(int time, const char* pattern, uint32_t mode, int ticksPerFrame,
                                        const float* emptySize, float cellSize, int axisMode, bool noRetry,
                                        bool normalised, bool exact, int /*loopJoint*/, int loadKind,
                                        const char* mapping) {
  if (!pattern) pattern = "";
  if (!mapping) mapping = "";
  FrameLoadResult result;
  const float f = float(time) / float(ticksPerFrame);
  const float whole = std::floor(f);
  const float weight = f - whole;
  // The last frame number still has a following one.
  const int u = std::min(toInt(whole), INT_MAX - 1);
  const bool headerKind = loadKind == kLoadHeader;

  if (currentFrame) {
    bool same = false;
    if (!exact) {
      KestrixEnum::EnumFiles nearest(u, 0);
      nearest.enumerate(pattern, KestrixEnum::EnumFiles::kExactNames);
      same = nearest.resultName == currentFrame->fileName.c_str();
    }
    // If the path has no frame number, or the search for this time gives the file already shown,
    // the new time is adopted here and the test below can report the frame as unchanged.
    if ((!KYXUtils::hasFramePattern(pattern) || same) && time != INT_MIN) lastTime = time;
    if (lastTime == time && pathPattern == pattern && hasMapping(currentFrame, mapping) &&
        (headerKind || !isHeaderOnly(currentFrame))) {
      result.code = FrameLoadResult::kUnchanged;
      return result;
    }
  } else if (failTime == time && failPath == pattern && failMapping == mapping) {
    result.code = FrameLoadResult::kUnchanged;
    return result;
  }

  if (weight > 0.00001f) {
    result = loadBlendedFrame(u, u + 1, weight, pattern, mapping, headerKind ? kHeaderOnlyBlend : mode, noRetry, exact);
  } else if (loopBlendWeight >= 0.0f) {
    result = loadBlendedFrame(u, loopBlendFrame, loopBlendWeight, pattern, mapping,
                              headerKind ? kHeaderOnlyBlend : kLoopBlend, noRetry, exact);
  } else {
    releaseFrameDataRef(neighbourA);
    releaseFrameDataRef(neighbourB);
    neighbourA = neighbourB = nullptr;
    if (*pattern) {
      // With smoothing on, the frame is loaded as a private copy, so changed cells do not reach
      // other holders of the same file. Header loads are not smoothed and can share.
      const int code = loadIntoSlot(currentFrame, u, pattern, mapping, exact, noRetry, true,
                                    headerKind ? false : smoothMask != 0, headerKind);
      if (code != CacheResult::kOk) {
        recordLoadFailure(code, time, pattern, mapping);
        result.code = code == CacheResult::kNoFooter ? FrameLoadResult::kCorrupt : FrameLoadResult::kNothing;
        return result;
      }
      if (!headerKind && smoothMask != 0) smoothFrame();
      sourceFrame = currentFrame;
    } else {
      if (!createEmptyFrame(currentFrame, emptySize, cellSize, axisMode, normalised)) {
        recordLoadFailure(CacheResult::kNoFile, time, pattern, mapping);
        result.code = FrameLoadResult::kNothing;
        return result;
      }
      sourceFrame = currentFrame;
      if (!normalised && currentFrame->axisSwapped != 1) currentFrame->swapAxes(currentFrame->axisSwapped ? 2 : 1);
    }
    // The sources belonged to a pair of neighbours that is no longer held.
    freeChannelBuffers();
    if (!headerKind) logMessage(0, "frame loaded %s, %d \n", pattern, time);
    result.code = FrameLoadResult::kLoaded;
  }

  if (currentFrame) {
    lastTime = time;
    pathPattern = pattern;
    // Stores the caller's own text, which may be empty where loadIntoSlot looked a mapping up. The
    // next call compares against it, and a different text would cause a reload each time.
    setMapping(currentFrame, mapping);
    failCode = 0;
    // A header load does not wipe the time and path of a recorded failure; a full load does.
    if (!headerKind) {
      failTime = INT_MIN;
      failPath = "";
      failMapping = "";
    }
  } else {
    recordLoadFailure(CacheResult::kNoFile, time, pattern, mapping);
  }
  return result;
}

// Each row holds threshold, second parameter and noise, and rows are indexed by channel number, so
// there must be one per channel. Channels outside the mask keep their earlier values.
void KestrixFrame::setSmoothParams(uint32_t mask, const float (*triples)[3]) {
  smoothMask = mask;
  for (int i = 0; i < kFrameChannels; ++i) {
    if (!(mask & (1u << i))) continue;
    smoothThreshold[i] = triples[i][0];
    smoothVdbParam[i] = triples[i][1];
    smoothNoise[i] = triples[i][2];
  }
}

bool KestrixFrame::updateSmoothing(bool temperature, bool smoke, bool colour, bool fuel, bool velocity, uint32_t mode,
                                   int ticksPerFrame, const float (*triples)[3]) {
  // Each switch sets the bits of its channels: smoke and velocity together give 0x4 | 0x70 = 0x74,
  // that is channels 2, 4, 5 and 6.
  const uint32_t mask = (temperature ? 0x2u : 0u) | (smoke ? 0x4u : 0u) | (colour ? 0x380u : 0u) |
                        (fuel ? 0x400u : 0u) | (velocity ? 0x70u : 0u);
  // Temperature, smoke, colour, fuel and velocity by channel.
  static const int kSource[kFrameChannels] = {-1, 0,  1,  -1, 4,  4,  4,  2,  2,  2,  3,  -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  float all[kFrameChannels][3] = {};
  // Copies the five rows of settings out to the channels they govern, so the three colour channels
  // all receive row 2. Channels marked -1 stay 0 and are not in the mask.
  for (int i = 0; i < kFrameChannels; ++i) {
    if (kSource[i] < 0) continue;
    for (int k = 0; k < 3; ++k) all[i][k] = triples[kSource[i]][k];
  }
  // The old settings are saved first because setSmoothParams overwrites them and the comparison
  // below needs both.
  const uint32_t oldMask = smoothMask;
  float oldThreshold[kFrameChannels], oldVdb[kFrameChannels], oldNoise[kFrameChannels];
  memcpy(oldThreshold, smoothThreshold, sizeof(oldThreshold));
  memcpy(oldVdb, smoothVdbParam, sizeof(oldVdb));
  memcpy(oldNoise, smoothNoise, sizeof(oldNoise));
  setSmoothParams(mask, all);
  // Without a frame there is nothing to reload; the stored settings apply to the next load.
  if (!currentFrame) return false;

  bool changed = oldMask == 0 && mask != 0;
  for (int i = 0; i < kFrameChannels && !changed; ++i) {
    const bool before = (oldMask >> i) & 1u, now = (mask >> i) & 1u;
    if (before != now) {
      // Changed values count only for a channel that was on and stays on. Editing the settings of
      // a channel that is off causes no reload.
      changed = true;
    } else if (before && (oldThreshold[i] != smoothThreshold[i] || oldVdb[i] != smoothVdbParam[i] ||
                          oldNoise[i] != smoothNoise[i])) {
      changed = true;
    }
  }
  if (!changed) return false;

  logMessage(0, "Frame smoothing has changed: old=%X, new=%X\n", oldMask, mask);
  // The text belongs to the frame, so it is copied out before the frame is released.
  KyxString mapping;
  {
    HoldFrameList hold;
    mapping = currentFrame->mappingText;
  }
  releaseFrameDataRef(currentFrame);
  // With no current frame, loadFrame cannot report it as unchanged and has to load again under the
  // new settings. The time is saved before lastTime is reset, as the reload needs it.
  currentFrame = nullptr;
  const int time = lastTime;
  lastTime = INT_MIN;
  // loadFrame stores the pattern back into pathPattern: it must not read from there meanwhile.
  const KyxString pattern = pathPattern;
  const float noSize[3] = {0.0f, 0.0f, 0.0f};
  loadFrame(time, pattern.c_str(), mode, ticksPerFrame, noSize, 1.0f, 2, true, false, true, 0, 0, mapping.c_str());
  // True means that a reload was made, not that it succeeded.
  return true;
}

// The switches and the rows of triples share one order: temperature, smoke, colour, fuel,
// velocity. Null parameters leave the settings and the frame as they are.
bool KestrixFrame::loadFromParams(const FrameSmoothParams* params, uint32_t mode, int ticksPerFrame) {
  if (!params) return false;
  return updateSmoothing(params->enabled[0] != 0, params->enabled[1] != 0, params->enabled[2] != 0,
                         params->enabled[3] != 0, params->enabled[4] != 0, mode, ticksPerFrame, params->triples);
}
