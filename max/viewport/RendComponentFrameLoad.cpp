// The render component's frame loading, its muteable messages and the small values derived from its render
// parameters (opacity unit scale, smoke transmittance, the atmospheric effect's settings).
#include <cmath>
#include <string>

#include "gui/win32/MessageBox.h"
#include "max/render/Atmos.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParamServices.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Interface.h"
#include "platform/host/ToneOp.h"
#include "platform/win32/TimeApi.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// The loader's error codes after a failed read that the user is told of.
constexpr int kFrameLoadErrNoMemory = 5;
constexpr int kFrameLoadErrField3D = 6;
constexpr int kFrameLoadErrField3DNoMemory = 7;
constexpr int kFrameLoadErrOpenVDBNoMemory = 9;
// Set in a frame's flag word by an import that had to lower the grid's resolution to fit the voxel count.
constexpr uint32_t kFrameDownsampledOnImport = 0x2;

int64_t frameLoadPerformanceStamp() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

bool RendComponentMaxGUI::inProductionRender() const {
  return (stateWord & kStateRendering) != 0 && (stateWord & kStateMaterialEditor) == 0 &&
         renderingActive != 0;
}

FrameLoadResult RendComponentMaxGUI::loadCacheFrame(TimeValue t, int type) {
  FrameLoadResult result;
  FrameLoadSettings s;
  getFrameLoadSettings(t, s);
  // Without a cache path (a simulator outside the scene) there is nothing to read, and an empty frame must
  // not be made up in its place.
  if (!owner || s.pattern.length() == 0) {
    releaseCurrentFrame();
    return result;
  }
  loadedFrameTime = t;
  if (type == 1) {
    type = 0;
  } else if (inProductionRender() && t != frame.lastTime) {
    // A render shows exactly the frame it asked for; the viewport must not swap it underneath.
    result.code = FrameLoadResult::kUnchanged;
    return result;
  }
  const int blending = getInt("frmblend", 0, 0);
  const bool cacheYUp = getInt("ifyz", 0, 0) != 0;
  // Smoothing changed since the last load: the frame is read again, and the previews must show it.
  if (updateFrameSmoothing(static_cast<uint32_t>(blending))) stateWord |= kStateNewFrameData;
  const PlaybackSettings p = getPlaybackSettings(t);
  const CachePlaybackParams params{p.play_speed, p.inpoffset, p.playat,      p.inplength,
                                   p.t2f,        p.animmode,  p.loadnearest, p.loopjnt};
  const int cacheTime =
      timeToCacheFrame(t, s.ticksPerFrame, true, &params, &frame.loopBlendWeight, &frame.loopBlendFrame);
  const bool hadFrame = frame.currentFrame != nullptr;
  if (cacheTime == INT_MIN) {
    // The time lies outside the played range: nothing to show.
    releaseCurrentFrame();
    if (hadFrame) meshTime = TIME_NegInfinity;
    return result;
  }
  result = frame.loadFrame(cacheTime, s.pattern.c_str(), static_cast<uint32_t>(blending), s.ticksPerFrame,
                           s.emptySize, s.cellSize, s.axisMode, false, false, s.exact, s.loopJoint, type,
                           s.mapping.c_str());
  const int status = result.code;
  if ((status == FrameLoadResult::kNothing || status == FrameLoadResult::kCorrupt) && hadFrame)
    meshTime = TIME_NegInfinity;
  if (status == FrameLoadResult::kBlendFailed || status == FrameLoadResult::kBlendedWithoutIds ||
      status == FrameLoadResult::kBlendedWithoutAge || status == FrameLoadResult::kLoaded) {
    lastLoadStamp = frameLoadPerformanceStamp();
    stateWord |= kStateNewFrameData;
    if (status != FrameLoadResult::kBlendFailed) meshTime = TIME_NegInfinity;
  }
  if (type != 2) {
    if (status == FrameLoadResult::kBlendedWithoutIds || status == FrameLoadResult::kBlendedWithoutAge) {
      const char* channel = status == FrameLoadResult::kBlendedWithoutIds ? "ID" : "Age";
      const std::string text = std::string("The following particle systems must be simulated with the ") +
                               channel +
                               " channel enabled in the Output rollout, otherwise their playback is "
                               "unstable:\n" +
                               result.message.c_str();
      showMessage(text.c_str(), 7, 1);
    } else if (status == FrameLoadResult::kBlendedFallback) {
      showMessage(
          "Frame sequences must be simulated with Grid Velocity enabled in the Output rollout, otherwise "
          "playback with velocity frame blending is unstable.",
          32, 1);
    }
  }
  if (status != FrameLoadResult::kUnchanged) {
    if (KestrixFrameData* loaded = frame.currentFrame) {
      const bool frameYUp = loaded->axisSwapped != 0;
      if (frameYUp != cacheYUp) loaded->swapAxes(frameYUp ? 2 : 1);
    }
    frameChanged();
  }
  if (status == FrameLoadResult::kCorrupt)
    showMessage(
        "The input cache file is damaged, incomplete or of an unsupported format. A file saved by "
        "version 2.2 or later should be simulated again (the results may differ).",
        34, 1);
  if (status == FrameLoadResult::kUnchanged) return result;
  if (status != FrameLoadResult::kLoaded && type != 3) {
    switch (frame.failCode) {
      case kFrameLoadErrNoMemory:
        showMessage("EKV cache read failed! Not enough memory!", 40, 2);
        break;
      case kFrameLoadErrField3D:
        showMessage(
            "Reading the Field3D cache failed. A cache exported from FumeFX must use gzip compression.", 11,
            2);
        break;
      case kFrameLoadErrField3DNoMemory:
        showMessage("Reading the Field3D cache failed: not enough memory.", 24, 2);
        break;
      case kFrameLoadErrOpenVDBNoMemory:
        showMessage("Reading the OpenVDB cache failed: not enough memory.", 25, 2);
        break;
      default:
        break;
    }
  }
  if (const KestrixFrameData* loaded = frame.currentFrame;
      loaded && (loaded->flags & kFrameDownsampledOnImport))
    showMessage(
        "The grid size of the imported file is too big and data was downsampled to lower the voxel count!\n"
        "Please reduce the number of voxels below 2'147'483'647 if you want to avoid this!",
        14, 2);
  return result;
}

int RendComponentMaxGUI::showMessage(const char* text, int number, int level, const char* helpText,
                                     const char* secondText, int countdown) {
  IParamBlock2* block = nullptr;
  const ParamID id = findParam("dontshow", block);
  return showMessageBoxMutable(text, block, id, number, level, helpText, secondText, countdown, IDOK);
}

void RendComponentMaxGUI::unmuteMessage(int number) {
  if (number < 0) return;
  const int word = number / 32;
  if (getCount("dontshow") < word + 1) {
    const int missing = word + 1 - getCount("dontshow");
    appendInt("dontshow", missing, 0);
  }
  const int bits = getInt("dontshow", 0, word);
  const int bit = 1 << (number % 32);
  if (bits & bit) setInt("dontshow", 0, bits & ~bit, word);
}

float RendComponentMaxGUI::getHostFrameValue(double time) {
  auto* tone = dynamic_cast<ToneOperatorInterface*>(GetCOREInterface(TONE_OPERATOR_INTERFACE));
  const ToneOperator* op = tone ? tone->GetToneOperator() : nullptr;
  if (!op) return kLegacyCurveScale;
  Interval valid = FOREVER;
  const float scale = op->GetPhysicalUnit(static_cast<TimeValue>(std::lround(time)), valid);
  // The fire tables divide by it: a scale of nothing would make every flame infinitely bright.
  return scale > 0.0f && std::isfinite(scale) ? scale : kLegacyCurveScale;
}

float RendComponentMaxGUI::getOpacityUnitScale() {
  if (getInt("alphaunitscale", 0, 0) == 0) return 1.0f;
  float sum = 0.0f;
  if (const KestrixFrameData* loaded = frame.currentFrame) {
    for (int axis = 0; axis < 3; ++axis) {
      const float* row = loaded->gridTransform + 3 * axis;
      sum += std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    }
  } else {
    sum = 3.0f * containerCellSize;
  }
  // A degenerate grid has no cell size to speak of: leave the opacity as the curves give it.
  if (!(sum > 0.0f) || !std::isfinite(sum)) return 1.0f;
  return 3.0f / sum * getFloat("basedensityscale", 0, 0);
}

float RendComponentMaxGUI::smokeTransmittanceLog(TimeValue t) {
  float s = getFloat("smoketransp", t, 0);
  if (getInt("transpmode", 0, 0)) s = 1.0f - s;
  s = s < 1e-6f ? 1e-6f : s > 1.0f ? 1.0f : s;
  return std::log(s) * getOpacityUnitScale() * transparencyRange[1];
}

void RendComponentMaxGUI::takeAtmosSettings() {
  auto* atmos = dynamic_cast<Atmos*>(findAtmos());
  IParamBlock2* source = atmos ? atmos->GetParamBlock(0) : nullptr;
  if (!source) return;
  const int exportAsGrid = source->GetInt(pb_atmosexportasvolgrid, 0);
  const float gammaMult = source->GetFloat(pb_gamma_mult, 0);
  const bool probabilistic = source->GetInt(pb_prob_rend, 0) != 0;
  const int cameraSamples = source->GetInt(pb_prob_samples, 0);
  const int secondarySamples = source->GetInt(pb_prob_samples_gi, 0);
  setInt("exportasvolgrid", 0, exportAsGrid, 0);
  setFloat("gamma_mult", 0, gammaMult, 0);
  setInt("prob_rend", 0, probabilistic ? 1 : 0, 0);
  setInt("prob_samples", 0, cameraSamples, 0);
  setInt("prob_samples_gi", 0, secondarySamples, 0);
  atmos->probabilistic = probabilistic;
  atmos->cameraSamples = cameraSamples;
  atmos->secondarySamples = secondarySamples;
  // Multipliers this small would blow the power up; they are taken as the power itself.
  const float gammaPower = gammaMult > 0.0001f ? 1.0f / gammaMult : gammaMult;
  // The shading core takes the power from the effect (the volume shader keeps none of its own).
  atmos->gammaPower = gammaPower;
}
