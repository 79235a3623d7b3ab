// Rendering as a user does it: a script run by the headless host program with the test plug-in, whose
// atmospheric effect adds (0.1, 0, 0) on every segment and whose handlers print the render notifications.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct RenderScriptRun {
  std::string out;
  std::string err;
  int status = -1;
};

std::string readRenderFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The script through the host, with the system drive mapped to root. Under the address sanitizer the host
// answers an impossible allocation with null, as a normal build does.
RenderScriptRun runRenderScript(const std::filesystem::path& root, const std::string& script) {
  const std::filesystem::path file = root / "render.ms", errors = root / "stderr.txt";
  std::ofstream(file) << script;
  const std::string cmd =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1\" KYX_DRIVE_ROOT='" +
      root.string() + "' TMPDIR='" + root.string() + "' " + KYX_HOST_BIN_DIR +
      "/kestrix-host -p kyxtestplugin.dll '" + file.string() + "' 2>'" + errors.string() + "'";
  RenderScriptRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = readRenderFile(errors);
  return r;
}

struct RgbaPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

uint32_t bigEndian32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

// Reads an 8-bit RGBA PNG of stored (uncompressed) deflate blocks and filter 0, as the host writes them;
// anything else gives an empty picture.
RgbaPicture readStoredRgbaPng(const std::string& png) {
  RgbaPicture pic;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::string z;
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t len = bigEndian32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + len > png.size()) return {};
    if (type == "IHDR") {
      pic.width = bigEndian32(png, at + 8);
      pic.height = bigEndian32(png, at + 12);
      if (png[at + 16] != 8 || png[at + 17] != 6) return {};
    } else if (type == "IDAT") {
      z += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  std::string raw;
  for (size_t at = 2; at + 5 <= z.size();) {
    const bool last = z[at] & 1;
    const size_t n =
        static_cast<uint8_t>(z[at + 1]) | (static_cast<size_t>(static_cast<uint8_t>(z[at + 2])) << 8);
    raw += z.substr(at + 5, n);
    at += 5 + n;
    if (last) break;
  }
  const size_t row = static_cast<size_t>(pic.width) * 4 + 1;
  if (raw.size() != row * pic.height) return {};
  for (uint32_t y = 0; y < pic.height; ++y) {
    if (raw[y * row] != 0) return {};
    for (size_t i = 1; i < row; ++i) pic.rgba.push_back(static_cast<uint8_t>(raw[y * row + i]));
  }
  return pic;
}

struct RenderRoot {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kyx-render-script-" + std::to_string(::getpid()));
  RenderRoot() {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~RenderRoot() { std::filesystem::remove_all(path); }
};

// A 20-unit grey (0.62) box on the origin, a camera at (0, -100, 10) looking along +y and an omni beside it.
const char* const kGreyBoxScene =
    "b = Box width:20 length:20 height:20\n"
    "b.material = Standardmaterial diffuse:[0.62,0.62,0.62]\n"
    "c = Freecamera pos:[0,-100,10] dir:[0,-1,0]\n"
    "o = Omnilight pos:[0,-100,10]\n";

TEST(RenderScript, RendersAGreyBoxWithAndWithoutTheAtmosphericOnOneAndEightThreads) {
  RenderRoot root;
  const std::string script = std::string(kGreyBoxScene) +
                             "kyxRenderThreads 8\n"
                             "render camera:c frame:2 outputwidth:64 outputheight:48 "
                             "outputfile:\"C:\\\\pics\\\\plain.png\" vfb:false\n"
                             "addAtmospheric (KyxTestAtmos())\n"
                             "render camera:c frame:2 outputwidth:64 outputheight:48 "
                             "outputfile:\"C:\\\\pics\\\\eight.png\" vfb:false\n"
                             "kyxRenderThreads 1\n"
                             "render camera:c frame:2 outputwidth:64 outputheight:48 "
                             "outputfile:\"C:\\\\pics\\\\one.png\" vfb:false\n";
  RenderScriptRun r = runRenderScript(root.path, script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Per render: 20 with the size, 57, 22, 23, 21 with the atmospheric's calling threads (none without it).
  const std::string frame = "notify 57\nnotify 22\nnotify 23\n";
  EXPECT_NE(r.out.find("notify 20 64 x 48\n" + frame +
                       "notify 21 atmos threads 0\n"
                       "notify 20 64 x 48\n" +
                       frame +
                       "notify 21 atmos threads 8\n"
                       "notify 20 64 x 48\n" +
                       frame + "notify 21 atmos threads 1\n"),
            std::string::npos)
      << r.out;
  const std::filesystem::path pics = root.path / "pics";
  const RgbaPicture plain = readStoredRgbaPng(readRenderFile(pics / "plain.png"));
  const RgbaPicture eight = readStoredRgbaPng(readRenderFile(pics / "eight.png"));
  ASSERT_EQ(plain.width, 64u);
  ASSERT_EQ(plain.height, 48u);
  // Lit grey at the centre: 0.62 x cos 0.00004 rad x 255 = 158.1 -> 158; with 0.1 more red, 183.6 -> 184.
  const uint8_t lit[4] = {158, 158, 158, 255}, litRed[4] = {184, 158, 158, 255};
  EXPECT_EQ(std::vector<uint8_t>(plain.at(32, 24), plain.at(32, 24) + 4), std::vector<uint8_t>(lit, lit + 4));
  EXPECT_EQ(std::vector<uint8_t>(eight.at(32, 24), eight.at(32, 24) + 4),
            std::vector<uint8_t>(litRed, litRed + 4));
  // Background corners, alpha 0; red 0.1 x 255 = 25.5 -> 26 with the atmospheric.
  for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 47u}, {63u, 47u}}) {
    EXPECT_EQ(std::vector<uint8_t>(plain.at(x, y), plain.at(x, y) + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(std::vector<uint8_t>(eight.at(x, y), eight.at(x, y) + 4), (std::vector<uint8_t>{26, 0, 0, 0}));
  }
  EXPECT_EQ(readRenderFile(pics / "one.png"), readRenderFile(pics / "eight.png"));
  // Only the pictures: no temporary file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pics), std::filesystem::directory_iterator()),
            3);
}

TEST(RenderScript, AFailedRenderRaisesAnErrorAndLeavesAnExistingPictureAsItWas) {
  RenderRoot root;
  std::filesystem::create_directories(root.path / "pics");
  std::ofstream(root.path / "pics" / "pic.png") << "old";
  std::ofstream(root.path / "afile") << "x";
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"render camera:c outputwidth:0 outputheight:48 outputfile:\"C:\\\\pics\\\\pic.png\"",
       "at least 1 x 1"},
      {"render camera:undefined outputwidth:64 outputheight:48 outputfile:\"C:\\\\pics\\\\pic.png\"",
       "camera"},
      {"render camera:c outputwidth:8 outputheight:8 outputfile:\"C:\\\\afile\\\\pic.png\"", "folder"},
  };
  for (const auto& c : cases) {
    RenderScriptRun r =
        runRenderScript(root.path, std::string(kGreyBoxScene) + c.call + "\nprint \"after\"\n");
    EXPECT_EQ(r.status, 1) << c.call;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.call << "\n" << r.err;
    EXPECT_EQ(r.out.find("\"after\""), std::string::npos) << c.call;
    EXPECT_EQ(r.out.find("notify 20"), std::string::npos) << c.call;
    EXPECT_EQ(readRenderFile(root.path / "pics" / "pic.png"), "old") << c.call;
    EXPECT_FALSE(std::filesystem::exists(root.path / "afile" / "pic.png"));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path / "pics"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace

namespace {

// A 120 x 120 plane of 4 x 4 segments on the ground, seen from (0, -70, 22) looking along +y: its triangles
// meet along x = -30, 0 and 30 and y = -30, 0 and 30, and along each segment's diagonal. The horizon is row
// 120; every pixel below it up to the plane's far edge shows the plane, and none shows the background.
TEST(RenderScript, APlaneSeenAcrossTheEdgesOfItsTrianglesHasNoHoles) {
  RenderRoot root;
  const std::string script =
      "p = Plane length:120 width:120\n"
      "p.material = Standardmaterial diffuse:[0.5,0.5,0.5]\n"
      "c = Freecamera pos:[0,-70,22] dir:[0,-1,0]\n"
      "o = Omnilight pos:[0,-70,60]\n"
      "render camera:c frame:0 outputwidth:160 outputheight:240 "
      "outputfile:\"C:\\\\pics\\\\plane.png\" vfb:false\n";
  RenderScriptRun r = runRenderScript(root.path, script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const RgbaPicture plane = readStoredRgbaPng(readRenderFile(root.path / "pics" / "plane.png"));
  ASSERT_EQ(plane.width, 160u);
  ASSERT_EQ(plane.height, 240u);
  // Per row, the plane covers one run of columns (its projection is convex): no background pixel between
  // its first and last covered pixel.
  int covered = 0;
  for (uint32_t y = 0; y < plane.height; ++y) {
    int first = -1, last = -1;
    for (uint32_t x = 0; x < plane.width; ++x)
      if (plane.at(x, y)[3] > 0) {
        if (first < 0) first = static_cast<int>(x);
        last = static_cast<int>(x);
      }
    if (first < 0) continue;
    EXPECT_GT(y, 120u);
    for (int x = first; x <= last; ++x) {
      ++covered;
      ASSERT_EQ(plane.at(static_cast<uint32_t>(x), y)[3], 255) << x << ", " << y;
    }
  }
  // The near edge, 40 units ahead and 22 below the eye, lies below the picture: every row below the far
  // edge's row (120 + 22 / 130 * 80 / tan 22.5 = 152.7) is covered from side to side.
  EXPECT_GE(covered, 160 * (240 - 153));
  for (uint32_t x = 0; x < plane.width; ++x) EXPECT_EQ(plane.at(x, 239)[3], 255) << x;
}

}  // namespace

namespace {

// A render of 100000 x 100000 pixels cannot be held: the script's render fails with a message naming the
// size before the render begins (no notification, no folder made), and the script, catching the error, goes
// on to a render that works.
TEST(RenderScript, AnImpossibleSizeFailsBeforeTheRenderAndTheNextRenderWorks) {
  RenderRoot root;
  const std::string script =
      std::string(kGreyBoxScene) +
      "try (render camera:c frame:2 outputwidth:100000 outputheight:100000 "
      "outputfile:\"C:\\\\big\\\\pic.png\" vfb:false) catch (print (getCurrentException()))\n"
      "print \"caught\"\n"
      "render camera:c frame:2 outputwidth:64 outputheight:48 "
      "outputfile:\"C:\\\\pics\\\\after.png\" vfb:false\n"
      "print \"after\"\n";
  RenderScriptRun r = runRenderScript(root.path, script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const size_t refused = r.out.find("Not enough memory for a picture of 100000 x 100000 pixels");
  ASSERT_NE(refused, std::string::npos) << r.out;
  const size_t caught = r.out.find("\"caught\"\n");
  ASSERT_NE(caught, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("notify 20"), r.out.find("notify 20 64 x 48")) << r.out;
  EXPECT_GT(r.out.find("notify 20 64 x 48\nnotify 57\nnotify 22\nnotify 23\nnotify 21 atmos threads 0\n"),
            caught)
      << r.out;
  EXPECT_NE(r.out.find("\"after\""), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(root.path / "big"));
  EXPECT_EQ(readStoredRgbaPng(readRenderFile(root.path / "pics" / "after.png")).width, 64u);
}

}  // namespace
