// A render through the host program with the plug-in loaded, as a user starts one from a script: the render
// globals follow the render's notifications, and without the companion renderer library the plug-in says so
// once and renders with the host's own scanline renderer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "HostScript.h"

TEST(RenderHooks, AScriptedRenderRunsThroughTheRenderGlobals) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-render-hooks");
  const fs::path script = root.path / "render.ms";
  std::ofstream(script) << "b = Box width:20 length:20 height:20\n"
                           "c = Freecamera pos:[0,-100,10] dir:[0,-1,0]\n"
                           "render camera:c frame:2 outputwidth:16 outputheight:12 "
                           "outputfile:\"C:\\\\pics\\\\hooks.png\" vfb:false\n"
                           "print \"rendered\"\n";
  const HostScript::HostOutput r = HostScript::run(script, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  EXPECT_TRUE(fs::exists(root.path / "pics" / "hooks.png"));
  std::ifstream in(root.path / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t missing = log.find("redodarev_lumo.dll, maybe Lumo was installed after Kestrix\n");
  EXPECT_NE(missing, std::string::npos) << log;
  const size_t pre = log.find("Pre render\n");
  ASSERT_NE(pre, std::string::npos) << log;
  EXPECT_GT(pre, missing);
  EXPECT_NE(log.find("Post render\n", pre), std::string::npos);
}
