// A solver for the tests of the solver base and the simulation hand-over: a grid of a given size without
// voxel storage, whose thread body is the test's function, and the synchroniser that runs it.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "platform/win32/Windows.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace CoreTest {

class TestSolver : public FluidCoreBase {
 public:
  using Body = std::function<void(TestSolver& solver, int threadIndex)>;

  explicit TestSolver(SimThreadSynchronizer* sync, Vec3i gridSize = {8, 8, 8}, Body threadBody = nullptr)
      : FluidCoreBase(sync, 1.0f, kGridSolver), size(gridSize), body(std::move(threadBody)) {}

  Vec3i getGridSize() override { return size; }
  int64_t getNeighbourIndex(int64_t index, int) override { return index; }
  void setVoxelChannel(int64_t, int, const void*) override {}
  void getVoxelChannel(int64_t, int, void*) override {}
  void simThread(int threadIndex) override {
    if (body) body(*this, threadIndex);
    exited.fetch_add(1);
  }
  bool getGridChannelFromCore(int, GridChannelProxy<float>*, float*, float*) override { return false; }
  void unmarkVoxel(const GridVoxelRef&) override {}
  void releaseVoxel(const GridVoxelRef&) override {}
  Vec3i getMaxVoxelCoords() override {
    return {size.x > 1 ? size.x - 1 : 1, size.y > 1 ? size.y - 1 : 1, size.z > 1 ? size.z - 1 : 1};
  }
  bool initCore(int, int, int, uint32_t, const ResimSettings*, KestrixFrameData*) override { return true; }
  CoreRigidBody* createRigidBody() override { return nullptr; }
  void copyGridChannelsToCore(uint32_t mask, GridChannelProxy<float>* handles,
                              const Vec3i& copySize) override {
    ++copies;
    copiedMask = mask;
    copiedSize = copySize;
    copiedHandles = handles;
  }
  void applyVoxelForce(int64_t, const LmUtils::Vector&, int, uint32_t) override {}
  void applyParticleForce(SimParticleSystemBase*, int64_t, const LmUtils::Vector&, int) override {}
  void moveGrid(const int32_t*) override {}
  int64_t getMemoryUsage() override { return 0; }
  void injectAtPoint(const LmUtils::Vector&, const void*, bool) override {}
  int sampleAtPoint(const LmUtils::Vector&, void*, bool) override { return 0; }

  Vec3i size;
  Body body;
  std::atomic<int> exited{0};
  int copies = 0;
  uint32_t copiedMask = 0;
  Vec3i copiedSize = {0, 0, 0};
  GridChannelProxy<float>* copiedHandles = nullptr;
};

class TestSynchronizer : public SimThreadSynchronizer {
 public:
  ~TestSynchronizer() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }

  // The owner's part of a new run on the calling (main) thread: a fresh solver with the thread body.
  TestSolver* createSolver(int threads, TestSolver::Body body, Vec3i gridSize = {8, 8, 8}) {
    releaseSolver();
    auto* created = new TestSolver(this, gridSize, std::move(body));
    attachSolver(created, threads);
    return created;
  }
  TestSolver* testSolver() { return static_cast<TestSolver*>(solver); }
};

// Answers events as the host's handlers do: records each one and releases the poster of events 1 to 3; stops
// the simulation for 4 and 5.
class RecordingHandler : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    events.push_back(eventType);
    if (eventType <= SimThreadSynchronizer::etNewFrame) {
      sync.returnCtrlToSimThread();
    } else {
      sync.stopSimulator();
      sync.pendingEvent.store(0);
    }
  }
  std::vector<int> events;
};

// The system's poll loop with a limit that keeps a hung test from hanging the suite.
template <class Done>
bool pollMainThread(SimThreadSynchronizer& sync, SimEventHandler& handler, Done done, DWORD limitMs = 60000) {
  return pollSimEvents(sync, handler, done, limitMs);
}

// Waits (polling) until the condition holds; false after the limit.
template <class Condition>
bool waitUntil(Condition condition, DWORD limitMs = 30000) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace CoreTest
