/*
 * Fills two text controls with the values of a picked voxel and a picked particle from the loaded
 * cache frame. The parameter block supplies the picks, a common helper loads and returns the
 * frame, and each read-out builds its own text. A pick that cannot be resolved gives a bracketed
 * message instead, so the control shows why there are no values.
 */
#include "max/runcontrol/ui/DebugInfoText.h"

#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/IParamMap2.h"
#include "platform/win32/DialogControls.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxString;

namespace {

constexpr const char* kNoFrameText = "[No Frame Loaded]";

// The loaded frame after loading the one of t, when a time is given.
KestrixFrameData* frameAt(TimeValue t, BaseObjMax* object) {
  // A missing object or render component answers null, which both read-outs turn into the "no
  // frame" message.
  KestrixRendComponentInterface* rend = object ? object->rendComponent : nullptr;
  if (!rend) return nullptr;
  if (t != kDebugNoLoadTime) rend->loadCacheFrame(t, 0);
  return rend->getCurrentFrame();
}

int intParam(IParamBlock2* block, const char* name) {
  const ParamID id = getParamIdByName(block, name);
  // An unknown name reads as 0, not as a negative number. The read-outs treat only negative picks
  // as "nothing selected", so a block without "dbgvoxidx" shows voxel 0.
  return id < 0 ? 0 : block->GetInt(id, 0);
}

KyxString voxelText(TimeValue t, IParamBlock2* block, BaseObjMax* object) {
  const int voxel = intParam(block, "dbgvoxidx");
  if (voxel < 0) return "[No Voxel Selected]";
  KestrixFrameData* frame = frameAt(t, object);
  return frame ? frame->getVoxelInfoText(voxel, "\r\n") : KyxString(kNoFrameText);
}

KyxString particleText(TimeValue t, IParamBlock2* block, BaseObjMax* object) {
  // The picks are checked before the frame is asked for, so an empty selection does not cause a
  // cache load.
  if (intParam(block, "dbgpartid") < 0) return "[No Particle Selected]";
  const ParamID nameId = getParamIdByName(block, "dbgpartsys");
  const MCHAR* name = nameId < 0 ? nullptr : block->GetStr(nameId, 0);
  const KyxString system(name ? name : u"");
  if (system.length() == 0) return "[No Particle System]";
  // The frame is held by a reference while its text is built. Every path after the null test must
  // reach the release below, so do not return early in between.
  KestrixFrameData* frame = addFrameDataRef(frameAt(t, object), false);
  if (!frame) return kNoFrameText;
  KyxString text;
  const int index = frame->findParticleSystem(system.c_str());
  // A system that is found but is of another type ends in the same message as an unknown name.
  auto* particles = index < 0 ? nullptr : dynamic_cast<KestrixFramePartSys*>(frame->getParticleSystem(index));
  if (!particles) {
    text = "[No Such System]";
  } else {
    // The pick is a particle's id, not its position, so it is looked up anew in each frame; an id
    // absent from this frame gets its own message.
    const int particle = particles->findParticleById(intParam(block, "dbgpartid"));
    text = particle < 0 ? KyxString("[No Such ID]") : particles->getParticleText(particle, "\r\n");
  }
  releaseFrameDataRef(frame);
  return text;
}

void show(IParamMap2* map, int id, KyxString text) {
  if (HWND control = GetDlgItem(map->GetHWnd(), id)) setWindowTextIfChanged(control, text.getWide());
}

}  // namespace

void updateDebugInfoText(TimeValue t, IParamMap2* map, BaseObjMax* object) {
  if (!map || !map->GetParamBlock()) return;
  IParamBlock2* block = map->GetParamBlock();
  show(map, IDC_DEBUG_VOXEL_TEXT, voxelText(t, block, object));
  show(map, IDC_DEBUG_PARTICLE_TEXT, particleText(t, block, object));
}
