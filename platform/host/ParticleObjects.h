// The host's particle objects as plug-ins read them: the classic particle-object queries (integer interface
// I_PARTICLEOBJ), the simple particle system's arrays (I_SIMPLEPARTICLEOBJ), the extended particle-object
// interface (PARTICLEOBJECTEXT_INTERFACE), the
// multiple-render-mesh query of geometric objects with the view it is asked through, and a host particle
// system whose particles a rule sets at each time. Left out: particle emission settings, collisions, material
// per particle. The event-driven particle system is in ParticleFlow.h and ParticleFlowSystem.h.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/host/FunctionPublishing.h"
#include "platform/host/INode.h"
#include "platform/host/Mesh.h"
#include "platform/host/Object.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/Tab.h"

constexpr ULONG I_PARTICLEOBJ = 0x10D0;
constexpr ULONG I_SIMPLEPARTICLEOBJ = 0x10F0;

// The view a render mesh is asked for; DummyView is the one callers pass outside a render.
class View {
 public:
  virtual ~View() = default;
  float projType = 0.0f;
  float fov = 0.7853982f;
  float pixelSize = 1.0f;
  Matrix3 affineTM;
  int screenW = 640;
  int screenH = 480;
};

class DummyView : public View {};

// The classic queries: particle i at time t.
class ParticleObject {
 public:
  virtual ~ParticleObject() = default;
  virtual int NumParticles() = 0;
  virtual Point3 ParticlePosition(TimeValue t, int i) = 0;
  // Units per tick.
  virtual Point3 ParticleVelocity(TimeValue t, int i) = 0;
  virtual float ParticleSize(TimeValue t, int i) = 0;
  // Ticks since birth; -1 for a particle that is not alive.
  virtual TimeValue ParticleAge(TimeValue t, int i) = 0;
};

// The particles of a simple particle system as arrays, by index: positions, velocities (units per tick) and
// ages (ticks since birth, -1 for a particle that is not alive).
struct ParticleSys {
  Tab<Point3> points;
  Tab<Point3> vels;
  Tab<TimeValue> ages;
  float size = 0.0f;
  int Count() const { return points.Count(); }
};

// The host's simple particle systems (integer interface I_SIMPLEPARTICLEOBJ): their arrays, filled for a time
// and node by UpdateParticles.
class SimpleParticle {
 public:
  virtual ~SimpleParticle() = default;
  virtual void UpdateParticles(TimeValue t, INode* node) = 0;
  ParticleSys parts;
};

// The extended queries over the particles of the last UpdateParticles.
// A rotation: its angle in radians about a unit axis.
class AngAxis {
 public:
  Point3 axis;
  float angle = 0.0f;
};

class IParticleObjectExt : public BaseInterface {
 public:
  virtual bool UpdateParticles(INode* node, TimeValue t) = 0;
  virtual int NumParticles() = 0;
  virtual int GetParticleBornIndex(int i) = 0;
  virtual Point3* GetParticlePositionByIndex(int i) = 0;
  // Units per tick.
  virtual Point3* GetParticleSpeedByIndex(int i) = 0;
  virtual float GetParticleScaleByIndex(int i) = 0;
  virtual TimeValue GetParticleAgeByIndex(int i) = 0;
  // The ticks the particle lives in all; -1 for an object that does not say.
  virtual TimeValue GetParticleLifeSpanByIndex(int i) {
    (void)i;
    return -1;
  }
  // The particle's orientation (Euler angles), spin and scale per axis; null from objects that keep none.
  virtual Point3* GetParticleOrientationByIndex(int i) {
    (void)i;
    return nullptr;
  }
  virtual AngAxis* GetParticleSpinByIndex(int i) {
    (void)i;
    return nullptr;
  }
  virtual Point3* GetParticleScaleXYZByIndex(int i) {
    (void)i;
    return nullptr;
  }
  // The particle's shape in its own space; null when it has none. The object keeps the mesh.
  virtual Mesh* GetParticleShapeByIndex(int i) = 0;
  // The particle's shape transform; false when it has none.
  virtual bool GetParticleTMByIndex(int i, Matrix3& tm) = 0;
  // How many particles the object has made so far, dead ones included.
  virtual int NumParticlesGenerated() { return NumParticles(); }
  // The event node particle i is in; null for objects without events.
  virtual INode* GetParticleGroup(int i) {
    (void)i;
    return nullptr;
  }
};

// The render meshes of a geometric object that renders as several meshes (particle systems do).
class MultipleRenderMeshes {
 public:
  virtual ~MultipleRenderMeshes() = default;
  virtual int NumberOfRenderMeshes() = 0;
  // Mesh number meshNumber for the view; needDelete tells the caller to delete it.
  virtual Mesh* GetMultipleRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete,
                                      int meshNumber) = 0;
  virtual void GetMultipleRenderMeshTM(TimeValue t, INode* inode, View& view, int meshNumber, Matrix3& meshTM,
                                       Interval& meshTMValid) = 0;
};

// One particle of the stand-in particle system.
struct HostParticle {
  Point3 position{0.0f, 0.0f, 0.0f};
  // Units per tick.
  Point3 velocity{0.0f, 0.0f, 0.0f};
  float size = 1.0f;
  TimeValue age = 0;
  // Ticks it lives in all; -1 unknown.
  TimeValue life = -1;
  int bornIndex = 0;
  // A shape mesh and its transform; none when null.
  std::shared_ptr<Mesh> shape;
  Matrix3 tm;
  int materialId = 0;
};

// A host particle system whose particles at a time are what the rule makes of them.
class HostParticleSystem : public GeomObject,
                           public ParticleObject,
                           public IParticleObjectExt,
                           public SimpleParticle,
                           public MultipleRenderMeshes {
 public:
  using Rule = std::function<void(TimeValue t, std::vector<HostParticle>& particles)>;
  static constexpr Class_ID kClassId{0x7e570001, 0x0000d0d0};

  explicit HostParticleSystem(Rule rule = {}) : rule(std::move(rule)) {}
  Class_ID ClassID() override { return classId; }
  BOOL IsParticleSystem() override { return TRUE; }
  // Evaluating the object brings its particles to t, so that the classic count answers for that time.
  ObjectState Eval(TimeValue t) override {
    at(t);
    return GeomObject::Eval(t);
  }
  void* GetInterface(ULONG id) override {
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    if (id == I_SIMPLEPARTICLEOBJ && simple) return static_cast<SimpleParticle*>(this);
    return GeomObject::GetInterface(id);
  }
  BaseInterface* GetInterface(Interface_ID id) override {
    return id == PARTICLEOBJECTEXT_INTERFACE && extended ? static_cast<IParticleObjectExt*>(this)
                                                         : GeomObject::GetInterface(id);
  }
  // The box around the particles at t, each grown by its size. Particles are in world space, so the world box
  // leaves the node's transform out and the local box is the world box's corners in the node's object space.
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) override {
    (void)inode, (void)vp;
    box.Init();
    for (const HostParticle& p : at(t)) {
      box += p.position - Point3(p.size, p.size, p.size);
      box += p.position + Point3(p.size, p.size, p.size);
    }
  }
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) override {
    Box3 world;
    GetWorldBoundBox(t, inode, vp, world);
    box.Init();
    if (world.IsEmpty() || !inode) {
      box = world;
      return;
    }
    const Matrix3 toLocal = Inverse(inode->GetObjectTM(t));
    for (int c = 0; c < 8; ++c)
      box += Point3((c & 1) ? world.pmax.x : world.pmin.x, (c & 2) ? world.pmax.y : world.pmin.y,
                    (c & 4) ? world.pmax.z : world.pmin.z) *
             toLocal;
  }

  int NumParticles() override { return int(current.size()); }
  Point3 ParticlePosition(TimeValue t, int i) override {
    return valid(t, i) ? current[i].position : Point3();
  }
  Point3 ParticleVelocity(TimeValue t, int i) override {
    return valid(t, i) ? current[i].velocity : Point3();
  }
  float ParticleSize(TimeValue t, int i) override { return valid(t, i) ? current[i].size : 0.0f; }
  TimeValue ParticleAge(TimeValue t, int i) override { return valid(t, i) ? current[i].age : -1; }

  bool UpdateParticles(INode* node, TimeValue t) override {
    (void)node;
    at(t);
    return true;
  }
  // The arrays of the particles at t.
  void UpdateParticles(TimeValue t, INode* node) override {
    (void)node;
    at(t);
    parts.points.SetCount(0);
    parts.vels.SetCount(0);
    parts.ages.SetCount(0);
    for (HostParticle& p : current) {
      parts.points.Append(1, &p.position);
      parts.vels.Append(1, &p.velocity);
      parts.ages.Append(1, &p.age);
    }
  }
  int GetParticleBornIndex(int i) override { return inRange(i) ? current[i].bornIndex : -1; }
  Point3* GetParticlePositionByIndex(int i) override { return inRange(i) ? &current[i].position : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return inRange(i) ? &current[i].velocity : nullptr; }
  float GetParticleScaleByIndex(int i) override { return inRange(i) ? current[i].size : 0.0f; }
  TimeValue GetParticleAgeByIndex(int i) override { return inRange(i) ? current[i].age : -1; }
  TimeValue GetParticleLifeSpanByIndex(int i) override { return inRange(i) ? current[i].life : -1; }
  Mesh* GetParticleShapeByIndex(int i) override { return inRange(i) ? current[i].shape.get() : nullptr; }
  bool GetParticleTMByIndex(int i, Matrix3& tm) override {
    if (!inRange(i) || !current[i].shape) return false;
    tm = current[i].tm;
    return true;
  }

  // One render mesh per particle with a shape: a copy the caller deletes.
  int NumberOfRenderMeshes() override { return int(current.size()); }
  Mesh* GetMultipleRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete,
                              int meshNumber) override {
    (void)inode, (void)view;
    needDelete = FALSE;
    if (!valid(t, meshNumber) || !current[meshNumber].shape) return nullptr;
    needDelete = TRUE;
    auto* mesh = new Mesh;
    mesh->DeepCopy(current[meshNumber].shape.get(), ~ChannelMask(0));
    return mesh;
  }
  void GetMultipleRenderMeshTM(TimeValue t, INode* inode, View& view, int meshNumber, Matrix3& meshTM,
                               Interval& meshTMValid) override {
    (void)inode, (void)view;
    meshTM = valid(t, meshNumber) ? current[meshNumber].tm : Matrix3();
    meshTMValid = Interval(t, t);
  }

  // The particles at t (the rule is asked again whenever the time changes).
  const std::vector<HostParticle>& at(TimeValue t) {
    if (!evaluated || t != time) {
      current.clear();
      if (rule) rule(t, current);
      time = t;
      evaluated = true;
    }
    return current;
  }
  // The time may be changed by the rule's owner between reads; forces a fresh evaluation.
  void invalidate() { evaluated = false; }

  Rule rule;
  Class_ID classId = kClassId;
  // Whether the extended interface and the simple particle system's arrays are offered.
  bool extended = true;
  bool simple = false;
  std::vector<HostParticle> current;

 private:
  bool inRange(int i) const { return i >= 0 && i < int(current.size()); }
  bool valid(TimeValue t, int i) {
    at(t);
    return inRange(i);
  }
  TimeValue time = 0;
  bool evaluated = false;
};
