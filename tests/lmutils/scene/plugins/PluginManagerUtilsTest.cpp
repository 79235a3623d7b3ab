/*
 * Exercises PluginManagerUtilsBase, a registry that finds plug-ins by name, records which plug-in
 * refers to which, deletes those that lose their last reference and queues scene changes as
 * records. Most tests run on the RegistryTest fixture and its registry, manager, queue and
 * messages. They create plug-ins with make, attach reference parameters with refer, call scanScene
 * so that the registry learns the references, and then make the change under test. Later groups
 * cover the sharing of bitmap plug-ins and the dependency graph written as a DOT file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "lmutils/scene/commands/ChangeRecord.h"
#include "tests/lmutils/scene/plugins/RegistryDoubles.h"

using namespace LmUtils;
using namespace RegistryDoubles;

namespace {

constexpr int kDetail = ProgressCallback::kLevelDebug;

// Formats an address with %p, whose output depends on the platform, so the expected log texts are
// built at run time instead of being written out.
std::string ptr(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

// Returns the identifiers of the plug-ins that refer to p, not of those p refers to. An
// unregistered plug-in also gives an empty list, so emptiness alone does not prove that p is still
// known.
std::vector<uint64_t> refs(PluginManagerUtilsBase& registry, Plugin* p) {
  std::vector<uint64_t> out;
  PluginInfo* info = registry.getPluginInfo(p);
  if (info != nullptr)
    for (int i = 0; i < info->references.count; ++i) out.push_back(info->references[i]);
  return out;
}

// Counts the records of one kind in the queue's incoming list. The mask is needed because the kind
// field is compared without its other bits.
int queuedKinds(CommandQueue& queue, int kind) {
  int n = 0;
  for (uint64_t i = 0; i < queue.incoming.count(); ++i)
    if ((recordHeader(queue.incoming[i]).kind & kKindMask) == kind) ++n;
  return n;
}

}  // namespace

// Without flags newPlugin returns the plug-in already registered under the name. Flag 1 asks for a
// new one, which is granted once a commit has taken place and the existing plug-in comes from an
// earlier batch; flag 8 lifts the batch condition. commitChanges is what ends a batch, so its
// position between the steps matters.
TEST_F(RegistryTest, NewPluginFindsByNameAndRecreatesOnlyInALaterBatch) {
  bool existed = true;
  Plugin* a = registry.newPlugin("a", "Node", existed, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(registry.getPlugin("a"), LumoPlugin::fromObject(a));
  EXPECT_EQ(queuedKinds(queue, CommandQueue::NewPlugin), 1);
  // Recreate before the first commit is refused.
  EXPECT_EQ(registry.newPlugin("a", "Node", existed, true, false, false), a);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(messages.has(
      kDetail,
      "[PluginManagerUtilsBase::newPlugin] error: recreate flag is set during initial scene export;"));
  EXPECT_TRUE(messages.has(
      kDetail, "[PluginManagerUtilsBase::newPlugin] existing - instance ID=" + std::to_string(a->pluginID) +
                   "; plugin type is \"Node\", plugin name is \"a\" " + ptr(a)));
  // Ends the first batch. From here on a is old enough to be recreated, while b, made next, is
  // not.
  registry.commitChanges();
  // Made in this batch: not recreated.
  Plugin* b = make("b");
  EXPECT_EQ(registry.newPlugin("b", "Node", existed, 1), b);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(messages.has(
      kDetail,
      "[PluginManagerUtilsBase::newPlugin] already exported for this commit batch - won't recreate"));
  // Made in an earlier batch: a new plug-in, replacing it at the next replacePlugin; logged as a replacement.
  Plugin* a2 = registry.newPlugin("a", "Node", existed, 1 | 2);
  ASSERT_NE(a2, nullptr);
  EXPECT_NE(a2, a);
  // The result is a new object, so existed is false even though the name was already taken.
  EXPECT_FALSE(existed);
  EXPECT_EQ(queuedKinds(queue, CommandQueue::ReplacePlugin), 1);
  // The name now finds the newer plug-in (the larger batch) for newPlugin, the first registered for
  // getPlugin.
  EXPECT_EQ(registry.newPlugin("a", "Node", existed, 0), a2);
  EXPECT_EQ(registry.getPlugin("a"), LumoPlugin::fromObject(a));
  // Bit 3 recreates even within the batch.
  Plugin* b2 = registry.newPlugin("b", "Node", existed, 1 | 8);
  EXPECT_NE(b2, b);
  // No manager: nothing.
  PluginManagerUtilsBase bare;
  // Without a configured manager even a valid type name gives null.
  EXPECT_EQ(bare.newPlugin("z", "Node", existed, 0), nullptr);
  EXPECT_EQ(bare.newPlugin("z", "NoSuchType", existed, 0), nullptr);
}

// Uses the chain a to b to c. Dropping a's parameters removes the last reference to b, and
// deleting b does the same to c, while a itself stays.
TEST_F(RegistryTest, DeletingParametersDeletesWhatOnlyTheyReferred) {
  Plugin* a = make("a");
  Plugin* b = make("b");
  Plugin* c = make("c");
  // Saved beforehand because b and c must not be dereferenced once they have been deleted.
  const uint64_t ib = b->pluginID;
  const uint64_t ic = c->pluginID;
  refer(a, "ref", obj(b));
  refer(b, "ref", obj(c));
  registry.scanScene();
  EXPECT_EQ(refs(registry, b), std::vector<uint64_t>{a->pluginID});
  EXPECT_EQ(refs(registry, c), std::vector<uint64_t>{ib});
  // Suspended: nothing goes.
  registry.suspendAutoDelete();
  EXPECT_FALSE(registry.isAutoDeleteSuspensionsZero());
  // Suspension holds back the deletion but not the bookkeeping: b stays alive although its list of
  // referrers is already empty.
  registry.deleteAllParams(a);
  EXPECT_TRUE(alive(b, ib));
  EXPECT_TRUE(refs(registry, b).empty());
  // One resume more than there were suspensions. The counter must stop at zero: if it fell to -1,
  // the next suspend would bring it back to 0 and would not suspend anything.
  registry.resumeAutoDelete();
  registry.resumeAutoDelete();
  EXPECT_TRUE(registry.isAutoDeleteSuspensionsZero());
  registry.suspendAutoDelete();
  EXPECT_FALSE(registry.isAutoDeleteSuspensionsZero());
  registry.resumeAutoDelete();
  // Deleting a's parameters now takes b, and through b's parameters c.
  refer(a, "ref", obj(b));
  // refer changes the parameter alone, so the registry needs another scan to know that b is
  // referred to again.
  registry.scanScene();
  registry.deleteAllParams(a);
  EXPECT_FALSE(alive(b, ib));
  EXPECT_FALSE(alive(c, ic));
  EXPECT_EQ(registry.getPlugin("b"), nullptr);
  EXPECT_TRUE(messages.has(kDetail, "[PluginManagerUtilsBase::deleteParam] Auto-deleting plugin " +
                                        std::to_string(ic) + "(" + ptr(c) + ") (reference count is zero)"));
  // One record each for b and c; a loses its parameters but is not deleted.
  EXPECT_EQ(queuedKinds(queue, CommandQueue::DeletePlugin), 2);
}

// Shows two ways to be spared from automatic deletion: the type Keeper for host and creation flag
// 4 for kept. Both lose their last reference together when the owner's list goes.
TEST_F(RegistryTest, KeptPluginsSurviveTheirLastReference) {
  Plugin* owner = make("owner");
  Plugin* host = make("host", "Keeper");
  Plugin* kept = make("kept", "Node", 4);
  const uint64_t ih = host->pluginID;
  const uint64_t ik = kept->pluginID;
  refer(owner, "textures", list({obj(host), obj(kept)}));
  registry.scanScene();
  registry.deleteAllParams(owner);
  EXPECT_TRUE(alive(host, ih));
  EXPECT_TRUE(alive(kept, ik));
  // deleteUnreferencedPlugins spares them too, and takes the owner nothing refers to.
  const uint64_t io = owner->pluginID;
  registry.deleteUnreferencedPlugins();
  EXPECT_TRUE(alive(host, ih));
  EXPECT_TRUE(alive(kept, ik));
  // The owner is an ordinary Node without the flag and nothing refers to it, so it is the one that
  // is collected.
  EXPECT_FALSE(alive(owner, io));
}

// With a and b referring to each other, following references without a stop condition would not
// end. Scanning, rescanning one plug-in and deleting parameters each have to cope with the cycle.
TEST_F(RegistryTest, AReferenceCycleEndsEveryTraversal) {
  Plugin* a = make("a");
  Plugin* b = make("b");
  const uint64_t ia = a->pluginID;
  const uint64_t ib = b->pluginID;
  refer(a, "ref", obj(b));
  refer(b, "ref", obj(a));
  registry.scanScene();
  EXPECT_EQ(refs(registry, a), std::vector<uint64_t>{ib});
  EXPECT_EQ(refs(registry, b), std::vector<uint64_t>{ia});
  registry.rescanPlugin(a, false);
  // b goes with a's parameter; a, whose parameters are being deleted, is not deleted under the caller.
  registry.deleteAllParams(a);
  EXPECT_FALSE(alive(b, ib));
  EXPECT_TRUE(alive(a, ia));
  // The reference came from b's parameter, so it disappears together with b.
  EXPECT_TRUE(refs(registry, a).empty());
}

TEST_F(RegistryTest, SetParamObjectNeverMakesAPluginReferToItself) {
  Plugin* a = make("a");
  Plugin* b = make("b");
  // Holds b twice, once directly and once in an inner list, to check that the replacement also
  // descends into nested lists.
  RefParam* p = refer(a, "textures", list({obj(b), list({obj(b)})}));
  // The owner is the new plug-in: left alone.
  EXPECT_EQ(registry.setParamObject(a, p, b, a), 0);
  EXPECT_EQ(p->root.items[0].object, b);
  Plugin* c = make("c");
  // The result is 1 although two elements change, so it tells whether something was replaced and
  // not how often.
  EXPECT_EQ(registry.setParamObject(a, p, b, c), 1);
  EXPECT_EQ(p->root.items[0].object, c);
  EXPECT_EQ(p->root.items[1].items[0].object, c);
  EXPECT_TRUE(messages.has(kDetail, "[PluginManagerUtilsBase::setParamObject] Replaced plugin " +
                                        std::to_string(b->pluginID) + "(" + ptr(b) + ") with plugin " +
                                        std::to_string(c->pluginID) + "(" + ptr(c) + ") in " +
                                        std::to_string(a->pluginID) + ".textures"));
  // A null parameter is accepted and counts as nothing replaced.
  EXPECT_EQ(registry.setParamObject(a, nullptr, b, c), 0);
}

// The plug-in is registered even without a name, yet deletePlugin leaves both the object and its
// registry entry in place.
TEST_F(RegistryTest, DeletePluginOfAnUnnamedPluginDoesNothing) {
  Plugin* p = make(nullptr);
  ASSERT_NE(p, nullptr);
  const uint64_t id = p->pluginID;
  registry.deletePlugin(p);
  EXPECT_TRUE(alive(p, id));
  EXPECT_NE(registry.getPluginInfo(p), nullptr);
}

// Both lists have two elements, so each old reference has a counterpart in the new list. b1 and b2
// lose their last referrer and are deleted, while c1 and c2 gain the owner as theirs. The logged
// remark about an unsupported case does not stop the replacement.
TEST_F(RegistryTest, ReplaceParamMovesReferencesElementByElement) {
  Plugin* owner = make("owner");
  Plugin* b1 = make("b1");
  Plugin* b2 = make("b2");
  Plugin* c1 = make("c1");
  Plugin* c2 = make("c2");
  const uint64_t i1 = b1->pluginID;
  const uint64_t i2 = b2->pluginID;
  refer(owner, "textures", list({obj(b1), obj(b2)}));
  registry.scanScene();
  auto* fresh = new RefParam("textures", list({obj(c1), obj(c2)}));
  registry.replaceParam(owner, fresh, 0.0);
  EXPECT_TRUE(
      messages.has(kDetail, "[PluginManagerUtilsBase::replaceParam] probably this case is unsupported"));
  EXPECT_FALSE(alive(b1, i1));
  EXPECT_FALSE(alive(b2, i2));
  EXPECT_EQ(refs(registry, c1), std::vector<uint64_t>{owner->pluginID});
  EXPECT_EQ(refs(registry, c2), std::vector<uint64_t>{owner->pluginID});
  // Compares pointers: the parameter object passed in is installed itself, not a copy of it.
  EXPECT_EQ(LumoPlugin::fromObject(owner)->getParameter("textures"), fresh);
  // A parameter the owner does not have yet is put in place with its references.
  Plugin* d = make("d");
  auto* single = new RefParam("ref", obj(d));
  registry.replaceParam(owner, single, 0.0);
  EXPECT_TRUE(
      messages.has(kDetail, "[PluginManagerUtilsBase::replaceParam] there is no param with such name"));
  EXPECT_EQ(LumoPlugin::fromObject(owner)->getParameter("ref"), single);
  EXPECT_EQ(refs(registry, d), std::vector<uint64_t>{owner->pluginID});
}

// The old list is empty, so there are no old elements to pair with the new one. The parameter must
// still be installed, queued and its reference recorded, which a replacement driven by the old
// elements alone would miss.
TEST_F(RegistryTest, ReplaceParamOverAnEmptyParameterInstallsTheNewOne) {
  Plugin* owner = make("owner");
  Plugin* c = make("c");
  refer(owner, "textures", list({}));
  // Creating the plug-ins has already queued records, so the count is taken here to isolate what
  // replaceParam adds.
  const uint64_t before = queue.incoming.count();
  auto* fresh = new RefParam("textures", list({obj(c)}));
  registry.replaceParam(owner, fresh, 0.0);
  EXPECT_EQ(LumoPlugin::fromObject(owner)->getParameter("textures"), fresh);
  EXPECT_GT(queue.incoming.count(), before);
  EXPECT_EQ(refs(registry, c), std::vector<uint64_t>{owner->pluginID});
}

TEST_F(RegistryTest, ReplacePluginMovesReferencesAndDeletesTheOld) {
  Plugin* owner = make("owner");
  Plugin* a = make("a");
  Plugin* b = make("b");
  const uint64_t ia = a->pluginID;
  RefParam* p = refer(owner, "ref", obj(a));
  registry.scanScene();
  // The last argument asks for the old plug-in to be deleted. The owner's parameter object is kept
  // and merely points to b afterwards.
  registry.replacePlugin(a, b, false, true);
  EXPECT_EQ(p->root.object, b);
  EXPECT_FALSE(alive(a, ia));
  EXPECT_EQ(refs(registry, b), std::vector<uint64_t>{owner->pluginID});
  EXPECT_TRUE(messages.has(kDetail,
                           "[PluginManagerUtilsBase::replacePlugin] end "
                           "-----------------------------------------------------------"));
  // Without deleteOld the old one stays, referred to by the new.
  Plugin* c = make("c");
  registry.replacePlugin(b, c, false, false);
  EXPECT_EQ(p->root.object, c);
  EXPECT_EQ(refs(registry, b), std::vector<uint64_t>{c->pluginID});
}

// The registry must drop its entry along with the plug-in. Otherwise the second newPlugin would
// find the name and return a pointer to a deleted object.
TEST_F(RegistryTest, APluginDeletedWithoutRecursionIsForgotten) {
  Plugin* a = make("a");
  refer(a, "x", obj(nullptr));
  registry.deletePluginAndParamsNonRecursive(a);
  EXPECT_EQ(registry.getPlugin("a"), nullptr);
  bool existed = true;
  Plugin* again = registry.newPlugin("a", "Node", existed, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(registry.getPlugin("a"), LumoPlugin::fromObject(again));
}

TEST_F(RegistryTest, LogSceneLogsEveryPluginOfTheManager) {
  make("a");
  make("b");
  registry.logScene();
  uint64_t end = 0;
  // With a null buffer the call just reports the number of bytes needed; the second call copies
  // into a buffer of that size.
  const int size = queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::AllChanges);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  queue.copySceneChangesToBuffer(buffer.data(), 0, end, CommandQueue::AllChanges);
  std::vector<int> kinds;
  // Walks the records by size. The first starts at byte 16, and each takes 32 bytes plus its
  // payload, so a payload of 8 at offset 16 puts the next record at 56.
  for (size_t at = 16; at < buffer.size();
       at += 32 + static_cast<size_t>(recordHeader(&buffer[at]).payloadSize))
    kinds.push_back(recordHeader(&buffer[at]).kind & kKindMask);
  // The x parameters are the plug-ins' only parameters with a value.
  EXPECT_EQ(kinds.front(), CommandQueue::ClearScene);
  EXPECT_EQ(kinds.back(), CommandQueue::CommitMarker);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), int(CommandQueue::NewPlugin)), 2);
}

// ---- bitmap plug-ins

namespace {

// Defaults for one bitmap request. A test changes single fields between calls, so a different
// result can be traced to that one setting.
struct BitmapRequest {
  const char* file = "a.png";
  int frameSequence = 0;
  int frameOffset = 0;
  int frameNumber = 0;
  int flags = 0;
  int colorSpace = 1;
  float gamma = 2.2f;
  const char* prefix = nullptr;
};

// Passes the varying settings on and fixes the rest, so two equal requests agree in every argument
// of newBitmapPlugin.
Plugin* request(PluginManagerUtilsBase& registry, const BitmapRequest& r, bool& existed) {
  return registry.newBitmapPlugin(r.file, 1, r.frameSequence, r.frameOffset, r.frameNumber, 1.0f, r.flags,
                                  existed, false, r.colorSpace, r.gamma, nullptr, nullptr, 0, 0, 1.0f,
                                  r.prefix);
}

}  // namespace

// A request with equal settings gets the existing plug-in back instead of a second one. Whether
// the file is to be loaded is not part of the comparison; it is applied to the shared plug-in
// instead.
TEST_F(RegistryTest, EqualBitmapRequestsShareOnePlugin) {
  bool existed = true;
  BitmapRequest r;
  // Flag 2 asks for the file not to be loaded, which shows as load_file 0.
  r.flags = 2;
  Plugin* first = request(registry, r, existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  // The name combines a running number with the gamma, whose decimal point becomes an underscore:
  // number 0 and gamma 2.2 give 0_g2_2.
  EXPECT_STREQ(first->getPluginName(), "bitmapBuffer_0_g2_2");
  LumoPlugin* lumo = LumoPlugin::fromObject(first);
  EXPECT_EQ(lumo->getParameter("load_file")->getInt(0, 0.0), 0);
  EXPECT_STREQ(lumo->getParameter("rgb_color_space")->getString(0, 0.0), "raw");
  // Equal settings, loading wanted: the same plug-in, now loading.
  r.flags = 0;
  EXPECT_EQ(request(registry, r, existed), first);
  EXPECT_TRUE(existed);
  // The second request did not carry flag 2, so the shared plug-in is switched to loading in
  // place.
  EXPECT_EQ(lumo->getParameter("load_file")->getInt(0, 0.0), 1);
  // Frame offset and number are not compared for a single image.
  r.frameOffset = 4;
  r.frameNumber = 9;
  EXPECT_EQ(request(registry, r, existed), first);
  // The cache is looked up by exact text.
  r.file = "A.PNG";
  Plugin* upper = request(registry, r, existed);
  EXPECT_NE(upper, first);
  // The running number is 1 because the two reuses before it did not take a number.
  EXPECT_STREQ(upper->getPluginName(), "bitmapBuffer_1_g2_2");
}

// A difference of 0.0000005 still counts as equal and one of 0.000002 does not.
TEST_F(RegistryTest, BitmapGammaMatchesWithinAMillionth) {
  bool existed = false;
  BitmapRequest r;
  r.gamma = 1.0f;
  Plugin* first = request(registry, r, existed);
  r.gamma = 1.0f + 5e-7f;
  EXPECT_EQ(request(registry, r, existed), first);
  r.gamma = 1.0f + 2e-6f;
  Plugin* second = request(registry, r, existed);
  EXPECT_NE(second, first);
  EXPECT_STREQ(first->getPluginName(), "bitmapBuffer_0_g1");
  // Both names end in g1 because the difference is too small to show in the text. The running
  // number keeps the names distinct.
  EXPECT_STREQ(second->getPluginName(), "bitmapBuffer_1_g1");
}

// The colour space decides the part after _g. Value 0 gives 1_0 whatever the gamma, 2 gives sRGB,
// 1 gives the gamma itself, and 7 leaves it empty. A prefix goes in front of the whole name. The
// cases share one registry, so their order fixes the running numbers 0 to 3 in the expected names.
TEST_F(RegistryTest, GeneratedBitmapNames) {
  struct Case {
    int colorSpace;
    float gamma;
    const char* prefix;
    const char* name;
  };
  const Case cases[] = {{0, 2.2f, nullptr, "bitmapBuffer_0_g1_0"},
                        {2, 2.2f, nullptr, "bitmapBuffer_1_gsRGB"},
                        {7, 2.2f, nullptr, "bitmapBuffer_2_g"},
                        {1, 2.2f, "tex_", "tex_bitmapBuffer_3_g2_2"}};
  for (const Case& c : cases) {
    BitmapRequest r;
    r.colorSpace = c.colorSpace;
    r.gamma = c.gamma;
    r.prefix = c.prefix;
    bool existed = true;
    Plugin* p = request(registry, r, existed);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->getPluginName(), c.name);
  }
  bool existed = false;
  // A null file name is refused with a null result.
  EXPECT_EQ(registry.newBitmapPlugin(nullptr, 1, 0, 0, 0, 1.0f, 0, existed, false, 0, 1.0f, nullptr, nullptr,
                                     0, 0, 1.0f, nullptr),
            nullptr);
}

// Here the frame offset does separate requests, unlike for a single image. Equal offsets share one
// plug-in, while 2 and 3 give two.
TEST_F(RegistryTest, BitmapFrameSequencesCompareOffsetAndNumber) {
  bool existed = false;
  BitmapRequest r;
  r.frameSequence = 1;
  r.frameOffset = 2;
  Plugin* first = request(registry, r, existed);
  EXPECT_EQ(LumoPlugin::fromObject(first)->getParameter("frame_sequence")->getInt(0, 0.0), 1);
  EXPECT_EQ(request(registry, r, existed), first);
  r.frameOffset = 3;
  EXPECT_NE(request(registry, r, existed), first);
}

// Requests that pass null for the optional texts must match each other, so null has to compare
// equal to null.
TEST_F(RegistryTest, BitmapColourSpaceTextIsComparedAsText) {
  bool existed = false;
  Plugin* first = registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 0, existed, false, 0, 1.0f, nullptr,
                                           nullptr, 0, 0, 1.0f, nullptr);
  Plugin* second = registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 0, existed, false, 0, 1.0f, nullptr,
                                            nullptr, 0, 0, 1.0f, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(existed);
  // This overload takes one argument more: the colour space text, placed before the two PSD names.
  Plugin* other = registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 0, existed, false, 0, 1.0f, "ACEScg",
                                           nullptr, nullptr, 0, 0, 1.0f, nullptr);
  EXPECT_NE(other, first);
  // The PSD names are stored as character codes and compared so.
  Plugin* psd = registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 0, existed, false, 0, 1.0f, "raw", "grp",
                                         "al", 0, 0, 1.0f, nullptr);
  EXPECT_NE(psd, first);
  // One element per character, so "grp" gives 3 and no terminator is stored.
  EXPECT_EQ(LumoPlugin::fromObject(psd)->getParameter("psd_group_name")->getCount(0.0), 3);
  // The stored codes have to match the text of an equal request, or a second plug-in would be made
  // here.
  EXPECT_EQ(registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 0, existed, false, 0, 1.0f, "raw", "grp",
                                     "al", 0, 0, 1.0f, nullptr),
            psd);
}

// Deleting without recursion leaves the plug-in's identifier behind in the bitmap cache. Deleting
// another bitmap plug-in through deletePluginAndParams then clears the cache, and the entry whose
// plug-in cannot be found is reported as a warning.
TEST_F(RegistryTest, ClearingTheBitmapCacheWarnsOfStaleIdentifiers) {
  bool existed = false;
  BitmapRequest r;
  Plugin* stale = request(registry, r, existed);
  const uint64_t staleId = stale->pluginID;
  registry.deletePluginAndParamsNonRecursive(stale);
  // A different gamma keeps this request from matching the entry of the deleted plug-in, so the
  // cache now holds two entries, one stale and one live.
  r.gamma = 3.0f;
  Plugin* live = request(registry, r, existed);
  const uint64_t liveId = live->pluginID;
  registry.deletePluginAndParams(live, false);
  EXPECT_FALSE(alive(live, liveId));
  EXPECT_TRUE(messages.has(ProgressCallback::kLevelWarning, "No BitmapBuffer plugin found with instance ID " +
                                                                std::to_string(staleId) +
                                                                " that corresponds to \"a.png\""));
  // The cache no longer names the deleted plug-in: an equal request makes a new one.
  Plugin* again = request(registry, r, existed);
  EXPECT_FALSE(existed);
  EXPECT_NE(again, nullptr);
}

// ---- the dependency graph

namespace {

// A file that cannot be opened reads as an empty string, so a graph that was not written fails the
// comparison instead of stopping the test.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The graph tests share this path, so each has to write its graph before reading it back.
std::string graphPath() {
  return ::testing::TempDir() + "registry_graph.dot";
}

}  // namespace

// A registry that was not configured still writes a complete graph, including the rank group
// without members.
TEST_F(RegistryTest, AnEmptyRegistryWritesAnEmptyGraph) {
  PluginManagerUtilsBase empty;
  empty.writeDotDependencyGraph(graphPath().c_str());
  EXPECT_EQ(readFile(graphPath()), "digraph {\n\t{rank = min; }\n}\n");
}

TEST_F(RegistryTest, TheGraphShowsParameterAndReferenceEdges) {
  // This descriptor lives on the stack and goes away before the fixture's manager, so the test
  // ends by deleting the plug-ins and unregistering it, in that order.
  TypeDesc mesh{0x54, "GeomStaticMesh", false};
  manager.addPluginDesc(&mesh, nullptr);
  Plugin* sphere = make("Sphere01", "GeomStaticMesh");
  // Gives the sphere a fixed identifier, so its label can be written out literally as
  // [12,GeomStaticMesh].
  manager.setPluginID(sphere, 12);
  Plugin* owner = make("owner");
  Plugin* c = make("c");
  Plugin* host = make("host", "Keeper");
  Plugin* lonelyHost = make("lonely", "Keeper");
  (void)lonelyHost;
  // The positions reappear as index paths in the edge labels: the sphere at position 2 becomes
  // textures[2], and c, first in the list at position 1, becomes textures[1][0]. A single
  // reference such as ref has no index.
  refer(owner, "textures", list({obj(nullptr), list({obj(c)}), obj(sphere)}));
  refer(owner, "ref", obj(host));
  registry.scanScene();
  registry.writeDotDependencyGraph(graphPath().c_str());
  const std::string text = readFile(graphPath());
  const std::string o = "owner [" + std::to_string(owner->pluginID) + ",Node]";
  const std::string cn = "c [" + std::to_string(c->pluginID) + ",Node]";
  const std::string h = "host [" + std::to_string(host->pluginID) + ",Keeper]";
  const std::string s = "Sphere01 [12,GeomStaticMesh]";
  // A green edge runs from the referring plug-in to the one referred to, and a red edge runs back.
  // Keeper plug-ins are drawn as boxes and gathered in the top rank, others as ellipses. Each line
  // is searched for separately, since the order of the lines depends on addresses.
  for (const std::string& line :
       {"\t\"" + o + "\" -> \"" + s + "\" [color=green, label=\"textures[2]\", labelfontcolor=green]\n",
        "\t\"" + o + "\" -> \"" + cn + "\" [color=green, label=\"textures[1][0]\", labelfontcolor=green]\n",
        "\t\"" + o + "\" -> \"" + h + "\" [color=green, label=\"ref\", labelfontcolor=green]\n",
        "\t\"" + s + "\" -> \"" + o + "\" [color=red]\n", "\t\"" + cn + "\" -> \"" + o + "\" [color=red]\n",
        "\t\"" + s + "\" [shape=ellipse]\n", "\t\"" + o + "\" [shape=ellipse]\n",
        "\t\"" + h + "\" [shape=box]\n", "\t{rank = min; \"" + h + "\"; }\n}\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // A Keeper without any references does not appear, neither as a node nor in the rank group.
  EXPECT_EQ(text.find("lonely"), std::string::npos);
  EXPECT_EQ(text.rfind("digraph {\n", 0), 0u);
  manager.deleteAllPlugins();
  manager.removePluginDesc(&mesh, nullptr);
}

TEST_F(RegistryTest, TheGraphFileIsNodesThenEdgesThenTheTopRank) {
  Plugin* o = make("o");
  Plugin* c = make("c");
  refer(o, "ref", obj(c));
  registry.scanScene();
  registry.writeDotDependencyGraph(graphPath().c_str());
  const std::string on = "o [" + std::to_string(o->pluginID) + ",Node]";
  const std::string cn = "c [" + std::to_string(c->pluginID) + ",Node]";
  const std::string oNode = "\t\"" + on + "\" [shape=ellipse]\n";
  const std::string cNode = "\t\"" + cn + "\" [shape=ellipse]\n";
  const std::string oEdge =
      "\t\"" + on + "\" -> \"" + cn + "\" [color=green, label=\"ref\", labelfontcolor=green]\n";
  const std::string cEdge = "\t\"" + cn + "\" -> \"" + on + "\" [color=red]\n";
  // Plug-ins in the order of their addresses.
  const bool oFirst = std::less<Plugin*>()(o, c);
  const std::string expected = "digraph {\n" +
                               (oFirst ? oNode + cNode + oEdge + cEdge : cNode + oNode + cEdge + oEdge) +
                               "\t{rank = min; }\n}\n";
  EXPECT_EQ(readFile(graphPath()), expected);
  // A path that cannot be opened writes nothing and reports nothing.
  const size_t before = messages.messages.size();
  registry.writeDotDependencyGraph("/nonexistent-folder/graph.dot");
  EXPECT_EQ(messages.messages.size(), before);
}

// Repeats the sharing check with the bitmap type of a real loaded library instead of the fixture's
// types. The registry is configured with a null queue, so creating and deleting must also work
// without recording changes.
TEST(Registry, BitmapPluginsOfTheLoadedLibraryAreShared) {
  DefaultPluginManager manager;
  ASSERT_NE(manager.loadPlugins((std::string(KYX_PLUGTEST_DIR) + "/pair/*.so").c_str(), nullptr, nullptr),
            nullptr);
  Factory factory;
  PluginManagerUtilsBase registry;
  registry.configure(&manager, &factory, nullptr);
  bool existed = true;
  // The 2 before existed is the flag against loading, and the later 2 is the colour space, which
  // gives the ending gsRGB.
  Plugin* first = registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 2, existed, false, 2, 2.2f, nullptr,
                                           nullptr, 0, 0, 1.0f, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_STREQ(first->getPluginName(), "bitmapBuffer_0_gsRGB");
  LumoPlugin* lumo = LumoPlugin::fromObject(first);
  EXPECT_STREQ(lumo->getParameter("file")->getString(0, 0.0), "a.png");
  EXPECT_EQ(lumo->getParameter("color_space")->getInt(0, 0.0), 2);
  EXPECT_EQ(lumo->getParameter("load_file")->getInt(0, 0.0), 0);
  EXPECT_EQ(registry.newBitmapPlugin("a.png", 1, 0, 0, 0, 1.0f, 0, existed, false, 2, 2.2f, nullptr, nullptr,
                                     0, 0, 1.0f, nullptr),
            first);
  EXPECT_TRUE(existed);
  EXPECT_EQ(lumo->getParameter("load_file")->getInt(0, 0.0), 1);
  registry.deletePluginAndParams(first, false);
  // All parameters that were created for the bitmap plug-in must be gone from the factory after
  // the deletion.
  EXPECT_EQ(factory.params.getCount(), 0u);
  manager.deleteAllPlugins();
}

// Checks that freeMem returns the registry to its unconfigured state, after which configure can
// set it up again with the same objects.
TEST_F(RegistryTest, FreeMemDeletesEveryRegisteredPluginAndForgetsTheConfiguration) {
  Plugin* a = make("a");
  const uint64_t ia = a->pluginID;
  // Moves past the first batch. Without this commit the refusal at the end would prove nothing,
  // because recreation is refused before the first commit anyway.
  registry.commitChanges();
  registry.freeMem();
  EXPECT_FALSE(alive(a, ia));
  EXPECT_EQ(registry.getPlugin("a"), nullptr);
  EXPECT_EQ(registry.getCommandQueue(), nullptr);
  EXPECT_EQ(registry.getPluginManager(), nullptr);
  EXPECT_EQ(registry.getFactory(nullptr), nullptr);
  // Back to the first batch: a recreate is refused again.
  registry.configure(&manager, &factory, &queue);
  make("b");
  // Flag 1 asks for a recreation. The message must occur exactly once, so this call alone may have
  // caused it.
  make("b", "Node", 1);
  EXPECT_EQ(
      messages.count(
          "[PluginManagerUtilsBase::newPlugin] error: recreate flag is set during initial scene export;"),
      1);
}

// Element 0 is an object and is returned. Element 1 is a list and gives null even though it
// contains an object, so the lookup does not descend. A null parameter gives null as well.
TEST_F(RegistryTest, GetNestedLumoPluginAnswersObjectElementsOnly) {
  Plugin* b = make("b");
  RefParam p("textures", list({obj(b), list({obj(b)})}));
  EXPECT_EQ(getNestedLumoPlugin(&p, 0), b);
  EXPECT_EQ(getNestedLumoPlugin(&p, 1), nullptr);
  EXPECT_EQ(getNestedLumoPlugin(nullptr, 0), nullptr);
}
