// Scene bodies for the grid solver's scene-interaction and coupling tests, in cells of the solver grid: a
// source sphere, a solid or clearing box, and a box that moves by a fixed velocity every step. They stand
// in for the host's sources and obstacles; a host double refreshes them at every new-step hand-over as the
// run control does.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/AnalyticBodies.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace GridTest {

// Scene flags of the doubles.
constexpr uint32_t kSolidFlag = 0x1;
constexpr uint32_t kSourceFlag = 0x2;
constexpr uint32_t kBrushFlag = 0x4;
constexpr uint32_t kLayerFlag = 0x8;
constexpr uint32_t kClearingFlag = 0x100;

// Makes a body emit: strength (the sample's scalar) and channel values by grid channel id (temperature in
// kelvin). Its surface emits: hits that do not carry no strength.
inline void setEmission(CoreTest::AnalyticBody& body, float strength,
                        std::initializer_list<std::pair<int, float>> values) {
  body.emission.flags |= HitPoint::kEmitting;
  body.emission.scalar = strength;
  body.emission.channelMask = 0;
  for (const auto& [channel, value] : values) {
    body.emission.channelMask |= int32_t(1u << channel);
    body.emission.values[channel] = value;
  }
}

// A ray hit reports the body's emission as the host's bodies do: the channels asked for, the strength.
inline void fillHit(const HitPoint& emission, HitPoint& hit) {
  const uint32_t mask = uint32_t(hit.channelMask) & uint32_t(emission.channelMask);
  for (int n = 0; n < 26; ++n) {
    if ((mask >> n) & 1) hit.values[n] = emission.values[n];
  }
  hit.channelMask = int32_t(mask);
  hit.scalar = emission.scalar;
  hit.noise = emission.noise;
  hit.sourceId = emission.sourceId;
  hit.secondId = emission.secondId;
}

// A source (or, with other flags, any body) shaped as a sphere.
class SphereSource : public CoreTest::SphereBody {
 public:
  SphereSource(const LmUtils::Vector& centre, float radius, uint32_t sceneFlags, const char* bodyName)
      : SphereBody(centre, radius) {
    flags = sceneFlags;
    name = bodyName;
  }
  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                 HitPoint& hit) override {
    if (!SphereBody::intersect(origin, direction, maxDistance, hit)) return false;
    fillHit(emission, hit);
    return true;
  }
  void getEmissionAtCell(int time, const int cell[3], HitPoint& hit, int face) override {
    SphereBody::getEmissionAtCell(time, cell, hit, face);
    hit.noise = emission.noise;
    hit.sourceId = emission.sourceId;
    hit.secondId = emission.secondId;
  }
};

// A box that moves by velocity (cells per second) at every advance; its emission reports that velocity at
// every point, and its transforms follow, so that the core body sees the motion.
class MovingBox : public CoreTest::BoxBody {
 public:
  MovingBox(const LmUtils::Box& b, const LmUtils::Vector& v, uint32_t sceneFlags, const char* bodyName)
      : BoxBody(b), velocity(v) {
    flags = sceneFlags;
    name = bodyName;
    emission.channelMask = 0x70;
    for (int a = 0; a < 3; ++a) emission.values[4 + a] = (&velocity.x)[a];
  }
  bool intersect(const LmUtils::Vector& origin, const LmUtils::Vector& direction, float maxDistance,
                 HitPoint& hit) override {
    if (!BoxBody::intersect(origin, direction, maxDistance, hit)) return false;
    fillHit(emission, hit);
    return true;
  }
  void advance(float dt) {
    previousTransform = currentTransform;
    const LmUtils::Vector move = {velocity.x * dt, velocity.y * dt, velocity.z * dt};
    box.pmin = {box.pmin.x + move.x, box.pmin.y + move.y, box.pmin.z + move.z};
    box.pmax = {box.pmax.x + move.x, box.pmax.y + move.y, box.pmax.z + move.z};
    currentTransform.offset = {currentTransform.offset.x + move.x, currentTransform.offset.y + move.y,
                               currentTransform.offset.z + move.z};
  }
  LmUtils::Vector velocity;
};

// The run control's answers to the hand-overs: at every new step the moving bodies advance by the solver's
// dt, every listed body is refreshed and the core bodies are updated; frames go to onFrame, which answers
// whether the run goes on.
class SceneHost : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& solver = *static_cast<FluidCoreGrid*>(sync.solver);
    events.push_back(eventType);
    if (eventType == SimThreadSynchronizer::etNewStep) {
      ++newSteps;
      for (MovingBox* body : moving) body->advance(solver.dt);
      for (SceneRigidBody* body : bodies) solver.getOrAddRigidBody(body);
      KYXUtils::KyxString messages;
      solver.updateRigidBodies(&messages);
      if (messages.length() > 0) updateMessages.push_back(messages.c_str());
    }
    if (eventType == SimThreadSynchronizer::etNewFrame && onFrame && !onFrame(solver)) {
      sync.stopSimulator();
      done = true;
      return;
    }
    if (eventType <= SimThreadSynchronizer::etNewFrame) {
      sync.returnCtrlToSimThread();
    } else {
      sync.stopSimulator();
      done = true;
    }
  }

  std::vector<SceneRigidBody*> bodies;
  std::vector<MovingBox*> moving;
  std::function<bool(FluidCoreGrid&)> onFrame;
  std::vector<int> events;
  std::vector<std::string> updateMessages;
  int newSteps = 0;
  bool done = false;
};

}  // namespace GridTest
