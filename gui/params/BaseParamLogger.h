#pragma once
// Parameter logs and presets share one line-based text: section headers with a frame number, a section name,
// then "name=value" lines, arrays as "count -> e0,e1,". The base knows the grammar and what it last wrote;
// a concrete logger names the parameters, gives their texts and applies what is read.

#include <cstdint>
#include <vector>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"

namespace KYXUtils {

class BaseParamLogger {
 public:
  struct PARAM {
    int index = 0;
    int frame = 0;
    KyxString name;
    KyxString value;
  };
  struct PB {
    KyxString name;
    uint64_t owner[2] = {0, 0};
    int key = 0;
    KyxArray<PARAM> params;
  };

  virtual ~BaseParamLogger() = default;

  // count is -1 for a single value, else the number of elements.
  virtual bool getParamInfo(int index, KyxString& name, int& count);
  virtual void getParamText(int index, KyxString& text, int element);
  // false skips the section's lines up to the next header; setting errorText stops the reading.
  virtual bool beginSection(const KyxString& nameLine, int frame);
  virtual void setArraySize(const KyxString& name, int count);
  virtual void setParamText(const KyxString& name, const KyxString& text, int element);

  bool readFile(const char* path);
  // readFile in two steps, for a reader that reads one file more than once: the whole file named by the
  // UTF-8 path (false, and errorText set, when it cannot be opened), then the reading of those bytes.
  bool loadText(const char* path, std::vector<char>& text);
  bool readText(const std::vector<char>& text);
  // Appends what changed since the last call for this section; true when any parameter was new or changed.
  bool logParams(const char* path, const char* section, const uint64_t owner[2], int key, int n, int frame,
                 const char* exclusions);

  KyxArray<PB> sections;
  KyxString errorText;
  int errorLine = 0;

 private:
  bool valueText(int index, KyxString& name, KyxString& text);
};

}  // namespace KYXUtils
