// The read-only questions that preview, rendering, meshing, the user interface and the blend ask of a frame
// record. Grid data is reached through getGridChannel, so a channel is expanded when it is first asked about.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cache/FrameInfoText.h"
#include "cache/KestrixFramePartSys.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/grid/ChannelSampling.h"
#include "sim/core/grid/GridChannels.h"

using KYXUtils::KyxString;

namespace {

// Grows a world box by the 8 corners of a voxel box mapped through the inverse of a grid transform (rows:
// three axes, then the translation; voxel = p . M + T), computed in double.
void growByVoxelBox(float* out, const float* transform, const double* lo, const double* hi) {
  const double m[9] = {transform[0], transform[1], transform[2], transform[3], transform[4],
                       transform[5], transform[6], transform[7], transform[8]};
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // The negated test also catches a NaN determinant. A flat or broken transform then leaves the
  // box as it was, where dividing by it would spread infinities into every corner.
  if (!(std::fabs(det) > 0)) return;
  const double r = 1.0 / det;
  // Inverse of the row-vector matrix M.
  const double inv[9] = {
      (m[4] * m[8] - m[5] * m[7]) * r, (m[2] * m[7] - m[1] * m[8]) * r, (m[1] * m[5] - m[2] * m[4]) * r,
      (m[5] * m[6] - m[3] * m[8]) * r, (m[0] * m[8] - m[2] * m[6]) * r, (m[2] * m[3] - m[0] * m[5]) * r,
      (m[3] * m[7] - m[4] * m[6]) * r, (m[1] * m[6] - m[0] * m[7]) * r, (m[0] * m[4] - m[1] * m[3]) * r};
  // Bit a of the corner number picks the end on axis a: corner 5 (binary 101) takes hi on x, lo on
  // y and hi on z. The translation comes off before the inverse is applied, because it was added
  // after the matrix.
  for (int corner = 0; corner < 8; ++corner) {
    double v[3];
    for (int a = 0; a < 3; ++a) v[a] = ((corner >> a) & 1 ? hi[a] : lo[a]) - transform[9 + a];
    for (int a = 0; a < 3; ++a) {
      const float w = float(v[0] * inv[a] + v[1] * inv[3 + a] + v[2] * inv[6 + a]);
      out[a] = std::min(out[a], w);
      out[a + 3] = std::max(out[a + 3], w);
    }
  }
}

KyxString groupedDigits(uint64_t value) {
  char buffer[40];
  const int start = formatGroupedDigits(buffer, int(sizeof(buffer)), value);
  return KyxString(buffer + start);
}

}  // namespace

// Tries the stored range first, then the range of the expanded handle, and scans the voxels only
// when neither is known. The outputs are written only when it returns true.
bool KestrixFrameData::getChannelMinMax(int channel, float& minimum, float& maximum) {
  if (channel < 0 || channel > 31) return false;
  GridChannelProxy<float>& P = channels[channel];
  // The cached range is read and written under the channel lock: expansions on other threads copy it.
  lockChannels();
  // A minimum above the maximum marks a range that is not known yet. Testing here first means a
  // known range never forces the channel to be expanded.
  if (P.min <= P.max) {
    minimum = P.min;
    maximum = P.max;
    unlockChannels();
    return true;
  }
  unlockChannels();
  GridChannelProxy<float>* h = getGridChannel(channel);
  lockChannels();
  // Tested again on the expanded handle, whose range may be known by now even though the first
  // look found none.
  const bool known = h->min <= h->max;
  const float knownMin = h->min, knownMax = h->max;
  const bool filled = h->allocated;
  unlockChannels();
  if (known) {
    minimum = knownMin;
    maximum = knownMax;
    return true;
  }
  if (!filled) return false;
  // A filled handle's storage no longer changes: the scan needs no lock.
  float lo = FLT_MAX, hi = -FLT_MAX;
  if (h->isExternal()) {
    ReadVDBminMax(h->data->externalBlock, h->data->externalWord(), &lo, &hi);
    // A range still inverted after the scan means no value was found, so nothing is stored and the
    // caller gets false.
    if (lo > hi) return false;
  } else {
    GridChannelProxy<float>::CalcDataMinMaxFunc func(FLT_MAX, -FLT_MAX);
    func(*h, 0, 1);
    lo = func.min;
    hi = func.max;
  }
  // Stored so that later calls stop at one of the tests above. The lock covers only the write, not
  // the scan, so two threads may both scan the same channel.
  lockChannels();
  h->min = lo;
  h->max = hi;
  unlockChannels();
  minimum = lo;
  maximum = hi;
  return true;
}

// Writes the start and the width, not the two ends: values from -2 to 6 give -2 and 8. A channel
// without a range gives 0 and 1, while a channel number outside 0 to 31 leaves the output
// untouched.
bool KestrixFrameData::getChannelRange(int channel, float* range) {
  if (channel < 0 || channel > 31) return false;
  float lo = 0, hi = 0;
  if (!getChannelMinMax(channel, lo, hi)) {
    range[0] = 0.0f;
    range[1] = 1.0f;
    return false;
  }
  range[0] = lo;
  range[1] = hi - lo;
  return true;
}

KyxString KestrixFrameData::getChannelRangeText(int channel) {
  float lo = 0, hi = 0;
  if (!getChannelMinMax(channel, lo, hi)) return KyxString();
  return KYXUtils::formatString("(%.2f : %.2f)", double(lo), double(hi));
}

// The box starts inverted, at 1e20 and -1e20, so a frame with nothing in it returns a minimum
// above its maximum and callers can test for that. Channel boxes go through each handle's own
// transform, particle bounds through the frame's grid transform.
void KestrixFrameData::getBoundingBox(float* out, bool includeParticles) {
  for (int a = 0; a < 3; ++a) {
    out[a] = 1e20f;
    out[a + 3] = -1e20f;
  }
  lockChannels();
  for (int i = 0; i < GridChannels::kExpandedCount; ++i) {
    const GridChannelProxy<float>& h = channels[i];
    if (!h.hasBox) continue;
    // The handle's transform already carries its box position, so the box spans 0 to its size.
    double lo[3] = {0.0, 0.0, 0.0}, hi[3];
    bool valid = true;
    for (int a = 0; a < 3; ++a) {
      // Only the extent counts here: a box from 10 to 42 spans 0 to 32. A negative extent drops
      // the channel from the result.
      hi[a] = float(h.box[a + 3] - h.box[a]);
      valid = valid && hi[a] >= 0.0;
    }
    if (valid) growByVoxelBox(out, h.transform, lo, hi);
  }
  unlockChannels();
  if (!includeParticles) return;
  for (int a = 0; a < 3; ++a) {
    // Inverted or NaN bounds on one axis are enough to leave the particles out and keep the box of
    // the grids alone.
    if (!(particleBounds[a] <= particleBounds[a + 3])) return;
  }
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    // An infinite bound multiplied by a zero of the inverse matrix would become NaN, so the bounds
    // are held to the same limit the empty box starts from.
    lo[a] = std::clamp<double>(std::min(particleBounds[a], particleBounds[a + 3]), -1e20, 1e20);
    hi[a] = std::clamp<double>(std::max(particleBounds[a], particleBounds[a + 3]), -1e20, 1e20);
  }
  growByVoxelBox(out, gridTransform, lo, hi);
}

// Reads the channels as they stand and does not expand them, so a channel must have been fetched
// through getGridChannel before. Only the first channel decides between sampling and zeros.
bool KestrixFrameData::getVoxelValues(const float* point, int channel, int count, float* values) {
  if (count <= 0) return false;
  if (channel < 0 || channel + count > 32 || !channels[channel].allocated) {
    for (int i = 0; i < count; ++i) values[i] = 0.0f;
    return false;
  }
  sampleChannelsNearest(channels + channel, point, values, count, ~0u, ~0u);
  return true;
}

bool KestrixFrameData::getVoxelValuesAtCell(const int32_t* cell, int channel, int count, float* values) {
  if (count <= 0) return false;
  if (channel < 0 || channel + count > 32 || !channels[channel].allocated) {
    for (int i = 0; i < count; ++i) values[i] = 0.0f;
    return false;
  }
  int32_t c[3];
  // The upper end of the grid box is exclusive: with a box from 0 to 64, cell 70 is read as 63.
  for (int a = 0; a < 3; ++a) c[a] = std::max(gridBox[a], std::min(cell[a], gridBox[a + 3] - 1));
  for (int i = 0; i < count; ++i) {
    const GridChannelProxy<float>& h = channels[channel + i];
    // Tested for each channel, since the check above looked at the first one only.
    bool inside = h.allocated && h.data;
    for (int a = 0; a < 3 && inside; ++a) inside = c[a] >= h.box[a] && c[a] < h.box[a + 3];
    // A cell outside a handle's own box holds nothing of it.
    values[i] = inside ? h.getValueAt(c[0], c[1], c[2]) : 0.0f;
  }
  return true;
}

KyxString KestrixFrameData::getVoxelInfoText(int64_t cell, const char* lineEnd) {
  const char* end = lineEnd ? lineEnd : "";
  Vec3i size;
  getGridSize(&size);
  // The cell number runs along x first, then y, then z: in a 10 x 10 x 10 grid cell 345 is 5, 4,
  // 3. Sizes below 1 are raised to 1 to avoid a division by zero.
  const int64_t nx = std::max(size.x, 1), ny = std::max(size.y, 1);
  const int32_t at[3] = {int32_t(cell % nx), int32_t((cell / nx) % ny), int32_t(cell / (nx * ny))};
  KyxString text = KYXUtils::formatString("Vox Coord: %d %d %d", at[0], at[1], at[2]);
  text += end;
  for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
    // Fetching the handle expands the channel, which getVoxelValuesAtCell needs to find it
    // allocated.
    if (!getGridChannel(c)->allocated) continue;
    float value = 0;
    getVoxelValuesAtCell(at, c, 1, &value);
    text += KYXUtils::formatString("%d ", c);
    text += gridChannelName(c);
    text += KYXUtils::formatString(": %.4f", double(value));
    text += end;
  }
  const int n = int(strlen(end));
  // Drops the last line end, so the text can be joined or shown without an empty line after it.
  if (n > 0 && text.length() >= n && strcmp(text.c_str() + text.length() - n, end) == 0)
    text.truncate(text.length() - n);
  return text;
}

KyxString KestrixFrameData::getChannelInfoText(const char* lineEnd, const char* prefix) {
  const char* end = lineEnd ? lineEnd : "";
  const char* pre = prefix ? prefix : "";
  Vec3i size;
  getGridSize(&size);
  KyxString text = "[Grid: ";
  // Multiplied in 64 bits: 2048 cells on each axis make 8,589,934,592, which 32 bits cannot hold.
  text += groupedDigits(uint64_t(std::max<int64_t>(int64_t(size.x) * size.y * size.z, 0)));
  text += KYXUtils::formatString(" cells, %dx%dx%d]", size.x, size.y, size.z);
  text += end;

  auto line = [&](const KyxString& body) {
    text += pre;
    text += body;
    text += end;
  };
  auto named = [&](int c) { return gridChannelName(c) + " " + getChannelRangeText(c); };
  auto all = [&](int a, int b, int c) { return hasChannel(a) && hasChannel(b) && hasChannel(c); };
  if (hasChannel(GridChannels::ChT)) line(named(GridChannels::ChT));
  if (hasChannel(GridChannels::ChSmoke)) line(named(GridChannels::ChSmoke));
  if (all(GridChannels::ChRed, GridChannels::ChGreen, GridChannels::ChBlue)) line("RGB");
  if (all(GridChannels::ChWaveletU, GridChannels::ChWaveletV, GridChannels::ChWaveletW)) line("Wavelet UVW");
  if (hasChannel(GridChannels::ChWaveletEnergy)) line(gridChannelName(GridChannels::ChWaveletEnergy));
  // With all three components the range shown is that of the speed channel. Speed gets a line of
  // its own only when the components are incomplete.
  if (all(GridChannels::ChVelX, GridChannels::ChVelY, GridChannels::ChVelZ)) {
    line("Velocity " + getChannelRangeText(GridChannels::ChSpeed));
  } else if (hasChannel(GridChannels::ChSpeed)) {
    line(named(GridChannels::ChSpeed));
  }
  if (hasChannel(GridChannels::ChFuel)) line(named(GridChannels::ChFuel));
  if (all(GridChannels::ChOriginX, GridChannels::ChOriginY, GridChannels::ChOriginZ))
    line("Advection Origin");
  if (hasChannel(GridChannels::ChVisc)) line(named(GridChannels::ChVisc));
  if (all(GridChannels::ChTexU, GridChannels::ChTexV, GridChannels::ChTexW)) line("TexUVW");

  if (particleSystems.count > 0) {
    uint64_t total = 0;
    for (int i = 0; i < particleSystems.count; ++i) {
      if (KestrixFramePartSys* system = getFramePartSys(*this, i))
        total += uint64_t(std::max(system->count, 0));
    }
    text += "[Particles: ";
    text += groupedDigits(total);
    text += " total]";
    text += end;
    // Only these channels are named, in this order, so channel 8 comes after 17.
    static const int kListed[8] = {0, 1, 2, 3, 4, 10, 17, 8};
    for (int i = 0; i < particleSystems.count; ++i) {
      KestrixFramePartSys* system = getFramePartSys(*this, i);
      if (!system) continue;
      KyxString entry = KYXUtils::formatString("%s%s: %s ", pre, system->name.c_str(),
                                               groupedDigits(uint64_t(std::max(system->count, 0))).c_str());
      // The note about missing channels is for systems that have particles but an empty mask. An
      // empty system with an empty mask shows just its name and count.
      if (system->count < 1 || system->channelMask != 0) {
        KyxString list = "(";
        for (int c : kListed) {
          if (system->channelMask & (1 << c)) {
            list += particleChannelName(c);
            list += ", ";
          }
        }
        // A length of 1 is the opening bracket alone. Otherwise the last comma and space go before
        // the bracket is closed.
        if (list.length() > 1) {
          list.truncate(list.length() - 2);
          list += ")";
          entry += list;
        }
      } else {
        entry += "(channels not exported)";
      }
      text += entry;
      text += end;
    }
  }
  if (flags & kBackupFrame) {
    text += "* Backup frame: the simulation can be resumed from here";
    text += end;
  }
  if (versionText.length() > 0) {
    text += versionText;
    text += end;
  }
  const int n = int(strlen(end));
  if (n > 0 && text.length() >= n && strcmp(text.c_str() + text.length() - n, end) == 0)
    text.truncate(text.length() - n);
  return text;
}

// System -1 means that the index counts through all systems in order. With systems of 100 and 50
// particles, index 120 becomes system 1, index 20. Any other system number passes unchecked, so
// the caller tests system and index itself.
bool KestrixFrameData::resolveParticleIndex(int& system, int64_t& index) {
  if (system != -1) return true;
  int64_t total = 0;
  for (int i = 0; i < particleSystems.count; ++i) {
    KestrixFramePartSys* s = getFramePartSys(*this, i);
    const int64_t n = s ? std::max(s->count, 0) : 0;
    if (index >= 0 && index < total + n) {
      system = i;
      index -= total;
      return true;
    }
    total += n;
  }
  return false;
}

// The first match wins when names repeat; -1 stands for no match or a null name.
int KestrixFrameData::findParticleSystem(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < particleSystems.count; ++i) {
    KestrixFramePartSys* s = getFramePartSys(*this, i);
    if (s && s->name == name) return i;
  }
  return -1;
}

// Returns a pointer into the channel's unpacked data, not a copy, so it lasts only until that data
// is freed or replaced. With release the compressed bytes are dropped once they are unpacked.
void* KestrixFrameData::getParticleValue(int system, int channel, int64_t index, bool release) {
  if (!resolveParticleIndex(system, index)) return nullptr;
  KestrixFramePartSys* s = getFramePartSys(*this, system);
  if (!s || channel < 0 || channel >= KestrixFramePartSysMinimal::kChannelCount || index < 0 ||
      index >= s->count)
    return nullptr;
  if (!s->hasChannel(channel) || !s->decompressChannel(channel, release)) return nullptr;
  const int64_t stride = int64_t(particleChannelArity(channel)) * 4;
  const KYXUtils::KyxArray<uint8_t, int64_t>& data = s->channels[channel].data;
  // The whole element must lie inside the data: index 9 with a stride of 12 needs 120 bytes.
  if (stride <= 0 || data.count < (index + 1) * stride) return nullptr;
  return data.data + index * stride;
}

void* KestrixFrameData::getParticleChannelData(int system, int channel, bool release) {
  // Here -1 picks the first system that has particles, rather than counting through all of them as
  // getParticleValue does.
  if (system == -1) {
    for (int i = 0; i < particleSystems.count && system == -1; ++i) {
      KestrixFramePartSys* s = getFramePartSys(*this, i);
      if (s && s->count >= 1) system = i;
    }
  }
  KestrixFramePartSys* s = getFramePartSys(*this, system);
  return s ? s->getChannelData(channel, release) : nullptr;
}
