// A simulator whose component holds a small grid core and a simulation-thread object, as a run leaves them
// between the hand-overs, with its node as the process's running node.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kyxutils/Log.h"
#include "max/runcontrol/DizavErudodevuDiz.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "sim/grid/FluidCoreGrid.h"

class RunHandlers : public SimulatorObject {
 protected:
  void TearDown() override {
    if (sim != nullptr) {
      sim->solver = nullptr;
      sim->synchronizer = nullptr;
    }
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
    sim->synchronizer = &thread;
    SimComponentMax::runningNode = node;
  }

  // Whether a handler let the posting simulation thread go on; forgets it for the next handler.
  bool released() {
    const bool open = thread.handBack.wait(0);
    thread.handBack.reset();
    return open;
  }

  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  std::unique_ptr<FluidCoreGrid> core;
  DizavErudodevuDiz thread;
};
