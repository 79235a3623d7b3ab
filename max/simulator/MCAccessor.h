// The accessor that lets one rollout control, the face parameter, edit whichever of several per-channel
// parameters a selector parameter chooses: a change of the face is copied into the chosen channel's
// parameter, a change of the selector loads the chosen channel's value into the face, and the rollout that
// shows them is redrawn. Every call is passed on to the next accessor, when there is one.
//
// The selector's item values, counted from the first index, pair with the channel names in order; a
// selector without a value list chooses by its value itself. A value outside that range chooses no channel,
// and nothing is copied.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/IParamBlock2.h"

class MCAccessor : public PBAccessor {
 public:
  // Takes over the channel names; the argument is left empty. blockIndex is the owner's block that holds all
  // these parameters, mapId the rollout map of that block to redraw.
  MCAccessor(const char* selector, KYXUtils::KyxArray<const char*>& channels, int firstIndex, int blockIndex,
             MapID mapId, const char* face, PBAccessor* next);
  ~MCAccessor() override;
  MCAccessor(const MCAccessor&) = delete;
  MCAccessor& operator=(const MCAccessor&) = delete;

  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;

  const char* selectorName;
  const char* faceName;
  KYXUtils::KyxArray<const char*> channelNames;
  int firstIndex;
  int blockIndex;
  MapID mapId;
  PBAccessor* next;
};
