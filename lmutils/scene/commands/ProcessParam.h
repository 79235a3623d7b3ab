// Turning a parameter's value into the value pieces of change records, and the value bytes of those pieces:
// plain values and key tables, lists, generic lists (lists of lists and values) and lists per key time.
#pragma once

#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/params/ParamInterfaces.h"

namespace LmUtils {

// Where processParam hands the pieces: data by form as CommandQueue::logParamValueChange reads it.
class ProcessParam {
 public:
  virtual ~ProcessParam() = default;
  virtual void process(const void* data, LumoParameterType type, CommandQueue::IsList form, int size) = 0;
};

// The keys of a parameter that has no interpolating interface: one key, at time 0.
class NoInterpolationHelper : public MyInterpolatingInterface {
 public:
  int getNumKeys() override { return 1; }
  double getKeyTime(int) override { return 0.0; }
};

// The one helper the queue reads the keys of unanimated parameters through.
NoInterpolationHelper& noInterpolationHelper();

// The pieces of the parameter (index -1) or of its element index.
void processParam(LumoPluginParameter* param, int index, ProcessParam& sink, bool forceSingle);
// The value size of a piece; count is set for List pieces, and form may change (type 12 lists become
// GenericList, types 13 and 15 NotList).
int getParameterSize(int& count, CommandQueue::IsList& form, const void* data, LumoParameterType type,
                     int size);
// The GenericList encoding; with out null only its size.
int collectDataForGenericList(unsigned char* out, LumoPluginParameter* list);
int writeListElements(unsigned char* out, int count, const void* data, LumoParameterType type);
int writeAnimatedList(unsigned char* out, LumoPluginParameter* param, LumoParameterType type);

}  // namespace LmUtils
