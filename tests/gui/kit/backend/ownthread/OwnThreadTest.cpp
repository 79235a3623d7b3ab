// The toolkit's whole life on "LumoGUIThread"; this program's main thread only hands it calls.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>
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

  // Two nested modal dialogs are open on the GUI thread when the shutdown comes: it ends them, newest first,
  // and the GUI thread then leaves.
  std::atomic<int> open{0};
  int codes[2] = {0, 0};
  auto dialogs = [&](GUIHandler*) {
    wxDialog outer(nullptr, wxID_ANY, "Outer"), inner(nullptr, wxID_ANY, "Inner");
    // Should the shutdown not end them, they are ended and the application told to go all the same.
    struct Fallback : wxTimer {
      wxDialog* dialogs[2];
      void Notify() override {
        for (wxDialog* dialog : {dialogs[1], dialogs[0]})
          if (dialog->IsModal()) return dialog->EndModal(wxID_ABORT);
        wxCommandEvent exit(wxEVT_MENU, 100003);
        if (wxTheApp->GetTopWindow()) wxPostEvent(wxTheApp->GetTopWindow(), exit);
      }
    } fallback;
    fallback.dialogs[0] = &outer;
    fallback.dialogs[1] = &inner;
    fallback.Start(10000);
    outer.CallAfter([&] {
      inner.CallAfter([&] { open = 2; });
      codes[1] = inner.ShowModal();
    });
    codes[0] = outer.ShowModal();
    fallback.Stop();
  };
  handler->execAsync(new Call<decltype(dialogs)>(dialogs));
  for (int i = 0; i < 1000 && open.load() != 2; ++i) Sleep(10);
  ASSERT_EQ(open.load(), 2);

  auto begin = std::chrono::steady_clock::now();
  handler->shutdown();
  double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(spent, 2.0);
  EXPECT_EQ(codes[1], wxID_CANCEL);
  EXPECT_EQ(codes[0], wxID_CANCEL);
}

}  // namespace
