/*
 * Turns the channel values of one voxel into a colour sum, a count and, for forces or velocity, an
 * arrow, and supplies the transform helpers that sections need. Once a reader has filled its
 * channels, bindChannels caches direct pointers for valueAt, which goes through valueOutsideDense
 * for a handle without one. setReciprocalWidths has to run on the same thresholds before
 * evaluateVoxel, because the colour ramps multiply by the stored widths.
 */
#include "max/simulator/PreviewDataReader.h"

#include <cmath>
#include <cstring>

#include "max/simulator/SimNodeFunctions.h"

PreviewDataReader::PreviewDataReader() = default;

void PreviewDataReader::bindChannels() {
  for (int h = 0; h < kHandleCount; ++h) {
    // Cleared first, so that a handle released or given another box since the last call keeps no
    // old pointer.
    dense[h] = nullptr;
    const GridChannelProxy<float>& c = channels[h];
    if (!holdsData(h) || c.isExternal()) continue;
    const int32_t* b = c.box;
    // valueAt indexes with nx and ny from voxel 0, which fits only a box that starts at gridOrigin
    // and has exactly the grid's size. The differences are taken in 64 bits so that far corners
    // cannot overflow.
    if (b[0] != gridOrigin[0] || b[1] != gridOrigin[1] || b[2] != gridOrigin[2] ||
        int64_t(b[3]) - b[0] != nx || int64_t(b[4]) - b[1] != ny || int64_t(b[5]) - b[2] != nz)
      continue;
    const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
    // Points at the box's lowest corner. A box starting at (2, 3, 4) with sx 10 and sy 20 adds (4
    // * 20 + 3) * 10 + 2 = 832 to the base offset.
    dense[h] = c.data->values.data + c.data->baseOffset + (int64_t(b[2]) * sy + b[1]) * sx + b[0];
  }
}

float PreviewDataReader::valueOutsideDense(int handle, int64_t x, int64_t y, int64_t z) const {
  const GridChannelProxy<float>& c = channels[handle];
  // The box is half-open and in the handle's own coordinates. Testing the 64-bit position first
  // also keeps the narrowing in the final call within range.
  const int64_t p[3] = {gridOrigin[0] + x, gridOrigin[1] + y, gridOrigin[2] + z};
  for (int a = 0; a < 3; ++a)
    if (p[a] < c.box[a] || p[a] >= c.box[a + 3]) return 0.0f;
  return c.getValueAt(int32_t(p[0]), int32_t(p[1]), int32_t(p[2]));
}

void PreviewDataReader::setReciprocalWidths(const PreviewChannelParams& p) {
  // The rows must stay in the order of the Width enum, which evaluateVoxel uses to pick its
  // reciprocal.
  const float ranges[6][2] = {
      {p.prv_t_threshold, p.prv_t_threshold2},        {p.prv_smoke_threshold, p.prv_smoke_threshold2},
      {p.prv_visc_threshold1, p.prv_visc_threshold2}, {p.prv_fuel_threshold, p.prv_fuel_threshold2},
      {p.prv_v_threshold, p.prv_v_threshold2},        {p.prv_f_threshold, p.prv_f_threshold2}};
  for (int i = 0; i < 6; ++i) reciprocalWidth[i] = 1.0f / (ranges[i][1] - ranges[i][0]);
}

namespace {

// Both ends count as inside; a value that is not a number fails the first comparison and is left
// out.
bool inPreviewRange(float v, float low, float high) {
  return low <= v && !(v > high);
}

// Blends linearly from c1 at low to c2 at high, with w = 1 / (high - low). For a range of 300 to
// 700, a value of 400 adds 0.75 of c1 and 0.25 of c2.
void addRampColour(VoxelSample& s, float v, float low, float high, const float* c1, const float* c2,
                   float w) {
  s.red += c1[0] * (high - v) * w + c2[0] * (v - low) * w;
  s.green += c1[1] * (high - v) * w + c2[1] * (v - low) * w;
  s.blue += c1[2] * (high - v) * w + c2[2] * (v - low) * w;
  ++s.count;
}

float clampUnit(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

}  // namespace

VoxelSample PreviewDataReader::evaluateVoxel(int32_t x, int32_t y, int32_t z) const {
  const PreviewChannelParams& p = channelParams;
  VoxelSample s{};
  s.x = x;
  s.y = y;
  s.z = z;
  if (p.prv_temperature && holdsData(kTemperature)) {
    const float v = valueAt(kTemperature, x, y, z);
    if (inPreviewRange(v, p.prv_t_threshold, p.prv_t_threshold2)) {
      // Without a table the two-colour ramp is used even when prv_plank_t is set.
      if (p.prv_plank_t && blackbody) {
        // Rounds to the nearest table entry and limits the index: 1499.6 reads entry 1500, and 20
        // reads entry 150.
        int t = int(std::floor(v + 0.5f));
        t = t < 150 ? 150 : t > 9999 ? 9999 : t;
        const LmUtils::Vector& c = blackbody->rgb[t];
        s.red += c.x;
        s.green += c.y;
        s.blue += c.z;
        ++s.count;
      } else {
        addRampColour(s, v, p.prv_t_threshold, p.prv_t_threshold2, p.prv_t_color, p.prv_t_color2,
                      reciprocalWidth[kWidthTemperature]);
      }
    }
  }
  if (p.prv_smoke && holdsData(kSmoke)) {
    const float v = valueAt(kSmoke, x, y, z);
    if (inPreviewRange(v, p.prv_smoke_threshold, p.prv_smoke_threshold2))
      addRampColour(s, v, p.prv_smoke_threshold, p.prv_smoke_threshold2, p.prv_smoke_color,
                    p.prv_smoke_color2, reciprocalWidth[kWidthSmoke]);
  }
  if (p.prv_viscosity && holdsData(kViscosity)) {
    const float v = valueAt(kViscosity, x, y, z);
    if (inPreviewRange(v, p.prv_visc_threshold1, p.prv_visc_threshold2))
      addRampColour(s, v, p.prv_visc_threshold1, p.prv_visc_threshold2, p.prv_visc_color1, p.prv_visc_color2,
                    reciprocalWidth[kWidthViscosity]);
  }
  if (p.prv_fuel && holdsData(kFuel)) {
    const float v = valueAt(kFuel, x, y, z);
    if (inPreviewRange(v, p.prv_fuel_threshold, p.prv_fuel_threshold2))
      addRampColour(s, v, p.prv_fuel_threshold, p.prv_fuel_threshold2, p.prv_fuel_color, p.prv_fuel_color2,
                    reciprocalWidth[kWidthFuel]);
  }
  if (p.prv_uvw && holdsData(kColorR) && holdsData(kColorG) && holdsData(kColorB)) {
    const float r = valueAt(kColorR, x, y, z), g = valueAt(kColorG, x, y, z), b = valueAt(kColorB, x, y, z);
    // The mean of the unclamped values decides, and clamping comes after: (3, 0, 0) is tested as 1
    // but adds a red of only 1.
    if (inPreviewRange((r + g + b) * 0.33333334f, p.prv_uvw_threshold, p.prv_uvw_threshold2)) {
      s.red += clampUnit(r);
      s.green += clampUnit(g);
      s.blue += clampUnit(b);
      ++s.count;
    }
  }
  if (p.prv_forces) {
    // With a component missing the length stays 0, so the voxel passes only if the range includes
    // 0, and then it gets a colour but no arrow.
    const bool components = holdsData(kForceX) && holdsData(kForceY) && holdsData(kForceZ);
    float f[3] = {0, 0, 0};
    if (components)
      for (int a = 0; a < 3; ++a) f[a] = valueAt(kForceX + a, x, y, z);
    const float t = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    if (t >= p.prv_f_threshold && !(t > p.prv_f_threshold2)) {
      if (components) {
        normalisePreviewVector(f);
        // The arrow's length grows with the force and reaches 1.5 at the upper threshold; half
        // that force gives 0.75.
        const float k = t * 1.5f / p.prv_f_threshold2;
        s.dx = f[0] * k;
        s.dy = f[1] * k;
        s.dz = f[2] * k;
        s.hasDirection = 1;
      }
      addRampColour(s, t, p.prv_f_threshold, p.prv_f_threshold2, p.prv_f_color, p.prv_f_color2,
                    reciprocalWidth[kWidthForces]);
    }
  } else if (p.prv_velocity) {
    const bool components = holdsData(kVelocityX) && holdsData(kVelocityY) && holdsData(kVelocityZ);
    float v[3] = {0, 0, 0};
    float speed = 0.0f;
    if (components) {
      // Takes off the grid's own velocity at this voxel, p * M + t, so that speed and arrow are
      // relative to the moving grid.
      const float* m = motionVelocity;
      const float px = float(x), py = float(y), pz = float(z);
      for (int a = 0; a < 3; ++a)
        v[a] = valueAt(kVelocityX + a, x, y, z) - (px * m[a] + py * m[3 + a] + pz * m[6 + a]) - m[9 + a];
      speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    } else if (holdsData(kSpeed)) {
      // A stored speed has no direction, so it gives colour without an arrow, and the grid's
      // motion is not taken off.
      speed = valueAt(kSpeed, x, y, z);
    }
    if (inPreviewRange(speed, p.prv_v_threshold, p.prv_v_threshold2)) {
      if (components) {
        normalisePreviewVector(v);
        const float k = speed * 3.0f / p.prv_v_threshold2;
        s.dx = v[0] * k;
        s.dy = v[1] * k;
        s.dz = v[2] * k;
        s.hasDirection = 1;
      }
      addRampColour(s, speed, p.prv_v_threshold, p.prv_v_threshold2, p.prv_v_color, p.prv_v_color2,
                    reciprocalWidth[kWidthVelocity]);
    }
  }
  return s;
}

PreviewSection mapSectionToGrid(int stride, const float* objectToGrid, int axis, int level) {
  float inverse[9];
  std::memcpy(inverse, objectToGrid, sizeof inverse);
  invertMatrix3x3(inverse);
  const float* row = inverse + 3 * axis;
  int gridAxis = 0;
  for (int a = 1; a < 3; ++a)
    if (std::fabs(row[a]) > std::fabs(row[gridAxis])) gridAxis = a;
  int64_t l = int64_t(std::floor(objectToGrid[9 + gridAxis] + 0.5f)) + level;
  // The remainder has the sign of l, so the level moves towards zero: with stride 4, 10 becomes 8
  // and -10 becomes -8.
  if (stride > 0) l -= l % stride;
  return {gridAxis, l};
}

void invertPreviewTransform(const float* m, float* out) {
  float inverse[9];
  std::memcpy(inverse, m, sizeof inverse);
  invertMatrix3x3(inverse);
  std::memcpy(out, inverse, sizeof inverse);
  // m and out must be separate arrays, since m's translation is still read while out's is written.
  // A scale of 2 with a translation of 6 gives -(6 * 0.5) = -3.
  for (int c = 0; c < 3; ++c)
    out[9 + c] = -(m[9] * inverse[c] + m[10] * inverse[3 + c] + m[11] * inverse[6 + c]);
}

void normalisePreviewVector(float* v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float most = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
  // A zero vector gives 0 >= 0 and returns unchanged, which avoids dividing by zero.
  if (most >= 1e18f * length) return;
  for (int a = 0; a < 3; ++a) v[a] /= length;
}
