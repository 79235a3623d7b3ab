/*
 * Brings a particle system into the simulation in one of two ways: particle meshes become scene
 * bodies of their own, or a single non-solid body per node gets its cells painted along the
 * particles' paths. convertParticleSystem picks the way at each step from the node's solid
 * property, the particle count and the source's shape setting. The mesh way finds its bodies again
 * by node and key and hands the last transform on as the previous one. The painting way refills
 * the body's source record, cells and grid box from nothing, so these must be cleared before it
 * runs.
 */
#include "max/runcontrol/scene/SceneParticleSystems.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/scene/EmissionChannels.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SceneEmission.h"
#include "max/runcontrol/scene/SourceParamIds.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/Matrix3Compare.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/Interface.h"
#include "shading/KestrixParams.h"
#include "sim/core/bodies/PointVariable.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace V = KYXUtils::VectorOps;
using LmUtils::Vector;
using Body = SceneRigidBody3dsMax;
using Shape = SceneRigidBody3dsmaxPrtSystemShape;
using NonSolid = SceneRigidBody3dsmaxPrtSysNonSolid;

namespace {

using namespace EmissionChannels;

constexpr float kSystemTransformTolerance = 0.001f;
// The host counts time in 4800 ticks per second.
constexpr float kTicksPerSecond = 4800.0f;
// Mute bit of the particle-shape warning in the simulator's `dontshow` table.
constexpr int kShapeWarningBit = 4;
// Grid channels of a painted record.
constexpr uint32_t kPaintChannels = 0x400FF6;
// The falloff of a point-sized particle: (1 - |offset| / 2)^2 times this for every cell but the centre.
constexpr float kPointKernelScale = 0.3741073f;

float length(const Vector& v) {
  return std::sqrt(V::dot(v, v));
}

// The box is inside out, so the first point to grow it sets both corners.
void emptyBox(LmUtils::Box& box) {
  box.pmin = {1e20f, 1e20f, 1e20f};
  box.pmax = {-1e20f, -1e20f, -1e20f};
}

// The box of a local box's eight corners through tm.
LmUtils::Box transformedBox(const Box3& local, const Matrix3& tm) {
  LmUtils::Box out;
  emptyBox(out);
  // The bits of c choose the side on each axis: c = 5 takes the upper x, the lower y and the upper
  // z.
  for (int c = 0; c < 8; ++c) {
    const Point3 corner((c & 1) ? local.pmax.x : local.pmin.x, (c & 2) ? local.pmax.y : local.pmin.y,
                        (c & 4) ? local.pmax.z : local.pmin.z);
    V::grow(out, toVector(tm.PointTransform(corner)));
  }
  return out;
}

// A box that just touches the grid's border does not miss it.
bool missesGrid(const LmUtils::Box& box, const Vec3i& size) {
  return box.pmax.x < 0.0f || box.pmax.y < 0.0f || box.pmax.z < 0.0f || box.pmin.x > float(size.x) ||
         box.pmin.y > float(size.y) || box.pmin.z > float(size.z);
}

Vector rotate(const LmUtils::Transform& t, const Vector& v) {
  return V::transformVector(t, v);
}

NonSolid* findNonSolidBody(SceneSimulation& sim, INode* node) {
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next()) {
    if (maker->ClassID() != Body::kClassId) continue;
    auto* body = dynamic_cast<NonSolid*>(maker);
    // The cast tells the painted body from per-particle shape bodies that carry the same class id,
    // and the identity keeps bodies of other simulations out.
    if (!body || body->simulationIdentity != sim.getIdentity()) continue;
    // The match was made by identity, so the pointer is set again to the simulation object in use
    // now.
    body->simulation = &sim;
    return body;
  }
  return nullptr;
}

void convertParticleShapes(SceneSimulation& sim, INode* simNode, TimeValue t, INode* node, Object* base,
                           bool solid) {
  // The simulator's own particles are never bodies of its own simulation.
  Object* simBase = simNode && simNode->GetObjectRef() ? simNode->GetObjectRef()->FindBaseObject() : nullptr;
  if (base->GetInterface(KestrixIds::kSimComponent) && simBase == base) return;
  ParticleGather3dsMax gather;
  KYXUtils::KyxArray<int> list;
  IParticleObjectExt* extended = nullptr;
  Object* particleObject = nullptr;
  const int n = gather.evaluate(node, nullptr, t, list, &particleObject, &extended, nullptr);
  // Without the extended interface there are no meshes, keys or transforms to read, so no body is
  // made or updated.
  if (!extended) {
    KYXUtils::KyxString text;
    text.format(
        "%s: This particle system cannot be used in 'Use Particle Shape' mode - the shape geometry "
        "cannot be retrieved!",
        KYXUtils::KyxString(node->GetName()).c_str());
    sim.messageBoxDontShow(text.c_str(), kShapeWarningBit, 1);
    return;
  }
  KYXUtils::logMessage(0, "Processing Particle System as a rigid body\n");
  const Vec3i size = sim.getGridSize();
  const Matrix3 worldToGrid = toMatrix3(sim.getWorldToGrid());
  FluidCoreBase* core = sim.getCore();
  for (int i = 0; i < n; ++i) {
    // An empty list means that the particles are simply numbered 0 to n - 1.
    const int index = list.count > 0 ? list[i] : i;
    ParticleMeshHolder holder;
    int material = 0;
    Mesh* mesh = extended->GetParticleShapeByIndex(index);
    // The born index stays with a particle while its place in the system can shift, which lets the
    // next step find the same body.
    int key = extended->GetParticleBornIndex(index);
    if (!mesh && particleObject && particleObject->ClassID() == KestrixIds::kThinkingParticlesClassId) {
      getParticleRenderMesh(t, index, particleObject, holder, material);
      mesh = holder.mesh;
      // Render meshes are fetched by index, and the key follows suit.
      key = index;
    }
    if (!mesh) continue;
    Matrix3 particleTM;
    extended->GetParticleTMByIndex(index, particleTM);
    const Matrix3 tm = particleTM * worldToGrid;
    const Box3 local = mesh->getBoundingBox();
    const LmUtils::Box gridBox = transformedBox(local, tm);
    // This comes before the body lookup, so a particle outside the grid gets no new body, and a
    // body it already has is left untouched in this step.
    if (missesGrid(gridBox, size)) continue;

    auto* body = dynamic_cast<Shape*>(findSceneBody(sim, node, key));
    const LmUtils::Transform current = toTransform(tm);
    int32_t change = 0;
    if (!body) {
      body = new Shape(&sim, node, key, particleObject, extended);
      body->gridBox = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
      body->materialFilter = material;
      // Passing the current transform twice gives a new body no motion in its first step.
      if (core)
        core->addRigidBody(body, &current, &current);
      else
        body->setTransforms(current, current);
      // Minus one sets all the change bits, so the tests below can add nothing to it for a new
      // body.
      change = -1;
    }
    body->particleObject = particleObject;
    body->extended = extended;
    // The comparison needs the transform of the last step, so it must stay ahead of setTransforms.
    if (!matrix3AlmostEqual(tm, toMatrix3(body->currentTransform), kSystemTransformTolerance))
      change |= Body::kChangedTransform;
    // The old flag has to be read before the next line overwrites it.
    if (solid != ((body->flags & Body::kSolid) != 0)) change |= Body::kChangedInteraction;
    body->flags = solid ? (body->flags | Body::kSolid) : (body->flags & ~Body::kSolid);
    body->interactionWord = change;
    body->worldTransform = particleTM;
    body->secondTransformMax = Matrix3();
    body->secondTransform = identityTransform();
    // A copy, not a reference: setTransforms replaces the member while this value is being passed
    // as the previous transform.
    const LmUtils::Transform before = body->currentTransform;
    body->setTransforms(current, before);
    updateSceneBody(sim, body, t, {toVector(local.pmin), toVector(local.pmax)}, gridBox,
                    extended->GetParticleAgeByIndex(index));
  }
}

// The modifiers' factors for one particle, per emission channel, clamped to [0, 1].
void modifierFactors(const SourceRecord& record, const NonSolid& body, const Vector& gridPoint,
                     const Vector& worldPoint, const Vector& localPoint, const Vector& velocity,
                     const Vec3i& size, float factor[kEmitChannelCount]) {
  for (int c = 0; c < kEmitChannelCount; ++c) factor[c] = 1.0f;
  // Flooring keeps positions below zero out of cell 0: -0.5 goes to cell -1, where a plain cast
  // would give 0.
  const Vec3i cell{int(std::floor(gridPoint.x)), int(std::floor(gridPoint.y)), int(std::floor(gridPoint.z))};
  const LmUtils::Transform world = toTransform(body.worldTransform);
  for (DischargeModifierEntry* entry : record.modifiers) {
    // A particle has one cell and one velocity, so they fill the three cell arguments and the
    // three velocity arguments alike.
    const float x = evalPointVariable(entry->variable, cell, cell, cell, Vector{0.0f, 0.0f, 0.0f}, localPoint,
                                      gridPoint, worldPoint, 0.0f, 0.0f, body.objectBox, size,
                                      body.currentTransform.matrix, world.matrix, identityTransform(),
                                      velocity, velocity, velocity, Vector{0.0f, 0.0f, 0.0f});
    const int target = entry->variable.target;
    // Modifiers on the same channel multiply: curve values of 0.5 and 0.4 leave a factor of 0.2.
    // Targets outside the channel range are ignored.
    if (target >= 0 && target < kEmitChannelCount) factor[target] *= clamp01(entry->curve.evaluate(x, 2));
  }
  for (int c = 0; c < kEmitChannelCount; ++c) factor[c] = clamp01(factor[c]);
}

// What the texture maps of painted cells are sampled with: the cell is the point, in the grid box, turned
// into world space by the grid-to-world transform.
struct PaintSampling {
  INode* node = nullptr;
  TimeValue time = 0;
  Matrix3 gridToWorld;
  Box3 gridBox;
};

// A texture channel's value at a cell: a grey value, or the colour; 1 (white) without a map.
Color textureValue(const SourceRecord& record, int channel, PaintSampling& sampling, const Point3& cell) {
  Color out(1.0f, 1.0f, 1.0f);
  if (!((record.textureMask >> channel) & 1u)) return out;
  // With no mesh and face -1 the vertex-colour branch cannot apply, so the value comes from the
  // map. The cell serves as both the coordinates and the point.
  sampleEmissionChannel(nullptr, record, sampling.node, channel, cell, cell, sampling.time,
                        sampling.gridToWorld, nullptr, sampling.gridBox, -1, out);
  return out;
}

// Builds a template of channel values from the source's switches and parameters, then stamps it
// into the cells around several positions on each particle's path, scaled by modifiers, maps and
// distance. The body must already have its source record, its transforms and its object box, since
// the modifiers read them.
void paintParticles(SceneSimulation& sim, NonSolid& body, SceneSource* source,
                    ParticleDataReader3dsMaxStandard& reader, const KYXUtils::KyxArray<int>& indices,
                    int count, TimeValue t, int shape) {
  IParamBlock2* pb = source->sourceBlock();
  const int dt = int(t - sim.getPreviousStepTime());
  const int ticksPerFrame = GetTicksPerFrame();
  const int mode = pb->GetInt(pb_ifnotsolid, t);
  body.flags &= ~(Body::kVolumeBrush | Body::kVolumeInject);
  if (mode == 1) body.flags |= Body::kVolumeBrush;

  ParticleEmissionTemplate tpl;
  // The mask starts with the paintable channels on, and each switch that is off takes its own bits
  // away.
  uint32_t mask = kPaintChannels;
  if (!pb->GetInt(pb_uset, t)) mask &= ~0x2u;
  if (!pb->GetInt(pb_usesm, t)) mask &= ~0x4u;
  const bool usesVelocity = pb->GetInt(pb_usevel, t) != 0;
  if (!usesVelocity) mask &= ~kVelocityChannels;
  if (!pb->GetInt(pb_useuvw, t)) mask &= ~kColourChannels;
  if (!pb->GetInt(pb_usefl, t)) mask &= ~0x400u;
  if (!pb->GetInt(pb_useprt, t)) mask &= ~0x800u;
  if (!pb->GetInt(pb_usevisc, t)) mask &= ~0x400000u;
  tpl.hit.sourceId = pb->GetInt(pb_prttype, t);
  SourceRecord& r = *body.sourceRecord;
  r.source = source;
  // Velocity stays out of the record's flags; it travels in the mask of the cells instead.
  r.channelFlags = mask & ~kVelocityChannels;
  r.particleType = tpl.hit.sourceId;
  if (mask & 0x800) {
    r.particleLife = pb->GetFloat(pb_prtlife, t);
    r.lifeVariation = pb->GetFloat(pb_prtlifevar, t);
  }
  r.particleChannelFlags = particleChannelFlagsOf(pb, t, r.particleType, r.channelFlags);
  tpl.hit.secondId = int32_t(r.particleChannelFlags);
  if (usesVelocity)
    body.flags |= Body::kInheritsVelocity;
  else
    body.flags &= ~Body::kInheritsVelocity;
  // In this mode the parameters are read at the particle's age rather than at scene time, so they
  // cannot be shared and are read again inside the loop.
  const bool perParticleTime = pb->GetInt(pb_timebase, t) == 1;
  if (!perParticleTime) readSourceParamsAtTime(source, t, dt, tpl);

  // The list holds plain pointers, so the entries of the last step are freed before it is emptied.
  for (DischargeModifierEntry* entry : r.modifiers) delete entry;
  r.modifiers.setSize(0);
  // A modifier that reads velocity turns the velocity channels on even when the source's own
  // switch is off. The mask is final after this, which is why it is stored in the template here.
  if (collectDischargeModifiers(source, t, r.modifiers)) mask |= kVelocityChannels;
  tpl.hit.channelMask = int32_t(mask);

  r.textureMask = 0;
  for (int c = 0; c < kEmitChannelCount; ++c) {
    const EmissionChannelMap& cm = kEmissionChannelMaps[c];
    r.maps[c] = nullptr;
    // A map of a switched-off channel is neither registered nor sampled; for colour, one of its
    // three bits is enough to count as on.
    if (c == kEmitVelocity || (cm.channelFlag && !(mask & cm.channelFlag))) continue;
    Texmap* map = pb->GetInt(cm.use, t) == 1 ? pb->GetTexmap(cm.map, t) : nullptr;
    if (!map) continue;
    sim.addMapToUpdate(map);
    r.maps[c] = map;
    r.textureMask |= 1u << c;
  }

  body.scale = getNodePropertyFloat(body.node, kyxfdObjVelocityMult, t);
  KestrixParams* params = sim.getSimParams();
  const float timeScale = params ? params->getFloat("timescale", double(t), 0) : 1.0f;
  // A time scale of 2 halves the grid velocity; a scale of 0 is taken as 1 to avoid the division.
  const float inverseTimeScale = timeScale != 0.0f ? 1.0f / timeScale : 1.0f;

  const LmUtils::Transform worldToGrid = sim.getWorldToGrid();
  // One column stands for the scale of all axes, which holds for a grid with cubic cells.
  const float cellsPerUnit = length(worldToGrid.matrix.col[0]);
  const Vec3i size = sim.getGridSize();
  FluidCoreBase* core = sim.getCore();
  const Matrix3 toObject = Inverse(body.worldTransform);
  PaintSampling sampling;
  // The sampling data can stay unset without maps, because textureValue then returns white before
  // it looks at them.
  if (r.textureMask) {
    sampling.node = body.node;
    sampling.time = t;
    sampling.gridToWorld = toMatrix3(sim.getGridToWorld());
    sampling.gridBox = Box3(Point3(0.0f, 0.0f, 0.0f), Point3(float(size.x), float(size.y), float(size.z)));
  }
  reader.begin();
  for (int i = 0; i < count; ++i) {
    const int index = indices.count > 0 ? indices[i] : i;
    Point3 p, u(0.0f, 0.0f, 0.0f);
    // A particle at exactly the world origin is skipped like one whose position cannot be read.
    if (!reader.getPosition(index, p) || (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)) continue;
    reader.getVelocity(index, u);
    // The reader's velocity is per frame. At 160 ticks per frame the factor is 30, and a step of
    // 160 ticks moves the particle back by exactly u.
    const Vector perSecond = V::scale(toVector(u), kTicksPerSecond / float(ticksPerFrame));
    // The earlier position is worked out from the velocity, so nothing has to be remembered per
    // particle between steps.
    const Vector previousWorld = V::sub(toVector(p), V::scale(toVector(u), float(dt) / float(ticksPerFrame)));
    const Vector current = V::transformPoint(worldToGrid, toVector(p));
    const Vector previous = V::transformPoint(worldToGrid, previousWorld);
    const Vector gridVelocity = V::scale(rotate(worldToGrid, perSecond), inverseTimeScale);

    ParticleEmissionTemplate own;
    const ParticleEmissionTemplate* use = &tpl;
    if (perParticleTime) {
      // The copy keeps the ids and the channel mask, which readSourceParamsAtTime does not set.
      own = tpl;
      TimeValue age = 0;
      reader.getAge(index, age);
      readSourceParamsAtTime(source, age, dt, own);
      use = &own;
    }
    // Radii are in cells: the particle's own size for shape 1, the source's sphere size before and
    // after the step for shape 3, and one cell otherwise.
    float rStart = 1.0f, rEnd = 1.0f;
    if (shape == 1) {
      float s = 0.0f;
      reader.getSize(index, s);
      rStart = rEnd = s * cellsPerUnit;
    } else if (shape == 3) {
      rStart = use->sphereBefore * cellsPerUnit;
      rEnd = use->sphereNow * cellsPerUnit;
    }
    const float rMin = std::min(rStart, rEnd), rMax = std::max(rStart, rEnd);
    // The step count below divides by rMin, so tiny radii are dropped; at the limit of 0.01 a path
    // already takes 200 steps per cell. Written as a negation, the test also rejects a NaN in
    // rMin.
    if (!(rMin >= 0.01f)) continue;
    auto within = [&](const Vector& q) {
      return q.x >= -rMax && q.y >= -rMax && q.z >= -rMax && q.x <= float(size.x) + rMax &&
             q.y <= float(size.y) + rMax && q.z <= float(size.z) + rMax;
    };
    // The margin of rMax keeps particles whose centre is outside but whose sphere reaches into the
    // grid.
    if (!within(current) && !within(previous)) continue;

    float factor[kEmitChannelCount];
    // Factors are taken once, at the particle's current position, and hold for its whole path.
    modifierFactors(r, body, current, toVector(p), toVector(toObject.PointTransform(p)), gridVelocity, size,
                    factor);
    // The path is stretched by a tenth and laid centrally over the current position. A move from x
    // = 0 to 2 gives d = 2.2, and with rMin = 1 there are int(4.4) + 1 = 5 stamps, at 0.9, 1.34,
    // 1.78, 2.22 and 2.66.
    const Vector d = V::scale(V::sub(current, previous), 1.1f);
    const int steps = int(2.0f * length(d) / rMin) + 1;
    for (int k = 0; k < steps; ++k) {
      const float f = float(k) / float(steps);
      const Vector centre = V::add(V::sub(current, V::scale(d, 0.5f)), V::scale(d, f));
      const float radius = shape == 0 ? 1.0f : rStart + f * (rEnd - rStart);
      const float amount = use->amountBefore + f * (use->amountNow - use->amountBefore);
      // Rounding up covers the partly filled rim: a radius of 1.5 visits 5 cells along each axis.
      const int reach = int(std::ceil(radius));
      for (int oz = -reach; oz <= reach; ++oz)
        for (int oy = -reach; oy <= reach; ++oy)
          for (int ox = -reach; ox <= reach; ++ox) {
            const int x = int(centre.x + float(ox)), y = int(centre.y + float(oy)),
                      z = int(centre.z + float(oz));
            float falloff;
            if (shape == 0) {
              // Neighbours weigh about 0.0935 across a face, 0.0321 across an edge and 0.0067
              // across a corner. The 26 of them add up to about 1, as much as the centre alone.
              const float off = std::sqrt(float(ox * ox + oy * oy + oz * oz));
              falloff = ox == 0 && oy == 0 && oz == 0
                            ? 1.0f
                            : (1.0f - off / 2.0f) * (1.0f - off / 2.0f) * kPointKernelScale;
            } else {
              // The edge fades over one cell: with a radius of 3, a cell 2 away gets 1, one 2.4
              // away gets 0.6 and one 3 away gets 0.
              falloff = clamp01(radius - length(V::sub(centre, Vector{float(x), float(y), float(z)})));
            }
            // A fresh copy for each cell, since the multiplications below would otherwise pile up
            // in the template.
            HitPoint cell = use->hit;
            const Point3 cellPoint{float(x), float(y), float(z)};
            const auto grey = [&r, &sampling, &cellPoint](int channel) {
              const Color c = textureValue(r, channel, sampling, cellPoint);
              return (c.r + c.g + c.b) / 3.0f;
            };
            cell.values[kTemperature] *= factor[kEmitTemperature] * grey(kEmitTemperature);
            cell.values[kSmoke] *= factor[kEmitSmoke] * grey(kEmitSmoke);
            cell.values[kFuel] *= factor[kEmitFuel] * grey(kEmitFuel);
            cell.values[kParticles] *= factor[kEmitParticles] * grey(kEmitParticles);
            cell.values[kViscosity] *= factor[kEmitViscosity] * grey(kEmitViscosity);
            const Color colour = textureValue(r, kEmitColour, sampling, cellPoint);
            cell.values[kColour] *= factor[kEmitColour] * colour.r;
            cell.values[kColour + 1] *= factor[kEmitColour] * colour.g;
            cell.values[kColour + 2] *= factor[kEmitColour] * colour.b;
            // Velocity is assigned rather than scaled, because it comes from the particle and not
            // from the source's parameters.
            if (mask & kVelocityChannels) {
              const Vector v = V::scale(gridVelocity, use->velocityMult * factor[kEmitVelocity]);
              cell.values[kVelocity] = v.x, cell.values[kVelocity + 1] = v.y,
              cell.values[kVelocity + 2] = v.z;
            }
            const float discharge = amount * factor[kEmitAmount] * grey(kEmitAmount) * falloff;
            const bool particlesOn = (mask & 0x800) != 0;
            // The particle amount takes the falloff itself; temperature, smoke, fuel, colour and
            // viscosity keep their value and leave the falloff to the discharge in cell.scalar.
            if (particlesOn) cell.values[kParticles] *= falloff;
            cell.scalar = discharge;
            // A cell without discharge is still worth keeping when it brings particles.
            if (discharge == 0.0f && !(particlesOn && cell.values[kParticles] > 0.0f)) continue;
            const bool inside = core ? core->isInGrid(x, y, z)
                                     : (x >= 0 && y >= 0 && z >= 0 && x < size.x && y < size.y && z < size.z);
            // This has to precede the key, where a negative coordinate would turn into a huge
            // unsigned number.
            if (!inside) continue;
            cell.flags |= HitPoint::kEmitting;
            V::grow(body.gridBox, Vector{float(x), float(y), float(z)});
            // Cells are numbered with x running fastest: in a grid 100 wide and 50 deep, cell (3,
            // 2, 1) gets (1 * 50 + 2) * 100 + 3 = 5203. Stamps overlap, so the same key can come
            // up repeatedly.
            const uint64_t key =
                (uint64_t(z) * uint64_t(size.y) + uint64_t(y)) * uint64_t(size.x) + uint64_t(x);
            body.addToCell(key, cell);
          }
    }
  }
  reader.end();
}

}  // namespace

int particleIndexOfBornIndex(IParticleObjectExt* extended, int bornIndex) {
  if (!extended) return -1;
  for (int i = 0, n = extended->NumParticles(); i < n; ++i)
    if (extended->GetParticleBornIndex(i) == bornIndex) return i;
  return -1;
}

void readSourceParamsAtTime(SceneSource* source, TimeValue t, int dt, ParticleEmissionTemplate& tpl) {
  IParamBlock2* pb = source ? source->sourceBlock() : nullptr;
  // Without a parameter block the template keeps what it had.
  if (!pb) return;
  // The before values belong to the start of the step, t - dt, so that painting can blend towards
  // the values at t along the path.
  tpl.amountBefore = source->brushValue(t - dt);
  tpl.amountNow = source->brushValue(t);
  tpl.sphereBefore = pb->GetFloat(pb_prtsphsz, t - dt);
  tpl.sphereNow = pb->GetFloat(pb_prtsphsz, t);
  tpl.velocityMult = pb->GetFloat(pb_velmult, t);
  HitPoint& hit = tpl.hit;
  hit.values[kTemperature] = pb->GetFloat(pb_temperature, t);
  hit.values[kSmoke] = pb->GetFloat(pb_smoke, t);
  hit.values[kFuel] = pb->GetFloat(pb_fuel, t);
  // The parameter is in thousands: 2500 is stored as 2.5.
  hit.values[kParticles] = pb->GetFloat(pb_particles, t) * 0.001f;
  const Color rgb = pb->GetColor(pb_rgb, t);
  hit.values[kColour] = rgb.r, hit.values[kColour + 1] = rgb.g, hit.values[kColour + 2] = rgb.b;
  hit.values[kViscosity] = pb->GetFloat(pb_viscosity, t);
  hit.noise = pb->GetFloat(pb_noise, t);
}

void getParticleRenderMesh(TimeValue t, int index, Object* particleObject, ParticleMeshHolder& holder,
                           int& material) {
  material = 0;
  auto* meshes = dynamic_cast<MultipleRenderMeshes*>(particleObject);
  if (!meshes) {
    // Clearing the holder gives the caller a null mesh to test for.
    holder.set(nullptr, false);
    return;
  }
  DummyView view;
  BOOL needDelete = FALSE;
  Mesh* mesh = meshes->GetMultipleRenderMesh(t, nullptr, view, needDelete, index);
  // The host reports through needDelete whether the mesh has to be freed, and the holder is given
  // that duty along with the pointer.
  holder.set(mesh, mesh && needDelete);
  // The first face's material stands for the particle's.
  if (mesh && mesh->numFaces > 0) material = int(mesh->getFaceMtlIndex(0));
}

void getParticleObjectBox(SceneRigidBody3dsMax*, TimeValue t, Object* object, INode* node, Box3& out) {
  // Without an object the box stays in its initial, empty state.
  out.Init();
  if (object) object->GetLocalBoundBox(t, node, &getActiveViewExp(), out);
}

void convertParticleSystem(SceneSimulation& sim, INode* simNode, TimeValue t, INode* node, Object* base) {
  if (!node || !base) return;
  bool solid = getNodePropertyInt(node, kyxfdObjSolid, t) != 0;
  ParticleDataReader3dsMaxStandard reader(node);
  SceneSource* source = findEmittingSource(sim, simNode, node);
  KYXUtils::KyxArray<int> indices;
  int count = 0;
  int shape = -1;
  // Particles are counted only for a source; without one the count stays 0 and the system can act
  // just as a solid.
  if (source) {
    count = reader.prepare(t, &indices);
    shape = source->sourceBlock()->GetInt(pb_prt_shape, t);
  }
  const bool emits = count > 0;
  // Emission overrides solidity unless the shape is 2. A solid system emitting with shape 1 is
  // painted and not solid, while with shape 2 it gives solid bodies per particle.
  if (emits && solid) solid = shape == 2;
  if (solid || (emits && shape == 2)) {
    convertParticleShapes(sim, simNode, t, node, base, solid);
    reader.release();
    return;
  }

  NonSolid* body = findNonSolidBody(sim, node);
  if (emits) {
    const bool created = body == nullptr;
    if (created) body = new NonSolid(&sim, node);
    body->interactionWord = 1;
    body->flags &= ~Body::kSolid;
    const Matrix3 world = node->GetObjectTM(t);
    const Matrix3 tm = world * toMatrix3(sim.getWorldToGrid());
    const LmUtils::Transform current = toTransform(tm);
    body->worldTransform = world;
    body->secondTransformMax = Matrix3();
    body->secondTransform = identityTransform();
    // A new body has no earlier transform, so the current one is used for both.
    const LmUtils::Transform before = created ? current : body->currentTransform;
    body->setTransforms(current, before);
    Box3 box;
    getParticleObjectBox(body, t, base, node, box);
    body->objectBox = {toVector(box.pmin), toVector(box.pmax)};
    // Painting adds to the cells and grows the box, so what the last step left must go first.
    body->clearCells();
    emptyBox(body->gridBox);
    if (!body->sourceRecord) body->sourceRecord = std::make_unique<SourceRecord>();
    paintParticles(sim, *body, source, reader, indices, count, t, shape);
    // The body itself is at rest; the particles' motion is carried by the velocities in the cells.
    body->linearVelocity = {0.0f, 0.0f, 0.0f};
    body->angularVelocity = {0.0f, 0.0f, 0.0f};
    body->expansionRate = 0.0f;
    if (FluidCoreBase* core = sim.getCore()) {
      if (created) core->addRigidBody(body, &current, &current);
      core->getOrAddRigidBody(body);
    }
    body->lastChangeTime = t;
    body->lastUpdateTime = t;
  } else if (body) {
    // The body is kept when nothing emits in this step, but its bounds and source are reset so
    // that old emission does not linger.
    body->resetBoundsAndSource();
  }
  reader.release();
}
