// The classic GPU preview as a user works it through the host program: the person opens it from the viewport
// menu and presses the Preview rollout's save button; the saved images are read back and judged by where the
// plume is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

std::string examplePlume(int stopFrame) {
  std::string text = HostScript::example("plume.ms");
  const std::string stop = "sim.stopframe = 30";
  const size_t at = text.find(stop);
  if (at != std::string::npos) text.replace(at, stop.size(), "sim.stopframe = " + std::to_string(stopFrame));
  return text;
}

std::string joined(const HostScript::HostOutput& r) {
  std::string all;
  for (const std::string& line : r.lines) all += line + "\n";
  for (const std::string& line : r.errors) all += line + "\n";
  return all;
}

std::vector<fs::path> previewImages(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  return found;
}

TEST(ClassicPreviewScript, ThePersonSavesTheFramesOfTheOpenPreviewAndAnEmptyRangeSavesNothing) {
  HostScript::TempRoot root("kyx-classic-save");
  std::string script = examplePlume(30);
  // The plume is simulated with the preview closed, so that only the button saves images.
  script +=
      "format \"opened %\\n\" (openViewWindow \"Kestrix GPU Preview\")\n"
      "format \"again %\\n\" (openViewWindow \"Kestrix GPU Preview\")\n"
      "sim.gpu_save_from = 28; sim.gpu_save_to = 30\n"
      "format \"pressed %\\n\" (pressButton sim \"Preview\" 1226)\n"
      "sim.gpu_save_from = 10; sim.gpu_save_to = 10\n"
      "pressButton sim \"Preview\" 1226\n"
      "sim.gpu_save_from = 12; sim.gpu_save_to = 10\n"
      "pressButton sim \"Preview\" 1226\n"
      "print \"saved\"\n";
  const fs::path file = root.path / "classic_save.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << joined(r);
  const std::string out = joined(r);
  EXPECT_NE(out.find("opened true"), std::string::npos) << out;
  // One classic preview at a time.
  EXPECT_NE(out.find("again false"), std::string::npos) << out;
  EXPECT_NE(out.find("pressed true"), std::string::npos) << out;

  const fs::path folder = root.path / "kyx" / "plume";
  std::vector<std::string> names;
  for (const fs::path& p : previewImages(folder)) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"Plume_0010.png", "Plume_0028.png", "Plume_0029.png",
                                             "Plume_0030.png"};
  EXPECT_EQ(names, expected);
  for (int frame : {28, 29, 30}) {
    HostScript::Picture image;
    ASSERT_TRUE(image.read(folder / ("Plume_00" + std::to_string(frame) + ".png"))) << frame;
    // The back buffer fills the host's 640 x 480 viewport.
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    // The top view looks down the plume's column at the image's centre.
    const double centre = image.brightness(image.width / 2, image.height / 2);
    for (int corner = 0; corner < 4; ++corner) {
      const int x = corner & 1 ? image.width - 1 : 0, y = corner & 2 ? image.height - 1 : 0;
      EXPECT_GT(centre, image.brightness(x, y) + 20.0) << frame << " corner " << corner;
    }
  }
}

TEST(ClassicPreviewScript, ARunSavesEveryFrameWhileThePreviewIsOpenAndTheClosedPreviewSavesNothing) {
  HostScript::TempRoot root("kyx-classic-run");
  const std::string plume = examplePlume(3);
  // gpu_save is on by default; the preview is opened before the run starts.
  const size_t start = plume.find("A_StartSim sim");
  ASSERT_NE(start, std::string::npos);
  std::string script =
      plume.substr(0, start) + "openViewWindow \"Kestrix GPU Preview\"\n" + plume.substr(start);
  script +=
      "closeViewWindows()\n"
      "sim.gpu_save_from = 0; sim.gpu_save_to = 3\n"
      "pressButton sim \"Preview\" 1226\n"
      "print \"closed\"\n";
  const fs::path file = root.path / "classic_run.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  const std::string out = joined(r);
  ASSERT_NE(r.status, 1) << out;
  EXPECT_NE(out.find("\"closed\""), std::string::npos) << out;
  EXPECT_NE(out.find("Open it first from the viewport menu"), std::string::npos) << out;

  const fs::path folder = root.path / "kyx" / "plume";
  int caches = 0;
  for (const auto& entry : fs::directory_iterator(folder)) caches += entry.path().extension() == ".ekv";
  ASSERT_GT(caches, 0);
  // One image per simulated frame, whatever the button did after the preview was closed.
  const std::vector<fs::path> images = previewImages(folder);
  EXPECT_EQ(int(images.size()), caches);
  for (const fs::path& image : images) {
    fs::path cache = image;
    cache.replace_extension(".ekv");
    EXPECT_TRUE(fs::exists(cache)) << image;
  }
}

TEST(ClassicPreviewScript, WithTheGpuViewportOnARedrawDrawsThePlumeThroughTheNitrousItem) {
  HostScript::TempRoot root("kyx-gpu-viewport");
  std::string script = examplePlume(3);
  script +=
      "format \"before %\\n\" (nitrousCallCount \"IVirtualDevice::Draw\")\n"
      "sim.gpu_viewport = true\n"
      "redrawViews()\n"
      "format \"volumes %\\n\" (nitrousCallCount \"TextureHandle::Initialize 6 \")\n"
      "format \"draws %\\n\" (nitrousCallCount \"IVirtualDevice::Draw 3 0 12\")\n"
      "redrawViews()\n"
      "format \"again % %\\n\" (nitrousCallCount \"TextureHandle::Initialize 6 \") "
      "(nitrousCallCount \"IVirtualDevice::Draw 3 0 12\")\n";
  const fs::path file = root.path / "gpu_viewport.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  const std::string out = joined(r);
  ASSERT_EQ(r.status, 0) << out;
  // Nothing drew through Nitrous while the preview was off.
  EXPECT_NE(out.find("before 0"), std::string::npos) << out;
  // The volume and its illumination, and the box drawn once.
  EXPECT_NE(out.find("volumes 2"), std::string::npos) << out;
  EXPECT_NE(out.find("draws 1"), std::string::npos) << out;
  // The frame stays: the second redraw draws from the same textures.
  EXPECT_NE(out.find("again 2 2"), std::string::npos) << out;
}

}  // namespace
