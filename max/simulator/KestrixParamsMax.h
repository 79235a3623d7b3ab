// Name-keyed parameter access over the host's parameter blocks. Every operation resolves the name to a block
// and a parameter id through findParam, then makes exactly one kind of call on that block. Objects that offer
// name-keyed access derive from it and supply findParam: which of their blocks are searched, in which order,
// is theirs to say (findParamInBlocks keeps the common contract).
//
// A name no block knows goes to the trace hook, which stays silent: callers see only the neutral result.
// Operations run where the blocks may be touched, on the host's main thread.
#pragma once

#include "platform/host/IParamBlock2.h"
#include "shading/KestrixParams.h"

class KestrixParamsMax : public KestrixParams {
 public:
  // The legacy fire-curve divisor of this host.
  static constexpr float kLegacyCurveScale = 1500.0f;

  int getIntW(const WCHAR* name, double time, int element) override;
  float getFloatW(const WCHAR* name, double time, int element) override;
  LmUtils::Vector getPoint3W(const WCHAR* name, double time, int element) override;
  Texmap* getTexmapW(const WCHAR* name, double time, int element) override;
  INode* getNodeW(const WCHAR* name, double time, int element) override;
  int getCountW(const WCHAR* name) override;
  float getLegacyCurveScale(double time) override;
  float getDensityScale(KestrixFrameData* frame) override;

  int getInt(const char* name, double time, int element) override;
  float getFloat(const char* name, double time, int element) override;
  LmUtils::Vector getPoint3(const char* name, double time, int element) override;
  KYXUtils::KyxString getString(const char* name, double time, int element) override;
  Texmap* getTexmap(const char* name, double time, int element) override;
  INode* getNode(const char* name, double time, int element) override;
  int getCount(const char* name) override;

  int setNode(const char* name, double time, INode* node, int element) override;
  int setTexmap(const char* name, double time, Texmap* map, int element) override;
  int setString(const char* name, double time, const char* text, int element) override;
  int setPoint3(const char* name, double time, const LmUtils::Vector& value, int element) override;
  int setFloat(const char* name, double time, float value, int element) override;
  int setInt(const char* name, double time, int value, int element) override;
  int setCount(const char* name, int count) override;
  int deleteItems(const char* name, int start, int number) override;

  int appendNode(const char* name, int copies, INode* node) override;
  int appendTexmap(const char* name, int copies, Texmap* map) override;
  int appendString(const char* name, int copies, const char* text) override;
  int appendPoint3(const char* name, int copies, const LmUtils::Vector& value) override;
  int appendFloat(const char* name, int copies, float value) override;
  int appendInt(const char* name, int copies, int value) override;

  void reset(const char* name, int element) override;

  // 36: the block holding the parameter `name` and its id; (null, 0) when no block of the object knows it.
  virtual ParamID findParam(const char* name, IParamBlock2*& block) = 0;

  // The index of node in the node-list parameter name; the lowest when listed more than once; -1 when absent,
  // for an empty list and for an unknown name.
  int indexOfNode(const char* name, INode* node);

  // Host time of a read: the double narrowed to float, plus 0.5, floored. Writes truncate toward zero. Times
  // beyond the host's range stop at its ends; a time that is not a number is 0.
  static TimeValue readTime(double time);
  static TimeValue writeTime(double time);

 protected:
  ~KestrixParamsMax() = default;

  // The common findParam: the first of count blocks (null entries skipped) whose description knows the name.
  static ParamID findParamInBlocks(const char* name, IParamBlock2* const* blocks, int count,
                                   IParamBlock2*& block);

 private:
  // Where names no block knows are reported; deliberately silent.
  static void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
  template <class T>
  int appendCopies(const char* name, int copies, T value);
};

// The id of the parameter of block whose internal name is name; -1 when the block has none (or either is
// null).
ParamID getParamIdByName(IParamBlock2* block, const char* name);
