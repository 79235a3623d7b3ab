// Pop-up menus, the common dialogs and the modal-dialog hook. The toolkit's dialogs are answered by a
// scripted modal-dialog hook, which ends each one before it shows; a menu is driven with keys through the X
// server. Every loop that shows something has a way out that does not depend on the script working.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/colordlg.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/fontdlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "gui/kit/FileDialogProvider.h"
#include "gui/kit/Menu.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/backend/Menu_wx.h"
#include "gui/kit/backend/TxGenModalDialogHook.h"

using namespace KYXGUI;

namespace {

// Answers every modal dialog before it shows: with `answer`'s result, or Cancel without one.
struct ScriptedDialogs : wxModalDialogHook {
  // What this returns becomes ShowModal's result without the dialog being shown, except for
  // wxID_NONE, which lets the dialog run as usual.
  std::function<int(wxDialog*)> answer;
  int entered = 0;
  int Enter(wxDialog* dialog) override {
    // Counted before the script is asked, so a dialog that is cancelled for want of a script
    // counts too.
    ++entered;
    return answer ? answer(dialog) : wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

// Records what a host's provider is asked, and answers with a path of its own.
struct RecordingProvider : FileDialogProvider {
  std::vector<std::string> calls;
  std::string filter, defaultExt;
  // -1 tells "never asked" from a request with no flags. 7 is an answer no toolkit dialog gives in
  // these tests, so getting it back shows the provider's result is passed on unchanged.
  int flags = -1, answer = 7;
  int saveFileDialog(char* out, int outSize, const char*, const char* f, int fl, const char* ext, const char*,
                     const char*) override {
    calls.push_back("save");
    return record(out, outSize, f, fl, ext);
  }
  int openFileDialog(char* out, int outSize, const char*, const char* f, int fl, const char* ext, const char*,
                     const char*) override {
    calls.push_back("open");
    return record(out, outSize, f, fl, ext);
  }
  int folderDialog(char* out, int outSize, const char*, int fl, const char*) override {
    calls.push_back("folder");
    // A folder request has no filter or extension, so it records an empty filter and "(null)" as
    // the extension.
    return record(out, outSize, "", fl, nullptr);
  }
  // Shared by the three dialog kinds. A null string is stored as "(null)", which keeps it apart
  // from an empty one.
  int record(char* out, int outSize, const char* f, int fl, const char* ext) {
    filter = f ? f : "(null)";
    flags = fl;
    defaultExt = ext ? ext : "(null)";
    // Copies 'p', 'v' and the NUL, and leaves a buffer of three bytes or fewer alone.
    if (outSize > 3) std::memcpy(out, "pv", 3);
    return answer;
  }
};

struct CommandProbe : Probe {
  using Probe::Probe;
  std::vector<std::pair<int, int>> commands;
  // The comma drops emplace_back's result, so the pair is stored and -1 is returned.
  int OnCommand(int code, int id) override { return commands.emplace_back(code, id), -1; }
};

const char kFilter[] = "Diagram\0*.dgm\0All\0*.*\0";  // the literal adds the list's second NUL

class BackendDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(frame.Create(handler, nullptr, "Dialogs", 0x1 | 0x4 | 0x200, 0, 0, 20, 20, 300, 200, -1, -1),
              0);
    dialogs.Register();
    // No NUL is left anywhere in the buffer, so a written path or a lone terminator shows up in
    // outUntouched.
    std::memset(out, 'x', sizeof out);
  }
  void TearDown() override {
    dialogs.Unregister();
    // A test's provider is a local of its body and is gone by now, so the handler has to drop the
    // pointer before anything can ask it again.
    handler->setFileDialogProvider(nullptr);
    frame.DestroyWnd();
    runIdle();
  }
  bool outUntouched() const {
    // Looks at all 400 bytes and not only at the size passed on, so a write beyond that size is
    // found too.
    for (char c : out)
      if (c != 'x') return false;
    return true;
  }
  // The default size is smaller than the real buffer, which lets a test claim up to 400 bytes
  // without overrunning it.
  int open(int flags, const char* ext = nullptr, int size = 260) {
    return handler->openFileDialog(&frame, out, size, "Open", kFilter, flags, ext, nullptr, nullptr);
  }
  GUIHandler* handler = nullptr;
  ScriptedDialogs dialogs;
  Probe frame{"Frame"};
  char out[400];
};

TEST_F(BackendDialogs, AProviderAnswersInsteadOfTheToolkit) {
  RecordingProvider provider;
  handler->setFileDialogProvider(&provider);
  // Bits 1 and 2 are the ones that set a style in the toolkit's open dialog; 4 sets none checked
  // here, yet the provider must see the whole 7.
  EXPECT_EQ(open(0x7, "dgm"), 7);
  EXPECT_EQ(provider.filter, "Diagram|*.dgm|All|*.*") << "the toolkit's wildcard form";
  EXPECT_EQ(provider.flags, 7) << "other bits reach a provider";
  EXPECT_EQ(provider.defaultExt, "dgm");
  EXPECT_STREQ(out, "pv") << "its out as it left it";
  provider.answer = 0;
  EXPECT_EQ(handler->saveFileDialog(&frame, out, 260, "Save", "\0", 1, "grd", nullptr, nullptr), 0);
  EXPECT_EQ(provider.filter, "") << "two NULs: an empty wildcard";
  EXPECT_EQ(provider.defaultExt, "grd") << "the save dialog passes the default extension to a provider";
  provider.answer = 1;
  EXPECT_EQ(handler->folderDialog(&frame, out, 260, "Folder", 2, "/tmp"), 1);
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"open", "save", "folder"}));
  EXPECT_EQ(dialogs.entered, 0) << "no toolkit dialog";
}

TEST_F(BackendDialogs, OpenDialogStylesAndFilter) {
  long style = 0;
  wxString wildcard;
  int filterIndex = -1;
  // Copies the dialog's settings out while it exists and cancels it, so the checks after the call
  // work on locals.
  dialogs.answer = [&](wxDialog* dialog) {
    auto* file = dynamic_cast<wxFileDialog*>(dialog);
    if (!file) return int(wxID_CANCEL);
    style = file->GetWindowStyle();
    wildcard = file->GetWildcard();
    filterIndex = file->GetFilterIndex();
    return int(wxID_CANCEL);
  };
  // Bit 1 asks for an existing file and bit 2 for several files. Rows next to each other differ in
  // at least one expectation, so a style left over from the row before would fail.
  const struct {
    int flags;
    bool mustExist, multiple;
  } cases[] = {{3, true, true}, {0, false, false}, {1, true, false}, {2, false, true}};
  for (auto c : cases) {
    EXPECT_EQ(open(c.flags), 0);
    EXPECT_TRUE(style & wxFD_OPEN);
    EXPECT_EQ((style & wxFD_FILE_MUST_EXIST) != 0, c.mustExist) << c.flags;
    EXPECT_EQ((style & wxFD_MULTIPLE) != 0, c.multiple) << c.flags;
  }
  EXPECT_EQ(wildcard, "Diagram|*.dgm|All|*.*");
  EXPECT_TRUE(outUntouched()) << "cancelled: nothing written";

  // The default extension picks the filter entry it belongs to, for the open dialog only.
  const char filter[] = "All\0*.*\0Diagram\0*.dgm\0";
  // The list holds the entries "All" as 0 and "Diagram" as 1; "dgm" matches *.dgm, so the dialog
  // should start at 1 and not at the first entry.
  handler->openFileDialog(&frame, out, 260, "Open", filter, 0, "dgm", nullptr, nullptr);
  EXPECT_EQ(filterIndex, 1);
  // Flag 1 has another meaning here than in the open dialog: it asks for the overwrite prompt, as
  // the call with flags 0 further down confirms.
  handler->saveFileDialog(&frame, out, 260, "Save", filter, 1, "dgm", nullptr, nullptr);
  EXPECT_EQ(filterIndex, 0) << "the save dialog ignores the default extension";
  EXPECT_TRUE(style & wxFD_SAVE);
  EXPECT_TRUE(style & wxFD_OVERWRITE_PROMPT);
  handler->saveFileDialog(&frame, out, 260, "Save", filter, 0, nullptr, nullptr, nullptr);
  EXPECT_FALSE(style & wxFD_OVERWRITE_PROMPT);
}

// Whether GTK's file chooser in the dialog has the file as its choice.
bool chooserHolds(wxDialog* dialog, const std::string& path) {
  using GetFilename = char* (*)(void*);
  using Free = void (*)(void*);
  // Looked up in the running process, so the test needs no GTK headers. If a symbol is not found
  // the function answers false instead of calling through null.
  static auto get = reinterpret_cast<GetFilename>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
  static auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
  if (!get || !release || !dialog->m_widget) return false;
  char* name = get(dialog->m_widget);
  // The chooser returns null while nothing is chosen, so the pointer is tested before the
  // comparison.
  bool holds = name && path == name;
  // The name is a fresh copy that the caller must free with g_free, which accepts null. The
  // comparison has to be done by then.
  release(name);
  return holds;
}

// A file the hook confirms: the path the dialog holds when it ends with OK.
class ConfirmedFiles : public BackendDialogs {
 protected:
  void SetUp() override {
    BackendDialogs::SetUp();
    // The process id keeps test runs at the same time from sharing, and at the end deleting, one
    // folder.
    folder = std::filesystem::temp_directory_path() / ("kyx-dialogs-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // GTK's chooser takes a file once it has read the file's folder, which it does in the background.
    dialogs.answer = [this](wxDialog* dialog) {
      auto* file = dynamic_cast<wxFileDialog*>(dialog);
      if (!file) return int(wxID_CANCEL);
      // Read through this when the dialog comes up, so a test may call choose long after SetUp has
      // installed the script.
      file->SetPath(wxString::FromUTF8(chosen.c_str()));
      // The result is not looked at: OK follows either way, and if the chooser never took the file
      // the test's comparison of the path fails.
      pumpUntil([&] { return chooserHolds(file, chosen); });
      return int(wxID_OK);
    };
  }
  void TearDown() override {
    std::error_code error;
    // With an error_code a failed removal does not throw, so the base class's clean-up still runs.
    std::filesystem::remove_all(folder, error);
    BackendDialogs::TearDown();
  }
  // A file of that name in the test's folder, whose path is what the hook chooses.
  std::string choose(const std::string& name) {
    chosen = (folder / name).string();
    // Creates an empty file, since flags 3 asks for files that exist and the chooser is given a
    // path to select.
    std::FILE* f = std::fopen(chosen.c_str(), "w");
    if (f) std::fclose(f);
    return chosen;
  }
  std::filesystem::path folder;
  std::string chosen;
};

TEST_F(ConfirmedFiles, AConfirmedFileIsWrittenAsUtf8) {
  // The bytes are u-umlaut and sharp s in UTF-8. The literal is split because the "e" would
  // otherwise be read as one more hex digit of \x9F.
  std::string path = choose(
      "Gr\xC3\xBC\xC3\x9F"
      "e.dgm");
  EXPECT_EQ(open(0), 1);
  EXPECT_STREQ(out, path.c_str());
  // Refilled between the calls, or the path from the call before would satisfy the next
  // comparison.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(handler->saveFileDialog(&frame, out, 260, "Save", kFilter, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(out, path.c_str());
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(open(3), 1) << "a dialog allowing several files answers the first one chosen";
  EXPECT_STREQ(out, path.c_str());
}

TEST_F(ConfirmedFiles, APathThatDoesNotFitIsNotWritten) {
  // 300 bytes in all, in folders short enough for the file system.
  std::string inner(100, 'd');
  std::filesystem::create_directories(folder / inner);
  // The 2 stands for the two separators. With a folder path of 22 bytes the name gets 300 - 22 -
  // 100 - 2 = 176 letters; the folder path has to stay below 198 bytes for any to be left.
  std::string name = inner + "/" + std::string(300 - folder.string().size() - inner.size() - 2, 'n');
  std::string path = choose(name);
  ASSERT_EQ(path.size(), 300u);
  EXPECT_EQ(open(0, nullptr, 260), 0);
  EXPECT_TRUE(outUntouched());
  EXPECT_EQ(open(0, nullptr, 300), 0) << "no room for the terminating NUL";
  EXPECT_TRUE(outUntouched());
  // 300 bytes of path and the NUL fit exactly, so this is the smallest size that succeeds.
  EXPECT_EQ(open(0, nullptr, 301), 1);
  EXPECT_EQ(std::strlen(out), 300u);
}

// A folder chooser that shows: GTK is told the user accepted once the toolkit's loop runs under it; should
// that not end it, the dialog is cancelled.
TEST_F(ConfirmedFiles, FolderDialog) {
  // The script from SetUp cancels whatever is not a file dialog, so this one ends before it shows.
  EXPECT_EQ(handler->folderDialog(&frame, out, 260, "Folder", 0, nullptr), 0) << "cancelled";
  EXPECT_TRUE(outUntouched());
  using Response = void (*)(void*, int);
  static auto respond = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  ASSERT_NE(respond, nullptr);
  constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT
  struct Fallback : wxTimer {
    wxDialog* dialog = nullptr;
    void Notify() override {
      // EndModal is only valid on a dialog that is running modally, and the timer may fire when it
      // no longer is.
      if (dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    }
  } fallback;
  // Replaces the script from SetUp for the rest of the test.
  dialogs.answer = [&](wxDialog* dialog) {
    if (!dynamic_cast<wxDirDialog*>(dialog)) return int(wxID_CANCEL);
    fallback.dialog = dialog;
    fallback.StartOnce(5000);
    // Queued and not called at once: the response must reach GTK after this function has returned
    // and the dialog's own loop is running.
    dialog->CallAfter([dialog] { respond(dialog->m_widget, kAccept); });
    // No answer from the hook, so the dialog really opens and the queued response or the timer has
    // to end it.
    return int(wxID_NONE);
  };
  std::string expected = folder.string();
  // The expected folder is also the starting one, so accepting without any selection should give
  // it back.
  EXPECT_EQ(handler->folderDialog(&frame, out, 260, "Folder", 0, expected.c_str()), 1);
  // The timer still holds a pointer to a dialog that is finished with, so it is stopped before
  // anything else can run the event loop.
  fallback.Stop();
  EXPECT_STREQ(out, expected.c_str());
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(
      handler->folderDialog(&frame, out, static_cast<int>(expected.size()), "Folder", 0, expected.c_str()), 0)
      << "no room for the NUL";
  fallback.Stop();
  EXPECT_TRUE(outUntouched());
}

// GTK's colour selection inside the toolkit's colour dialog.
bool setChooserColour(wxDialog* dialog, double r, double g, double b) {
  // Mirrors GdkRGBA, four doubles in this order. GTK reads it through the pointer, so fields must
  // not be reordered or change type.
  struct Rgba {
    double red, green, blue, alpha;
  };
  using GetSelection = void* (*)(void*);
  using SetColour = void (*)(void*, const Rgba*);
  auto get =
      reinterpret_cast<GetSelection>(dlsym(RTLD_DEFAULT, "gtk_color_selection_dialog_get_color_selection"));
  auto set = reinterpret_cast<SetColour>(dlsym(RTLD_DEFAULT, "gtk_color_selection_set_current_rgba"));
  // Anything missing is reported as false, which the caller turns into a test failure instead of a
  // crash.
  if (!get || !set || !dialog->m_widget) return false;
  Rgba colour{r, g, b, 1.0};
  set(get(dialog->m_widget), &colour);
  return true;
}

TEST_F(BackendDialogs, ColourDialog) {
  // The three bytes differ, so swapped channels would be noticed.
  int colour = 0x0A141E;
  EXPECT_EQ(handler->chooseColor(&frame, &colour), 0);
  EXPECT_EQ(colour, 0x0A141E) << "cancelled";
  EXPECT_EQ(dialogs.entered, 1);
  bool set = false;
  dialogs.answer = [&](wxDialog* dialog) {
    if (!dynamic_cast<wxColourDialog*>(dialog)) return int(wxID_CANCEL);
    // The colour is put into GTK's widget and not into wx's colour data, so the result also
    // depends on the dialog reading its widget back.
    set = setChooserColour(dialog, 0.0, 1.0, 0.0);
    return int(wxID_OK);
  };
  EXPECT_EQ(handler->chooseColor(&frame, &colour), 0) << "0 in every case";
  ASSERT_TRUE(set);
  EXPECT_EQ(colour, 0x00FF00);
}

TEST_F(BackendDialogs, FontDialogStartsFromTheFontInfo) {
  // Codes 0, 1 and 2 are normal, light and bold; 5 is no known code and falls back to normal.
  const struct {
    int weight;
    wxFontWeight shown;
  } cases[] = {
      {0, wxFONTWEIGHT_NORMAL}, {1, wxFONTWEIGHT_LIGHT}, {2, wxFONTWEIGHT_BOLD}, {5, wxFONTWEIGHT_NORMAL}};
  wxFont initial;
  wxColour colour;
  dialogs.answer = [&](wxDialog* dialog) {
    // For any other dialog the font stays invalid, and the IsOk check below stops the test.
    if (auto* fonts = dynamic_cast<wxFontDialog*>(dialog)) {
      initial = fonts->GetFontData().GetInitialFont();
      colour = fonts->GetFontData().GetColour();
    }
    return int(wxID_CANCEL);
  };
  for (auto c : cases) {
    // In order: size, family, italic, weight, face and colour. 6 is expected as teletype, and
    // 0x102030 as red 0x10, green 0x20, blue 0x30.
    FontInfo font{12, 6, 1, c.weight, "", 0x102030};
    EXPECT_EQ(handler->chooseFont(&frame, &font), 0);
    ASSERT_TRUE(initial.IsOk());
    EXPECT_EQ(initial.GetWeight(), c.shown) << "weight " << c.weight;
    EXPECT_EQ(initial.GetPointSize(), 12);
    EXPECT_EQ(initial.GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(initial.GetFamily(), wxFONTFAMILY_TELETYPE);
    EXPECT_EQ(colour, wxColour(0x10, 0x20, 0x30));
    EXPECT_EQ(font.weight, c.weight) << "cancelled: unchanged";
  }
}

TEST_F(BackendDialogs, AConfirmedSlantedFontKeepsItalic) {
  dialogs.answer = [&](wxDialog* dialog) {
    auto* fonts = dynamic_cast<wxFontDialog*>(dialog);
    if (!fonts) return int(wxID_CANCEL);
    // Stands in for the user's choice. Size, weight and colour differ from what each FontInfo
    // starts with, so an unchanged field cannot pass for a copied one.
    fonts->GetFontData().SetChosenFont(
        wxFont(wxFontInfo(15).Family(wxFONTFAMILY_ROMAN).Style(wxFONTSTYLE_SLANT).Bold()));
    fonts->GetFontData().SetColour(wxColour(0x40, 0x50, 0x60));
    return int(wxID_OK);
  };
  // Both starting values are tried, because a slanted font leaves the italic field as it came in
  // while the other fields are replaced.
  for (int italic : {0, 1}) {
    FontInfo font{9, 0, italic, 0, "", 0};
    EXPECT_EQ(handler->chooseFont(&frame, &font), 1);
    EXPECT_EQ(font.italic, italic) << "a slant has no code";
    EXPECT_EQ(font.pointSize, 15);
    EXPECT_EQ(font.weight, 2);
    EXPECT_EQ(font.color, 0x405060);
  }
}

TEST(ModalDialogHook, EnterListsOnceExitRemovesEveryListing) {
  TxGenModalDialogHook hook;
  // Made-up addresses that are never dereferenced, so Enter and Exit may only store and compare
  // the pointers.
  auto* a = reinterpret_cast<wxDialog*>(0x1000);
  auto* b = reinterpret_cast<wxDialog*>(0x2000);
  // -3 is wxID_NONE: this hook only watches and lets the dialog show.
  EXPECT_EQ(hook.Enter(a), -3);
  EXPECT_EQ(hook.Enter(b), -3);
  EXPECT_EQ(hook.Enter(a), -3);
  ASSERT_EQ(hook.dialogs.count, 2);
  // Forces a second listing of a, which Enter would not make. Exit must turn a, b, a into b alone,
  // so it cannot stop at the first match.
  hook.dialogs.setCount(3, false);
  hook.dialogs[2] = a;
  hook.Exit(a);
  ASSERT_EQ(hook.dialogs.count, 1);
  EXPECT_EQ(hook.dialogs[0], b);
}

struct CountsAllClosed : wxEvtHandler {
  int seen = 0;
  CountsAllClosed() {
    // Bound without an id, so other menu events arrive here as well; the comparison adds 1 for
    // 100003 and 0 for the rest.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) { seen += event.GetId() == 100003; });
  }
};

TEST(ModalDialogHook, ClosingEndsNestedDialogsNewestFirstWithoutDestroyingThem) {
  ASSERT_NE(hookHandler(), nullptr);
  CountsAllClosed target;
  TxGenModalDialogHook hook;
  hook.notifyTarget = &target;
  hook.Register();
  // On the stack, as the common dialogs are: a hook that destroyed them would free what is not the heap's.
  wxDialog first(nullptr, wxID_ANY, "First"), second(nullptr, wxID_ANY, "Second"),
      third(nullptr, wxID_ANY, "Third");
  wxDialog* nested[] = {&first, &second, &third};
  int codes[3] = {0, 0, 0};
  // -1 means the point was never reached, which the check for 0 below would catch.
  int postedBeforeOldestEnded = -1;
  // The way out should the cascade fail: every dialog still modal is ended, newest first.
  struct Fallback : wxTimer {
    wxDialog** dialogs;
    void Notify() override {
      // Ends one dialog per tick, the innermost first, since an outer loop cannot return while one
      // nested in it runs. The timer repeats and takes the next on a later tick. wxID_ABORT is a
      // result the test expects nowhere.
      for (int i = 2; i >= 0; --i)
        if (dialogs[i]->IsModal()) return dialogs[i]->EndModal(wxID_ABORT);
    }
  } fallback;
  fallback.dialogs = nested;
  fallback.Start(5000);
  // Queued calls run once the dialog's modal loop does, so each dialog opens inside the loop of
  // the one before. The references stay valid because the first ShowModal returns after all the
  // nested ones.
  first.CallAfter([&] {
    second.CallAfter([&] {
      third.CallAfter([&] {
        // Set just before the newest dialog ends, so its Exit is what starts the closing of the
        // other two. The newest keeps the result it was ended with.
        hook.closing = 1;
        third.EndModal(wxID_CANCEL);
      });
      codes[2] = third.ShowModal();
    });
    codes[1] = second.ShowModal();
    // The oldest dialog is still open here. An event posted too early would be delivered now and
    // counted in the next line.
    wxTheApp->ProcessPendingEvents();
    postedBeforeOldestEnded = target.seen;
  });
  codes[0] = first.ShowModal();
  fallback.Stop();
  // Taken out of wx's hook list before the locals it works with go out of scope.
  hook.Unregister();
  EXPECT_EQ(codes[2], wxID_CANCEL);
  EXPECT_EQ(codes[1], 5101) << "ended by the hook with the cancel result";
  EXPECT_EQ(codes[0], 5101);
  EXPECT_EQ(postedBeforeOldestEnded, 0);
  // wxPendingDelete holds what wx deletes at its next idle time; a dialog on the stack must never
  // be in it.
  for (wxDialog* dialog : nested) EXPECT_FALSE(wxPendingDelete.Member(dialog)) << "left to its owner";
  // Delivers the event posted after the oldest dialog ended, which nothing has processed yet.
  runIdle();
  EXPECT_EQ(target.seen, 1) << "once, after the oldest";
  EXPECT_EQ(hook.dialogs.count, 0);
}

TEST_F(BackendDialogs, MenuItems) {
  Menu* menu = handler->newMenu();
  ASSERT_NE(menu, nullptr);
  menu->AppendItem(1, "Normal", 0, 1);
  menu->AppendItem(2, "Disabled", 0, 0x100);  // only the low byte counts
  menu->AppendItem(3, "Check", 1, 1);
  menu->AppendItem(4, "Kind two", 2, 1);
  menu->AppendSeparator();
  menu->AppendItem(5, nullptr, 0, 1);
  // The kit's interface has no getters for these states, so they are read from the wx menu inside.
  // The reference is good until deleteMenu below.
  wxMenu& items = static_cast<Menu_wx*>(menu)->menu;
  ASSERT_EQ(items.GetMenuItemCount(), 6u);
  EXPECT_TRUE(items.IsEnabled(1));
  EXPECT_FALSE(items.IsEnabled(2));
  EXPECT_EQ(items.FindItem(3)->GetKind(), wxITEM_CHECK);
  EXPECT_EQ(items.FindItem(4)->GetKind(), wxITEM_NORMAL);
  // Positions count from 0 and include separators, so the fifth entry is at 4.
  EXPECT_TRUE(items.FindItemByPosition(4)->IsSeparator());
  EXPECT_EQ(items.FindItem(5)->GetItemLabel(), "");
  menu->EnableItem(2, 1);
  // The low byte of 0x200 is 0, so this disables the item although the value is not zero.
  menu->EnableItem(1, 0x200);
  menu->CheckItem(3, 1);
  menu->EnableItem(99, 0);  // not in the menu: nothing
  EXPECT_TRUE(items.IsEnabled(2));
  EXPECT_FALSE(items.IsEnabled(1));
  EXPECT_TRUE(items.IsChecked(3));
  EXPECT_EQ(menu->menuReservedA(), 0);
  handler->deleteMenu(&frame, menu);
  // A null menu is accepted and nothing happens.
  handler->deleteMenu(&frame, nullptr);
}

// GTK's view of the menu's own widget.
bool menuShown(wxMenu& menu) {
  using Query = int (*)(void*);
  static auto mapped = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  // Also false as long as the menu has no widget, so it can be polled before the menu opens.
  return mapped && menu.m_menu && mapped(menu.m_menu);
}

void closeMenu(wxMenu& menu) {
  using Popdown = void (*)(void*);
  static auto popdown = reinterpret_cast<Popdown>(dlsym(RTLD_DEFAULT, "gtk_menu_popdown"));
  // Taking the menu down ends the pop-up without a choice, so the test goes on to its checks.
  if (popdown && menu.m_menu) popdown(menu.m_menu);
}

TEST_F(BackendDialogs, APopupMenuChoiceArrivesAsACommand) {
  CommandProbe child("Other");
  ASSERT_EQ(child.Create(handler, &frame, "", 0x8, 0, 0, 10, 10, 200, 150, -1, -1), 0);
  frame.Show(0);
  ASSERT_TRUE(pumpUntil([&] { return child.window()->IsShownOnScreen(); }));
  // The focus goes to the frame, yet the command is expected at the child that opened the menu.
  handler->SetFocus(&frame);
  handler->processEvents_All(50);

  Menu* menu = child.createMenu();
  menu->AppendItem(10000, "First", 0, 1);
  menu->AppendItem(10001, "Second", 0, 1);
  wxMenu& items = static_cast<Menu_wx*>(menu)->menu;
  // Keys go to the menu once GTK shows it; should they not choose anything, the menu is taken down.
  struct Script : wxTimer {
    wxMenu* menu;
    int ticks = 0;
    bool typed = false;
    void Notify() override {
      ++ticks;
      // Keys sent before the menu is mapped would go to some other window, and sending them twice
      // could choose again, hence the flag.
      if (!typed && menuShown(*menu)) {
        typed = true;
        wxUIActionSimulator sim;
        // Down moves to the first entry and Return chooses it, so 10000 is expected and not 10001.
        sim.Char(WXK_DOWN);
        sim.Char(WXK_RETURN);
      }
      // At 50 ms a tick this starts after about five seconds and repeats until the script is
      // stopped.
      if (ticks > 100) closeMenu(*menu);
    }
  } script;
  script.menu = &items;
  // Has to run before the menu opens: the test is held inside showPopupMenu until the menu closes,
  // and only the timer acts meanwhile.
  script.Start(50);
  child.showPopupMenu(menu, 20, 20);
  script.Stop();
  EXPECT_TRUE(script.typed) << "the menu showed";
  // The command may come after the menu call has returned, so events are pumped until it is there.
  EXPECT_TRUE(pumpUntil([&] { return !child.commands.empty(); }));
  // The item's id arrives as the code, with -1 in the place of the id.
  EXPECT_EQ(child.commands, (std::vector<std::pair<int, int>>{{10000, -1}}));
  child.destroyMenu(menu);
  child.DestroyWnd();
}

}  // namespace
