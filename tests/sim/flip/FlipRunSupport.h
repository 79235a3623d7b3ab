// Shared pieces of the liquid solver's end-to-end runs: a synchroniser that runs the solver's thread body and
// keeps the messages it reports, the settings of a run that saves every frame, and the saved files read back
// with their machine- and build-dependent records cleared.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kyxutils/FramePattern.h"
#include "kyxutils/Version.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace FlipRunTest {

class RunSync : public SimThreadSynchronizer {
 public:
  ~RunSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

// The settings of a run that saves every frame under `pattern` (frames from 1, uncompressed particles): the
// liquid only, no surface tension, droplets or air, gravity down z. Before initCore.
inline void setUpSavedRun(FluidCoreFLIP& core, int threads, int stepsPerFrame, float cellSize, int precision,
                          const std::string& pattern) {
  core.threadCount = threads;
  core.params.stepsPerFrame = stepsPerFrame;
  core.params.cellSize = cellSize;
  core.params.gravity = {0.0f, 0.0f, -9.8f};
  core.params.reflectionPrecision = precision;
  core.params.surfaceTension = 0.0f;
  core.params.dropletBreak = 0.0f;
  core.params.liquidDensity = 1.0f;
  core.params.surfaceDensity = 1.0f;
  core.params.simulateAir = false;
  core.params.initialFillLevel = 0.0f;
  core.outputPath = pattern.c_str();
  core.outputPathKind = 1;
  core.storageQuality = 16;
  core.compressionBlockSize = 5000;
  core.noParticleCompression = true;
  core.frameNumber = 1;
}

// Zeroes the solver-state record of a cache file (header chunk 12, and its 8 bytes copied into chunk 11): it
// holds the wall-clock time the steps took, the only part of a frame that depends on the machine's timing.
inline void maskTimings(std::vector<char>& file) {
  size_t at = 4;
  auto i32 = [&](size_t o) {
    int32_t v = 0;
    if (o + 4 <= file.size()) memcpy(&v, file.data() + o, 4);
    return v;
  };
  while (at + 4 <= file.size()) {
    const int32_t id = i32(at);
    at += 4;
    switch (id) {
      case 1:
      case 4:
      case 5:
        at += 4;
        break;
      case 2:
        at += 48;
        break;
      case 3:
        at += 12 + 4 + size_t(uint32_t(i32(at + 12))) * 4;
        break;
      case 9:
        at += 8;
        break;
      case 10:
        at += 16;
        break;
      case 11:
        at += 144;
        if (at + 8 <= file.size()) memset(file.data() + at, 0, 8);
        at += 8;
        break;
      case 12: {
        const size_t n = size_t(uint32_t(i32(at)));
        at += 4;
        if (at + n <= file.size()) memset(file.data() + at, 0, n);
        at += n;
        break;
      }
      default:
        return;
    }
  }
}

// Drops the program text a frame carries (its build date changes from day to day) and zeroes the text's length
// and its chunk's size before it, which change with the date's length: {chunk id, size int64, length int32,
// text}. False when the frame carries no such text.
inline bool maskProgramText(std::vector<char>& file) {
  const std::string text = std::string("* ") + KYXUtils::getFullVersionString().c_str();
  const auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
  if (at == file.end() || at - file.begin() < 12) return false;
  int32_t length = 0;
  memcpy(&length, &*(at - 4), 4);
  if (length != int32_t(text.size())) return false;
  std::fill(at - 12, at, char(0));
  file.erase(at, at + std::ptrdiff_t(text.size()));
  return true;
}

// Frames 1 .. frames of the pattern, each with its timings and its program text cleared.
inline std::vector<std::vector<char>> readSavedFrames(const std::string& pattern, int frames) {
  std::vector<std::vector<char>> files;
  for (int f = 1; f <= frames; ++f) {
    std::ifstream in(KYXUtils::expandFramePattern(pattern.c_str(), f).c_str(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    maskTimings(files.back());
    maskProgramText(files.back());
  }
  return files;
}

}  // namespace FlipRunTest
