/*
 * Serves the particles of a cache frame to the host as a particle object and draws them as
 * thinned, coloured points. UpdateParticles or bindSystem first sets the system, the output
 * transform and the size multiplier; the queries then read the component's current frame through
 * that shared state. Queries built on value give a fallback for missing data, while those ending
 * in Fast index the raw channel array and expect the channel to be there. Pointer-returning
 * queries fill a locked table on first need, so each rebinding has to empty the tables.
 */
#include "max/viewport/KestrixParticleBaseMax.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "max/render/RendererBridge.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleChannelArity.h"

using namespace ParticleChannelIds;

namespace {

constexpr float kParticleTicksPerSecond = 4800.0f;

// A null pointer gives the zero vector, which lets callers pass on a missing channel value
// untested; colour() turns it into black that way.
Point3 particlePoint3(const float* v) { return v ? Point3(v[0], v[1], v[2]) : Point3(0.0f, 0.0f, 0.0f); }

// Rows 0 to 2 are the linear part and row 3 the translation, for points used as row vectors: p *
// M.
Matrix3 particleMatrixOfRows(const float* m) {
  Matrix3 r;
  for (int row = 0; row < 4; ++row) r.SetRow(row, Point3(m[3 * row], m[3 * row + 1], m[3 * row + 2]));
  return r;
}

}  // namespace

// The slab is as thick as the normal is long. With the point at the origin and normal (0, 0, 2), z
// = 1 gives 2 / 4 = 0.5 and lies inside, z = 3 gives 6 / 4 = 1.5 and lies outside. A zero normal
// spans no slab and excludes nothing; returning early also avoids dividing by zero.
bool PreviewSectionSlab::contains(const Point3& p) const {
  const float n2 = DotProd(normal, normal);
  if (n2 <= 0.0f) return true;
  const float t = DotProd(p - point, normal) / n2;
  return t >= 0.0f && t <= 1.0f;
}

uint32_t packParticleColour(float r, float g, float b) {
  // Rounds to nearest, so 0.5 becomes 128. The mask wraps instead of clamping: 1.2 gives 306,
  // stored as 50, so components have to arrive within 0..1.
  auto byte = [](float c) { return uint32_t(int(c * 255.0f + 0.5f)) & 0xFFu; };
  return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

int64_t thinnedParticleCount(int64_t n, float factor) {
  if (n <= 0) return 0;
  // A factor below 1 would show more particles than there are, and 0 would divide by zero.
  if (!(factor >= 1.0f)) factor = 1.0f;
  // Rounding up keeps at least one particle: 10 at factor 4 gives 3, and 10 at factor 100 gives 1.
  const double m = std::ceil(double(n) / double(factor));
  return std::min<int64_t>(n, int64_t(m));
}

// Buffer, fill and capacity are the caller's running state, changed here by reference; the caller
// has to draw the partly filled buffer left after its last point. With neither window nor buffer
// only the box grows, which serves to measure bounds.
void drawParticlePoint(GraphicsWindow* gw, ParticlePointBuffer*& buffer, int& fill, int& capacity,
                       const Point3& p, uint32_t colour, Box3* box) {
  if (buffer) {
    buffer[fill].p = p;
    buffer[fill].color = colour;
    if (++fill >= capacity && gw) {
      gw->drawPointBuffer(fill);
      int total = capacity;
      buffer = gw->getPointBuffer(capacity, total, capacity);
      fill = 0;
    }
  } else if (gw) {
    Point3 line[2] = {Point3(p.x, p.y, p.z - 0.1f), p};
    gw->polyline(2, line, nullptr, 0, nullptr);
  }
  if (box) *box += p;
}

// An empty table is what makes tableEntry fill it again, so this has to accompany each change of
// system or transform. Pointers handed out earlier point into these arrays and are not to be used
// afterwards.
void KestrixParticleBaseMax::resetTables() {
  for (LockedTable* table : {&positions, &velocities, &orientations}) {
    table->lock.enter();
    table->points.setSize(0);
    table->lock.leave();
  }
}

// The first query fills the whole table under its lock, later ones only index it. A count of 0
// means "not filled", so an object lacking the channel repeats the presence test on each query and
// answers with the shared zero vector, which callers must not write to. Velocities turn from per
// tick to per frame: 0.1 units per tick at 160 ticks per frame is stored as 16.
Point3* KestrixParticleBaseMax::tableEntry(LockedTable& table, int i, int which) {
  Point3* answer = const_cast<Point3*>(&zeroVector);
  table.lock.enter();
  if (table.points.count == 0) {
    const bool present = which == 0 ? hasPosition() : which == 1 ? hasVelocity() : hasOrientation();
    const int n = present ? NumParticles() : 0;
    if (n > 0 && table.points.setSize(n)) {
      const float ticksPerFrame = float(GetTicksPerFrame());
      for (int k = 0; k < n; ++k)
        table.points[k] = which == 0   ? ParticlePosition(0, k)
                          : which == 1 ? ParticleVelocity(0, k) * ticksPerFrame
                                       : orientation(k);
    }
  }
  // Negative indices answer as those past the end: a host query never reads outside the table.
  if (i >= 0 && i < table.points.count) answer = &table.points[i];
  table.lock.leave();
  return answer;
}

Point3* KestrixParticleBaseMax::GetParticlePositionByIndex(int i) { return tableEntry(positions, i, 0); }
Point3* KestrixParticleBaseMax::GetParticleSpeedByIndex(int i) { return tableEntry(velocities, i, 1); }
Point3* KestrixParticleBaseMax::GetParticleOrientationByIndex(int i) { return tableEntry(orientations, i, 2); }

// Callers pass inverseScale as one over colourScale, worked out once per draw. A scale of 0 or
// channel -1 skips the blend. The Fast queries don't test for their channel, so the chosen one
// must exist in the bound system. Age is in ticks here, so its scale is too.
uint32_t KestrixParticleBaseMax::particleColour(int i, const Point3& entryColour, int channel, float colourScale,
                                                float inverseScale) {
  const Point3 base = hasColour() ? colourFast(i) : entryColour;
  uint32_t packed = packParticleColour(base.x, base.y, base.z);
  if (colourScale == 0.0f || channel == -1) return packed;
  float u = 0.0f;
  switch (channel) {
    case kVelocity:
      u = Length(velocityFast(i));
      break;
    case kSize:
      u = sizeFast(i);
      break;
    case kAge:
      u = ageTicksFast(i);
      break;
    case kViscosity:
      u = viscosityFast(i);
      break;
    default:
      break;
  }
  // Each component moves towards 255 by the share w: speed 5 at scale 10 gives w = 0.5, and a
  // component of 100 becomes int(100 + 155 * 0.5) = 177. A channel not listed above leaves u at 0
  // and the colour as it was.
  const float w = std::clamp(u * inverseScale, 0.0f, 1.0f);
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const int c = int((packed >> shift) & 0xFFu);
    out |= uint32_t(int(float(c) + float(255 - c) * w)) << shift;
  }
  return out;
}

// With a null window the loop only measures the box. Particles outside the section are neither
// drawn nor measured, and the section is tested after the output transform, so it has to be given
// in that space. Without particles the box stays as the caller passed it.
void KestrixParticleBaseMax::displayParticles(const Point3& colour, float thinning, GraphicsWindow* gw, Box3* box,
                                              int channel, float colourScale, const PreviewSectionSlab* section) {
  const int64_t n = NumParticles();
  const int64_t m = thinnedParticleCount(n, thinning);
  if (n <= 0 || m <= 0) return;
  ParticlePointBuffer* buffer = nullptr;
  int fill = 0, capacity = 0;
  if (gw) {
    buffer = gw->getPointBuffer(int(m), int(n), capacity);
    fill = 0;
    // The line fallback does not receive the packed colours, so the entry colour is set once for
    // all lines.
    if (!buffer) gw->setColor(LINE_COLOR, colour);
  }
  if (box) box->Init();
  const float inverseScale = colourScale != 0.0f ? 1.0f / colourScale : 1.0f;
  for (int64_t k = 0; k < m; ++k) {
    // Spreads the m picks evenly over the n particles instead of taking the first m: n = 10 and m
    // = 3 pick 0, 3 and 7.
    const int64_t i = int64_t(std::floor(double(k) * double(n) / double(m) + 0.5));
    if (i >= n) break;
    const Point3 p = positionFast(int(i));
    if (section && !section->contains(p)) continue;
    const uint32_t packed = particleColour(int(i), colour, channel, colourScale, inverseScale);
    drawParticlePoint(gw, buffer, fill, capacity, p, packed, box);
  }
  // drawParticlePoint hands over full buffers only, so the last partial one is drawn here.
  if (buffer && fill > 0) gw->drawPointBuffer(fill);
}

int KestrixParticleBaseMax::findPreviewEntry(KestrixParams* params, const char* name) {
  if (!params || !name) return -1;
  const int rows = params->getCount("prv_prt_name");
  for (int i = 0; i < rows; ++i)
    if (std::strcmp(params->getString("prv_prt_name", 0, i).c_str(), name) == 0) return i;
  return -1;
}

// The six tables are parallel: row n describes the same system in each, so all grow before a value
// is written. A name already listed keeps its stored colour and scale, and the arguments are
// ignored.
int KestrixParticleBaseMax::addPreviewEntry(RendComponentMaxGUI* component, const char* name,
                                            const Point3& colour, float colourScale) {
  if (!component || !name) return -1;
  const int existing = findPreviewEntry(component, name);
  if (existing >= 0) return existing;
  const int n = component->getCount("prv_prt_name");
  for (const char* table :
       {"prv_prt_name", "show_prt", "prv_prt_color", "prv_prt_awspeed", "prv_prt_wspeed", "prv_prt_colscale_chan"})
    component->setCount(table, n + 1);
  component->setString("prv_prt_name", 0, name, n);
  component->setInt("show_prt", 0, 1, n);
  component->setPoint3("prv_prt_color", 0, LmUtils::Vector{colour.x, colour.y, colour.z}, n);
  component->setInt("prv_prt_awspeed", 0, 1, n);
  component->setFloat("prv_prt_wspeed", 0, colourScale, n);
  component->setInt("prv_prt_colscale_chan", 0, kVelocity, n);
  return n;
}

int KestrixParticleBaseMax::selectedPreviewEntry(RendComponentMaxGUI* component) {
  if (!component || !component->findRollout(kMapPreview)) return -1;
  const int row = component->selectedPreviewParticleSystem;
  // An index past the end of a shortened list reads as no selection.
  return row >= 0 && row < component->getCount("prv_prt_name") ? row : -1;
}

EKVparticleSystemMax::EKVparticleSystemMax(RendComponentMaxGUI* owner) : owner(owner) {}

// Fetched anew for each query, so no frame pointer is kept across a load. A frame without particle
// systems counts as no frame.
KestrixFrameData* EKVparticleSystemMax::frame() {
  KestrixFrameData* f = owner ? owner->getCurrentFrame() : nullptr;
  return f && f->particleSystems.count > 0 ? f : nullptr;
}

bool EKVparticleSystemMax::systemHas(int channel) {
  KestrixFrameData* f = frame();
  if (!f || systemIndex < -1) return false;
  // resolveParticleIndex gets copies it can change: -1 becomes the system holding particle 0, and
  // the answer then speaks for that system alone.
  int system = systemIndex;
  int64_t index = 0;
  if (!f->resolveParticleIndex(system, index)) return false;
  IKyxCacheParticleSystem* s = f->getParticleSystem(system);
  return s && s->hasChannel(channel);
}

const float* EKVparticleSystemMax::value(int channel, int i) {
  KestrixFrameData* f = frame();
  if (!f || systemIndex < -1 || i < 0) return nullptr;
  return static_cast<const float*>(f->getParticleValue(systemIndex, channel, i, false));
}

int EKVparticleSystemMax::NumParticles() {
  KestrixFrameData* f = frame();
  if (!f || systemIndex < -1) return 0;
  if (systemIndex >= 0) {
    IKyxCacheParticleSystem* s = f->getParticleSystem(systemIndex);
    return s ? std::max(s->getCount(), 0) : 0;
  }
  // The sum runs in 64 bits and is capped at INT32_MAX, as several large systems together can pass
  // the range of int.
  int64_t total = 0;
  for (int k = 0; k < f->particleSystems.count; ++k)
    if (IKyxCacheParticleSystem* s = f->getParticleSystem(k)) total += std::max(s->getCount(), 0);
  return int(std::min<int64_t>(total, INT32_MAX));
}

// A missing value gives the plain zero vector, whereas positionFast would give the transform's
// translation.
Point3 EKVparticleSystemMax::ParticlePosition(TimeValue, int i) {
  const float* v = value(kPosition, i);
  return v ? particlePoint3(v) * particleToOutput : zeroVector;
}

// The grid's velocity at p is taken off before the output transform, because it is computed from
// the untransformed position. VectorTransform then leaves out the translation, which must not
// enter a velocity. The found flag tells a missing value from a particle at rest.
Point3 EKVparticleSystemMax::outputVelocity(int i, bool& found) {
  const float* v = value(kVelocity, i);
  found = v != nullptr;
  if (!v) return zeroVector;
  Point3 velocity = particlePoint3(v);
  if (moving) {
    const float* p = value(kPosition, i);
    if (p) velocity -= particlePoint3(p) * particleMatrixOfRows(gridMotion);
  }
  return particleToOutput.VectorTransform(velocity);
}

Point3 EKVparticleSystemMax::ParticleVelocity(TimeValue, int i) {
  bool found = false;
  const Point3 v = outputVelocity(i, found);
  return found ? v / kParticleTicksPerSecond : zeroVector;
}

// With a frame but no size value the particle counts as size 1, scaled by the multiplier; without
// a frame the size is 0.
float EKVparticleSystemMax::ParticleSize(TimeValue, int i) {
  if (!frame()) return 0.0f;
  const float* v = value(kSize, i);
  return v ? sizeMultiplier * v[0] : sizeMultiplier;
}

TimeValue EKVparticleSystemMax::ParticleAge(TimeValue, int i) {
  const float* v = value(kAge, i);
  return v ? TimeValue(v[0] * kParticleTicksPerSecond) : 0;
}

// The binding is reset before anything can fail, so a false return leaves the object on all
// systems with empty tables, while the output transform and size multiplier keep their previous
// values.
bool EKVparticleSystemMax::UpdateParticles(INode* node, TimeValue t) {
  systemIndex = -1;
  moving = false;
  resetTables();
  KYXUtils::KyxString systemName;
  bool isParticleSys = false;
  INode* simNode = node ? resolveParticleSysNode(node, systemName, isParticleSys) : nullptr;
  RendComponentMaxGUI* component = simNode ? getRendComponent(simNode) : nullptr;
  if (!component) return false;
  component->loadCacheFrame(t, 1);
  KestrixFrameData* f = component->getCurrentFrame();
  if (!f) return false;
  float gridMatrix[12];
  f->getTransform(gridMatrix);
  SimulatorGridTransforms transforms;
  getSimulatorGridTransforms(simNode, t, gridMatrix, &transforms);
  if (component->getInt("exportas", t, 0) == 1) {
    particleToOutput = particleMatrixOfRows(transforms.m[1]);
    sizeMultiplier = Length(particleToOutput.GetRow(0));
  } else {
    particleToOutput = particleMatrixOfRows(transforms.m[0]);
    // The first row's length of the frame-to-world transform measures its uniform scale.
    sizeMultiplier = Length(particleToOutput.GetRow(0));
  }
  std::memcpy(gridMotion, f->gridMotion[0], sizeof gridMotion);
  for (int row = 0; row < 4 && !moving; ++row)
    moving = Length(Point3(gridMotion[3 * row], gridMotion[3 * row + 1], gridMotion[3 * row + 2])) > 1e-4f;
  if (isParticleSys && systemName.length() > 0) {
    // Stands until a name matches, so a node naming a system absent from this frame gets no
    // particles instead of all of them; the update still returns true.
    systemIndex = -2;
    for (int k = 0; k < f->particleSystems.count; ++k) {
      IKyxCacheParticleSystem* s = f->getParticleSystem(k);
      if (s && s->getName() && std::strcmp(s->getName(), systemName.c_str()) == 0) {
        systemIndex = k;
        break;
      }
    }
  }
  return true;
}

// Clearing the moving flag makes velocity queries skip the grid motion left from an earlier
// update. No frame is loaded here: queries use the one the component already holds.
void EKVparticleSystemMax::bindSystem(int system, const Matrix3& output, float multiplier) {
  systemIndex = system;
  particleToOutput = output;
  sizeMultiplier = multiplier;
  moving = false;
  resetTables();
}

// The id is 64 bits wide, so its bytes are copied out of the float storage and the low 32 kept:
// 2^32 + 7 answers 7. A missing id answers -1.
int EKVparticleSystemMax::GetParticleBornIndex(int i) {
  const float* v = value(kId, i);
  if (!v) return -1;
  int64_t id = 0;
  std::memcpy(&id, v, sizeof id);
  return int(uint32_t(uint64_t(id) & 0xFFFFFFFFu));
}

INode* EKVparticleSystemMax::GetParticleGroup(int) {
  if (!owner || owner->getInt("exportas", GetCOREInterface()->GetTime(), 0) != 1) return nullptr;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, owner->owner);
  return nodes.Count() > 0 ? nodes[0] : nullptr;
}

Point3 EKVparticleSystemMax::colour(int i) { return particlePoint3(value(kColour, i)); }

float EKVparticleSystemMax::viscosity(int i) {
  const float* v = value(kViscosity, i);
  return v ? v[0] : 0.0f;
}

void* EKVparticleSystemMax::channelData(int channel) {
  KestrixFrameData* f = frame();
  return f ? f->getParticleChannelData(systemIndex, channel, false) : nullptr;
}

// Components are 4 bytes each, so with an arity of 3 particle 5 starts at byte 60. The index is
// not checked against the count.
void* EKVparticleSystemMax::channelValue(int channel, int i) {
  auto* data = static_cast<uint8_t*>(channelData(channel));
  return data ? data + int64_t(i) * particleChannelArity(channel) * 4 : nullptr;
}

Point3 EKVparticleSystemMax::positionFast(int i) {
  return particlePoint3(static_cast<const float*>(channelValue(kPosition, i))) * particleToOutput;
}

// Reads without a null test, unlike ParticleSize, so the size channel must be present.
float EKVparticleSystemMax::sizeFast(int i) {
  return sizeMultiplier * *static_cast<const float*>(channelValue(kSize, i));
}

Point3 EKVparticleSystemMax::velocityFast(int i) {
  Point3 velocity = particlePoint3(static_cast<const float*>(channelValue(kVelocity, i)));
  if (moving)
    velocity -= particlePoint3(static_cast<const float*>(channelValue(kPosition, i))) *
                particleMatrixOfRows(gridMotion);
  // Per second becomes per frame: 160 ticks per frame give a factor of 160 / 4800 = 1 / 30.
  return particleToOutput.VectorTransform(velocity) * (float(GetTicksPerFrame()) / kParticleTicksPerSecond);
}

int64_t EKVparticleSystemMax::idFast(int i) {
  int64_t id = 0;
  std::memcpy(&id, channelValue(kId, i), sizeof id);
  return id;
}

float EKVparticleSystemMax::ageTicksFast(int i) {
  // Cut to whole ticks so that the result agrees with ParticleAge.
  return float(int(*static_cast<const float*>(channelValue(kAge, i)) * kParticleTicksPerSecond));
}

float EKVparticleSystemMax::viscosityFast(int i) { return *static_cast<const float*>(channelValue(kViscosity, i)); }

Point3 EKVparticleSystemMax::colourFast(int i) {
  return particlePoint3(static_cast<const float*>(channelValue(kColour, i)));
}

// The matrix is copied even when moving is false and may then be out of date, so readers should
// test the flag first.
void EKVparticleSystemMax::fillRenderInfo(ParticleRenderInfo& info) {
  info.systemIndex = systemIndex;
  info.moving = moving;
  std::memcpy(info.gridMotion, gridMotion, sizeof gridMotion);
}
