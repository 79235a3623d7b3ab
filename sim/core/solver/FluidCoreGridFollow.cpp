// The solver base's per-voxel seed, its reflection and particle-export settings, and the per-step following
// of the simulator node: the grid's size (updateGridTransform) and its motion (updateGridMotion).
#include <cmath>
#include <cstring>

#include "kyxutils/KyxString.h"
#include "kyxutils/KyxTokenizer.h"
#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

using KYXUtils::logMessage;
using LmUtils::Transform;
using LmUtils::Vector;

namespace {

// Set in `flags` while external wind is on and the grid moves through the scene. It is the body-list bit: the
// grid solver reads that bit as "some velocity may be non-zero", which a moving grid makes true as well.
constexpr uint32_t kGridMovesInScene = FluidCoreBase::kBodyListChanged;

using KYXUtils::VectorOps::add;
using KYXUtils::VectorOps::cross;
using KYXUtils::VectorOps::dot;
using KYXUtils::VectorOps::scale;
using KYXUtils::VectorOps::sub;

// A row vector mapped through the 3x3 part of a transform (rows in col[0 .. 2]).
inline Vector mapLinear(const Transform& t, const Vector& v) {
  return add(add(scale(t.matrix.col[0], v.x), scale(t.matrix.col[1], v.y)), scale(t.matrix.col[2], v.z));
}

// n followed by t: every row of n and its translation mapped through t.
Transform followedBy(const Transform& n, const Transform& t) {
  // The order matters: n acts first, so its offset also passes through t's linear part before t's
  // own offset is added. With n moving by (1, 0, 0) and t doubling and then moving by (5, 0, 0),
  // the result moves by (7, 0, 0).
  Transform c;
  for (int i = 0; i < 3; ++i) c.matrix.col[i] = mapLinear(t, n.matrix.col[i]);
  c.offset = add(mapLinear(t, n.offset), t.offset);
  return c;
}

// makeInverse works in place, so a copy is inverted and the argument stays intact.
Transform inverseOf(const Transform& t) {
  Transform inverse = t;
  inverse.makeInverse();
  return inverse;
}

// A motion block: three rows and a translation row of three floats each.
inline Vector blockRow(const float* block, int i) {
  return {block[3 * i], block[3 * i + 1], block[3 * i + 2]};
}
inline void setBlockRow(float* block, int i, const Vector& v) {
  block[3 * i] = v.x;
  block[3 * i + 1] = v.y;
  block[3 * i + 2] = v.z;
}

}  // namespace

// Voxels whose grown-grid-independent coordinates fall in the same block of 2^shift per axis share
// one value, and the value survives adaptive growth on the low sides. With expansion[0] = 4 and
// shift 3, x from 4 to 11 gives 0 and x = 3 gives -1. The value is both stored and returned.
uint32_t FluidCoreBase::voxelHash(uint32_t* out, const Vec3i& voxel, int shift, uint32_t seed) {
  const int k = shift < 0 ? 0 : shift > 31 ? 31 : shift;
  // Relative to the grid before its adaptive growth; arithmetic shifts keep the sign.
  const uint32_t x = uint32_t(int32_t((int64_t(voxel.x) - expansion[0]) >> k));
  const uint32_t y = uint32_t(int32_t((int64_t(voxel.y) - expansion[1]) >> k));
  const uint32_t z = uint32_t(int32_t((int64_t(voxel.z) - expansion[2]) >> k));
  // Unsigned arithmetic wraps, which the mixing relies on. A different constant per axis keeps
  // swapped coordinates from giving the same product as a rule.
  const uint32_t h = (x + 13565u) * (z + 75391u) * (y + 914518u) + seed;
  *out = ((h >> 7) ^ (h >> 23) ^ ((h ^ (h << 3)) << 10) ^ h) + 7u;
  return *out;
}

// Later steps override earlier ones: the type is looked at last and can undo what option and
// uniformMass asked for. Type 1 sets kReflection even when bit 2 of option is clear, and type 4
// drops kNonUniformMass whatever uniformMass says. forceMode matters for types 0 and 1 alone.
void FluidCoreBase::setReflParams(bool forceMode, int type, int precision, bool uniformMass, int option) {
  params.reflectionPrecision = precision;
  if (uniformMass) {
    flags &= ~kNonUniformMass;
  } else {
    flags |= kNonUniformMass;
  }
  // The low two bits hold a mode and bit 2 is a separate switch. An option of 6 gives mode 2 with
  // kReflection set, while 3 gives mode 0 with it cleared.
  const int low = option & 3;
  params.reflectionOption = low == 1 || low == 2 ? low : 0;
  if (option & 4) {
    flags |= kReflection;
  } else {
    flags &= ~kReflection;
  }
  if (type == 0 || type == 1) {
    params.reflectionType = type;
    if (type == 1) flags |= kReflection;
    if (forceMode) params.reflectionOption = 2;
  } else {
    params.reflectionType = type;
    if (type == 4) {
      params.reflectionOption = 0;
      flags &= ~kNonUniformMass;
    }
  }
}

// Reads transforms[1], so the result fits the placement held at the time of the call and has to be
// computed again after the node turns. The vector is computed even when gravityOn is false; only
// the flag differs.
void FluidCoreBase::setGravity(bool gravityOn, const Vector& externalGravity, float gravityMultiplier) {
  if (gravityOn) {
    flags |= kGravity;
  } else {
    flags &= ~kGravity;
  }
  const Transform& placement = transforms[1];
  const float external = dot(externalGravity, externalGravity);
  Vector g;
  // The limits apply to the squared length, so lengths from 1e-6 to 1e6 count as a given gravity.
  // Zero, huge and NaN vectors fall through to the default along the placement's third row, which
  // is the only case that uses gravityMultiplier.
  if (external >= 1e-12f && external <= 1e12f) {
    const Vector turned = mapLinear(placement, externalGravity);
    // Only the direction is taken from the placement. With a uniform scale of 10, a vector of
    // length 9.8 comes out 98 long and is scaled by 0.1 back to 9.8.
    const float turnedLength = std::sqrt(dot(turned, turned));
    // A degenerate placement leaves nothing to turn with; the vector is kept as it is.
    g = turnedLength > 0.0f ? scale(turned, std::sqrt(external) / turnedLength) : externalGravity;
  } else {
    const Vector& up = placement.matrix.col[2];
    const float upLength = std::sqrt(dot(up, up));
    g = upLength > 0.0f ? scale(up, -9.8f * gravityMultiplier / upLength) : Vector{0.0f, 0.0f, 0.0f};
  }
  params.gravity = g;
  params.gravityMagnitude = std::sqrt(dot(g, g));
}

// The text is a run of pairs, a system name and a hexadecimal mask. A broken pair stops the
// reading, but the masks set by the pairs before it stay. A name without a system is skipped after
// its mask has been consumed, so the next pair still lines up.
void FluidCoreBase::setParticleExportParams(const char* text) {
  if (text == nullptr) return;
  KYXUtils::KyxTokenizer tokenizer(text);
  KYXUtils::KyxString systemName;
  while (tokenizer.readWord(systemName)) {
    uint32_t mask = 0;
    if (!tokenizer.readHex(mask)) {
      logMessage(2, "Broken FLIP particle export param: %s\n", systemName.c_str());
      return;
    }
    SimParticleSystemBase* system = getParticleSystem(systemName.c_str(), false);
    if (system == nullptr) continue;
    // Bit 31 switches the export on and is not stored; bit 0 is then forced on. So 0x80000006 is
    // stored as 7, and 0x00000006 as 0.
    system->exportMask = (mask & 0x80000000u) ? ((mask & ~0x80000001u) | 1u) : 0u;
  }
}

void FluidCoreBase::updateGridTransform(const Vec3i& requestedSize, const Transform& nodeTransform) {
  if (!(flags & (kGridResimulation | kRestored))) {
    const Vec3i size = getGridSize();
    const int current[3] = {size.x, size.y, size.z};
    const int requested[3] = {requestedSize.x, requestedSize.y, requestedSize.z};
    int32_t changes[6] = {0, 0, 0, 0, 0, 0};
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
      // The size without adaptive growth. A grid of 110 cells that grew by 4 low and 6 high has a
      // nominal size of 100, so a request for 103 gives d = 3.
      const int nominal = current[axis] - expansion[axis] - expansion[axis + 3];
      const int d = requested[axis] - nominal;
      if (d == 0) continue;
      changed = true;
      // The whole vertical change goes to the high side, so the bottom of the grid stays where it
      // is.
      if (axis == 2) {
        changes[5] = d;
        continue;
      }
      int low = d / 2, high = d / 2;
      // The odd cell goes to a side picked by the parity of the nominal size, so that undoing a
      // change restores the same sides. From 100 to 103 the changes are 1 low and 2 high; from 103
      // back to 100 they are -1 and -2.
      if (d % 2 != 0) {
        const bool even = nominal % 2 == 0;
        if (d > 0) {
          (even ? high : low) += 1;
        } else {
          (even ? low : high) -= 1;
        }
      }
      changes[axis] = low;
      changes[axis + 3] = high;
    }
    if (changed) {
      if (params.adaptive == 0) {
        moveGrid(changes);
        for (int32_t& e : expansion) e = 0;
      } else {
        // An adaptive grid keeps its cells and only the split between nominal size and growth is
        // rewritten. In the example of 110 cells, growth of 4 and 6 becomes 3 and 4, which leaves
        // the requested 103.
        for (int j = 0; j < 6; ++j) expansion[j] -= changes[j];
      }
    }
  }

  if ((flags & kGridMoved) && !(flags & kRestored)) {
    // The third transform has to move first, because the other three are derived from it.
    Transform& third = transforms[2];
    third.offset = add(third.offset,
                       {float(gridDisplacement[0]), float(gridDisplacement[1]), float(gridDisplacement[2])});
    transforms[3] = inverseOf(third);
    transforms[1] = followedBy(nodeTransform, third);
    transforms[0] = inverseOf(transforms[1]);
    float* block = gridMotion[0];
    const Vector moved = {float(gridDisplacement[0]), float(gridDisplacement[1]), float(gridDisplacement[2])};
    const Vector shift = add(add(scale(blockRow(block, 0), moved.x), scale(blockRow(block, 1), moved.y)),
                             scale(blockRow(block, 2), moved.z));
    // A position p moves as p times the three rows plus the translation row. After the cells are
    // renumbered by the displacement, the same place has a larger p, so the translation row gives
    // up that share and the motion there is unchanged.
    setBlockRow(block, 3, sub(blockRow(block, 3), shift));
  }
}

// Derives the motion from the placement left in transforms[0] by the previous call, so that entry
// must be overwritten last. The first call only records a placement, as there is nothing to
// compare with.
void FluidCoreBase::updateGridMotion(const Transform& nodeTransform) {
  const Transform& third = transforms[2];
  const Transform c = followedBy(nodeTransform, third);
  const Transform cInverse = inverseOf(c);

  if ((flags & kPlacementSet) && !(flags & kRestored)) {
    const float dtMotion = float(stats.simTime - stats.lastMotionUpdateTime);
    // A step this short would blow up the division. The old motion block is kept, yet the
    // placement and time are still renewed below.
    if (std::fabs(dtMotion) > 1e-6f) {
      const Vector* p = transforms[0].matrix.col;
      const Vector* q = cInverse.matrix.col;
      // Old minus new, so the sign is opposite to the node's movement: an offset going from 2 to 5
      // in 0.5 seconds gives -6. wRate carries the same minus.
      const Vector v = scale(sub(transforms[0].offset, cInverse.offset), 1.0f / dtMotion);

      // The rotation that turns the old rows into the new ones.
      Vector a = {0, 0, 0};
      // For rows turned by an angle, the halved sum points along the axis with the sine of the
      // angle as its length. Dividing by the squared row length cancels a uniform scale.
      for (int i = 0; i < 3; ++i) a = add(a, scale(cross(p[i], q[i]), 1.0f / dot(q[i], q[i])));
      a = scale(a, 0.5f);
      Vector w = a;
      const float aLength = std::sqrt(dot(a, a));
      // Below this length sine and angle agree to float precision, and a is used as it is.
      if (aLength >= 1e-4f) {
        const Vector n = scale(a, 1.0f / aLength);
        float sine = 0.0f, cosine = 0.0f;
        for (int i = 0; i < 3; ++i) {
          // Only the parts perpendicular to the axis turn. Their summed sine and cosine give the
          // true angle through atan2, also beyond 90 degrees, where the sine alone is ambiguous.
          const Vector pp = sub(p[i], scale(n, dot(p[i], n)));
          const Vector qq = sub(q[i], scale(n, dot(q[i], n)));
          sine += dot(n, cross(pp, qq));
          cosine += dot(pp, qq);
        }
        w = scale(n, std::atan2(sine, cosine));
      }
      const Vector wRate = scale(w, -1.0f / dtMotion);

      float block[12];
      // q[i] is grid axis i seen through the inverse placement. Its rate of turning is mapped back
      // by c, so the row is in grid units.
      for (int i = 0; i < 3; ++i) setBlockRow(block, i, mapLinear(c, cross(wRate, q[i])));
      setBlockRow(block, 3, mapLinear(c, v));

      if (flags & kExternalWind) {
        for (int i = 0; i < 4; ++i) {
          const Vector row = blockRow(block, i);
          if (std::sqrt(dot(row, row)) > 1e-20f) flags |= kGridMovesInScene;
        }
        // The second block is the change against the previous motion, so it must be computed
        // before gridMotion[0] is replaced.
        for (int k = 0; k < 12; ++k)
          gridMotion[1][k] = (block[k] - gridMotion[0][k]) * params.inertiaMultiplier;
      } else {
        memset(gridMotion[1], 0, sizeof(gridMotion[1]));
      }
      memcpy(gridMotion[0], block, sizeof(block));
    }
  }

  flags |= kPlacementSet;
  transforms[3] = inverseOf(third);
  transforms[1] = c;
  transforms[0] = cInverse;
  stats.lastMotionUpdateTime = stats.simTime;
}
