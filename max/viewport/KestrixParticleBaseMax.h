// The particles of a simulator's cache frames as the host's particle objects: the classic particle-object
// queries, the extended interface with its pointer-returning queries served from tables filled once per
// update, and the system's own per-particle queries for its renderers and the particle preview. The
// placeholder Particle Flow interfaces let a simulator pass for a Particle Flow system when the user asks.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/CriticalSection.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/ParticleFlow.h"
#include "platform/host/ParticleObjects.h"

class KestrixFrameData;
class KestrixParams;
class RendComponentMaxGUI;

// Particle channel ids of a cache frame.
namespace ParticleChannelIds {
constexpr int kPosition = 0;
constexpr int kVelocity = 1;
constexpr int kSize = 2;
constexpr int kAge = 3;
constexpr int kColour = 4;
constexpr int kId = 10;
constexpr int kViscosity = 17;
}  // namespace ParticleChannelIds

// A slab of the preview section: a position p lies inside when (p - point).normal / |normal|^2 is in [0, 1].
struct PreviewSectionSlab {
  Point3 point;
  Point3 normal;
  bool contains(const Point3& p) const;
};

// One point of the viewport's point buffer: position and packed colour 0xFFRRGGBB.
using ParticlePointBuffer = GraphicsWindow::PointBufferEntry;

// What a renderer's particle source needs besides the particles: the bound system, whether the grid moves
// and the grid-motion matrix (the velocity of the grid at p is p times its first three rows plus the fourth).
struct ParticleRenderInfo {
  int systemIndex = -1;
  bool moving = false;
  float gridMotion[12] = {};
};

// Packs a colour of components 0..1 as 0xFFRRGGBB, each int(c * 255 + 0.5) kept to its low 8 bits.
uint32_t packParticleColour(float r, float g, float b);
// m = min(n, ceil(n / f)), f below 1 taken as 1.
int64_t thinnedParticleCount(int64_t n, float factor);
// Writes the point into the buffer (handing a full buffer to the window and taking a fresh one), or without
// a buffer draws a 0.1-unit line ending at the point; the box grows by it.
void drawParticlePoint(GraphicsWindow* gw, ParticlePointBuffer*& buffer, int& fill, int& capacity,
                       const Point3& p, uint32_t colour, Box3* box);

class KestrixParticleBaseMax : public ParticleObject, public IParticleObjectExt {
 public:
  KestrixParticleBaseMax() = default;
  ~KestrixParticleBaseMax() override = default;
  KestrixParticleBaseMax(const KestrixParticleBaseMax&) = delete;
  KestrixParticleBaseMax& operator=(const KestrixParticleBaseMax&) = delete;

  Interface_ID GetID() override { return PARTICLEOBJECTEXT_INTERFACE; }
  // One count answers both the classic and the extended interface.
  int NumParticles() override = 0;

  // Own operations. Guarded ones fall back to the stated value; unguarded ones are valid only after the
  // matching presence test held and with the object bound to one system.
  virtual Point3 orientation(int i) { return (void)i, zeroVector; }
  virtual Point3 colour(int i) { return (void)i, zeroVector; }
  virtual float viscosity(int i) { return (void)i, 0.0f; }
  virtual bool hasPosition() = 0;
  virtual bool hasVelocity() = 0;
  virtual bool hasOrientation() = 0;
  virtual bool hasColour() = 0;
  virtual bool hasAge() = 0;
  virtual void* channelData(int channel) = 0;
  virtual void* channelValue(int channel, int i) = 0;
  virtual Point3 positionFast(int i) = 0;
  virtual float sizeFast(int i) = 0;
  // Scene units per frame.
  virtual Point3 velocityFast(int i) = 0;
  virtual int64_t idFast(int i) = 0;
  virtual float ageTicksFast(int i) = 0;
  virtual float viscosityFast(int i) = 0;
  virtual Point3 colourFast(int i) = 0;
  virtual void fillRenderInfo(ParticleRenderInfo& info) = 0;

  // Empties the three tables, each under its own lock.
  void resetTables();
  Point3* GetParticlePositionByIndex(int i) override;
  // Scene units per frame.
  Point3* GetParticleSpeedByIndex(int i) override;
  Point3* GetParticleOrientationByIndex(int i) override;
  Point3* GetParticleScaleXYZByIndex(int i) override { return (void)i, const_cast<Point3*>(&unitVector); }
  AngAxis* GetParticleSpinByIndex(int i) override { return (void)i, const_cast<AngAxis*>(&zeroSpin); }
  float GetParticleScaleByIndex(int i) override { return ParticleSize(0, i); }
  Mesh* GetParticleShapeByIndex(int i) override { return (void)i, nullptr; }
  bool GetParticleTMByIndex(int i, Matrix3& tm) override { return (void)i, (void)tm, false; }

  // The classic class-name word of the host's stack.
  const MCHAR* GetObjectName() const { return u"Object"; }
  // Force fields and collisions are not applied.
  void ApplyForceField() {}
  bool ApplyCollisionObject() { return false; }

  // Draws the particles as coloured points: m of the n particles (thinning), those inside the section, with
  // particleColour. Into the window's point buffer when it has one, else as short lines; the box gets them.
  void displayParticles(const Point3& colour, float thinning, GraphicsWindow* gw, Box3* box, int channel,
                        float colourScale, const PreviewSectionSlab* section);
  // The particle's colour (its own when the object has colours, else the entry colour), blended towards
  // white by the channel's value times one over the scale; packed 0xFFRRGGBB.
  uint32_t particleColour(int i, const Point3& entryColour, int channel, float colourScale, float inverseScale);
  // The row of the preview list of particle systems by name; -1 when absent.
  static int findPreviewEntry(KestrixParams* params, const char* name);
  // Appends a row (shown, automatic scale, velocity channel) unless the name has one; its index.
  static int addPreviewEntry(RendComponentMaxGUI* component, const char* name, const Point3& colour,
                             float colourScale);
  // The preview row of the particle system selected in the Preview rollout's list (combo 1307); -1 when none
  // is selected or the rollout is closed.
  static int selectedPreviewEntry(RendComponentMaxGUI* component);

  const Point3 zeroVector{0.0f, 0.0f, 0.0f};
  const Point3 unitVector{1.0f, 1.0f, 1.0f};
  // Axis and angle.
  const AngAxis zeroSpin{};

 protected:
  struct LockedTable {
    LmUtils::CriticalSection lock;
    KYXUtils::KyxArray<Point3> points;
  };
  // Entry i of the table, filled on first need when the presence test holds; the zero vector outside it.
  Point3* tableEntry(LockedTable& table, int i, int which);

  LockedTable positions;
  LockedTable velocities;
  LockedTable orientations;
};

class EKVparticleSystemMax : public KestrixParticleBaseMax {
 public:
  explicit EKVparticleSystemMax(RendComponentMaxGUI* owner);

  // Classic queries; t is ignored: the object answers for the frame its component holds.
  int NumParticles() override;
  Point3 ParticlePosition(TimeValue t, int i) override;
  // Scene units per tick.
  Point3 ParticleVelocity(TimeValue t, int i) override;
  float ParticleSize(TimeValue t, int i) override;
  TimeValue ParticleAge(TimeValue t, int i) override;

  // Extended interface.
  bool UpdateParticles(INode* node, TimeValue t) override;
  int GetParticleBornIndex(int i) override;
  TimeValue GetParticleAgeByIndex(int i) override { return ParticleAge(0, i); }
  INode* GetParticleGroup(int i) override;

  // Own operations.
  Point3 orientation(int i) override { return (void)i, zeroVector; }
  Point3 colour(int i) override;
  float viscosity(int i) override;
  bool hasPosition() override { return systemHas(ParticleChannelIds::kPosition); }
  bool hasVelocity() override { return systemHas(ParticleChannelIds::kVelocity); }
  bool hasOrientation() override { return false; }
  bool hasColour() override { return systemHas(ParticleChannelIds::kColour); }
  bool hasAge() override { return systemHas(ParticleChannelIds::kAge); }
  void* channelData(int channel) override;
  void* channelValue(int channel, int i) override;
  Point3 positionFast(int i) override;
  float sizeFast(int i) override;
  Point3 velocityFast(int i) override;
  int64_t idFast(int i) override;
  float ageTicksFast(int i) override;
  float viscosityFast(int i) override;
  Point3 colourFast(int i) override;
  void fillRenderInfo(ParticleRenderInfo& info) override;

  // Binds the object to the frame's system n (-1 all, -2 none) with the output transform, without a node:
  // the particle preview draws a system of the loaded frame in the frame's object space this way.
  void bindSystem(int system, const Matrix3& output, float sizeMultiplier);

  RendComponentMaxGUI* owner;
  int systemIndex = -1;
  Matrix3 particleToOutput;
  float gridMotion[12] = {};
  bool moving = false;
  float sizeMultiplier = 1.0f;
  // The simulator's own motion over the shutter in scene units per frame; the particle reader of the
  // renderers writes and reads it.
  float frameVelocityOffset[3] = {};

 private:
  KestrixFrameData* frame();
  // Whether the bound system (for -1 the one holding particle 0) carries the channel.
  bool systemHas(int channel);
  // The value of particle i (within the bound system, or over all of them for -1); null when missing.
  const float* value(int channel, int i);
  // Channel 1 minus the grid's motion, through the output transform's 3 x 3 part, in units per second.
  Point3 outputVelocity(int i, bool& found);
};

// Placeholders that let a simulator pass for a Particle Flow system.
class DummyPFSystem : public IPFSystem {
 public:
  int GetBornAllowance() override { return 0; }
  float GetMultiplier(TimeValue t) override { return (void)t, 0.0f; }
  bool SetRenderState(bool renderState) override { return (void)renderState, false; }
  bool IsRenderState() const override { return false; }
  int NumParticlesSelected() override { return 0; }
  bool IsParticleSelected(int bornIndex) override { return (void)bornIndex, false; }
  int GetIntegrationStep() const { return 0; }
};

class DummyPFParticleGroup : public IParticleGroup {
 public:
  class EmptyContainer : public IObject {
   public:
    BaseInterface* GetInterface(Interface_ID id) override { return (void)id, nullptr; }
  };
  INode* GetParticleSystem() override { return nullptr; }
  INode* GetActionList() override { return nullptr; }
  IObject* GetParticleContainer() override { return &container; }
  // An interval that never holds.
  Interval GetValidity() const { return Interval(); }
  EmptyContainer container;
};

class DummyPFActionList : public IPFActionList {
 public:
  int NumActions() override { return 0; }
  Object* GetAction(int i) override { return (void)i, nullptr; }
  bool AppendAction(Object* action) override { return (void)action, false; }
};

class MTGatherPreviewParticlesMax;

// What every render component embeds of the particle side: its particle object, the three placeholders,
// the particle preview's job (made on first use) and the time of its last gather.
struct RendComponentParticles {
  explicit RendComponentParticles(RendComponentMaxGUI* owner) : particleObject(owner) {}
  ~RendComponentParticles();
  RendComponentParticles(const RendComponentParticles&) = delete;
  RendComponentParticles& operator=(const RendComponentParticles&) = delete;
  EKVparticleSystemMax particleObject;
  DummyPFSystem pfSystem;
  DummyPFParticleGroup pfGroup;
  DummyPFActionList pfActionList;
  MTGatherPreviewParticlesMax* previewJob = nullptr;
  TimeValue previewTime = TIME_NegInfinity;
};

// One particle system of the particle preview's settings: seven 32-bit words.
struct PreviewParticleSystemRecord {
  int32_t show;
  int32_t autoScale;
  int32_t channel;
  float scale;
  float colour[3];
};

// The displacement settings the particle preview depends on, hashed as ten 32-bit words.
struct PreviewDisplacementBlock {
  int32_t displacement, fadeByLevel, fadeByVelocity, useFadeObject;
  uint32_t textureNameHash, fadeObjectNameHash;
  float multiplier, fade, velocityFade, geometryFade;
};
