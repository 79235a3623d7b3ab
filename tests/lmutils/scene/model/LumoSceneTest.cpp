/*
 * Tests the life of plug-ins in a scene: creation with default values, lookup by name and
 * identifier, deletion and undo, renaming, clearing, and the logging of changes to a queue.
 * Plug-ins also live in a manager, which can hold some that the scene does not list, while their
 * parameter values lie in the scene's data under the plug-in's identifier. So a new identifier or
 * a clear must bring the parameter lists along. Tests that parse scene text have a parser object
 * beside the plug-in of the same name.
 */
#include "lmutils/scene/model/LumoScene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneFixture.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"

using namespace LmUtils;
using namespace SceneFixture;

namespace {

TEST_F(SceneTest, AnIdentifierInUseCreatesNothing) {
  Plugin* p = every("p");
  Plugin* view = scene->newPlugin(kPluginOnlyID, "view", 0);
  ASSERT_NE(p, nullptr);
  // The scene took this plug-in as its render view when it was created. That is why the failed
  // creation of a second one below must be shown to leave the view alone.
  EXPECT_EQ(scene->getRenderView(), LumoPlugin::fromObject(view));
  // A taken identifier has to be refused before anything changes: the list, the names and the
  // render view are all checked afterwards.
  EXPECT_EQ(scene->newPlugin(kEveryParamID, "q", p->pluginID), nullptr);
  EXPECT_EQ(scene->newPluginWithoutParams(kPluginOnlyID, "q", p->pluginID), nullptr);
  EXPECT_EQ(plugins(), (std::vector<Plugin*>{p, view}));
  EXPECT_EQ(scene->findPlugin("q"), nullptr);
  EXPECT_EQ(scene->getRenderView(), LumoPlugin::fromObject(view));
}

TEST_F(SceneTest, TheLatestPluginOfANameHoldsIt) {
  Plugin* first = every("n");
  Plugin* second = every("n");
  EXPECT_EQ(scene->findPlugin("n"), LumoPlugin::fromObject(second));
  scene->deletePlugin(second, 1);
  // The name had passed to the second plug-in and does not fall back to the first, which stays in
  // the scene without being found by name.
  EXPECT_EQ(scene->findPlugin("n"), nullptr);
  EXPECT_EQ(plugins(), std::vector<Plugin*>{first});
  EXPECT_EQ(scene->findPlugin(""), nullptr);
  EXPECT_EQ(scene->findPlugin(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(SceneTest, NewPluginMakesOneDefaultValuePerInputDefinition) {
  Plugin* p = every("p");
  LumoParameterList* list = LumoPlugin::fromObject(p)->paramList;
  const int count = int(sizeof(kEveryParamNames) / sizeof(kEveryParamNames[0]));
  for (int i = 0; i < count; ++i) {
    const bool output = std::string(kEveryParamNames[i]).rfind("out_", 0) == 0;
    // The list has a slot for each definition, in the same order, and those of outputs stay null.
    // Code that walks the list must expect null.
    EXPECT_EQ(list->getParam(i) == nullptr, output) << kEveryParamNames[i];
  }
  // Six of the definitions are outputs and take no value.
  EXPECT_EQ(scene->sceneData->valuesInUse, count - 6);
  EXPECT_EQ(param(p, "out_texture"), nullptr);
  // The defaults of the definitions, as the test library declares them.
  EXPECT_EQ(param(p, "p_int")->getInt(0, 0.0), 1);
  EXPECT_EQ(param(p, "p_float")->getFloat(0, 3.0), 0.5f);
  const Vector v = param(p, "p_vector")->getVector(0, 0.0);
  EXPECT_EQ(std::vector<float>({v.x, v.y, v.z}), std::vector<float>({1, 2, 3}));
  EXPECT_STREQ(param(p, "p_string")->getString(0, 0.0), "text");
  EXPECT_EQ(param(p, "p_int_list")->getCount(0.0), 0);
  EXPECT_STREQ(param(p, "p_double")->getName(), "p_double");
}

TEST_F(SceneTest, AParameterIsMadeWhenFirstAskedFor) {
  Plugin* q = scene->newPluginWithoutParams(kEveryParamID, "q", 0);
  LumoParameterList* list = LumoPlugin::fromObject(q)->paramList;
  // Slot 2 belongs to p_double. The first lookup fills it with the default, and later lookups
  // return the same object.
  EXPECT_EQ(list->getParam(2), nullptr);
  LumoPluginParameter* d = param(q, "p_double");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getDouble(0, 0.0), 2.5);
  EXPECT_EQ(param(q, "p_double"), d);
  EXPECT_EQ(list->getParam(2), d);
  EXPECT_EQ(param(q, "nothing"), nullptr);
  EXPECT_EQ(scene->findPluginParameter(nullptr, "p_double"), nullptr);
  EXPECT_EQ(param(q, nullptr), nullptr);
}

TEST_F(SceneTest, UndoBringsBackTheLatestDeletionWithItsValues) {
  Plugin* a = every("a");
  Plugin* b = every("b");
  const uint64_t bID = b->pluginID;
  LumoPluginParameter* bInt = param(b, "p_int");
  bInt->getInt(0, 0.0);
  // The 0 keeps the values for undo. Deletions pile up with the latest on top, so b comes back
  // before a.
  scene->deletePlugin(a, 0);
  scene->deletePlugin(bID, 0);
  EXPECT_EQ(scene->findPlugin("b"), nullptr);
  EXPECT_TRUE(plugins().empty());

  Plugin* b2 = scene->undoDelete();
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->getPluginDesc()->getPluginID(), kEveryParamID);
  EXPECT_STREQ(b2->getPluginName(), "b");
  EXPECT_NE(b2->pluginID, bID);
  // The plug-in returns under a new identifier, so one saved before the deletion no longer leads
  // to it. Its parameter object is the old one, and the value inside is moved to the new
  // identifier.
  EXPECT_EQ(param(b2, "p_int"), bInt);
  EXPECT_EQ(value(b2, "p_int")->pluginId, b2->pluginID);
  EXPECT_EQ(scene->findPlugin("b"), LumoPlugin::fromObject(b2));

  Plugin* a2 = scene->undoDelete();
  ASSERT_NE(a2, nullptr);
  EXPECT_STREQ(a2->getPluginName(), "a");
  EXPECT_EQ(scene->undoDelete(), nullptr);

  // Released values are not remembered.
  scene->deletePlugin(a2, 1);
  EXPECT_EQ(scene->undoDelete(), nullptr);
  EXPECT_EQ(plugins(), std::vector<Plugin*>{b2});
}

TEST_F(SceneTest, APluginMadeOutsideTheSceneIsNotDeleted) {
  Plugin* foreign = manager.newPlugin(kEveryParamName, nullptr, 0);
  ASSERT_NE(foreign, nullptr);
  // The scene deletes only what it lists itself, and a null pointer is passed over. Lookup by
  // identifier reaches further and finds the manager's plug-in too, so being found does not mean
  // that the scene will delete it.
  scene->deletePlugin(foreign, 1);
  scene->deletePlugin(nullptr, 1);
  EXPECT_EQ(manager.getPlugin(foreign->pluginID), foreign);
  EXPECT_EQ(scene->findPlugin(foreign->pluginID), LumoPlugin::fromObject(foreign));
  manager.deletePlugin(foreign);
}

TEST_F(SceneTest, DeletingSeveralKeepsTheOthersInOrder) {
  Plugin* holder = scene->newPlugin(kHolderID, "h", 0);
  Plugin* a = every("a");
  Plugin* b = every("b");
  Plugin* c = every("c");
  Plugin* foreign = manager.newPlugin(kEveryParamName, nullptr, 0);
  scene->addImplicitReference(LumoPlugin::fromObject(holder), LumoPlugin::fromObject(a));
  scene->addImplicitReference(LumoPlugin::fromObject(holder), LumoPlugin::fromObject(c));
  // These pointers are taken while the plug-ins exist; after the deletion they serve only for
  // comparison with the recorded calls.
  LumoPlugin* aView = LumoPlugin::fromObject(a);
  LumoPlugin* cView = LumoPlugin::fromObject(c);
  // c listed twice is deleted once.
  Plugin* list[] = {c, nullptr, foreign, a, c};
  scene->deletePlugins(list, 5, 1);
  EXPECT_EQ(plugins(), (std::vector<Plugin*>{holder, b}));
  // The holder is told once for each deleted target, in the order of the list, c before a, with
  // null as the replacement. The null entry, the foreign plug-in and the second c lead to no call.
  ASSERT_EQ(replaceCalls().size(), 2u);
  EXPECT_EQ(replaceCalls()[0].referenced, cView);
  EXPECT_EQ(replaceCalls()[1].referenced, aView);
  EXPECT_EQ(replaceCalls()[1].replacement, nullptr);
  EXPECT_EQ(manager.getPlugin(foreign->pluginID), foreign);
  manager.deletePlugin(foreign);
}

TEST_F(SceneTest, ADeletedHolderIsNeverCalledAgain) {
  Plugin* holder = scene->newPlugin(kHolderID, "h", 0);
  Plugin* target = every("t");
  scene->addImplicitReference(LumoPlugin::fromObject(holder), LumoPlugin::fromObject(target));
  scene->deletePlugin(holder, 1);
  // Deleting the holder has to remove its references too, or this deletion would call into a
  // plug-in that is gone.
  scene->deletePlugin(target, 1);
  EXPECT_TRUE(replaceCalls().empty());

  // A pair added and removed again is not called either; one added twice is called twice.
  Plugin* h2 = scene->newPlugin(kHolderID, "h2", 0);
  Plugin* t2 = every("t2");
  scene->addImplicitReference(LumoPlugin::fromObject(h2), LumoPlugin::fromObject(t2));
  scene->addImplicitReference(LumoPlugin::fromObject(h2), LumoPlugin::fromObject(t2));
  scene->removeImplicitReference(LumoPlugin::fromObject(h2), LumoPlugin::fromObject(t2));
  scene->deletePlugin(t2, 1);
  // Two adds and one remove leave one pair, and so one call.
  EXPECT_EQ(replaceCalls().size(), 1u);
}

class StopAt : public EnumPluginCallback {
 public:
  explicit StopAt(int stop) : stop(stop) {}
  // An answer of 0 ends the enumeration; 1 lets it go on.
  int process(Plugin*) override { return ++calls == stop ? 0 : 1; }
  int stop;
  int calls = 0;
};

TEST_F(SceneTest, EnumerationStopsAtTheCallThatAnswersZero) {
  every("a");
  every("b");
  every("c");
  StopAt second(2);
  // The call that answers 0 is counted as well, hence 2. A null callback just counts the plug-ins.
  EXPECT_EQ(scene->enumPlugins(&second), 2);
  EXPECT_EQ(scene->enumPlugins(nullptr), 3);
}

TEST_F(SceneTest, ReplacingAnIdentifierMovesTheValues) {
  Plugin* holder = scene->newPlugin(kHolderID, "h", 0);
  Plugin* p = every("p");
  const uint64_t oldID = p->pluginID;
  const uint64_t newID = oldID + 1000;
  scene->addImplicitReference(LumoPlugin::fromObject(holder), LumoPlugin::fromObject(p));
  // Just the identifier changes and the object stays. Its values must follow, and the holder is
  // called with the same plug-in as the replacement.
  scene->replacePlugin(oldID, newID);
  EXPECT_EQ(scene->findPlugin(newID), LumoPlugin::fromObject(p));
  EXPECT_EQ(scene->findPlugin(oldID), nullptr);
  EXPECT_EQ(value(p, "p_int")->pluginId, newID);
  EXPECT_EQ(value(p, "p_string")->pluginId, newID);
  ASSERT_EQ(replaceCalls().size(), 1u);
  EXPECT_EQ(replaceCalls()[0].replacement, LumoPlugin::fromObject(p));
  // Deleting it with release finds its values under the new identifier.
  scene->deletePlugin(p, 1);
  // Release looks the values up by identifier, so one left behind under the old identifier would
  // still be in the index here.
  EXPECT_EQ(scene->sceneData->valueIndex.getCount(), 0u);
}

TEST_F(SceneTest, RenamingToNullUnnamesButKeepsTheParsedName) {
  ASSERT_EQ(read("every_param p {}").head, nullptr);
  Plugin* p = scene->findPlugin("p");
  ASSERT_NE(p, nullptr);
  // Null takes the plug-in out of the lookup by name, while the parser still knows its object as
  // p. The plug-in can still be reached by its identifier, as the next rename shows.
  EXPECT_EQ(scene->renamePlugin(p, nullptr), 1);
  EXPECT_EQ(scene->findPlugin("p"), nullptr);
  EXPECT_NE(scene->getParser()->findObject("p"), nullptr);
  EXPECT_EQ(scene->renamePlugin(p->pluginID, "q"), 1);
  EXPECT_EQ(scene->findPlugin("q"), LumoPlugin::fromObject(p));
  EXPECT_EQ(scene->renamePlugin(static_cast<Plugin*>(nullptr), "x"), 0);
  EXPECT_EQ(scene->renamePlugin(uint64_t(0xFFFFFF), "x"), 0);
}

TEST_F(SceneTest, ClearingKeepsParsedObjectsOnlyWhenAsked) {
  for (int flags : {0, LumoScene::kKeepParsedObjects}) {
    // The flag is given when the scene is made, so each round needs a new scene.
    makeScene(flags);
    ASSERT_EQ(read("every_param p {} every_param q {}").head, nullptr);
    scene->clearScene(true, nullptr);
    EXPECT_TRUE(plugins().empty());
    EXPECT_EQ(scene->findPlugin("p"), nullptr);
    EXPECT_EQ(scene->getParser()->getNumObjects(), flags == 0 ? 0 : 2) << flags;
  }
}

TEST_F(SceneTest, PluginsThatSurviveAClearHoldNoFreedValue) {
  Plugin* p = every("p");
  // With false the plug-ins leave the scene but live on in the manager. The clear frees their
  // values, so it also has to empty the slots of their parameter lists, or these would point to
  // freed memory.
  scene->clearScene(false, nullptr);
  EXPECT_TRUE(plugins().empty());
  ASSERT_EQ(manager.getPlugin(p->pluginID), p);
  LumoParameterList* list = LumoPlugin::fromObject(p)->paramList;
  for (int i = 0; i < list->entries.count; ++i) EXPECT_EQ(list->getParam(i), nullptr) << i;
  EXPECT_EQ(scene->sceneData->valuesInUse, 0);
  // The scene no longer lists this plug-in, so it has to be deleted through the manager.
  manager.deletePlugin(p);
}

TEST_F(SceneTest, ClearingThroughARegistryLeavesNoFreedValueBehind) {
  Plugin* named = every("p");
  Plugin* unnamed = every(nullptr);
  // Gives the survivor a value that differs from the default, so that there is something for the
  // clear to free.
  value(unnamed, "p_float")->setFloat(2.0f, 0, 0.0);
  const uint64_t namedId = named->pluginID;
  CommandQueue queue;
  PluginManagerUtilsBase registry;
  registry.configure(&manager, nullptr, &queue);
  scene->clearScene(true, &registry);
  EXPECT_TRUE(plugins().empty());
  EXPECT_EQ(manager.getPlugin(namedId), nullptr);
  // The registry does not delete an unnamed plug-in: it lives on without the values the clear freed.
  ASSERT_EQ(manager.getPlugin(unnamed->pluginID), unnamed);
  LumoParameterList* list = LumoPlugin::fromObject(unnamed)->paramList;
  for (int i = 0; i < list->entries.count; ++i) EXPECT_EQ(list->getParam(i), nullptr) << i;
  registry.logScene();
  // None of the four records is a value change, although p_float was set to 2.0 above: that value
  // went with the clear.
  EXPECT_EQ(queue.getRealNumChanges(), 4u);  // ClearScene, its NewPlugin, SceneLogged, CommitMarker
  manager.deletePlugin(unnamed);
}

TEST_F(SceneTest, UndoOfAParsedPluginReadsItsLastValues) {
  ASSERT_EQ(read("every_param p { p_double = 4.5; p_string = \"s\"; }").head, nullptr);
  scene->deletePlugin(scene->findPlugin("p"), 0);
  EXPECT_EQ(scene->getParser()->findObject("p"), nullptr);
  // The parser's objects are recycled by the next parse.
  ASSERT_EQ(read("every_param r { p_double = 9; p_string = \"t\"; }").head, nullptr);
  Plugin* p = scene->undoDelete();
  ASSERT_NE(p, nullptr);
  // The parser's objects serve r by now, whose p_double is 9, so 4.5 must come from what the
  // deletion kept. The value is not animated, and time 7 gives the same.
  EXPECT_EQ(param(p, "p_double")->getDouble(0, 0.0), 4.5);
  EXPECT_EQ(param(p, "p_double")->getDouble(0, 7.0), 4.5);
  EXPECT_STREQ(param(p, "p_string")->getString(0, 0.0), "s");

  // A plug-in that took a parsed plug-in's name takes the parsed object with it when deleted; the parsed
  // plug-in keeps its values.
  Plugin* r = scene->findPlugin("r");
  scene->deletePlugin(every("r"), 1);
  EXPECT_EQ(scene->getParser()->findObject("r"), nullptr);
  EXPECT_EQ(param(r, "p_double")->getDouble(0, 0.0), 9.0);
  // The parser object behind this value is gone, and a write must still work without it.
  value(r, "p_double")->setDouble(1.0, 0, 0.0);
  EXPECT_EQ(param(r, "p_double")->getDouble(0, 0.0), 1.0);
}

TEST_F(SceneTest, LoggingGoesToTheQueueOnlyWhenOnAndSet) {
  CommandQueue queue;
  // The first clear runs with no queue and the next one with a queue but with logging off; neither
  // leaves a record.
  scene->clearScene(true, nullptr);
  scene->setCommandQueue(&queue);
  scene->clearScene(true, nullptr);
  EXPECT_TRUE(queue.incoming.empty());

  scene->setLogSceneChanges(true);
  EXPECT_TRUE(scene->getLogSceneChanges());
  Plugin* p = every("p");
  // Defaults are never logged, and the queue's switch is as it was.
  EXPECT_TRUE(queue.incoming.empty());
  EXPECT_TRUE(queue.getLogSceneChanges());
  value(p, "p_float")->setFloat(2.0f, 0, 0.0);
  ASSERT_EQ(queue.incoming.count(), 1u);
  EXPECT_EQ(kindOf(queue.incoming[0]), CommandQueue::ParamValueChange);
  EXPECT_EQ(pluginOf(queue.incoming[0]), p->pluginID);
  EXPECT_EQ(textOf(queue.incoming[0]), "p_float");
  // The name, its zero byte, the type, the form and the float.
  EXPECT_EQ(recordHeader(queue.incoming[0]).payloadSize, 7 + 9 + 4);

  scene->clearScene(true, nullptr);
  ASSERT_EQ(queue.incoming.count(), 2u);
  EXPECT_EQ(kindOf(queue.incoming[1]), CommandQueue::ClearScene);
  // The queue is local to this test and the scene belongs to the fixture, which outlives it, so
  // the scene must drop its pointer here.
  scene->setCommandQueue(nullptr);
}

TEST_F(SceneTest, TheSceneItselfHoldsNoChangeBuffer) {
  char buffer[4] = {1, 2, 3, 4};
  int used = 77;
  // The answer is 0 and neither the buffer nor used is written, so a caller cannot rely on used
  // being set to 0.
  EXPECT_EQ(scene->copySceneChangesToBuffer(buffer, 4, used), 0);
  EXPECT_EQ(used, 77);
  EXPECT_EQ(buffer[0], 1);
  // There is no result to check; the call just has to return.
  scene->logParamValueChange(1, "x", buffer, paramtype_int);
}

TEST_F(SceneTest, AWriteReevaluatesTheParametersThatReferToIt) {
  ASSERT_EQ(read("every_param a { p_double = 1; } every_param b { p_double = a.p_double * 2; }").head,
            nullptr);
  Plugin* a = scene->findPlugin("a");
  Plugin* b = scene->findPlugin("b");
  // This read makes b hold a computed 2, so the write to a below has to make it compute again: 3 *
  // 2 = 6.
  EXPECT_EQ(param(b, "p_double")->getDouble(0, 0.0), 2.0);
  value(a, "p_double")->setDouble(3.0, 0, 0.0);
  EXPECT_EQ(param(b, "p_double")->getDouble(0, 0.0), 6.0);
  // b keeps its expression; a's property took a's value.
  Property* bProperty = scene->getParser()->findObject("b")->findProperty("p_double");
  PropertyValue reread;
  ASSERT_EQ(bProperty->getValue(reread, 0.0, 0), 1);
  EXPECT_EQ(reread.getDouble(), 6.0);
  // A second write shows that the first did not put the number 6 in place of b's expression: 5 * 2
  // = 10.
  value(a, "p_double")->setDouble(5.0, 0, 0.0);
  EXPECT_EQ(param(b, "p_double")->getDouble(0, 0.0), 10.0);
}

TEST_F(SceneTest, ValuesOfOnDemandScenesCreateReferencedPlugins) {
  makeScene(LumoScene::kCreateReferencedOnDemand);
  ASSERT_EQ(scene
                ->readBuffer(CharString("every_param a { p_object = b; } every_param b {}"), nullptr, nullptr,
                             0, nullptr)
                .head,
            nullptr);
  // Only a is created. The scene's setting shows up as the createOnDemand flag on the value of
  // p_object, and b stays a parsed object for now.
  Plugin* a = scene->createPlugin(scene->getParser()->findObject("a"), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(value(a, "p_object")->flags & ParamValue::createOnDemand, 0u);
  EXPECT_EQ(scene->findPlugin("b"), nullptr);
  // Reading the reference is what creates b and enters it under its name, so this read changes the
  // scene.
  PluginBase* b = param(a, "p_object")->getObject(0, 0.0, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(scene->findPlugin("b"), b);
}

}  // namespace
