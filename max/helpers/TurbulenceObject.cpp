/*
 * Turns one parameter block into turbulence tiles, for the simulation and for a preview picture,
 * and draws the helper's icon. In a simulation, prepareStep sets the transforms and the affect
 * list, then setOperatorParams reads the block and builds the tiles. For the rollout, Proc::Update
 * finds the object through the map and asks the preview control to redraw; the control calls back
 * renderPreview, which fills a temporary operator from this object's block and samples it. The
 * block description is filled during static initialization, and the constructor relies on it to
 * make its block.
 */
#include "max/helpers/TurbulenceObject.h"

#include <algorithm>
#include <new>

#include "kyxutils/VectorOps.h"
#include "max/descriptors/HelperParamStrings.h"
#include "max/helpers/BaseForceObject.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/TurbulencePreviewControl.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIconShapes.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/RolloutControls.h"

namespace {

constexpr int kTurbulenceDialog = 1442;

TurbulenceMax::Proc turbulenceProc;
ParamBlockDesc2 turbulenceBlock(kTurbulenceBlockId, u"turb desc", 0, getTurbulenceMaxDesc(),
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

void addTurbulenceSpinner(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, float def, float lo, float hi,
                          const MCHAR* shown) {
  pbd.AddParam(id, name, TYPE_FLOAT, P_ANIMATABLE)
      .Default(def)
      .Range(lo, hi)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(shown);
}

// Statics in one file are initialized in the order they are written, so the procedure and the
// block description above already exist when this lambda fills them. Moved above them, it would
// add parameters to an unconstructed object.
[[maybe_unused]] const bool turbulenceBlockBuilt = [] {
  ParamBlockDesc2& pbd = turbulenceBlock;
  pbd.AddMap(0, kTurbulenceDialog, 0, 0, 0, &turbulenceProc);
  // A float shown on a world-unit spinner.
  pbd.AddParam(tb_size, u"size", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(0.0001f, 2000000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Size");
  pbd.AddParam(tb_depth, u"depth", TYPE_INT).Default(3).Range(0, 40).Ui(0, TYPE_SPINNER);
  addTurbulenceSpinner(pbd, tb_lss, u"lss", 0.1f, 0.0001f, 10.0f, u"Last stage scale");
  addTurbulenceSpinner(pbd, tb_lsa, u"lsa", 0.5f, 0.0001f, 10.0f, u"Last stage amplitude");
  pbd.AddParam(tb_seed, u"seed", TYPE_INT).Default(0).Range(0, 10000).Ui(0, TYPE_SPINNER);
  addTurbulenceSpinner(pbd, tb_speed, u"speed", 1.0f, 0.0f, 1000.0f, u"Speed");
  addTurbulenceSpinner(pbd, tb_mult, u"mult", 200.0f, 0.0f, 1000000.0f, u"Multiply");
  pbd.AddParam(tb_decay, u"decay", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_NONE, IDS_HP_INVERSE_DISTANCE, IDS_HP_INVERSE_SQUARE, IDS_HP_SPHERICAL});
  pbd.AddParam(tb_affect, u"affect", TYPE_STRING)
      .Default(u"Velocity,Smoke,Temperature,Liquid,Foam,Splashes")
      .Ui(0, TYPE_EDITBOX);
  pbd.AddParam(tb_partpreview, u"partpreview", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(tb_injmode, u"injmode", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(tb_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
  AddRolloutLayoutControls(kTurbulenceDialog, {{kTurbulencePreviewControlId,
                                                TurbulencePreviewControl::kClassName, u"", 0, 160, 120}});
  return true;
}();

}  // namespace

void TurbulenceMax::renderPreview(TimeValue t, uint32_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  std::fill(pixels, pixels + int64_t(width) * height, 0u);
  // The noise is evaluated in a separate operator that only borrows this object's block. Filling
  // this object instead would overwrite the tiles, size and strength that prepareStep set for the
  // solver.
  TurbulenceMax sampler;
  const bool pressure = sampler.setOperatorParams(t, 1.0f, this);
  const float size = sampler.size;
  if (pblock2 && pblock2->GetInt(tb_partpreview, t)) {
    for (int i = 0; i < 30; ++i) {
      // The 30 starting points are evenly spaced across the noise size at height 10: with size
      // 100, x runs from -50 to about 46.7.
      LmUtils::Vector p = {(float(i) * 0.033333335f - 0.5f) * size, 10.0f, 0.0f};
      // Each step adds 0.5 upward on top of the noise, so 2 * height steps cover the picture's
      // height even where the velocity is zero. The bound also ends lines that the noise holds
      // down.
      for (int k = 0; k < 2 * height; ++k) {
        LmUtils::Vector at = p, v;
        sampler.velocityAtLocal(&at, &v);
        p.z += 0.01f * v.z;
        p.x += 0.01f * v.x;
        p.y += 0.01f * v.y + 0.5f;
        const int px = int(float(width) / 2.0f + p.x), py = int(p.y);
        if (px >= 0 && px < width && py >= 0 && py < height) pixels[int64_t(py) * width + px] = 0x1FFFFFFF;
        // Only the top edge ends a line early. One that strays past a side or below the bottom
        // goes on, because it may come back into view.
        if (p.y > float(height)) break;
      }
    }
    return;
  }
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      // One pixel is one unit, with the origin at the picture's centre: at width 160, column 0
      // samples x = -80.
      LmUtils::Vector at = {float(j - width / 2), float(i - height / 2), 0.0f};
      float v;
      if (pressure) {
        v = sampler.noiseAtLocal(&at) * 4.0f;
      } else {
        LmUtils::Vector out;
        sampler.velocityAtLocal(&at, &out);
        v = out.z;
      }
      v = std::clamp(v, -255.0f, 255.0f);
      // The clamp above keeps the rounded magnitude within one byte. For example, 12.6 becomes 13
      // in the low byte and -12.6 becomes 13 << 16.
      pixels[int64_t(i) * width + j] = v > 0.0f ? uint32_t(v + 0.5f) : uint32_t(0.5f - v) << 16;
    }
}

namespace {

TurbulenceMax* turbulenceOfMap(IParamMap2* map) {
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  return block ? dynamic_cast<TurbulenceMax*>(block->GetOwner()) : nullptr;
}

}  // namespace

void TurbulenceMax::Proc::Update(TimeValue t, Interval&, IParamMap2* map) {
  TurbulenceMax* object = turbulenceOfMap(map);
  HWND rollout = map ? map->GetHWnd() : nullptr;
  TurbulencePreviewControl* preview =
      rollout ? TurbulencePreviewControl::of(GetDlgItem(rollout, kTurbulencePreviewControlId)) : nullptr;
  if (object && preview) preview->redraw(*object, t);
}

INT_PTR TurbulenceMax::Proc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  TurbulenceMax* object = turbulenceOfMap(map);
  if (!object) return FALSE;
  // While the rollout is open a time change redraws it, and with it the preview.
  if (msg == WM_INITDIALOG) GetCOREInterface()->RegisterTimeChangeCallback(object);
  // Pairs with the registration at WM_INITDIALOG; without it the host would keep calling
  // TimeChanged after the rollout has closed.
  if (msg == WM_DESTROY) GetCOREInterface()->UnRegisterTimeChangeCallback(object);
  return FALSE;
}

TurbulenceMax::TurbulenceMax() {
  TurbulencePreviewControl::registerClass();
  version = 1;
  // The block has to be made before loadIcon, which reads the icon size from it and falls back to
  // 1 when there is no block.
  getTurbulenceMaxDesc()->MakeAutoParamBlocks(this);
  loadIcon();
}

void* TurbulenceMax::GetInterface(ULONG id) {
  // The result is a void pointer, so the cast must pick the base here: with several bases, their
  // addresses inside the object can differ.
  if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
  if (id == KestrixIds::kForcePreview) return static_cast<KestrixForcePreviewInterface*>(this);
  return Versionable<CBaseComponent>::GetInterface(id);
}

void TurbulenceMax::loadIcon() {
  refreshObjectIcon(icon, IconShapeId::Turbulence, pblock2 ? pblock2->GetFloat(tb_iconsize) : 1.0f, this);
}

int TurbulenceMax::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  // Drawing, hit testing and measuring each refresh the icon first, so an edited icon size takes
  // effect at the next of these calls.
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 1);
  return 0;
}

int TurbulenceMax::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

void TurbulenceMax::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
}

void TurbulenceMax::TimeChanged(TimeValue) {
  if (paramMap) paramMap->Invalidate();
}

bool TurbulenceMax::prepareStep(FluidCoreBase*, double time, float, int, float gridScale, const int*,
                                const LmUtils::Transform& worldToGrid, const LmUtils::Transform&,
                                const LmUtils::Transform& nodeTransform, INode*) {
  namespace V = KYXUtils::VectorOps;
  const float c = gridScale;
  LmUtils::Transform m;
  // The grid scale is taken out of the axes here and put into the noise size by setOperatorParams.
  // With axes of length 2 and a grid scale of 2, the axes become length 1 and a size of 100
  // becomes 200. The offset keeps the full transform, since it is the node's position in the grid.
  for (int r = 0; r < 3; ++r) m.matrix.col[r] = V::scale(worldToGrid.matrix.col[r], 1.0f / c);
  m.offset = V::transformPoint(worldToGrid, nodeTransform.offset);
  toGrid = m;
  fromGrid = m;
  fromGrid.makeInverse();
  if (pblock2) parseOperatorAffect(*this, pblock2->GetStr(tb_affect, 0));
  setOperatorParams(wholeTick(time), c);
  return true;
}

bool TurbulenceMax::setOperatorParams(TimeValue t, float scale, TurbulenceMax* source) {
  // Values are read from the source's block, but the results are written to this object.
  IParamBlock2* pb = source ? source->pblock2 : pblock2;
  if (!pb) return false;
  decay = pb->GetInt(tb_decay, t);
  strength = pb->GetFloat(tb_mult, t);
  size = pb->GetFloat(tb_size, t) * scale;
  injectionMode = pb->GetInt(tb_injmode, t) != 0;
  const float lastScale = pb->GetFloat(tb_lss, t);
  const float lastAmplitude = pb->GetFloat(tb_lsa, t);
  const int depth = pb->GetInt(tb_depth, t);
  const int seed = pb->GetInt(tb_seed, t);
  // The phase depends only on t and the speed at t, not on earlier steps, so a preview can jump to
  // any time. Speed 1 at tick 5000 gives 0.1.
  const float phase = pb->GetFloat(tb_speed, t) * float(t) * 2e-5f;
  const int tileCount = injectionMode ? 1 : 2;
  // Velocity mode scales the amplitude down by the square of the last stage scale: the defaults
  // 0.5 and 0.1 give 0.005.
  const float amplitude = injectionMode ? lastAmplitude : lastAmplitude * lastScale * lastScale;
  for (int k = 0; k < tileCount; ++k)
    tiles[k].build(depth, lastScale, amplitude, seed + k * kSecondTileSeedOffset, phase);
  return injectionMode;
}

void* TurbulenceMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) TurbulenceMax;
}
