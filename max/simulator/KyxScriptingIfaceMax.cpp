/*
 * Publishes a simulator's script functions and carries them out. The descriptors tell the host
 * each function's name, argument and result type; _dispatch_fn takes the id and arguments and
 * passes the work to the owner's simulation or render component. The coordinate system set by one
 * call stays in the object and steers its later point samples. Those samples give the solver
 * precedence over the loaded frame.
 */
#include "max/simulator/KyxScriptingIfaceMax.h"

#include <string>

#include "kyxutils/KyxString.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KyxScriptErrMax.h"
#include "max/simulator/ScriptGridAccess.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxString;

namespace {

constexpr const char16_t kVersionText[] = u"4.41.00";

// One descriptor per simulator class, listing the same functions under the same name and id.
class KyxDescriptor : public FPInterfaceDesc {
 public:
  // The argument types declared here must match what the dispatcher reads from params[0]: the
  // integer member for TYPE_INT, textParam for TYPE_STRING and pointParam for TYPE_POINT3_BR.
  explicit KyxDescriptor(ClassDesc* cd) : FPInterfaceDesc(KYX_SCRIPTING_INTERFACE, u"kyx", 0, cd, FP_MIXIN) {
    using K = KyxScriptingIfaceMax;
    const std::vector<FPParamDef> system{{u"system", 0, TYPE_INT}};
    const std::vector<FPParamDef> path{{u"path", 0, TYPE_STRING}};
    const std::vector<FPParamDef> chanName{{u"chanName", 0, TYPE_STRING}};
    const std::vector<FPParamDef> point{{u"point", 0, TYPE_POINT3_BR}};
    AppendFunction(K::kSetCoordSys, u"setCoordSys", 0, TYPE_VOID, 0, system);
    AppendFunction(K::kLoadRenderPreset, u"loadRenderPreset", 0, TYPE_VOID, 0, path);
    AppendFunction(K::kSaveRenderPreset, u"saveRenderPreset", 0, TYPE_VOID, 0, path);
    AppendFunction(K::kLoadSimPreset, u"loadSimPreset", 0, TYPE_VOID, 0, path);
    AppendFunction(K::kSaveSimPreset, u"saveSimPreset", 0, TYPE_VOID, 0, path);
    AppendFunction(K::kGetVersion, u"getVersion", 0, TYPE_STRING);
    AppendFunction(K::kGetGridSize, u"getGridSize", 0, TYPE_POINT3, 0, chanName);
    AppendFunction(K::kGetVelocity, u"getVelocity", 0, TYPE_POINT3, 0, point);
    AppendFunction(K::kGetRGB, u"getRGB", 0, TYPE_POINT3, 0, point);
    AppendFunction(K::kGetTemperature, u"getTemperature", 0, TYPE_FLOAT, 0, point);
    AppendFunction(K::kGetSmoke, u"getSmoke", 0, TYPE_FLOAT, 0, point);
    AppendFunction(K::kGetFuel, u"getFuel", 0, TYPE_FLOAT, 0, point);
    AppendFunction(K::kReloadFrame, u"reloadFrame", 0, TYPE_VOID);
    AppendFunction(K::kGetFrameInfo, u"getFrameInfo", 0, TYPE_STRING);
  }
};

// The texts handed out: each call overwrites the one before.
std::u16string& scriptVersionText() {
  static std::u16string text;
  return text;
}

std::u16string& frameInfoText() {
  // One string serves all simulators, so a getFrameInfo call on one object also replaces the text
  // last handed out for another.
  static std::u16string text;
  return text;
}

KyxString textParam(FPParams* p) {
  // A null string argument becomes an empty text, so the callers need no null test.
  return KyxString(p->params[0].s ? p->params[0].s : u"");
}

Point3 pointParam(FPParams* p) {
  const FPValue& v = p->params[0];
  // The type is checked before point_ref is followed, because a point passed by value is held in p
  // instead.
  return v.type == TYPE_POINT3_BR && v.point_ref ? *v.point_ref : v.p;
}

}  // namespace

FPInterfaceDesc* getKyxFireDesc() {
  // Made on the first call, so the class descriptor it refers to is obtained first, whatever the
  // order in which static objects are built.
  static KyxDescriptor desc(getFireSimObjMaxDesc());
  return &desc;
}

FPInterfaceDesc* getKyxLiquidDesc() {
  static KyxDescriptor desc(getLiquidSimObjMaxDesc());
  return &desc;
}

FPInterfaceDesc* getKyxMixedDesc() {
  static KyxDescriptor desc(getMixedSimObjMaxDesc());
  return &desc;
}

FPStatus KyxScriptingIfaceMax::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  // Without an owner both components are null, and the cases below have to cope with either one
  // missing.
  SimComponentMax* sim = owner ? owner->simComp() : nullptr;
  RendComponentMaxGUI* rend = owner ? owner->rendComp() : nullptr;
  FPParams none;
  // Gives the cases a list to read, so none of them has to test p for null.
  if (!p) p = &none;
  switch (fid) {
    case kSetCoordSys:
      coordSys = p->params[0].i;
      return FPS_OK;
    case kLoadRenderPreset: {
      const KyxString path = textParam(p);
      // With no render component the error stays empty, and the call ends as FPS_OK without
      // loading anything.
      const KyxString error = rend ? rend->loadRenderPreset(path.c_str()) : KyxString();
      if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
      return FPS_OK;
    }
    case kSaveRenderPreset: {
      const KyxString path = textParam(p);
      if (rend) rend->saveRenderPreset(path.c_str());
      return FPS_OK;
    }
    case kLoadSimPreset: {
      const KyxString path = textParam(p);
      // The static loader works on the owner; sim is only tested for presence.
      const KyxString error = sim ? SimComponentMax::loadSimPreset(owner, path.c_str()) : KyxString();
      if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
      return FPS_OK;
    }
    case kSaveSimPreset: {
      const KyxString path = textParam(p);
      KyxString error;
      if (sim) SimComponentMax::saveSimPreset(owner, error, path.c_str());
      return FPS_OK;
    }
    case kGetVersion:
      scriptVersionText() = kVersionText;
      result.Load(scriptVersionText().c_str());
      return FPS_OK;
    case kGetGridSize: {
      textParam(p);
      int size[3];
      gridSizeOf(sim, rend, size);
      // Point3 holds floats, which represent whole cell counts exactly up to 16,777,216.
      result.Load(Point3(float(size[0]), float(size[1]), float(size[2])));
      return FPS_OK;
    }
    case kGetVelocity:
    case kGetRGB: {
      const Point3 at = pointParam(p);
      // While the simulator runs its solver answers; otherwise the cache frame it has loaded.
      SimComponentMax* running = solverReachable(sim) ? sim : nullptr;
      Point3 value;
      // Velocity is read from channel 4 and RGB from channel 7. A failed sample is replaced by a
      // default point, so nothing the sampler left in value reaches the script.
      if (!sampleVector(running, rend, node, coordSys, fid == kGetVelocity ? 4 : 7, at, value))
        value = Point3();
      result.Load(value);
      return FPS_OK;
    }
    case kGetTemperature:
    case kGetSmoke:
    case kGetFuel: {
      const Point3 at = pointParam(p);
      SimComponentMax* running = solverReachable(sim) ? sim : nullptr;
      // Temperature maps to 1, smoke to 2, and whatever remains, here getFuel, to 10. Another
      // scalar function added to these cases needs its own test, or it would read channel 10.
      const int channel = fid == kGetTemperature ? 1 : fid == kGetSmoke ? 2 : 10;
      float value = 0.0f;
      if (!sampleScalar(running, rend, node, coordSys, channel, at, value)) value = 0.0f;
      result.Load(value);
      return FPS_OK;
    }
    case kReloadFrame:
      if (rend) {
        // The release has to come first; after the load it would drop the frame just read.
        rend->releaseCurrentFrame();
        rend->loadCacheFrame(GetCOREInterface()->GetTime(), 1);
      }
      return FPS_OK;
    case kGetFrameInfo: {
      // Cleared before the frame is looked up, so a simulator with no loaded frame returns an
      // empty text and not the one from an earlier call.
      frameInfoText().clear();
      KestrixFrameData* frame = rend ? rend->frame.currentFrame : nullptr;
      if (frame) {
        // Kept in a local so that it outlives the copy from its wide text.
        KyxString info = frame->getChannelInfoText("\r\n", "- ");
        frameInfoText() = info.getWide();
      }
      result.Load(frameInfoText().c_str());
      return FPS_OK;
    }
    default:
      return FPS_NO_SUCH_FUNCTION;
  }
}
