/*
 * Checks how a bitmap file name with tags is classified, expanded and turned into bitmaps. The
 * first tests call the name functions directly with strings. The rest go through addBitmapFile: a
 * name with user attributes becomes a template entry in the bitmap table, the material's objects
 * supply values, and the expanded names become further entries, with instance records linking
 * value keys to bitmaps. Those tables live in the test's TemplateScene, where successive calls add
 * to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lmutils/base/FarmHash.h"
#include "lmutils/scene/gpu/BitmapNameTemplate.h"
#include "tests/lmutils/scene/gpu/GpuDoubles.h"

using namespace LmUtils;
using namespace GpuDoubles;

namespace {

// The tile style is 1, 2 or 3; a user attribute adds 4 and a frame number 8, so a name with
// <UDIM>, <frameNum> and <color> gives 1 + 4 + 8 = 13. A null name, an unclosed tag and an empty
// <> add nothing.
TEST(BitmapFileName, Classification) {
  const struct {
    const char* name;
    int bits;
  } cases[] = {
      {nullptr, 0},
      {"plain.png", 0},
      {"tex.<UDIM>.png", 1},
      {"tex.<udim>.png", 1},
      {"tex.<UdIm>.png", 0},  // neither a tile tag nor an attribute
      {"tex.<UVTILE>.png", 2},
      {"tex.<uvtile>.png", 2},
      {"tex_$u.png", 3},
      {"tex_$1V.png", 3},
      {"tex_$V$U.png", 3},
      {"tex_$x.png", 0},
      {"tex_$1x.png", 0},
      {"tex.<frameNum>.png", 8},
      {"tex.<FRAMENUM>.png", 8},
      {"tex.<color>.png", 4},
      {"tex.<UDIM>.<frameNum>.<color>.png", 1 | 4 | 8},
      {"tex.<color.png", 0},
      {"tex.<>.png", 0},
      {"tex.<>.<frameNum>", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyBitmapFileName(c.name, nullptr, nullptr), c.bits) << c.name;
}

// A repeated tag is collected again, so <a> appears twice, while <UDIM>, <frameNum> and <> are
// left out. Without a resolver the key is the low 32 bits of the name's hash.
TEST(BitmapFileName, TagsAreCollectedInNameOrderWithTheirNameHashes) {
  Table<BitmapNameAttribute, 8> tags;
  EXPECT_EQ(classifyBitmapFileName("<a>_<UDIM>_<bc><frameNum><a>_<>", &tags, nullptr), 1 | 4 | 8);
  ASSERT_EQ(tags.count, 3);
  const char* names[] = {"a", "bc", "a"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(tags[i].name.ptr(), names[i]);
    EXPECT_EQ(uint32_t(tags[i].key), uint32_t(farmHash64(names[i], strlen(names[i])))) << names[i];
  }
}

TEST(BitmapFileName, AResolverGivesNameAndKey) {
  // The tag arrives without its brackets, and what is written here replaces both name and hash
  // key: "col" is stored as "col!" with key 42.
  struct Upper : BitmapAttributeResolver {
    void resolve(const char* tag, CharString& name, int32_t& key) override {
      name = (std::string(tag) + "!").c_str();
      key = 42;
    }
  } resolver;
  Table<BitmapNameAttribute, 8> tags;
  EXPECT_EQ(classifyBitmapFileName("x<col>", &tags, &resolver), 4);
  ASSERT_EQ(tags.count, 1);
  EXPECT_STREQ(tags[0].name.ptr(), "col!");
  EXPECT_EQ(tags[0].key, 42);
}

TEST(BitmapFileName, Expansion) {
  StringHashMap<CharString> values(10, 0.8f, 0.25f);
  values.setValue(values.insert("color").slot, CharString("red"));
  values.setValue(values.insert("size").slot, CharString("2k"));
  // A key present without a value expands to nothing and succeeds, whereas an absent key such as
  // "Color", which differs in case, makes the expansion fail.
  values.insert("empty");
  const struct {
    const char* name;
    bool ok;
    const char* expanded;
  } cases[] = {
      {"plain.png", true, "plain.png"},
      {"tex_<color>_<size>.png", true, "tex_red_2k.png"},
      {"<color><color>", true, "redred"},
      {"tex.<frameNum>.<color>.<UDIM>.<uvtile>", true, "tex.<frameNum>.red.<UDIM>.<uvtile>"},
      {"tex<>_<color>", true, "tex<>_red"},
      {"tex_<color", true, "tex_<color"},
      {"a<b<color>", false, nullptr},  // the tag is "b<color"
      {"tex_<empty>.png", true, "tex_.png"},
      {"tex_<Color>.png", false, nullptr},
  };
  for (const auto& c : cases) {
    CharString out("untouched");
    EXPECT_EQ(expandBitmapFileName(out, c.name, values), c.ok) << c.name;
    EXPECT_STREQ(out.ptr(), c.ok ? c.expanded : "untouched") << c.name;
  }
}

// A renderer's tables with a scene of user attributes and a material.
struct TemplateScene : RendererTables {
  // data keeps pointers to members of this object, so a copied TemplateScene would still refer to
  // the original's scene and renderer.
  TemplateScene() {
    data.userAttributes = &scene;
    data.renderer = &renderer;
  }
  int add(const char* name, int flags = 1) { return data.addBitmapFile(&material, name, 0.5f, flags, 77); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < bitmaps.count; ++i) out.push_back(bitmaps[i].fileName.ptr());
    return out;
  }
  AttributeScene scene;
  MessageRenderer renderer;
  // AttributeScene ignores which material it is asked about, so its objects count as users of this
  // one.
  RTMtlInterface material;
};

TEST(AttributeInstancing, OneBitmapPerObject) {
  TemplateScene t;
  t.scene.addObject(1, {{"color", "red"}, {"size", "2k"}});
  t.scene.addObject(2, {{"size", "1k"}, {"color", "blue"}, {"other", "x"}});
  t.scene.addObject(3, {{"color", "red"}, {"size", "2k"}});
  // IDs follow first use, so color is 100 and size 101. The file name mentions size first, which
  // lets the checks tell ID order from name order.
  const int32_t color = t.scene.attribute("color");
  const int32_t size = t.scene.attribute("size");

  ASSERT_EQ(t.add("tex_<size>_<color>.<frameNum>.png", 1 | 0x40), 0);
  const BitmapEntry& tmpl = t.bitmaps[0];
  EXPECT_EQ(tmpl.flags, 0x200);
  EXPECT_STREQ(tmpl.fileName.ptr(), "tex_<size>_<color>.<frameNum>.png");
  EXPECT_EQ(tmpl.instanceCount, 3);
  EXPECT_EQ(tmpl.firstInstance, 0);
  EXPECT_EQ(tmpl.recordIndex, 0);
  EXPECT_EQ(tmpl.colorConversion, 77u);
  EXPECT_EQ(tmpl.param, 0.5f);
  const int32_t sorted[8] = {color, size, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tmpl.attributeIds[i], sorted[i]) << i;

  // Objects 1 and 3 name the same bitmap: one entry, an instance record each. Objects are visited in the
  // order the object set stores them.
  std::vector<std::string> names = t.names();
  ASSERT_EQ(names.size(), 3u);
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names[1], "tex_1k_blue.<frameNum>.png");
  EXPECT_EQ(names[2], "tex_2k_red.<frameNum>.png");
  EXPECT_EQ(t.records.count, 3);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(t.bitmaps[i].flags, 1 | 0x40);
    EXPECT_EQ(t.bitmaps[i].recordIndex, i);
  }
  ASSERT_EQ(t.instances.count, 3);
  int red = 0;
  for (int i = 0; i < 3; ++i) {
    const BitmapInstance& inst = t.instances[i];
    ASSERT_GE(inst.bitmapIndex, 1);
    ASSERT_LE(inst.bitmapIndex, 2);
    // Keys follow the sorted attribute IDs: the colour's value first.
    const std::string colour = t.scene.texts[inst.keys[0]];
    const std::string sizeText = t.scene.texts[inst.keys[1]];
    EXPECT_EQ(t.bitmaps[inst.bitmapIndex].fileName.ptr(),
              "tex_" + sizeText + "_" + colour + ".<frameNum>.png");
    // Objects 1 and 3 share a bitmap through its expanded name, not through value IDs: valueId
    // gives a new ID per call, so their "red" is 1001 and 1008.
    red += colour == "red" ? 1 : 0;
    for (int k = 2; k < 8; ++k) EXPECT_EQ(inst.keys[k], -1);
  }
  EXPECT_EQ(red, 2);
  EXPECT_TRUE(t.renderer.callback.messages.empty());
}

// Four objects are asked and one instance results. The scene knows the attribute, so skipping the
// other three gives no message.
TEST(AttributeInstancing, ObjectsWithoutAUsableValueGetNoInstance) {
  TemplateScene t;
  t.scene.addObject(1, {{"color", "red"}});
  t.scene.addObject(2, {{"size", "1k"}});              // lacks the attribute
  t.scene.addObject(3, {{"color", "", false, true}});  // negative value ID
  t.scene.addObject(4, {{"color", ""}});               // empty value text
  ASSERT_EQ(t.add("t_<color>"), 0);
  EXPECT_EQ(t.bitmaps[0].instanceCount, 1);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"t_<color>", "t_red"}));
  EXPECT_TRUE(t.renderer.callback.messages.empty());
}

TEST(AttributeInstancing, AttributeLimits) {
  const std::string seven = "t<a0><a1><a2><a3><a4><a5><a6>";
  const std::string eight = seven + "<a7>";
  for (const std::string& name : {seven, eight}) {
    TemplateScene t;
    std::vector<AttributeScene::ObjectValue> values;
    // The object has eight values for both names, so the number of tags alone decides: seven give
    // one instance, eight give none and one warning.
    for (int i = 0; i < 8; ++i) values.push_back({"a" + std::to_string(i), "v" + std::to_string(i)});
    t.scene.addObject(1, values);
    ASSERT_EQ(t.add(name.c_str()), 0);
    const bool tooMany = name == eight;
    EXPECT_EQ(t.bitmaps[0].instanceCount, tooMany ? 0 : 1) << name;
    EXPECT_EQ(t.bitmaps.count, tooMany ? 1 : 2) << name;
    if (!tooMany) {
      EXPECT_STREQ(t.bitmaps[1].fileName.ptr(), "tv0v1v2v3v4v5v6");
    }
    const std::string warning = "Bitmap filename \"" + eight + "\" has more than 8 user attribute";
    EXPECT_EQ(t.renderer.callback.count(warning), tooMany ? 1 : 0) << name;
  }
}

TEST(AttributeInstancing, UnknownAttributesAndMissingObjects) {
  TemplateScene t;
  ASSERT_EQ(t.add("t_<color>"), 0);  // no object uses the material
  EXPECT_EQ(t.bitmaps[0].flags, 0x200);
  EXPECT_EQ(t.bitmaps[0].firstInstance, -1);
  EXPECT_TRUE(t.renderer.callback.messages.empty());

  t.scene.addObject(1, {{"color", "red"}});
  // By now color is known, but findAttribute returns -1 for gloss. No instance is made, yet the
  // template still takes index 1 and the warning names the tag.
  ASSERT_EQ(t.add("t_<color>_<gloss>"), 1);
  EXPECT_EQ(t.bitmaps.count, 2);
  EXPECT_TRUE(t.renderer.callback.has(ProgressCallback::kLevelWarning,
                                      "Could not generate any instances for bitmap \"t_<color>_<gloss>\", "
                                      "missing value for \"<gloss>\""));
  // Templates are never reused.
  ASSERT_EQ(t.add("t_<color>"), 2);
  EXPECT_EQ(t.bitmaps[2].instanceCount, 1);
}

TEST(AttributeInstancing, ListAttributesCombineLikeAnOdometer) {
  TemplateScene t;
  t.scene.setList("a", {"1", "2", "3"});
  t.scene.setList("b", {"1", "2"});
  t.scene.addObject(1, {{"b", "", true}, {"a", "", true}});
  ASSERT_EQ(t.add("t_<a>_<b>"), 0);
  // The attribute a turns fastest, although the object stores b first: 3 values times 2 give 6
  // names. The instance keys are the lists' own keys, counted from 1, not value IDs.
  EXPECT_EQ(t.names(),
            (std::vector<std::string>{"t_<a>_<b>", "t_1_1", "t_2_1", "t_3_1", "t_1_2", "t_2_2", "t_3_2"}));
  ASSERT_EQ(t.instances.count, 6);
  const int keys[6][2] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.instances[i].bitmapIndex, i + 1);
    EXPECT_EQ(t.instances[i].keys[0], keys[i][0]) << i;
    EXPECT_EQ(t.instances[i].keys[1], keys[i][1]) << i;
    EXPECT_EQ(t.instances[i].keys[2], -1);
  }

  TemplateScene big;
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(std::to_string(i));
  big.scene.setList("a", twenty);
  big.scene.setList("b", twenty);
  big.scene.addObject(1, {{"a", "", true}, {"b", "", true}});
  ASSERT_EQ(big.add("t_<a>_<b>"), 0);
  // The 20 * 20 = 400 combinations stop at 100. The last has index 99 = 4 * 20 + 19, so a is "19"
  // and b is "4"; with the template that makes 101 bitmaps.
  EXPECT_EQ(big.bitmaps[0].instanceCount, 100);
  EXPECT_EQ(big.bitmaps.count, 101);
  EXPECT_STREQ(big.bitmaps[100].fileName.ptr(), "t_19_4");
}

TEST(AttributeInstancing, TheTemplateIsFoundAgainAfterTheListGrew) {
  TemplateScene t;
  // Fill the list to its capacity, so that the first instance moves it.
  for (int i = 0; i < 99; ++i)
    ASSERT_EQ(t.data.addBitmapFile(nullptr, std::to_string(i).c_str(), 1.0f, 1, 0), i);
  ASSERT_EQ(t.bitmaps.capacity, 100);
  ASSERT_EQ(t.records.capacity, 100);
  t.scene.addObject(1, {{"color", "red"}});
  t.scene.addObject(2, {{"color", "blue"}});
  // The template takes the last free slot, 99, and the first instance, at 100, makes the table
  // grow. The instance count and first instance must end up in the moved entry.
  ASSERT_EQ(t.add("t_<color>"), 99);
  EXPECT_GT(t.bitmaps.capacity, 100);
  // Taken after add returns, because a reference from before would dangle once the storage moved.
  const BitmapEntry& tmpl = t.bitmaps[99];
  EXPECT_STREQ(tmpl.fileName.ptr(), "t_<color>");
  EXPECT_EQ(tmpl.flags, 0x200);
  EXPECT_EQ(tmpl.recordIndex, 99);
  EXPECT_EQ(tmpl.instanceCount, 2);
  // Instances are numbered apart from bitmaps, and the 99 plain names made none, so the first one
  // is 0.
  EXPECT_EQ(tmpl.firstInstance, 0);
  EXPECT_EQ(t.bitmaps[100].recordIndex, 100);
  EXPECT_EQ(t.bitmaps[101].recordIndex, 101);
  EXPECT_EQ(t.records.count, 102);
}

}  // namespace
