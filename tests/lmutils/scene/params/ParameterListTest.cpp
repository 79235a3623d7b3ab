/*
 * Exercises parameter lists from description to cached value. A test describes parameters, makes a
 * list from the description, registers addresses of local variables as caches and then calls
 * cacheParams, which writes through those addresses. Parameters are held by pointer, so a test may
 * change one in place and only needs to cache again to see the effect. Registered variables and
 * parameters must therefore outlive the cacheParams calls that use them. Further tests cover entry
 * lookup, enumeration, output registrations and laying caches out in one raw record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using namespace ParamDoubles;

namespace {

// Subtracting this point changes no offset, so tests that are not about transforms can ignore the
// trace point.
const TracePoint kOrigin{0, 0, 0};

// A list made from a description, deleted with the fixture.
struct ListOf {
  explicit ListOf(LumoParameterListDesc& desc) : list(desc.newParameterList()) {}
  // Each test declares its description before the ListOf, so reverse destruction order deletes the
  // list while the description still exists.
  ~ListOf() { LumoParameterListDesc::deleteParameterList(list); }
  LumoParameterList* operator->() { return list; }
  LumoParameterList* list;
};

TEST(LumoParameterList, IntCachesTheDefaultOrTheParameterAtTheTime) {
  LumoParameterListDesc desc;
  desc.addParamInt("i", 7, -1, nullptr, nullptr);
  ListOf list(desc);
  int cache = -1;
  list->setParamCache("i", &cache);
  list->cacheParams(1.5, kOrigin);
  EXPECT_EQ(cache, 7);
  // The last argument is the time at which the parameter answers with its value. Caching 3
  // therefore also shows that cacheParams hands its own time, 1.5, on to the parameter.
  FixedParam p("i", paramtype_int, 1.5);
  p.intValue = 3;
  EXPECT_EQ(list->setParameter(&p), 1);
  list->cacheParams(1.5, kOrigin);
  EXPECT_EQ(cache, 3);
}

TEST(LumoParameterList, TransformsRelativeToTheTracePoint) {
  LumoParameterListDesc desc;
  const Matrix identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // The second argument decides whether the trace point is subtracted. With 1, the offset (10, 0,
  // 0) seen from (4, 1, 0) becomes (6, -1, 0); with 0, as for "simd" below, it stays (10, 0, 0).
  desc.addParamTransform("trace", 1, Transform{identity, {10, 0, 0}}, -1, nullptr, nullptr);
  desc.addParamTransform("plain", 1, Transform{identity, {10, 0, 0}}, -1, nullptr, nullptr);
  desc.addParamTransform("simd", 0, Transform{identity, {10, 0, 0}}, -1, nullptr, nullptr);
  ListOf list(desc);
  // The cache's type selects the form that is written: double offsets, plain floats or four-float
  // vectors. The three registrations differ in nothing else.
  TraceTransform trace{};
  Transform plain{};
  simd::Transform3x4f four{};
  list->setParamCache("trace", &trace);
  list->setParamCache("plain", &plain);
  list->setParamCache("simd", &four);
  list->cacheParams(0.0, TracePoint{4, 1, 0});
  EXPECT_EQ(std::vector<double>({trace.offset[0], trace.offset[1], trace.offset[2]}),
            std::vector<double>({6, -1, 0}));
  EXPECT_EQ(trace.matrix.col[1].y, 1.0f);
  EXPECT_EQ(std::vector<float>({plain.offset.x, plain.offset.y, plain.offset.z}),
            std::vector<float>({6, -1, 0}));
  // The fourth float repeats the third, so w is 0 for the offset, while the matrix column (0, 0,
  // 1) below ends in a second 1.
  EXPECT_EQ(std::vector<float>({four.offset.x, four.offset.y, four.offset.z, four.offset.w}),
            std::vector<float>({10, 0, 0, 0}));
  EXPECT_EQ(std::vector<float>(
                {four.matrix.col[2].x, four.matrix.col[2].y, four.matrix.col[2].z, four.matrix.col[2].w}),
            std::vector<float>({0, 0, 1, 1}));

  // A parameter's transform in double precision keeps its offset far from the origin.
  FixedParam p("trace", paramtype_transform);
  // Floats near 1e9 lie 64 apart, so the half would vanish if the offset passed through single
  // precision before the subtraction. Done in doubles, 1e9 + 0.5 - 1e9 gives exactly 0.5.
  p.transform = TraceTransform{identity, {1e9 + 0.5, 2, 3}};
  list->setParameter(&p);
  list->cacheParams(0.0, TracePoint{1e9, 1, 0});
  EXPECT_EQ(std::vector<double>({trace.offset[0], trace.offset[1], trace.offset[2]}),
            std::vector<double>({0.5, 1, 3}));
}

TEST(LumoParameterList, FourFloatFormsRepeatTheThirdFloat) {
  LumoParameterListDesc desc;
  desc.addParamVector("v", Vector{1, 2, 3}, -1, nullptr, nullptr);
  desc.addParamColor("c", Color{0.1f, 0.2f, 0.3f}, -1, nullptr, nullptr);
  desc.addParamMatrix("m", Matrix{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, -1, nullptr, nullptr);
  // This type has a real fourth component, so its alpha of 0.4 has to arrive as it is instead of a
  // repeat of the blue 0.3.
  desc.addParamAColor("a", AColor{0.1f, 0.2f, 0.3f, 0.4f}, -1, nullptr, nullptr);
  ListOf list(desc);
  simd::Vector3f v{};
  simd::Color3f c{};
  simd::Matrix3x3f m{};
  simd::AColor4f a{};
  list->setParamCache("v", &v);
  list->setParamCache("c", &c);
  list->setParamCache("m", &m);
  list->setParamCache("a", &a);
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(std::vector<float>({v.x, v.y, v.z, v.w}), std::vector<float>({1, 2, 3, 3}));
  EXPECT_EQ(std::vector<float>({c.r, c.g, c.b, c.w}), std::vector<float>({0.1f, 0.2f, 0.3f, 0.3f}));
  EXPECT_EQ(std::vector<float>({m.col[1].x, m.col[1].y, m.col[1].z, m.col[1].w}),
            std::vector<float>({4, 5, 6, 6}));
  EXPECT_EQ(a.a, 0.4f);
  // Registering the same name again points the entry at a cache of another type, here the
  // three-float form, which has no fourth float to fill.
  Vector plain{};
  list->setParamCache("v", &plain);
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(plain.z, 3.0f);
}

// A plug-in whose parameter list has a colour texture output.
class OutputPlugin : public ListPlugin {
 public:
  // The base constructor has to make paramList first, because the output is registered on it
  // straight away. This needs a description that has an output called "out"; the texture stays
  // owned by the caller.
  explicit OutputPlugin(LumoParameterListDesc* desc, TextureInterface* output) : ListPlugin(desc) {
    paramList->setOutputParamCache("out", output);
  }
};

TEST(LumoParameterList, ColourTextureCaches) {
  LumoParameterListDesc desc;
  desc.addParamTexture("tex", AColor{0.2f, 0.3f, 0.4f, 1.0f}, -1, nullptr, nullptr);
  ListOf list(desc);
  TextureInterface* cache = nullptr;
  list->setParamCache("tex", &cache);
  const NoContext context;

  // No parameter: nothing to texture with.
  list->cacheParams(0.0, kOrigin);
  // The description does hold a default colour, but a texture cache does not fall back to it while
  // no parameter is set.
  EXPECT_EQ(cache, nullptr);

  // A named output of an object without a parameter list: the definition's constant view.
  BareParam plain("plain");
  FixedParam p("tex", paramtype_texture);
  p.objects = {&plain};
  p.outputName = "out";
  list->setParameter(&p);
  list->cacheParams(0.0, kOrigin);
  ASSERT_NE(cache, nullptr);
  // The view answers with the definition as its plug-in, which shows that the constant comes from
  // the list's own description. The blue of 0.4 checked next is that default's third component.
  EXPECT_EQ(cache->getPlugin(), static_cast<PluginBase*>(const_cast<ParamDef*>(desc.getParamDef(0))));
  EXPECT_EQ(cache->getTexColor(context).b, 0.4f);

  // A named output that the plug-in registered.
  LumoParameterListDesc outputs;
  outputs.addOutputParamTexture("out", nullptr, nullptr);
  LumoParameterListDesc other;
  other.addParamTexture("constant", AColor{0.9f, 0.9f, 0.9f, 1.0f}, -1, nullptr, nullptr);
  // A parameter definition is itself a texture interface, so a definition from an unrelated
  // description can play the produced texture. Its colour differs from the default of "tex", and
  // its address tells the two apart.
  ParamDef* produced = &other.params.data[0];
  OutputPlugin producer(&outputs, produced);
  // The list already points at p, so swapping its object takes effect at the next cacheParams
  // without another setParameter.
  p.objects = {&producer};
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(cache, static_cast<TextureInterface*>(produced));
  // An output name the producer does not have: null.
  p.outputName = "missing";
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(cache, nullptr);

  // A plain reference: the object's texture interface, or null when it has none.
  p.outputName = nullptr;
  p.objects = {&plain};
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(cache, nullptr);
  // The definition offers a texture interface of its own, so a reference without an output name
  // resolves to the object itself.
  p.objects = {produced};
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(cache, static_cast<TextureInterface*>(produced));
}

TEST(LumoParameterList, TextureWithoutDefaultAndTypedTextures) {
  LumoParameterListDesc desc;
  // No default value is given here, whereas "i" has 4. With the same unresolvable output "x" on
  // both parameters, the float cache ends up null and the integer cache gets a constant view that
  // returns 4.
  desc.addParamTextureFloat("f", -1, nullptr, nullptr);
  desc.addParamTextureInt("i", 4, -1, nullptr, nullptr);
  ListOf list(desc);
  TextureFloatInterface* f = nullptr;
  TextureIntInterface* i = nullptr;
  list->setParamCache("f", &f);
  list->setParamCache("i", &i);
  BareParam plain("plain");
  FixedParam pf("f", paramtype_texture_float), pi("i", paramtype_texture_int);
  pf.objects = {&plain};
  pf.outputName = "x";
  pi.objects = {&plain};
  pi.outputName = "x";
  list->setParameter(&pf);
  list->setParameter(&pi);
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(f, nullptr);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->getTexInt(NoContext()), 4);
}

TEST(LumoParameterList, ObjectCaches) {
  LumoParameterListDesc desc;
  // An interface identifier of 0 asks nothing of the object, so any plug-in object is accepted.
  // The following -1 makes a single value, while the 0 in the next definition makes a list.
  desc.addParamPlugin("one", 0, -1, nullptr, nullptr);
  desc.addParamPlugin("many", EXT_TEXTURE, 0, nullptr, nullptr);
  ListOf list(desc);
  // Starting from a non-null pointer makes it visible that registering the cache already clears
  // it, before any cacheParams call.
  PluginBase* one = &desc.params.data[0];
  LumoPluginList many;
  list->setParamCache("one", &one);
  EXPECT_EQ(one, nullptr);
  list->setParamCache("many", &many);
  // The list is filled beforehand so that the check for 0 proves that caching without a parameter
  // empties it.
  many.setCount(3, false);
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(one, nullptr);
  EXPECT_EQ(many.count, 0);

  // Count -1 from the parameter is no element of a list.
  LumoParameterListDesc textures;
  textures.addParamTexture("t", AColor{}, -1, nullptr, nullptr);
  ParamDef* texture = &textures.params.data[0];
  BareParam plain("plain");
  FixedParam p("many", paramtype_object);
  // One element has the required texture interface, one lacks it and one is null. Once the count
  // is 3, the positions are kept and only the first stays non-null.
  p.objects = {texture, &plain, nullptr};
  list->setParameter(&p);
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(many.count, 0);
  // Elements lacking the required interface become null.
  p.count = 3;
  list->cacheParams(0.0, kOrigin);
  ASSERT_EQ(many.count, 3);
  EXPECT_EQ(many[0], static_cast<PluginBase*>(texture));
  EXPECT_EQ(many[1], nullptr);
  EXPECT_EQ(many[2], nullptr);

  FixedParam single("one", paramtype_object);
  single.objects = {&plain};
  list->setParameter(&single);
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(one, static_cast<PluginBase*>(&plain));
  // A named output of an object without a parameter list: the object itself.
  single.outputName = "out";
  // Unlike a texture cache, which turns to the definition's constant in this case, an object cache
  // falls back to the referenced object.
  list->cacheParams(0.0, kOrigin);
  EXPECT_EQ(one, static_cast<PluginBase*>(&plain));
}

TEST(LumoParameterList, ListCachesShareTheParametersArrays) {
  LumoParameterListDesc desc;
  desc.addParamInt("ints", 0, 0, nullptr, nullptr);
  desc.addParamFloat("floats", 0.0f, 0, nullptr, nullptr);
  desc.addParamString("strings", "x", 0, nullptr, nullptr);
  desc.addParamString("text", "default", -1, nullptr, nullptr);
  ListOf list(desc);
  PtrArray<int> ints;
  PtrArray<float> floats;
  Table<CharString, 100> strings;
  CharString text;
  list->setParamCache("ints", &ints);
  list->setParamCache("floats", &floats);
  list->setParamCache("strings", &strings);
  list->setParamCache("text", &text);
  // One entry is put in before caching, so that the test can tell a table left alone from one that
  // was cleared.
  strings.setCount(1, false);
  strings[0] = "kept";
  list->cacheParams(0.0, kOrigin);
  // Without parameters: counted empty arrays, the default text, and the string table as it was.
  EXPECT_EQ(ints.count, 0);
  EXPECT_NE(ints.owner, nullptr);
  EXPECT_NE(floats.owner, nullptr);
  EXPECT_STREQ(text.ptr(), "default");
  ASSERT_EQ(strings.count, 1);
  EXPECT_STREQ(strings[0].ptr(), "kept");

  FixedParam pi("ints", paramtype_int);
  // The owner records malloc and free as its allocator pair, so it and the data block below both
  // have to come from malloc. Its count of 1 stands for the reference held by pi.intList.
  auto* owner = static_cast<PtrArrayHeapOwner*>(malloc(sizeof(PtrArrayHeapOwner)));
  *owner = PtrArrayHeapOwner{malloc, free, 1};
  pi.intList.data = static_cast<int*>(malloc(2 * sizeof(int)));
  pi.intList.data[0] = 5;
  pi.intList.data[1] = 6;
  pi.intList.owner = owner;
  pi.intList.count = 2;
  pi.intList.ownership = PtrArray<int>::kHeapOwner;
  FixedParam ps("strings", paramtype_string);
  ps.count = 2;
  // A null string in the parameter becomes an empty table element and keeps its place, so the
  // count stays 2.
  ps.strings = {"a", nullptr};
  FixedParam pt("text", paramtype_string);
  // A parameter that answers null still overrides the default: the text becomes empty instead of
  // returning to "default".
  pt.strings = {nullptr};
  list->setParameter(&pi);
  list->setParameter(&ps);
  list->setParameter(&pt);
  list->cacheParams(0.0, kOrigin);
  // Equal data pointers mean that the array is shared, not copied. The cache adds its own
  // reference, which takes the owner's count from 1 to 2.
  EXPECT_EQ(ints.data, pi.intList.data);
  EXPECT_EQ(owner->refCount, 2);
  ASSERT_EQ(strings.count, 2);
  EXPECT_STREQ(strings[0].ptr(), "a");
  EXPECT_EQ(strings[1].length(), 0);
  EXPECT_EQ(text.length(), 0);
}

// A text parameter that also answers its path.
class PathParam : public FixedParam, public PathParamInterface {
 public:
  PathParam() : FixedParam("text", paramtype_string) { strings = {"plain.txt"}; }
  // The cast selects the path interface's base part, whose address may differ from that of the
  // parameter. Other identifiers go on to FixedParam, so the parameter keeps its usual interfaces.
  PluginInterface* getInterface(uint64_t id) override {
    return id == PathParamInterface::kInterfaceID ? static_cast<PathParamInterface*>(this)
                                                  : FixedParam::getInterface(id);
  }
  PluginBase* getPlugin() const override { return const_cast<PathParam*>(this); }
  // The element index and the time are ignored. The answer differs from the plain string, so a
  // test can see which of the two was asked for.
  CharString& getPath(CharString& out, int, double) override {
    out = "/scenes/plain.txt";
    return out;
  }
};

TEST(LumoParameterList, TextsAsPaths) {
  LumoParameterListDesc desc;
  desc.addParamString("text", nullptr, -1, nullptr, nullptr);
  ListOf list(desc);
  CharString text;
  PathParam p;
  list->setParameter(&p);
  list->setParamCache("text", &text, 0);
  list->cacheParams(0.0, kOrigin);
  EXPECT_STREQ(text.ptr(), "plain.txt");
  // The last argument holds the entry's flags. Registering again replaces the earlier 0 with the
  // path flag, and the next caching asks the path interface instead of getString.
  list->setParamCache("text", &text, 1);
  EXPECT_EQ(list->entries[0].flags, ParamCacheEntry::kFlagPath);
  list->cacheParams(0.0, kOrigin);
  EXPECT_STREQ(text.ptr(), "/scenes/plain.txt");
}

TEST(LumoParameterList, ParametersAndTheirEntries) {
  LumoParameterListDesc desc;
  desc.addParamInt("a", 1, -1, nullptr, nullptr);
  // A parameter named "alpha" now fills the entry of "a", and a lookup by either name finds it.
  desc.setParamAliases("a", "alpha");
  desc.addParamInt("b", 2, -1, nullptr, nullptr);
  ListOf list(desc);
  BareParam a("alpha"), b("b"), unknown("zzz"), unnamed(nullptr);
  int cache = 0;
  EXPECT_EQ(list->setParameter(&a), 1);
  EXPECT_EQ(list->getParam(0), &a);
  EXPECT_EQ(list->getParam("a"), &a);
  EXPECT_EQ(list->getParam("alpha"), &a);
  EXPECT_EQ(list->setParameter(&unknown), 0);
  EXPECT_EQ(list->setParameter(&unnamed), 0);
  EXPECT_EQ(list->getParam(2), nullptr);
  EXPECT_EQ(list->getParam(-1), nullptr);
  // Two definitions give the valid indices 0 and 1, so 2 is one past the end and is refused with
  // 0.
  EXPECT_EQ(list->setParam(2, &b), 0);
  EXPECT_EQ(list->setParam(1, &b), 1);

  // Resetting keeps the cache; storing null drops it.
  list->setParamCache("b", &cache);
  EXPECT_EQ(list->resetParameter(&b), 1);
  EXPECT_EQ(list->getParam(1), nullptr);
  EXPECT_EQ(list->entries[1].cache, &cache);
  EXPECT_EQ(list->resetParameter(&unknown), 0);
  // The parameter is put back first, so that storing null starts from a filled entry that still
  // has its cache.
  list->setParam(1, &b);
  EXPECT_EQ(list->setParam(1, nullptr), 1);
  EXPECT_EQ(list->entries[1].cache, nullptr);
  // Registrations by an unknown name or index change nothing.
  list->setParamCache("zzz", &cache);
  list->setParamCacheByIndex(5, &cache, 4);
  // Index 0 is in range, so this call does register; its flags of 4 show that the call with index
  // 5 before it was refused for the index alone.
  list->setParamCacheByIndex(0, &cache, 4);
  EXPECT_EQ(list->entries[0].flags, 4);

  // A definition added after the list was made has no entry.
  desc.addParamInt("late", 3, -1, nullptr, nullptr);
  BareParam late("late");
  EXPECT_EQ(list->setParameter(&late), 0);
  EXPECT_EQ(list->getParam("late"), nullptr);
}

class Stopper : public EnumParamsCallback {
 public:
  int process(LumoPluginParameter* param) override {
    seen.push_back(param);
    // Returning 0 ends the walk. The size is at least 1 after the push, so a stopAt of 0 never
    // matches and the walk runs through.
    return int(seen.size()) == stopAt ? 0 : 1;
  }
  int processIndexed(LumoPluginParameter*, int index) override {
    indices.push_back(index);
    // A result of -1 does not end the walk: in the test below the indices still run on to 3.
    return -1;
  }
  std::vector<LumoPluginParameter*> seen;
  std::vector<int> indices;
  int stopAt = 0;
};

TEST(LumoParameterList, EnumParams) {
  LumoParameterListDesc desc;
  for (const char* name : {"a", "b", "c", "d"}) desc.addParamInt(name, 0, -1, nullptr, nullptr);
  ListOf list(desc);
  BareParam a("a"), b("b"), d("d");
  list->setParameter(&a);
  list->setParameter(&b);
  list->setParameter(&d);
  Stopper all, second;
  second.stopAt = 2;
  // A full walk returns the number of entries, 4, although only three have parameters. The entry
  // "c" is passed over, which leaves the gap in the indices 0, 1, 3.
  EXPECT_EQ(list->enumParams(all), 4);
  EXPECT_EQ(all.indices, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(list->enumParams(second), 2);
  EXPECT_EQ(second.seen, (std::vector<LumoPluginParameter*>{&a, &b}));
  LumoParameterListDesc none;
  ListOf empty(none);
  EXPECT_EQ(empty->enumParams(all), 0);
}

TEST(LumoParameterList, OutputCachesAnswerOnlyForOutputsOfTheirIdentifier) {
  LumoParameterListDesc desc;
  desc.addOutputParamTextureFloat("out", nullptr, nullptr);
  desc.addParamTextureFloat("in", 1.0f, -1, nullptr, nullptr);
  ListOf list(desc);
  // The definition of "in" serves as the produced texture, since it is a float texture interface
  // itself.
  TextureFloatInterface* produced = &desc.params.data[1];
  list->setOutputParamCache("out", produced);
  // "in" is an input, so this registration must not become readable as an output; the lookup below
  // gives null even with the matching identifier.
  list->setOutputParamCache("in", produced);
  EXPECT_EQ(list->getOutputParamCache("out", EXT_TEXTURE_FLOAT), static_cast<PluginInterface*>(produced));
  EXPECT_EQ(list->getOutputParamCache("out", EXT_TEXTURE), nullptr);
  EXPECT_EQ(list->getOutputParamCache("in", EXT_TEXTURE_FLOAT), nullptr);
  EXPECT_EQ(list->getOutputParamCache("none", EXT_TEXTURE_FLOAT), nullptr);
}

TEST(LumoParameterList, CacheRecordLaysValuesOutUnaligned) {
  LumoParameterListDesc desc;
  desc.addParamInt("i", 7, -1, nullptr, nullptr);
  desc.addParamDouble("d", 2.5, -1, nullptr, nullptr);
  desc.addParamTextureFloat("tf", 1.0f, -1, nullptr, nullptr);
  desc.addParamColor("c", Color{1, 2, 3}, -1, nullptr, nullptr);
  ListOf list(desc);
  uint8_t record[64] = {};
  // Places are handed out in definition order without padding: the int takes bytes 0 to 3 and the
  // double 4 to 11. The texture gets neither a cache nor room, so the colour starts at 12.
  list->_setParamCacheStruct(record);
  EXPECT_EQ(list->entries[0].cache, record + 0);
  EXPECT_EQ(list->entries[1].cache, record + 4);
  EXPECT_EQ(list->entries[2].cache, nullptr);
  EXPECT_EQ(list->entries[3].cache, record + 12);
  list->cacheParams(0.0, kOrigin);
  int i = 0;
  double d = 0;
  float c[3] = {};
  // Values are copied out with memcpy because the double at offset 4 need not be aligned for
  // direct access.
  memcpy(&i, record, 4);
  memcpy(&d, record + 4, 8);
  memcpy(c, record + 12, 12);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(std::vector<float>(c, c + 3), std::vector<float>({1, 2, 3}));

  // A list takes its scalar room but cannot live in it.
  LumoParameterListDesc withList;
  withList.addParamInt("ints", 0, 0, nullptr, nullptr);
  withList.addParamFloat("f", 0.5f, -1, nullptr, nullptr);
  ListOf second(withList);
  // The list definition still uses up the four bytes of one int, so the float lands at offset 4
  // although the first entry has no cache.
  second->_setParamCacheStruct(record);
  EXPECT_EQ(second->entries[0].cache, nullptr);
  EXPECT_EQ(second->entries[1].cache, record + 4);
  second->cacheParams(0.0, kOrigin);
  float f = 0;
  memcpy(&f, record + 4, 4);
  EXPECT_EQ(f, 0.5f);
}

TEST(LumoParameterList, StringAndObjectInACacheRecord) {
  LumoParameterListDesc desc;
  desc.addParamBool("b", true, -1, nullptr, nullptr);
  desc.addParamString("s", "text", -1, nullptr, nullptr);
  desc.addParamPlugin("o", 0, -1, nullptr, nullptr);
  ListOf list(desc);
  alignas(8) uint8_t record[32] = {};
  list->_setParamCacheStruct(record);
  // The bool takes four bytes in the record, not one. The string then takes eight, which puts the
  // object pointer at 12.
  EXPECT_EQ(list->entries[1].cache, record + 4);
  EXPECT_EQ(list->entries[2].cache, record + 12);
  BareParam target("target");
  FixedParam o("o", paramtype_object);
  o.objects = {&target};
  list->setParameter(&o);
  list->cacheParams(0.0, kOrigin);
  CharString text;
  // This takes the string's bytes over without a copy, so text releases them when it is destroyed.
  // The raw record has no destructor that would release them a second time.
  memcpy(static_cast<void*>(&text), record + 4, sizeof(text));
  EXPECT_STREQ(text.ptr(), "text");
  PluginBase* object = nullptr;
  memcpy(&object, record + 12, sizeof(object));
  EXPECT_EQ(object, static_cast<PluginBase*>(&target));
  // The record's string is released by the test (its owner).
}

}  // namespace
