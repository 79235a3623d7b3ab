/*
 * Answers questions about nodes and maps by reading host state, with two side effects to know:
 * reading a user property can rewrite the node's property buffer, and asking for a map's validity
 * loads and updates the map. The number lookup combines a line search with a guard that holds the
 * numeric locale during parsing. The map query recurses through sub-maps, and the transform query
 * descends the modifier stack.
 */
#include "max/simulator/SceneQueries.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Modifier.h"
#include "platform/host/Renderer.h"
#include "platform/host/Texmap.h"
#include "platform/host/WideFormat.h"

bool getRenderMotionBlurInterval(TimeValue t, INode* node, TimeValue* start, TimeValue* end, bool* flag) {
  *flag = false;
  *start = t;
  *end = t;
  Interface* ip = GetCOREInterface();
  // The end time is set even when the answer is false. At 160 ticks per frame, a duration of 0.5
  // at t = 1600 gives 1680.
  if (auto* scanline = dynamic_cast<IScanRenderer*>(ip ? ip->GetCurrentRenderer() : nullptr)) {
    *end = static_cast<TimeValue>(t + scanline->GetObjBlurDuration() * GetTicksPerFrame());
    return scanline->GetObjMotBlur() != FALSE && node && node->MotBlur() == 1;
  }
  if (!node || !node->GetObjectRef()) return false;
  Object* base = node->GetObjectRef()->FindBaseObject();
  auto* simulator = base ? static_cast<KestrixVolumeShaderInterface2*>(
                               base->GetInterface(KestrixIds::kVolumeShaderInterface2))
                         : nullptr;
  if (!simulator) return false;
  auto* client = static_cast<RendererNodeClient*>(simulator->getClientValue());
  if (!client) return false;
  // Both start at t, so a client that writes neither leaves an empty interval at t.
  double from = t, to = t;
  const bool answer = client->getMotionBlurInterval(node, static_cast<double>(t), &from, &to);
  *start = static_cast<TimeValue>(from);
  *end = static_cast<TimeValue>(to);
  return answer;
}

namespace {

// Switches the numeric locale to "C" while it lives, when the current decimal point is not ".".
class CNumericLocale {
 public:
  // The scanf family reads the decimal point of the current locale, so "1.5" would stop at 1 where
  // a comma is expected. The locale name is copied into a string because a later setlocale call
  // may overwrite the buffer it points to.
  CNumericLocale() {
    const char* point = std::localeconv()->decimal_point;
    if (point && std::strcmp(point, ".") != 0) {
      saved = std::setlocale(LC_NUMERIC, nullptr);
      std::setlocale(LC_NUMERIC, "C");
      switched = true;
    }
  }
  ~CNumericLocale() {
    if (switched) std::setlocale(LC_NUMERIC, saved.c_str());
  }
  // A copy would restore the locale a second time, possibly while the original still needs "C".
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  std::string saved;
  bool switched = false;
};

// The start of the line of key: the key at the start of a line, then blanks, then "=". npos when none.
size_t findKeyLine(const std::string& text, const std::string& key) {
  // With key "blur" in "myblur = 2\nblur = 3", the hit at 2 follows a letter and is skipped, and
  // the one at 11 is returned. "blurAmount=1" fails too, because the key is not followed by blanks
  // and "=".
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    size_t after = at + key.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < text.size() && text[after] == '=') return at;
  }
  return std::string::npos;
}

}  // namespace

bool getNodeUserPropFloat(INode* node, const char* key, float* value) {
  if (!node || !key || !key[0]) return false;
  MSTR buffer;
  node->GetUserPropBuffer(buffer);
  if (!buffer.empty() && buffer.back() != u'\n') {
    buffer += u"\r\n";
    node->SetUserPropBuffer(buffer);
  }
  node->GetUserPropBuffer(buffer);
  const std::string text = HostText::toUtf8(buffer);
  const size_t at = findKeyLine(text, key);
  if (at == std::string::npos) return false;
  // Parsing is confined to this line. With nothing after "=", %f would otherwise skip the line
  // break as white space and take a number from the next line.
  size_t lineEnd = text.find('\n', at);
  std::string line = text.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  std::string number = line.substr(equals + 1);
  for (char& c : number)
    if (c == ',') c = '.';
  CNumericLocale locale;
  // A line whose value is no number still counts as found and yields 0, so true means that the key
  // exists.
  float read = 0.0f;
  std::sscanf(number.c_str(), "%f", &read);
  *value = read;
  return true;
}

// Each sub-map's interval is intersected with its parent's, so the result is never wider than the
// narrowest one met. Sub-maps valid over 0 to 100 and 50 to 200 leave at most 50 to 100. A null
// map puts no limit on it.
Interval getTexmapTreeValidity(Texmap* map, TimeValue t, bool markGridMaps) {
  Interval valid = FOREVER;
  if (!map) return valid;
  map->LoadMapFiles(t);
  // The reset comes before Update, so the grid texture cannot treat its last evaluation as still
  // current there.
  if (markGridMaps && map->ClassID() == KestrixIds::kKestrixGridTexMaxClassId) {
    if (auto* grid = static_cast<GridTexmapEvalTime*>(map->GetInterface(kGridTexmapEvalTimeInterface)))
      grid->setEvalTime(TIME_NegInfinity);
  }
  map->Update(t, valid);
  for (int i = 0; i < map->NumSubTexmaps(); ++i) {
    if (Texmap* sub = map->GetSubTexmap(i)) valid &= getTexmapTreeValidity(sub, t, markGridMaps);
  }
  return valid;
}

Matrix3 getXFormModifierTransform(INode* node, TimeValue t, const Matrix3& tm) {
  Matrix3 result = tm;
  Object* object = node ? node->GetObjectRef() : nullptr;
  while (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
    auto* derived = static_cast<IDerivedObject*>(object);
    for (int i = 0; i < derived->NumModifiers(); ++i) {
      Modifier* mod = derived->GetModifier(i);
      if (!mod || mod->ClassID() != kXFormModifierClassId || mod->TestAFlag(A_MOD_DISABLED)) continue;
      Matrix3 gizmo, centre;
      Interval valid = FOREVER;
      if (auto* control = static_cast<Control*>(mod->GetReference(0)))
        control->GetValue(t, &gizmo, valid, CTRL_RELATIVE);
      if (auto* control = static_cast<Control*>(mod->GetReference(1)))
        control->GetValue(t, &centre, valid, CTRL_RELATIVE);
      // With row vectors the leftmost factor acts first. Two modifiers walked in turn give gizmo1
      // x centre1 x gizmo0 x centre0 x tm, so the lower one in the stack applies before the upper.
      result = gizmo * centre * result;
    }
    // Derived objects can be stacked, so the walk goes on with the object below until it meets one
    // that is not derived.
    object = derived->GetObjRef();
  }
  return result;
}
