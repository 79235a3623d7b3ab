// Identity and time of the host application: class and super-class identifiers, interface identifiers, time
// in ticks and validity intervals. Text of the host is UTF-16 (MCHAR is WCHAR).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/WinTypes.h"

typedef WCHAR MCHAR;
// The host's string: here the standard UTF-16 string (c_str, data, size, assignment from text).
typedef std::u16string MSTR;
typedef uint32_t SClass_ID;

// Super classes the plug-in's classes answer.
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
constexpr SClass_ID CAMERA_CLASS_ID = 0x20;
constexpr SClass_ID LIGHT_CLASS_ID = 0x30;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
constexpr SClass_ID HELPER_CLASS_ID = 0x50;
constexpr SClass_ID SYSTEM_CLASS_ID = 0x60;
constexpr SClass_ID REF_MAKER_CLASS_ID = 0x100;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x200;
constexpr SClass_ID OSM_CLASS_ID = 0x810;
constexpr SClass_ID WSM_CLASS_ID = 0x820;
constexpr SClass_ID WSM_OBJECT_CLASS_ID = 0x830;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;
constexpr SClass_ID MATERIAL_CLASS_ID = 0xC00;
constexpr SClass_ID ATMOSPHERIC_CLASS_ID = 0x1010;
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x1090;
constexpr SClass_ID CUST_ATTRIB_CLASS_ID = 0x1160;
constexpr SClass_ID BASENODE_CLASS_ID = 0x1;

// Objects of these super classes stand in the scene on nodes.
constexpr bool isSceneObjectSuperClass(SClass_ID s) {
  return s == GEOMOBJECT_CLASS_ID || s == CAMERA_CLASS_ID || s == LIGHT_CLASS_ID || s == SHAPE_CLASS_ID ||
         s == HELPER_CLASS_ID || s == WSM_OBJECT_CLASS_ID;
}

// A class identifier: a pair of 32-bit words, fixed once per class because saved scenes refer to it.
class Class_ID {
 public:
  constexpr Class_ID() = default;
  constexpr Class_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  constexpr ULONG PartA() const { return a; }
  constexpr ULONG PartB() const { return b; }
  constexpr bool operator==(const Class_ID& o) const { return a == o.a && b == o.b; }
  constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }
  constexpr bool operator<(const Class_ID& o) const { return a < o.a || (a == o.a && b < o.b); }

 private:
  ULONG a = 0xffffffff;
  ULONG b = 0xffffffff;
};

// An interface identifier of the function-publishing system, a pair of 32-bit words as well.
class Interface_ID {
 public:
  constexpr Interface_ID() = default;
  constexpr Interface_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  constexpr ULONG PartA() const { return a; }
  constexpr ULONG PartB() const { return b; }
  constexpr bool operator==(const Interface_ID& o) const { return a == o.a && b == o.b; }
  constexpr bool operator!=(const Interface_ID& o) const { return !(*this == o); }

 private:
  ULONG a = 0;
  ULONG b = 0;
};

// Time in ticks.
typedef int TimeValue;
constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = static_cast<TimeValue>(0x80000000);
constexpr TimeValue TIME_PosInfinity = 0x7fffffff;

inline int TicksToSec(TimeValue t) {
  return t / TIME_TICKSPERSEC;
}
inline TimeValue SecToTicks(int s) {
  return s * TIME_TICKSPERSEC;
}

// A closed interval of times. Both ends at negative infinity is the empty interval.
class Interval {
 public:
  constexpr Interval() = default;
  constexpr Interval(TimeValue s, TimeValue e) : start(s), end(e) {}
  void Set(TimeValue s, TimeValue e) {
    start = s;
    end = e;
  }
  void SetEmpty() { start = end = TIME_NegInfinity; }
  void SetInfinite() {
    start = TIME_NegInfinity;
    end = TIME_PosInfinity;
  }
  void SetInstant(TimeValue t) { start = end = t; }
  TimeValue Start() const { return start; }
  TimeValue End() const { return end; }
  bool Empty() const { return start == TIME_NegInfinity && end == TIME_NegInfinity; }
  bool InInterval(TimeValue t) const { return !Empty() && start <= t && t <= end; }
  TimeValue Duration() const { return end - start + 1; }
  // Intersection: what stays valid when two validities combine.
  Interval operator&(const Interval& o) const {
    if (Empty() || o.Empty()) return Interval();
    TimeValue s = start > o.start ? start : o.start;
    TimeValue e = end < o.end ? end : o.end;
    if (s > e) return Interval();
    return Interval(s, e);
  }
  Interval& operator&=(const Interval& o) { return *this = *this & o; }
  bool operator==(const Interval& o) const { return start == o.start && end == o.end; }

 private:
  TimeValue start = TIME_NegInfinity;
  TimeValue end = TIME_NegInfinity;
};

constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER(TIME_NegInfinity, TIME_NegInfinity);

// Parameter-block identities.
typedef short ParamID;
typedef short BlockID;
typedef short MapID;
typedef int StringResID;
typedef int FunctionID;
typedef DWORD PartID;

constexpr PartID PART_ALL = 0xffffffff;
