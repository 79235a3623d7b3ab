// The lmscene parser as the scene model and other modules see it. The operation order is fixed: callers
// outside this library call through it.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/scenefile/ParseError.h"

namespace LmUtils {

class Object;
class EnumObjCallback;
class ScenePluginFilter;
class ProgressCallback;
class PStream;

class Parser {
 public:
  // The int results are 1 for success and 0 for failure unless said otherwise.
  virtual int parseFile(const char* fileName, ScenePluginFilter* filter, ProgressCallback* progress) = 0;
  // affixAsSuffix 0 puts the name affix before every object name, anything else after it.
  virtual int parseFile(const char* fileName, ProgressCallback* progress, const char* nameAffix,
                        int affixAsSuffix) = 0;
  virtual void clear() = 0;
  virtual int getNumObjects() = 0;
  // which 0: every object; 2: the objects the last parse added properties to; other: the objects the last
  // parse added. The number of callback calls made.
  virtual int enumObjects(EnumObjCallback* callback, int which) = 0;
  virtual Object* findObject(const char* name) = 0;
  virtual int deleteObject(const char* name) = 0;
  virtual int renameObject(const char* oldName, const char* newName) = 0;
  virtual ParseError getLastError() = 0;
  virtual void setIncludePaths(const char* paths, int replace) = 0;
  virtual ~Parser() = default;
  virtual int parseFileEx(const char* fileName, ScenePluginFilter* filter, ProgressCallback* progress,
                          const char* nameAffix, int affixAsSuffix) = 0;
  virtual int parseBuffer(const CharString& text, ProgressCallback* progress, ScenePluginFilter* filter,
                          const char* nameAffix, int affixAsSuffix) = 0;
  // Takes the stream over.
  virtual int parseStream(PStream* stream, ProgressCallback* progress, ScenePluginFilter* filter,
                          const char* nameAffix, int affixAsSuffix) = 0;
  virtual void setTimeOptions(int timeMode, double time) = 0;
};

}  // namespace LmUtils
