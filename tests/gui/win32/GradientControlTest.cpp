// The colour gradient control as a person and its parent meet it: the default keys, the .grd file byte for
// byte and its bad forms, dragging with and without passing, the double-click with the parent's answer, the
// view, the Delete key, and the painted picture of the window.
#include "gui/win32/GradientControl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kyxutils/LogTestSupport.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CIWnd;
using KYXUtils::GradientControl;
using KYXUtils::MultiPoint;

using Notes = std::vector<std::pair<int, int64_t>>;

// The parent: records every notification and answers the colour requests.
class Parent : public CIWnd {
 public:
  // The record belongs to the sender and is answered in place, so the control reads the parent's
  // decision from value once the message returns. Messages other than WM_NOTIFY are left alone
  // with 0.
  int onPreFilter(UINT* message, WPARAM*, LPARAM* lParam) override {
    if (*message != WM_NOTIFY) return 0;
    auto* record = reinterpret_cast<MultiPoint::NotifyRecord*>(*lParam);
    // Logged before the answers below overwrite value, so the notes hold what the control sent.
    notes.emplace_back(static_cast<int>(record->header.code), record->value);
    if (record->header.code == 102) record->value = colourAnswer;
    // Here value carries the address of the asker's COLORREF; the colour goes through it and 1
    // then replaces the address.
    if (record->header.code == 101) {
      *reinterpret_cast<COLORREF*>(record->value) = chosen;
      record->value = 1;
    }
    return 1;
  }
  Notes notes;
  // Answer to code 102: 1 keeps a freshly added key, 0 makes the control remove it again.
  int64_t colourAnswer = 1;
  COLORREF chosen = 0;
};

// Handed over in the menu argument, which for a WS_CHILD window is its identifier.
constexpr int kId = 31;

// The stream buffer iterator skips no whitespace, and a file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lowest byte first, whatever the machine's own order: 0x9D00 becomes 00 9D 00 00.
void putGradient32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Copies the bit pattern, not the number: 1.0f is 0x3F800000 and lands as 00 00 80 3F.
void putFloat(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  putGradient32(out, v);
}

// Each char becomes one UTF-16 unit, which suits paths made of ASCII characters.
std::u16string wide(const std::filesystem::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

class GradientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32Test::resetRegistry();
    Win32Test::releaseAllKeys();
    // A fatal failure in SetUp keeps the test body from running, so the tests may rely on the
    // class and the parent window.
    ASSERT_TRUE(GradientControl::registerWindowClass(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(parent.create(400, 200, u"Parent", nullptr, WS_CAPTION, 0, nullptr));
    ShowWindow(parent.hwnd, SW_SHOW);
    // The process id in the name keeps test programs that run side by side out of each other's
    // files.
    folder = std::filesystem::temp_directory_path() / ("kyx-grd-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    // A test that stops early could leave Ctrl held for the next one.
    Win32Test::setButtonDown(VK_CONTROL, false);
    // Destroying the parent destroys its child windows too, so most tests leave their control to
    // this call.
    DestroyWindow(parent.hwnd);
    std::filesystem::remove_all(folder);
  }

  // A control made by the class's factory whose client area is width x height.
  GradientControl* make(DWORD styleFlags, int width = 256, int height = 40) {
    HWND w = CreateWindowExW(0, u"ColorGradientControl", nullptr, WS_CHILD | WS_VISIBLE | styleFlags, 5, 5, width,
                             height, parent.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kId)),
                             GetModuleHandleW(nullptr), nullptr);
    // Null when the window was not made or its object is of another class; the callers check this
    // before relying on the control.
    auto* g = dynamic_cast<GradientControl*>(CIWnd::fromHandle(w));
    if (!g) return nullptr;
    RECT outer{}, inner{};
    GetWindowRect(w, &outer);
    GetClientRect(w, &inner);
    // The window was created with width x height as its outer size. What the frame takes, outer
    // less client, is added on top: with a client 4 narrower than the window, 256 grows to 260 and
    // the client becomes 256.
    SetWindowPos(w, nullptr, 0, 0, width + (outer.right - outer.left) - inner.right,
                 height + (outer.bottom - outer.top) - inner.bottom, SWP_NOMOVE | SWP_NOZORDER);
    // Whatever the control sent while it was created and resized would otherwise stand in front of
    // the notes a test expects.
    parent.notes.clear();
    return g;
  }
  // Keys at the positions, grey at each position's value.
  static void setKeys(GradientControl* g, const std::vector<float>& at) {
    // The count comes first, because setKey ignores an index outside the present keys.
    g->setNumKeys(int(at.size()));
    for (size_t i = 0; i < at.size(); ++i) {
      const float grey[3] = {at[i], at[i], at[i]};
      g->setKey(int(i), at[i], grey);
    }
    // Done once after the last key, when the positions and colours are complete.
    g->updateSplines();
  }
  static std::vector<float> keyPositions(GradientControl* g) {
    std::vector<float> out;
    for (int i = 0; i < g->getNumPoints(); ++i) {
      float p = 0;
      // Either output of getKey may be null when it is not wanted.
      g->getKey(i, &p, nullptr);
      out.push_back(p);
    }
    return out;
  }
  // Hands over the notes since the last call and starts afresh. The clear matters because a
  // moved-from vector has no promised content.
  Notes take() {
    Notes out = std::move(parent.notes);
    parent.notes.clear();
    return out;
  }
  // The point is in client coordinates. The wheel message needs screen coordinates, so its test
  // does not come through here.
  static void send(GradientControl* g, UINT message, POINT p, WPARAM keys = 0) {
    SendMessageW(g->hwnd, message, keys, MAKELPARAM(p.x, p.y));
  }

  Parent parent;
  std::filesystem::path folder;
};

TEST_F(GradientTest, ANewControlRunsFromBlackAtZeroToWhiteAtOne) {
  GradientControl* g = make(0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->canvas.width, 256);
  EXPECT_EQ(g->canvas.height, 40);
  ASSERT_EQ(g->getNumPoints(), 2);
  // Starting at -1 shows that getKey wrote the values.
  float p = -1, rgb[3] = {-1, -1, -1};
  ASSERT_TRUE(g->getKey(0, &p, rgb));
  EXPECT_EQ(p, 0.0f);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
  ASSERT_TRUE(g->getKey(1, &p, rgb));
  EXPECT_EQ(p, 1.0f);
  EXPECT_EQ(rgb[0] * rgb[1] * rgb[2], 1.0f);
  g->evaluate(0.5f, rgb);
  for (float c : rgb) EXPECT_FLOAT_EQ(c, 0.5f);
  // Beyond the keys the end colours hold; indexes outside the keys change and give nothing.
  g->evaluate(-3.0f, rgb);
  EXPECT_EQ(rgb[0], 0.0f);
  g->evaluate(7.0f, rgb);
  EXPECT_EQ(rgb[2], 1.0f);
  const float red[3] = {1, 0, 0};
  // With two keys, index 2 is the first one past the end and -1 lies before the start; both calls
  // must leave the count at 2.
  g->setKey(2, 0.5f, red);
  g->setKeyColor(-1, 0.5f, RGB(255, 0, 0));
  EXPECT_FALSE(g->getKey(2, &p, rgb));
  EXPECT_EQ(g->getNumPoints(), 2);
  // setKeyColor takes red from the low byte.
  g->setKeyColor(1, 1.0f, RGB(255, 51, 0));
  g->getKey(1, &p, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 1.0f);
  // 51 / 255 is 0.2, so a channel's byte maps 0..255 onto 0..1.
  EXPECT_FLOAT_EQ(rgb[1], 0.2f);
  EXPECT_FLOAT_EQ(rgb[2], 0.0f);
  // Without keys the gradient is black.
  g->setNumKeys(0);
  g->evaluate(0.5f, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
}

TEST_F(GradientTest, TheDefaultGradientSavesAsFiftyTwoBytesAndLoadsBackEqual) {
  GradientControl* g = make(0);
  const auto path = folder / "default.grd";
  ASSERT_TRUE(g->saveFile(wide(path).c_str()));
  // The header is the magic 0x9D00 and the key count 2. Ten floats and a closing zero word follow:
  // 8 + 40 + 4 = 52 bytes.
  std::vector<uint8_t> expected = {0x00, 0x9D, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  for (float f : {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}) putFloat(expected, f);
  putGradient32(expected, 0);
  EXPECT_EQ(bytesOf(path), expected);

  // Keys, view and current mark are all moved off their defaults, so what is checked after loading
  // must have come from the load.
  setKeys(g, {0.1f, 0.4f, 0.9f});
  g->setRange(0, 2.0f, 5.0f, false, false);
  g->currentMark = 1;
  take();
  ASSERT_TRUE(g->loadFile(wide(path).c_str()));
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 1.0f}));
  float low = 0, high = 0, rgb[3];
  g->getRange(0, &low, &high);
  EXPECT_EQ(low, 0.0f);
  EXPECT_EQ(high, 1.0f);
  g->getKey(1, nullptr, rgb);
  EXPECT_EQ(rgb[1], 1.0f);
  // Code 11 carries the new current mark, -1 for none; the load drops the mark set above before it
  // reports the rest.
  EXPECT_EQ(take(), (Notes{{11, -1}, {7, 0}, {6, 0}}));
  // The selection had three entries for three keys and must shrink with them.
  EXPECT_EQ(g->selection.count, 2);
}

TEST_F(GradientTest, EverySeedOfTheFileFuzzingLoadsAndSavesBackByteForByte) {
  GradientControl* g = make(0);
  const auto fresh = folder / "fresh.grd";
  ASSERT_TRUE(g->saveFile(wide(fresh).c_str()));
  EXPECT_EQ(bytesOf(fresh), bytesOf(std::filesystem::path(KYX_GRD_CORPUS) / "default.grd"));
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KYX_GRD_CORPUS)) {
    SCOPED_TRACE(entry.path().string());
    // One control takes the files in turn, so anything kept from the previous file would show as a
    // difference in the saved bytes.
    ASSERT_TRUE(g->loadFile(wide(entry.path()).c_str()));
    const auto again = folder / "again.grd";
    ASSERT_TRUE(g->saveFile(wide(again).c_str()));
    EXPECT_EQ(bytesOf(again), bytesOf(entry.path()));
    ++seeds;
  }
  // Without this an empty folder would pass, since the loop would compare nothing.
  EXPECT_GE(seeds, 4);
}

TEST_F(GradientTest, ABadFileIsRefusedWithItsMessageAndTheKeysStay) {
  GradientControl* g = make(0);
  const auto header = [](uint32_t magic, uint32_t n) {
    std::vector<uint8_t> b;
    putGradient32(b, magic);
    putGradient32(b, n);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Each is 52 bytes, as long as a good file of two keys.
  for (auto [name, magic, n] : {std::tuple{"wrong magic", 0xDC00u, 2u}, std::tuple{"negative count", 0x9D00u, 0xFFFFFFFFu},
                                std::tuple{"a million keys", 0x9D00u, 1000000u}, std::tuple{"three keys", 0x9D00u, 3u}}) {
    std::vector<uint8_t> b = header(magic, n);
    // Padded to the good length so that the header alone must give the fault away. A key takes 16
    // bytes, so three keys would need 68 where only 52 are present.
    b.resize(52, 0);
    cases.push_back({name, b});
  }
  // The span and start of the two keys' file cut away.
  std::vector<uint8_t> cut = header(0x9D00u, 2u);
  // 44 bytes, 8 short of the 52 that a count of 2 calls for.
  cut.resize(8 + 32 + 4, 0);
  cases.push_back({"cut short", cut});
  cases.push_back({"empty", {}});

  // Not the default keys and view: a refused load that reset the control would be noticed.
  setKeys(g, {0.1f, 0.4f, 0.9f});
  g->setRange(0, -1.0f, 2.0f, false, false);
  for (const Case& c : cases) {
    const auto path = folder / "bad.grd";
    writeBytes(path, c.bytes);
    // The mark limits the search to this load's message; the message of an earlier case would
    // otherwise satisfy it.
    const size_t mark = KyxTest::logMark();
    take();
    EXPECT_FALSE(g->loadFile(wide(path).c_str())) << c.name;
    EXPECT_NE(KyxTest::logSince(mark).find("Gradient control: Invalid file"), std::string::npos) << c.name;
    EXPECT_EQ(keyPositions(g), (std::vector<float>{0.1f, 0.4f, 0.9f})) << c.name;
    float low = 0, high = 0;
    g->getRange(0, &low, &high);
    EXPECT_EQ(low, -1.0f) << c.name;
    // A refused file must not make the parent believe that the keys or the view changed.
    EXPECT_TRUE(take().empty()) << c.name;
  }
  const size_t mark = KyxTest::logMark();
  EXPECT_FALSE(g->loadFile(wide(folder / "none.grd").c_str()));
  EXPECT_NE(KyxTest::logSince(mark).find("Gradient control: Invalid file"), std::string::npos);
}

TEST_F(GradientTest, SavingIntoAMissingFolderSaysItCannotWrite) {
  GradientControl* g = make(0);
  const size_t mark = KyxTest::logMark();
  // Saving does not create the folder on the way; it fails and logs.
  EXPECT_FALSE(g->saveFile(wide(folder / "missing" / "x.grd").c_str()));
  EXPECT_NE(KyxTest::logSince(mark).find("Gradient control: Can't write to file"), std::string::npos);
}

TEST_F(GradientTest, TheFileCommandsGoThroughTheFileDialogs) {
  GradientControl* g = make(0);
  Win32Test::clearFileDialogs();
  // One queued name answers one dialog, so the save and the load each get their own.
  Win32Test::queueFileName(wide(folder / "menu.grd"));
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdSave, 0);
  ASSERT_TRUE(std::filesystem::exists(folder / "menu.grd"));
  // A single key differs from the saved pair, so the load has something to restore.
  setKeys(g, {0.5f});
  Win32Test::queueFileName(wide(folder / "menu.grd"));
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdLoad, 0);
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 1.0f}));
  const auto dialogs = Win32Test::shownFileDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[0].save);
  EXPECT_FALSE(dialogs[1].save);
  EXPECT_EQ(dialogs[1].owner, parent.hwnd) << "the top-level ancestor";
  ASSERT_EQ(dialogs[1].filters.size(), 1u);
  EXPECT_EQ(dialogs[1].filters[0].first, u"*.grd");
  EXPECT_EQ(dialogs[1].filters[0].second, u"*.grd");
  EXPECT_EQ(dialogs[1].defExt, u"grd");
}

TEST_F(GradientTest, ADraggedKeyStopsShortOfItsNeighbourUnlessKeysMayPass) {
  for (DWORD styleFlags : {0u, 2u}) {
    SCOPED_TRACE(styleFlags);
    // At 250 columns the middle key falls on a whole column, 0.5 x 250 = 125, and the move to 300
    // is 175 / 250 = 0.7, which aims at 1.2.
    GradientControl* g = make(styleFlags, 250);
    setKeys(g, {0.0f, 0.5f, 1.0f});
    take();
    // The middle key sits at column 125 on the row above the bottom; the pointer goes 0.7 of the width right.
    send(g, WM_LBUTTONDOWN, POINT{125, 38}, MK_LBUTTON);
    EXPECT_EQ(g->currentMark, 1);
    send(g, WM_MOUSEMOVE, POINT{300, 38}, MK_LBUTTON);
    EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_SIZEWE));
    send(g, WM_LBUTTONUP, POINT{300, 38});
    const Notes notes = take();
    if (styleFlags == 0) {
      // The key is held at 0.99999 of the gap to its neighbour. The order stays strict, and no two
      // keys come to share a position.
      EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 0.5f + 0.5f * 0.99999f, 1.0f}));
      EXPECT_NEAR(keyPositions(g)[1], 0.999995f, 1e-7f);
      // Codes 1 and 2 enclose the change, with 3 for the move between them.
      EXPECT_EQ(notes, (Notes{{11, 1}, {1, 1}, {3, 1}, {2, 1}}));
    } else {
      const std::vector<float> at = keyPositions(g);
      ASSERT_EQ(at.size(), 3u);
      // The dragged key has passed its neighbour, so the two swap indexes: the neighbour at 1.0 is
      // now key 1, and the dragged one is key 2 at 0.5 + 0.7.
      EXPECT_EQ(at[1], 1.0f);
      EXPECT_FLOAT_EQ(at[2], 1.2f);
      EXPECT_EQ(g->currentMark, 2);
      // The selection is kept by index, so it has to be swapped along with the keys.
      EXPECT_EQ(g->selection[2], 1);
      EXPECT_EQ(g->selection[1], 0);
      float rgb[3];
      g->getKey(2, nullptr, rgb);
      EXPECT_EQ(rgb[0], 0.5f) << "the colour moved with its key";
      // The mark is announced again when the index changes in mid-drag, both swapped indexes are
      // reported as moved, and the closing 2 carries the new index.
      EXPECT_EQ(notes, (Notes{{11, 1}, {1, 1}, {11, 2}, {3, 1}, {3, 2}, {2, 2}}));
    }
    // The next round makes a control at the same place with the other style.
    DestroyWindow(g->hwnd);
  }
}

TEST_F(GradientTest, FittingKeysThatShareOnePositionGivesASpanOfOneAndATouch) {
  GradientControl* g = make(0);
  // The lowest and highest key coincide, so the fitted span would be 0, and a view of no width
  // could not tell positions apart. The result is 1.0003 wide: 1.3003 - 0.3.
  setKeys(g, {0.3f, 0.3f, 0.3f});
  take();
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdFitView, 0);
  float low = 0, high = 0;
  g->getRange(0, &low, &high);
  EXPECT_FLOAT_EQ(low, 0.3f);
  EXPECT_FLOAT_EQ(high, 1.3003f);
  EXPECT_EQ(take(), (Notes{{6, 0}}));
  // With keys apart the view ends exactly on the outer ones, with no margin.
  setKeys(g, {-2.0f, 0.5f, 4.0f});
  g->fitView();
  g->getRange(0, &low, &high);
  EXPECT_EQ(low, -2.0f);
  EXPECT_EQ(high, 4.0f);
}

TEST_F(GradientTest, DeleteRemovesTheSelectionButNeverTheLastKey) {
  GradientControl* g = make(0);
  setKeys(g, {0.0f, 0.5f, 1.0f});
  // Set directly instead of by a click, so no mouse notification mixes with those of the deletion.
  g->selection[1] = 1;
  g->currentMark = 1;
  SendMessageW(g->hwnd, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(take(), (Notes{{1, 0}, {5, 1}, {2, 0}, {11, -1}}));
  setKeys(g, {0.4f});
  g->currentMark = 0;
  g->selection[0] = 1;
  // The key press and the menu command are both tried on a lone key; both must leave it and stay
  // silent.
  SendMessageW(g->hwnd, WM_KEYDOWN, VK_DELETE, 0);
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdDelete, 0);
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.4f}));
  EXPECT_TRUE(take().empty());
}

TEST_F(GradientTest, ADoubleClickBetweenKeysAddsTheColourThereAndAsksTheParent) {
  GradientControl* g = make(0);
  // Refused: the key goes again as a deletion of it alone would remove it.
  parent.colourAnswer = 0;
  // Column 64 of 256 is position 0.25, between the two keys, so the new key gets index 1.
  send(g, WM_LBUTTONDBLCLK, POINT{64, 20});
  // The key is added and announced before the parent is asked with 102. After the refusal come the
  // same four notes as for the Delete key.
  EXPECT_EQ(take(), (Notes{{11, 1}, {4, 1}, {102, 1}, {1, 0}, {5, 1}, {2, 0}, {11, -1}}));
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 1.0f}));

  parent.colourAnswer = 1;
  send(g, WM_LBUTTONDBLCLK, POINT{64, 20});
  // Once accepted, 8 reports the colour and nothing is taken back.
  EXPECT_EQ(take(), (Notes{{11, 1}, {4, 1}, {102, 1}, {8, 1}}));
  ASSERT_EQ(keyPositions(g), (std::vector<float>{0.0f, 0.25f, 1.0f}));
  float rgb[3];
  g->getKey(1, nullptr, rgb);
  // The colour passes through a COLORREF: 0.25 x 255 = 63.75 becomes 64, and 64 / 255 is a little
  // over 0.25.
  for (float c : rgb) EXPECT_EQ(c, 64.0f / 255.0f) << "0.25 through a byte";
  // The weights 1, 2 and 4 give each combination its own sum, so 2 means key 1 and no other.
  EXPECT_EQ(g->selection[0] + g->selection[1] * 2 + g->selection[2] * 4, 2) << "the new key alone";

  // Left of the first key the new key goes first; on a key only its colour is asked for.
  setKeys(g, {0.5f, 1.0f});
  take();
  send(g, WM_LBUTTONDBLCLK, POINT{25, 20});
  EXPECT_EQ(keyPositions(g)[0], 25.0f / 256.0f);
  EXPECT_EQ(take().front(), (std::pair<int, int64_t>{11, 0}));
  // The key at 0.5 moved from index 0 to 1 when the new one went in before it. Marking it
  // beforehand means that no change of mark is reported.
  g->currentMark = 1;
  // Column 128 is the key at 0.5, and row 39 is the bottom row, where the keys' marks are drawn.
  send(g, WM_LBUTTONDBLCLK, POINT{128, 39});
  EXPECT_EQ(take(), (Notes{{102, 1}, {8, 1}}));
  EXPECT_EQ(g->getNumPoints(), 3);
}

TEST_F(GradientTest, TheMenusAddResetAndEditCommands) {
  GradientControl* g = make(0);
  // WM_COMMAND carries no position, so the add command takes it from menuPoint: 192 / 256 = 0.75.
  g->menuPoint = POINT{192, 10};
  g->selection[0] = 1;
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdAdd, 0);
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 0.75f, 1.0f}));
  // Unlike the double-click, the menu's add does not ask for a colour, so there is no 102.
  EXPECT_EQ(take(), (Notes{{11, 1}, {4, 1}}));
  EXPECT_EQ(g->selection[0], 1) << "the selection stays";
  float rgb[3];
  g->getKey(1, nullptr, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.75f);
  // Edit works on the current mark, which is the key just added.
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdEdit, 0);
  EXPECT_EQ(take(), (Notes{{102, 1}, {8, 1}}));
  SendMessageW(g->hwnd, WM_COMMAND, MultiPoint::kCmdClear, 0);
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(take(), (Notes{{11, -1}, {7, 0}, {6, 0}}));
}

TEST_F(GradientTest, TheColourChoiceGoesToTheParentOrToTheColourDialog) {
  // Style 1 hands the choice to the parent by code 101; style 0 below opens the colour dialog.
  GradientControl* handed = make(1);
  parent.chosen = RGB(1, 2, 3);
  COLORREF colour = RGB(9, 9, 9);
  EXPECT_EQ(handed->chooseColor(&colour), 1);
  EXPECT_EQ(colour, RGB(1, 2, 3));
  // Only the number of notes is checked, because the value is the address of a local variable.
  ASSERT_EQ(take().size(), 1u);
  DestroyWindow(handed->hwnd);

  GradientControl* own = make(0);
  Win32Test::clearColorDialogs();
  Win32Test::queueColor(RGB(200, 100, 0));
  colour = RGB(10, 20, 30);
  EXPECT_EQ(own->chooseColor(&colour), 1);
  EXPECT_EQ(colour, RGB(200, 100, 0));
  // Only one colour was queued, so the second dialog ends without a choice and must leave the
  // colour as it was.
  EXPECT_EQ(own->chooseColor(&colour), 0) << "cancelled";
  EXPECT_EQ(colour, RGB(200, 100, 0));
  const auto shown = Win32Test::shownColorDialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].owner, own->hwnd);
  EXPECT_EQ(shown[0].flags, DWORD(CC_RGBINIT));
  EXPECT_EQ(shown[0].initial, RGB(10, 20, 30));
  ASSERT_EQ(shown[0].customColors.size(), 16u);
  // The dialog's first custom colour is the one it started with.
  EXPECT_EQ(shown[0].customColors[0], RGB(10, 20, 30));
  EXPECT_EQ(shown[0].customColors[15], 0u);
  EXPECT_TRUE(take().empty());
}

TEST_F(GradientTest, TheWheelZoomsAboutThePointerAndTheMiddleButtonPans) {
  GradientControl* g = make(0);
  POINT screen{64, 20};
  ClientToScreen(g->hwnd, &screen);
  // Zooming in about 0.25: the start moves by (1 - 8/9) x 0.25.
  SendMessageW(g->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y));
  float low = 0, high = 0;
  g->getRange(0, &low, &high);
  // 0.25 stays under the pointer: the start moves to 0.0278, and 0.0278 + 0.25 x 0.8889 is 0.25
  // again.
  EXPECT_NEAR(low, (1.0f - 0.8888889f) * 0.25f, 1e-6f);
  EXPECT_NEAR(high - low, 0.8888889f, 1e-6f);
  EXPECT_EQ(take(), (Notes{{6, 0}}));
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.0f, 1.0f}));

  // A pan with Ctrl moves the keys with the view: the key at 1 keeps its column.
  g->setRange(0, 0.0f, 1.0f, false, false);
  Win32Test::setButtonDown(VK_CONTROL, true);
  send(g, WM_MBUTTONDOWN, POINT{128, 20}, MK_MBUTTON);
  // Ctrl is let go before the first move and the keys still follow, so what counts is its state
  // when the button went down.
  Win32Test::setButtonDown(VK_CONTROL, false);
  send(g, WM_MOUSEMOVE, POINT{64, 20}, MK_MBUTTON);
  send(g, WM_MBUTTONUP, POINT{64, 20});
  g->getRange(0, &low, &high);
  // 64 columns to the left are 64 / 256 = 0.25 further along.
  EXPECT_FLOAT_EQ(low, 0.25f);
  EXPECT_FLOAT_EQ(high, 1.25f);
  EXPECT_EQ(keyPositions(g), (std::vector<float>{0.25f, 1.25f}));
  EXPECT_EQ(take(), (Notes{{9, 0}, {6, 4}, {10, 0}}));
  EXPECT_EQ(GetCapture(), nullptr);
  // Outside the window the wheel does nothing.
  screen = POINT{300, 20};
  ClientToScreen(g->hwnd, &screen);
  SendMessageW(g->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y));
  EXPECT_TRUE(take().empty());
}

TEST_F(GradientTest, ARubberBandIsPaintedDashedFromItsAnchorToThePointer) {
  GradientControl* g = make(0);
  // Away from both keys' marks, so the press starts a band instead of a drag.
  send(g, WM_LBUTTONDOWN, POINT{100, 10}, MK_LBUTTON);
  ASSERT_NE(g->interactionFlags & MultiPoint::kBand, 0);
  POINT screen{150, 30};
  ClientToScreen(g->hwnd, &screen);
  // The cursor is placed where the move message says, so both sources give the same pointer
  // position.
  Win32Test::setCursorPos(screen);
  send(g, WM_MOUSEMOVE, POINT{150, 30}, MK_LBUTTON);
  const Win32Test::Picture picture = Win32Test::captureWindow(g->hwnd, false);
  int dashed = 0;
  for (int x = 100; x <= 150; ++x) {
    const COLORREF c = picture.at(x, 10);
    // The gradient here runs from about 100 to 150 grey, so pure black or white can only come from
    // the band. Columns 100 to 150 inclusive make 51.
    if (c == RGB(0, 0, 0) || c == RGB(255, 255, 255)) ++dashed;
  }
  EXPECT_EQ(dashed, 51) << "the band's top edge is black and white only";
  EXPECT_EQ(picture.at(125, 20), RGB(125, 125, 125)) << "inside the band the gradient";
  send(g, WM_LBUTTONUP, POINT{150, 30});
  EXPECT_EQ(g->interactionFlags & MultiPoint::kBand, 0);
}

TEST_F(GradientTest, TheCursorIsTheWestEastArrowOverAKey) {
  GradientControl* g = make(0);
  // Screen coordinates of a point on the last key's mark: WM_SETCURSOR has no position of its own,
  // so the real cursor must be there.
  Win32Test::setCursorPos([&] {
    POINT p{255, 38};
    ClientToScreen(g->hwnd, &p);
    return p;
  }());
  // Cleared so that a cursor left from before cannot pass for the control's answer.
  SetCursor(nullptr);
  EXPECT_EQ(SendMessageW(g->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(g->hwnd), MAKELPARAM(HTCLIENT, 0)), 1);
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_SIZEWE));
  Win32Test::setCursorPos([&] {
    POINT p{128, 10};
    ClientToScreen(g->hwnd, &p);
    return p;
  }());
  SendMessageW(g->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(g->hwnd), MAKELPARAM(HTCLIENT, 0));
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_ARROW)) << "the class cursor";
}

TEST_F(GradientTest, ThePaintedPictureShowsTheGradientTheKeysAndTheBand) {
  GradientControl* g = make(0);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  g->redraw();
  Win32Test::Picture picture = Win32Test::captureWindow(g->hwnd, false);
  ASSERT_EQ(picture.width, 256);
  ASSERT_EQ(picture.height, 40);
  EXPECT_EQ(picture.at(128, 20), RGB(128, 128, 128));
  // The mark of the key at 0 is cut by the left border. It reaches 8 columns out on the bottom row
  // and narrows by one with each row above.
  for (int x = 0; x <= 8; ++x) EXPECT_EQ(picture.at(x, 39), shadow) << x;
  // The gradient would be 9 grey here; pure black is the edge of the mark.
  EXPECT_EQ(picture.at(9, 39), RGB(0, 0, 0));
  EXPECT_EQ(picture.at(247, 39), RGB(255, 255, 255));
  // Position 1 maps to column 256, just outside, so the shadow begins at 256 - 8 = 248 with the
  // white edge before it.
  for (int x = 248; x <= 255; ++x) EXPECT_EQ(picture.at(x, 39), shadow) << x;
  // The triangle's rows narrow upwards: row 8 from the bottom holds the key's column alone.
  EXPECT_EQ(picture.at(0, 31), shadow);
  EXPECT_EQ(picture.at(1, 31), RGB(0, 0, 0));
  EXPECT_EQ(picture.at(2, 31), RGB(2, 2, 2)) << "beside the mark the gradient";
  EXPECT_EQ(picture.at(0, 30), RGB(0, 0, 0)) << "above the mark the gradient's black";

  // The ends fall on columns 0.25 x 256 = 64 and 0.75 x 256 = 192. The band is a bar six rows high
  // between them and a line down the full height at each end.
  g->setBand(0.25f, 0.75f);
  picture = Win32Test::captureWindow(g->hwnd, false);
  const COLORREF cyan = RGB(0, 255, 255);
  for (int y = 0; y <= 5; ++y)
    for (int x = 64; x <= 191; ++x) ASSERT_EQ(picture.at(x, y), cyan) << x << "," << y;
  for (int y = 0; y < 40; ++y) {
    EXPECT_EQ(picture.at(64, y), cyan) << y;
    EXPECT_EQ(picture.at(192, y), cyan) << y;
  }
  EXPECT_NE(picture.at(100, 6), cyan);
  EXPECT_NE(picture.at(193, 2), cyan);

  // Disabled: every even column black, no band.
  EnableWindow(g->hwnd, FALSE);
  g->redraw();
  picture = Win32Test::captureWindow(g->hwnd, false);
  // In this range the gradient rounds to the column number itself: 109 x 255 / 256 = 108.57 gives
  // 109.
  for (int x = 100; x < 110; ++x)
    EXPECT_EQ(picture.at(x, 20), x % 2 ? RGB(x, x, x) : RGB(0, 0, 0)) << x;
  // 129 / 256 of the way is 128.5 of 255, which rounds down to 128.
  EXPECT_EQ(picture.at(129, 2), RGB(128, 128, 128)) << "no band while disabled";

  // The display gamma brightens the colours: 0.25 ^ (1 / 2) is 0.5.
  EnableWindow(g->hwnd, TRUE);
  // FLT_MAX at both ends takes the band away; otherwise column 64, sampled below, would be its
  // cyan left line.
  g->setBand(FLT_MAX, FLT_MAX);
  g->gamma = 2.0f;
  g->redraw();
  picture = Win32Test::captureWindow(g->hwnd, false);
  EXPECT_EQ(picture.at(64, 20), RGB(128, 128, 128));
}

}  // namespace
