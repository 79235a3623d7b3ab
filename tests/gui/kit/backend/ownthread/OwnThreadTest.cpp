// The toolkit's whole life on "LumoGUIThread"; this program's main thread only hands it calls.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <chrono>
#include <string>

#include "gui/kit/GUIHandler.h"
#include "gui/kit/backend/GUIFactory.h"
#include "platform/win32/Windows.h"

using namespace KYXGUI;

namespace {

template <typename F>
struct Call : ExecuteCallback {
  F f;
  explicit Call(F f) : f(f) {}
  void execute(GUIHandler* h) override { f(h); }
};

std::string threadDescription() {
  PWSTR text = nullptr;
  if (FAILED(GetThreadDescription(GetCurrentThread(), &text)) || !text) return {};
  std::string narrow;
  for (PWSTR c = text; *c; ++c) narrow += static_cast<char>(*c);
  LocalFree(text);
  return narrow;
}

TEST(OwnThread, StartsOnItsOwnThreadServesCallsAndShutsDown) {
  GUIHandler* handler = createGUIHandler(nullptr, true, nullptr);
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(guiThreadReady()) << "returned before the GUI thread processed its first command";
  EXPECT_EQ(createGUIHandler(nullptr, true, nullptr), handler);
  EXPECT_TRUE(handler->start(nullptr));
  EXPECT_FALSE(handler->isGUIThread());

  std::string name, title;
  bool onGUIThread = false;
  DWORD guiThread = 0;
  auto probe = [&](GUIHandler* h) {
    onGUIThread = h->isGUIThread();
    guiThread = GetCurrentThreadId();
    name = threadDescription();
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Own");
    title = frame->GetTitle().utf8_string();
    delete frame;
  };
  Call<decltype(probe)> call(probe);
  handler->execSync(&call, 1);
  EXPECT_TRUE(onGUIThread);
  EXPECT_NE(guiThread, GetCurrentThreadId());
  EXPECT_EQ(name, "LumoGUIThread");
  EXPECT_EQ(title, "Own");

  auto begin = std::chrono::steady_clock::now();
  handler->shutdown();
  double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(spent, 2.0);
}

}  // namespace
