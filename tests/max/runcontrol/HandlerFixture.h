// A simulator whose component holds a small grid core, as a run leaves it between the hand-overs, with its
// node as the process's running node. The core stays the test's: a stop only lets go of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kyxutils/Log.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Interface.h"
#include "sim/grid/FluidCoreGrid.h"

class RunHandlers : public SimulatorObject {
 protected:
  void TearDown() override {
    if (sim != nullptr) sim->solver = nullptr;
    SimComponentMax::runningNode = nullptr;
    core.reset();
    KYXUtils::verboseLogging = 1;
    SimulatorObject::TearDown();
  }

  template <class T>
  void run() {
    T* object = nullptr;
    node = addSimulator(object);
    sim = object->simComp();
    core = std::make_unique<FluidCoreGrid>(nullptr);
    ASSERT_TRUE(core->initCore(8, 8, 8, 0x4));
    sim->solver = core.get();
    SimComponentMax::runningNode = node;
  }

  // The run of frames 0 to 10 standing at frame 4, its frames written into folder.
  void standAtFrame4(const std::filesystem::path& folder) {
    sim->setInt("startframe", 0, 0, 0);
    sim->setInt("stopframe", 0, 10, 0);
    sim->setInt("start_from_timeline", 0, 0, 0);
    sim->setInt("stop_from_timeline", 0, 0, 0);
    sim->simTime = 4 * GetTicksPerFrame();
    core->outputPath = (folder / "Frame_####.ekv").string().c_str();
    core->outputPathKind = 1;
    core->storageQuality = 16;
    core->compressionBlockSize = 5000;
    core->frameNumber = 4;
  }

  // Whether a handler let the posting simulation thread go on; forgets it for the next handler.
  bool released() {
    const bool open = sim->simThreads.handBack.wait(0);
    sim->simThreads.handBack.reset();
    return open;
  }

  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  std::unique_ptr<FluidCoreGrid> core;
};
