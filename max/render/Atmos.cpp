/*
 * Renders volume shaders as an atmospheric effect along ray segments. Update gathers the frame's
 * shaders into a list and, where possible, a bounding-box tree; it has to run before Shade, which
 * does nothing while the list is empty. Shade chooses a path by the class of the shade context,
 * and the scanline path rejects segments that miss every volume before it starts the costly
 * shading. Render threads share the list and the tree, and each is told apart by a slot number
 * that lasts until clearFrameState. The settings live in one parameter block, held as reference 0,
 * which the dialog edits and Save and Load store.
 */
#include "max/render/Atmos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kyxutils/RandomSeed.h"
#include "max/render/IlluminatorScanline.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/RendererBridge.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/SaveLoad.h"
#include "platform/win32/Threads.h"
#include "shading/KestrixParams.h"
#include "shading/Transform12.h"
#include "shading/VolumeShade.h"

namespace {

// Chunk of the effect's references: reference i is saved in chunk i + 2; chunk 1 (4 bytes) is read and
// ignored.
constexpr USHORT kAtmosIgnoredChunk = 1;
constexpr USHORT kAtmosFirstReferenceChunk = 2;

constexpr float kAtmosMaxInverse = 1e18f;

// The first factor is widened so that the product is formed in 64 bits: a 2048-cell cube has 2^33
// cells, which a 32-bit int cannot hold.
bool atmosEmptyGrid(const VolumeShader* s) {
  return int64_t(s->gridExtent(0)) * s->gridExtent(1) * s->gridExtent(2) == 0;
}

}  // namespace

// The effect's panel in the render dialog: one rollout over the effect's block.
class Atmos::KestrixAtmosParamDlg : public SFXParamDlg {
 public:
  KestrixAtmosParamDlg(Atmos* effect, IRendParams* params) : atmos(effect), renderParams(params) {
    ClassDesc2* desc = getAtmosDesc();
    const MSTR caption = effect->name + u" Atmosphere settings";
    map = CreateRParamMap2(effect->pblock, params, desc ? desc->HInstance() : nullptr,
                           MAKEINTRESOURCEW(kAtmosDialog), caption.c_str(), 0, nullptr, nullptr,
                           ROLLUP_CAT_STANDARD);
  }
  ~KestrixAtmosParamDlg() override { DestroyRParamMap2(map); }
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  // The panel shows the given effect's block from now on; anything but this plug-in's effect is refused.
  void SetThing(ReferenceTarget* m) override {
    if (!m || m->ClassID() != KestrixIds::kAtmosClassId) return;
    atmos = static_cast<Atmos*>(m);
    if (map) map->SetParamBlock(atmos->pblock);
  }
  ReferenceTarget* GetThing() override { return atmos; }
  void SetTime(TimeValue) override {}
  void DeleteThis() override { delete this; }

  Atmos* atmos;
  IRendParams* renderParams;
  IParamMap2* map = nullptr;
};

Atmos::Descriptor::Descriptor() : pbdesc(kAtmosBlockId, u"Atmos PB", 0, nullptr, P_AUTO_UI, 0) {
  pbdesc.AddMap(0, kAtmosDialog);
  pbdesc.SetClassDesc(this);
  pbdesc.AddParam(pb_atmosexportasvolgrid, u"atmosexportasvolgrid", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX, {IDC_ATMOS_EXPORTASVOLGRID});
  pbdesc.AddParam(pb_gamma_mult, u"gamma_mult", TYPE_FLOAT)
      .Default(1.0f)
      .Range(0.01f, 10.0f)
      .Ui(0, TYPE_SPINNER, {IDC_ATMOS_GAMMA_MULT, IDC_ATMOS_GAMMA_MULT_SPIN});
  pbdesc.AddParam(pb_prob_rend, u"prob_rend", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX, {IDC_ATMOS_PROB_REND})
      .EnableCtrls({pb_prob_samples, pb_prob_samples_gi});
  pbdesc.AddParam(pb_prob_samples, u"prob_samples", TYPE_INT)
      .Default(20)
      .Range(1, 1000000)
      .Ui(0, TYPE_SPINNER, {IDC_ATMOS_PROB_SAMPLES, IDC_ATMOS_PROB_SAMPLES_SPIN});
  pbdesc.AddParam(pb_prob_samples_gi, u"prob_samples_gi", TYPE_INT)
      .Default(3)
      .Range(1, 1000000)
      .Ui(0, TYPE_SPINNER, {IDC_ATMOS_PROB_SAMPLES_GI, IDC_ATMOS_PROB_SAMPLES_GI_SPIN});
}

void* Atmos::Descriptor::Create(BOOL) {
  return new (std::nothrow) Atmos;
}

ClassDesc2* getAtmosDesc() {
  return descriptorInstance<Atmos::Descriptor>();
}

Atmos::Atmos() {
  auto* desc = static_cast<Atmos::Descriptor*>(getAtmosDesc());
  // ReplaceReference stores the new block through SetReference, which is what sets pblock.
  ReplaceReference(0, CreateParameterBlock2(&desc->pbdesc, this));
  renderInstances.divisor = 4;
  shaders.divisor = 4;
  // One block of 1000 entries up front; capacity 0 when that fails.
  int capacity = kInstanceCapacity;
  if (!renderInstances.reserve(capacity, true)) renderInstances.freeMem();
}

Atmos::~Atmos() {
  tree.release();
  // The references must be dropped in this destructor, while the object's own GetReference and
  // SetReference can still be reached through virtual calls.
  DeleteAllRefs();
}

void Atmos::GetClassName(MSTR& s) {
  s = Descriptor::identity.className;
}

ReferenceTarget* Atmos::Clone(RemapDir& remap) {
  auto* copy = static_cast<Atmos*>(getAtmosDesc()->Create(FALSE));
  if (!copy) return nullptr;
  // Create has already given the copy a block of its own, which is replaced here by the clone.
  // Only references are copied; the shader list, thread slots and tree belong to a render and
  // start afresh.
  for (int i = 0; i < NumRefs(); ++i) copy->ReplaceReference(i, remap.CloneRef(GetReference(i)));
  return copy;
}

RefTargetHandle Atmos::GetReference(int i) {
  return i == 0 ? pblock : nullptr;
}

IParamBlock2* Atmos::GetParamBlockByID(BlockID id) {
  return pblock && pblock->ID() == id ? pblock : nullptr;
}

void Atmos::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
}

RefResult Atmos::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  return REF_SUCCEED;
}

IOResult Atmos::Save(ISave* isave) {
  IOResult result = Atmospheric::Save(isave);
  if (result != IO_OK) return result;
  for (int i = 0; i < NumRefs(); ++i) {
    ReferenceTarget* target = GetReference(i);
    // An empty reference writes no chunk. Loading stays correct because it finds the reference by
    // chunk id, not by position.
    if (!target) continue;
    isave->BeginChunk(USHORT(kAtmosFirstReferenceChunk + i));
    result = target->Save(isave);
    // The chunk is closed even after a failed save, so that the file's chunk nesting stays
    // balanced; the save's own error is then reported first.
    const IOResult closed = isave->EndChunk();
    if (result != IO_OK) return result;
    if (closed != IO_OK) return closed;
  }
  return IO_OK;
}

IOResult Atmos::Load(ILoad* iload) {
  IOResult result = Atmospheric::Load(iload);
  if (result != IO_OK) return result;
  // Chunks with an unknown id are passed over, since closing a chunk skips whatever was not read.
  // IO_END is the normal way out of the loop and is turned into IO_OK below.
  while ((result = iload->OpenChunk()) == IO_OK) {
    const USHORT id = iload->CurChunkID();
    if (id == kAtmosIgnoredChunk) {
      uint32_t ignored = 0;
      ULONG read = 0;
      result = iload->Read(&ignored, sizeof(ignored), &read);
    } else if (id >= kAtmosFirstReferenceChunk && id - kAtmosFirstReferenceChunk < NumRefs()) {
      ReferenceTarget* target = GetReference(id - kAtmosFirstReferenceChunk);
      if (target) result = target->Load(iload);
    }
    const IOResult closed = iload->CloseChunk();
    if (result != IO_OK) return result;
    if (closed != IO_OK) return closed;
  }
  return result == IO_END ? IO_OK : result;
}

AtmosParamDlg* Atmos::CreateParamDialog(IRendParams* ip) {
  if (!ip) return nullptr;
  return new (std::nothrow) KestrixAtmosParamDlg(this, ip);
}

// Only the slot table is cleared under the lock. The shader list is freed outside it, so no thread
// may still be in Shade when this is called. The collected render instances and the tree are left
// alone.
void Atmos::clearFrameState() {
  slotLock.enter();
  threadSlots.clear();
  slotLock.leave();
  shaders.freeMem();
}

// Threads are numbered 0, 1, 2 and so on in the order of their first call, and each keeps its
// number until clearFrameState. The result is -1 when the table cannot grow.
int Atmos::getThreadSlot() {
  const uint32_t id = GetCurrentThreadId();
  int slot = -1;
  slotLock.enter();
  try {
    auto it = threadSlots.find(id);
    if (it != threadSlots.end()) {
      slot = it->second;
    } else {
      slot = int(threadSlots.size());
      threadSlots.emplace(id, slot);
    }
  } catch (...) {
    slot = -1;
  }
  slotLock.leave();
  return slot;
}

// Both counts are 0 when probabilistic rendering is off, so a caller can tell the mode from the
// count alone.
bool Atmos::getProbabilisticSamples(int* camera, int* secondary) {
  *camera = probabilistic ? cameraSamples : 0;
  *secondary = probabilistic ? secondarySamples : 0;
  return probabilistic;
}

void Atmos::Update(TimeValue t, Interval&) {
  if (renderGlobalsVersion2OrLater()) return;
  int kept = 0;
  // Shaders already in the list are compacted in place, which works because kept never runs ahead
  // of i. Those with an empty grid drop out.
  for (int i = 0; i < shaders.count; ++i)
    if (!atmosEmptyGrid(shaders[i])) shaders[kept++] = shaders[i];
  shaders.setSize(kept);
  tree.enabled = true;
  for (int i = 0; i < renderInstances.count; ++i) {
    const RendComponentInstance& entry = renderInstances[i];
    if (!entry.params || !entry.instance) continue;
    if (entry.params->getInt("rendMode", t, 0) != 0) continue;
    INode* node = entry.instance->renderNode();
    VolumeShader* shader = entry.instance->renderShader();
    if (node && shader && node->Renderable() && !node->IsHidden(0, TRUE) &&
        (shader->flags & kRenderedShaderFlags) && !atmosEmptyGrid(shader)) {
      float box[6];
      if (shaders.append(shader) && entry.instance->worldBox(box)) tree.addVolumeShader(shader, box);
    }
    // An aborted render stops the gathering early, but what has been listed so far stays in place.
    if (rendererProgressAborted()) break;
  }
  // The particle shaders join the list without a box in the tree, which then stays off: their segments are
  // pre-tested by the linear test.
  // The companion library's particle shaders are its own to draw.
  const bool companion = isMakersRendererCurrent();
  for (INode* node : companion ? std::vector<INode*>() : GetCOREInterface()->sceneNodes()) {
    Object* ref = node->GetObjectRef();
    auto* particles = ref ? dynamic_cast<ParticleShaderMaxGUI*>(ref->FindBaseObject()) : nullptr;
    if (!particles || !particles->rendererShader || !node->Renderable() || node->IsHidden(0, TRUE)) continue;
    if (particles->pblock2 && particles->pblock2->GetInt(pb_ps_geommode, t) != 0) continue;
    VolumeShader* shader = particles->rendererShader->getShader();
    if (!shader) continue;
    bool listed = false;
    // Several nodes can share one particle object and so one shader. Without this check it would
    // be listed, and shaded, once for each node.
    for (int i = 0; i < shaders.count && !listed; ++i) listed = shaders[i] == shader;
    if (!listed) shaders.append(shader);
    tree.enabled = false;
  }
}

// Tests the segment against each shader's grid box in turn and stops at the first hit. It stands
// in for the tree when there are few shaders or the tree cannot be used.
bool Atmos::anyShaderHit(float timeFraction, const float origin[3], const float direction[3], float length) {
  for (int i = 0; i < shaders.count; ++i) {
    VolumeShader* s = shaders[i];
    const float volume = float(s->gridExtent(0)) * float(s->gridExtent(1)) * float(s->gridExtent(2));
    // Written as a negated comparison so that a volume that is not a number is skipped along with
    // an empty one.
    if (!(volume > 0.001f)) continue;
    float M[12], o[3], d[3], inv[3];
    s->getTransformAtTime(timeFraction, M);
    Transform12::point(M, origin, o);
    // The direction is not normalized again after the transform, so distances along the ray keep
    // their world units and can be compared with length.
    Transform12::vector(M, direction, d);
    float entry = 0.0f, exit = length;
    for (int a = 0; a < 3; ++a) {
      // A zero component gets a huge finite inverse instead of infinity, which would give a NaN
      // for an origin lying exactly on a face. With a box from 0 to 10, an origin at 5 leaves the
      // interval open, while one at -5 pushes entry to 5e18 and so misses.
      inv[a] = d[a] != 0.0f ? 1.0f / d[a] : (std::signbit(d[a]) ? -kAtmosMaxInverse : kAtmosMaxInverse);
      inv[a] = std::clamp(inv[a], -kAtmosMaxInverse, kAtmosMaxInverse);
      const bool negative = inv[a] < 0.0f;
      // A ray going up an axis enters through the lower face and leaves through the upper one; a
      // negative direction swaps them. Since entry starts at 0, a ray that begins inside the box
      // counts as a hit.
      entry = std::max(entry, (s->gridBoxF[negative ? 3 + a : a] - o[a]) * inv[a]);
      exit = std::min(exit, (s->gridBoxF[negative ? a : 3 + a] - o[a]) * inv[a]);
    }
    if (entry <= exit * 1.000001f) return true;
  }
  return false;
}

bool Atmos::atmosVolumeShadeScanline(ShadeContext& sc, const Point3& p0, const Point3& p1, float colour[3],
                                     float transparency[3]) {
  // The time is derived from the segment's end point, so the same ray gets the same time on every
  // run and in any thread, while neighbouring rays differ. The factor 0.999999 keeps it below 1.
  uint32_t seed = 1;
  const float end1[3] = {p1.x, p1.y, p1.z};
  KYXUtils::hashSeed(&seed, end1, sizeof(end1), false);
  seed = seed * 1103515245u + 12345u;
  const float timeFraction = float(double(seed) / 4294967296.0 * 0.999999);

  const bool shadowMode = sc.mode == SCMODE_SHADOW;
  const Point3 w0 = sc.PointTo(p0, REF_WORLD), w1 = sc.PointTo(p1, REF_WORLD);
  // A shadow segment is walked from p1 to p0, the reverse of a camera segment.
  const Point3 start = shadowMode ? w1 : w0, end = shadowMode ? w0 : w1;
  const Point3 d = end - start;
  const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
  // Segments shorter than a millionth of a unit are dropped, which also guards the divisions by
  // length below.
  if (len2 < 1e-12f) return false;
  const float length = std::sqrt(len2);
  const float origin[3] = {start.x, start.y, start.z};
  const float direction[3] = {d.x / length, d.y / length, d.z / length};

  const int slot = getThreadSlot();
  // A thread beyond the tree's slot table is served without the tree.
  const bool useTree = tree.enabled && shaders.count > kTreeShaderCount && tree.slotUsable(slot);
  if (useTree) {
    const bool hit = tree.intersectAny(origin, direction, 0.0f, length, slot);
    // Failure is checked before the hit, because the answer of a failed tree cannot be relied on.
    if (tree.failed) {
      reportVolumeInitOutOfMemory();
      return false;
    }
    if (!hit) return false;
  } else if (!anyShaderHit(timeFraction, origin, direction, length)) {
    return false;
  }

  // The illuminator takes the ends as the renderer passed them, neither moved to world space nor
  // swapped for shadows.
  const float f0[3] = {p0.x, p0.y, p0.z}, f1[3] = {p1.x, p1.y, p1.z};
  IlluminatorScanline illuminator(sc, f0, f1);
  illuminator.fillCameraDescription();
  if (shadowMode) illuminator.flags |= IlluminatorScanline::kShadowMode;
  // The particle core keeps each thread's saved segment under its slot, used with or without the tree: a
  // shared slot would let one thread replay another's segment.
  illuminator.threadIndex = slot;
  int samples = 0, unused = 0;
  getProbabilisticSamples(&samples, &unused);
  if (samples < 0) samples = 1;

  VolumeShader* const* list = shaders.data;
  int listCount = shaders.count;
  KYXUtils::KyxArray<VolumeShader*> kept;
  auto* skipped = dynamic_cast<ObjLightDesc*>(sc.atmosSkipLight);
  const ExclList* excl = skipped ? skipped->GetExclList() : nullptr;
  // Only a list that governs shadow casting takes simulators out of the shadow ray.
  if (shadowMode && excl && excl->TestFlag(NT_AFFECT_SHADOWCAST)) {
    // The exclusions are applied to a copy because other threads read the shared list. If the copy
    // cannot be allocated, the full list is used.
    bool copied = kept.setSize(shaders.count);
    for (int i = 0; copied && i < shaders.count; ++i) kept[i] = shaders[i];
    if (copied) {
      // Going backwards lets the last entry fill the gap without being missed, since it has
      // already been checked. With A, B, C and B excluded, C moves to index 1 and the count drops
      // to 2.
      for (int i = kept.count - 1; i >= 0; --i) {
        auto* node = static_cast<INode*>(kept[i]->hostObject(0));
        if (node && excl->excludes(node, NT_AFFECT_SHADOWCAST)) {
          kept[i] = kept[kept.count - 1];
          kept.setSize(kept.count - 1);
        }
      }
      list = kept.data;
      listCount = kept.count;
    }
  }

  float opacity[3];
  // These are the world-space ends in walking order. A shadow ray passes no colour array, so it
  // gathers only transparency.
  float start3[3] = {start.x, start.y, start.z}, end3[3] = {end.x, end.y, end.z};
  ::Shade(useTree ? &tree : nullptr, start3, end3, shadowMode ? nullptr : colour, transparency, opacity,
          &illuminator, timeFraction, list, listCount, false, gammaPower, samples);
  // The tree is also handed to the shading call, so its failure flag is looked at again before the
  // result is accepted.
  if (tree.failed && useTree) {
    reportVolumeInitOutOfMemory();
    return false;
  }
  return true;
}

void Atmos::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL) {
  if (renderGlobalsVersion2OrLater() || !needsRenderGlobalHooks() || !renderGlobalsActive() ||
      shaders.count == 0)
    return;
  // The colour starts as what lies behind the volume, while transparency starts at 1 so that it
  // measures this effect alone.
  float colour[3] = {color.r, color.g, color.b};
  float transparency[3] = {1.0f, 1.0f, 1.0f};
  bool ok;
  if (sc.ClassID() == kMakerShadeContextClassId) {
    float second[3] = {0.0f, 0.0f, 0.0f};
    const float a[3] = {p0.x, p0.y, p0.z}, b[3] = {p1.x, p1.y, p1.z};
    ok = atmosVolumeShadeLumo(this, sc, a, b, transparency, second, colour);
  } else {
    ok = atmosVolumeShadeScanline(sc, p0, p1, colour, transparency);
  }
  // On a miss or a failure the caller's colour and transparency stay as they were.
  if (!ok) return;
  if (sc.mode != SCMODE_SHADOW) color = Color(colour[0], colour[1], colour[2]);
  // Transparency is multiplied in so that several atmospheric effects add up: 0.5 from earlier
  // ones and 0.4 here leave 0.2.
  trans.r *= transparency[0];
  trans.g *= transparency[1];
  trans.b *= transparency[2];
}
