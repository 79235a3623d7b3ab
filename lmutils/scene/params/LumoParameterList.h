// One plug-in instance's parameters: for every definition of its type the parameter object that supplies the
// value and, optionally, a cache, a variable of the plug-in into which cacheParams copies the value at every
// frame start. Texture caches hold interface pointers, resolved through references to other plug-ins and
// their named outputs, with the definition's default as a constant texture.
//
// Cache targets are not owned and must stay valid while registered; the definition's type and count, and the
// entry's flags, decide what a target is (see cacheParams).
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/params/SimdTypes.h"

namespace LmUtils {

// Texture caches of the host renderer's own kind; registering one does nothing here.
class TextureParamCache;
class TextureFloatParamCache;
class TextureIntParamCache;
class TextureVectorParamCache;
class TextureMatrixParamCache;
class TextureTransformParamCache;

// The cache of an object list: the objects, not owned.
class LumoPluginList : public Table<PluginBase*, 100> {};

struct ParamCacheEntry {
  // Resolve a text through the parameter's path interface.
  static constexpr int kFlagPath = 1;
  // The target is a Transform (not a TraceTransform).
  static constexpr int kFlagTransform = 2;
  // The target is one of the simd:: four-float forms.
  static constexpr int kFlagSimd = 4;

  LumoPluginParameter* param = nullptr;
  void* cache = nullptr;
  int flags = 0;
};

class EnumParamsCallback {
 public:
  virtual int process(LumoPluginParameter* param) = 0;
  // -1 leaves the parameter to process.
  virtual int processIndexed(LumoPluginParameter* param, int index) = 0;

 protected:
  ~EnumParamsCallback() = default;
};

class LumoParameterList {
 public:
  LumoParameterList() = default;
  LumoParameterList(const LumoParameterList&) = delete;
  LumoParameterList& operator=(const LumoParameterList&) = delete;
  ~LumoParameterList() = default;

  // Null for an index outside the entries.
  LumoPluginParameter* getParam(int index) const;
  // The parameter of the entry whose definition findParamDef finds (aliases included).
  LumoPluginParameter* getParam(const char* name) const;
  // 0 for an index outside the entries. Storing null also drops the entry's cache registration.
  int setParam(int index, LumoPluginParameter* param);
  // Into the entry named by the parameter's own name; the cache stays. 0 when no definition has that name.
  int setParameter(LumoPluginParameter* param);
  // Empties the entry named by the parameter's name, whichever parameter it held; the cache stays.
  int resetParameter(LumoPluginParameter* param);
  // Hands every entry that has a parameter to the callback until it answers 0; answers the index after the
  // last entry visited.
  int enumParams(EnumParamsCallback& callback);

  void setParamCache(const char* name, int* target);
  void setParamCache(const char* name, float* target);
  void setParamCache(const char* name, double* target);
  void setParamCache(const char* name, Vector* target);
  void setParamCache(const char* name, Color* target);
  void setParamCache(const char* name, AColor* target);
  void setParamCache(const char* name, Matrix* target);
  void setParamCache(const char* name, Transform* target);
  void setParamCache(const char* name, TraceTransform* target);
  void setParamCache(const char* name, simd::Vector3f* target);
  void setParamCache(const char* name, simd::Color3f* target);
  void setParamCache(const char* name, simd::AColor4f* target);
  void setParamCache(const char* name, simd::Matrix3x3f* target);
  void setParamCache(const char* name, simd::Transform3x4f* target);
  void setParamCache(const char* name, CharString* target);
  // A non-zero asPath resolves the text through the parameter's path interface.
  void setParamCache(const char* name, CharString* target, int asPath);
  void setParamCache(const char* name, PtrArray<int>* target);
  void setParamCache(const char* name, PtrArray<float>* target);
  void setParamCache(const char* name, PtrArray<Color>* target);
  void setParamCache(const char* name, Table<CharString, 100>* target);
  void setParamCache(const char* name, LumoPluginList* target);
  // These set the variable to null first.
  void setParamCache(const char* name, PluginBase** target);
  void setParamCache(const char* name, TextureInterface** target);
  void setParamCache(const char* name, TextureFloatInterface** target);
  void setParamCache(const char* name, TextureIntInterface** target);
  void setParamCache(const char* name, TextureVectorInterface** target);
  void setParamCache(const char* name, TextureMatrixInterface** target);
  void setParamCache(const char* name, TextureTransformInterface** target);
  void setParamCache(const char* name, TextureParamCache* target);
  void setParamCache(const char* name, TextureFloatParamCache* target);
  void setParamCache(const char* name, TextureIntParamCache* target);
  void setParamCache(const char* name, TextureVectorParamCache* target);
  void setParamCache(const char* name, TextureMatrixParamCache* target);
  void setParamCache(const char* name, TextureTransformParamCache* target);
  // The plug-in's own output, for other plug-ins to find through getOutputParamCache.
  void setOutputParamCache(const char* name, TextureInterface* output);
  void setOutputParamCache(const char* name, TextureFloatInterface* output);
  void setOutputParamCache(const char* name, TextureIntInterface* output);
  void setOutputParamCache(const char* name, TextureVectorInterface* output);
  void setOutputParamCache(const char* name, TextureMatrixInterface* output);
  void setOutputParamCache(const char* name, TextureTransformInterface* output);
  // Ignored for an index outside the entries.
  void setParamCacheByIndex(int index, void* target, int flags);
  // Lays the caches of the single-valued plain parameters (types int to texture) out one after the other,
  // unaligned, in one caller record: 4 bytes for int, float and bool, 12 for vector and colour, 16 for
  // acolor, 36 for matrix, 64 for transform, 8 for double, string, object and texture. A list definition
  // takes the same room but stays unregistered: a list cache is a counted array or table, which that room
  // cannot hold. Other types take no room and keep their caches.
  void _setParamCacheStruct(void* record);

  // The output the plug-in registered under the name, when the definition is an output and the output
  // answers the identifier; null otherwise.
  PluginInterface* getOutputParamCache(const char* name, uint64_t interfaceID) const;

  // Fills every registered cache with the value at the time; transforms defined relative to the trace point
  // are cached relative to it.
  void cacheParams(double time, const TracePoint& tracePoint);

  LumoParameterListDesc* desc = nullptr;
  Table<ParamCacheEntry, 100> entries;

 private:
  // The entry index of the name's definition, or -1 (also for a definition beyond the entries).
  int entryIndex(const char* name) const;
  void registerCache(const char* name, void* target, int flags);
};

}  // namespace LmUtils
