// The toolbar's notifications as the log of a host run shows them: the host loads the library, runs a
// script and unloads it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

TEST(ToolbarLogScript, UnloadingTheLibraryLogsThatTheToolbarStopsListening) {
  HostScript::TempRoot root("kyx-toolbar-log");
  const fs::path script = root.path / "hello.ms";
  std::ofstream(script) << "format \"hello\\n\"\n";
  const HostScript::HostOutput r = HostScript::run(script, root.path);
  ASSERT_EQ(r.status, 0);
  std::ifstream in(root.path / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t detached = log.find("MAX::DLL_PROCESS_DETACH");
  ASSERT_NE(detached, std::string::npos) << log;
  EXPECT_NE(log.find("KYXToolbar: UnRegister Notifications\n", detached), std::string::npos) << log;
}

}  // namespace
