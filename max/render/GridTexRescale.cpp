// The grid texture's rescaling: the range of its grid channel, measured on the frame it holds or over the
// simulator's whole cache sequence, mapped onto the range the person types.
#include <cfloat>

#include "cache/CacheSequenceSearch.h"
#include "gui/win32/MessageBox.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "platform/host/INode.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Returns false so that a caller can show the message and leave with failure in one statement.
bool gridTexRescaleError(const char* text) {
  showMessageBox(text, MB_OK | MB_ICONHAND);
  return false;
}

// The frame record's grid channel behind a texture channel; -1 for the rendered ones and grid colour.
int gridTexRescaleChannel(int channel) {
  switch (channel) {
    case 5:
      return 1;
    case 6:
      return 2;
    case 7:
      return 10;
    case 9:
      return 22;
    case 3:
    case 8:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

// Finds the channel's range lo to hi, then writes the scale and offset that carry it onto the
// targets. Each failure returns before the block is touched, so the old settings survive.
bool rescaleGridTexOutput(KestrixGridTexMax* tex, int button, float targetMin, float targetMax) {
  if (!tex || !tex->pblock) return false;
  INode* node = tex->findSimulatorNode();
  Object* object = node ? node->GetObjectRef() : nullptr;
  auto* frames = object ? static_cast<KestrixFrameDataInterface*>(
                              object->FindBaseObject()->GetInterface(KestrixIds::kFrameDataInterface))
                        : nullptr;
  KestrixRendDataInterface* component = node ? rendDataOf(node) : nullptr;
  // Both interfaces are needed: the first gives the cache path, the second the channel mapping of
  // the simulator's parameters.
  if (!frames || !component)
    return gridTexRescaleError("Please pick a simulator for the grid texture first.");
  const int channel = tex->channel;
  if (channel >= 0 && channel <= 2)
    return gridTexRescaleError(
        "Only grid channels can be rescaled. Please choose a grid channel instead of a rendered one.");
  float lo = 0.0f, hi = 1.0f;
  // Channel 4 is not measured and keeps the range 0 to 1 set above.
  if (channel != 4) {
    const int grid = gridTexRescaleChannel(channel);
    bool found = false;
    if (button == kGridTexRescaleSequence) {
      const KYXUtils::KyxString pattern = frames->getCachePath(100);
      const KYXUtils::KyxString mapping = component->getParams()->getString("usrchmap", 0, 0);
      KestrixEnum::GridChannelMinMaxSearch search(grid, mapping.c_str());
      if (!search.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kExactNames))
        return gridTexRescaleError(
            "The simulator has no cache files. Please load or simulate some before rescaling.");
      lo = search.minimum;
      hi = search.maximum;
      // A minimum above the maximum means that the search met no value of this channel.
      found = lo <= hi;
    } else {
      if (!tex->frame)
        return gridTexRescaleError(
            "The simulator has no cache files. Please load or simulate some before rescaling.");
      found = tex->frame->getChannelMinMax(grid, lo, hi);
    }
    if (!found) return gridTexRescaleError("The selected simulator has no data in this grid channel.");
    // Channel 3 gets a range symmetric about zero: a maximum of 5 gives -5 to 5, so zero lands
    // midway between the targets. Channel 8 reads the same grid channel but keeps its measured
    // minimum.
    if (channel == 3) lo = -hi;
  }
  float a = targetMin, b = targetMax;
  // Targets typed in reverse order are swapped, so the scale is never negative.
  if (a > b) std::swap(a, b);
  // With a range of 2 to 6 and targets 0 and 1, the scale is 1 / 4 = 0.25 and the offset 0 - 0.25
  // * 2 = -0.5, so 2 maps to 0 and 6 to 1. A range without width would divide by zero; it gets
  // scale 0, and each value then maps to the lower target.
  const float scale = lo < hi ? (b - a) / (hi - lo) : 0.0f;
  const float offset = a - scale * lo;
  tex->pblock->SetValue(pb_gt_output_scale, 0, scale);
  tex->pblock->SetValue(pb_gt_output_offset, 0, offset);
  return true;
}
