/*
 * Writes texture colours into a simulation's cells and particles. At the start of a step,
 * prepareStep copies the parameter block into members and brings the map trees to the step's time;
 * getPassMask chooses the stage from those members, so it depends on prepareStep having run.
 * applyToVoxel and applyToParticle then share sampleMap, which turns a grid position into a colour
 * and a blend weight, and they pass both on to the blend functions of the base. Static
 * initialisers fill the parameter block and register the functions that make mappers for upgraded
 * scenes.
 */
#include "max/helpers/MapperObject.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "max/descriptors/HelperParamStrings.h"
#include "max/helpers/BaseForceObject.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/TextureSampling.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIconShapes.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Texmap.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

namespace {

constexpr int kMapperDialog = 1411;

ParamBlockDesc2 mapperBlock(kMapperBlockId, u"mapper desc", 0, getMapperMaxDesc(),
                            P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

// Initialisers within one translation unit run in order of definition, so this has to stay below
// mapperBlock, which it fills.
[[maybe_unused]] const bool blockBuilt = [] {
  ParamBlockDesc2& pbd = mapperBlock;
  pbd.AddMap(0, kMapperDialog);
  // The grid-channel codes, in the drop-down's order rather than the codes' order.
  pbd.AddParam(mp_channel, u"channel", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_DISABLED, IDS_HP_TEMPERATURE, IDS_HP_SMOKE, IDS_HP_FUEL, IDS_HP_VELOCITY, IDS_HP_RGB,
              IDS_HP_VISCOSITY},
             {0, 1, 2, 10, 100, 101, 22});
  pbd.AddParam(mp_map, u"map", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  pbd.AddParam(mp_mask, u"mask", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  pbd.AddParam(mp_influence, u"influence", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Buildup Time");
  pbd.AddParam(mp_init, u"init", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(mp_active, u"active", TYPE_BOOL, P_ANIMATABLE)
      .Default(true)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .DisplayName(u"Active");
  pbd.AddParam(mp_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
  pbd.AddParam(mp_affectpartsys, u"affectpartsys", TYPE_STRING).Default(u"Liquid").Ui(0, TYPE_EDITBOX);
  return true;
}();

// 2^y to about four digits: a rational fit of the fraction added into the float's exponent bits.
float mapperFastPow2(float y) {
  // Below -126 the exponent bits would leave the range of normal floats, hence the clamp; large
  // positive y is not clamped, and blendWeight passes none.
  const float clamped = y < -126.0f ? -126.0f : y;
  // The fraction is measured upwards from the next lower whole number: y = -1.25 gives -1.25 + 1 +
  // 1 = 0.75, and the result is about 0.4204.
  const float f = clamped - float(int32_t(clamped)) + (y < 0.0f ? 1.0f : 0.0f);
  const float bits = (clamped + 121.274055f + 27.728024f / (4.8425255f - f) - 1.4901291f * f) * 8388608.0f;
  const uint32_t word = uint32_t(bits);
  float result;
  std::memcpy(&result, &word, sizeof result);
  return result;
}

// The map and every map below it brought up to t.
void updateMapperMapTree(Texmap* map, TimeValue t) {
  // Null ends a branch at an empty slot and also covers a mapper without a mask.
  if (!map) return;
  Interval valid = FOREVER;
  map->Update(t, valid);
  for (int i = 0; i < map->NumSubTexmaps(); ++i) updateMapperMapTree(map->GetSubTexmap(i), t);
}

// The three matrix columns become the first three rows and the offset the fourth, the layout in
// which sampleMap hands the transform to the texture sampler.
void mapperTransformRows(const LmUtils::Transform& t, float rows[12]) {
  for (int r = 0; r < 3; ++r) {
    rows[3 * r] = t.matrix.col[r].x;
    rows[3 * r + 1] = t.matrix.col[r].y;
    rows[3 * r + 2] = t.matrix.col[r].z;
  }
  rows[9] = t.offset.x;
  rows[10] = t.offset.y;
  rows[11] = t.offset.z;
}

Object* createMapper() {
  // Create returns a void pointer to a MapperMax, so it is cast to that class first; the
  // conversion to Object can then adjust the address.
  return static_cast<MapperMax*>(getMapperMaxDesc()->Create(FALSE));
}

void configureMapper(Object* mapper, Texmap* map, int channel, int initial, float influence) {
  // Values go in at time 0; the mask, "active" and the affected systems keep their defaults.
  IParamBlock2* pb = mapper->GetParamBlock(0);
  pb->SetValue(mp_init, 0, initial);
  pb->SetValue(mp_map, 0, map);
  pb->SetValue(mp_influence, 0, influence);
  pb->SetValue(mp_channel, 0, channel);
}

// Installed as the program starts: the upgrade of old simulators makes mappers through these.
[[maybe_unused]] const bool mapperMakingInstalled = (setMapperMaking({createMapper, configureMapper}), true);

}  // namespace

MapperMax::MapperMax() {
  getMapperMaxDesc()->MakeAutoParamBlocks(this);
  loadIcon();
}

void* MapperMax::GetInterface(ULONG id) {
  // The caller gets a void pointer and cannot adjust it, so the operator base has to be selected
  // here.
  if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
  return CBaseComponent::GetInterface(id);
}

// Display, hit testing and the bounding box call this first, so a changed icon size takes effect
// in whichever comes next; without a block the size is 1.
void MapperMax::loadIcon() {
  refreshObjectIcon(icon, IconShapeId::Mapper, pblock2 ? pblock2->GetFloat(mp_iconsize) : 1.0f, this);
}

int MapperMax::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 1);
  return 0;
}

int MapperMax::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

void MapperMax::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
}

int MapperMax::targetCode(int channel) {
  switch (channel) {
    case kGridVelocity:
      return kParticleVelocity;
    case kGridColor:
      return kParticleColor;
    case 22:
      return kParticleViscosity;
    default:
      return kNoParticleChannel;
  }
}

float MapperMax::blendWeight(float b, float c) {
  // The negated comparisons also send a NaN build-up time to full weight.
  if (!(b > 1e-6f) || !(b > c)) return 1.0f;
  // 1.442695 is 1/ln 2, which turns the power of e into a power of two: b = 4 and c = 0.04 give 1
  // - e^(-0.02), about 0.02. The fit may come out slightly above 1, so the result is kept from
  // going negative.
  const float w = 1.0f - mapperFastPow2(-2.0f * c / b * 1.442695f);
  return w > 0.0f ? w : 0.0f;
}

bool MapperMax::prepareStep(FluidCoreBase*, double time, float, int, float, const int*,
                            const LmUtils::Transform&, const LmUtils::Transform&, const LmUtils::Transform&,
                            INode*) {
  if (!pblock2) return false;
  stepTime = wholeTick(time);
  gridChannel = pblock2->GetInt(mp_channel, 0);
  particleChannel = targetCode(gridChannel);
  map = pblock2->GetTexmap(mp_map, 0);
  mask = pblock2->GetTexmap(mp_mask, 0);
  buildUpTime = pblock2->GetFloat(mp_influence, stepTime);
  initialOnly = pblock2->GetInt(mp_init, stepTime) != 0;
  // Members are already updated when this returns false, so they describe the current step even
  // for a mapper that sits it out.
  if (!map || (gridChannel == 0 && particleChannel == kNoParticleChannel)) return false;
  updateMapperMapTree(map, TimeValue(time));
  updateMapperMapTree(mask, TimeValue(time));
  parseOperatorAffect(*this, pblock2->GetStr(mp_affectpartsys, stepTime), false);
  return true;
}

int MapperMax::getPassMask() {
  // "init" is tested first, so an initial velocity mapper runs in the start stage and not in the
  // late one.
  if (initialOnly) return kStartPass;
  if (gridChannel == kGridVelocity || particleChannel == kParticleVelocity) return kLatePass;
  return kForcePass;
}

bool MapperMax::isEnabled() {
  return pblock2 && pblock2->GetInt(mp_active, GetCOREInterface()->GetTime()) != 0;
}

bool MapperMax::sampleMap(FluidCoreBase* core, const LmUtils::Vector& p, float x, LmUtils::Vector& value,
                          float& weight) {
  if (!(x > 0.0f) || !map || !core) return false;
  // P answers the world point; PObj and the box stay in grid cells.
  float toWorld[12];
  mapperTransformRows(core->transforms[3], toWorld);
  const Vec3i dims = core->getGridSize();
  const Box3 box(Point3(0.0f, 0.0f, 0.0f), Point3(float(dims.x), float(dims.y), float(dims.z)));
  const Point3 at(p.x, p.y, p.z);
  TextureSamplePoint sample;
  sample.coords = at;
  sample.point = at;
  sample.time = stepTime;
  sample.pointTransformRows = toWorld;
  sample.box = &box;
  // A smaller solver weight or a darker mask stretches the build-up: a time of 1 with x = 0.5 and
  // a mask of 0.5 gives b = 4.
  float b = buildUpTime / x;
  if (mask) {
    const float m = sampleTextureColor(mask, sample).r;
    // Besides leaving the point alone, this keeps the division below away from zero.
    if (m < 1e-6f) return false;
    b /= m;
  }
  // With "init" the time step plays no part: a build-up time of up to 1 at full solver weight and
  // without a mask writes the map in full.
  const float c = initialOnly ? 1.0f : core->dt;
  weight = blendWeight(b, c);
  const AColor colour = sampleTextureColor(map, sample);
  value = {colour.r, colour.g, colour.b};
  return true;
}

void MapperMax::applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                             const float* channels, float weight, int) {
  if (!map || gridChannel == 0) return;
  LmUtils::Vector value;
  float blend = 0.0f;
  if (sampleMap(core, voxelPosition, weight, value, blend)) blendVoxel(core, cell, channels, value, blend);
}

void MapperMax::applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                const float* channels, int stride, float weight, int) {
  if (!map || !system) return;
  float position[3];
  // A result of 0 means no position was delivered, so there is no point to sample.
  if (system->getChannelValue(index, SimParticleSystemBase::ChPosition, position) == 0) return;
  LmUtils::Vector value;
  float blend = 0.0f;
  if (sampleMap(core, {position[0], position[1], position[2]}, weight, value, blend))
    blendParticle(system, index, channels, stride, value, blend);
}

void* MapperMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) MapperMax;
}
