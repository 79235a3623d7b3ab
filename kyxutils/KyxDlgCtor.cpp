/*
 * Collects a dialog's fields and controls, then serialises them into one block in the layout of an
 * extended dialog template. setDialog comes first because it empties the control list, addControl
 * fills that list, and buildTemplate writes header, font and controls in order through a memory
 * stream. The finished bytes are copied out of the stream, so the block does not depend on this
 * object.
 */
#include "kyxutils/KyxDlgCtor.h"

#include <cstdlib>

#include "kyxutils/KyxMemStream.h"

namespace KYXUtils {

namespace {

constexpr uint16_t kTemplateVersion = 1;
constexpr uint16_t kExtendedSignature = 0xFFFF;
constexpr uint16_t kClassAtomMarker = 0xFFFF;
constexpr uint16_t kFontPointSize = 8;
constexpr uint16_t kFontWeight = 400;
constexpr uint8_t kFontCharset = 1;  // DEFAULT_CHARSET
constexpr char16_t kFontFace[] = u"MS Shell Dlg";
// Indexed by ControlType, so the order must follow the enum: static, button, edit, list box, combo
// box.
constexpr uint32_t kClassAtoms[] = {0x82, 0x80, 0x81, 0x83, 0x85};

// Copies at most kTextSize - 1 characters and the terminator.
void copyText(WCHAR* to, const WCHAR* from) {
  int i = 0;
  if (from != nullptr) {
    // Stops after 511 characters so that the terminator still fits; a null source gives an empty
    // string.
    for (; i < KyxDlgCtor::kTextSize - 1 && from[i] != 0; ++i) to[i] = from[i];
  }
  to[i] = 0;
}

// Little-endian values into the stream; the template builder keeps going past a stream error, which a short
// template then shows.
class TemplateWriter {
 public:
  explicit TemplateWriter(KyxMemStream& stream) : stream(stream) {}

  void bytes(const void* data, int32_t count) { stream.WriteBuffer(data, count); }
  void u8(uint8_t value) { bytes(&value, 1); }
  void u16(uint16_t value) {
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    bytes(b, 4);
  }
  void text(const WCHAR* text) {
    // The terminator is written too, so an empty string takes two bytes.
    int i = 0;
    do {
      u16(static_cast<uint16_t>(text[i]));
    } while (text[i++] != 0);
  }
  // Alignment counts from the start of the stream, which becomes the start of the block.
  void padTo(int32_t alignment) {
    while (stream.GetPosition() % alignment != 0) u8(0);
  }

 private:
  KyxMemStream& stream;
};

}  // namespace

void KyxDlgCtor::setDialog(const WCHAR* captionText, int16_t xArg, int16_t yArg, int16_t cxArg, int16_t cyArg,
                           uint32_t styleArg, uint32_t extendedStyleArg, uint16_t valueArg) {
  controls.setSize(0);
  copyText(caption, captionText);
  x = xArg;
  y = yArg;
  cx = cxArg;
  cy = cyArg;
  style = styleArg;
  extendedStyle = extendedStyleArg;
  value = valueArg;
}

int KyxDlgCtor::addControl(int type, uint32_t id, const WCHAR* text, uint32_t controlStyle, int16_t xArg,
                           int16_t yArg, int16_t cxArg, int16_t cyArg) {
  // Tested before append, so a refused type adds no control and never indexes kClassAtoms out of
  // range.
  if (type < kStatic || type > kComboBox) return -1;
  CtrlDesc* control = controls.append();
  if (control == nullptr) return -1;
  control->style = controlStyle;
  control->extendedStyle = 0;
  control->x = xArg;
  control->y = yArg;
  control->cx = cxArg;
  control->cy = cyArg;
  control->classAtom = kClassAtoms[type];
  copyText(control->text, text);
  control->id = id;
  return controls.count - 1;
}

void* KyxDlgCtor::buildTemplate(int32_t* size) {
  if (size != nullptr) *size = 0;
  // The font fields are written unconditionally, and Windows expects them only when this bit is
  // set; without it they would be read as the first control.
  style |= kSetFont;
  KyxMemStream stream;
  stream.create();
  TemplateWriter out(stream);

  out.u16(kTemplateVersion);
  out.u16(kExtendedSignature);
  out.u32(0);  // help id
  out.u32(extendedStyle);
  out.u32(style);
  out.u16(static_cast<uint16_t>(controls.count));
  out.u16(static_cast<uint16_t>(x));
  out.u16(static_cast<uint16_t>(y));
  out.u16(static_cast<uint16_t>(cx));
  out.u16(static_cast<uint16_t>(cy));
  out.u16(0);  // no menu
  out.u16(0);  // the system's dialog class
  out.text(caption);

  out.u16(kFontPointSize);
  out.u16(kFontWeight);
  out.u8(0);  // not italic
  out.u8(kFontCharset);
  out.text(kFontFace);

  for (const CtrlDesc& control : controls) {
    out.padTo(4);
    out.u32(0);  // help id
    out.u32(control.extendedStyle);
    out.u32(control.style);
    out.u16(static_cast<uint16_t>(control.x));
    out.u16(static_cast<uint16_t>(control.y));
    out.u16(static_cast<uint16_t>(control.cx));
    out.u16(static_cast<uint16_t>(control.cy));
    // The template's id field has 32 bits. The low 16 are written here at offset 20 of the item,
    // and the padding to offset 24 supplies the two zero bytes of the upper half, so ids must fit
    // in 16 bits.
    out.u16(static_cast<uint16_t>(control.id));
    out.padTo(4);
    out.u16(kClassAtomMarker);
    out.u16(static_cast<uint16_t>(control.classAtom));
    out.padTo(2);
    out.text(control.text);
    out.padTo(2);
    out.u16(0);  // no creation data
  }

  const int32_t total = static_cast<int32_t>(stream.GetSize());
  // At least one byte is requested, so a null block can only mean that memory ran out.
  void* block = malloc(total > 0 ? static_cast<size_t>(total) : 1);
  if (block == nullptr) return nullptr;
  // Writing left the position at the end; reading has to start from the first byte.
  stream.Seek(0);
  int32_t read = 0;
  stream.Read(block, total, read);
  if (size != nullptr) *size = read;
  return block;
}

}  // namespace KYXUtils
