// The EKVO cache file: what the writer puts on disk, byte for byte, and what the reader makes of it, of
// damaged files and of older versions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheFileLock.h"
#include "cache/KestrixFramePartSys.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "kyxutils/KyxAlloc.h"
#include "sim/core/compress/Huffman.h"

namespace {

using namespace CacheTest;

// The order of this list matters: the layout test steps through the records of chunk 3 and the
// entries of chunk 1004 in exactly this order, so a channel added out of the order in which the
// writer stores them would fail there although the file is right.
const std::vector<int> kGridChannels = {GridChannels::ChT,    GridChannels::ChSmoke, GridChannels::ChVelX,
                                        GridChannels::ChVelY, GridChannels::ChVelZ,  GridChannels::ChFuel,
                                        GridChannels::ChRGB32};

// A frame written under a pattern of the temporary folder, with what the reader must give back.
struct WrittenFrame {
  // Builds the frame and takes what the tests later need from it before any save. A successful
  // save lets go of the grid records, so the packed copy and the word counts have to be taken
  // here; read after the save, the counts would all be 0. Four '#' stand for the frame number in
  // four digits, so frame 12 lands in flow_0012.ekv.
  WrittenFrame(const TempDir& dir, int nx, int ny, int nz, const std::vector<int>& channels, int particles)
      : frame(makeFrame(nx, ny, nz, channels, particles)), expected(packedCopy(*frame)) {
    pattern = dir.file("frames/flow_####.ekv");
    path = dir.file("frames/flow_0012.ekv");
    for (int i = 0; i < 32; ++i) words[i] = frame->compressedChannels[i].count;
    // Bit 31 lies above the grid channels' own bits. Setting it here makes the mask passed to the
    // save differ from the frame's stored bits, so a reader or writer that dropped the top bit
    // would be noticed.
    mask = frame->channelMask | 0x80000000u;
  }
  int save() { return frame->saveFrame(pattern.c_str(), mask, false); }

  // Must stay declared before expected: members are initialised in declaration order, and the
  // initialiser of expected reads *frame.
  std::unique_ptr<KestrixFrameData> frame;
  std::unique_ptr<KestrixFrameData> expected;
  std::string pattern, path;
  // Length of each channel's record in 32-bit words, 0 for a channel without one. Multiply by 4
  // for bytes in the file.
  int64_t words[32];
  uint32_t mask;
};

// Compares one channel of two frames after asking both for it, which expands a stored channel on
// demand. The values are compared bit for bit, not within a tolerance, so the expected side has to
// come from the same packed records and not from the values before packing. A failed ASSERT leaves
// just this helper; the calling test goes on.
void expectSameGrid(KestrixFrameData& loaded, KestrixFrameData& expected, int channel) {
  SCOPED_TRACE(channel);
  GridChannelProxy<float>* a = loaded.getGridChannel(channel);
  GridChannelProxy<float>* b = expected.getGridChannel(channel);
  ASSERT_EQ(a->allocated, b->allocated);
  // The line above has shown that both sides agree, so here neither has the channel and there is
  // no dense data to compare.
  if (!a->allocated) return;
  ASSERT_EQ(a->getVoxelCount(), b->getVoxelCount());
  EXPECT_EQ(memcmp(a->getDenseData(), b->getDenseData(), size_t(a->getVoxelCount()) * 4), 0);
}

// The ids of the header chunks and marker chunks in file order, with the bytes each takes.
struct Layout {
  std::vector<int32_t> headerIds;
  std::vector<int32_t> markerIds;
  // Position of the word 13 that opens the marker section, which is also the value the footer has
  // to repeat.
  int64_t dataOffset = 0;
};

// Parses a current-version file on its own, without the reader under test, so that a mistake
// shared by writer and reader still shows. Header chunks carry no general size, hence the switch
// with one length per id; marker chunks carry a 64-bit size and can be stepped over without
// knowing them. It relies on both end ids being present and is meant for files the writer has just
// made.
Layout walk(const Bytes& file) {
  Layout layout;
  size_t at = 4;
  for (;;) {
    const int32_t id = valueAt<int32_t>(file, at);
    layout.headerIds.push_back(id);
    // The step over the id comes before the test for 0, so when the loop ends the position is
    // already past the end id and rests on the word 13.
    at += 4;
    if (id == 0) break;
    switch (id) {
      case 1:
        at += 4;
        break;
      case 2:
        at += 48;
        break;
      case 3:
        // Three grid sizes and an element count take 16 bytes; the count is the fourth of them, at
        // +12, and is in 32-bit words. With a count of 100 the chunk body is 16 + 400 = 416 bytes.
        at += 16 + size_t(valueAt<int32_t>(file, at + 12)) * 4;
        break;
      case 4:
      case 5:
        at += 4;
        break;
      case 9:
        at += 8;
        break;
      case 10:
        at += 16;
        break;
      case 11:
        at += 3 * 48 + 8;
        break;
      case 12:
        // The length word does not count itself, so a state of 392 bytes moves the position by
        // 396.
        at += 4 + size_t(valueAt<int32_t>(file, at));
        break;
      default:
        // Without a known length there is no way to find the next chunk, so the walk stops and
        // returns what it has. ADD_FAILURE is used because the ASSERT macros cannot return from a
        // function that has a result.
        ADD_FAILURE() << "unexpected header chunk " << id;
        return layout;
    }
  }
  layout.dataOffset = int64_t(at);
  EXPECT_EQ(valueAt<int32_t>(file, at), 13);
  at += 4;
  for (;;) {
    const int32_t id = valueAt<int32_t>(file, at);
    layout.markerIds.push_back(id);
    if (id == 9999999) break;
    // Id (4 bytes) and size (8 bytes) come before the body, and the size counts the body alone.
    at += 12 + size_t(valueAt<int64_t>(file, at + 4));
    // Chunk 1000 is followed by one extra word that its size leaves out. Any code that steps from
    // marker to marker has to take these 4 bytes into account, or it reads 100000 as the next id.
    if (id == 1000) {
      EXPECT_EQ(valueAt<int32_t>(file, at), 100000);
      at += 4;
    }
  }
  // The loop leaves the position on the end id and not behind it, so what remains is the whole
  // footer: 4 bytes of id, 8 of data offset, 4 of version and 8 of closing text, 24 together.
  EXPECT_EQ(at + 24, file.size());
  return layout;
}

// The round trip through the public calls: save by pattern, load by path, then compare header
// values, ranges, grids and particles. Values are compared with the frame that was saved, grids
// with the packed copy made before the save, because the saved frame no longer holds its records.
TEST(CacheFile, WrittenFrameReadsBackWithEveryValueAndChannel) {
  TempDir dir;
  WrittenFrame w(dir, 9, 7, 5, kGridChannels, 300);
  const size_t mark = logMark();
  // The output folder does not exist yet: the first save makes it.
  ASSERT_EQ(w.save(), CacheResult::kOk);
  EXPECT_NE(logSince(mark).find("Save Frame Result 0"), std::string::npos);
  // Written in full, the grid records are let go; the frame keeps where they went.
  for (const auto& record : w.frame->compressedChannels) EXPECT_EQ(record.count, 0);
  // The expected offsets are a running sum in bytes, counted from the first record and not from
  // the start of the file. If the first stored channel has 10 words and the second 6, they start
  // at 0 and 40; a channel without a record gets -1, since 0 is a real offset.
  int64_t offset = 0;
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(w.frame->channelFileOffsets[c], w.words[c] > 0 ? offset : -1) << c;
    offset += w.words[c] * 4;
  }

  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(w.path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  KestrixFrameData& f = *w.frame;
  EXPECT_EQ(loaded.fileName, w.path.c_str());
  EXPECT_NE(loaded.fileTime, 0u);
  EXPECT_EQ(loaded.fileVersion, 7);
  EXPECT_EQ(loaded.channelMask, w.mask);
  EXPECT_TRUE(loaded.flags & KestrixFrameDataMinimal::kBackupFrame);
  EXPECT_TRUE(loaded.flags & KestrixFrameDataMinimal::kOwnFormat);
  EXPECT_EQ(memcmp(loaded.gridBox, f.gridBox, sizeof(f.gridBox)), 0);
  EXPECT_EQ(memcmp(loaded.gridTransform, f.gridTransform, sizeof(f.gridTransform)), 0);
  EXPECT_EQ(loaded.frameNumber, 12);
  EXPECT_EQ(loaded.frameDuration, f.frameDuration);
  EXPECT_EQ(loaded.dt, f.dt);
  EXPECT_EQ(memcmp(loaded.stats, f.stats, sizeof(f.stats)), 0);
  EXPECT_EQ(memcmp(loaded.gridMotion, f.gridMotion, sizeof(f.gridMotion)), 0);
  EXPECT_EQ(memcmp(loaded.placementTransform, f.placementTransform, sizeof(f.placementTransform)), 0);
  EXPECT_EQ(memcmp(loaded.expansionRatios, f.expansionRatios, sizeof(f.expansionRatios)), 0);
  EXPECT_EQ(memcmp(loaded.particleBounds, f.particleBounds, sizeof(f.particleBounds)), 0);
  EXPECT_EQ(loaded.versionText, f.versionText.c_str());
  EXPECT_EQ(loaded.packedGridLength, w.expected->packedGridLength);
  for (int c = 0; c < 32; ++c) EXPECT_EQ(loaded.channelFileOffsets[c], f.channelFileOffsets[c]) << c;
  for (int c : kGridChannels) {
    if (c == GridChannels::ChRGB32) continue;
    EXPECT_EQ(loaded.channels[c].min, f.channels[c].min) << c;
    EXPECT_EQ(loaded.channels[c].max, f.channels[c].max) << c;
  }
  // The speed is not among the stored channels, so the loop above does not reach it. Its range has
  // to survive the file even though it has no record.
  EXPECT_EQ(loaded.channels[GridChannels::ChSpeed].min, 0.5f);
  EXPECT_EQ(loaded.channels[GridChannels::ChSpeed].max, 7.5f);
  // Nothing is expanded by the load.
  for (int c = 0; c < 26; ++c) EXPECT_FALSE(loaded.expandedChannels[c].allocated) << c;
  // Has to come after the check that nothing is expanded: getGridChannel expands the channel it is
  // asked for, so the two loops cannot change places.
  for (int c = 0; c < 26; ++c) expectSameGrid(loaded, *w.expected, c);

  ASSERT_EQ(loaded.getParticleSystemCount(), 2);
  for (int s = 0; s < 2; ++s) {
    KestrixFramePartSys* a = getFramePartSys(loaded, s);
    KestrixFramePartSys* b = getFramePartSys(f, s);
    EXPECT_EQ(a->name, b->name.c_str());
    EXPECT_EQ(a->count, b->count);
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->counter, b->counter);
    for (int c = 0; c < KestrixFramePartSysMinimal::kChannelCount; ++c) {
      SCOPED_TRACE(c);
      // Both sides must agree on presence before any data is touched; a channel missing from both
      // is skipped, as there is no pointer to compare.
      ASSERT_EQ(a->hasChannel(c), b->hasChannel(c));
      if (!b->hasChannel(c)) continue;
      EXPECT_EQ(a->channelMask & (1 << c), 1 << c);
      const void* x = a->getChannelData(c, false);
      const void* y = b->getChannelData(c, false);
      ASSERT_TRUE(x && y);
      EXPECT_EQ(memcmp(x, y, size_t(b->count) * size_t(b->getChannelElementSize(c))), 0);
    }
  }
  // Position, velocity, age (written from its data alone) and ids.
  EXPECT_EQ(getFramePartSys(loaded, 0)->channelMask, 0x40b);
}

// Pins the bytes on disk by position. A change that writer and reader both follow would pass the
// round trip above but break files already written; it fails here.
TEST(CacheFile, LayoutOfAVersion7FileIsExact) {
  TempDir dir;
  WrittenFrame w(dir, 6, 5, 4, kGridChannels, 40);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  const Bytes file = readBytes(w.path);
  ASSERT_GT(file.size(), 100u);
  EXPECT_EQ(memcmp(file.data(), "EKVO", 4), 0);

  const Layout layout = walk(file);
  EXPECT_EQ(layout.headerIds, (std::vector<int32_t>{1, 2, 3, 4, 5, 9, 10, 11, 12, 0}));
  EXPECT_EQ(layout.markerIds, (std::vector<int32_t>{1000, 1001, 1007, 1003, 1004, 1005, 1006, 9999999}));

  // The footer: end id, data offset, version, magic.
  const size_t end = file.size();
  EXPECT_EQ(valueAt<int32_t>(file, end - 24), 9999999);
  // The footer is read from the end of the file backwards: the data offset follows the 4-byte end
  // id, and 24 - 4 leaves it 20 bytes before the end.
  EXPECT_EQ(valueAt<int64_t>(file, end - 20), layout.dataOffset);
  EXPECT_EQ(valueAt<int32_t>(file, end - 12), 7);
  EXPECT_EQ(memcmp(file.data() + end - 8, "EKVO2KYX", 8), 0);

  // Chunk 1: the mask as given; chunk 3: size, element count and the records in channel order.
  EXPECT_EQ(valueAt<uint32_t>(file, 8), w.mask);
  // Start of chunk 3: 4 bytes of magic, 8 for chunk 1 (id and mask), 52 for chunk 2 (id and 48
  // bytes of body), so 64. Other tests use the same sum to find the sizes at +4, +8 and +12, the
  // element count at +16 and the records at +20.
  const size_t grid = 4 + 8 + 52;
  ASSERT_EQ(valueAt<int32_t>(file, grid), 3);
  EXPECT_EQ(valueAt<int32_t>(file, grid + 4), 6);
  EXPECT_EQ(valueAt<int32_t>(file, grid + 8), 5);
  EXPECT_EQ(valueAt<int32_t>(file, grid + 12), 4);
  int64_t total = 0;
  for (int64_t words : w.words) total += words;
  EXPECT_EQ(valueAt<int32_t>(file, grid + 16), int32_t(total));
  size_t record = grid + 20;
  for (int c : kGridChannels) {
    EXPECT_EQ(valueAt<int32_t>(file, record), c);
    // A record begins with two words, its channel and its length, and that length leaves both out.
    // A record of 10 words in memory therefore has 8 written here.
    EXPECT_EQ(int64_t(valueAt<int32_t>(file, record + 4)), w.words[c] - 2);
    record += size_t(w.words[c]) * 4;
  }
  // Chunk 12: 392 bytes of solver state.
  const size_t state = size_t(layout.dataOffset) - 4 - 392 - 4;
  EXPECT_EQ(valueAt<int32_t>(file, state - 4), 12);
  EXPECT_EQ(valueAt<int32_t>(file, state), 392);
  EXPECT_EQ(memcmp(file.data() + state + 4, w.frame->stats, 392), 0);

  // Chunk 1003 has a range for the speed, which is not stored; chunk 1004 one offset per stored channel;
  // chunk 1006 the 64-bit element count.
  const size_t ranges = findMarker(file, 1003);
  ASSERT_NE(ranges, 0u);
  const int32_t rangeCount = valueAt<int32_t>(file, ranges + 12);
  EXPECT_EQ(rangeCount, int32_t(kGridChannels.size()) + 1);
  // A count word and 12 bytes per entry: channel, minimum and maximum. Seven stored channels and
  // the speed make 8 entries, so 4 + 96 = 100 bytes.
  EXPECT_EQ(valueAt<int64_t>(file, ranges + 4), 4 + 12 * int64_t(rangeCount));
  bool speed = false;
  // The speed entry is searched for by its channel, as the test does not fix the place of an entry
  // within the chunk.
  for (int i = 0; i < rangeCount; ++i) {
    if (valueAt<int32_t>(file, ranges + 16 + 12 * size_t(i)) != GridChannels::ChSpeed) continue;
    speed = true;
    EXPECT_EQ(valueAt<float>(file, ranges + 20 + 12 * size_t(i)), 0.5f);
    EXPECT_EQ(valueAt<float>(file, ranges + 24 + 12 * size_t(i)), 7.5f);
  }
  EXPECT_TRUE(speed);
  const size_t offsets = findMarker(file, 1004);
  ASSERT_NE(offsets, 0u);
  EXPECT_EQ(valueAt<int32_t>(file, offsets + 12), int32_t(kGridChannels.size()));
  for (size_t i = 0; i < kGridChannels.size(); ++i) {
    const int c = kGridChannels[i];
    // These entries are 12 bytes as well, but made of a 32-bit channel and a 64-bit offset with no
    // padding between them, so the chunk cannot be laid over an ordinary struct.
    EXPECT_EQ(valueAt<int32_t>(file, offsets + 16 + 12 * i), c);
    EXPECT_EQ(valueAt<int64_t>(file, offsets + 20 + 12 * i), w.frame->channelFileOffsets[c]);
  }
  const size_t count = findMarker(file, 1006);
  ASSERT_NE(count, 0u);
  EXPECT_EQ(valueAt<int64_t>(file, count + 4), 8);
  EXPECT_EQ(valueAt<int64_t>(file, count + 12), total);

  // Chunk 1000: names, counts, masks, kinds, then the particle box.
  const size_t table = findMarker(file, 1000);
  // The particle table has to be the first marker, directly behind the word 13, where it is also
  // the one chunk that versions below 3 read.
  ASSERT_EQ(table, size_t(layout.dataOffset) + 4);
  // The expected body is built by hand. Names are stored as a length and the characters without a
  // closing zero, so the systems take 22 and 20 bytes, and with the count word and the 24-byte box
  // the body is 4 + 22 + 20 + 24 = 70 bytes. The second system has no particles and is still
  // listed, with mask 0.
  ByteWriter expected;
  expected.put(int32_t(2)).string("Liquid").put(int32_t(40)).put(int32_t(0x40b)).put(int32_t(0x40000));
  expected.string("Foam").put(int32_t(0)).put(int32_t(0)).put(int32_t(0x10000));
  expected.raw(w.frame->particleBounds, 24);
  EXPECT_EQ(valueAt<int64_t>(file, table + 4), int64_t(expected.size()));
  EXPECT_EQ(Bytes(file.begin() + long(table) + 12, file.begin() + long(table + 12 + expected.size())),
            expected.bytes);
}

// With nothing to describe, chunks 1007, 1003 and 1004 are left out altogether, while the particle
// table and the 64-bit count are still written, holding 0. Code that looks for a marker must
// therefore expect it to be absent.
TEST(CacheFile, FrameWithoutGridOrParticlesHasNoRangesOffsetsOrParticleData) {
  TempDir dir;
  WrittenFrame w(dir, 3, 3, 3, {}, 0);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  const Bytes file = readBytes(w.path);
  const Layout layout = walk(file);
  EXPECT_EQ(layout.markerIds, (std::vector<int32_t>{1000, 1001, 1005, 1006, 9999999}));
  EXPECT_EQ(valueAt<int32_t>(file, findMarker(file, 1000) + 12), 0);
  EXPECT_EQ(valueAt<int32_t>(file, 4 + 8 + 52 + 16), 0);

  KestrixFrameData loaded;
  // A null mapping is accepted and means no mapping, like the empty string in the other tests.
  ASSERT_EQ(loaded.loadFromFile(w.path.c_str(), nullptr, 0.0, true, false), CacheResult::kOk);
  EXPECT_EQ(loaded.packedGridLength, 0);
  EXPECT_EQ(loaded.getParticleSystemCount(), 0);
  EXPECT_FALSE(loaded.getGridChannel(GridChannels::ChSmoke)->allocated);
}

// Cuts one good file at several lengths. With 0 or 7 bytes the 8-byte closing text cannot even
// fit, which counts as broken. From 8 bytes on there are enough bytes to look at, but the last 8
// are not that text, which has a code of its own; losing a single byte at the end is enough for
// that.
TEST(CacheFile, TruncatedAndMissingFilesGiveTheirCodes) {
  TempDir dir;
  WrittenFrame w(dir, 5, 4, 3, kGridChannels, 20);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  const Bytes whole = readBytes(w.path);
  const struct {
    size_t length;
    int code;
  } cases[] = {{0, CacheResult::kBroken},
               {7, CacheResult::kBroken},
               {8, CacheResult::kNoFooter},
               {whole.size() / 2, CacheResult::kNoFooter},
               {whole.size() - 1, CacheResult::kNoFooter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string path = dir.file("cut.ekv");
    writeBytes(path, Bytes(whole.begin(), whole.begin() + long(c.length)));
    // A new frame for each length, so the empty name, zero time and null data checked below cannot
    // be affected by the case before.
    KestrixFrameData loaded;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), c.code);
    EXPECT_EQ(loaded.packedGridData, nullptr);
    EXPECT_FALSE(loaded.flags & KestrixFrameDataMinimal::kOwnFormat);
    EXPECT_EQ(loaded.fileName, "");
    EXPECT_EQ(loaded.fileTime, 0u);
    // The failed read left nothing registered.
    EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  }

  KestrixFrameData loaded;
  EXPECT_EQ(loaded.loadFromFile(nullptr, "", 0.0, true, false), CacheResult::kNoFile);
  EXPECT_EQ(loaded.loadFromFile("", "", 0.0, true, false), CacheResult::kNoFile);
  EXPECT_EQ(loaded.loadFromFile(dir.file("absent.ekv").c_str(), "", 0.0, true, false), CacheResult::kNoFile);
  const std::string text = dir.file("frame.txt");
  // The content is a complete, valid file, so the refusal comes from the extension alone.
  writeBytes(text, whole);
  EXPECT_EQ(loaded.loadFromFile(text.c_str(), "", 0.0, true, false), CacheResult::kNoFile);
}

// A header-only load gives the values needed to describe a frame, but no voxels and no particle
// data. The packed data is then a block of one word, not null, so a test for null does not tell
// such a frame from a loaded one; the kHeaderOnly flag does.
TEST(CacheFile, HeaderOnlyLoadKeepsHeaderValuesAndAOneWordPlaceholder) {
  TempDir dir;
  WrittenFrame w(dir, 5, 4, 3, kGridChannels, 25);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(w.path.c_str(), "", 0.0, false, true), CacheResult::kOk);
  EXPECT_TRUE(loaded.flags & KestrixFrameDataMinimal::kHeaderOnly);
  EXPECT_TRUE(loaded.flags & KestrixFrameDataMinimal::kOwnFormat);
  ASSERT_NE(loaded.packedGridData, nullptr);
  EXPECT_EQ(loaded.packedGridLength, 1);
  EXPECT_EQ(loaded.frameNumber, 12);
  EXPECT_EQ(loaded.channelMask, w.mask);
  EXPECT_EQ(loaded.gridBox[3], 5);
  EXPECT_EQ(memcmp(loaded.stats, w.frame->stats, sizeof(loaded.stats)), 0);
  EXPECT_EQ(loaded.channels[GridChannels::ChSmoke].min, w.frame->channels[GridChannels::ChSmoke].min);
  EXPECT_EQ(loaded.channelFileOffsets[GridChannels::ChFuel],
            w.frame->channelFileOffsets[GridChannels::ChFuel]);
  EXPECT_EQ(loaded.fileName, w.path.c_str());
  // Systems from the table, without channel data.
  ASSERT_EQ(loaded.getParticleSystemCount(), 2);
  KestrixFramePartSys* liquid = getFramePartSys(loaded, 0);
  EXPECT_EQ(liquid->name, "Liquid");
  EXPECT_EQ(liquid->count, 25);
  // The mask comes from the table in chunk 1000 and says what the file holds, not what is in
  // memory: its bits are set here while hasChannel is false for each channel.
  EXPECT_EQ(liquid->channelMask, 0x40b);
  for (int c = 0; c < KestrixFramePartSysMinimal::kChannelCount; ++c) EXPECT_FALSE(liquid->hasChannel(c));
  EXPECT_FALSE(loaded.getGridChannel(GridChannels::ChSmoke)->allocated);
}

// Rewrites one value of a written file.
template <class T>
Bytes patched(const Bytes& file, size_t at, T value) {
  // Works on a copy, so one written file can serve many damaged variants. Callers name T because
  // it decides how many bytes are overwritten: a plain literal such as -8 would be an int and
  // change half of a 64-bit field.
  Bytes copy = file;
  putAt(copy, at, value);
  return copy;
}

// Each case changes one field of a good file and expects the same outcome: kBroken, a log line
// naming the file, no packed data, and no entry left in the registry of open files. The rest of
// the file stays valid, so it is the check of that one field that has to refuse it.
TEST(CacheFile, CountsOffsetsAndIndicesFromTheFileAreCheckedBeforeUse) {
  TempDir dir;
  WrittenFrame w(dir, 5, 4, 3, kGridChannels, 20);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  const Bytes file = readBytes(w.path);
  const size_t end = file.size();
  const size_t table = findMarker(file, 1000), program = findMarker(file, 1001),
               particles = findMarker(file, 1007);
  const size_t ranges = findMarker(file, 1003), offsets = findMarker(file, 1004);
  const size_t grid = 4 + 8 + 52;
  // The first entry of chunk 1007: system count, name "Liquid", kind, count, counter, entry count, entry.
  const size_t entry = particles + 12 + 4 + 4 + 6 + 4 + 4 + 8 + 4;
  // Negative values and values past the end are both tried, as a single upper bound on a signed
  // number lets negatives through. The large grid is chosen to stay within 32 bits: 166666667 x 4
  // x 3 = 2000000004, below 2^31, so an overflow test alone would accept it and the size has to be
  // held against the stored records.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"data offset past the end", patched<int64_t>(file, end - 20, int64_t(end) + 100)},
      {"negative data offset", patched<int64_t>(file, end - 20, -8)},
      {"marker size past the end", patched<int64_t>(file, program + 4, int64_t(1) << 40)},
      {"negative marker size", patched<int64_t>(file, program + 4, -5)},
      {"system count past the end", patched<int32_t>(file, table + 12, 1 << 28)},
      {"negative system count", patched<int32_t>(file, table + 12, -1)},
      {"name length past the end", patched<int32_t>(file, table + 16, INT_MAX)},
      {"program text length", patched<int32_t>(file, program + 12, -2)},
      {"particle channel 18", patched<int32_t>(file, entry, 18)},
      {"negative particle channel", patched<int32_t>(file, entry, -1)},
      {"negative particle bytes", patched<int64_t>(file, entry + 8, -1)},
      {"particle bytes past the end", patched<int64_t>(file, entry + 8, int64_t(1) << 33)},
      {"particle entries past the end", patched<int32_t>(file, entry - 4, 1 << 29)},
      {"range count past the end", patched<int32_t>(file, ranges + 12, 1 << 29)},
      {"offset count past the end", patched<int32_t>(file, offsets + 12, 1 << 29)},
      {"channel offset past the grid data", patched<int64_t>(file, offsets + 20, int64_t(1) << 20)},
      {"negative channel offset", patched<int64_t>(file, offsets + 20, -12)},
      {"wide element count past the end",
       patched<int64_t>(file, findMarker(file, 1006) + 12, int64_t(1) << 40)},
      {"negative grid size", patched<int32_t>(file, grid + 4, -3)},
      // Sizes that the stored data cannot fill: 2 x 10^9 voxels over a 5 x 4 x 3 grid's records, 2^31 - 1
      // particles over 20.
      {"grid size beyond the stored records", patched<int32_t>(file, grid + 4, 166666667)},
      {"particle count beyond the stored channels", patched<int32_t>(file, entry - 16, INT_MAX)},
      {"no magic", patched<int32_t>(file, 0, 0x4f564b46)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("bad.ekv");
    writeBytes(path, c.bytes);
    // Taken anew for each case, so that the message found below belongs to this file and not to an
    // earlier one with the same path.
    const size_t mark = logMark();
    KestrixFrameData loaded;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kBroken);
    EXPECT_NE(logSince(mark).find("importEkv broken file. File is: " + path), std::string::npos);
    EXPECT_EQ(loaded.packedGridData, nullptr);
    EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  }
}

// Shows which fields count in which version, by changing one file so that a reader following the
// wrong rule would get a different result.
TEST(CacheFile, ReaderFollowsTheVersionRulesOfItsChunks) {
  TempDir dir;
  WrittenFrame w(dir, 5, 4, 3, kGridChannels, 0);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  const Bytes file = readBytes(w.path);
  const size_t grid = 4 + 8 + 52;
  // Position of the 64-bit count itself, past the 4-byte id and the 8-byte size.
  const size_t count = findMarker(file, 1006) + 12;
  const std::string path = dir.file("v.ekv");

  // Version 7 with the 32-bit count 0: the 64-bit count stands.
  writeBytes(path, patched<int32_t>(file, grid + 16, 0));
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  expectSameGrid(loaded, *w.expected, GridChannels::ChSmoke);

  // The 32-bit count with bit 31 set, as the writer leaves it for frames of 2^31 words or more, is ignored
  // just as well.
  for (const int32_t narrow : {INT_MIN, -1, int32_t(0x80000000u | uint32_t(w.expected->packedGridLength))}) {
    writeBytes(path, patched<int32_t>(file, grid + 16, narrow));
    KestrixFrameData wide;
    ASSERT_EQ(wide.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk) << narrow;
    EXPECT_EQ(wide.packedGridLength, w.expected->packedGridLength);
    expectSameGrid(wide, *w.expected, GridChannels::ChSmoke);
  }

  // Version 5 takes the 32-bit count and passes over chunk 1006.
  Bytes v5 = patched<int32_t>(file, file.size() - 12, 5);
  // A wrong value on purpose: if the 64-bit count were still used for version 5, the length would
  // come out as 3 and not as the number of words stored.
  putAt<int64_t>(v5, count, 3);
  writeBytes(path, v5);
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  EXPECT_EQ(loaded.fileVersion, 5);
  EXPECT_EQ(loaded.packedGridLength, w.expected->packedGridLength);
  // There a negative count is refused.
  writeBytes(path, patched<int32_t>(v5, grid + 16, -1));
  {
    KestrixFrameData broken;
    EXPECT_EQ(broken.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kBroken);
    EXPECT_EQ(broken.packedGridData, nullptr);
  }

  // An unknown marker chunk is skipped by its size; an unknown header chunk ends the header pass.
  Bytes unknown = patched<int32_t>(file, findMarker(file, 1005), 4242);
  // The records start at grid + 20 and take 4 bytes per word, so this is the id of the chunk right
  // behind them, chunk 4 with the frame number. Everything from there to the end of the header
  // goes unread, but the grid came earlier, and the marker section is found through the footer.
  putAt<int32_t>(unknown, grid + 20 + size_t(w.expected->packedGridLength) * 4, 77);
  writeBytes(path, unknown);
  // Has to be a frame that has not loaded anything yet: the zeros expected below are starting
  // values, and the frame used above already holds others.
  KestrixFrameData fresh;
  ASSERT_EQ(fresh.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  for (float r : fresh.expansionRatios) EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(fresh.frameNumber, 0);
  expectSameGrid(fresh, *w.expected, GridChannels::ChFuel);
}

// The same frame in the layout of versions below 4: int32 marker sizes and a 20-byte footer. Below version 3
// the marker section ends after chunk 1000.
Bytes legacyLayout(const Bytes& file, int32_t version, int32_t dataOffset) {
  // The header part is copied unchanged up to and including the word 13, so the offset taken from
  // the new footer is still right for the old one. It is passed in separately so that a test can
  // also write an impossible one.
  const int64_t offset = valueAt<int64_t>(file, file.size() - 20);
  Bytes out(file.begin(), file.begin() + long(offset) + 4);
  size_t at = size_t(offset) + 4;
  for (;;) {
    const int32_t id = valueAt<int32_t>(file, at);
    if (id == 9999999) break;
    const int64_t size = valueAt<int64_t>(file, at + 4);
    ByteWriter chunk;
    // Rebuilds the marker with a size of 4 bytes where the source has 8, so its body is found at
    // +12 in the source but at +8 in the result.
    chunk.put(id).put(int32_t(size)).raw(file.data() + at + 12, size_t(size));
    at += 12 + size_t(size);
    // The extra word behind chunk 1000 is not part of its size and has to be carried over by hand,
    // or the markers after it would be read 4 bytes out of step.
    if (id == 1000) {
      chunk.put(valueAt<int32_t>(file, at));
      at += 4;
    }
    out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
  }
  ByteWriter footer;
  // End id, offset and version at 4 bytes each and 8 of closing text: 20 bytes, against 24 in the
  // newer footer.
  footer.put(int32_t(9999999)).put(dataOffset).put(version).text("EKVO2KYX");
  out.insert(out.end(), footer.bytes.begin(), footer.bytes.end());
  return out;
}

// Converts a freshly written frame to the narrow layout and reads it as version 3, as version 2
// and with a negative offset. The bodies of the chunks are the same throughout, so differences in
// the result come from the version rules.
TEST(CacheFile, OlderLayoutsWithNarrowFooterAndSizes) {
  TempDir dir;
  WrittenFrame w(dir, 5, 4, 3, {GridChannels::ChSmoke}, 0);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  const Bytes file = readBytes(w.path);
  const int32_t offset = int32_t(valueAt<int64_t>(file, file.size() - 20));
  const std::string path = dir.file("old.ekv");
  const float smokeMin = w.frame->channels[GridChannels::ChSmoke].min;

  writeBytes(path, legacyLayout(file, 3, offset));
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  EXPECT_EQ(loaded.fileVersion, 3);
  EXPECT_EQ(loaded.channels[GridChannels::ChSmoke].min, smokeMin);
  EXPECT_EQ(loaded.versionText, w.frame->versionText.c_str());
  EXPECT_EQ(loaded.packedGridLength, w.expected->packedGridLength);

  // Version 2 reads no marker chunk after 1000.
  writeBytes(path, legacyLayout(file, 2, offset));
  // The same frame object is loaded again, so this also shows that the text and the range of the
  // version 3 load before it do not linger.
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  EXPECT_EQ(loaded.versionText, "");
  EXPECT_NE(loaded.channels[GridChannels::ChSmoke].min, smokeMin);

  // A negative data offset is the oldest layout, which is not loaded.
  writeBytes(path, legacyLayout(file, 3, -1));
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kNoFile);
  EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
}

// Builds an old file by hand, since the writer no longer produces particles in the header. Without
// a particle table the reader has to measure the box itself, and it leaves out positions it counts
// as bad: the box covers the first two particles, while the third is still loaded with its values
// untouched.
TEST(CacheFile, LegacyParticleChunkWithoutTableMeasuresTheBoxAndCountsBadParticles) {
  // Header chunk 7 of an old file: 3 particles, the last far out.
  const float positions[9] = {1, 2, 3, -4, 5, 6, 90000, 9000, 9000};
  ByteWriter f;
  f.text("EKVO").put(int32_t(1)).put(int32_t(0));
  f.put(int32_t(3)).put(int32_t(2)).put(int32_t(2)).put(int32_t(2)).put(int32_t(0));
  f.put(int32_t(7)).put(int32_t(9)).raw(positions, sizeof(positions));
  f.put(int32_t(1)).string("Splash").put(int32_t(3));
  // One word offset per channel into the 9 position words, -1 for a channel that is not there.
  // Just channel 0 is present, starting at word 0.
  for (int c = 0; c < 32; ++c) f.put(int32_t(c == 0 ? 0 : -1));
  // Tagged values of the system: tag 1 brings the kind, tag 3 the 64-bit counter, and 0 ends the
  // list. The next line is chunk 4 with the frame number and the 0 that ends the header.
  f.put(int32_t(1)).put(int32_t(0x20000)).put(int32_t(3)).put(int64_t(77)).put(int32_t(0));
  f.put(int32_t(4)).put(int32_t(31)).put(int32_t(0));
  const int32_t offset = int32_t(f.size());
  // The end id follows the word 13 directly, so there is no marker chunk at all, and the footer is
  // the 20-byte one that goes with version 2.
  f.put(int32_t(13)).put(int32_t(9999999)).put(offset).put(int32_t(2)).text("EKVO2KYX");

  TempDir dir;
  const std::string path = dir.file("legacy.ekv");
  writeBytes(path, f.bytes);
  const size_t mark = logMark();
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  EXPECT_NE(logSince(mark).find("#bad particles found in group Splash, count:1"), std::string::npos);
  EXPECT_EQ(loaded.frameNumber, 31);
  ASSERT_EQ(loaded.getParticleSystemCount(), 1);
  KestrixFramePartSys* system = getFramePartSys(loaded, 0);
  EXPECT_EQ(system->count, 3);
  EXPECT_EQ(system->kind, 0x20000);
  EXPECT_EQ(system->counter, 77);
  const float* data = static_cast<const float*>(system->getChannelData(0, false));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(memcmp(data, positions, sizeof(positions)), 0);
  // Minimum, then maximum, of (1, 2, 3) and (-4, 5, 6). Had the third particle been counted, the
  // maximum would start with 90000.
  const float box[6] = {-4, 2, 3, 1, 5, 6};
  EXPECT_EQ(memcmp(loaded.particleBounds, box, sizeof(box)), 0);

  // A channel offset that leaves too few words for the particles is damage.
  Bytes bad = f.bytes;
  // The sum leads past the magic, chunks 1 and 3, the 9 stored words, the system count, name and
  // particle count to the offset of channel 0. Starting at word 5 leaves 4 words, while 3
  // particles need 9.
  putAt<int32_t>(bad, 4 + 8 + 20 + 8 + 36 + 4 + 4 + 6 + 4, 5);
  writeBytes(path, bad);
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kBroken);

  // With the particle table of marker chunk 1000 (channels 0 and 3, kind 0x20000), a header-only read skips
  // the particle data and keeps the table's masks; a full read takes the masks of the data it read.
  Bytes withTable(f.bytes.begin(), f.bytes.begin() + offset + 4);
  const float tableBox[6] = {-1, -2, -3, 4, 5, 6};
  ByteWriter table;
  table.put(int32_t(1)).string("Splash").put(int32_t(3)).put(int32_t(0x9)).put(int32_t(0x20000));
  table.raw(tableBox, sizeof(tableBox));
  ByteWriter markers;
  // The extra word after chunk 1000 is 0 here, not the 100000 of newly written files. It still has
  // to be there, as the reader steps over it.
  markers.put(int32_t(1000)).put(int32_t(table.size())).raw(table.bytes.data(), table.size()).put(int32_t(0));
  markers.put(int32_t(9999999)).put(offset).put(int32_t(2)).text("EKVO2KYX");
  withTable.insert(withTable.end(), markers.bytes.begin(), markers.bytes.end());
  writeBytes(path, withTable);
  for (const bool headerOnly : {true, false}) {
    SCOPED_TRACE(headerOnly ? "header only" : "full");
    KestrixFrameData read;
    ASSERT_EQ(read.loadFromFile(path.c_str(), "", 0.0, true, headerOnly), CacheResult::kOk);
    ASSERT_EQ(read.getParticleSystemCount(), 1);
    KestrixFramePartSys* s = getFramePartSys(read, 0);
    EXPECT_EQ(s->count, 3);
    // The table claims channels 0 and 3 (0x9), the data holds channel 0 alone (0x1). The full read
    // has to report what it really has, or a caller would ask for a channel that was never read.
    EXPECT_EQ(s->channelMask, headerOnly ? 0x9 : 0x1);
    EXPECT_EQ(s->kind, 0x20000);
    // A box from the table is used as it stands in both kinds of read; measuring the positions
    // would give a minimum x of -4 and not -1.
    EXPECT_EQ(memcmp(read.particleBounds, tableBox, sizeof(tableBox)), 0);
  }
}

// Legacy particle chunks size every channel by the system's particle count: it is checked against the stored
// words before anything is allocated (2^31 - 1 particles of 12 bytes would be asked for otherwise), and a
// system without particles copies nothing.
TEST(CacheFile, LegacyParticleCountsAreCheckedBeforeAllocating) {
  const float positions[9] = {1, 2, 3, -4, 5, 6, 7, 8, 9};
  // Chunk 13 holds them component by component.
  const float byComponent[9] = {1, -4, 7, 2, 5, 8, 3, 6, 9};
  SGCompressor<1> compressor;
  const int64_t total = compressor.compress(byComponent, 9, false, 20, 0.0f, FLT_MAX, -FLT_MAX, 100000, 1);
  // The compressed length is in bytes, but the chunk counts in words, so it is rounded up: 21
  // bytes need 6 words. The vector starts as zeros, which gives the padding bytes a fixed value.
  std::vector<int32_t> container(size_t(total + 3) / 4, 0);
  compressor.copyOutput(reinterpret_cast<uint8_t*>(container.data()));
  // Both chunk kinds share the same tail of system count, name, particle count and channel
  // offsets; they differ in how the words before it are stored, plain in chunk 7 and compressed in
  // chunk 13.
  auto legacyFile = [&](int32_t chunk, int32_t particles) {
    ByteWriter f;
    f.text("EKVO").put(int32_t(1)).put(int32_t(0));
    f.put(int32_t(3)).put(int32_t(0)).put(int32_t(0)).put(int32_t(0)).put(int32_t(0));
    f.put(chunk);
    if (chunk == 7) {
      f.put(int32_t(9)).raw(positions, sizeof(positions));
    } else {
      f.put(int32_t(container.size())).raw(container.data(), container.size() * 4);
    }
    f.put(int32_t(1)).string("Splash").put(particles);
    for (int c = 0; c < 32; ++c) f.put(int32_t(c == 0 ? 0 : -1));
    f.put(int32_t(0)).put(int32_t(0));
    const int32_t offset = int32_t(f.size());
    f.put(int32_t(13)).put(int32_t(9999999)).put(offset).put(int32_t(2)).text("EKVO2KYX");
    return f.bytes;
  };
  TempDir dir;
  const std::string path = dir.file("legacy.ekv");
  for (int32_t chunk : {7, 13}) {
    SCOPED_TRACE(chunk);
    writeBytes(path, legacyFile(chunk, 3));
    KestrixFrameData loaded;
    ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
    const float* data = static_cast<const float*>(getFramePartSys(loaded, 0)->getChannelData(0, false));
    ASSERT_NE(data, nullptr);
    // One expectation serves both chunks: the values stored component by component have to come
    // back interleaved per particle, as x, y, z.
    EXPECT_EQ(memcmp(data, positions, sizeof(positions)), 0);

    // 4 is the smallest count that is too large, needing 12 words where 9 are stored. INT_MAX
    // covers the far end, where the byte size no longer fits in 32 bits and has to be worked out
    // in 64.
    for (int32_t particles : {INT_MAX, 4}) {
      writeBytes(path, legacyFile(chunk, particles));
      const size_t mark = logMark();
      EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kBroken) << particles;
      const std::string logged = logSince(mark);
      EXPECT_NE(logged.find("importEkv broken file"), std::string::npos) << particles;
      // The result code would be no proof, as a failed allocation could end in it too. That no
      // allocation complaint was logged shows that the count was refused first.
      EXPECT_EQ(logged.find("bad memory allocation"), std::string::npos) << particles;
    }
  }
  // No particles: a channel offset is allowed and copies nothing.
  writeBytes(path, legacyFile(7, 0));
  KestrixFrameData empty;
  ASSERT_EQ(empty.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  EXPECT_EQ(getFramePartSys(empty, 0)->count, 0);
}

// The ids of a legacy system are sized by its particle count: a count the coded stream cannot hold is refused
// before anything is allocated.
TEST(CacheFile, LegacyIdCountIsCheckedAgainstItsCodedStream) {
  // Ids 5, 6, 9: differences 5, 1, 3, stored as low and high halves.
  const int32_t halves[6] = {5, 0, 1, 0, 3, 0};
  Huffman coder;
  KYXUtils::KyxArray<uint8_t, int64_t> coded;
  const int64_t length = coder.encode(halves, 6, coded);
  ASSERT_GT(length, 0);
  auto legacyFile = [&](int32_t particles) {
    ByteWriter f;
    f.text("EKVO").put(int32_t(1)).put(int32_t(0));
    f.put(int32_t(3)).put(int32_t(0)).put(int32_t(0)).put(int32_t(0)).put(int32_t(0));
    // An empty position chunk, and below it -1 for all 32 channels, so the coded ids are the one
    // thing in the file that depends on the particle count.
    f.put(int32_t(7)).put(int32_t(0));
    f.put(int32_t(1)).string("Splash").put(particles);
    for (int c = 0; c < 32; ++c) f.put(int32_t(-1));
    f.put(int32_t(CacheFormat::kTagIds)).put(int32_t(length)).raw(coded.data, size_t(length));
    f.put(int32_t(CacheFormat::kTagEnd)).put(int32_t(0));
    const int32_t offset = int32_t(f.size());
    f.put(int32_t(13)).put(int32_t(9999999)).put(offset).put(int32_t(2)).text("EKVO2KYX");
    return f.bytes;
  };
  TempDir dir;
  const std::string path = dir.file("legacy-ids.ekv");
  writeBytes(path, legacyFile(3));
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  const int64_t* ids = static_cast<const int64_t*>(getFramePartSys(loaded, 0)->getChannelData(10, false));
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids[0], 5);
  EXPECT_EQ(ids[1], 6);
  EXPECT_EQ(ids[2], 9);

  // The machine may hand out 16 GB of untouched memory, so the request itself is what is watched.
  static size_t largestRequest;
  largestRequest = 0;
  KYXUtils::setAllocFailureHook([](size_t bytes) {
    largestRequest = std::max(largestRequest, bytes);
    return false;
  });
  writeBytes(path, legacyFile(INT_MAX));
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kBroken);
  // The hook is global, so it is taken out before the last check; otherwise later tests would keep
  // running through it.
  KYXUtils::setAllocFailureHook(nullptr);
  // INT_MAX ids of 8 bytes would be a request of about 16 GB, while a refused file needs well
  // under the 1 MB allowed here.
  EXPECT_LT(largestRequest, size_t(1) << 20);
}

// Expanding a stored channel sizes it by the frame's grid: a grid larger than the record holds is refused
// before anything is allocated, whatever the reader let through.
TEST(CacheFile, ExpansionRefusesAGridLargerThanItsRecord) {
  auto frame = makeFrame(5, 4, 3, kGridChannels, 0);
  // 6 x 4 x 3 is 72 voxels over records made for 60, the next larger size along x; 2000000 gives
  // 24 million, where a late check would already have allocated the memory.
  for (int32_t x : {6, 2000000}) {
    // A new copy for each size, because the grid size is changed in place.
    auto packed = packedCopy(*frame);
    packed->gridBox[3] = x;
    for (int channel : {int(GridChannels::ChSmoke), int(GridChannels::ChRGB32)}) {
      SCOPED_TRACE(::testing::Message() << x << " " << channel);
      const size_t mark = logMark();
      EXPECT_FALSE(packed->getGridChannel(channel)->allocated);
      EXPECT_NE(logSince(mark).find("Invalid cache file!"), std::string::npos);
    }
  }
  // The counterpart: the same records with their true size do expand, so the refusals above are
  // due to the size and not to the packed copy.
  auto packed = packedCopy(*frame);
  EXPECT_TRUE(packed->getGridChannel(GridChannels::ChSmoke)->allocated);
}

// The mapping makes channel 1 show what is stored as smoke. The index table and the range are
// already in place after the load; the voxels are compared by asking for channel 1, which has to
// find the smoke record.
TEST(CacheFile, MappingMovesAStoredChannelAndItsRangeOntoAnotherChannel) {
  TempDir dir;
  WrittenFrame w(dir, 5, 4, 3, kGridChannels, 0);
  ASSERT_EQ(w.save(), CacheResult::kOk);
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(w.path.c_str(), "1,Smoke_kyx;", 0.0, true, false), CacheResult::kOk);
  EXPECT_EQ(loaded.channelIndexTable[1], GridChannels::ChSmoke);
  EXPECT_EQ(loaded.channels[1].min, w.frame->channels[GridChannels::ChSmoke].min);
  EXPECT_EQ(loaded.channels[1].max, w.frame->channels[GridChannels::ChSmoke].max);
  GridChannelProxy<float>* shown = loaded.getGridChannel(1);
  GridChannelProxy<float>* smoke = w.expected->getGridChannel(GridChannels::ChSmoke);
  ASSERT_TRUE(shown->allocated && smoke->allocated);
  EXPECT_EQ(memcmp(shown->getDenseData(), smoke->getDenseData(), size_t(smoke->getVoxelCount()) * 4), 0);
}

TEST(CacheFile, SavingByPatternAndKind) {
  TempDir dir;
  {
    // A single-file name would put every frame into one file.
    auto frame = makeFrame(3, 3, 3, {GridChannels::ChSmoke}, 0);
    // With no '#' in the name there is no place for a frame number, so the save is refused before
    // anything is written.
    EXPECT_EQ(frame->saveFrame(dir.file("one.ekv").c_str(), 0, false), CacheResult::kBadOutputPath);
    EXPECT_EQ(frame->saveFrame("", 0, false), CacheResult::kBadOutputPath);
    EXPECT_EQ(frame->saveFrame(nullptr, 0, false), CacheResult::kBadOutputPath);
    EXPECT_FALSE(std::filesystem::exists(dir.file("one.ekv")));
    // A refused save must not let go of the records the way a finished one does, or the frame
    // would be lost without ever reaching the disk.
    EXPECT_GT(frame->compressedChannels[GridChannels::ChSmoke].count, 0);
  }
  {
    // Memory only: the name and the flags, no file.
    auto frame = makeFrame(3, 3, 3, {GridChannels::ChSmoke}, 0);
    frame->channelMask |= 0x80000000u;
    // The third argument keeps the frame in memory: it gets the name it would have had on disk,
    // here with three digits for three '#', and is marked as a complete frame of the own format.
    EXPECT_EQ(frame->saveFrame(dir.file("mem_###.ekv").c_str(), 4, true), CacheResult::kOk);
    EXPECT_EQ(frame->fileName, dir.file("mem_012.ekv").c_str());
    const uint32_t flags = KestrixFrameDataMinimal::kBackupFrame | KestrixFrameDataMinimal::kOwnFormat |
                           KestrixFrameDataMinimal::kSimulationFrame;
    EXPECT_EQ(frame->flags & flags, flags);
    EXPECT_FALSE(std::filesystem::exists(dir.file("mem_012.ekv")));
  }
  {
    // OpenVDB output goes to its library, which is not ready here; any other extension is the own format.
    auto frame = makeFrame(3, 3, 3, {GridChannels::ChSmoke}, 0);
    EXPECT_EQ(frame->saveFrame(dir.file("vdb/f_####.vdb").c_str(), 4, false), CacheResult::kLibraryNotReady);
    EXPECT_FALSE(std::filesystem::exists(dir.file("vdb/f_0012.vdb")));
    // The same frame is used after the failed attempt, so it also has to have come through that
    // attempt in a state that can still be saved.
    EXPECT_EQ(frame->saveFrame(dir.file("f_####.cache").c_str(), 4, false), CacheResult::kOk);
    const Bytes file = readBytes(dir.file("f_0012.cache"));
    ASSERT_GT(file.size(), 24u);
    EXPECT_EQ(memcmp(file.data() + file.size() - 8, "EKVO2KYX", 8), 0);
  }

  const struct {
    const char* path;
    int kind;
  } kinds[] = {{"a.ekv", CacheFileKind::kOwnFormat}, {"b.EKV", CacheFileKind::kOwnFormat},
               {"c.f3d", CacheFileKind::kField3D},   {"d.vdb", CacheFileKind::kOpenVDB},
               {"e.prt", CacheFileKind::kUnknown},   {"noext", CacheFileKind::kUnknown},
               {nullptr, CacheFileKind::kUnknown}};
  for (const auto& k : kinds) EXPECT_EQ(getCacheFileType(k.path), k.kind) << (k.path ? k.path : "null");

  // A closing slash makes the last part a folder as well. Without it, the last part is taken for a
  // file name and only its parents are made, as with /p/last below.
  EXPECT_TRUE(createPathDirectories((dir.path + "/x/y/z/").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/x/y/z"));
  EXPECT_TRUE(createPathDirectories((dir.path + "/p/last").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/p"));
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/p/last"));
  // A name of 260 characters is over the 255 that common file systems allow for one path
  // component, so creating it fails and the call has to report that.
  const std::string tooLong = dir.path + "/" + std::string(260, 'n') + "/";
  EXPECT_FALSE(createPathDirectories(tooLong.c_str()));
}

TEST(CacheFile, ForeignKindsReportTheirLibraryAsNotReady) {
  TempDir dir;
  for (const char* name : {"frame.vdb", "frame.f3d"}) {
    const std::string path = dir.file(name);
    // The file has to exist, since a missing one gives kNoFile. Its content is not a valid frame
    // of either kind; the answer is about the library and comes in full and header-only reads
    // alike.
    writeBytes(path, Bytes(64, 1));
    KestrixFrameData loaded;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 5.0, true, false), CacheResult::kLibraryNotReady) << name;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 5.0, true, true), CacheResult::kLibraryNotReady) << name;
    EXPECT_EQ(loaded.fileName, "");
  }
}

// A write that stops part-way (the file size limit of the process) leaves no file behind, neither the new one
// nor its partial copy, and the frame with all its data: the next attempt writes all of it.
TEST(CacheFile, AFailedWriteKeepsTheFrameWholeForTheNextAttempt) {
  TempDir dir;
  WrittenFrame w(dir, 8, 8, 8, kGridChannels, 200);
  // exportEkv is called directly below, without saveFrame, which is what makes the folder in the
  // other tests. Without it, the write would fail for the wrong reason.
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("frames")));

  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
  // write return an error that the code under test can handle.
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without special rights.
  small.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int failed = exportEkv(w.path.c_str(), w.frame.get(), w.mask);
  // Limit and handler are put back before the first check on the result: an ASSERT that returned
  // early would leave the limit in force for the tests after this one, and their files would fail
  // too.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(failed, CacheResult::kWriteFailed);
  EXPECT_FALSE(openCacheFileRegistry().contains(w.path.c_str()));
  for (int c = 0; c < 32; ++c) EXPECT_EQ(w.frame->compressedChannels[c].count, w.words[c]) << c;
  EXPECT_FALSE(std::filesystem::exists(w.path));
  // Counts whatever is in the folder, so a partial copy is found under whatever name it was
  // written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("frames")), {}), 0);

  // Saves the very frame whose write failed. The load after it compares with the copy taken before
  // the first attempt, so a record lost or changed by the failure would show.
  ASSERT_EQ(w.save(), CacheResult::kOk);
  KestrixFrameData loaded;
  ASSERT_EQ(loaded.loadFromFile(w.path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  for (int c = 0; c < 26; ++c) expectSameGrid(loaded, *w.expected, c);
  EXPECT_EQ(getFramePartSys(loaded, 0)->count, 200);
}

}  // namespace
