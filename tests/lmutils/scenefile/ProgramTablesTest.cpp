/*
 * Exercises the tables a parsed scene program keeps about its objects: the linked list, the lookup
 * by name and the set keyed by type and name, which must agree while objects are added, merged,
 * renamed and removed. Each test parses short texts through ParsedText, then reads the resulting
 * program or changes it directly and compares the tables again. The later tests parse with a
 * reference index in the context, so that a filter's renaming of an object also reaches
 * expressions that mention it. Live counts of the object pool show whether a merged or removed
 * node was given back.
 */
#include <string>
#include <vector>

#include "ParsedText.h"

namespace LmUtils {
namespace {

using testing::ParsedText;
using testing::shape;

// The order is newest first, since additions go to the head: a text defining c, then d, gives d,
// c. The result is a copy of the pointers, so it can be handed to filterObjects as an array.
std::vector<ObjectAST*> listOf(ProgramAST* program) {
  std::vector<ObjectAST*> objects;
  for (ObjectAST* o = program->head; o != nullptr; o = o->next) objects.push_back(o);
  return objects;
}

// A missing property gives null, so callers that cast the result check it before use.
ExpressionAST* valueOf(ObjectAST* object, const char* name) {
  PropertyAST* p = ParsedText::property(object, name);
  return p ? p->value : nullptr;
}

TEST(ProgramTables, RedefinitionMergesIntoTheFirstObject) {
  ParsedText parsed("Node box { a = List(1, 2); }\nNode box { b = Vector(1, 2, 3); }\n");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  EXPECT_EQ(parsed.program->objectCount, 1);
  EXPECT_NE(ParsedText::property(parsed.program->head, "a"), nullptr);
  EXPECT_NE(ParsedText::property(parsed.program->head, "b"), nullptr);
  // The second definition's own node went back to the pool once its properties had moved to the
  // first.
  EXPECT_EQ(parsed.pools.objectPool.liveCount, 1);
}

TEST(ProgramTables, SameNameOtherTypeAndRemoval) {
  ParsedText parsed("Node box { }\nLight box { }\n");
  ProgramAST* program = parsed.program;
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->objectCount, 2);
  // Lookup by name alone gives the first object defined, the Node, although the Light is at the
  // list's head. Only the set tells the two apart, by type.
  ObjectAST* node = program->findObject("box");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->getType(), "Node");
  ObjectAST* light = program->objectSet.find("Light", "box");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(program->head, light);

  // Removing the head has to make node the new head with no previous link, and must leave the name
  // entry that node holds untouched.
  program->removeObject(light);
  EXPECT_EQ(program->objectCount, 1);
  EXPECT_EQ(program->findObject("box"), node);
  EXPECT_EQ(program->objectSet.find("Node", "box"), node);
  EXPECT_EQ(program->head, node);
  EXPECT_EQ(node->previous, nullptr);

  // This type and name are already taken, so addObject returns the existing node, lists it in
  // changed and releases third. Callers must go on with the returned pointer. The live count of 1
  // also shows that the removed light was released.
  ObjectAST* third = parsed.pools.newObject();
  third->type = "Node";
  third->name = "box";
  Table<ObjectAST*, 100> changed;
  EXPECT_EQ(program->addObject(third, 0, 0, &changed), node);
  EXPECT_EQ(program->objectCount, 1);
  ASSERT_EQ(changed.count, 1);
  EXPECT_EQ(changed[0], node);
  EXPECT_EQ(parsed.pools.objectPool.liveCount, 1);
  EXPECT_EQ(program->findObject(nullptr), nullptr);
  EXPECT_EQ(program->findObject("none"), nullptr);
}

TEST(ProgramTables, RenamingOntoATakenNameKeepsTheFirstInTheSet) {
  ParsedText parsed("Node a { }\nNode b { }\n");
  ProgramAST* program = parsed.program;
  ObjectAST* a = program->findObject("a");
  ObjectAST* b = program->findObject("b");
  // Both objects now carry the same type and name. The set and the name lookup keep a, so b can be
  // reached only through the list.
  program->renameObject(b, "a");
  EXPECT_STREQ(b->getName(), "a");
  EXPECT_EQ(program->objectSet.find("Node", "a"), a);
  EXPECT_EQ(program->findObject("a"), a);
  EXPECT_EQ(program->findObject("b"), nullptr);
  EXPECT_EQ(listOf(program).size(), 2u);
  // Taking the renamed object out leaves the first one where it is.
  program->removeObject(b);
  EXPECT_EQ(program->objectSet.find("Node", "a"), a);
  EXPECT_EQ(program->findObject("a"), a);
  // With b gone, moving a to "c" leaves no entry under the old key.
  program->renameObject(a, "c");
  EXPECT_EQ(program->findObject("c"), a);
  EXPECT_EQ(program->objectSet.find("Node", "a"), nullptr);
}

TEST(ProgramTables, AnonymousDefinitions) {
  // Unnamed definitions merge by type as named ones do: the two Nodes become one and the Light
  // stays apart, which makes 2 objects.
  ParsedText parsed("Node { a = 1; }\nNode { b = 2; }\nLight { }\n");
  ASSERT_NE(parsed.program, nullptr);
  EXPECT_EQ(parsed.program->objectCount, 2);
  ObjectAST* anonymous = parsed.program->findObject("");
  ASSERT_NE(anonymous, nullptr);
  EXPECT_STREQ(anonymous->getType(), "Node");
  EXPECT_NE(ParsedText::property(anonymous, "b"), nullptr);
}

TEST(ProgramTables, MergeLeavesTheOtherProgramEmptyAndReusable) {
  ParsedText first("Node a { x = 1; }\nNode b { }\n");
  ParsedText second("Node c { }\nNode d { }\nNode a { y = 2; }\n");
  Table<ObjectAST*, 100> changed;
  // Both texts' nodes share the first parse's pools only through release; keep the second program's objects
  // with the pools that made them by merging into a program of the same pools.
  ProgramAST* target = second.program;
  ProgramAST* other = new ProgramAST();
  ObjectAST* e = second.pools.newObject();
  e->type = "Node";
  e->name = "e";
  other->addObject(e, 0, 0, nullptr);
  // This one collides with the Node a already in target, while e is new there.
  ObjectAST* a2 = second.pools.newObject();
  a2->type = "Node";
  a2->name = "a";
  other->addObject(a2, 0, 0, nullptr);
  // Target starts as a, d, c. Adding e at the head and folding a2 into the existing a gives 4
  // objects, and changed lists only a because e was not there before.
  target->merge(other, 0, 0, &changed);
  EXPECT_EQ(other->objectCount, 0);
  EXPECT_EQ(other->head, nullptr);
  EXPECT_EQ(other->findObject("e"), nullptr);
  EXPECT_EQ(target->objectCount, 4);
  std::vector<std::string> names;
  for (ObjectAST* o : listOf(target)) names.push_back(o->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"e", "a", "d", "c"}));
  ASSERT_EQ(changed.count, 1);
  EXPECT_STREQ(changed[0]->getName(), "a");
  // The emptied program must still accept objects, so its tables have to be cleared and not just
  // abandoned.
  ObjectAST* again = second.pools.newObject();
  again->type = "Node";
  again->name = "f";
  EXPECT_EQ(other->addObject(again, 0, 0, nullptr), again);
  EXPECT_EQ(other->findObject("f"), again);
  // No ParsedText holds this program, so the test releases it itself.
  other->release();
}

// Notes each object as "type name" before touching it, then passes a new name back through the
// name reference. The answer 0 for "hidden" ends up as bit 0 of that object's flags; other objects
// get 1. The name pointer may be null, so it is checked before a string is built from it.
class RenamingFilter : public ScenePluginFilter {
 public:
  int filter(const CharString& type, CharString& name, Object*) override {
    seen.push_back(std::string(type.ptr()) + " " + (name.ptr() ? name.ptr() : ""));
    if (name.ptr() && std::string(name.ptr()) == "box") name = "box2";
    return name.ptr() && std::string(name.ptr()) == "hidden" ? 0 : 1;
  }
  std::vector<std::string> seen;
};

TEST(ProgramTables, FilterRenamesObjectsAndTheReferencesOfItsParse) {
  ParsedText earlier("Node user1 { x = box.p; }\n");
  ParsedText parsed(
      "Node box { }\nNode hidden { }\nNode user2 { x = box.p; y = box::v; z = box.p[0]; w = box; }\n", "", 0,
      1);
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  // Taken before filtering, in list order, which is why the filter sees user2 first and box last.
  std::vector<ObjectAST*> added = listOf(parsed.program);
  RenamingFilter filter;
  parsed.context->filterObjects(parsed.program, &filter, added.data(), static_cast<int>(added.size()));
  EXPECT_EQ(filter.seen, (std::vector<std::string>{"Node user2", "Node hidden", "Node box"}));
  ObjectAST* box = parsed.program->findObject("box2");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(parsed.program->findObject("box"), nullptr);
  EXPECT_EQ(parsed.program->objectSet.find("Node", "box2"), box);
  // A rejected object stays in the program and can still be found; only its flag marks it.
  EXPECT_EQ(parsed.program->findObject("hidden")->flags & 1, 1);
  EXPECT_EQ(box->flags & 1, 0);
  ObjectAST* user = parsed.program->findObject("user2");
  EXPECT_EQ(shape(valueOf(user, "x")), "prop(box2, p)");
  EXPECT_EQ(shape(valueOf(user, "y")), "runtime(box2, v)");
  // The reference inside an index expression keeps the old name, unlike the plain property,
  // runtime and object forms around it.
  EXPECT_EQ(shape(valueOf(user, "z")), "array(prop(box, p), 0)");
  EXPECT_EQ(shape(valueOf(user, "w")), "obj(box2)");
  // Renaming stops at the parse whose context ran the filter; the earlier text also mentions box
  // and is unchanged.
  EXPECT_EQ(shape(valueOf(earlier.program->head, "x")), "prop(box, p)");

  parsed.context->filterObjects(parsed.program, nullptr, added.data(), static_cast<int>(added.size()));
}

TEST(ProgramTables, ReplacedValuesLeaveTheReferenceIndex) {
  // The second definition replaces x, so b.p and c must leave the index and only the reference d
  // of y remains: one value, one key, one reference.
  ParsedText parsed("Node a { x = b.p + c; y = d; }\nNode a { x = 1; }\n", "", 0, 1);
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  ReferenceIndex* index = parsed.context->referenceIndex;
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->objectValues.getCount(), 1u);
  EXPECT_EQ(index->valueReferences.getKeyCount(), 1u);
  EXPECT_EQ(index->valueReferences.getCount(), 1u);
  EXPECT_EQ(index->pendingReferences.count, 0);
  EXPECT_EQ(index->pendingValues.count, 0);

  // Here the second definition does not touch x, so both of its references, b.p and c, stay.
  ParsedText kept("Node a { x = b.p + c; }\nNode a { y = 1; }\n", "", 0, 1);
  EXPECT_EQ(kept.context->referenceIndex->valueReferences.getCount(), 2u);
  // A value replaced inside its own definition is gone before the definition ends; a renaming filter must not
  // reach its references.
  ParsedText twice("Node box { }\nNode a { x = box.p; x = 1; y = interpolate((0, box)); y = box::v; }\n", "",
                   0, 1);
  ASSERT_NE(twice.program, nullptr) << twice.message();
  EXPECT_EQ(twice.context->referenceIndex->valueReferences.getCount(), 2u);
  std::vector<ObjectAST*> added = listOf(twice.program);
  RenamingFilter filter;
  twice.context->filterObjects(twice.program, &filter, added.data(), static_cast<int>(added.size()));
  ObjectAST* a = twice.program->findObject("a");
  EXPECT_EQ(shape(valueOf(a, "x")), "1");
  auto* y = dynamic_cast<InterpolateExpressionAST*>(valueOf(a, "y"));
  ASSERT_NE(y, nullptr);
  // The second assignment to y joined the interpolation as its last key instead of replacing it.
  // That accounts for the two references counted above, one for each key.
  ASSERT_EQ(y->keyCount, 2);
  EXPECT_EQ(shape(y->firstKey->value), "obj(box2)");
  EXPECT_EQ(shape(y->lastKey->value), "runtime(box2, v)");

  ParsedText unfiltered("Node a { x = b; }\n");
  EXPECT_EQ(unfiltered.context->referenceIndex, nullptr);
}

}  // namespace
}  // namespace LmUtils
