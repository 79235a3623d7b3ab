/*
 * Turns an object's parameters, its node's transform and its user-defined properties into lines of
 * text, and applies such text again to the scene or, as a preset, to one given object. For
 * writing, logParamBlocks picks blocks and frames, and logOneBlock sets the block, description,
 * node and time from which getParamInfo and getParamText answer. For reading, loadFromFile goes
 * over the same text twice, first to check and then to apply. beginSection must come before
 * setParamText, since it sets the time and, outside preset mode, the node and target that the
 * values go to.
 */
#include "max/simulator/ParamLogMax.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kyxutils/Log.h"
#include "kyxutils/NumericLocaleGuard.h"
#include "lmutils/base/SystemUtils.h"
#include "lmutils/base/Utf.h"
#include "max/simulator/Matrix3Compare.h"
#include "platform/host/Interface.h"

using KYXUtils::KyxString;

namespace {

constexpr const char kTransformName[] = "obj_transform";
constexpr const char kUserPropsName[] = "userdef_properties";

// Colours are kept as three components, written and read as points are.
bool isLoggedType(ParamType2 t) {
  return t == TYPE_FLOAT || t == TYPE_INT || t == TYPE_POINT3 || t == TYPE_RGBA || t == TYPE_BOOL ||
         t == TYPE_WORLD || t == TYPE_INODE;
}

// An integer as a script would take it: a decimal number that an int holds, else refused.
bool parseLoggedInt(const char* text, int& v) {
  errno = 0;
  char* end = nullptr;
  const long long x = std::strtoll(text, &end, 10);
  // Range is checked twice: errno reports what long long cannot hold, the limits what int cannot.
  // Parsing stops at the first character that is no digit, so "3.7" gives 3, while text without a
  // leading number is refused.
  if (end == text || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

KyxString narrow(const MCHAR* text) {
  return KyxString(text ? text : u"");
}

KyxString nodeName(INode* n) {
  return n ? narrow(n->GetName()) : KyxString("");
}

// Line breaks of the user-defined properties stand as commas in the one-line text.
KyxString userPropsLine(INode* n) {
  MSTR buffer;
  n->GetUserPropBuffer(buffer);
  KyxString text = narrow(buffer.data());
  // Only the pair of carriage return and line feed is replaced: "a=1" and "b=2" on two lines
  // become "a=1,b=2". setParamText makes the opposite replacement.
  text.replace("\r\n", ",");
  return text;
}

// A null block means that nothing was found. The def pointer refers into the block's description
// and is not owned here.
struct FoundParam {
  IParamBlock2* block = nullptr;
  ParamID id = -1;
  ParamType2 type = TYPE_VOID;
  const ParamDef* def = nullptr;
};

// Whether the internal name, in its UTF-8 form, is the text; internal names are ASCII as a rule, and those
// are compared where they lie.
bool isInternalName(const MCHAR* internalName, const char* text) {
  const MCHAR* c = internalName;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  // The text cannot be overrun: its terminating null differs from any character of the name still
  // to be compared, which ends the loop.
  for (; *c && *c < 0x80; ++c, ++t)
    if (*t != *c) return false;
  // From the first non-ASCII character on, bytes and wide characters no longer match one to one,
  // so the whole name is converted and compared.
  if (*c) return narrow(internalName) == text;
  // The text must end where the name ends, or "size" would match "sizes".
  return *t == 0;
}

// The first block of the object that has a parameter of that internal name. Every line of a log or preset
// looks for its parameter, so each block's description is asked by name rather than walked; the one it names
// is then checked against the UTF-8 text, so that a name that is no valid UTF-8 finds nothing.
FoundParam findParam(Animatable* object, const char* name) {
  FoundParam found;
  if (!object) return found;
  LmUtils::Utf8ToWide text(name);
  const MCHAR* wide = text.get();
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* pb = object->GetParamBlock(b);
    if (!pb || !pb->GetDesc()) continue;
    ParamBlockDesc2* d = pb->GetDesc();
    const int index = d->NameToIndex(wide);
    if (index < 0) continue;
    ParamDef& def = d->GetParamDefByIndex(index);
    if (!isInternalName(def.int_name.c_str(), name)) continue;
    found.block = pb;
    found.id = def.ID;
    found.type = def.type;
    found.def = &def;
    return found;
  }
  return found;
}

}  // namespace

bool CBaseComponent::ParamLogMax::getParamInfo(int index, KyxString& name, int& count) {
  // A count of -1 marks a single value; a table parameter gets its real count, which may be 0.
  count = -1;
  // Without a block the two entries are the node's own: index 0 the transform, index 1 the
  // user-defined properties.
  if (!block) {
    if (!node || index < 0 || index > 1) return false;
    name = index == 0 ? kTransformName : kUserPropsName;
    return true;
  }
  if (!desc || index < 0 || index >= desc->Count()) return false;
  ParamDef& def = desc->GetParamDefByIndex(index);
  // base_type strips the table flag, so a table of floats passes just as a single float does.
  if (!isLoggedType(base_type(def.type))) return false;
  name = narrow(def.int_name.c_str());
  if (is_tab(def.type)) count = block->Count(def.ID);
  return true;
}

// With a block set, index goes to the description unchecked, so it must be one that getParamInfo
// accepted. The element matters only for table parameters.
void CBaseComponent::ParamLogMax::getParamText(int index, KyxString& text, int element) {
  text = "";
  if (!block) {
    if (!node) return;
    if (index == 0) {
      Matrix3 tm = node->GetNodeTM(time);
      // Four rows of three numbers make the twelve that setParamText scans back, the translation
      // last. An identity transform reads "1 0 0  0 1 0  0 0 1  0 0 0" with two more blanks at its
      // end.
      for (int r = 0; r < 4; ++r) {
        KyxString row;
        Point3 p = tm.GetRow(r);
        row.format("%g %g %g  ", p.x, p.y, p.z);
        text += row;
      }
    } else if (index == 1) {
      text = userPropsLine(node);
    }
    return;
  }
  ParamDef& def = desc->GetParamDefByIndex(index);
  Interval valid;
  switch (base_type(def.type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD: {
      float v = 0;
      block->GetValue(def.ID, time, v, valid, element);
      // %g keeps six significant digits, so a value read back may differ slightly from the stored
      // one; the tolerance in setParamText absorbs that.
      text.format("%g", v);
      break;
    }
    case TYPE_INT:
    case TYPE_BOOL: {
      int v = 0;
      block->GetValue(def.ID, time, v, valid, element);
      text.format("%d", v);
      break;
    }
    case TYPE_POINT3:
    case TYPE_RGBA: {
      Point3 v;
      block->GetValue(def.ID, time, v, valid, element);
      text.format("%g %g %g", v.x, v.y, v.z);
      break;
    }
    case TYPE_INODE: {
      INode* v = nullptr;
      block->GetValue(def.ID, time, v, valid, element);
      // No node is written as empty text, which setParamText reads back as no node.
      text = nodeName(v);
      break;
    }
    default:
      break;
  }
}

bool CBaseComponent::ParamLogMax::logOneBlock(Animatable* object, int blockIndex, int blockCount, TimeValue t,
                                              const char* objectName, ULONG nodeHandle,
                                              const char* excludeList) {
  // The time is cut to a whole frame, so that the frame number and the values logged agree: at 160
  // ticks a frame, 250 becomes frame 1 and time 160.
  const int frame = t / GetTicksPerFrame();
  time = frame * GetTicksPerFrame();
  const uint64_t owner[2] = {0, nodeHandle};
  int n = 0;
  // Any index outside the blocks stands for the node's own two entries. The block must be null
  // here, because that is how getParamInfo and getParamText tell this case.
  if (blockIndex < 0 || blockIndex >= blockCount) {
    block = nullptr;
    desc = nullptr;
    node = GetCOREInterface()->GetINodeByHandle(nodeHandle);
    if (!node) return false;
    n = 2;
  } else {
    block = object->GetParamBlock(blockIndex);
    desc = block ? block->GetDesc() : nullptr;
    if (!desc) {
      block = nullptr;
      return false;
    }
    n = block->NumParams();
  }
  // A negative index is recorded as blockCount, the number just past the last block;
  // logParamBlocks accepts that same number as a request for the node's entries.
  bool written = logParams(logPath.c_str(), objectName, owner, blockIndex < 0 ? blockCount : blockIndex, n,
                           frame, excludeList);
  // The block belongs to the object and is held only for this call; left set, it would make later
  // calls of getParamText answer from it instead of the node.
  block = nullptr;
  desc = nullptr;
  return written;
}

bool CBaseComponent::ParamLogMax::logParamBlocks(Animatable* object, int blockIndex, TimeValue t,
                                                 const char* objectName, ULONG nodeHandle,
                                                 const char* excludeList) {
  if (!object || logPath.length() == 0) return false;
  // The numbers must be written with a decimal point whatever the user's locale, or they could not
  // be scanned back.
  KYXUtils::NumericLocaleGuard locale;
  const int blockCount = object->NumParamBlocks();
  auto atTime = [&](TimeValue when) {
    bool any = false;
    // An index of -1 means all blocks, followed by the node's entries when the object is geometry
    // and the handle still leads to a node.
    if (blockIndex == -1) {
      for (int b = 0; b < blockCount; ++b)
        any = logOneBlock(object, b, blockCount, when, objectName, nodeHandle, excludeList) || any;
      if (object->SuperClassID() == GEOMOBJECT_CLASS_ID && nodeHandle != 0 &&
          GetCOREInterface()->GetINodeByHandle(nodeHandle))
        any = logOneBlock(object, -2, blockCount, when, objectName, nodeHandle, excludeList) || any;
    } else if (blockIndex == -2 || blockIndex == blockCount) {
      // Both spellings of the node's entries are passed on as -2.
      any = logOneBlock(object, -2, blockCount, when, objectName, nodeHandle, excludeList);
    } else if (blockIndex >= 0 && blockIndex < blockCount) {
      any = logOneBlock(object, blockIndex, blockCount, when, objectName, nodeHandle, excludeList);
    }
    return any;
  };
  if (t != kAllTimes) return atTime(t);
  // Every frame of the animation range, its last frame included.
  Interval range = GetCOREInterface()->GetAnimRange();
  bool any = false;
  // With a range of ticks 0 to 1600 and 160 ticks a frame, this logs 11 frames. As above, the call
  // comes first so that an earlier success does not stop the later frames.
  for (TimeValue when = range.Start(); when <= range.End(); when += GetTicksPerFrame())
    any = atTime(when) || any;
  return any;
}

void CBaseComponent::ParamLogMax::setLogPath(const char* path, const char* extension) {
  sections.freeMem();
  if (!path) {
    logPath = "";
    return;
  }
  KyxString text(path);
  // The path may use either separator, so the later of the two counts. A path with none leaves the
  // log path as it was.
  int cut = std::max(text.reverseFindChar('\\'), text.reverseFindChar('/'));
  if (cut < 0) return;
  KyxString folder = text.left(cut);
  KyxString name = text.mid(cut + 1);
  KyxString settings = folder;
  settings += "/settings";
  KyxString last = settings;
  last += "/";
  last += name;
  // Created from the outside in, each folder inside the one before: "C:/work/scene" leads to
  // "C:/work", "C:/work/settings" and "C:/work/settings/scene".
  LmUtils::createPath(folder.c_str());
  LmUtils::createPath(settings.c_str());
  LmUtils::createPath(last.c_str());
  time_t now = ::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The time down to the second
  // gives a new name to a log started later.
  logPath.format("%s/record_y%.4d.m%.2d.d%.2d_%.2d-%.2d-%.2d.%s", last.c_str(), local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 extension ? extension : "");
  // Opening for appending creates the file, or proves it can be written, without emptying one that
  // exists. On failure the path is cleared, which makes logParamBlocks refuse to log.
  FILE* f = LmUtils::fopenUtf8(logPath.c_str(), "ab");
  if (!f) {
    KYXUtils::logMessage(2, "error opening param log path %s \n", logPath.c_str());
    logPath = "";
    return;
  }
  fclose(f);
}

bool CBaseComponent::ParamLogMax::createLogFile(const char* path) {
  logPath = path ? path : "";
  // Unlike setLogPath, this uses the path as given and empties a file that is already there.
  FILE* f = LmUtils::fopenUtf8(logPath.c_str(), "wb");
  if (!f) return false;
  fclose(f);
  return true;
}

bool CBaseComponent::ParamLogMax::loadFromFile(const char* path, Animatable* targetObject, const char* type) {
  frameOffset = kOffsetUnset;
  target = targetObject;
  // A target object makes this a preset load; without one, the section names are taken as node
  // names in the scene.
  presetMode = targetObject != nullptr;
  presetType = presetMode && type ? type : "";
  KYXUtils::NumericLocaleGuard locale;
  // A file that fails part-way must change nothing: the whole file is read once without applying anything,
  // so that every fault of its grammar or kind is found before the first value is set. Its bytes are taken
  // from the disk once, by that first reading, so that the second applies the very bytes the first checked.
  std::vector<char> text;
  auto readPass = [&](bool check) {
    // beginSection changes these fields, so each pass starts them anew; otherwise the second pass
    // would run on with the frame offset, names and node left by the first.
    frameOffset = kOffsetUnset;
    begunNames.freeMem();
    changes = "";
    node = nullptr;
    target = targetObject;
    if (check && !loadText(path, text)) return false;
    // Makes setArraySize and setParamText return at once. beginSection does not look at it, so a
    // missing node or a wrong preset type already shows in the checking pass.
    checkOnly = check;
    const bool read = readText(text);
    checkOnly = false;
    return read;
  };
  // The applying pass runs only when the checking pass succeeded.
  return readPass(true) && readPass(false);
}

KyxString CBaseComponent::ParamLogMax::loadErrorText(const char* path) const {
  KyxString text;
  text.format("Can't load the preset file %s: %s", path ? path : "", errorText.c_str());
  return text;
}

bool CBaseComponent::ParamLogMax::beginSection(const KyxString& nameLine, int frame) {
  const int ticks = GetTicksPerFrame();
  // The first section's frame is mapped to the start of the animation range and later ones keep
  // their distance from it. If the first is frame 10 and the range starts at frame 0, the offset
  // is 10 and frame 12 is applied at frame 2.
  if (frameOffset == kOffsetUnset) frameOffset = frame - GetCOREInterface()->GetAnimRange().Start() / ticks;
  time = ticks * (frame - frameOffset);
  bool seen = false;
  // A name is listed once, however many frames of it follow.
  for (const KyxString& n : begunNames) seen = seen || n == nameLine.c_str();
  if (presetMode) {
    if (!(nameLine == presetType.c_str())) {
      errorText.format("The loaded preset is of type '%s' but you need to load '%s' instead!",
                       nameLine.c_str(), presetType.c_str());
      return false;
    }
    // The host's parameters hold one value at all times here, so there are no keys to clear.
    if (!seen) begunNames.append(nameLine);
    return true;
  }
  KyxString name(nameLine);
  INode* found = GetCOREInterface()->GetINodeByName(name.getWide());
  // Returns before node and target are touched, so they still hold the previous section's values.
  if (!found) return false;
  node = found;
  target = found->GetObjectRef();
  if (!seen) begunNames.append(nameLine);
  return true;
}

void CBaseComponent::ParamLogMax::setArraySize(const KyxString& name, int count) {
  if (checkOnly) return;
  FoundParam p = findParam(target, name.c_str());
  // Only table parameters have a size to set; an unknown name, a single value or a negative count
  // is ignored.
  if (!p.block || !is_tab(p.type) || count < 0) return;
  if (p.block->Count(p.id) != count) p.block->SetCount(p.id, count);
}

void CBaseComponent::ParamLogMax::setParamText(const KyxString& name, const KyxString& text, int element) {
  if (checkOnly) return;
  KyxString line;
  if (!presetMode && node && name == kTransformName) {
    // Only a node directly under the scene root takes the logged transform; one linked to another
    // parent is left alone.
    if (!node->GetParentNode() || !node->GetParentNode()->IsRootNode()) return;
    float v[12];
    if (sscanf(text.c_str(), "%f %f %f %f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
               &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) != 12)
      return;
    Matrix3 tm(Point3(v[0], v[1], v[2]), Point3(v[3], v[4], v[5]), Point3(v[6], v[7], v[8]),
               Point3(v[9], v[10], v[11]));
    // Rounding in the text would otherwise show up as a change, so a transform within 0.0001 of
    // the present one is not set or reported.
    if (matrix3AlmostEqual(node->GetNodeTM(time), tm, 0.0001f)) return;
    // getParamText gives the transform only while block is null, so the block is set aside for the
    // call and put back after it. The old text must be taken before SetNodeTM.
    IParamBlock2* keep = block;
    block = nullptr;
    KyxString old;
    getParamText(0, old, 0);
    block = keep;
    node->SetNodeTM(time, tm);
    changes += old;
    changes += " -> ";
    changes += text;
    changes += "\n";
    return;
  }
  if (!presetMode && node && name == kUserPropsName) {
    KyxString old = userPropsLine(node);
    if (old == text.c_str()) return;
    KyxString buffer(text);
    buffer.replace(",", "\r\n");
    node->SetUserPropBuffer(MSTR(buffer.getWide()));
    changes += old;
    changes += " -> ";
    changes += text;
    changes += "\n";
    return;
  }
  // A value is stored as a script assignment would store it: numbers clamped into the parameter's range; a
  // number that is not finite or an integer that an int cannot hold refused, as a node the parameter's pick
  // filter or validator refuses. A refused value is left out like one that does not parse.
  FoundParam p = findParam(target, name.c_str());
  if (!p.block) return;
  const bool tab = is_tab(p.type);
  Interval valid;
  switch (base_type(p.type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD: {
      float v = 0, old = 0;
      if (sscanf(text.c_str(), "%f", &v) != 1 || !std::isfinite(v)) return;
      // Clamped before the comparison, so that a value beyond the range is no change when the
      // parameter already stands at that limit.
      v = p.def->clampToRange(v);
      p.block->GetValue(p.id, time, old, valid, element);
      // The tolerance is relative: from 100, the value 100.1 differs by 0.1, below 0.2001, and is
      // skipped, while 101 differs by 1 and is set. Two zeros also count as equal, since 0 is not
      // greater than 0.
      if (!(std::fabs(v - old) > 0.001f * (std::fabs(old) + std::fabs(v)))) return;
      p.block->SetValue(p.id, time, v, element);
      tab ? line.format("%s[%d] %g -> %g\n", name.c_str(), element, old, v)
          : line.format("%s %g -> %g\n", name.c_str(), old, v);
      break;
    }
    case TYPE_INT:
    case TYPE_BOOL: {
      int v = 0, old = 0;
      if (!parseLoggedInt(text.c_str(), v)) return;
      // Any nonzero number means true and is stored as 1, so 5 over a stored 1 is no change.
      v = base_type(p.type) == TYPE_BOOL ? (v != 0 ? 1 : 0) : p.def->clampToRange(v);
      p.block->GetValue(p.id, time, old, valid, element);
      if (v == old) return;
      p.block->SetValue(p.id, time, v, element);
      tab ? line.format("%s[%d] %d -> %d\n", name.c_str(), element, old, v)
          : line.format("%s %d -> %d\n", name.c_str(), old, v);
      break;
    }
    case TYPE_POINT3:
    case TYPE_RGBA: {
      Point3 v, old;
      if (sscanf(text.c_str(), "%f %f %f", &v.x, &v.y, &v.z) != 3) return;
      // One component that is not finite refuses the whole value; otherwise each is clamped by
      // itself.
      for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(v[k])) return;
        v[k] = p.def->clampToRange(v[k]);
      }
      p.block->GetValue(p.id, time, old, valid, element);
      // The length of the difference is measured against the lengths of both vectors, so a small
      // component may change unnoticed beside a large one.
      if (!((v - old).Length() > 0.001f * v.Length() + 0.001f * old.Length())) return;
      p.block->SetValue(p.id, time, v, element);
      tab ? line.format("%s[%d] %f %f %f -> %s\n", name.c_str(), element, old.x, old.y, old.z, text.c_str())
          : line.format("%s %f %f %f -> %s\n", name.c_str(), old.x, old.y, old.z, text.c_str());
      break;
    }
    case TYPE_INODE: {
      INode* old = nullptr;
      p.block->GetValue(p.id, time, old, valid, element);
      KyxString wanted(text);
      // Empty text asks for no node. acceptsNode is consulted for null too, so the parameter
      // itself decides whether it may be cleared.
      INode* v = wanted.length() ? GetCOREInterface()->GetINodeByName(wanted.getWide()) : nullptr;
      if (v == old || !p.def->acceptsNode(v, p.block->GetOwner(), element)) return;
      p.block->SetValue(p.id, time, v, element);
      KyxString oldName = nodeName(old);
      tab ? line.format("%s[%d] %s -> %s\n", name.c_str(), element, oldName.c_str(), text.c_str())
          : line.format("%s %s -> %s\n", name.c_str(), oldName.c_str(), text.c_str());
      break;
    }
    default:
      return;
  }
  // Reached only after a value was really set: the refusals and the unchanged values above return
  // earlier and leave no line.
  changes += line;
}
