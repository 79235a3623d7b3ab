/*
 * Keeps one face parameter in step with the channel parameter that a selector picks. Set() looks
 * the parameters up by name in the owner's block on each call, works out the channel, then copies
 * in one of two directions: face to channel when the face changed, channel to face when the
 * selector did. A change of another parameter copies nothing and only travels on to the next
 * accessor.
 */
#include "max/simulator/MCAccessor.h"

#include "kyxutils/KyxString.h"
#include "platform/host/IParamMap2.h"

namespace {

ParamID idOf(IParamBlock2* block, const char* name) {
  KYXUtils::KyxString text(name ? name : "");
  const int index = block->GetDesc()->NameToIndex(text.getWide());
  return index < 0 ? ParamID(-1) : block->IndextoID(index);
}

bool isIntegral(ParamType2 type) {
  const ParamType2 base = base_type(type);
  return base == TYPE_INT || base == TYPE_BOOL || base == TYPE_TIMEVALUE;
}

// Copies the value into parameter target at t, as an integer or a float by the target's type.
void storeChannel(IParamBlock2* block, ParamID target, TimeValue t, bool fromInt, int i, float f) {
  // A float going into an integer parameter is cut toward zero, so 2.7 becomes 2.
  if (isIntegral(block->GetParameterType(target)))
    block->SetValue(target, t, fromInt ? i : static_cast<int>(f));
  else
    block->SetValue(target, t, fromInt ? static_cast<float>(i) : f);
}

}  // namespace

// Only pointers to the names are kept, and next is not deleted by this class, so the strings and
// the next accessor have to outlive it.
MCAccessor::MCAccessor(const char* selector, KYXUtils::KyxArray<const char*>& channels, int firstIndex,
                       int blockIndex, MapID mapId, const char* face, PBAccessor* next)
    : selectorName(selector),
      faceName(face),
      channelNames(std::move(channels)),
      firstIndex(firstIndex),
      blockIndex(blockIndex),
      mapId(mapId),
      next(next) {}

MCAccessor::~MCAccessor() = default;

void MCAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
  IParamBlock2* block = owner ? owner->GetParamBlock(blockIndex) : nullptr;
  if (block) {
    const ParamID selector = idOf(block, selectorName);
    const ParamID face = idOf(block, faceName);
    const int channels = channelNames.count;
    // While the selector itself is being set, its new value is taken from v and not from the
    // block.
    const int selected = id == selector ? v.i : block->GetInt(selector, 0);
    // One past the last channel stands for no match. With firstIndex 1, three channels and item
    // values 0, 5, 6, 7, a selector of 6 matches at i = 2 and picks channelNames.data[1].
    int k = firstIndex + channels;
    if (selector >= 0) {
      const std::vector<int>& values = block->GetDesc()->GetParamDef(selector).item_values;
      if (values.empty()) {
        k = selected;
      } else {
        for (int i = firstIndex; i < firstIndex + channels; ++i) {
          if (i >= 0 && i < static_cast<int>(values.size()) && values[static_cast<size_t>(i)] == selected) {
            k = i;
            break;
          }
        }
      }
    }
    const bool inRange = selector >= 0 && face >= 0 && k >= firstIndex && k < firstIndex + channels;
    const ParamID channel = inRange ? idOf(block, channelNames.data[k - firstIndex]) : ParamID(-1);
    if (channel >= 0 && (id == face || id == selector)) {
      if (id == face) {
        // The face's own type tells which member of v holds the value.
        storeChannel(block, channel, t, isIntegral(block->GetParameterType(face)), v.i, v.f);
      } else if (isIntegral(block->GetParameterType(channel))) {
        storeChannel(block, face, t, true, block->GetInt(channel, t), 0.0f);
      } else {
        storeChannel(block, face, t, false, 0, block->GetFloat(channel, t));
      }
      if (IParamMap2* map = block->GetMap(mapId)) map->Invalidate();
    }
  }
  if (next) next->Set(v, owner, id, tabIndex, t);
}
