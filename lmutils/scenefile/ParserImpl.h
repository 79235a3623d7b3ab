// The lmscene parser: reads texts from files, buffers and streams into one accumulating program and hands
// out wrappers of its objects and properties. One thread at a time.
#pragma once

#include <cstdint>

#include "lmutils/base/HashMap.h"
#include "lmutils/base/Table.h"
#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/ObjectImpl.h"
#include "lmutils/scenefile/ParseError.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/PropertyImpl.h"
#include "lmutils/scenefile/SourceStack.h"

namespace LmUtils {

class ParseContext;

class ParserImpl : public Parser {
 public:
  static constexpr uint32_t kIndexMapSize = 10;
  static constexpr float kIndexMapMaxLoad = 0.8f;
  static constexpr float kIndexMapMinLoad = 0.25f;

  ParserImpl();
  ParserImpl(const ParserImpl&) = delete;
  ParserImpl& operator=(const ParserImpl&) = delete;

  int parseFile(const char* fileName, ScenePluginFilter* filter, ProgressCallback* progress) override;
  int parseFile(const char* fileName, ProgressCallback* progress, const char* nameAffix,
                int affixAsSuffix) override;
  void clear() override;
  int getNumObjects() override { return objects.count - removedCount; }
  int enumObjects(EnumObjCallback* callback, int which) override;
  Object* findObject(const char* name) override;
  int deleteObject(const char* name) override;
  int renameObject(const char* oldName, const char* newName) override;
  ParseError getLastError() override { return lastError; }
  void setIncludePaths(const char* paths, int replace) override;
  ~ParserImpl() override;
  int parseFileEx(const char* fileName, ScenePluginFilter* filter, ProgressCallback* progress,
                  const char* nameAffix, int affixAsSuffix) override;
  int parseBuffer(const CharString& text, ProgressCallback* progress, ScenePluginFilter* filter,
                  const char* nameAffix, int affixAsSuffix) override;
  int parseStream(PStream* stream, ProgressCallback* progress, ScenePluginFilter* filter,
                  const char* nameAffix, int affixAsSuffix) override;
  void setTimeOptions(int mode, double value) override;

  ProgramAST* root = nullptr;
  ParseError lastError;
  Table<ObjectImpl*, -1> objects;
  HashMap<uint64_t, int> indexMap;
  int removedCount = 0;
  Table<ObjectAST*, 100> changedObjects;
  SourceStack sources;
  int firstNewIndex = 0;
  NodePool<ObjectImpl> objectWrappers;
  NodePool<PropertyImpl> propertyWrappers;
  ASTPools pools;
  int timeMode = 0;
  double time = 0.0;

 private:
  // The parse of the main source just pushed: 1, or 0 with the last error set.
  int run(ScenePluginFilter* filter, const char* nameAffix, int affixAsSuffix);
  int decorateAndMerge(ProgramAST* program, ParseContext& context, ScenePluginFilter* filter);
  ObjectImpl* wrapObject(ObjectAST* node);
  void wrapNewProperties(ObjectImpl* wrapper);
  // Squeezes out empty entries (keeping the index map's positions current), then sets the count.
  bool resizeObjects(int count);
  void freeWrappers();
  // Before a later text is merged: references and records of the text that name a property or object the
  // merge will release are pointed at the root's survivor instead.
  void pointAtSurvivors(ProgramAST* program);
  // Before an object is removed: references to its properties are unbound and its own references leave no
  // records behind in other properties.
  void detachObject(ObjectAST* node);
};

}  // namespace LmUtils
