// A PRT reader placed by a script as a source's emitter and run through the headless host: each frame's PRT
// file, 1000 particles on a line, paints smoke along its line in that frame.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache/KestrixFramePartSys.h"
#include "cache/PrtIO.h"
#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The grid of 24 x 16 x 32 cells of 0.5 covers x from -6 to 6, y from -4 to 4 and z from 0 to 16; the file of
// frame f holds a line along x from -4 to 4 at y 0 and height 3 + 3f.
const char* const kReaderScene = R"(
r = PRTReader name:"Reader"
r.prtpath = "C:\\prt\\line_####.prt"
src = KYXSource name:"LineSource"
src.sources = #(r)
src.temperature = 1200
src.smoke = 1
sim = FireSmokeSim name:"Plume"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 16; sim.zc = 32
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = LAST
sim.simoutput = "C:\\kyx\\plume\\Plume_####.ekv"
A_StartSim sim
A_Wait sim
format "done\n"
)";

float lineHeight(int frame) {
  return 3.0f + 3.0f * float(frame);
}

// The PRT file of frame f as the particle export writes it: a cache particle system of 1000 particles on the
// frame's line, positions only.
bool exportLine(const fs::path& file, int frame) {
  KestrixFramePartSys system;
  system.name = "Line";
  system.count = 1000;
  std::vector<float> positions(size_t(system.count) * 3);
  for (int i = 0; i < system.count; ++i) {
    positions[size_t(i) * 3] = -4.0f + 8.0f * float(i) / 999.0f;
    positions[size_t(i) * 3 + 1] = 0.0f;
    positions[size_t(i) * 3 + 2] = lineHeight(frame);
  }
  if (!system.setChannelData(0, positions.data(), -1)) return false;
  system.channelMask = 1;
  KYXUtils::KyxArray<int32_t> channels;
  channels.append(0);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  uint8_t errors[18] = {};
  PrtIO::initInterleaveJob();
  const bool written = PrtIO::exportPRT(file.string().c_str(), &system, channels, identity, errors);
  PrtIO::releaseInterleaveJob();
  return written && errors[0] == 0;
}

class PRTReaderScript : public ::testing::Test {
 protected:
  static std::string scene(int lastFrame) {
    std::string text = kReaderScene;
    text.replace(text.find("LAST"), 4, std::to_string(lastFrame));
    return text;
  }
  HostScript::TempRoot scratch{"kyx-prt-reader"};
  const fs::path root = scratch.path;
};

TEST_F(PRTReaderScript, EachFramesFilePaintsSmokeAlongItsLine) {
  const fs::path drive = root / "prt";
  fs::create_directories(drive / "prt");
  for (int f = 0; f < 3; ++f)
    ASSERT_TRUE(exportLine(drive / "prt" / ("line_000" + std::to_string(f) + ".prt"), f)) << f;
  const HostScript::HostOutput r = HostScript::runInDrive(root, "prt", scene(2));
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "done");
  const fs::path folder = drive / "kyx" / "plume";
  for (int f = 1; f <= 2; ++f) {
    const std::string file = HostScript::frameFile(folder, "Plume", f);
    const int line = int(lineHeight(f) / 0.5f);
    // Smoke along the line, none beyond its ends, none as high as the next frame's line.
    const double along = CacheFrameMeasures::smokeWhere(file, [line](int x, int y, int z) {
      return x >= 5 && x < 19 && y >= 6 && y < 10 && z >= line - 2 && z <= line + 2;
    });
    const double beside = CacheFrameMeasures::smokeWhere(
        file, [line](int x, int, int z) { return (x < 2 || x >= 22) && z >= line - 2 && z <= line + 2; });
    const double above =
        CacheFrameMeasures::smokeWhere(file, [line](int, int, int z) { return z > line + 4; });
    EXPECT_GT(along, 0.0) << f;
    EXPECT_LT(beside, along * 0.05) << f;
    EXPECT_LT(above, along * 0.05) << f;
  }
}

std::vector<char> prtFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writePrtBytes(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Files whose particle count no data backs: the 68-byte header of 3e9 particles without channels, and an
// exported line file with its count (at byte 48, 1.7e10 to 2.8e14, or 2^31, more than the reader indexes) or
// its channel count (at byte 60) changed. Each frame's file is refused with the reader's message, one line
// each, and the run goes on without its particles, to a last frame whose sound file paints smoke again.
TEST_F(PRTReaderScript, FilesWhoseCountNoDataBacksAreRefusedAndTheRunGoesOn) {
  const fs::path drive = root / "prt";
  const fs::path folder = drive / "prt";
  fs::create_directories(folder);
  auto frameFile = [&folder](int f) { return folder / ("line_000" + std::to_string(f) + ".prt"); };
  ASSERT_TRUE(exportLine(frameFile(5), 1));
  const std::vector<char> line = prtFileBytes(frameFile(5));
  ASSERT_GT(line.size(), 68u + 44u);
  auto changed = [&line](int64_t count, int32_t channels) {
    std::vector<char> bytes = line;
    std::memcpy(bytes.data() + 48, &count, 8);
    std::memcpy(bytes.data() + 60, &channels, 4);
    return bytes;
  };
  std::vector<char> header(line.begin(), line.begin() + 68);
  const int64_t claimed = 3000000000LL;
  const int32_t none = 0;
  std::memcpy(header.data() + 48, &claimed, 8);
  std::memcpy(header.data() + 60, &none, 4);
  writePrtBytes(frameFile(0), header);
  writePrtBytes(frameFile(1), changed(17000000000LL, 1));
  writePrtBytes(frameFile(2), changed(280000000000000LL, 0));
  writePrtBytes(frameFile(3), changed(int64_t(1) << 31, 1));
  writePrtBytes(frameFile(4), changed(1000000000000LL, 0));

  const HostScript::HostOutput r = HostScript::runInDrive(root, "prt", scene(5));
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "done");
  const std::vector<char> logBytes = prtFileBytes(drive / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log");
  const std::string log(logBytes.begin(), logBytes.end());
  for (int f = 0; f < 5; ++f) {
    const std::string message = "The PRT reader could not read the particle file \"C:\\prt\\line_000" +
                                std::to_string(f) + ".prt\".\n";
    EXPECT_NE(log.find(message), std::string::npos) << f << "\n" << log;
  }
  EXPECT_EQ(log.find("line_0005.prt\"."), std::string::npos) << log;
  const fs::path output = drive / "kyx" / "plume";
  for (int f = 0; f < 5; ++f)
    EXPECT_EQ(CacheFrameMeasures::totalSmoke(HostScript::frameFile(output, "Plume", f)), 0.0) << f;
  EXPECT_GT(CacheFrameMeasures::totalSmoke(HostScript::frameFile(output, "Plume", 5)), 0.0);
}

// A cluster of 125 particles 0.25 apart around (-2, 0, 4), for frames 0 to kClusterFrames, as the particle
// export writes it: positions and velocities (the file's velocities are per second). A moving cluster's
// centre is at (-5 + V t, 0, 4); V = 30 units a second along +x, 60 cells of 0.5.
constexpr int kClusterFrames = 6;
constexpr float kClusterSpeed = 30.0f;

bool exportCluster(const fs::path& file, int frame, float speed, bool moving) {
  KestrixFramePartSys system;
  system.name = "Cluster";
  system.count = 125;
  std::vector<float> positions, velocities;
  const float centre = moving ? -5.0f + speed * float(frame) / 30.0f : -2.0f;
  for (int i = 0; i < system.count; ++i) {
    positions.insert(positions.end(), {centre + 0.25f * float(i % 5 - 2), 0.25f * float(i / 5 % 5 - 2),
                                       4.0f + 0.25f * float(i / 25 - 2)});
    velocities.insert(velocities.end(), {speed, 0.0f, 0.0f});
  }
  if (!system.setChannelData(0, positions.data(), -1) || !system.setChannelData(1, velocities.data(), -1))
    return false;
  system.channelMask = 3;
  KYXUtils::KyxArray<int32_t> channels;
  channels.append(0);
  channels.append(1);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  uint8_t errors[18] = {};
  PrtIO::initInterleaveJob();
  const bool written = PrtIO::exportPRT(file.string().c_str(), &system, channels, identity, errors);
  PrtIO::releaseInterleaveJob();
  return written && errors[0] == 0 && errors[1] == 0;
}

// The scene through the host in a process of its own, whose only children are the host's shell and the host:
// the children's peak resident memory (kilobytes) is the host's. The host's status, or -1.
int runMeasured(const fs::path& root, const std::string& name, const std::string& scene,
                long& peakKilobytes) {
  const fs::path result = root / (name + ".peak");
  const pid_t child = fork();
  if (child == 0) {
    const HostScript::HostOutput r = HostScript::runInDrive(root, name, scene);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::ofstream(result) << r.status << " " << usage.ru_maxrss;
    _exit(0);
  }
  int status = -1, waited = 0;
  if (child < 0 || waitpid(child, &waited, 0) != child) return -1;
  std::ifstream(result) >> status >> peakKilobytes;
  return status;
}

// Smoke emitted from the particles that a PRT reader plays, taking their velocity (the source's "usevel"; no
// heat, so no buoyancy): the reader answers velocities in scene units per frame. Particles at rest leave the
// smoke at rest; particles that carry 60 cells a second without moving, and particles that move so, make the
// smoke move along x, at every frame, but no faster than they do (within 20 %). The moving particles' run
// takes no more than twice the memory of the run at rest, and a second run writes the same smoke.
TEST_F(PRTReaderScript, SmokeFromMovingParticlesMovesNoFasterThanThey) {
  std::string text = scene(kClusterFrames);
  text.replace(text.find("src.temperature = 1200\n"), 23, "src.uset = false\n");
  text.replace(text.find("sim.zc = 32"), 11, "sim.zc = 16");
  const double particleSpeed = kClusterSpeed / 0.5;
  struct Case {
    const char* name;
    float speed;
    bool moving;
    double slowest, fastest;
  } cases[] = {{"rest", 0.0f, false, -0.05 * particleSpeed, 0.05 * particleSpeed},
               {"pushing", kClusterSpeed, false, 0.25 * particleSpeed, 1.2 * particleSpeed},
               {"moving", kClusterSpeed, true, 0.0, 1.2 * particleSpeed},
               {"again", kClusterSpeed, true, 0.0, 1.2 * particleSpeed}};
  long peak[4] = {};
  for (int k = 0; k < 4; ++k) {
    const Case& c = cases[k];
    const fs::path prt = root / c.name / "prt";
    fs::create_directories(prt);
    for (int f = 0; f <= kClusterFrames; ++f)
      ASSERT_TRUE(exportCluster(prt / ("line_000" + std::to_string(f) + ".prt"), f, c.speed, c.moving)) << f;
    ASSERT_EQ(runMeasured(root, c.name, text, peak[k]), 0) << c.name;
    for (int f = 1; f <= kClusterFrames; ++f) {
      const std::string file = HostScript::frameFile(root / c.name / "kyx" / "plume", "Plume", f);
      EXPECT_GT(CacheFrameMeasures::totalSmoke(file), 0.0) << c.name << " " << f;
      const double vx = CacheFrameMeasures::smokeVelocityX(file);
      EXPECT_GE(vx, c.slowest) << c.name << " " << f;
      EXPECT_LE(vx, c.fastest) << c.name << " " << f;
    }
  }
  EXPECT_LE(peak[2], 2 * peak[0]);
  for (int f = 1; f <= kClusterFrames; ++f) {
    CacheFrameMeasures::SmokeGrid first, second;
    ASSERT_TRUE(CacheFrameMeasures::loadSmoke(
        HostScript::frameFile(root / "moving" / "kyx" / "plume", "Plume", f), first));
    ASSERT_TRUE(CacheFrameMeasures::loadSmoke(
        HostScript::frameFile(root / "again" / "kyx" / "plume", "Plume", f), second));
    EXPECT_TRUE(first.smoke == second.smoke) << f;
  }
}

// The particle export's file for channels PRT does not know (ids 5 and 7): 37 particles, no channels, no
// data; and the same file claiming the most particles an int counts. A PRT reader loads each with its count,
// no message in the log, and a smoke run that emits from it goes on to its last frame, with no smoke where no
// particle has a position: nothing walks the count that no data backs, else the claimed one would not end.
TEST_F(PRTReaderScript, TheExportsFileWithoutChannelsLoadsWithItsCount) {
  for (const int64_t claimed : {int64_t(37), int64_t(INT32_MAX)}) {
    const std::string name = "bare" + std::to_string(claimed);
    const fs::path drive = root / name;
    fs::create_directories(drive / "prt");
    KestrixFramePartSys system;
    system.name = "Bare";
    system.count = 37;
    // The system has positions; the export is asked for the two ids only.
    const std::vector<float> positions(size_t(system.count) * 3, 1.0f);
    ASSERT_TRUE(system.setChannelData(0, positions.data(), -1));
    system.channelMask = 1;
    KYXUtils::KyxArray<int32_t> channels;
    channels.append(5);
    channels.append(7);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint8_t errors[18] = {};
    PrtIO::initInterleaveJob();
    for (int f = 0; f <= 1; ++f) {
      const fs::path file = drive / "prt" / ("line_000" + std::to_string(f) + ".prt");
      ASSERT_TRUE(PrtIO::exportPRT(file.string().c_str(), &system, channels, identity, errors)) << f;
      std::vector<char> bytes = prtFileBytes(file);
      ASSERT_GE(bytes.size(), 68u);
      int64_t count = 0;
      int32_t channelCount = -1;
      std::memcpy(&count, bytes.data() + 48, 8);
      std::memcpy(&channelCount, bytes.data() + 60, 4);
      ASSERT_EQ(count, 37);
      ASSERT_EQ(channelCount, 0);
      std::memcpy(bytes.data() + 48, &claimed, 8);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(bytes.data(), std::streamsize(bytes.size()));
    }
    PrtIO::releaseInterleaveJob();
    std::string text = scene(1);
    text.insert(text.find("src = KYXSource"), "format \"count %\\n\" (particleCount r)\n");
    const HostScript::HostOutput r = HostScript::runInDrive(root, name, text);
    ASSERT_EQ(r.status, 0) << claimed << " " << (r.errors.empty() ? "" : r.errors.front());
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "done") << claimed;
    std::string printed;
    for (const std::string& line : r.lines) printed += line + "\n";
    EXPECT_NE(printed.find("\ncount " + std::to_string(claimed) + "\n"), std::string::npos) << printed;
    const std::vector<char> logBytes = prtFileBytes(drive / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log");
    EXPECT_EQ(std::string(logBytes.begin(), logBytes.end()).find("The PRT reader could not read"),
              std::string::npos)
        << claimed;
    for (int f = 0; f <= 1; ++f)
      EXPECT_EQ(CacheFrameMeasures::totalSmoke(HostScript::frameFile(drive / "kyx" / "plume", "Plume", f)),
                0.0)
          << claimed << " " << f;
  }
}

}  // namespace
