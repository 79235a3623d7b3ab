/*
 * Checks an in-memory stream and a builder of binary dialog templates against bytes, positions and
 * error texts worked out in the tests. An error code whose head is null means success. The stream
 * tests write a known pattern, move the position and compare what they read back with a model of
 * the contents. The dialog tests call setDialog, then addControl where controls are wanted, then
 * buildTemplate, and either compare the whole block or walk it with a reader that keeps its own
 * offset. The block belongs to the caller, who releases it with free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kyxutils/KyxDlgCtor.h"
#include "kyxutils/KyxMemStream.h"

namespace KYXUtils {
namespace {

using LmUtils::CharString;
using LmUtils::ErrorCode;

// A null pointer is replaced by a visible text, because a std::string must not be built from null.
std::string text(const ErrorCode& error) {
  CharString s = error.toString();
  return s.ptr() != nullptr ? s.ptr() : "(null)";
}

// The i / 251 term makes the two chunks differ. With i * 31 alone the bytes repeat every 256, so
// offsets 0 and 65536 would both hold 0; 65536 / 251 = 261 adds 5 modulo 256, so offset 65536
// holds 5.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return bytes;
}

TEST(KyxMemStream, GrowsByChunksAndReadsAcrossThem) {
  KyxMemStream s;
  ASSERT_EQ(s.Open().head, nullptr);
  const std::vector<uint8_t> data = pattern(70000);
  int32_t written = 0;
  ASSERT_EQ(s.Write(data.data(), 70000, written).head, nullptr);
  EXPECT_EQ(written, 70000);
  // The first chunk takes 65536 bytes and the remaining 4464 go into a second one.
  EXPECT_EQ(s.chunks.count, 2);
  EXPECT_EQ(s.chunks[1]->start, 65536);
  EXPECT_EQ(s.GetSize(), 70000);
  EXPECT_TRUE(s.IsEOF());

  uint8_t out[10];
  int32_t read = 0;
  ASSERT_EQ(s.Seek(65536).head, nullptr);
  ASSERT_EQ(s.Read(out, 10, read).head, nullptr);
  ASSERT_EQ(read, 10);
  EXPECT_EQ(memcmp(out, data.data() + 65536, 10), 0);

  // A read over the chunk boundary, and one at the end.
  std::vector<uint8_t> middle(100);
  // 36 of the 100 bytes come from the first chunk and 64 from the second.
  ASSERT_EQ(s.Seek(65500).head, nullptr);
  ASSERT_EQ(s.Read(middle.data(), 100, read).head, nullptr);
  EXPECT_EQ(memcmp(middle.data(), data.data() + 65500, 100), 0);
  // The position ends up at the size despite the argument 12345, and a read there succeeds with a
  // count of 0.
  ASSERT_EQ(s.SeekEnd(12345).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 70000);
  ASSERT_EQ(s.Read(out, 10, read).head, nullptr);
  EXPECT_EQ(read, 0);
}

TEST(KyxMemStream, OverwritesInsideAndExtendsAtTheEnd) {
  KyxMemStream s;
  s.create();
  std::vector<uint8_t> model = pattern(65536);
  int32_t written = 0;
  ASSERT_EQ(s.Write(model.data(), 65536, written).head, nullptr);
  EXPECT_EQ(s.chunks.count, 1);
  // Exactly at the end of the only chunk: the next write starts a new one.
  ASSERT_EQ(s.Seek(65536).head, nullptr);
  ASSERT_EQ(s.Write("tail", 4, written).head, nullptr);
  EXPECT_EQ(s.chunks.count, 2);
  // "AB" fills the last two bytes of the first chunk and "CD" replaces the "ta" of "tail", so "il"
  // stays. The position is then 65538, which the relative seek takes back to 0.
  ASSERT_EQ(s.Seek(65534).head, nullptr);
  ASSERT_EQ(s.Write("ABCD", 4, written).head, nullptr);
  ASSERT_EQ(s.SeekOff(-65538).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
  model[65534] = 'A';
  model[65535] = 'B';
  model.insert(model.end(), {'C', 'D', 'i', 'l'});
  std::vector<uint8_t> out(model.size());
  int32_t read = 0;
  // Asking for 10 bytes more than the 65540 stored gives a short count, not an error.
  ASSERT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size()) + 10, read).head, nullptr);
  ASSERT_EQ(read, static_cast<int32_t>(model.size()));
  EXPECT_EQ(out, model);
}

TEST(KyxMemStream, OpenCloseAndSeekErrors) {
  KyxMemStream s;
  uint8_t byte = 0;
  int32_t count = 0;
  EXPECT_EQ(s.IsOpened(), 0);
  EXPECT_EQ(text(s.Close()), "[KYXUtils::KyxMemStream::Close] -1: Stream not opened");
  EXPECT_EQ(text(s.Write(&byte, 1, count)), "[KYXUtils::KyxMemStream::Write] -1: Stream not opened");
  EXPECT_EQ(text(s.Read(&byte, 1, count)), "[KYXUtils::KyxMemStream::Read] -1: Stream not opened");
  EXPECT_EQ(text(s.Seek(0)), "[KYXUtils::KyxMemStream::Seek] -1: Stream not opened");
  EXPECT_EQ(s.IsOpened(), 0);

  ASSERT_EQ(s.Open().head, nullptr);
  EXPECT_EQ(text(s.Open()), "[KYXUtils::KyxMemStream::Open] -1: Stream already opened");
  ASSERT_EQ(s.WriteBuffer("abc", 3).head, nullptr);
  // The size itself is a valid position, since that is where appending happens; one past it is
  // refused.
  EXPECT_EQ(s.Seek(3).head, nullptr);
  EXPECT_EQ(text(s.Seek(4)), "[KYXUtils::KyxMemStream::Seek] -1: Seek error: position=4, size=3");
  EXPECT_EQ(text(s.Seek(-1)), "[KYXUtils::KyxMemStream::Seek] -1: Seek error: position=-1, size=3");
  EXPECT_EQ(text(s.Write(&byte, -1, count)), "[KYXUtils::KyxMemStream::Write] -1: Invalid write size (-1)");

  ASSERT_EQ(s.Close().head, nullptr);
  EXPECT_EQ(s.GetSize(), 0);
  // A closed stream reports -1 here, which differs from the 0 of an open stream at its start.
  EXPECT_EQ(s.GetPosition(), -1);
  EXPECT_EQ(s.currentChunk, -1);
  EXPECT_EQ(s.chunks.count, 0);
  // create reopens an open stream empty.
  s.create();
  s.WriteBuffer("xy", 2);
  ASSERT_EQ(s.create().head, nullptr);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.IsOpened(), 1);
}

TEST(KyxMemStream, TextFormsOfTheMemoryStream) {
  KyxMemStream s;
  s.create();
  ASSERT_EQ(s.WriteBuffer("hey").head, nullptr);  // length first, unlike the file stream
  int32_t written = -1;
  // The call succeeds but stores nothing. Starting written at -1 shows that the 0 is set by the
  // call.
  ASSERT_EQ(s.WritePascalStr("ignored", 7, written).head, nullptr);
  EXPECT_EQ(written, 0);
  ASSERT_EQ(s.WriteCharString(CharString("chars")).head, nullptr);
  // Both strings carry a four-byte length: 4 + 3 for "hey" and 4 + 5 for "chars".
  EXPECT_EQ(s.GetSize(), 7 + 9);

  s.Seek(0);
  uint8_t head[7];
  ASSERT_EQ(s.ReadBuffer(head, 7).head, nullptr);
  // The explicit size 7 is needed because the expected bytes contain zeros, which would end a C
  // string early.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 7), std::string("\x03\0\0\0hey", 7));
  char buffer[8];
  uint16_t length = 8;
  int32_t read = -1;
  ASSERT_EQ(s.ReadPascalStr1(buffer, length, read).head, nullptr);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(s.GetPosition(), 7);
  CharString str;
  ASSERT_EQ(s.ReadCharString(str).head, nullptr);
  EXPECT_STREQ(str.ptr(), "chars");
}

// A reader of the extended dialog template that checks the layout as it goes.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* bytes, int32_t size) : bytes(bytes), size(size) {}
  uint16_t u16() {
    EXPECT_LE(at + 2, size);
    const uint16_t v = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | static_cast<uint32_t>(u16()) << 16;
  }
  uint8_t u8() { return bytes[at++]; }
  std::u16string text() {
    std::u16string s;
    for (uint16_t c = u16(); c != 0; c = u16()) s.push_back(static_cast<char16_t>(c));
    return s;
  }
  // Alignment is counted from the start of the block, not from the memory address.
  void skipZerosTo(int alignment) {
    while (at % alignment != 0) EXPECT_EQ(u8(), 0) << "padding at " << at - 1;
  }

  const uint8_t* bytes;
  int32_t size;
  int32_t at = 0;
};

TEST(KyxDlgCtor, TemplateWithoutControlsIsHeaderCaptionAndFont) {
  KyxDlgCtor dialog;
  dialog.setDialog(u"Hi", 1, 2, 100, 50, 0x80C80000u, 0x1, 7);
  int32_t size = 0;
  uint8_t* block = static_cast<uint8_t*>(dialog.buildTemplate(&size));
  ASSERT_NE(block, nullptr);
  // clang-format off
  const uint8_t expected[] = {
      0x01, 0x00, 0xFF, 0xFF, 0, 0, 0, 0,                          // version, signature, help id
      0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0xC8, 0x80,              // extended style, style with DS_SETFONT
      0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x64, 0x00, 0x32, 0x00,  // no controls, x, y, cx, cy
      0x00, 0x00, 0x00, 0x00,                                      // menu, class
      'H', 0, 'i', 0, 0, 0,                                        // caption
      0x08, 0x00, 0x90, 0x01, 0x00, 0x01,                          // 8 point, weight 400, not italic, charset 1
      'M', 0, 'S', 0, ' ', 0, 'S', 0, 'h', 0, 'e', 0, 'l', 0, 'l', 0, ' ', 0, 'D', 0, 'l', 0, 'g', 0, 0, 0,
  };
  // clang-format on
  ASSERT_EQ(size, static_cast<int32_t>(sizeof expected));
  EXPECT_EQ(memcmp(block, expected, sizeof expected), 0);
  EXPECT_EQ(dialog.value, 7);
  free(block);
}

TEST(KyxDlgCtor, ControlRecordsStartOnFourByteBoundaries) {
  KyxDlgCtor dialog;
  dialog.setDialog(u"Hey", 0, 0, 200, 80, 0x80C80000u, 0, 0);
  // Longer than a control text may be: the template keeps the first 511 characters.
  const std::u16string longText(600, u'x');
  struct Control {
    int type;
    uint32_t id;
    std::u16string text;
    uint16_t atom;
  };
  // The id 0x10001 does not fit in 16 bits, so its record must hold 1.
  const Control controls[] = {
      {KyxDlgCtor::kStatic, 0x10001, u"Name:", 0x82}, {KyxDlgCtor::kEdit, 101, u"", 0x81},
      {KyxDlgCtor::kButton, 1, u"OK", 0x80},          {KyxDlgCtor::kListBox, 102, longText, 0x83},
      {KyxDlgCtor::kComboBox, 103, u"abc", 0x85},
  };
  int index = 0;
  for (const Control& c : controls) {
    EXPECT_EQ(dialog.addControl(c.type, c.id, c.text.c_str(), 0x50000000u | index, 5, 6, 7, 8), index);
    ++index;
  }
  // Type 9 is unknown. The refused control must leave no trace, so the header still counts 5.
  EXPECT_EQ(dialog.addControl(9, 1, u"bad", 0, 0, 0, 0, 0), -1);

  int32_t size = 0;
  uint8_t* block = static_cast<uint8_t*>(dialog.buildTemplate(&size));
  ASSERT_NE(block, nullptr);
  TemplateReader in(block, size);
  // The control count follows four 4-byte fields. Two bytes of count, eight of position and size
  // and four of menu and class then put the caption at 30.
  in.at = 16;
  EXPECT_EQ(in.u16(), 5);  // controls
  in.at = 30;
  EXPECT_EQ(in.text(), u"Hey");
  // Skips point size, weight, italic flag and charset.
  in.at += 6;
  EXPECT_EQ(in.text(), u"MS Shell Dlg");
  index = 0;
  for (const Control& c : controls) {
    SCOPED_TRACE(index);
    // Padding comes before a record, never after the last one, hence the exact size check below.
    // The font name ends at 30 + 8 + 6 + 26 = 70, so the first record starts at 72.
    in.skipZerosTo(4);
    EXPECT_EQ(in.at % 4, 0);
    EXPECT_EQ(in.u32(), 0u);  // help id
    EXPECT_EQ(in.u32(), 0u);  // extended style
    EXPECT_EQ(in.u32(), 0x50000000u | index);
    EXPECT_EQ(in.u16(), 5);
    EXPECT_EQ(in.u16(), 6);
    EXPECT_EQ(in.u16(), 7);
    EXPECT_EQ(in.u16(), 8);
    EXPECT_EQ(in.u32(), c.id & 0xFFFF);
    EXPECT_EQ(in.u16(), 0xFFFF);
    EXPECT_EQ(in.u16(), c.atom);
    EXPECT_EQ(in.text(), c.text.substr(0, 511));
    EXPECT_EQ(in.u16(), 0);  // no creation data
    ++index;
  }
  EXPECT_EQ(in.at, size);
  free(block);

  dialog.setDialog(u"Again", 0, 0, 1, 1, 0, 0, 0);
  EXPECT_EQ(dialog.controls.count, 0);
}

}  // namespace
}  // namespace KYXUtils
