// The reference index of a parse that has a scene plug-in filter.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/HashMultiMap.h"
#include "lmutils/base/Table.h"
#include "lmutils/scenefile/AST.h"

namespace LmUtils {

// Where the references of a parse stand, so that a filter's renames reach every reference to a renamed
// object that this parse read.
class ReferenceIndex {
 public:
  using Map = HashMultiMap<const void*, AST*>;

  ReferenceIndex();
  ReferenceIndex(const ReferenceIndex&) = delete;
  ReferenceIndex& operator=(const ReferenceIndex&) = delete;

  void addPendingReference(ReferenceExpressionAST* node);
  void endProperty(ExpressionAST* value);
  void endObject(ObjectAST* object, int isNew);
  // renames: old name to new name.
  void renameReferences(const StringHashMap<CharString>& renames);

  Map objectValues;
  Table<ExpressionAST*, 100> pendingValues;
  Map valueReferences;
  Map currentValueReferences;
  Table<ReferenceExpressionAST*, 100> pendingReferences;
};

}  // namespace LmUtils
