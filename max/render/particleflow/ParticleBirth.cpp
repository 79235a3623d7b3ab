// The birth operator's step: particles are born in the voxels of the simulator's cache frame with a
// probability the four channel diagrams give.
#include <cmath>
#include <new>
#include <vector>

#include "kyxutils/Bezier.h"
#include "max/render/ParticleFlowActions.h"
#include "max/render/particleflow/FluidFrameLink.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleObjects.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

constexpr ParamID kBirthDiagrams[4] = {pbi_td, pbi_sd, pbi_vd, pbi_fd};
constexpr ParamID kBirthSwitches[4] = {pbi_use_t, pbi_use_s, pbi_use_v, pbi_use_f};
// The x range of each diagram's defaults: resetDiagram places its points around half of this
// value.
constexpr float kBirthDiagramScale[4] = {1800.0f, 1.0f, 100.0f, 1.0f};
constexpr int kBirthTableSize = 1024;

// One enabled diagram sampled for a step: factor = table[index of the channel's value].
struct BirthTable {
  int channelId = 0;
  float xmin = 0.0f;
  // 0 for a diagram of a single x: a constant.
  float scale = 0.0f;
  float values[kBirthTableSize] = {};

  float factor(float c) const {
    // Picks the nearest entry without interpolating. For x from 0 to 2 the scale is 511.5, so a
    // value of 1 gives 511.5 + 0.5 and reads entry 512. Values outside the diagram's range take
    // the first or last entry through the clamp below.
    long index = scale > 0.0f ? long(std::floor((c - xmin) * scale + 0.5f)) : 0;
    index = index < 0 ? 0 : index >= kBirthTableSize ? kBirthTableSize - 1 : index;
    return values[index];
  }
};

// False for a diagram without points: it bears nothing and is left out.
bool buildBirthTable(IParamBlock2* pb, ParamID id, TimeValue t, BirthTable& table) {
  const int n = pb->Count(id);
  if (n < 1) return false;
  KYXUtils::Bezier curve;
  curve.flags = KYXUtils::Bezier::kFunction;
  float xmax = 0.0f;
  for (int i = 0; i < n; ++i) {
    const Point3 p = pb->GetPoint3(id, t, i);
    curve.points.append(KYXUtils::Bezier::Point{p.x, p.y});
    table.xmin = i == 0 ? p.x : std::fmin(table.xmin, p.x);
    xmax = i == 0 ? p.x : std::fmax(xmax, p.x);
  }
  const float range = xmax - table.xmin;
  // Handled apart because the scale below divides by the range. The table's scale stays 0, so
  // factor reads entry 0 for every value. With three or more points the factor comes from the
  // second, which in the layout of resetDiagram is the centre of the first group of three.
  if (!(range > 0.0f)) {
    // One x value: the diagram's factor there, everywhere.
    const float y = n >= 3 ? pb->GetPoint3(id, t, 1).y : pb->GetPoint3(id, t, 0).y;
    for (float& v : table.values) v = y;
    return true;
  }
  // Maps xmin to entry 0 and xmax to entry 1023; the loop samples the curve at the same spacing,
  // so factor and the table agree.
  table.scale = float(kBirthTableSize - 1) / range;
  for (int l = 0; l < kBirthTableSize; ++l)
    table.values[l] = curve.eval(table.xmin + float(l) * range / float(kBirthTableSize - 1));
  return true;
}

}  // namespace

ParticleBirth::ParticleBirth() : SingleBlockObject(getParticleBirthDesc()) {
  for (int k = 0; k < 4; ++k) resetDiagram(pblock, k);
}

void ParticleBirth::resetDiagram(IParamBlock2* pb, int k) {
  if (!pb || k < 0 || k > 3) return;
  const float s = 0.1f * kBirthDiagramScale[k];
  const ParamID id = kBirthDiagrams[k];
  pb->SetCount(id, 9);
  for (int i = 0; i < 9; ++i) {
    // Nine points in three groups, each a centre with a neighbour a quarter step to either side.
    // For a scale of 1800 the step is 180: the centres lie at 720, 900 and 1080, and the first
    // group spans 675 to 765. Only the middle group has y = 1, which makes a bump around 900.
    const Point3 p(s * (float((i % 3) - 1) * 0.25f + float(i / 3 + 4)), i / 3 == 1 ? 1.0f : 0.0f, 0.0f);
    pb->SetValue(id, 0, p, i);
  }
}

const ParticleChannelMask& ParticleBirth::ChannelsUsed(const Interval&) const {
  static const ParticleChannelMask mask(0x01, 0xDF);
  return mask;
}

Interval ParticleBirth::GetActivityInterval() const {
  IParamBlock2* pb = pblock;
  if (!pb) return FOREVER;
  // The parameters are in frames and the host wants ticks; without a parameter block the operator
  // counts as active at all times.
  return Interval(pb->GetInt(pbi_start) * GetTicksPerFrame(), pb->GetInt(pbi_stop) * GetTicksPerFrame());
}

int ParticleBirth::GetRandSeed() const {
  return pblock ? pblock->GetInt(pbi_seed) : 0;
}

bool ParticleBirth::SetRandSeed(int seed) {
  return pblock && pblock->SetValue(pbi_seed, 0, seed);
}

bool ParticleBirth::Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd,
                            Object* pSystem, INode*, INode*, IPFIntegrator*) {
  // No link is passed, so proceedOnFrame looks up the cache itself, and only after its cheap
  // reasons to bear nothing have been ruled out.
  return proceedOnFrame(pCont, timeStart, timeEnd, pSystem, nullptr);
}

bool ParticleBirth::proceedOnFrame(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue timeEnd,
                                   Object* pSystem, FluidFrameLink* given) {
  IParamBlock2* pb = pblock;
  if (!pb || !pCont) return false;
  const TimeValue t = timeEnd.TimeValue();
  // A rate of 100 becomes 0.01, the chance per voxel and step before the multiplier and the
  // diagrams.
  const double r = double(pb->GetFloat(pbi_rate, t)) * 0.0001;
  // The frame in which the step ends decides, with both limits included. Having nothing to bear is
  // a success, so these exits return true, while a missing interface or cache returns false.
  const int frameNumber = t / GetTicksPerFrame();
  if (r < 1e-12 || frameNumber < pb->GetInt(pbi_start) || frameNumber > pb->GetInt(pbi_stop)) return true;

  auto* ext = pSystem ? static_cast<IParticleObjectExt*>(pSystem->GetInterface(PARTICLEOBJECTEXT_INTERFACE))
                      : nullptr;
  auto* system = pSystem ? static_cast<IPFSystem*>(pSystem->GetInterface(PFSYSTEM_INTERFACE)) : nullptr;
  if (!ext || !system) return false;
  const int generated = ext->NumParticlesGenerated();
  // The allowance is looked at before the step only: one step may bear past it.
  if (generated >= system->GetBornAllowance()) return true;
  const float m = system->GetMultiplier(timeStart.TimeValue());
  // Written as a negation so that a NaN is turned away too; m is a divisor further down, where the
  // particle ids are made.
  if (!(m > 0.0f)) return true;
  const double p = double(m) * r;

  FluidFrameLink own;
  FluidFrameLink* link = given;
  // A link given by the caller is used as it is and must already hold a frame; otherwise the local
  // one is filled for the time of the step's end.
  if (!link) {
    if (!own.link(pb->GetINode(pbi_node), t)) return false;
    link = &own;
  }
  RandGenerator* random = GetRandGenerator(pCont);
  auto* channels = static_cast<IChannelContainer*>(pCont->GetInterface(CHANNELCONTAINER_INTERFACE));
  auto* amountR =
      static_cast<IParticleChannelAmountR*>(pCont->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
  auto* amountW =
      static_cast<IParticleChannelAmountW*>(pCont->GetInterface(PARTICLECHANNELAMOUNTW_INTERFACE));
  if (!random || !channels || !amountR || !amountW) return false;
  auto* isNew = ensurePFChannel<IParticleChannelNewW>(channels, kPFChannelNew, kPFClassNew, true);
  auto* time = ensurePFChannel<IParticleChannelPTVW>(channels, kPFChannelTime, kPFClassPTV, true);
  auto* id = ensurePFChannel<IParticleChannelIDW>(channels, kPFChannelID, kPFClassID, true);
  auto* birth = ensurePFChannel<IParticleChannelPTVW>(channels, kPFChannelBirthTime, kPFClassPTV, true);
  auto* position =
      ensurePFChannel<IParticleChannelPoint3W>(channels, kPFChannelPosition, kPFClassPoint3, true);
  if (!isNew || !time || !id || !birth || !position) return false;
  // The births carry the user's selection only while the system has one.
  IParticleChannelBoolW* selection = nullptr;
  if (system->NumParticlesSelected() > 0) {
    selection = ensurePFChannel<IParticleChannelBoolW>(channels, kPFChannelSelection, kPFClassBool, true);
    if (!selection) return false;
  }

  KestrixFrameData* frame = link->frame;
  std::vector<BirthTable> tables;
  // A diagram takes part only when it is switched on, its channel is allocated in this frame and
  // it has points. If none is left, the product mode still bears with v = 1, while sum and maximum
  // give 0 and bear nothing.
  for (int k = 0; k < 4; ++k) {
    if (!pb->GetInt(kBirthSwitches[k], t)) continue;
    GridChannelProxy<float>* channel = frame->getGridChannel(kBirthDiagramChannels[k]);
    if (!channel->allocated) continue;
    BirthTable table;
    if (!buildBirthTable(pb, kBirthDiagrams[k], t, table)) continue;
    table.channelId = kBirthDiagramChannels[k];
    tables.push_back(table);
  }

  // One draw per voxel from the container's generator, in voxel order: the births of a seed are the same on
  // every run, which is why this walk is not split over threads.
  const int combine = pb->GetInt(pbi_combine, t);
  const int nx = link->extent[0], ny = link->extent[1], nz = link->extent[2];
  std::vector<Point3> born;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        // Starts at the neutral value of the mode: 1 for the product, 0 for the sum and the
        // maximum. Factors 0.5 and 0.4 combine to 0.9 as a sum, 0.2 as a product and 0.5 as a
        // maximum.
        float v = combine == 1 ? 1.0f : 0.0f;
        const int32_t cell[3] = {x, y, z};
        for (const BirthTable& table : tables) {
          float c = 0.0f;
          frame->getVoxelValuesAtCell(cell, table.channelId, 1, &c);
          const float f = table.factor(c);
          v = combine == 0 ? v + f : combine == 1 ? v * f : std::fmax(v, f);
        }
        // The draw comes first in the comparison and is made even where v is 0, so each voxel uses
        // up one number whatever its value. With p = 0.01 and v = 0.5 the chance is 0.005; the
        // strict comparison keeps a chance of 0 from ever bearing.
        if (!(double(random->Rand01()) < p * double(v))) continue;
        // Drawn in separate declarators because their order is fixed; as arguments of one call the
        // order would be up to the compiler, and the births of a seed could differ between builds.
        const float dz = random->Rand11(), dy = random->Rand11(), dx = random->Rand11();
        born.push_back(
            link->voxelToWorld.PointTransform(Point3(float(x) + dx, float(y) + dy, float(z) + dz)));
      }
  if (born.empty()) return true;
  // Read before the particles are added: the old count is the index of the first new one.
  const int first = amountR->Count();
  if (!amountW->AddParticles(int(born.size()))) return false;
  const float start = float(timeStart), span = float(timeEnd) - float(timeStart);
  for (size_t k = 0; k < born.size(); ++k) {
    const int index = first + int(k);
    const float w = random->Rand01();
    // Births are spread over the step and rounded to whole ticks: a start of 160, a span of 160
    // and a draw of 0.25 give tick 200.
    const PreciseTimeValue at(TimeValue(std::floor(start + span * w + 0.5f)));
    // Continues the system's count of generated particles, so birth numbers run on from step to
    // step.
    const int b = generated + int(k);
    isNew->SetValue(index, true);
    time->SetValue(index, at);
    birth->SetValue(index, at);
    // The first number undoes the multiplier: with m = 0.5, birth 3 gets 6, as if the full amount
    // had been born. The second is the plain birth number.
    id->SetValue(index, ParticleID{int(std::floor(float(b) / m + 0.5f)), b});
    position->SetValue(index, born[k]);
    if (selection) selection->SetValue(index, system->IsParticleSelected(b));
  }
  return true;
}
