// Name-keyed access to the parameters of a simulator or helper object: the solver and shading set-up, the
// presets, the simulator defaults and the scripting functions read and write parameters by their internal
// names ("cellsz", "advtype", "simoutput", ...) without knowing the host's parameter blocks. The host objects
// implement it (KestrixParamsMax over parameter blocks); the core never sees the host, so host values pass as
// pointers of forward-declared types.
//
// The operations keep their order (a library built apart calls them through this table), reserved slots
// included; they are numbered from 0 in the comments. Names are NUL-terminated UTF-8; the wide forms take
// UTF-16. Times are host ticks as doubles: reads round half up in single precision, writes truncate toward
// zero. The element index picks an element of a table parameter (0 for a plain one); Point3 values, colours
// included, are three floats.
//
// A name the object does not know never fails loudly: reads answer 0, 0.0, (0, 0, 0), an empty string or
// null, and writes, counts, deletions and appends answer 0.
#pragma once

#include "kyxutils/KyxString.h"
#include "lmutils/base/MathTypes.h"
#include "platform/win32/WinTypes.h"

class KestrixFrameData;
class Texmap;
class INode;

class KestrixParams {
 public:
  // 0-5: the wide-name forms of the readers.
  virtual int getIntW(const WCHAR* name, double time, int element) = 0;
  virtual float getFloatW(const WCHAR* name, double time, int element) = 0;
  virtual LmUtils::Vector getPoint3W(const WCHAR* name, double time, int element) = 0;
  virtual Texmap* getTexmapW(const WCHAR* name, double time, int element) = 0;
  virtual INode* getNodeW(const WCHAR* name, double time, int element) = 0;
  virtual int getCountW(const WCHAR* name) = 0;
  // 6: the divisor of the values of converted legacy fire curves.
  virtual float getLegacyCurveScale(double time) = 0;
  // 7-10: reserved.
  virtual void reserved7() {}
  virtual void reserved8() {}
  virtual void reserved9() {}
  virtual void reserved10() {}
  // 11: the factor of the logarithm of the smoke transparency for a frame (null: the owner's own grid).
  virtual float getDensityScale(KestrixFrameData* frame) = 0;

  // 12-17: readers.
  virtual int getInt(const char* name, double time, int element) {
    (void)name, (void)time, (void)element;
    return 0;
  }
  virtual float getFloat(const char* name, double time, int element) {
    (void)name, (void)time, (void)element;
    return 0.0f;
  }
  virtual LmUtils::Vector getPoint3(const char* name, double time, int element) = 0;
  virtual KYXUtils::KyxString getString(const char* name, double time, int element) {
    (void)name, (void)time, (void)element;
    return KYXUtils::KyxString();
  }
  virtual Texmap* getTexmap(const char* name, double time, int element) {
    (void)name, (void)time, (void)element;
    return nullptr;
  }
  virtual INode* getNode(const char* name, double time, int element) {
    (void)name, (void)time, (void)element;
    return nullptr;
  }
  // 18: the element count of a table parameter (1 for a plain one).
  virtual int getCount(const char* name) {
    (void)name;
    return 0;
  }

  // 19-24: writers; 1 when the value was set.
  virtual int setNode(const char* name, double time, INode* node, int element) {
    (void)name, (void)time, (void)node, (void)element;
    return 0;
  }
  virtual int setTexmap(const char* name, double time, Texmap* map, int element) {
    (void)name, (void)time, (void)map, (void)element;
    return 0;
  }
  virtual int setString(const char* name, double time, const char* text, int element) {
    (void)name, (void)time, (void)text, (void)element;
    return 0;
  }
  virtual int setPoint3(const char* name, double time, const LmUtils::Vector& value, int element) {
    (void)name, (void)time, (void)value, (void)element;
    return 0;
  }
  virtual int setFloat(const char* name, double time, float value, int element) {
    (void)name, (void)time, (void)value, (void)element;
    return 0;
  }
  virtual int setInt(const char* name, double time, int value, int element) {
    (void)name, (void)time, (void)value, (void)element;
    return 0;
  }
  // 25: 1 when the table was resized.
  virtual int setCount(const char* name, int count) {
    (void)name, (void)count;
    return 0;
  }
  // 26: removes number elements from start; the block's answer.
  virtual int deleteItems(const char* name, int start, int number) {
    (void)name, (void)start, (void)number;
    return 0;
  }

  // 27-32: append `copies` elements holding the value, one at a time; answer the index of the first of them
  // (the count before), also when nothing is appended.
  virtual int appendNode(const char* name, int copies, INode* node) {
    (void)name, (void)copies, (void)node;
    return 0;
  }
  virtual int appendTexmap(const char* name, int copies, Texmap* map) {
    (void)name, (void)copies, (void)map;
    return 0;
  }
  virtual int appendString(const char* name, int copies, const char* text) {
    (void)name, (void)copies, (void)text;
    return 0;
  }
  virtual int appendPoint3(const char* name, int copies, const LmUtils::Vector& value) {
    (void)name, (void)copies, (void)value;
    return 0;
  }
  virtual int appendFloat(const char* name, int copies, float value) {
    (void)name, (void)copies, (void)value;
    return 0;
  }
  virtual int appendInt(const char* name, int copies, int value) {
    (void)name, (void)copies, (void)value;
    return 0;
  }

  // 33: back to the default (element -1: every element).
  virtual void reset(const char* name, int element) { (void)name, (void)element; }
  // 34: resets parameter block `block` of the object to its defaults; filtered: only the parameters that may
  // take part in presets.
  virtual void resetParamBlockDefaults(int block, int filtered) { (void)block, (void)filtered; }
  // 35: reserved.
  virtual int reserved35() { return 0; }

  // A curve is stored as the tables base + "_p", "_v", "_i" (positions, values, point types), a colour
  // gradient as base + "p", "c", "i" (positions, colours, point types); all at time 0.
  void setCurveCount(const char* base, int count);
  void setCurvePoint(const char* base, int index, float position, float value, int type);
  void setGradientCount(const char* base, int count);
  void setGradientPoint(const char* base, int index, float position, const LmUtils::Vector& colour, int type);

 protected:
  // Objects mix the interface in; nothing deletes them through it.
  ~KestrixParams() = default;
};
