// The classic GPU preview's Direct3D 9 drawing on the recording stand-in: device set-up, shader variants,
// table and volume uploads, the light cache, the draw's states and constants, the lost device, PNG saving,
// and pictures of uploaded spheres.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kyxutils/FastExp.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "max/viewport/VolumeShaderSources.h"
#include "max/viewport/VolumeVis.h"
#include "platform/win32/D3DX9.h"
#include "platform/win32/WinUser.h"
#include "platform/win32/D3D9VolumeShaderModel.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "tests/sim/core/FakeOpenVDB.h"

namespace {

// Fixture for tests that need a real window handle, a thread manager and a temporary folder. The
// recorder behind D3D9Test is global, so it is reset before and after each test. A test changes
// its settings before the call that reads them, for device caps before init().
class VolumeVisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global gets a pointer to a member of this fixture, so TearDown() releases it while the
    // member still exists.
    KYXUtils::setGlobalThreadManager(&manager);
    D3D9Test::reset();
    D3DX9Test::assembleCount() = 0;
    WNDCLASSEXW known;
    // A window class stays registered for the whole process while SetUp() runs once per test, so
    // it is registered only when the lookup fails.
    if (!GetClassInfoExW(nullptr, u"KyxVolumeVisTest", &known)) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = DefWindowProcW;
      c.lpszClassName = u"KyxVolumeVisTest";
      RegisterClassExW(&c);
    }
    // A plain popup has no frame, so the client area is the full 160 x 120 that the back-buffer
    // checks expect.
    window = CreateWindowExW(0, u"KyxVolumeVisTest", u"preview", WS_POPUP, 0, 0, 160, 120, nullptr, nullptr,
                             nullptr, nullptr);
    // The process id keeps test runs going on at the same time out of each other's folder, which
    // TearDown() deletes with all its contents.
    folder = std::filesystem::temp_directory_path() / ("kyx_volumevis_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    DestroyWindow(window);
    std::filesystem::remove_all(folder);
    D3D9Test::reset();
    KYXUtils::releaseGlobalThreadManager();
  }
  // The index of the first recorded call that starts with `prefix` at or after `from`; -1 when none.
  static int findCall(const std::string& prefix, int from = 0) {
    const auto& calls = D3D9Test::calls();
    // rfind with position 0 is a starts-with test. A short prefix therefore also matches longer
    // calls: "SetTransform 2" finds "SetTransform 256" too, unless `from` is already past it.
    for (int i = from; i < int(calls.size()); ++i)
      if (calls[i].rfind(prefix, 0) == 0) return i;
    return -1;
  }
  // Counts by the same starts-with rule as findCall(), over everything recorded since the calls
  // were last cleared or reset.
  static int countCalls(const std::string& prefix) {
    int n = 0;
    for (const auto& c : D3D9Test::calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  LmUtils::WinThreadManager manager;
  HWND window = nullptr;
  std::filesystem::path folder;
};

// 64 cells, which is why the volumes uploaded with this size are vectors of 64 values.
const int32_t kCube4[3] = {4, 4, 4};

// Tables of 8000 entries: colour entry k = (k, k/2, 0)/8000, transparency curve -k/8000.
struct ShadingTables {
  // Colour is interleaved, three floats per entry, and blue keeps the vector's initial 0. `et`
  // falls twice as fast as `curve`, so a texel shows which of the two tables it was made from:
  // entry 4000 is -0.5 in one and -1 in the other.
  ShadingTables() : colour(3 * 8000), curve(8000), et(8000) {
    for (int k = 0; k < 8000; ++k) {
      colour[3 * k] = float(k) / 8000.0f;
      colour[3 * k + 1] = float(k) / 16000.0f;
      curve[k] = -float(k) / 8000.0f;
      et[k] = -2.0f * float(k) / 8000.0f;
    }
  }
  std::vector<float> colour, curve, et;
};

// Reads channel c of texel i straight from the texture's memory. It holds only for texels of four
// 32-bit floats, hence 16 bytes per texel and 4 per channel; rows are stepped by the pitch, which
// may exceed the texel data.
float tableTexelForTest(IDirect3DTexture9* t, int row, int i, int c) {
  float v;
  memcpy(&v, t->memory.data() + size_t(row) * t->rowPitch() + size_t(i) * 16 + 4 * c, 4);
  return v;
}

TEST_F(VolumeVisTest, InitMakesTheDeviceTheVariantsAndTheTables) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  EXPECT_EQ(vis.backBufferSize[0], 160);
  EXPECT_EQ(vis.backBufferSize[1], 120);
  EXPECT_EQ(vis.present.BackBufferFormat, D3DFMT_A8R8G8B8);
  EXPECT_EQ(vis.present.Flags, DWORD(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER));
  EXPECT_EQ(vis.tableLength, 8000);
  // Six markers, one per mode bit in use: 64 variants, each assembled once.
  EXPECT_EQ(vis.pixelShaders.count, 64);
  EXPECT_EQ(D3DX9Test::assembleCount(), 64);
  EXPECT_EQ(countCalls("CreatePixelShader"), 64);
  // Variant 5 has bits 0 and 2.
  const std::string text = D3DX9Test::codeText(vis.pixelShaders[5]->code.data());
  // 5 is binary 000101, so the markers for bits 0 and 2 become 1 and the rest 0. The first four
  // land in c0 and the last two in c1. The spacing is part of the match.
  EXPECT_NE(text.find("def c0, 1 , 0 , 1 , 0 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("def c1, 0 , 0 , 0, 1000"), std::string::npos);
  const int device = findCall("CreateDevice");
  const int depth = findCall("SetDepthStencilSurface null", device);
  // One row of 8000 texels would do for a table, but the texture has two; the upload test reads
  // both rows and expects the same values in each.
  const int tables = findCall("CreateTexture 8000 2 1 0 116 1", depth);
  EXPECT_GE(device, 0);
  EXPECT_GT(depth, device);
  EXPECT_GT(tables, findCall("CreatePixelShader"));
  // The two are tableTexture and emissionTransparencyTexture, which have the same shape and so
  // give identical call records.
  EXPECT_EQ(countCalls("CreateTexture 8000 2 1 0 116 1"), 2);

  // No window, or a device that cannot be made: 0.
  VolumeVis none;
  EXPECT_EQ(none.init(nullptr, "volumeshader_ps"), 0);
  // The hook receives the name of a call and returns true to make that call fail. It stays in
  // force until it is replaced or the recorder is reset.
  D3D9Test::settings().fail = [](const std::string& call) { return call == "CreateDevice"; };
  EXPECT_EQ(none.init(window, "volumeshader_ps"), 0);
  EXPECT_EQ(none.device, nullptr);
}

TEST_F(VolumeVisTest, VariantCompilationRefusesTooManyMarkersAndStopsAtTheFirstFailure) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  std::string many = "ps_3_0\n";
  // Seventeen different markers would mean 2^17 = 131072 variants. The text must be refused before
  // any assembling, which the count of 0 below confirms.
  for (int i = 0; i < 17; ++i)
    many += "def c" + std::to_string(i) + ", @" + std::to_string(i) + ", 0, 0, 0\n";
  D3DX9Test::assembleCount() = 0;
  EXPECT_EQ(vis.compilePixelShaderVariants(many), 0);
  EXPECT_EQ(D3DX9Test::assembleCount(), 0);
  // A text the assembler refuses: the first variant has no code.
  EXPECT_EQ(vis.compilePixelShaderVariants("mov r0, @0\nps_3_0\n"), 0);
  // One marker gives two variants, so a count of 1 shows that the second was not tried after the
  // first failed.
  EXPECT_EQ(D3DX9Test::assembleCount(), 1);
  EXPECT_EQ(vis.pixelShaders[0], nullptr);
  // Two markers give 2^2 = 4 variants, and this set replaces the 64 made by init() rather than
  // adding to them.
  EXPECT_EQ(vis.compilePixelShaderVariants("ps_3_0\ndef c0, @0, @1, 0, 0\n"), 1);
  EXPECT_EQ(vis.pixelShaders.count, 4);
}

TEST_F(VolumeVisTest, NarrowDevicesGetTablesResampledByTruncation) {
  // Must precede init(), which picks the table length from the device's limit: 4096 here instead
  // of 8000.
  D3D9Test::settings().caps.MaxTextureWidth = 4096;
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  EXPECT_EQ(vis.tableLength, 4096);
  // The step 0.5 times the last argument 2 is 1, so the expected exponents below are the curve
  // entries themselves.
  vis.setRenderSettings(0.5f, nullptr, 0.0f, 0, 2.2f, 2.0f);
  ShadingTables t;
  const std::vector<float> values(64, 0.5f);
  ASSERT_EQ(vis.uploadVolume(t.colour.data(), t.curve.data(), t.et.data(), 8000, values.data(), values.data(),
                             kCube4),
            1);
  // Texel i holds entry trunc(8000 i / 4096): 1 -> 1, 4095 -> 7998; transmittance e^(2 * 0.5 * curve).
  for (int i : {1, 4095}) {
    // 8000 * 1 / 4096 = 1.95 gives entry 1, where rounding would give 2, so texel 1 is the one
    // that proves truncation. 8000 * 4095 / 4096 = 7998.05 gives 7998, so the last source entry,
    // 7999, is not reached.
    const int h = int(8000LL * i / 4096);
    for (int row : {0, 1}) {
      EXPECT_FLOAT_EQ(tableTexelForTest(vis.tableTexture, row, i, 0), float(h) / 8000.0f) << i;
      EXPECT_FLOAT_EQ(tableTexelForTest(vis.tableTexture, row, i, 1), float(h) / 16000.0f) << i;
      // Compared with fastExp() because that is an approximation, and the stored value has to
      // match it rather than the exact exponential. The looser check after the loop compares
      // against std::exp.
      EXPECT_FLOAT_EQ(tableTexelForTest(vis.tableTexture, row, i, 3), fastExp(-float(h) / 8000.0f)) << i;
      EXPECT_FLOAT_EQ(tableTexelForTest(vis.emissionTransparencyTexture, row, i, 2),
                      fastExp(-2.0f * float(h) / 8000.0f))
          << i;
    }
  }
  EXPECT_NEAR(tableTexelForTest(vis.tableTexture, 0, 4095, 3), std::exp(-7998.0 / 8000.0), 1e-3);
  // The kept transmittance source has the device's length.
  EXPECT_FLOAT_EQ(vis.transmittanceCopy[4095], -7998.0f / 8000.0f);
}

TEST_F(VolumeVisTest, VolumeUploadWritesEmissionAndTransparencyChannels) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  ShadingTables t;
  std::vector<float> emission(64), transparency(64);
  for (int i = 0; i < 64; ++i) emission[i] = float(i) / 63.0f, transparency[i] = 1.0f - float(i) / 63.0f;
  // These two values lie outside 0 to 1 on either side, so that both ends of the clamp are
  // exercised: 2 must store 65535 and -1 must store 0, without wrapping round in 16 bits.
  emission[5] = 2.0f;
  transparency[6] = -1.0f;
  // A second upload of the same size reuses the texture.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, emission.data(),
                               transparency.data(), kCube4),
              1);
    ASSERT_NE(vis.volumeTexture, nullptr);
    // A cell is four 16-bit channels, 8 bytes. Indexing by cell alone, without pitches, relies on
    // the rows of this texture being packed.
    auto channel = [&](int cell, int c) {
      uint16_t v;
      memcpy(&v, vis.volumeTexture->memory.data() + 8 * cell + 2 * c, 2);
      return v;
    };
    // floor(v * 65535 + 0.5), clamped; channels 1 and 3 untouched (the fresh texture's zeros).
    EXPECT_EQ(channel(1, 0), uint16_t(std::floor(65535.0 / 63.0 + 0.5)));
    // Cell 1 has transparency 62/63: 64494.76 + 0.5 floors to 64495. Its emission, 1/63, is
    // 1040.24 + 0.5 and floors to 1040.
    EXPECT_EQ(channel(1, 2), uint16_t(std::floor((1.0 - 1.0 / 63.0) * 65535.0 + 0.5)));
    EXPECT_EQ(channel(5, 0), 65535);
    EXPECT_EQ(channel(6, 2), 0);
    EXPECT_EQ(channel(63, 0), 65535);
    EXPECT_EQ(channel(63, 1), 0);
    EXPECT_EQ(channel(63, 3), 0);
  }
  // A new size makes a new texture.
  EXPECT_EQ(countCalls("CreateVolumeTexture 4 4 4 1 0 36 1"), 1);
  // This is again 64 cells, so the same arrays are long enough. It also shows that the texture is
  // matched by its three dimensions and not by its cell count.
  const int32_t other[3] = {2, 4, 8};
  ASSERT_EQ(vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, emission.data(),
                             transparency.data(), other),
            1);
  EXPECT_EQ(countCalls("CreateVolumeTexture 2 4 8 1 0 36 1"), 1);
  EXPECT_EQ(vis.state & VolumeVis::kGridTooLarge, 0u);
  // The limit is taken up by init(), so the device is made again before the upload. The size 2 x 4
  // x 8 then exceeds the limit of 4 on one axis only, which is enough to refuse it and set the
  // flag.
  D3D9Test::settings().caps.MaxVolumeExtent = 4;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  EXPECT_EQ(vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, emission.data(),
                             transparency.data(), other),
            0);
  EXPECT_NE(vis.state & VolumeVis::kGridTooLarge, 0u);
}

TEST_F(VolumeVisTest, FailedLocksReturnZeroAndKeepTheOldContents) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  ShadingTables t;
  const std::vector<float> half(64, 0.5f), full(64, 1.0f);
  ASSERT_EQ(
      vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, half.data(), half.data(), kCube4), 1);
  // Copies of the contents, not pointers, so that a write into the textures after this point shows
  // up as a difference.
  const std::vector<uint8_t> volume = vis.volumeTexture->memory;
  const std::vector<uint8_t> table = vis.tableTexture->memory;
  for (const char* which : {"LockRect", "LockBox"}) {
    D3D9Test::settings().fail = [which](const std::string& call) { return call == which; };
    // The new values are 1 where the old ones were 0.5, so even a partly written volume would
    // differ from the copy.
    EXPECT_EQ(vis.uploadVolume(t.colour.data(), nullptr, nullptr, 8000, full.data(), full.data(), kCube4), 0);
    EXPECT_EQ(vis.volumeTexture->memory, volume) << which;
    // A failure must also release whatever was locked before it, since a texture left locked could
    // not be locked by the next upload.
    EXPECT_FALSE(vis.volumeTexture->locked);
    EXPECT_FALSE(vis.tableTexture->locked);
    // When LockBox is the call that fails, the table may already have been rewritten, so its
    // contents are compared only for a failing LockRect.
    if (std::string(which) == "LockRect") {
      EXPECT_EQ(vis.tableTexture->memory, table);
    }
  }
  D3D9Test::settings().fail = [](const std::string& call) { return call == "CreateVolumeTexture"; };
  const int32_t other[3] = {3, 3, 3};
  EXPECT_EQ(vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, half.data(), half.data(), other),
            0);
  // The new size means the old texture is given up before its replacement is made. If making it
  // fails, the pointer must be null and not refer to the released 4 x 4 x 4 volume.
  EXPECT_EQ(vis.volumeTexture, nullptr);
}

TEST_F(VolumeVisTest, LightCacheStoresColourOverBrightnessAndAScale) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  const int32_t size[3] = {3, 1, 1};
  // Brightness 500, 2000 and 0.5.
  GridChannelProxy<LmUtils::Vector> grid;
  // Minimum corner, then the corner just past the end: 3 x 1 x 1 cells.
  const int box[6] = {0, 0, 0, 3, 1, 1};
  ASSERT_TRUE(grid.allocate(box, GridChannelProxy<float>::kIdentity));
  const LmUtils::Vector colors[3] = {{500, 250, 100}, {2000, 0, 1000}, {0.5f, 0.25f, 0}};
  std::copy(colors, colors + 3, grid.getDenseData());
  ASSERT_EQ(vis.uploadLightCache(&grid, size), 1);
  EXPECT_NE(vis.modeFlags & KestrixPreviewRendererBase::kModeLightCache, 0);
  auto channel = [&](int cell, int c) {
    uint16_t v;
    memcpy(&v, vis.lightCacheTexture->memory.data() + 8 * cell + 2 * c, 2);
    return v;
  };
  // Each colour is divided by its largest channel, but by no less than 1, and the fourth channel
  // is that divisor over 1000, at most 1. Cell 0: 500/500, 250/500, 100/500 and 500/1000. Cell 1:
  // 2000/1000 is cut to 1. Cell 2: the divisor is 1 instead of 0.5, so the colour stays (0.5,
  // 0.25, 0) and the scale is 0.001.
  const uint16_t expected[3][4] = {
      {65535, 32768, 13107, 32768}, {65535, 0, 32768, 65535}, {32768, 16384, 0, 66}};  // 0.001 * 65535 + 0.5
  for (int cell = 0; cell < 3; ++cell)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(channel(cell, c), expected[cell][c]) << cell << c;
  // No data: bit 4 cleared, 1.
  GridChannelProxy<LmUtils::Vector> empty;
  // An unallocated grid and a null pointer both mean "no light cache". That is a success which
  // switches the mode bit off, not an error.
  EXPECT_EQ(vis.uploadLightCache(&empty, size), 1);
  EXPECT_EQ(vis.uploadLightCache(nullptr, size), 1);
  EXPECT_EQ(vis.modeFlags & KestrixPreviewRendererBase::kModeLightCache, 0);
  // A grid smaller than the size is refused instead of read past its end.
  const int32_t larger[3] = {4, 1, 1};
  // The grid has three cells and the size asks for four.
  EXPECT_EQ(vis.uploadLightCache(&grid, larger), 0);
  D3D9Test::settings().fail = [](const std::string& call) { return call == "LockBox"; };
  EXPECT_EQ(vis.uploadLightCache(&grid, size), 0);
  // The bit was already off, so this checks that a failed upload does not turn it on for a texture
  // without valid contents.
  EXPECT_EQ(vis.modeFlags & KestrixPreviewRendererBase::kModeLightCache, 0);
}

// A light cache held by the OpenVDB library: the scalar at the box minimum plus the voxel, for all three.
TEST_F(VolumeVisTest, LightCacheFromAnOpenVDBGridTakesItsScalarForEveryChannel) {
  // The entry table is global and install() changes it, so it is saved here and put back at the
  // end for the tests that follow.
  const OpenVDBIOEntries saved = getOpenVDBIOEntries();
  FakeVDB::install();
  FakeVDB::Grid* vdb = new FakeVDB::Grid;
  // Voxels are keyed by absolute grid coordinates. With the box starting at (10, 20, 30), voxel
  // (11, 20, 30) belongs in texel (1, 0, 0) and (10, 21, 31) in texel (0, 1, 1).
  vdb->voxels[{10, 20, 30}] = 500.0f;
  vdb->voxels[{11, 20, 30}] = 0.5f;
  vdb->voxels[{10, 21, 31}] = 2000.0f;
  GridChannelProxy<LmUtils::Vector> grid;
  grid.data = new GridChannelProxy<LmUtils::Vector>::Data;
  grid.data->external = true;
  grid.data->externalBlock = vdb;
  grid.data->externalSize = FakeVDB::kWord;
  grid.allocated = grid.hasBox = true;
  const int box[6] = {10, 20, 30, 12, 22, 32};
  std::copy(box, box + 6, grid.box);

  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  const int32_t size[3] = {2, 2, 2};
  EXPECT_EQ(vis.uploadLightCache(&grid, size), 1);
  EXPECT_NE(vis.modeFlags & KestrixPreviewRendererBase::kModeLightCache, 0);
  IDirect3DVolumeTexture9* t = vis.lightCacheTexture;
  // Unlike the packed reads in the other tests, this one goes through the slice and row pitches,
  // because the volume has more than one row and slice.
  auto channel = [&](int x, int y, int z, int c) {
    uint16_t v;
    memcpy(&v, t->memory.data() + size_t(z) * t->slicePitch() + size_t(y) * t->rowPitch() + 8 * x + 2 * c, 2);
    return v;
  };
  // 500: (1, 1, 1) with scale 0.5; 0.5: (0.5, 0.5, 0.5) with 0.001; 2000: scale 1; background 0.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(channel(0, 0, 0, c), 65535);
    EXPECT_EQ(channel(1, 0, 0, c), 32768);
    EXPECT_EQ(channel(0, 1, 1, c), 65535);
    EXPECT_EQ(channel(1, 1, 1, c), 0);
  }
  EXPECT_EQ(channel(0, 0, 0, 3), 32768);
  EXPECT_EQ(channel(1, 0, 0, 3), 66);
  EXPECT_EQ(channel(0, 1, 1, 3), 65535);
  EXPECT_EQ(FakeVDB::badWords().load(), 0);
  // The handle does not own the fake grid's data in the library's sense: let it go by hand.
  grid.data->external = false;
  // `grid` is destroyed at the end of the test, after the delete below, so it must no longer point
  // at the fake grid by then.
  grid.data->externalBlock = nullptr;
  delete vdb;
  getOpenVDBIOEntries() = saved;
}

// An upload and a draw at the origin's camera: the calls in order, the constants and the culling.
TEST_F(VolumeVisTest, DrawSetsStatesStagesAndConstantsInOrder) {
  // Leaves texture stages 0 to 3. init() has to see this, so it is set first.
  D3D9Test::settings().caps.MaxSimultaneousTextures = 4;
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  vis.setRenderSettings(0.5f, nullptr, 0.0f, 1, 2.0f, 1.0f);
  vis.setShaderMode(1, 2);
  ShadingTables t;
  const std::vector<float> values(3 * 4 * 12, 0.5f);
  // The cell counts 3, 4, 12 have the whole-number diagonal 13: sqrt(9 + 16 + 144). With the step
  // 0.5 this gives 26 steps, the first value of integer constant 0 in the list below.
  const int32_t size[3] = {3, 4, 12};
  ASSERT_EQ(vis.uploadVolume(t.colour.data(), t.curve.data(), t.et.data(), 8000, values.data(), values.data(),
                             size),
            1);
  const float world[4][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {10, 0, 0}};
  vis.setWorldMatrix(world);
  // The camera stands at (11, 1, 9). Taking off the world's shift of 10 on x and dividing by its
  // scale of 2 gives (0.5, 0.5, 4.5), the eye in the unit cube's space, expected in float constant
  // 10.
  const float camera[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {11, 1, 9}};
  vis.setCamera(camera, 0.8f, 160, 120, true, 1.0f, 100.0f);
  // Drops the records of init() and the upload, so the search below sees this frame only.
  D3D9Test::calls().clear();
  const float black[3] = {0, 0, 0};
  vis.beginFrame(black, 1.0f);
  vis.draw();
  EXPECT_EQ(vis.endFrame(), D3D_OK);

  const char* order[] = {"BeginScene",
                         "Clear 0 3 00000000 1",
                         "SetTransform 256",
                         "SetTransform 2",
                         "SetTransform 3",
                         "SetRenderState 7 0",
                         "SetRenderState 27 1",
                         "SetRenderState 171 1",
                         "SetRenderState 19 2",
                         "SetRenderState 20 6",
                         "SetRenderState 206 1",
                         "SetRenderState 209 1",
                         "SetRenderState 207 2",
                         "SetRenderState 208 6",
                         "SetSamplerState 0 6 2",
                         "SetSamplerState 3 3 3",
                         "SetRenderState 128 0",
                         "SetRenderState 132 0",
                         "SetFVF 0x10102",
                         "SetPixelShader shader",
                         "SetTexture 0 texture",
                         "SetTexture 1 texture",
                         "SetTexture 2 null",
                         "SetPixelShaderConstantI 0 26 0 0 0",
                         "SetPixelShaderConstantF 10 0.5 0.5 4.5 1",
                         "SetPixelShaderConstantF 11 6 8 24 0",
                         "SetPixelShaderConstantF 14 0.5 0.5 0.5 0.5",
                         "SetPixelShaderConstantF 15 0 0 0 1",
                         "SetPixelShaderConstantF 16 0.5 0.5 0.5 0.5",
                         "SetPixelShaderConstantB 0 1",
                         "SetRenderState 22 3",
                         "DrawPrimitiveUP 4 12 24",
                         "EndScene",
                         "Present"};
  // The search resumes just after each match, so the list checks order while allowing other calls
  // in between. A missing call leaves `at` where it was, and the remaining entries are still
  // checked.
  int at = 0;
  for (const char* call : order) {
    const int found = findCall(call, at);
    EXPECT_GE(found, 0) << call;
    if (found >= 0) at = found + 1;
  }
  // Four stages: no sampler states for stage 4, bit 5 cleared, stages 3 and 4 unbound.
  EXPECT_EQ(findCall("SetSamplerState 4"), -1);
  EXPECT_EQ(findCall("SetTexture 4"), -1);
  EXPECT_EQ(findCall("SetTexture 3"), -1);
  EXPECT_EQ(vis.modeFlags & KestrixPreviewRendererBase::kModeFireOpacity2, 0);
  // Perspective, fire: variant 1 + 8.
  EXPECT_EQ(vis.device->pixelShader, vis.pixelShaders[9]);
  EXPECT_NE(vis.state & VolumeVis::kPresented, 0u);

  // A mirrored world culls clockwise.
  const float mirroredWorld[4][3] = {{-2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {10, 0, 0}};
  vis.setWorldMatrix(mirroredWorld);
  D3D9Test::calls().clear();
  vis.beginFrame(black, 1.0f);
  vis.draw();
  vis.endFrame();
  EXPECT_GE(findCall("SetRenderState 22 2"), 0);
  EXPECT_EQ(findCall("SetRenderState 22 3"), -1);
}

TEST_F(VolumeVisTest, ZeroStepMarchesAFiniteNumberOfSteps) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  // Dividing the grid's diagonal by a step of 0 would give no finite count. The step is taken as
  // 0.001 instead, and the 4 x 4 x 4 grid gets 6928 steps.
  vis.setRenderSettings(0.0f, nullptr, 0.0f, 0, 2.2f, 1.0f);
  ShadingTables t;
  const std::vector<float> values(64, 0.5f);
  ASSERT_EQ(
      vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, values.data(), values.data(), kCube4),
      1);
  vis.draw();
  // sqrt(48) / 0.001.
  EXPECT_EQ(vis.device->constantsI[0][0], int(std::sqrt(48.0f) / 1e-3f));
}

TEST_F(VolumeVisTest, LostDeviceIsRebuiltOnceItCanBeReset) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  ShadingTables t;
  const std::vector<float> values(64, 0.5f);
  ASSERT_EQ(
      vis.uploadVolume(t.colour.data(), t.curve.data(), nullptr, 8000, values.data(), values.data(), kCube4),
      1);
  // The loss is reported by Present, so it comes to light in endFrame(), which returns the code
  // and sets the flag that the next draw() acts on.
  D3D9Test::settings().presentResult = D3DERR_DEVICELOST;
  const float black[3] = {0, 0, 0};
  vis.beginFrame(black, 1.0f);
  vis.draw();
  EXPECT_EQ(vis.endFrame(), D3DERR_DEVICELOST);
  EXPECT_NE(vis.state & VolumeVis::kDeviceLost, 0u);

  // Still lost: nothing happens.
  D3D9Test::settings().cooperativeLevel = D3DERR_DEVICELOST;
  D3D9Test::calls().clear();
  D3DX9Test::assembleCount() = 0;
  vis.draw();
  // Comparing the whole list proves that draw() asked for the device's state and did nothing else,
  // neither rebuilding nor drawing.
  EXPECT_EQ(D3D9Test::calls(), std::vector<std::string>{"TestCooperativeLevel"});
  // Resettable: a new device with its shaders and tables; the volume comes with the next upload.
  D3D9Test::settings().cooperativeLevel = D3DERR_DEVICENOTRESET;
  vis.draw();
  EXPECT_EQ(vis.state & VolumeVis::kDeviceLost, 0u);
  EXPECT_EQ(countCalls("CreateDevice"), 1);
  EXPECT_EQ(D3DX9Test::assembleCount(), 64);
  EXPECT_EQ(countCalls("CreateTexture 8000 2 1 0 116 1"), 2);
  // The volume's data is not kept for the rebuild, so the caller has to upload again. Until then
  // draw() issues no primitives, as the next check shows.
  EXPECT_EQ(vis.volumeTexture, nullptr);
  EXPECT_EQ(findCall("DrawPrimitiveUP"), -1);
  // The old device must have been released when the new one was made.
  EXPECT_EQ(D3D9Test::liveDevices(), 1);
  // The rebuild needs the shader name, so it has to survive the tearing down of the old state.
  EXPECT_EQ(std::string(vis.shaderName.c_str()), "volumeshader_ps");
}

TEST_F(VolumeVisTest, ResizeResetsTheDeviceOnlyForANewSize) {
  VolumeVis vis;
  EXPECT_FALSE(vis.resizeBackBuffer(64, 32));
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  EXPECT_FALSE(vis.resizeBackBuffer(160, 120));
  EXPECT_TRUE(vis.resizeBackBuffer(64, 32));
  EXPECT_GE(findCall("Reset 64 32"), 0);
  EXPECT_EQ(vis.device->backBuffer->width, 64u);
  D3D9Test::settings().fail = [](const std::string& call) { return call == "Reset"; };
  // A failed reset must leave the stored size at the last one that worked, 64, and not at the 10
  // asked for.
  EXPECT_FALSE(vis.resizeBackBuffer(10, 10));
  EXPECT_EQ(vis.backBufferSize[0], 64);
}

struct PngReadBack {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Uses libpng's simplified reading, where the order matters: the version is set before the header
// is read, and the format before PNG_IMAGE_SIZE, which depends on it. Asking for RGBA makes a file
// without alpha read back as 255 there.
bool readPngForTest(const std::string& path, PngReadBack& out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

TEST_F(VolumeVisTest, SavePngWritesTheBackBuffer) {
  VolumeVis vis;
  ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
  const float colour[3] = {1.0f, 0.5f, 0.0f};
  // Nothing is drawn between begin and end, so every pixel holds the clear colour.
  vis.beginFrame(colour, 1.0f);
  vis.endFrame();
  const std::string path = (folder / "frame.png").string();
  for (bool withAlpha : {false, true}) {
    ASSERT_TRUE(vis.savePNG(path.c_str(), withAlpha));
    PngReadBack png;
    ASSERT_TRUE(readPngForTest(path, png));
    EXPECT_EQ(png.width, 160);
    EXPECT_EQ(png.height, 120);
    // 0.5 quantises to 128; the clear's alpha is 0.
    bool all = true;
    // The result is gathered over all 19200 pixels and checked once, so a wrong picture gives one
    // failure instead of thousands.
    for (size_t i = 0; i < png.rgba.size(); i += 4)
      all = all && png.rgba[i] == 255 && png.rgba[i + 1] == 128 && png.rgba[i + 2] == 0 &&
            png.rgba[i + 3] == (withAlpha ? 0 : 255);
    EXPECT_TRUE(all) << withAlpha;
  }
  // A failed lock leaves no file behind.
  const std::string failed = (folder / "failed.png").string();
  D3D9Test::settings().fail = [](const std::string& call) { return call == "LockRect"; };
  EXPECT_FALSE(vis.savePNG(failed.c_str(), false));
  EXPECT_FALSE(std::filesystem::exists(failed));
  EXPECT_FALSE(vis.savePNG((folder / "missing" / "x.png").string().c_str(), false));
}

// A 64^3 grid holding a sphere of radius 24 around its centre, seen from +z at 150 cells.
class VolumeVisPictureTest : public VolumeVisTest {
 protected:
  void prepare(VolumeVis& vis) {
    ASSERT_EQ(vis.init(window, "volumeshader_ps"), 1);
    // The recorder computes pixel colours with this function, without which the draw would leave
    // no picture to examine.
    D3D9Test::settings().pixelShaderModel = volumeShaderModel;
    vis.setRenderSettings(0.5f, nullptr, 0.0f, 0, 2.2f, 1.0f);
    // Stretches the unit cube to 64 units and shifts it by -32, so one cell is one unit and the
    // sphere's centre lies at the origin.
    const float world[4][3] = {{64, 0, 0}, {0, 64, 0}, {0, 0, 64}, {-32, -32, -32}};
    vis.setWorldMatrix(world);
    const float camera[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 150}};
    vis.setCamera(camera, 0.8f, 160, 120, true, 1.0f, 1000.0f);
    for (int z = 0; z < 64; ++z)
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          // The 0.5 measures from the cell's centre, which keeps the sphere symmetric about 32.
          // The value falls linearly from nearly 1 in the middle to 0 at radius 24, and the max()
          // keeps it at 0 beyond.
          const float r = std::sqrt(std::pow(x + 0.5f - 32, 2.0f) + std::pow(y + 0.5f - 32, 2.0f) +
                                    std::pow(z + 0.5f - 32, 2.0f));
          sphere[x + 64 * (y + 64 * z)] = std::max(0.0f, 1.0f - r / 24.0f);
        }
  }
  // Red, green, blue of a back-buffer pixel.
  std::array<int, 3> pixel(VolumeVis& vis, int x, int y) {
    // The back buffer is A8R8G8B8, which lies in memory as blue, green, red, alpha; hence the
    // reversed indices in the result.
    const uint8_t* p = vis.device->backBuffer->memory.data() + size_t(y) * 160 * 4 + size_t(x) * 4;
    return {p[2], p[1], p[0]};
  }
  std::vector<float> sphere = std::vector<float>(64 * 64 * 64);
  const int32_t size[3] = {64, 64, 64};
};

TEST_F(VolumeVisPictureTest, EmissiveSphereIsBrightestInTheMiddle) {
  VolumeVis vis;
  prepare(vis);
  // Emission colour entry k = k / 800000 grey; no extinction (curve 0): every step adds its colour.
  std::vector<float> colour(3 * 8000), curve(8000, 0.0f);
  // The integer division k / 3 gives the three channels of an entry the same value. The largest is
  // about 0.01, so that many steps can add up.
  for (int k = 0; k < 3 * 8000; ++k) colour[k] = float(k / 3) / 800000.0f;
  const std::vector<float> clear(sphere.size(), 0.0f);
  ASSERT_EQ(vis.uploadVolume(colour.data(), curve.data(), nullptr, 8000, sphere.data(), clear.data(), size),
            1);
  const float background[3] = {0.2f, 0.2f, 0.2f};
  vis.beginFrame(background, 1.0f);
  vis.draw();
  vis.endFrame();
  const std::string path = (folder / "sphere.png").string();
  ASSERT_TRUE(vis.savePNG(path.c_str(), false));
  PngReadBack png;
  ASSERT_TRUE(readPngForTest(path, png));
  auto at = [&](int x, int y) { return png.rgba[4 * (size_t(y) * 160 + x)]; };
  // The sphere's projected radius: 24 / 150 / tan(0.4) of the half height 60, about 22.7 pixels.
  const int quarter = int(0.75 * 24.0 / 150.0 / std::tan(0.4) * 60.0);
  EXPECT_GT(at(80, 60), at(80 + quarter, 60) + 40);
  EXPECT_GT(at(80, 60), at(80, 60 - quarter) + 40);
  EXPECT_GT(at(80 + quarter, 60), 51);
  // Rays through the corners miss the grid, so the background must come through unchanged: 0.2 *
  // 255 = 51.
  for (auto [x, y] : {std::pair{0, 0}, {159, 0}, {0, 119}, {159, 119}}) {
    EXPECT_EQ(at(x, y), 51) << x << "," << y;
    EXPECT_EQ(png.rgba[4 * (size_t(y) * 160 + x) + 3], 255);
  }
}

TEST_F(VolumeVisPictureTest, SmokeSphereLitFromPlusXIsBrighterOnThatSide) {
  VolumeVis vis;
  prepare(vis);
  // Extinction -4 per unit value; no emission colour.
  std::vector<float> colour(3 * 8000, 0.0f), curve(8000);
  for (int k = 0; k < 8000; ++k) curve[k] = -4.0f * float(k) / 8000.0f;
  const float ambient[3] = {0, 0, 0};
  const KestrixPreviewRendererBase::PrvLightProps light = {{1, 1, 1}, {100, 0, 0}};
  vis.setLights(true, ambient, 1.0f, false, &light, 1);
  const float white[3] = {1, 1, 1};
  vis.setSimpleColor(white, nullptr);
  const std::vector<float> dark(sphere.size(), 0.0f);
  ASSERT_EQ(vis.uploadVolume(colour.data(), curve.data(), nullptr, 8000, dark.data(), sphere.data(), size),
            1);
  const float black[3] = {0, 0, 0};
  vis.beginFrame(black, 1.0f);
  vis.draw();
  vis.endFrame();
  EXPECT_NE(vis.illumTexture, nullptr);
  // The draw has worked the changed data into the illumination texture, so the flag must be down
  // afterwards.
  EXPECT_EQ(vis.state & VolumeVis::kDataChanged, 0u);
  // The two points lie 12 pixels to either side of the centre, where the rays cross equal amounts
  // of smoke, so a difference between them can only come from the light's direction.
  const std::array<int, 3> plusX = pixel(vis, 80 + 12, 60), minusX = pixel(vis, 80 - 12, 60);
  EXPECT_GT(plusX[0], minusX[0] + 30);
  EXPECT_GT(plusX[0], 40);
  EXPECT_EQ(pixel(vis, 0, 0)[0], 0);
}

}  // namespace
