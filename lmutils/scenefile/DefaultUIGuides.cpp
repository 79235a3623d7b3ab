/*
 * Turns a guide text such as "minValue=(0);maxValue=(10)" into typed fields, tables and condition
 * trees, and answers queries about them. parse() first resets everything, then finds one key and
 * bracketed content after another and sends each content to the parser for its type, which finds
 * the end of the content by itself. The first failing item ends the parse, and what earlier items
 * stored stays in place. The getters read the stored results; the enabled and hidden queries
 * evaluate the condition trees against the caller's current values. Dependency lists are computed
 * on first request and kept until the next reset.
 */
#include "lmutils/scenefile/DefaultUIGuides.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lmutils/scenefile/UIGuideText.h"

namespace LmUtils {

namespace {

constexpr const char* kWhereGuidesParse = "LmUtils::DefaultUIGuides::parse";
constexpr const char* kMaxStrLenMessage = "MAX_STR_LEN exceeded";

// Ties a key as written in the text to its guide type, which also serves as the index into
// guidePresent.
struct GuideKey {
  const char* key;
  int type;
};

// Keys are matched exactly and with case, so "overridenBy" must be spelled as it stands here. A
// new type needs a row here and a case in the switch of parse(); without the case its content
// would be skipped unread.
constexpr GuideKey kGuideKeys[] = {
    {"enum", uiGuideEnum},
    {"enable", uiGuideEnable},
    {"displayName", uiGuideDisplayName},
    {"minValue", uiGuideMinValue},
    {"maxValue", uiGuideMaxValue},
    {"spinStep", uiGuideSpinStep},
    {"units", uiGuideUnits},
    {"fileAsset", uiGuideFileAsset},
    {"attributes", uiGuideAttributes},
    {"string_enum", uiGuideStringEnum},
    {"fileAssetNames", uiGuideFileAssetNames},
    {"fileAssetOp", uiGuideFileAssetOp},
    {"startRollout", uiGuideStartRollout},
    {"startTab", uiGuideStartTab},
    {"softMinValue", uiGuideSoftMinValue},
    {"softMaxValue", uiGuideSoftMaxValue},
    {"quantityType", uiGuideQuantityType},
    {"overridenBy", uiGuideOverridenBy},
    {"overrides", uiGuideOverrides},
    {"gpuSupport", uiGuideGPUSupport},
    {"tier", uiGuideTier},
    {"hide", uiGuideHide},
    {"defaultValue", uiGuideDefaultValue},
};

// The characters that end a key. Of the blanks only the space does so: a tab counts as part of the
// key and makes it unknown.
bool isKeyChar(char c) {
  return c != 0 && c != '=' && c != '(' && c != ')' && c != ',' && c != ';' && c != ' ';
}

// Exact, case-sensitive comparison of text[0, n) with a word.
bool equals(const char* text, int n, const char* word) {
  // The lengths are compared first, so memcmp reads no further than the word, and text needs no
  // terminator after n characters.
  return static_cast<size_t>(n) == strlen(word) && memcmp(text, word, n) == 0;
}

// The length of an item's content: up to the first ')' that is not matched inside it.
int contentLength(const char* content) {
  // For "a(b)c)d" the result is 5: the bracket pair around b cancels out and the ')' at index 5
  // closes the item. Without such a bracket the content runs to the end of the text.
  int depth = 0;
  int n = 0;
  for (; content[n] != 0; ++n) {
    if (content[n] == '(') {
      ++depth;
    } else if (content[n] == ')') {
      if (depth == 0) break;
      --depth;
    }
  }
  return n;
}

// Calls piece(start, length, last) for each piece of content[0, n) between ';' at depth 0, in order, until
// it returns an error.
template <class F>
ErrorCode forEachPiece(const char* content, int n, F piece) {
  int depth = 0;
  int start = 0;
  // The loop runs one step past the content so that its end closes the last piece like a ';'
  // would. Hence even empty content gives one call, with length 0 and last set, and "a;" gives "a"
  // and then an empty last piece. In "1:a(x;y);2:b" only the second ';' splits.
  for (int i = 0; i <= n; ++i) {
    if (i < n) {
      if (content[i] == '(') ++depth;
      if (content[i] == ')') --depth;
      if (content[i] != ';' || depth != 0) continue;
    }
    // The piece points into the original text and is not terminated at its end, so a callback has
    // to go by the length.
    ErrorCode error = piece(content + start, i - start, i == n);
    if (error.head != nullptr) return error;
    start = i + 1;
  }
  return ErrorCode();
}

// Appends a copy of text[0, n); an empty piece becomes an empty string.
bool appendPiece(Table<CharString, 100>& table, const char* text, int n) {
  const int index = table.count;
  if (!table.setCount(index + 1, false)) return false;
  table[index].assign(text, n);
  // Entries are handed out as C strings, so a null pointer is replaced here.
  if (table[index].ptr() == nullptr) table[index] = "";
  return true;
}

ErrorCode outOfMemory(const char* where) {
  return ErrorCode(where, -1, "Out of memory");
}

// Gives callers a non-null string in place of a null one. The pointer is the string's own and is
// not to be kept across the next parse or reset.
const char* guideTextOf(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "";
}

}  // namespace

// reset() deletes the conditions before it clears them, so both pointers must already be null when
// this body runs. The current values are only referred to: the destructor does not delete them,
// and they must outlive the queries that evaluate conditions.
DefaultUIGuides::DefaultUIGuides(LumoUIGuidesCurrentParameterValues* currentValues)
    : currentValues(currentValues) {
  reset();
}

DefaultUIGuides::~DefaultUIGuides() {
  delete enableCondition;
  delete hideCondition;
}

// Brings back the state of an empty text. The pointers are nulled after the delete so that neither
// a later reset nor the destructor deletes them twice.
void DefaultUIGuides::reset() {
  delete enableCondition;
  enableCondition = nullptr;
  delete hideCondition;
  hideCondition = nullptr;
  // Without clearing these flags the dependency getters would go on returning the lists of the
  // previous text.
  enableDependenciesComputed = false;
  hideDependenciesComputed = false;
  enumTable.freeMem();
  stringEnumTable.freeMem();
  fileAssetValues.freeMem();
  fileAssetNames.freeMem();
  overrides.freeMem();
  enableDependencies.freeMem();
  hideDependencies.freeMem();
  displayName = "";
  startRollout = "";
  startTab = "";
  overridenBy = "";
  quantityType = 0;
  units = 0;
  attributes = 0;
  fileAssetOp = 0;
  minValue = maxValue = spinStep = softMinValue = softMaxValue = 0.0f;
  for (float& v : defaultValues) v = 0.0f;
  defaultValueCount = 0;
  for (int& present : guidePresent) present = 0;
  // The defaults are not all zero: tier 1 is what "default" parses to, while gpuSupport 3 is a
  // value no text yields, as parsing stores only 0 to 2.
  tier = 1;
  gpuSupport = 3;
}

ErrorCode DefaultUIGuides::parse(const char* text) {
  reset();
  if (text == nullptr || text[0] == 0) return ErrorCode();

  // Items are read only up to a ')' that closes nothing; the text as a whole must still balance.
  const int length = static_cast<int>(strnlen(text, INT_MAX));
  // In "tier=(adv)) x(" the counts balance, but the second ')' closes nothing and becomes the end,
  // so "x(" is not read. Only the first such bracket counts, as end differs from length
  // afterwards.
  int depth = 0;
  int end = length;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0 && end == length) end = i;
      --depth;
    }
  }
  if (depth != 0)
    return ErrorCode(kWhereGuidesParse, -1, "Failed to parse UI guides \"%s\" - unbalanced brackets!", text);

  // For "minValue=(0);maxValue=(10)" the key covers 0 to 7, the '(' is at 9 and the content starts
  // at 10 with length 1. p then becomes 12, the ';', which the next round skips as no key
  // character.
  int p = 0;
  while (p < end) {
    if (!isKeyChar(text[p])) {
      ++p;
      continue;
    }
    const int keyStart = p;
    while (p < end && isKeyChar(text[p])) ++p;
    const int keyLength = p - keyStart;
    while (p < end && text[p] != '(') ++p;
    // A key without a '(' before the end, or with the '(' as the last character, ends the parse
    // without an error and without marking the guide as present.
    if (p >= end - 1) return ErrorCode();
    const char* content = text + p + 1;

    ErrorCode error;
    int type = -1;
    if (keyLength > UIGuideText::kMaxStrLen) {
      error = ErrorCode(kWhereGuidesParse, -1, kMaxStrLenMessage);
    } else {
      for (const GuideKey& key : kGuideKeys) {
        if (equals(text + keyStart, keyLength, key.key)) type = key.type;
      }
      if (type < 0)
        error =
            ErrorCode(kWhereGuidesParse, -1, "Unknown UI Guide type: \"%.*s\"", keyLength, text + keyStart);
    }
    if (type >= 0) {
      // Marked before the content is parsed, so hasGuide() also answers true for an item whose
      // content was refused.
      guidePresent[type] = 1;
      switch (type) {
        case uiGuideEnum:
          error = parseEnum(content);
          break;
        case uiGuideEnable:
          error = parseCondition(content, enableCondition);
          break;
        case uiGuideDisplayName:
          error = parseDisplayName(content, displayName);
          break;
        case uiGuideMinValue:
          error = parseFloat(content, minValue, "LmUtils::DefaultUIGuides::parseMinValue", "minValue");
          break;
        case uiGuideMaxValue:
          error = parseFloat(content, maxValue, "LmUtils::DefaultUIGuides::parseMaxValue", "maxValue");
          break;
        case uiGuideSpinStep:
          error = parseFloat(content, spinStep, "LmUtils::DefaultUIGuides::parseSpinStep", "spinStep");
          break;
        case uiGuideUnits:
          error = parseUnits(content);
          break;
        case uiGuideFileAsset:
          error = parseFileAsset(content, fileAssetValues);
          break;
        case uiGuideAttributes:
          error = parseAttributes(content);
          break;
        case uiGuideStringEnum:
          error = parseStringEnum(content);
          break;
        case uiGuideFileAssetNames:
          error = parseFileAsset(content, fileAssetNames);
          break;
        case uiGuideFileAssetOp:
          error = parseFileAssetOp(content);
          break;
        case uiGuideStartRollout:
          error = parseStartRollout(content);
          break;
        case uiGuideStartTab:
          error = parseDisplayName(content, startTab);
          break;
        case uiGuideSoftMinValue:
          error = parseFloat(content, softMinValue, "LmUtils::DefaultUIGuides::parseSoftMinValue",
                             "softMinValue");
          break;
        case uiGuideSoftMaxValue:
          error = parseFloat(content, softMaxValue, "LmUtils::DefaultUIGuides::parseSoftMaxValue",
                             "softMaxValue");
          break;
        case uiGuideQuantityType:
          error = parseQuantityType(content);
          break;
        case uiGuideOverridenBy:
          error = parseOverridenBy(content);
          break;
        case uiGuideOverrides:
          error = parseOverrides(content);
          break;
        case uiGuideGPUSupport:
          error = parseGPUSupportStatus(content);
          break;
        case uiGuideTier:
          error = parseTier(content);
          break;
        case uiGuideHide:
          error = parseCondition(content, hideCondition);
          break;
        case uiGuideDefaultValue:
          error = parseDefaultValue(content);
          break;
      }
    }
    if (error.head != nullptr) {
      // Wraps the item's error as the cause inside one that quotes the whole text.
      return ErrorCode(std::move(error), kWhereGuidesParse, -1, "Failed to parse UI Guides: \"%s\"", text);
    }
    // The next position comes from the brackets and not from the item's parser, because some
    // parsers, such as parseFloat(), stop before the end of the content.
    p = static_cast<int>(content - text) + contentLength(content) + 1;
  }
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseEnum(const char* content) {
  return forEachPiece(content, contentLength(content), [&](const char* piece, int n, bool last) {
    // Allows a closing ';' as in "0:Off;1:On;". It also lets empty content pass with no entries,
    // whereas an empty piece in the middle reaches addEnum() and is refused.
    if (last && n == 0) return ErrorCode();
    ErrorCode error = addEnum(piece, n);
    if (error.head == nullptr) return error;
    return ErrorCode(std::move(error), "LmUtils::DefaultUIGuides::parseEnum", -1,
                     "Failed to parse enum: \"%s\"", piece);
  });
}

ErrorCode DefaultUIGuides::addEnum(const char* piece, int length) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::addEnum";
  if (length > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  CharString copy;
  copy.assign(piece, length);
  const char* s = guideTextOf(copy);
  // "%d:%[^;]": an integer (blanks before it allowed), ':' and a name of at least one character.
  const char* p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  const bool hasDigits = *digits >= '0' && *digits <= '9';
  char* afterNumber = nullptr;
  errno = 0;
  long long value = strtoll(p, &afterNumber, 10);
  // The digits are checked separately because strtoll reports a missing number as 0. The name is
  // all that follows the first ':', so "3:a:b" gives 3 and "a:b", while "3:" is refused.
  if (!hasDigits || *afterNumber != ':' || afterNumber[1] == 0) {
    return ErrorCode(kWhere, -1, "Enum value: bad format - \"%s\"", s);
  }
  // Values outside the range of int are clamped rather than refused: "3000000000:Big" is stored as
  // 2147483647.
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  const int index = enumTable.count;
  if (!enumTable.setCount(index + 1, false)) return outOfMemory(kWhere);
  enumTable[index].value = static_cast<int>(value);
  enumTable[index].name = afterNumber + 1;
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseStringEnum(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseStringEnum";
  ErrorCode error = forEachPiece(content, contentLength(content), [&](const char* piece, int n, bool) {
    // Empty pieces are dropped, so "a;;b" gives two entries. Content with nothing but separators
    // adds none and fails below if the table is still empty.
    if (n > 0 && !appendPiece(stringEnumTable, piece, n)) return outOfMemory(kWhere);
    return ErrorCode();
  });
  if (error.head != nullptr) return error;
  if (stringEnumTable.count == 0)
    return ErrorCode(kWhere, -1, "Couldn't read string enum values: %s", content);
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseCondition(const char* content, ConditionBase*& condition) {
  // A repeated item replaces the earlier condition. If the new text fails, the pointer stays null
  // and the guide behaves as if it had no condition.
  delete condition;
  condition = nullptr;
  // The namespace is needed, since the plain name would find this member function. No length is
  // passed: the content runs on to the end of the guide text, and the parser stops at the
  // unmatched ')'.
  ConditionParseResult result = LmUtils::parseCondition(content);
  if (!result.ok) return std::move(result.error);
  condition = result.condition;
  return ErrorCode();
}

// Serves displayName and startTab alike, so neither may be empty, and a failure leaves the target
// as it was.
ErrorCode DefaultUIGuides::parseDisplayName(const char* content, CharString& target) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseDisplayName";
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  if (n == 0) return ErrorCode(kWhere, -1, "The string was empty");
  target.assign(content, n);
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseStartRollout(const char* content) {
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) {
    return ErrorCode("LmUtils::DefaultUIGuides::parseStartRollout", -1, kMaxStrLenMessage);
  }
  startRollout.assign(content, n);
  // Unlike the display name and the start tab, an empty rollout name is accepted and stored as an
  // empty string.
  if (startRollout.ptr() == nullptr) startRollout = "";
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseOverridenBy(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseOverridenBy";
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  if (n == 0) return ErrorCode(kWhere, -1, "The string was empty!");
  overridenBy.assign(content, n);
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseOverrides(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseOverrides";
  ErrorCode error = forEachPiece(content, contentLength(content), [&](const char* piece, int n, bool) {
    if (n > 0 && !appendPiece(overrides, piece, n)) return outOfMemory(kWhere);
    return ErrorCode();
  });
  if (error.head != nullptr) return error;
  if (overrides.count == 0) return ErrorCode(kWhere, -1, "Couldn't read override values: %s", content);
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseFloat(const char* content, float& target, const char* where,
                                      const char* name) {
  // As scanf "%f": blanks skipped, the first number taken, the rest ignored.
  char* end = nullptr;
  const float value = UIGuideText::toFloat(content, &end);
  // An end that has not moved means no number was found. The target is then left untouched, which
  // is 0 after a reset unless an earlier item set it.
  if (end == content) return ErrorCode(where, -1, "Failed to parse %s: \"%s\"", name, content);
  target = value;
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseDefaultValue(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseDefaultValue";
  // Reads numbers separated by ',' up to the ')': "-1.5e-3, 2)" stores -0.0015 and 2 and leaves a
  // count of 2. A repeated item starts over instead of appending.
  defaultValueCount = 0;
  // Every failure goes through here, so the count never announces a partly read list.
  auto fail = [&](ErrorCode&& error) {
    defaultValueCount = 0;
    return std::move(error);
  };
  const char* p = content;
  for (;;) {
    while (*p == ' ') ++p;
    const char* number = p;
    // A number must begin with '-' or a digit, so ".5" and "+1" are refused.
    if (*p != '-' && !(*p >= '0' && *p <= '9')) {
      return fail(ErrorCode(kWhere, -1, "Failed to find a float in '%s'", number));
    }
    ++p;
    bool dot = false;
    bool exponent = false;
    for (;; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9') continue;
      if (c == '.') {
        if (dot || exponent) return fail(ErrorCode(kWhere, -1, "Failed to find a float in '%s'", number));
        dot = true;
        continue;
      }
      if (c == 'e' || c == 'E') {
        if (exponent) return fail(ErrorCode(kWhere, -1, "Failed to find a float in '%s'", number));
        exponent = true;
        continue;
      }
      // Inside a number a minus may only follow the exponent letter directly: "1e-3" passes and
      // "1-3" does not. Looking one character back is valid because p has already moved past the
      // first one.
      if (c == '-') {
        if (p[-1] != 'e' && p[-1] != 'E') {
          return fail(ErrorCode(kWhere, -1, "Failed to find a float in '%s'", number));
        }
        continue;
      }
      break;
    }
    // Checked before storing, so a list of exactly kMaxDefaultValues numbers is accepted and one
    // more is refused.
    if (defaultValueCount == kMaxDefaultValues) {
      return fail(ErrorCode(kWhere, -1, "Reached the limit of defaultValues: %d", kMaxDefaultValues));
    }
    CharString copy;
    copy.assign(number, static_cast<int>(p - number));
    char* end = nullptr;
    const double value = UIGuideText::toDouble(copy.ptr(), &end);
    // The scan above lets shapes such as "-" or "1e" through. Requiring the conversion to use up
    // the whole copy catches them.
    if (end != copy.ptr() + (p - number)) {
      return fail(ErrorCode(kWhere, -1, "Failed to parse float for defaultValue: \"%s\"", number));
    }
    defaultValues[defaultValueCount++] = static_cast<float>(value);
    while (*p == ' ') ++p;
    if (*p == ')') return ErrorCode();
    if (*p != ',') return fail(ErrorCode(kWhere, -1, "Unsupported separator found '%s'", p));
    ++p;
  }
}

ErrorCode DefaultUIGuides::parseQuantityType(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseQuantityType";
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  if (equals(content, n, "distance")) {
    quantityType = 1;
  } else if (equals(content, n, "angle")) {
    quantityType = 2;
  } else if (equals(content, n, "localSubdivs")) {
    quantityType = 3;
  } else {
    quantityType = 0;
    return ErrorCode(kWhere, -1, "Unknown quantity type: \"%.*s\"", n, content);
  }
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseUnits(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseUnits";
  static constexpr const char* kUnits[] = {"radians", "degrees", "millimeters", "centimeters", "meters"};
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  for (int i = 0; i < 5; ++i) {
    if (equals(content, n, kUnits[i])) {
      // Units imply a quantity: "degrees" is entry 1, so units becomes 2 and the quantity 2
      // (angle), while "millimeters" gives units 3 and quantity 1 (distance). The quantity type is
      // marked present too, and of a units and a quantityType item the later one decides it.
      units = i + 1;
      quantityType = units <= 2 ? 2 : 1;
      guidePresent[uiGuideQuantityType] = 1;
      return ErrorCode();
    }
  }
  units = 0;
  return ErrorCode(kWhere, -1, "Unknown units type: \"%.*s\"", n, content);
}

ErrorCode DefaultUIGuides::parseFileAsset(const char* content, Table<CharString, 100>& target) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseFileAsset";
  ErrorCode error = forEachPiece(content, contentLength(content), [&](const char* piece, int n, bool last) {
    // Empty pieces in the middle are kept so that later entries keep their positions; only an
    // empty last one is dropped. "a;;b;" therefore gives "a", "" and "b", and empty content gives
    // no entry.
    if ((n > 0 || !last) && !appendPiece(target, piece, n)) return outOfMemory(kWhere);
    return ErrorCode();
  });
  if (error.head != nullptr) return error;
  if (target.count == 0) return ErrorCode(kWhere, -1, "Couldn't read file asset values: %s", content);
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseFileAssetOp(const char* content) {
  // An abbreviation names the first operation it begins; an empty one is "save".
  static constexpr struct {
    const char* word;
    int op;
  } kOps[] = {{"save", 1}, {"bothLoadAndSave", 2}, {"load", 0}};
  const int n = contentLength(content);
  // A prefix is enough: "l" selects load (0) and "b" selects bothLoadAndSave (2). The words start
  // with different letters, so their order matters only for empty content, which matches the first
  // row.
  for (const auto& op : kOps) {
    if (static_cast<size_t>(n) <= strlen(op.word) && memcmp(op.word, content, n) == 0) {
      fileAssetOp = op.op;
      return ErrorCode();
    }
  }
  return ErrorCode("LmUtils::DefaultUIGuides::parseFileAssetOp", -1,
                   "Unknown File Asset operation type: \"%s\"", content);
}

ErrorCode DefaultUIGuides::parseAttributes(const char* content) {
  static constexpr struct {
    const char* word;
    int bit;
  } kAttributes[] = {{"objectSet", kAttributeObjectSet},
                     {"textureSlot", kAttributeTextureSlot},
                     {"lightSet", kAttributeLightSet},
                     {"partOf3dsMaxTriple", kAttributePartOf3dsMaxTriple}};
  // The bits of all pieces add up. An empty piece matches no word, so a closing ';' is an error
  // here, unlike in an enum.
  return forEachPiece(content, contentLength(content), [&](const char* piece, int n, bool) {
    for (const auto& attribute : kAttributes) {
      if (equals(piece, n, attribute.word)) {
        attributes |= attribute.bit;
        return ErrorCode();
      }
    }
    return ErrorCode("LmUtils::DefaultUIGuides::parseAttributes", -1, "Unknown attributes type: \"%.*s\"", n,
                     piece);
  });
}

ErrorCode DefaultUIGuides::parseGPUSupportStatus(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseGPUSupportStatus";
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  if (equals(content, n, "full")) {
    gpuSupport = 0;
  } else if (equals(content, n, "partial")) {
    gpuSupport = 1;
  } else if (equals(content, n, "none")) {
    gpuSupport = 2;
  } else {
    // An unknown word leaves gpuSupport as it was, whereas parseTier() falls back to 1.
    return ErrorCode(kWhere, -1, "Not recognised GPUParamSupport value: \"%.*s\"", n, content);
  }
  return ErrorCode();
}

ErrorCode DefaultUIGuides::parseTier(const char* content) {
  constexpr const char* kWhere = "LmUtils::DefaultUIGuides::parseTier";
  const int n = contentLength(content);
  if (n > UIGuideText::kMaxStrLen) return ErrorCode(kWhere, -1, kMaxStrLenMessage);
  if (equals(content, n, "basic")) {
    tier = 0;
  } else if (equals(content, n, "default")) {
    tier = 1;
  } else if (equals(content, n, "adv")) {
    tier = 2;
  } else {
    tier = 1;
    return ErrorCode(kWhere, -1, "Unknown tier type: \"%.*s\"", n, content);
  }
  return ErrorCode();
}

bool DefaultUIGuides::isEnum() {
  return enumTable.count > 0;
}

bool DefaultUIGuides::isEnabled() {
  // Without current values or without a condition there is nothing to test, and the parameter
  // counts as enabled; isHidden() answers false in the same case.
  if (currentValues == nullptr || enableCondition == nullptr) return true;
  return enableCondition->evaluate(*currentValues);
}

bool DefaultUIGuides::hasGuide(int type) {
  // The range check comes first, so a type outside the table is simply reported as absent.
  return type >= 0 && type < uiGuideTypeCount && guidePresent[type] != 0;
}

float DefaultUIGuides::getFloatGuide(int type) {
  int count = 0;
  const float* values = getFloatGuides(type, count);
  // For a default value this is the first of the list. Types that hold no float give 0, so only
  // hasGuide() can tell an absent guide from a stored 0.
  return values != nullptr ? values[0] : 0.0f;
}

const float* DefaultUIGuides::getFloatGuides(int type, int& count) {
  count = 1;
  switch (type) {
    case uiGuideMinValue:
      return &minValue;
    case uiGuideMaxValue:
      return &maxValue;
    case uiGuideSpinStep:
      return &spinStep;
    case uiGuideSoftMinValue:
      return &softMinValue;
    case uiGuideSoftMaxValue:
      return &softMaxValue;
    case uiGuideDefaultValue:
      // The pointer is non-null even when the count is 0, so callers must go by the count. It
      // points into this object, and the next parse overwrites the values.
      count = defaultValueCount;
      return defaultValues;
    default:
      count = 0;
      return nullptr;
  }
}

const char* DefaultUIGuides::getDisplayName() {
  return guideTextOf(displayName);
}
const Table<UIGuideEnumEntry, 100>& DefaultUIGuides::getEnumTable() {
  return enumTable;
}
int DefaultUIGuides::getQuantityType() {
  return quantityType;
}
int DefaultUIGuides::getUnits() {
  return units;
}
const Table<CharString, 100>& DefaultUIGuides::getFileAssetValues() {
  return fileAssetValues;
}
const Table<CharString, 100>& DefaultUIGuides::getFileAssetNames() {
  return fileAssetNames;
}
int DefaultUIGuides::getFileAssetOp() {
  return fileAssetOp;
}
bool DefaultUIGuides::hasAttributes(int mask) {
  // Every bit of the mask must be set, not just one of them, and a mask of 0 is satisfied at once.
  return (attributes & mask) == mask;
}
const Table<CharString, 100>& DefaultUIGuides::getStringEnumTable() {
  return stringEnumTable;
}
bool DefaultUIGuides::isStringEnum() {
  return stringEnumTable.count > 0;
}
const char* DefaultUIGuides::getStartRollout() {
  return guideTextOf(startRollout);
}
const char* DefaultUIGuides::getStartTab() {
  return guideTextOf(startTab);
}
bool DefaultUIGuides::hasOverridenBy() {
  return overridenBy.length() > 0;
}
const char* DefaultUIGuides::getOverridenBy() {
  return guideTextOf(overridenBy);
}
int DefaultUIGuides::getTier() {
  return tier;
}
bool DefaultUIGuides::hasOverrides() {
  return overrides.count > 0;
}
int DefaultUIGuides::getOverridesCount() {
  return overrides.count;
}

const char* DefaultUIGuides::getOverride(int index) {
  // Index 0 of an empty list gives an empty string; other indices out of range give null, which
  // callers must expect.
  if (overrides.count == 0 && index == 0) return "";
  if (index < 0 || index >= overrides.count) return nullptr;
  return overrides[index].ptr();
}

bool DefaultUIGuides::hasEnableCondition() {
  return enableCondition != nullptr;
}

const Table<CharString, 10>& DefaultUIGuides::getEnableDependencies() {
  return dependencies(enableCondition, enableDependencies, enableDependenciesComputed);
}

ErrorCode DefaultUIGuides::generateEnableCondition(UIGuideConditionGenerator* generator) {
  // With no condition or no generator this succeeds without a single generator call, so success
  // does not mean that something was generated.
  if (enableCondition == nullptr || generator == nullptr) return ErrorCode();
  return enableCondition->generate(*generator, 0);
}

int DefaultUIGuides::getGPUSupport() {
  return gpuSupport;
}

bool DefaultUIGuides::isHidden() {
  if (currentValues == nullptr || hideCondition == nullptr) return false;
  return hideCondition->evaluate(*currentValues);
}

bool DefaultUIGuides::hasHideCondition() {
  return hideCondition != nullptr;
}

const Table<CharString, 10>& DefaultUIGuides::getHideDependencies() {
  return dependencies(hideCondition, hideDependencies, hideDependenciesComputed);
}

ErrorCode DefaultUIGuides::generateHideCondition(UIGuideConditionGenerator* generator) {
  if (hideCondition == nullptr || generator == nullptr) return ErrorCode();
  return hideCondition->generate(*generator, 0);
}

const Table<CharString, 10>& DefaultUIGuides::dependencies(ConditionBase* condition,
                                                           Table<CharString, 10>& table, bool& computed) {
  // Shared by both dependency getters, each with its own table and flag. The flag is set even when
  // there is no condition, so the empty result is kept as well.
  if (computed) return table;
  computed = true;
  table.freeMem();
  if (condition == nullptr) return table;
  // Collecting into a set first lists a parameter once however often it is compared: "a=1;a=2"
  // gives just "a". The names come out in the order of the set's slots, not in that of the text.
  UIGuideStringSet names(10, 0.8f, 0.25f);
  condition->collectParameters(names);
  for (uint32_t slot : names.slots()) {
    const int index = table.count;
    // If the table cannot grow, the list stays short, and since the flag is already set it is not
    // computed again before the next reset.
    if (!table.setCount(index + 1, false)) break;
    table[index] = names.getKey(slot);
  }
  return table;
}

}  // namespace LmUtils
