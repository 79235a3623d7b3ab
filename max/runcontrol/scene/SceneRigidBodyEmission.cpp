// The emission of a scene body: the source record taken over from the emitting source at each step, and what
// the body emits at one point.
#include <algorithm>
#include <cmath>

#include "kyxutils/KyxString.h"
#include "kyxutils/VectorOps.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/scene/EmissionChannels.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/runcontrol/scene/SceneEmission.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/runcontrol/scene/SourceParamIds.h"
#include "max/simulator/SceneMath.h"
#include "sim/core/bodies/PointVariable.h"

namespace V = KYXUtils::VectorOps;
using LmUtils::Vector;

namespace {

using namespace EmissionChannels;

// 3ds Max counts 4800 ticks per second, so a step time of 2400 gives 0.5 seconds of texture drift.
constexpr float kEmissionTicksPerSecond = 4800.0f;
// Mute bit of the ignored initial fill in the simulator's `dontshow` table.
constexpr int kInitialFillIgnoredBit = 38;

}  // namespace

// Rebuilds the source record at each step and returns whether the emission differs from the
// previous call. evaluateEmission reads the record, flags, solverChannels and channelsToClear left
// here, so this has to run before points of the step are evaluated.
bool SceneRigidBody3dsMax::updateEmission(TimeValue t, int sourceTime) {
  // Moving the record out leaves sourceRecord null unless a source is found again. The old one
  // serves for the comparison and for the channels to clear.
  std::unique_ptr<SourceRecord> old = std::move(sourceRecord);
  channelsToClear = 0;
  const uint32_t oldFlags = flags;
  const float oldScale = scale;
  SceneSource* source =
      simulation ? findEmittingSource(*simulation, simulation->getSimNode(), node) : nullptr;
  IParamBlock2* pb = source ? source->sourceBlock() : nullptr;
  // Dropping the block makes a liquid-mode source count as no source at all, so a record from the
  // step before is cleared in the usual way.
  if (pb && !simulation->isLiquidSimulator() && pb->GetInt(pb_liquidmode, t) != 0) pb = nullptr;
  float inheritFactor = 1.0f;
  // Without a source the bit stays clear and the factor stays 1, so the scale is then the node's
  // own multiplier.
  flags &= ~kInheritsVelocity;
  bool recordChanged = false;
  if (pb) {
    auto record = std::make_unique<SourceRecord>();
    SourceRecord& r = *record;
    const int mode = pb->GetInt(pb_ifnotsolid, t);
    flags &= ~(kVolumeBrush | kVolumeInject);
    // Any mode other than 1 and 2 leaves both bits clear; the message below calls that case
    // Surface Force.
    if (mode == 1) flags |= kVolumeBrush;
    if (mode == 2) flags |= kVolumeInject;
    // Values such as temperature and smoke are read at m, the channel switches at t. With time
    // base 1, t = 320 and sourceTime = 160, the temperature is taken at 160 but its switch at 320.
    const TimeValue m = sourceTime != kNoSourceTime && pb->GetInt(pb_timebase, t) == 1 ? sourceTime : t;

    if (pb->GetInt(pb_uset, t)) r.channelFlags |= 0x2;
    if (pb->GetInt(pb_usesm, t)) r.channelFlags |= 0x4;
    if (pb->GetInt(pb_useuvw, t)) r.channelFlags |= kColourChannels;
    if (pb->GetInt(pb_usefl, t)) r.channelFlags |= 0x400;
    if (pb->GetInt(pb_useprt, t)) r.channelFlags |= 0x800;
    if (pb->GetInt(pb_usevisc, t)) r.channelFlags |= 0x400000;
    r.sourceStamp = uint32_t(source->sourceChangeTime());
    r.source = source;
    r.amount = source->brushValue(m);
    // The parameter counts from 1: 3 becomes index 2, and 0 becomes -1, which evaluateEmission
    // takes as every material.
    r.materialIndex = pb->GetInt(pb_mtl_index, m) - 1;
    r.uvwFromGeometry = pb->GetInt(pb_texuvw_geom, m);
    r.uvwMapChannel = pb->GetInt(pb_texuvw_geom_ch, m);
    r.uvwDriftMode = pb->GetInt(pb_texuvw_var_mode, m);
    r.uvwDriftSpeed = pb->GetFloat(pb_texuvw_var_speed, m);
    // The value of a channel that is switched off is not read and keeps the record's default.
    if (r.channelFlags & 0x2) r.temperature = pb->GetFloat(pb_temperature, m);
    if (r.channelFlags & 0x4) r.smoke = pb->GetFloat(pb_smoke, m);
    if (r.channelFlags & 0x400) r.fuel = pb->GetFloat(pb_fuel, m);
    if (r.channelFlags & kColourChannels) {
      const Color c = pb->GetColor(pb_rgb, m);
      r.colour[0] = c.r, r.colour[1] = c.g, r.colour[2] = c.b;
    }
    if (r.channelFlags & 0x400000) r.viscosity = pb->GetFloat(pb_viscosity, m);
    if (r.channelFlags & 0x800) {
      r.particles = pb->GetFloat(pb_particles, m);
      r.particleLife = pb->GetFloat(pb_prtlife, t);
      r.lifeVariation = pb->GetFloat(pb_prtlifevar, t);
      r.particleType = pb->GetInt(pb_prttype, t);
    }
    r.noise = pb->GetFloat(pb_noise, m);

    if (pb->GetInt(pb_usevel, m)) {
      inheritFactor = pb->GetFloat(pb_velmult, m);
      flags |= kInheritsVelocity;
    } else {
      inheritFactor = 0.0f;
    }

    // Needs the particle type and the complete channel flags, so it must come after both have been
    // read.
    r.particleChannelFlags = particleChannelFlagsOf(pb, t, r.particleType, r.channelFlags);

    // A liquid emitter cannot also be filled with liquid at the start, except in Volume Inject mode.
    if (simulation->isLiquidSimulator() && (r.channelFlags & 0x2) && (flags & kInitialFill) && mode != 2) {
      flags &= ~kInitialFill;
      // The fill bit is dropped whenever the conflict is found, but the user is told in the first
      // step only.
      if (simulation->isFirstStep()) {
        INode* sourceNode = nullptr;
        // The source does not know its node, so its dependents are walked until the first scene
        // node; without one the name is left empty.
        DependentIterator it(dynamic_cast<ReferenceTarget*>(source));
        for (ReferenceMaker* maker = it.Next(); maker && !sourceNode; maker = it.Next())
          if (maker->SuperClassID() == BASENODE_CLASS_ID)
            sourceNode = static_cast<INode*>(static_cast<ReferenceTarget*>(maker));
        KYXUtils::KyxString text;
        text.format(
            "Initial Liquid Fill ignored for %s because it is already used as an emitter in\nsource %s "
            "set in %s mode.\n",
            name.c_str(), sourceNode ? KYXUtils::KyxString(sourceNode->GetName()).c_str() : "",
            mode == 1 ? "Volume Brush" : "Surface Force");
        simulation->messageBoxDontShow(text.c_str(), kInitialFillIgnoredBit, 0);
      }
    }

    // Records for each channel where its factor comes from: 1 is a texture map, 2 the vertex
    // colours, each kept as bit c of a mask. Velocity is left out because only discharge modifiers
    // scale it. An entry whose channelFlag is 0 has no switch and is always looked at.
    for (int c = 0; c < kEmitChannelCount; ++c) {
      const EmissionChannelMap& cm = kEmissionChannelMaps[c];
      if (c == kEmitVelocity || (cm.channelFlag && !(r.channelFlags & cm.channelFlag))) continue;
      const int use = pb->GetInt(cm.use, t);
      Texmap* map = pb->GetTexmap(cm.map, t);
      if (use == 1 && map) {
        r.maps[c] = map;
        r.textureMask |= 1u << c;
        // Registered so that the map is brought to the step's time before points are sampled from
        // it.
        simulation->addMapToUpdate(map);
        // An animated map can change while the record's numbers stay the same, so its validity is
        // checked against the last change as well.
        if (!map->Validity(t).InInterval(lastChangeTime)) recordChanged = true;
      } else if (use == 2) {
        r.vertexColourMask |= 1u << c;
      }
    }
    collectDischargeModifiers(source, t, r.modifiers);
    if (!old || r.differsFrom(*old)) recordChanged = true;
    sourceRecord = std::move(record);
  }
  // A source that went away: its channels are reported once more so the solver clears them.
  if (old && !sourceRecord) channelsToClear = old->channelFlags;
  // Catches a source that has just appeared or gone, including the loss, which the comparison
  // above cannot see.
  if (bool(old) != bool(sourceRecord)) recordChanged = true;
  // The solvers know an emitting body by this bit: a solid source's emitting surface cells stay open to the
  // fluid, and only a source's cells receive its channels.
  if (sourceRecord)
    flags |= kSourceBody;
  else
    flags &= ~kSourceBody;

  // A node multiplier of 2 and a source multiplier of 0.5 give 1. A source with velocity switched
  // off gives 0.
  scale = (node ? getNodePropertyFloat(node, kyxfdObjVelocityMult, t) : 1.0f) * inheritFactor;
  const uint32_t newChannels = sourceRecord ? sourceRecord->channelFlags : 0;
  const uint32_t solverMask = simulation ? simulation->getChannelMask() : 0;
  // A change of the solver's mask counts only in channels that this source emits. With source
  // channels 0x6, a mask going from 0x2 to 0x6 differs in 0x4 and counts; a difference in 0x400
  // alone does not.
  const bool changed = ((oldFlags ^ flags) & kInheritsVelocity) || newChannels != sourceChannels ||
                       std::fabs(scale - oldScale) > 1e-6f || (newChannels & (solverMask ^ solverChannels)) ||
                       recordChanged;
  // Both are kept for the comparison in the next call, so they may be replaced only after changed
  // has been worked out.
  sourceChannels = newChannels;
  solverChannels = solverMask;
  return changed;
}

// Works in stages: defaults, velocity, map factors, modifier factors, then the values if the
// amount is not near zero. The caller must have set hit.normal, which drift and modifiers read,
// and hit.channelMask, which is narrowed at the end.
void SceneRigidBody3dsMax::evaluateEmission(const Matrix3& world, const Vector& gridPoint,
                                            const Vector& localPoint, const Vector& velocity, int face,
                                            HitPoint& hit) {
  const bool liquid = simulation && simulation->getLiquidFlag();
  for (float& v : hit.values) v = 0.0f;
  hit.scalar = 0.0f;
  hit.noise = 0.0f;
  if (!liquid) hit.values[kTemperature] = 300.0f;
  Vector hitVelocity = velocity;
  const SourceRecord* r = sourceRecord.get();
  uint32_t reported = 0;
  // A body without a source record passes on its motion. With a record the source's velocity
  // switch decides, though solid and Volume Inject bodies still report velocity.
  const bool inherits = (flags & kInheritsVelocity) || !r;
  if (inherits || (flags & kSolid) || (flags & kVolumeInject)) reported |= kVelocityChannels;
  if (r && (r->uvwFromGeometry || r->uvwDriftMode)) reported |= kTextureChannels;
  const Mesh* mesh = geometry ? &geometry->mesh : nullptr;
  // The accesses by face index below rely on this test, which fails for a negative face, a missing
  // mesh or an index past the mesh's end.
  const bool faceKnown = face >= 0 && mesh && face < mesh->numFaces;

  // The velocities are indexed by mesh vertex, so a count that differs from the mesh's means they
  // belong to another mesh and are not used.
  if (vertexVelocities.count > 0 && faceKnown && inherits && vertexVelocities.count == mesh->numVerts) {
    const Point3 b = geometry->MeshTreeMaxNode::getBaryCoords(face, toPoint3(localPoint));
    const float w[3] = {b.x, b.y, b.z};
    Vector blend{0.0f, 0.0f, 0.0f};
    // Blends the corner velocities by barycentric weight: weights 0.5, 0.25, 0.25 with only the
    // first corner moving at (4, 0, 0) give (2, 0, 0).
    for (int k = 0; k < 3; ++k) {
      const DWORD v = mesh->faces[face].v[k];
      if (v < DWORD(vertexVelocities.count)) blend = V::add(blend, V::scale(vertexVelocities[int(v)], w[k]));
    }
    hitVelocity = V::add(hitVelocity, V::transformVector(currentTransform, blend));
    reported |= kVelocityChannels;
  }

  // Index -1 accepts all faces, and a point without a known face is accepted too. Otherwise an
  // index of 1 with a filter of 2 needs a face of material 3.
  const bool emits = r && (r->materialIndex == -1 || !faceKnown ||
                           r->materialIndex + materialFilter == int(mesh->getFaceMtlIndex(face)));
  if (emits) {
    float factor[kEmitChannelCount];
    // Factors start at 1, so a channel without map or modifier emits the source's plain value.
    for (float& f : factor) f = 1.0f;
    Point3 bary(0.0f, 0.0f, 0.0f);
    Color sampledColour;
    bool colourSampled = false;
    if (faceKnown) {
      if (r->textureMask || r->vertexColourMask || (solverChannels & kColourChannels))
        bary = geometry->MeshTreeMaxNode::getBaryCoords(face, toPoint3(localPoint));
      // Maps are evaluated at the body's last update, the step time this point belongs to.
      const TimeValue mapTime = lastUpdateTime == TIME_NegInfinity ? 0 : lastUpdateTime;
      const Box3 box(toPoint3(objectBox.pmin), toPoint3(objectBox.pmax));
      const Matrix3* second = volumeSource ? &secondTransformMax : nullptr;
      for (int c = 0; c < kEmitChannelCount; ++c) {
        Color out;
        if (!sampleEmissionChannel(mesh, *r, node, c, bary, toPoint3(localPoint), mapTime, worldTransform,
                                   second, box, face, out))
          continue;
        if (c == kEmitColour) {
          sampledColour = out;
          colourSampled = true;
        } else {
          // The mean of the three components becomes the factor: (0.9, 0.6, 0.3) gives 0.6. The
          // clamp means that a map can weaken a channel but not raise it above the source's value.
          factor[c] = clamp01((out.r + out.g + out.b) / 3.0f);
        }
      }
      if (reported & kTextureChannels) {
        // Without mesh coordinates the texture position is the place in the grid, so x = 50 in a
        // grid 200 cells wide gives 0.25.
        Vector uvw = simulation ? simulation->toTextureBox(gridPoint) : gridPoint;
        if (r->uvwFromGeometry) {
          int channel = r->uvwMapChannel;
          // Channels count from 0, so a mesh with two maps has no channel 3 and channel 1 is used.
          // If that has no data either, the coordinates stay zero.
          if (mesh->getNumMaps() <= channel) channel = 1;
          uvw = {0.0f, 0.0f, 0.0f};
          if (mesh->mapSupport(channel)) {
            auto& map = const_cast<Mesh*>(mesh)->Map(channel);
            if (face < map.fnum) {
              const float w[3] = {bary.x, bary.y, bary.z};
              for (int k = 0; k < 3; ++k)
                if (map.tf[face].t[k] < DWORD(map.vnum))
                  uvw = V::add(uvw, V::scale(toVector(map.tv[map.tf[face].t[k]]), w[k]));
            }
          }
        }
        if (r->uvwDriftMode != 0) {
          const float tsim = simulation ? float(simulation->getStepTime()) / kEmissionTicksPerSecond : 0.0f;
          const Vector n{hit.normal[0], hit.normal[1], hit.normal[2]};
          Vector dir{0.0f, 0.0f, 0.0f};
          // Modes 1 to 3 drift along an axis, 4 to 6 along the normal: turned by the current
          // transform, as given, or turned by the world matrix. Another mode leaves the direction
          // zero. At 2 seconds and speed 0.5 the shift is 1 along a unit direction.
          switch (r->uvwDriftMode) {
            case 1:
              dir = {1.0f, 0.0f, 0.0f};
              break;
            case 2:
              dir = {0.0f, 1.0f, 0.0f};
              break;
            case 3:
              dir = {0.0f, 0.0f, 1.0f};
              break;
            case 4:
              dir = V::normaliseUnlessVanishing(V::transformVector(currentTransform, n));
              break;
            case 5:
              dir = n;
              break;
            case 6:
              dir = V::normaliseUnlessVanishing(toVector(world.VectorTransform(toPoint3(n))));
              break;
            default:
              break;
          }
          uvw = V::add(uvw, V::scale(dir, tsim * r->uvwDriftSpeed));
        }
        hit.values[kTexU] = uvw.x, hit.values[kTexU + 1] = uvw.y, hit.values[kTexU + 2] = uvw.z;
      }
    }

    // The discharge modifiers scale their target channels by their curve at the point's quantity. The source
    // as a whole has no point, and so no normal, position or velocity of one: its record keeps the source's
    // own values and channels, which the solver takes for every point and then overwrites with the point's.
    if (r->modifiers.count > 0 && face != kWholeSourceFace) {
      // Rounds down rather than towards zero, so -0.25 falls in cell -1 and not in cell 0.
      const Vec3i cell{int(std::floor(gridPoint.x)), int(std::floor(gridPoint.y)),
                       int(std::floor(gridPoint.z))};
      const Vector worldPoint = toVector(world.PointTransform(toPoint3(localPoint)));
      const Vec3i size = simulation ? simulation->getGridSize() : Vec3i{0, 0, 0};
      const Vector n{hit.normal[0], hit.normal[1], hit.normal[2]};
      const LmUtils::Transform worldT = toTransform(world);
      for (DischargeModifierEntry* entry : r->modifiers) {
        // hitVelocity already carries the scaling of earlier velocity modifiers, so the order of
        // the list matters to a later entry that reads velocity.
        const float x = evalPointVariable(entry->variable, cell, cell, cell, n, localPoint, gridPoint,
                                          worldPoint, 0.0f, 0.0f, objectBox, size, currentTransform.matrix,
                                          worldT.matrix, identityTransform(), hitVelocity, hitVelocity,
                                          hitVelocity, Vector{0.0f, 0.0f, 0.0f});
        // Factors on the same target multiply: curves giving 0.5 and 0.4 leave 0.2. The clamp
        // keeps a single modifier from amplifying.
        const float y = clamp01(entry->curve.evaluate(x, 2));
        const int target = entry->variable.target;
        if (target == kEmitVelocity)
          hitVelocity = V::scale(hitVelocity, y);
        else if (target >= 0 && target < kEmitChannelCount)
          factor[target] *= y;
      }
    }

    const float amount = factor[kEmitAmount] * r->amount;
    // At an amount of practically zero the point does not emit: the values keep their defaults and
    // the source's channels are not reported. A negative amount passes the test.
    if (std::fabs(amount) > 1e-6f) {
      if (r->channelFlags & 0x2) hit.values[kTemperature] = factor[kEmitTemperature] * r->temperature;
      if (r->channelFlags & 0x4) hit.values[kSmoke] = factor[kEmitSmoke] * r->smoke;
      if (r->channelFlags & 0x400) hit.values[kFuel] = factor[kEmitFuel] * r->fuel;
      if (r->channelFlags & 0x400000) hit.values[kViscosity] = factor[kEmitViscosity] * r->viscosity;
      if (r->channelFlags & 0x800) {
        hit.values[kParticles] = factor[kEmitParticles] * r->particles;
        hit.sourceId = r->particleType;
        hit.secondId = int32_t(r->particleChannelFlags);
      }
      if (r->channelFlags & kColourChannels) {
        // A sampled colour replaces the source's colour instead of tinting it. Its factor is
        // changed by modifiers only, since the map result was kept apart above.
        const float base[3] = {colourSampled ? sampledColour.r : r->colour[0],
                               colourSampled ? sampledColour.g : r->colour[1],
                               colourSampled ? sampledColour.b : r->colour[2]};
        for (int k = 0; k < 3; ++k) hit.values[kColour + k] = base[k] * factor[kEmitColour];
      }
      hit.scalar = amount;
      hit.noise = r->noise;
      hit.flags |= HitPoint::kEmitting;
      reported |= r->channelFlags;
    }
  }
  // This is set only when no record is left, so the values are still the defaults from the top.
  // Marking the point as emitting is what carries them to the solver.
  if (channelsToClear) {
    hit.flags |= HitPoint::kEmitting;
    reported |= channelsToClear;
  }
  hit.values[kVelocity] = hitVelocity.x, hit.values[kVelocity + 1] = hitVelocity.y,
  hit.values[kVelocity + 2] = hitVelocity.z;
  // A liquid simulation keeps the liquid amount in the temperature channel.
  if (liquid) hit.values[kTemperature] = clamp01(hit.values[kTemperature]);
  // Keeps only the channels that were both asked for and reported: a mask of 0x406 with 0x6
  // reported becomes 0x6.
  hit.channelMask = int32_t(uint32_t(hit.channelMask) & reported);
}
