// The text of parameter values in an lmscene file: scalars, strings, references to plug-ins, plain,
// hexadecimal and compressed lists, generic and nested lists and animated values, exactly as the scene-file
// parser reads them back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/writer/MultiThreadedStream.h"

namespace LmUtils {

class LmsceneNumbers;
class LumoPlugin;
class LumoPluginParameter;
class ProgressCallback;

// Interfaces defined by the hosts; only their presence is asked for.
inline constexpr uint64_t kExportCancelPollInterfaceID = 0x2016081001;
inline constexpr uint64_t kStaticDataInterfaceID = 0x2012111025;
inline constexpr uint64_t kAllKeysInterfaceID = 0x2020072011;

class LmsceneValueWriter {
 public:
  enum Kind {
    kind_none,
    kind_int,
    kind_float,
    kind_double,
    kind_color,
    kind_acolor,
    kind_vector,
    kind_matrix,
    kind_transform,
    kind_string,
    kind_reference,
    kind_list,
  };

  // The declared type -1 stands for none: generic-list elements and values that are not renderer plug-ins.
  static Kind kindOf(int type, int declaredType);

  LmsceneValueWriter(LmsceneNumbers& numbers, ProgressCallback* callback)
      : numbers(numbers), callback(callback) {}

  // Writes "  name=value;\n" to out, or nothing when the value has no text. animated: the parameter's keys
  // are written (it offers the interpolating interface); allKeys: the plug-in asks for every key whatever the
  // window; fileAsset: a single string is a file whose folder stripPaths drops. False when the value could
  // not be written whole (a nested list of the wrong type, an encoder failure): the block must fail.
  bool writeParameter(std::string& out, LumoPluginParameter* param, int declaredType, bool animated,
                      bool allKeys, bool fileAsset);

  // The writer's settings for one pass.
  int hexFormat = 1;
  int compressLists = 1;
  int stripPaths = 0;
  int keyWindowMode = 0;
  bool fullWrite = true;
  double exportTime = 0.0;
  double windowStart = 0.0;
  double windowEnd = 0.0;
  // The name a reference to the plug-in writes; without it the plug-in's own name.
  std::function<const char*(LumoPlugin*)> exportName;

  // A list payload whose text is made later: it belongs at offset of the text written.
  struct Deferred {
    size_t offset;
    std::unique_ptr<WorkItem> item;
  };
  // When set, the payloads of shared lists are left here instead of being made at once.
  std::vector<Deferred>* deferred = nullptr;

 private:
  void emit(const char* text, size_t n);
  void emit(const char* text);
  void emit(const std::string& text) { emit(text.data(), text.size()); }
  void indent(int k);
  void lineBreak(int k);
  void emitInt(int v);
  void emitFloat(float v);
  void emitDouble(double v);
  void emitVector(const float* v);
  void emitMatrix(const float* m);
  void emitTransformPlain(const void* transform);
  void emitString(const char* s, bool stripFolder);
  bool emitPayload(const char* form, int rc, const char* payload);
  template <typename T>
  bool emitList(const char* form, const PtrArray<T>& a);

  bool writeValue(LumoPluginParameter* p, Kind kind, int depth, double t, int index, bool forceSingle);
  bool writeScalar(LumoPluginParameter* p, Kind kind, double t, int index);
  bool writeReference(LumoPluginParameter* p, double t, int index);
  bool writeIntList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeFloatList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeDoubleList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeColorList(LumoPluginParameter* p, bool alpha, double t, int count);
  bool writeVectorList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeVectorArray(LumoPluginParameter* p, int depth, double t);
  bool writeStringList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeTransformList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeReferenceList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeGenericList(LumoPluginParameter* p, int depth, double t, int count);
  bool writeAnimated(LumoPluginParameter* p, Kind kind);
  bool nestedOfType(LumoPluginParameter* p, int expected);
  void reportBadNesting();

  LmsceneNumbers& numbers;
  ProgressCallback* callback;
  std::string* out = nullptr;
  const char* pendingName = nullptr;
  size_t emitted = 0;
  bool allKeysWanted = false;
};

}  // namespace LmUtils
