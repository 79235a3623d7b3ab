/*
 * Exercises the table of bitmap requests and the texture code that writes kernel text into a
 * ShaderSource. A request goes through addBitmapFile, which answers with an index into the bitmap
 * table and, for a file, also queues the name in requestedFiles and the index in requestedBitmaps.
 * The tests set loaded, tiles or hashKey by hand where they need an entry in a later state. In the
 * texture tests OCLData supplies the flags that select bump handling and the renderer whose
 * callback collects the messages.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <string>

#include "lmutils/scene/gpu/OCLData.h"
#include "lmutils/scene/gpu/RTTexInterface.h"
#include "lmutils/scene/gpu/ShaderSource.h"
#include "lmutils/scene/params/DefFloatParam.h"
#include "tests/lmutils/scene/gpu/GpuDoubles.h"

using namespace LmUtils;
using namespace GpuDoubles;

namespace {

// A ShaderSource that nothing was written to has a null c_str, from which a std::string must not
// be built; it reads as empty text here.
std::string kernelText(const ShaderSource& s) {
  return s.c_str() != nullptr ? s.c_str() : "";
}

// The material is null and the last argument 0 throughout, so a test varies just the name, the
// param and the flags.
int addFile(OCLData& data, const char* name, float param = 1.0f, int flags = 1) {
  return data.addBitmapFile(nullptr, name, param, flags, 0);
}

TEST(OCLData, FileRequestsReuseEntriesOfTheSameIdentity) {
  RendererTables t;
  const int first = addFile(t.data, "wood.png", 1.0f, 1);
  EXPECT_EQ(first, 0);
  const struct {
    const char* name;
    float param;
    int flags;
    int index;
  } cases[] = {
      {"wood.png", 1.0f + 5e-7f, 1, 0},  // param within 1e-6
      {"wood.png", 1.0f, 1 | 0x40, 0},   // bit 6 is no part of the identity
      {"wood.png", 1.00001f, 1, 1},      // param beyond 1e-6
      {"wood.png", 1.0f, 1 | 0x10, 2},   // any other bit is
      {"Wood.png", 1.0f, 1, 3},          // file names compare byte for byte
  };
  // The rows run in order against the same tables, so an expected index depends on the rows before
  // it: two reuse entry 0, then three add entries 1, 2 and 3.
  for (const auto& c : cases) EXPECT_EQ(addFile(t.data, c.name, c.param, c.flags), c.index) << c.name;

  // Each distinct name is requested once, with the index of its first request.
  ASSERT_EQ(t.data.requestedFiles.count, 2);
  EXPECT_STREQ(t.data.requestedFiles[0].ptr(), "wood.png");
  EXPECT_STREQ(t.data.requestedFiles[1].ptr(), "Wood.png");
  // Four entries share two names. Entry 0 asked for wood.png first and entry 3 for Wood.png, so
  // entries 1 and 2 queue nothing.
  EXPECT_EQ(t.data.requestedBitmaps[0], 0);
  EXPECT_EQ(t.data.requestedBitmaps[1], 3);
  EXPECT_EQ(t.bitmaps.count, 4);
  EXPECT_EQ(t.records.count, 4);
  EXPECT_EQ(t.bitmaps[3].recordIndex, 3);
  EXPECT_EQ(t.bitmaps[3].flags, 1);
  EXPECT_EQ(t.bitmaps[3].fileTime, 0);  // no such file
}

TEST(OCLData, MemoryRequestsMatchNamesIgnoringCase) {
  RendererTables t;
  PtrArray<int> pixels;
  int words[2] = {5, 6};
  pixels.data = words;
  pixels.count = 2;
  EXPECT_EQ(t.data.addBitmapFile(pixels, nullptr, 1, 2, 3, 0.5f, "Sky.HDR", 1), 0);
  t.bitmaps[0].loaded = 1;
  // The same name in other letter case finds entry 0. The numbers, the flags and the name are
  // overwritten and loaded falls back to 0, while the index and the record stay.
  EXPECT_EQ(t.data.addBitmapFile(pixels, nullptr, 7, 8, 9, 0.5f, "sky.hdr", 1 | 0x100), 0);
  const BitmapEntry& e = t.bitmaps[0];
  EXPECT_EQ(e.intA, 7);
  EXPECT_EQ(e.intB, 8);
  EXPECT_EQ(e.intC, 9);
  EXPECT_EQ(e.flags, 1 | 0x100);
  EXPECT_STREQ(e.fileName.ptr(), "sky.hdr");
  EXPECT_EQ(e.loaded, 0);
  EXPECT_EQ(e.recordIndex, 0);
  // The entry holds the caller's pointer and not a copy, so the pixels must stay alive as long as
  // they are read through the table.
  EXPECT_EQ(e.pixels.data, words);
  // Unnamed data is never reused.
  EXPECT_EQ(t.data.addBitmapFile(pixels, &pixels, 0, 0, 0, 0.5f, nullptr, 1), 1);
  EXPECT_EQ(t.bitmaps[1].pixels2.data, words);
  EXPECT_EQ(t.records.count, 2);
  // The data is already in memory, so no file is queued.
  EXPECT_EQ(t.data.requestedFiles.count, 0);
}

TEST(OCLData, MissingTablesGiveMinusOne) {
  PtrArray<int> pixels;
  OCLData data;
  EXPECT_EQ(addFile(data, "a.png"), -1);
  EXPECT_EQ(data.addBitmapFile(pixels, nullptr, 0, 0, 0, 1.0f, "a.png", 1), -1);
  Table<BitmapEntry> bitmaps;
  data.bitmaps = &bitmaps;
  // With the bitmap table set, the request still fails, and it has to do so before it adds an
  // entry: the count below stays 0.
  EXPECT_EQ(data.addBitmapFile(pixels, nullptr, 0, 0, 0, 1.0f, "a.png", 1), -1);
  EXPECT_EQ(addFile(data, "a.png"), -1);
  EXPECT_EQ(bitmaps.count, 0);
}

TEST(OCLData, ANullFileNameMatchesOnlyANullName) {
  RendererTables t;
  EXPECT_EQ(addFile(t.data, "a.png"), 0);
  EXPECT_EQ(addFile(t.data, nullptr), 1);
  // A null name has an entry of its own, which the second null request finds again. It also counts
  // as one distinct name in the request list, hence the 2 below.
  EXPECT_EQ(addFile(t.data, nullptr), 1);
  EXPECT_EQ(addFile(t.data, "a.png"), 0);
  EXPECT_EQ(t.bitmaps[1].fileName.ptr(), nullptr);
  EXPECT_EQ(t.data.requestedFiles.count, 2);
}

// An entry remembers its file's modification time, and a request that finds another time on disk
// clears loaded and sets changed. The test sets the times with utime, so it needs no waiting and
// does not depend on how finely the file system keeps time.
TEST(OCLData, AChangedFileIsLoadedAgain) {
  const std::string path = ::testing::TempDir() + "ocldata_changed.png";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("png", f);
  fclose(f);
  utimbuf times{1000000, 1000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);

  RendererTables t;
  ASSERT_EQ(addFile(t.data, path.c_str()), 0);
  EXPECT_EQ(t.bitmaps[0].fileTime, 1000000);
  t.bitmaps[0].loaded = 1;
  // With the time unchanged loaded must stay 1, or each repeated request would load the file
  // again.
  EXPECT_EQ(addFile(t.data, path.c_str()), 0);
  EXPECT_EQ(t.bitmaps[0].loaded, 1);
  EXPECT_EQ(t.bitmaps[0].changed, 0);

  times = utimbuf{2000000, 2000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  EXPECT_EQ(addFile(t.data, path.c_str()), 0);
  EXPECT_EQ(t.bitmaps[0].fileTime, 2000000);
  EXPECT_EQ(t.bitmaps[0].loaded, 0);
  EXPECT_EQ(t.bitmaps[0].changed, 1);
  remove(path.c_str());
}

TEST(OCLData, AnExtraRequestReloadsTheEntryOrItsTiles) {
  RendererTables t;
  ASSERT_EQ(addFile(t.data, "plain.png"), 0);
  t.bitmaps[0].loaded = 1;
  // Bit 0x100 is no part of the identity either: the request finds entry 0, leaves the bit in its
  // flags and clears loaded.
  EXPECT_EQ(addFile(t.data, "plain.png", 1.0f, 1 | 0x100), 0);
  EXPECT_EQ(t.bitmaps[0].flags, 1 | 0x100);
  EXPECT_EQ(t.bitmaps[0].loaded, 0);

  // A UDIM name is tiled; its loaded tiles are sent back instead of itself.
  ASSERT_EQ(addFile(t.data, "t.1001.png"), 1);
  ASSERT_EQ(addFile(t.data, "t.1002.png"), 2);
  ASSERT_EQ(addFile(t.data, "t.<UDIM>.png"), 3);
  // The caller passed 1; the 0x8 was added by the request because of the tag in the name.
  EXPECT_EQ(t.bitmaps[3].flags, 1 | 0x8);
  // A slot holds a bitmap index. The -1 refers to no entry and must not be used to index the
  // table, 0 is plain.png, which is not loaded at this point, and 1 and 2 are the two tiles marked
  // as loaded below.
  int tiles[5] = {0, 0, 1, -1, 2};
  BitmapEntry& tiled = t.bitmaps[3];
  tiled.tiles.data = tiles;
  tiled.tiles.count = 5;
  tiled.loaded = 1;
  t.bitmaps[1].loaded = 1;
  t.bitmaps[2].loaded = 1;
  EXPECT_EQ(addFile(t.data, "t.<UDIM>.png", 1.0f, 1 | 0x100), 3);
  // The tiled entry takes the 0x100 bit but keeps loaded, since the reload is passed on to its
  // tiles.
  EXPECT_EQ(t.bitmaps[3].loaded, 1);
  EXPECT_EQ(t.bitmaps[3].flags, 1 | 0x8 | 0x100);
  EXPECT_EQ(t.bitmaps[1].loaded, 0);
  EXPECT_EQ(t.bitmaps[2].loaded, 0);
  EXPECT_EQ(t.bitmaps[1].flags, 1 | 0x100);
  EXPECT_EQ(t.bitmaps[0].flags, 1 | 0x100);
  // The tile indices lie on the stack and the tables, declared earlier, are destroyed after them,
  // so the entry has to let go of the pointer first.
  t.bitmaps[3].tiles.data = nullptr;
  t.bitmaps[3].tiles.count = 0;
}

TEST(OCLData, UserAttributesWithoutAMaterialCreateNothing) {
  RendererTables t;
  // The tag makes the name depend on the material. With no material, or with one but no instance
  // table as below, the request fails before it makes an entry, a record or a file request.
  EXPECT_EQ(addFile(t.data, "tex_<color>.png"), -1);
  RTMtlInterface material;
  t.data.instances = nullptr;
  EXPECT_EQ(t.data.addBitmapFile(&material, "tex_<color>.png", 1.0f, 1, 0), -1);
  EXPECT_EQ(t.bitmaps.count, 0);
  EXPECT_EQ(t.records.count, 0);
  EXPECT_EQ(t.data.requestedFiles.count, 0);
}

TEST(OCLData, BitmapIndexFromHash) {
  RendererTables t;
  EXPECT_EQ(t.data.getBitmapIndexFromHash(5), -1);
  for (const char* name : {"a", "b", "c"}) addFile(t.data, name);
  t.bitmaps[1].hashKey = 5;
  t.bitmaps[2].hashKey = 5;
  // Entries 1 and 2 share the key 5, and the lower index wins.
  EXPECT_EQ(t.data.getBitmapIndexFromHash(5), 1);
  EXPECT_EQ(t.data.getBitmapIndexFromHash(0), -1);
  EXPECT_EQ(t.data.getBitmapIndexFromHash(6), -1);
  OCLData none;
  EXPECT_EQ(none.getBitmapIndexFromHash(5), -1);
}

TEST(OCLData, FreeMemResetsTheRequestsOnly) {
  RendererTables t;
  addFile(t.data, "a");
  addFile(t.data, "b");
  t.data.flags = 3;
  t.data.freeMem();
  EXPECT_EQ(t.data.requestedFiles.count, 0);
  EXPECT_EQ(t.data.requestedBitmaps.count, 0);
  EXPECT_EQ(t.data.flags, 0);
  EXPECT_EQ(t.bitmaps.count, 2);
  // The entry survived freeMem, so the index is 0 again, but the emptied list no longer holds the
  // name and it is queued anew.
  EXPECT_EQ(addFile(t.data, "a"), 0);
  EXPECT_EQ(t.data.requestedFiles.count, 1);
}

TEST(OCLData, BumpMarkers) {
  const struct {
    int flags;
    const char* written;
  } cases[] = {
      {0, "source_blend_coeff_begin\nsource_blend_coeff_end\n"},
      {1, "source_blend_coeff_begin\nsource_blend_coeff_end\n"},
      {2, ""},
      {3, ""},
  };
  // The value 2 in the flags turns both markers off, whatever the lowest bit says. The indentation
  // set on the source does not show in the markers.
  for (const auto& c : cases) {
    OCLData data;
    data.flags = c.flags;
    ShaderSource s;
    s.indent(2);
    data.printMaxBumpBegin(s);
    data.printMaxBumpEnd(s);
    EXPECT_EQ(kernelText(s), c.written) << c.flags;
  }
}

// A texture whose source is fixed text.
class FixedSourceTexture : public PluginBase, public RTTexInterface {
 public:
  FixedSourceTexture(const char* source, int result) : source(source), result(result) {}
  PluginBase* getPlugin() const override { return const_cast<FixedSourceTexture*>(this); }
  // Answers the texture interface from this object and leaves other identifiers to PluginBase.
  PluginInterface* getInterface(uint64_t id) override {
    return id == kInterfaceID ? static_cast<RTTexInterface*>(this) : PluginBase::getInterface(id);
  }
  int getShaderSource(const char* a, const char* b, const char* outputName, ShaderSource& out,
                      OCLData&) override {
    // Keeps the three names as they arrived, so the test can see that the caller passes them on
    // unchanged and in order.
    seen = std::string(a) + "|" + b + "|" + outputName;
    // This form of append applies the indentation of out, so the result shows which ShaderSource
    // the text was written to.
    if (source != nullptr) out.append(source);
    return result;
  }
  const char* source;
  int result;
  std::string seen;
};

TEST(RTTexInterface, BumpSources) {
  const struct {
    int flags;
    const char* source;
    int result;
    const char* written;
  } cases[] = {
      {1, "color 1 1 1 1\n", 1, "    color 0 0 0 0\n"},
      {1, nullptr, 1, "    color 0 0 0 0\n"},
      {1, "bitmap 3\n", 1, "bitmap 3\n"},
      {1, "subtex 1\n", 1, "subtex 1\n"},
      {1, "color 1 1 1 1\n", 0, "color 1 1 1 1\n"},
      // Without the bump request, or with bump turned off, the plain form.
      {0, "color 1 1 1 1\n", 1, "    color 1 1 1 1\n"},
      {3, "color 1 1 1 1\n", 1, "    color 1 1 1 1\n"},
  };
  // With flags 1 the texture's text arrives without the four spaces of s, so it was first written
  // to another source. If the texture succeeds with a flat color or with no text, zeros are
  // written instead, as a constant has no slope to bump; "bitmap 3" is copied as it is, and so is
  // a flat color when the result is 0. With flags 0 or 3 the text carries the indentation of s.
  for (const auto& c : cases) {
    FixedSourceTexture texture(c.source, c.result);
    OCLData data;
    data.flags = c.flags;
    ShaderSource s;
    s.indent(2);
    EXPECT_EQ(
        RTTexInterface::getRTTexSourceBump(static_cast<RTTexInterface*>(&texture), "a", "b", "out", s, data),
        c.result);
    EXPECT_EQ(kernelText(s), c.written) << c.flags << " " << (c.source ? c.source : "(none)");
    EXPECT_EQ(texture.seen, "a|b|out");
  }
}

TEST(RTTexInterface, AConstantParameterServesAsItsOwnTexture) {
  DefFloatParam param("p", 0.25f, 0);
  MessageRenderer renderer;
  OCLData data;
  data.renderer = &renderer;
  ShaderSource s;
  PluginInterface* view = param.getInterface(EXT_TEXTURE);
  EXPECT_EQ(RTTexInterface::getRTTexSource(view, "a", "b", "MaterialDescriptor", s, data), 1);
  // The single float fills the four components, printed with six decimals.
  EXPECT_EQ(kernelText(s), "color 0.250000 0.250000 0.250000 0.250000\n");
  EXPECT_EQ(RTTexInterface::getRTTexSource(nullptr, "a", "b", "MaterialDescriptor", s, data), 0);
}

TEST(RTTexInterface, AnUnsupportedTextureIsReported) {
  NamedDesc desc("T");
  const struct {
    PluginDesc* desc;
    const char* name;
    const char* message;
  } cases[] = {
      {&desc, nullptr, "Texture \"InstanceID 7\" of type \"T\" is not supported."},
      {nullptr, nullptr, "Texture \"InstanceID 7\" is not supported."},
      {&desc, "wood", "Texture \"wood\" of type \"T\" is not supported."},
  };
  // The message uses the plug-in's name if it has one and otherwise its identifier, 7. Without a
  // description the type is left out.
  for (const auto& c : cases) {
    PlainTexture texture(c.desc);
    texture.pluginID = 7;
    texture.setPluginName(c.name);
    MessageRenderer renderer;
    OCLData data;
    data.renderer = &renderer;
    ShaderSource s;
    EXPECT_EQ(
        RTTexInterface::getRTTexSource(static_cast<LumoPluginInterface*>(&texture), "a", "b", "out", s, data),
        0);
    ASSERT_EQ(renderer.callback.messages.size(), 1u);
    EXPECT_TRUE(renderer.callback.has(ProgressCallback::kLevelWarning, c.message)) << c.message;
    // The failure leaves no text behind, not even an empty string.
    EXPECT_EQ(s.c_str(), nullptr);
  }

  // Without a renderer or its callback: silently 0.
  PlainTexture texture(&desc);
  OCLData data;
  ShaderSource s;
  EXPECT_EQ(
      RTTexInterface::getRTTexSource(static_cast<LumoPluginInterface*>(&texture), "a", "b", "out", s, data),
      0);
  MessageRenderer renderer;
  renderer.withCallback = false;
  data.renderer = &renderer;
  EXPECT_EQ(
      RTTexInterface::getRTTexSource(static_cast<LumoPluginInterface*>(&texture), "a", "b", "out", s, data),
      0);
  EXPECT_TRUE(renderer.callback.messages.empty());
}

TEST(RTTexInterface, FrameTimeComesFromTheRenderer) {
  OCLData data;
  // Without a renderer the time is 0, so the caller needs no check of its own.
  EXPECT_EQ(RTTexInterface::getFrameTimeFromOCLData(data), 0.0);
  MessageRenderer renderer;
  renderer.time = 2.5;
  data.renderer = &renderer;
  EXPECT_EQ(RTTexInterface::getFrameTimeFromOCLData(data), 2.5);
  ShaderSource s;
  RTTexInterface::printShaderSourceString(s, "x %d\n", 4);
  EXPECT_EQ(kernelText(s), "x 4\n");
}

}  // namespace
