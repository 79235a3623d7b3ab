// A liquid simulator that reads frame 0 of a cache of named particle systems, for tests of what reads the
// simulator's particles: particle i of a system lies at (i, 0, 0) in frame space, is 0.5 s old, and moves
// (1, 0, 0) a second when the system has velocities.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/KestrixFrame.h"
#include "cache/KestrixFramePartSys.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/max/simulator/SimulatorFixture.h"

struct CachedParticleSystem {
  const char* name;
  int count;
  // Decides whether the velocity channel is written at all; without it the system has only
  // positions and ages.
  bool withVelocity;
};

class ParticleCacheSimulator : public SimulatorObject {
 protected:
  // The class description is registered and the folder exists before the simulator is added. The
  // process id in the folder name keeps test programs that run at the same time apart.
  void SetUp() override {
    SimulatorObject::SetUp();
    ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
    folder = std::filesystem::temp_directory_path() / ("kyx-particle-cache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    node = addSimulator(liquid);
  }
  // The base class tears down first, while the class description and the cache folder still exist.
  void TearDown() override {
    SimulatorObject::TearDown();
    ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
    std::filesystem::remove_all(folder);
  }
  // Builds a frame, saves it and points the simulator's render input at it. It needs the folder
  // and simulator from SetUp. A failed check leaves only this function, so the calling test goes
  // on.
  void writeCache(const std::vector<CachedParticleSystem>& systems) {
    KestrixFrameData* frame = nullptr;
    const float size[3] = {10.0f, 10.0f, 10.0f};
    ASSERT_TRUE(createEmptyFrame(frame, size, 1.0f, 0, false));
    frame->setParticleSystemCount(int(systems.size()));
    for (size_t k = 0; k < systems.size(); ++k) {
      const CachedParticleSystem& spec = systems[k];
      KestrixFramePartSys* s = getFramePartSys(*frame, int(k));
      ASSERT_NE(s, nullptr);
      s->name = spec.name;
      s->count = spec.count;
      // Three floats for each particle; y and z stay 0, and the loop below fills in only x.
      std::vector<float> positions(size_t(spec.count) * 3, 0.0f), velocities(size_t(spec.count) * 3, 0.0f),
          ages(size_t(spec.count), 0.5f);
      for (int i = 0; i < spec.count; ++i)
        positions[size_t(3 * i)] = float(i), velocities[size_t(3 * i)] = 1.0f;
      ASSERT_TRUE(s->setChannelData(0, positions.data(), -1));
      ASSERT_TRUE(s->setChannelData(3, ages.data(), -1));
      // One bit for each channel written: 0x9 is bit 0 for the positions and bit 3 for the ages.
      // Velocities, channel 1, add 0x2, which makes 0xB.
      s->channelMask = 0x9;
      if (spec.withVelocity) {
        ASSERT_TRUE(s->setChannelData(1, velocities.data(), -1));
        s->channelMask |= 0x2;
      }
    }
    frame->frameNumber = 0;
    // The same pattern is used for saving frame 0 and for the render input, so the simulator looks
    // for the file that was just written.
    const std::string pattern = (folder / "Cache_####.ekv").string();
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 0, false), 0);
    releaseFrameDataRef(frame);
    liquid->rendComp()->setString("rendinput", 0, pattern.c_str(), 0);
  }

  std::filesystem::path folder;
  LiquidSimObjMax* liquid = nullptr;
  INode* node = nullptr;
};
