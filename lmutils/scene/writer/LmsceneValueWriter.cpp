/*
 * Turns one parameter at a time into the text "  name=value;\n". writeParameter settles a Kind
 * from the current and the declared type, then goes to writeAnimated for keyed values or to
 * writeValue, which picks writeScalar or one of the list writers; these call each other for nested
 * lists and references. All text passes through emit, which shares out, pendingName and emitted
 * with writeParameter, so nothing may be emitted outside a writeParameter call. A false result
 * travels up through each level and means that the text is not whole and must not be kept.
 */
#include "lmutils/scene/writer/LmsceneValueWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/params/LumoParameterType.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/writer/LmsceneNumbers.h"
#include "lmutils/scenefile/BufferCodecs.h"

namespace LmUtils {

namespace {

// The single-precision 1e-6, widened, as the key window's tolerance.
constexpr double kKeyEpsilon = static_cast<double>(1e-6f);
// A key time below this is not taken as a point in time: writeAnimated writes such a key at
// exportTime and skips the window test for it.
constexpr double kDefaultKeyTime = -1e29;

// The last test relies on the enumerators from paramtype_texture_float to
// paramtype_texture_transform being contiguous; a type placed between them counts as a texture
// too.
bool isTextureType(int type) {
  return type == paramtype_object || type == paramtype_texture ||
         (type >= paramtype_texture_float && type <= paramtype_texture_transform);
}

// An owner without data still counts, so a shared array that is empty is written in its array form
// instead of falling back to reading element by element.
template <typename T>
bool exists(const PtrArray<T>& a) {
  return a.data != nullptr || a.owner != nullptr;
}

// A line of a string that starts, after blanks, with "#" would be taken for a preprocessor line when the
// file is read back.
bool hasDirectiveLine(const char* s) {
  bool lineStart = true;
  for (; *s != 0; ++s) {
    if (*s == '\n' || *s == '\r') {
      lineStart = true;
    } else if (lineStart && (*s == ' ' || *s == '\t')) {
    } else {
      // Only the first character of a line that is not a blank or tab matters: "a\n  #b" gives
      // true, "a #b" gives false.
      if (lineStart && *s == '#') return true;
      lineStart = false;
    }
  }
  return false;
}

}  // namespace

// The type decides the kind, and the declared type corrects it where the two disagree: a color
// declared as acolor or texture is written with alpha, and a list declared as vector or object
// goes to the writer for that kind instead of the generic one. With -1 as the declared type none
// of these corrections applies.
LmsceneValueWriter::Kind LmsceneValueWriter::kindOf(int type, int declaredType) {
  switch (type) {
    case paramtype_int:
    case paramtype_bool:
      return kind_int;
    case paramtype_float:
      return kind_float;
    case paramtype_double:
      return kind_double;
    case paramtype_vector:
      return kind_vector;
    case paramtype_color:
      return declaredType == paramtype_acolor || declaredType == paramtype_texture ? kind_acolor : kind_color;
    case paramtype_acolor:
      return declaredType == paramtype_color ? kind_color : kind_acolor;
    case paramtype_matrix:
      return kind_matrix;
    case paramtype_transform:
      return kind_transform;
    case paramtype_string:
      return kind_string;
    case paramtype_list:
      if (declaredType == paramtype_vector) return kind_vector;
      if (declaredType == paramtype_object) return kind_reference;
      return kind_list;
    default:
      if (isTextureType(type) || isOutputParamType(static_cast<LumoParameterType>(type)))
        return kind_reference;
      return kind_none;
  }
}

// The name is held back until the first text of the value, so a value that emits nothing leaves
// the target untouched. emitted counts the value's text without the name; writeParameter and
// writeReferenceList use it to see whether anything came out.
void LmsceneValueWriter::emit(const char* text, size_t n) {
  if (pendingName != nullptr) {
    out->append("  ");
    out->append(pendingName);
    out->push_back('=');
    pendingName = nullptr;
  }
  out->append(text, n);
  emitted += n;
}

void LmsceneValueWriter::emit(const char* text) {
  emit(text, std::strlen(text));
}

// One step is two blanks, so depth 2 puts four blanks before the text. The blanks count in emitted
// like other text.
void LmsceneValueWriter::indent(int k) {
  for (int i = 0; i < k; ++i) emit("  ", 2);
}

void LmsceneValueWriter::lineBreak(int k) {
  emit("\n", 1);
  indent(k);
}

void LmsceneValueWriter::emitInt(int v) {
  std::string s;
  numbers.appendInt(s, v);
  emit(s);
}

void LmsceneValueWriter::emitFloat(float v) {
  std::string s;
  numbers.appendFloat(s, v);
  emit(s);
}

void LmsceneValueWriter::emitDouble(double v) {
  std::string s;
  numbers.appendDouble(s, v);
  emit(s);
}

void LmsceneValueWriter::emitVector(const float* v) {
  emit("Vector(");
  emitFloat(v[0]);
  emit(", ");
  emitFloat(v[1]);
  emit(", ");
  emitFloat(v[2]);
  emit(")");
}

// Reads nine floats in a row, three for each column, so the caller's matrix must have its columns
// packed without gaps.
void LmsceneValueWriter::emitMatrix(const float* m) {
  emit("Matrix(");
  emitVector(m);
  emit(", ");
  emitVector(m + 3);
  emit(", ");
  emitVector(m + 6);
  emit(")");
}

// The matrix goes out in single precision, the offset through emitDouble with up to 16 digits, so
// that positions far from the origin keep their precision.
void LmsceneValueWriter::emitTransformPlain(const void* transform) {
  const auto& tr = *static_cast<const TraceTransform*>(transform);
  emit("Transform(");
  emitMatrix(&tr.matrix.col[0].x);
  emit(", Vector(");
  emitDouble(tr.offset[0]);
  emit(", ");
  emitDouble(tr.offset[1]);
  emit(", ");
  emitDouble(tr.offset[2]);
  emit("))");
}

// Chooses between two quotings. Text without a double quote and without a directive line goes
// between double quotes unchanged, backslashes included. Other text goes between single quotes
// with escapes: it's "ok" becomes 'it\'s "ok"'. A null string is written as an empty one.
void LmsceneValueWriter::emitString(const char* s, bool stripFolder) {
  if (s == nullptr) {
    emit("\"\"");
    return;
  }
  if (stripFolder) {
    // Moves s past each separator of either kind, so the text after the last one remains:
    // "maps\wood/oak.png" becomes "oak.png". A path that ends in a separator becomes empty.
    for (const char* c = s; *c != 0; ++c) {
      if (*c == '/' || *c == '\\') s = c + 1;
    }
  }
  const bool directive = hasDirectiveLine(s);
  if (std::strchr(s, '"') == nullptr && !directive) {
    emit("\"");
    emit(s);
    emit("\"");
    return;
  }
  std::string text = "'";
  // Follows line starts by the same rule as hasDirectiveLine, so that exactly the "#" characters
  // which that test finds get a backslash; a "#" later in a line stays as it is.
  bool lineStart = true;
  for (const char* c = s; *c != 0; ++c) {
    if (*c == '\'' || *c == '\\' || (lineStart && *c == '#')) text.push_back('\\');
    text.push_back(*c);
    if (*c == '\n' || *c == '\r') {
      lineStart = true;
    } else if (*c != ' ' && *c != '\t') {
      lineStart = false;
    }
  }
  text.push_back('\'');
  emit(text);
}

bool LmsceneValueWriter::emitPayload(const char* form, int rc, const char* payload) {
  // A payload that could not be made fails the block rather than leaving an empty list in the file.
  if (rc != 0) return false;
  emit(form);
  emit("\"");
  emit(payload);
  emit("\")");
  return true;
}

// The payload object gets the array, its count and the compression setting, and its text belongs
// between the quotes after form. It is either made here or left in deferred for a worker. A
// deferred payload returns true at once; if it fails later, the exporter learns of it when the
// threaded output finishes.
template <typename T>
bool LmsceneValueWriter::emitList(const char* form, const PtrArray<T>& a) {
  auto item = std::make_unique<ToStringWorkItem<PtrArray<T>, T>>(a, a.count, compressLists);
  // Storage without an owner is only lent for now: its payload is made at once.
  if (deferred == nullptr || a.owner == nullptr) {
    const CharString text = item->produce();
    return emitPayload(form, item->failed ? -1 : 0, text.ptr() != nullptr ? text.ptr() : "");
  }
  emit(form);
  emit("\"");
  // The offset is taken after the opening quote, so it marks the place between the two quotes. For
  // an empty target and the name "ids", "  ids=ListIntHex(" and the quote take 18 characters, and
  // the payload belongs at 18.
  deferred->push_back({out->size(), std::move(item)});
  emit("\")");
  return true;
}

void LmsceneValueWriter::reportBadNesting() {
  if (callback == nullptr) return;
  callback->error(
      "The scene has a bad format (possibly too old) and cannot be exported correctly; aborting the export");
  callback->abort(1);
}

// Must be called while the element is entered, since it looks at the element's own count and type.
// An empty list has no type to compare and passes; a list inside the list passes here because the
// recursive call tests it again one level deeper.
bool LmsceneValueWriter::nestedOfType(LumoPluginParameter* p, int expected) {
  if (p->getCount(exportTime) == 0) return true;
  const int type = p->getType(0, 0.0);
  if (type == expected || type == paramtype_list) return true;
  reportBadNesting();
  return false;
}

// Writes the value at index without asking for a count. Kinds that have no single form, such as
// kind_list, fall to the default branch and emit nothing, which counts as success.
bool LmsceneValueWriter::writeScalar(LumoPluginParameter* p, Kind kind, double t, int index) {
  switch (kind) {
    case kind_int:
      emitInt(p->getInt(index, t));
      return true;
    case kind_float:
      if (p->getInterface(EXT_PARAM_VALUE) != nullptr) {
        // Reading as double keeps whole numbers that "%.7g" would round: 123456789 is written in
        // full here, while appendFloat would give 1.234568e+08. A value such as 0.5 takes the
        // other branch.
        const double v = p->getDouble(index, t);
        // Only integral values inside the 64-bit range convert exactly; everything else keeps its digits.
        if (std::isfinite(v) && v == std::trunc(v) && v >= -9.2233720368547758e18 &&
            v < 9.2233720368547758e18) {
          char text[32];
          std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
          emit(text);
        } else {
          std::string s;
          numbers.appendFloat(s, v);
          emit(s);
        }
      } else {
        emitFloat(p->getFloat(index, t));
      }
      return true;
    case kind_double:
      emitDouble(p->getDouble(index, t));
      return true;
    case kind_color: {
      const Color c = p->getColor(index, t);
      emit("Color(");
      emitFloat(c.r);
      emit(", ");
      emitFloat(c.g);
      emit(", ");
      emitFloat(c.b);
      emit(")");
      return true;
    }
    case kind_acolor: {
      const AColor c = p->getAColor(index, t);
      emit("AColor(");
      emitFloat(c.r);
      emit(", ");
      emitFloat(c.g);
      emit(", ");
      emitFloat(c.b);
      emit(", ");
      emitFloat(c.a);
      emit(")");
      return true;
    }
    case kind_vector: {
      const Vector v = p->getVector(index, t);
      emitVector(&v.x);
      return true;
    }
    case kind_matrix: {
      const Matrix m = p->getMatrix(index, t);
      emitMatrix(&m.col[0].x);
      return true;
    }
    case kind_transform: {
      const TraceTransform tr = p->getTransform(index, t);
      // Bit 2 of hexFormat is for single transforms and bit 1 for lists, so the default of 1
      // writes lists in hexadecimal and a single transform as plain text.
      if ((hexFormat & 2) == 0) {
        emitTransformPlain(&tr);
        return true;
      }
      CharString text;
      if (getStringTransformHex(tr, text).head != nullptr) return false;
      return emitPayload("TransformHex(", 0, text.ptr() != nullptr ? text.ptr() : "");
    }
    case kind_string:
      emitString(p->getString(index, t), false);
      return true;
    case kind_reference:
      return writeReference(p, t, index);
    default:
      return true;
  }
}

// Tries three sources in turn: the name of a plug-in, with "::output" when an output is given; the
// raw string of a texture parameter that has no object; and last the parameter's own plain value.
// A plug-in without a name emits nothing, which writeReferenceList turns into a "0".
bool LmsceneValueWriter::writeReference(LumoPluginParameter* p, double t, int index) {
  const char* output = nullptr;
  PluginBase* object = p->getObject(index, t, &output);
  if (LumoPlugin* plugin = LumoPlugin::fromObject(object)) {
    const char* name = exportName ? exportName(plugin) : plugin->getPluginName();
    if (name == nullptr || *name == 0) return true;
    emit(name);
    if (output != nullptr && *output != 0) {
      emit("::");
      emit(output);
    }
    return true;
  }
  const int type = p->getType(index, t);
  if (object == nullptr && isTextureType(type)) {
    if (const char* raw = p->getString(index, t)) emit(raw);
    return true;
  }
  // The value itself, unless its type is a reference again: that would come back here without end.
  const Kind own = kindOf(type, -1);
  if (own == kind_reference || own == kind_none) return true;
  // forceSingle is set so that writeValue goes straight to writeScalar and asks for no count.
  return writeValue(p, own, 1, 0.0, 0, true);
}

// Uses the whole array when the parameter has one, else reads element by element and recurses into
// elements that are lists. A list named "frames" stays readable text even with the hexadecimal bit
// set.
bool LmsceneValueWriter::writeIntList(LumoPluginParameter* p, int depth, double t, int count) {
  const PtrArray<int> a = p->getIntList(t);
  if (exists(a)) {
    if ((hexFormat & 1) != 0 && std::strcmp(p->getName() != nullptr ? p->getName() : "", "frames") != 0) {
      return emitList("ListIntHex(", a);
    }
    emit("ListInt(");
    indent(depth + 1);
    for (int j = 0; j < a.count; ++j) {
      if (j > 0) emit(",");
      emitInt(a.data[j]);
    }
    emit(")");
    return true;
  }
  emit("List(\n");
  for (int j = 0; j < count; ++j) {
    indent(depth + 1);
    if (void* token = p->enterListElement(j, t)) {
      bool ok = nestedOfType(p, paramtype_int);
      if (ok) ok = writeIntList(p, depth + 1, t, p->getCount(t));
      // The element is left before the result is tested, so that a failed nested list also leaves
      // the parameter at the level where it was entered.
      p->leaveListElement(token);
      if (!ok) {
        emit(")");
        return false;
      }
    } else {
      emitInt(p->getInt(j, t));
    }
    if (j + 1 < count) emit(", ");
    emit("\n");
  }
  indent(depth);
  emit(")");
  return true;
}

bool LmsceneValueWriter::writeFloatList(LumoPluginParameter* p, int depth, double t, int count) {
  const PtrArray<float> f = p->getFloatList(t);
  if (exists(f) && (hexFormat & 1) != 0) {
    return emitList("ListFloatHex(", f);
  }
  // The values of a float parameter may be stored as vectors or integers. Those arrays are looked
  // for before the plain float text, so that they are written in the form of their own type.
  if (exists(p->getVectorList(t))) return writeVectorArray(p, depth, t);
  if (exists(p->getIntList(t))) return writeIntList(p, depth, t, count);
  if (exists(f)) {
    emit("ListFloat(");
    for (int j = 0; j < f.count; ++j) {
      if (j > 0) emit(", ");
      emitFloat(f.data[j]);
    }
    emit(")");
    return true;
  }
  emit("List(\n");
  for (int j = 0; j < count; ++j) {
    indent(depth + 1);
    if (void* token = p->enterListElement(j, t)) {
      bool ok = nestedOfType(p, paramtype_float);
      if (ok) ok = writeFloatList(p, depth + 1, t, p->getCount(t));
      p->leaveListElement(token);
      if (!ok) {
        emit(")");
        return false;
      }
    } else {
      emitFloat(p->getFloat(j, t));
    }
    if (j + 1 < count) emit(", ");
    emit("\n");
  }
  indent(depth);
  emit(")");
  return true;
}

// The hexadecimal form is kept for lists with elements; an empty array falls through and gives
// "ListDouble()".
bool LmsceneValueWriter::writeDoubleList(LumoPluginParameter* p, int depth, double t, int count) {
  (void)depth;
  const PtrArray<double> a = p->getDoubleList(t);
  if ((hexFormat & 1) != 0 && count > 0) {
    return emitList("ListDoubleHex(", a);
  }
  emit("ListDouble(");
  for (int j = 0; j < a.count; ++j) {
    if (j > 0) emit(", ");
    emitDouble(a.data[j]);
  }
  emit(")");
  return true;
}

bool LmsceneValueWriter::writeColorList(LumoPluginParameter* p, bool alpha, double t, int count) {
  if (!alpha) {
    const PtrArray<Color> a = p->getColorList(t);
    if (exists(a)) {
      return emitList("ListColorHex(", a);
    }
  }
  emit("List(");
  for (int j = 0; j < count; ++j) {
    if (j > 0) emit(", ");
    AColor c;
    if (alpha) {
      c = p->getAColor(j, t);
    } else {
      const Color rgb = p->getColor(j, t);
      // The element form is AColor for both variants, so a color without alpha gets 1: (0.5, 0, 0)
      // is written as AColor(0.5, 0, 0, 1).
      c = {rgb.r, rgb.g, rgb.b, 1.0f};
    }
    emit("AColor(");
    emitFloat(c.r);
    emit(", ");
    emitFloat(c.g);
    emit(", ");
    emitFloat(c.b);
    emit(", ");
    emitFloat(c.a);
    emit(")");
  }
  emit(")");
  return true;
}

bool LmsceneValueWriter::writeVectorArray(LumoPluginParameter* p, int depth, double t) {
  const PtrArray<Vector> a = p->getVectorList(t);
  if ((hexFormat & 1) != 0) {
    return emitList("ListVectorHex(", a);
  }
  emit("ListVector(");
  lineBreak(depth + 1);
  for (int j = 0; j < a.count; ++j) {
    emitVector(&a.data[j].x);
    if (j + 1 < a.count) {
      emit(",");
      lineBreak(depth + 1);
    } else {
      // After the last vector the line is indented one step less, which puts the closing bracket
      // at the level of the list itself.
      lineBreak(depth);
    }
  }
  emit(")");
  return true;
}

// The parameter's vector array has precedence. Without it the elements are read singly or entered
// as nested lists, and a count of 0 gives "List()" on one line.
bool LmsceneValueWriter::writeVectorList(LumoPluginParameter* p, int depth, double t, int count) {
  if (exists(p->getVectorList(t))) return writeVectorArray(p, depth, t);
  emit("List(");
  if (count > 0) emit("\n");
  for (int j = 0; j < count; ++j) {
    indent(depth + 1);
    if (void* token = p->enterListElement(j, t)) {
      bool ok = nestedOfType(p, paramtype_vector);
      if (ok) ok = writeVectorList(p, depth + 1, t, p->getCount(t));
      p->leaveListElement(token);
      if (!ok) {
        emit(")");
        return false;
      }
    } else {
      const Vector v = p->getVector(j, t);
      emitVector(&v.x);
    }
    if (j + 1 < count) emit(", ");
    emit("\n");
  }
  if (count > 0) indent(depth);
  emit(")");
  return true;
}

bool LmsceneValueWriter::writeStringList(LumoPluginParameter* p, int depth, double t, int count) {
  const PtrArray<CharString> a = p->getStringList(t);
  if ((hexFormat & 1) != 0 && count > 0 && p->writeStringListAsHex()) {
    return emitList("ListStringHex(", a);
  }
  // When the array exists its own count is the limit, since the loop reads a.data; the reported
  // count serves only for reading through getString.
  const int n = exists(a) ? a.count : count;
  emit("ListString(");
  lineBreak(depth + 1);
  for (int j = 0; j < n; ++j) {
    emitString(exists(a) ? a.data[j].ptr() : p->getString(j, t), false);
    if (j + 1 < n) {
      emit(",");
      lineBreak(depth + 1);
    } else {
      lineBreak(depth);
    }
  }
  emit(")");
  return true;
}

bool LmsceneValueWriter::writeTransformList(LumoPluginParameter* p, int depth, double t, int count) {
  // Returns before the array is asked for, so an empty list has the same text whatever hexFormat
  // says.
  if (count == 0) {
    emit("ListTransform()");
    return true;
  }
  const PtrArray<TraceTransform> a = p->getTransformList(t);
  if ((hexFormat & 1) != 0) {
    return emitList("ListTransformHex(", a);
  }
  const int n = exists(a) ? a.count : count;
  emit("ListTransform(");
  for (int j = 0; j < n; ++j) {
    if (j > 0) emit(",");
    lineBreak(depth + 1);
    if (exists(a)) {
      emitTransformPlain(&a.data[j]);
    } else {
      const TraceTransform tr = p->getTransform(j, t);
      emitTransformPlain(&tr);
    }
  }
  lineBreak(depth);
  emit(")");
  return true;
}

// Keeps one entry for each element, so that positions in the list do not shift: a list of A, an
// unnamed plug-in and B comes out as A, 0, B. An entered element with a count of its own is
// written as a list inside this one.
bool LmsceneValueWriter::writeReferenceList(LumoPluginParameter* p, int depth, double t, int count) {
  emit("List(\n");
  bool ok = true;
  for (int j = 0; j < count; ++j) {
    indent(depth + 1);
    // Taken after the indent, because the blanks count as emitted text and would hide an element
    // that wrote nothing.
    const size_t before = emitted;
    void* token = p->enterListElement(j, t);
    const int inner = token != nullptr ? p->getCount(t) : -1;
    if (inner >= 0) {
      // The call stands left of "&& ok", so the remaining elements are still written after one has
      // failed, while the failure is kept.
      ok = writeReferenceList(p, depth + 1, t, inner) && ok;
    } else {
      // An element that enters as a single value is a reference of its own.
      ok = writeReference(p, t, token != nullptr ? 0 : j) && ok;
    }
    p->leaveListElement(token);
    if (emitted == before) emit("0");
    if (j + 1 < count) emit(",");
    emit("\n");
  }
  indent(depth);
  emit(")");
  return ok;
}

bool LmsceneValueWriter::writeGenericList(LumoPluginParameter* p, int depth, double t, int count) {
  // The layout must be known before the first element is written, so the elements are scanned once
  // beforehand; one nested list is enough to give each element a line of its own.
  bool nested = false;
  for (int j = 0; j < count && !nested; ++j) {
    if (p->getType(j, t) == paramtype_list) {
      nested = true;
    } else if (void* token = p->enterListElement(j, t)) {
      nested = p->getCount(t) >= 0;
      p->leaveListElement(token);
    }
  }
  emit("List(");
  bool ok = true;
  for (int j = 0; j < count && ok; ++j) {
    if (nested) lineBreak(depth + 1);
    // The type is read before the element is entered, while j still indexes this list.
    const Kind kind = kindOf(p->getType(j, t), -1);
    void* token = p->enterListElement(j, t);
    ok = writeValue(p, kind, depth + 1, t, j, token == nullptr);
    p->leaveListElement(token);
    if (j + 1 < count) emit(nested ? "," : ", ");
  }
  if (nested) lineBreak(depth);
  emit(")");
  return ok;
}

bool LmsceneValueWriter::writeValue(LumoPluginParameter* p, Kind kind, int depth, double t, int index,
                                    bool forceSingle) {
  if (kind == kind_none) return true;
  // A count of -1 stands for a single value, 0 or more for a list, and anything lower for no
  // value, which writes nothing and succeeds. Matrices have no list writer here and are written as
  // one value whatever the count.
  const int count = forceSingle ? -1 : p->getCount(t);
  if (count < -1) return true;
  if (count == -1 || kind == kind_matrix) return writeScalar(p, kind, t, index);
  switch (kind) {
    case kind_int:
      return writeIntList(p, depth, t, count);
    case kind_float:
      return writeFloatList(p, depth, t, count);
    case kind_double:
      return writeDoubleList(p, depth, t, count);
    case kind_color:
      return writeColorList(p, false, t, count);
    case kind_acolor:
      return writeColorList(p, true, t, count);
    case kind_vector:
      return writeVectorList(p, depth, t, count);
    case kind_string:
      return writeStringList(p, depth, t, count);
    case kind_transform:
      return writeTransformList(p, depth, t, count);
    case kind_reference:
      return writeReferenceList(p, depth, t, count);
    case kind_list:
      return writeGenericList(p, depth, t, count);
    default:
      return true;
  }
}

// The caller must have checked that the parameter offers the interpolating interface, since the
// pointer is used untested. A value that does not vary is written in the full pass and skipped in
// later ones. The text is a series of (time, value) pairs within interpolate( ).
bool LmsceneValueWriter::writeAnimated(LumoPluginParameter* p, Kind kind) {
  auto* keys = static_cast<MyInterpolatingInterface*>(p->getInterface(EXT_INTERPOLATING));
  const int varying = keys->isTimeVarying();
  if (varying == 0 && !fullWrite) return true;
  const int n = keys->getNumKeys();
  bool any = false;
  bool ok = true;
  for (int k = 0; k < n && ok; ++k) {
    double time = keys->getKeyTime(k);
    if (time < kDefaultKeyTime) {
      time = exportTime;
    } else if (varying != 0 && !allKeysWanted) {
      // Each mode includes one end of the window, so that adjoining windows do not both write a
      // key on their common border. For the window 10 to 11, mode 0 takes the key at 11 and leaves
      // the one at 10; the other mode takes 10 and leaves 11.
      const bool inside = keyWindowMode != 0
                              ? windowStart - kKeyEpsilon <= time && time < windowEnd - kKeyEpsilon
                              : windowStart < time && time <= windowEnd + kKeyEpsilon;
      if (!inside) continue;
    }
    emit(any ? ",\n" : "interpolate(\n");
    any = true;
    indent(2);
    emit("(");
    emitDouble(time);
    emit(", ");
    ok = writeValue(p, kind, 2, time, 0, false);
    emit(")");
  }
  // When no key was inside the window nothing has been emitted, and the parameter gets no line at
  // all.
  if (any) {
    emit("\n");
    indent(1);
    emit(")");
  }
  return ok;
}

// Sets up the state that emit works on, writes the value and clears the state again. An integer
// parameter "subdivs" of 8 appends "  subdivs=8;\n". The folder is dropped for a single string
// only, not for a list of strings.
bool LmsceneValueWriter::writeParameter(std::string& target, LumoPluginParameter* param, int declaredType,
                                        bool animated, bool allKeys, bool fileAsset) {
  const Kind kind = kindOf(param->getType(-1, 0.0), declaredType);
  if (kind == kind_none) return true;
  out = &target;
  pendingName = param->getName() != nullptr ? param->getName() : "";
  emitted = 0;
  allKeysWanted = allKeys;
  bool ok;
  if (animated && param->getInterface(EXT_INTERPOLATING) != nullptr) {
    ok = writeAnimated(param, kind);
  } else if (kind == kind_string && stripPaths != 0 && fileAsset && param->getCount(0.0) == -1) {
    emitString(param->getString(0, 0.0), true);
    ok = true;
  } else {
    ok = writeValue(param, kind, 1, 0.0, 0, false);
  }
  if (emitted > 0) target.append(";\n");
  pendingName = nullptr;
  out = nullptr;
  return ok;
}

}  // namespace LmUtils
