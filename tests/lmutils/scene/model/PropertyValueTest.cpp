/*
 * Pins down how PropertyValue stores one value of many kinds behind a type tag, converts between
 * related kinds, and shares lists and texts by reference count. Lists made by countedList free
 * their memory through a counting function, so a test can compare both the reference counts and
 * the number of frees with what copying, assigning, setting and freeing should cause. The last
 * tests cover file paths: a directory given through assignString is joined to a stored name, for
 * single names only if an environment variable asks for it. That variable is read into a switch
 * shared by the process, so those tests run in child processes.
 */
#include "lmutils/scene/model/PropertyValue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using LmUtils::AColor;
using LmUtils::CharString;
using LmUtils::Color;
using LmUtils::Matrix;
using LmUtils::ObjectOutput;
using LmUtils::PropertyValue;
using LmUtils::PtrArray;
using LmUtils::PtrArrayHeapOwner;
using LmUtils::TracePoint;
using LmUtils::TraceTransform;
using LmUtils::Vector;

namespace {

// Frees of counted list buffers (each buffer release frees the elements and the header).
int bufferFrees = 0;
// The counter is shared by all tests and also rises when lists of a test that ignores it are
// freed. A test that checks it must therefore set it to 0 first.
void countingValueFree(void* p) {
  ++bufferFrees;
  free(p);
}

// A counted list of the given elements (reference count 1), freed through countingValueFree.
template <class T>
PtrArray<T> countedList(const std::vector<T>& elements) {
  // The one reference in the header belongs to the returned list. The memory is raw, so the
  // elements are copy-constructed in place; a CharString element thereby takes a reference to its
  // text.
  PtrArray<T> list;
  auto* owner = static_cast<PtrArrayHeapOwner*>(malloc(sizeof(PtrArrayHeapOwner)));
  *owner = PtrArrayHeapOwner{malloc, countingValueFree, 1};
  // The extra byte keeps the request above zero for an empty list, since malloc(0) may answer
  // null. An empty list therefore still has a data pointer and a header to free.
  T* data = static_cast<T*>(malloc(elements.size() * sizeof(T) + 1));
  for (size_t i = 0; i < elements.size(); ++i) new (data + i) T(elements[i]);
  list.data = data;
  list.owner = owner;
  list.count = int32_t(elements.size());
  list.ownership = PtrArray<T>::kHeapOwner;
  return list;
}

// Only for lists with a heap owner or none: the cast would misread the header of a list with an
// external owner. A list without an owner counts as 0.
template <class T>
int32_t refCount(const PtrArray<T>& list) {
  return list.owner ? static_cast<PtrArrayHeapOwner*>(list.owner)->refCount : 0;
}

int32_t refCount(const CharString& s) {
  return s.data ? s.data->refCount : 0;
}

// Gives a null text a visible form, so that a failed comparison prints it and it cannot be
// mistaken for an empty one.
std::string valueText(const CharString& s) {
  return s.ptr() ? std::string(s.ptr()) : std::string("(null)");
}

// The result is an address to compare and must not be dereferenced: it points at an int. That is
// enough here, because the tests only check that the same pointer comes back.
LmUtils::Object* fakeObject(int* anchor) {
  return reinterpret_cast<LmUtils::Object*>(anchor);
}

// All nine numbers differ and none is zero, so an element that is lost or swapped changes the
// comparison.
Matrix sampleMatrix() {
  return Matrix{{{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 9.5f}}};
}

// Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 differ here, while
// isZeroMatrix accepts both as zero.
bool sameMatrix(const Matrix& a, const Matrix& b) {
  return memcmp(&a, &b, sizeof(Matrix)) == 0;
}

bool isZeroMatrix(const Matrix& m) {
  for (const Vector& c : m.col) {
    if (c.x != 0.0f || c.y != 0.0f || c.z != 0.0f) return false;
  }
  return true;
}

}  // namespace

// The transform fills the payload completely: nine floats take 36 bytes, 4 bytes of padding align
// the doubles, and three doubles take 24, which makes 64. The tag with its own padding adds 8,
// hence 72. A larger payload kind or a reordered transform would show up here.
TEST(PropertyValue, PayloadOfEightWordsThenTheTag) {
  EXPECT_EQ(sizeof(PropertyValue), 72u);
  EXPECT_EQ(sizeof(TraceTransform), 64u);
  PropertyValue none;
  EXPECT_EQ(none.getType(), LmUtils::pv_none);
}

TEST(PropertyValue, ConversionsBetweenKinds) {
  // getAColor of a colour adds alpha 1.0; getColor of a colour with alpha drops it.
  const PropertyValue color(Color{0.2f, 0.3f, 0.4f});
  EXPECT_EQ(color.getType(), LmUtils::pv_color);
  const AColor widened = color.getAColor();
  EXPECT_EQ(widened.r, 0.2f);
  EXPECT_EQ(widened.g, 0.3f);
  EXPECT_EQ(widened.b, 0.4f);
  EXPECT_EQ(widened.a, 1.0f);
  const PropertyValue acolor(AColor{0.5f, 0.6f, 0.7f, 0.8f});
  const Color dropped = acolor.getColor();
  EXPECT_EQ(dropped.r, 0.5f);
  EXPECT_EQ(dropped.g, 0.6f);
  EXPECT_EQ(dropped.b, 0.7f);

  // getTransform of a matrix has a zero offset; getMatrix of a transform is its matrix.
  const PropertyValue matrix(sampleMatrix());
  const TraceTransform fromMatrix = matrix.getTransform();
  EXPECT_TRUE(sameMatrix(fromMatrix.matrix, sampleMatrix()));
  EXPECT_EQ(fromMatrix.offset[0], 0.0);
  EXPECT_EQ(fromMatrix.offset[1], 0.0);
  EXPECT_EQ(fromMatrix.offset[2], 0.0);
  // The offset must stay in double. Floats near 1e9 are 64 apart, so a detour through float would
  // turn 1e9 + 0.25 into 1e9 and the check of offset[0] below would fail.
  const PropertyValue transform(TraceTransform{sampleMatrix(), {1e9 + 0.25, -2.0, 3.0}});
  EXPECT_EQ(transform.getType(), LmUtils::pv_transform);
  EXPECT_TRUE(sameMatrix(transform.getMatrix(), sampleMatrix()));
  EXPECT_EQ(transform.getTransform().offset[0], 1e9 + 0.25);

  // getVector narrows each double; the Vector constructor widens back to pv_point.
  const TracePoint point{0.1, 1e10 + 0.1, -1.0 / 3.0};
  const PropertyValue pointValue(point);
  const Vector narrowed = pointValue.getVector();
  EXPECT_EQ(narrowed.x, float(0.1));
  EXPECT_EQ(narrowed.y, float(1e10 + 0.1));
  EXPECT_EQ(narrowed.z, float(-1.0 / 3.0));
  // The widening cannot bring back what the narrowing lost. Floats near 1e10 are 1024 apart, so y
  // is exactly 1e10 in this value, while the original point still holds 1e10 + 0.1.
  const PropertyValue back(narrowed);
  EXPECT_EQ(back.getType(), LmUtils::pv_point);
  EXPECT_EQ(back.getTracePoint().x, double(float(0.1)));
  EXPECT_EQ(back.getTracePoint().y, double(float(1e10 + 0.1)));
  EXPECT_EQ(back.getTracePoint().z, double(float(-1.0 / 3.0)));
  EXPECT_EQ(pointValue.getTracePoint().y, 1e10 + 0.1);

  // getString of an object name is the name; its getPath is null.
  const CharString name("box");
  const PropertyValue objectName = PropertyValue::makeObjectName(name);
  EXPECT_EQ(objectName.getType(), LmUtils::pv_object_name);
  // Equal data pointers show that the name is shared, not copied.
  EXPECT_EQ(objectName.getString().data, name.data);
  EXPECT_EQ(objectName.getPath().ptr(), nullptr);
  EXPECT_EQ(objectName.getDirectory().ptr(), nullptr);
}

// Each value is put through every getter that does not belong to its kind. The conditions in the
// loop also leave out the related kinds that do convert: the two colours, matrix and transform,
// and string and object name. getPath is stricter than getString and refuses an object name.
TEST(PropertyValue, GettersOfOtherKindsGiveZeroResults) {
  int anchor = 0;
  const PtrArray<int> ints = countedList<int>({1, 2, 3});
  struct Case {
    const char* name;
    PropertyValue value;
  };
  std::vector<Case> cases;
  // The order of the table matters: the checks after the loop pick the point, the int list and the
  // string by their indices 2, 7 and 8. New cases belong at the end.
  cases.push_back({"none", PropertyValue()});
  cases.push_back({"number", PropertyValue(2.5)});
  cases.push_back({"point", PropertyValue(TracePoint{1, 2, 3})});
  cases.push_back({"matrix", PropertyValue(sampleMatrix())});
  cases.push_back({"color", PropertyValue(Color{1, 1, 1})});
  cases.push_back({"acolor", PropertyValue(AColor{1, 1, 1, 1})});
  cases.push_back({"transform", PropertyValue(TraceTransform{sampleMatrix(), {1, 2, 3}})});
  cases.push_back({"int list", PropertyValue(ints)});
  cases.push_back({"string", PropertyValue(CharString("a.png"))});
  cases.push_back({"object", PropertyValue(fakeObject(&anchor))});
  cases.push_back({"object id", PropertyValue::makeObjectID(42)});
  cases.push_back({"object output", PropertyValue(ObjectOutput{fakeObject(&anchor), CharString("out")})});
  cases.push_back({"string list", PropertyValue(countedList<CharString>({CharString("a")}))});
  cases.push_back({"object name", PropertyValue::makeObjectName(CharString("box"))});
  for (const Case& c : cases) {
    // Adds the name of the case to a failure message, which would otherwise show only the line
    // inside the loop.
    SCOPED_TRACE(c.name);
    const PropertyValue& v = c.value;
    const LmUtils::PropertyValueType t = v.getType();
    if (t != LmUtils::pv_number) {
      EXPECT_EQ(v.getDouble(), 0.0);
    }
    if (t != LmUtils::pv_point) {
      const TracePoint p = v.getTracePoint();
      EXPECT_TRUE(p.x == 0.0 && p.y == 0.0 && p.z == 0.0);
      const Vector w = v.getVector();
      EXPECT_TRUE(w.x == 0.0f && w.y == 0.0f && w.z == 0.0f);
    }
    if (t != LmUtils::pv_color && t != LmUtils::pv_acolor) {
      const Color k = v.getColor();
      EXPECT_TRUE(k.r == 0.0f && k.g == 0.0f && k.b == 0.0f);
      const AColor a = v.getAColor();
      EXPECT_TRUE(a.r == 0.0f && a.g == 0.0f && a.b == 0.0f && a.a == 0.0f);
    }
    if (t != LmUtils::pv_matrix && t != LmUtils::pv_transform) {
      EXPECT_TRUE(isZeroMatrix(v.getMatrix()));
      const TraceTransform x = v.getTransform();
      EXPECT_TRUE(isZeroMatrix(x.matrix));
      EXPECT_TRUE(x.offset[0] == 0.0 && x.offset[1] == 0.0 && x.offset[2] == 0.0);
    }
    if (t != LmUtils::pv_int_list) {
      const PtrArray<int> list = v.getList<int>();
      // All four members are checked, not just the count, because a leftover owner or ownership
      // mark would make the empty result release something when it is destroyed.
      EXPECT_TRUE(list.data == nullptr && list.owner == nullptr && list.count == 0 && list.ownership == 0);
    }
    if (t != LmUtils::pv_string_list) {
      EXPECT_EQ(v.getList<CharString>().count, 0);
    }
    if (t != LmUtils::pv_string && t != LmUtils::pv_object_name) {
      EXPECT_EQ(v.getString().ptr(), nullptr);
    }
    if (t != LmUtils::pv_string) {
      EXPECT_EQ(v.getPath().ptr(), nullptr);
    }
    if (t != LmUtils::pv_string_list) {
      EXPECT_EQ(v.getPathList().count, 0);
    }
    if (t != LmUtils::pv_object) {
      EXPECT_EQ(v.getObject(), nullptr);
    }
    if (t != LmUtils::pv_object_id) {
      EXPECT_EQ(v.getObjectID(), 0u);
    }
    if (t != LmUtils::pv_object_output) {
      const ObjectOutput o = v.getObjectOutput();
      EXPECT_EQ(o.object, nullptr);
      EXPECT_EQ(o.outputName.ptr(), nullptr);
    }
  }
  // No conversion from lists or strings to numbers.
  EXPECT_EQ(cases[7].value.getDouble(), 0.0);
  EXPECT_EQ(cases[8].value.getDouble(), 0.0);
  EXPECT_EQ(cases[2].value.getDouble(), 0.0);
}

TEST(PropertyValue, PlainKindsAndObjects) {
  int anchor = 0;
  EXPECT_EQ(PropertyValue(2.5).getDouble(), 2.5);
  const PropertyValue object(fakeObject(&anchor));
  EXPECT_EQ(object.getType(), LmUtils::pv_object);
  EXPECT_EQ(object.getObject(), fakeObject(&anchor));
  // All 64 bits set must come back unchanged, so no id is set aside as a mark for "no id". The 0
  // that getObjectID gives for other kinds is thus no proof of the kind either; the tag has to be
  // asked.
  const PropertyValue id = PropertyValue::makeObjectID(~uint64_t(0));
  EXPECT_EQ(id.getType(), LmUtils::pv_object_id);
  EXPECT_EQ(id.getObjectID(), ~uint64_t(0));

  const CharString output("density");
  {
    const PropertyValue runtime(ObjectOutput{fakeObject(&anchor), output});
    EXPECT_EQ(runtime.getType(), LmUtils::pv_object_output);
    // One reference is the local text, the other is held by the value. The temporary ObjectOutput
    // has already given its own back at the end of the declaration.
    EXPECT_EQ(refCount(output), 2);
    const ObjectOutput got = runtime.getObjectOutput();
    EXPECT_EQ(got.object, fakeObject(&anchor));
    EXPECT_EQ(got.outputName.data, output.data);
    EXPECT_EQ(runtime.getRuntimeValue().outputName.data, output.data);
    // An output without an object is a valid value: the kind stays the same and the name is still
    // held, which the count of 4 confirms.
    const PropertyValue unresolved(ObjectOutput{nullptr, output});
    EXPECT_EQ(unresolved.getObjectOutput().object, nullptr);
    EXPECT_EQ(refCount(output), 4);  // output, runtime, got, unresolved
  }
  EXPECT_EQ(refCount(output), 1);
}

TEST(PropertyValue, ListsAreSharedNotCopied) {
  bufferFrees = 0;
  {
    const PtrArray<float> floats = countedList<float>({1.0f, 2.0f});
    const PtrArray<double> doubles = countedList<double>({1.0, 2.0});
    const PtrArray<Vector> vectors = countedList<Vector>({Vector{1, 2, 3}});
    const PtrArray<Color> colors = countedList<Color>({Color{1, 2, 3}});
    const PtrArray<TraceTransform> transforms = countedList<TraceTransform>({TraceTransform{}});
    const PtrArray<int> ints = countedList<int>({4});
    const PtrArray<PropertyValue> values = countedList<PropertyValue>({PropertyValue(1.0)});
    const PtrArray<CharString> strings = countedList<CharString>({CharString("a")});
    // Each constructor picks the tag from the element type of its list and takes one reference, so
    // each buffer now has two holders: the local list and the value.
    const PropertyValue v11(floats), v18(doubles), v8(vectors), v10(colors), v19(transforms), v9(ints),
        v2(values), v16(strings);
    EXPECT_EQ(v11.getType(), LmUtils::pv_float_list);
    EXPECT_EQ(v18.getType(), LmUtils::pv_double_list);
    EXPECT_EQ(v8.getType(), LmUtils::pv_vector_list);
    EXPECT_EQ(v10.getType(), LmUtils::pv_color_list);
    EXPECT_EQ(v19.getType(), LmUtils::pv_transform_list);
    EXPECT_EQ(v9.getType(), LmUtils::pv_int_list);
    EXPECT_EQ(v2.getType(), LmUtils::pv_list);
    EXPECT_EQ(v16.getType(), LmUtils::pv_string_list);
    EXPECT_EQ(v16.getDirectory().ptr(), nullptr);
    EXPECT_EQ(refCount(floats), 2);
    {
      const PtrArray<float> shared = v11.getList<float>();
      EXPECT_EQ(shared.data, floats.data);
      EXPECT_EQ(refCount(floats), 3);
      EXPECT_EQ(v18.getList<float>().count, 0);  // exactly the tag of the element type
      const PropertyValue copy(v11);
      // The four holders are floats, v11, shared and copy. The last two end with this block, which
      // brings the count back to 2.
      EXPECT_EQ(refCount(floats), 4);
    }
    EXPECT_EQ(refCount(floats), 2);
    EXPECT_EQ(v2.getList<PropertyValue>().data[0].getDouble(), 1.0);
    EXPECT_EQ(v16.getList<CharString>().data[0].ptr(), strings.data[0].ptr());
    EXPECT_EQ(bufferFrees, 0);
  }
  EXPECT_EQ(bufferFrees, 16);  // each of the eight buffers once: elements and header
}

TEST(PropertyValue, SelfAssignmentAndSharedBuffersFreeOnce) {
  bufferFrees = 0;
  {
    PropertyValue a(countedList<int>({1, 2, 3}));
    // The view is a second holder, so the count can be read from outside and the buffer outlives
    // any slip in the assignments below. The expected 2 stands for a and view.
    const PtrArray<int> view = a.getList<int>();
    EXPECT_EQ(refCount(view), 2);
    PropertyValue& alias = a;
    a = alias;  // onto itself
    EXPECT_EQ(refCount(view), 2);
    EXPECT_EQ(a.getList<int>().data[2], 3);

    PropertyValue b(a);  // shares a's buffer
    EXPECT_EQ(refCount(view), 3);
    // The buffer that a gives up is the one it receives, so the count must end at 3 for a, b and
    // view. Releasing the old payload without first securing the new one would be fatal if a were
    // the last holder.
    a = b;  // from a value that shares its buffer
    EXPECT_EQ(refCount(view), 3);
    b.copyFrom(a);
    EXPECT_EQ(refCount(view), 3);
    EXPECT_EQ(b.getList<int>().data[0], 1);

    // The same for the string kinds.
    PropertyValue s(CharString("a.png"));
    s.assignString(CharString("D:\\scenes"));
    // Counts the text as the view above counts the list: 2 for s and textView, then 3 once t
    // shares it.
    const CharString textView = s.getString();
    s = static_cast<const PropertyValue&>(s);
    EXPECT_EQ(refCount(textView), 2);
    EXPECT_EQ(valueText(s.getDirectory()), "D:\\scenes");
    PropertyValue t(s);
    s.copyFrom(t);
    EXPECT_EQ(refCount(textView), 3);
    EXPECT_EQ(bufferFrees, 0);
  }
  // Texts do not go through countingValueFree, so the strings in this test add nothing to the
  // number.
  EXPECT_EQ(bufferFrees, 2);  // the list buffer, freed once
}

TEST(PropertyValue, LastListValueDestroysItsElementsLastToFirst) {
  // Each element holds a list in caller memory whose release callback records the element's index.
  std::vector<int> released;
  // Builds a value that is the only holder of its list. The local list starts with one reference,
  // the value takes a second, and the first goes when the lambda returns. Destroying the value
  // then runs the release callback, which notes the index and deletes its own record. The payload
  // is static and shared by all elements, so nobody frees it.
  auto makeTracked = [&released](int index) {
    auto* owner = new LmUtils::PtrArrayExternalOwner{
        [](LmUtils::PtrArrayExternalOwner* o) { delete o; }, 1,
        [](void*, size_t, void* user) {
          auto* record = static_cast<std::pair<std::vector<int>*, int>*>(user);
          record->first->push_back(record->second);
          delete record;
        },
        new std::pair<std::vector<int>*, int>(&released, index)};
    PtrArray<int> list;
    static int payload[1] = {0};
    list.data = payload;
    list.owner = owner;
    list.count = 1;
    list.ownership = PtrArray<int>::kExternalOwner;
    PropertyValue element(list);
    return element;
  };
  {
    std::vector<PropertyValue> elements;
    for (int i = 0; i < 4; ++i) elements.push_back(makeTracked(i));
    // The counted list holds copies of the elements. Clearing the vector afterwards leaves the
    // list buffer as their only holder, so from here on they die exactly when that buffer does.
    PropertyValue first(countedList<PropertyValue>(elements));
    elements.clear();
    PropertyValue second(first);
    // Gives up one of two references, so no element may go yet. The buffer is destroyed when
    // second leaves the block, and released must be declared outside it to receive the indices 3,
    // 2, 1, 0.
    first.freeMem();
    EXPECT_TRUE(released.empty());
  }
  EXPECT_EQ(released, (std::vector<int>{3, 2, 1, 0}));
}

TEST(PropertyValue, FreeMemTwiceIsHarmless) {
  bufferFrees = 0;
  const CharString directory("D:\\scenes");
  const CharString name("box");
  int anchor = 0;
  std::vector<PropertyValue> values;
  values.emplace_back(countedList<int>({1}));
  values.emplace_back(countedList<CharString>({CharString("a.png")}));
  values.back().assignString(directory);
  values.emplace_back(CharString("a.png"));
  values.back().assignString(directory);
  values.push_back(PropertyValue::makeObjectName(name));
  values.emplace_back(ObjectOutput{fakeObject(&anchor), name});
  values.emplace_back(2.0);
  // The holders are the local text, the string list and the single string. For name they are the
  // local text, the object name and the object output.
  EXPECT_EQ(refCount(directory), 3);
  EXPECT_EQ(refCount(name), 3);
  for (PropertyValue& v : values) {
    const LmUtils::PropertyValueType tag = v.getType();
    // The first call must clear the payload as well as release it. Otherwise the second call would
    // give back a reference it no longer has, and the counts below would drop under 1.
    v.freeMem();
    v.freeMem();
    // Since the tag survives, getType cannot tell a freed value from a live one.
    EXPECT_EQ(v.getType(), tag);  // the tag stays
  }
  EXPECT_EQ(refCount(directory), 1);
  EXPECT_EQ(refCount(name), 1);
  // Two list buffers were released, each with two frees: 2 * 2 = 4.
  EXPECT_EQ(bufferFrees, 4);
  values.clear();  // the destructors free nothing more
  EXPECT_EQ(bufferFrees, 4);
}

// A single value is taken through many kinds in turn. Every setter has to release what the
// previous kind held before it writes its own payload and tag; the counts show this for the kinds
// that hold references.
TEST(PropertyValue, SettersReleaseTheOldPayload) {
  bufferFrees = 0;
  PropertyValue v(countedList<double>({1.0, 2.0}));
  v.set(3.5);
  // The value was the last holder of the list, so set(3.5) frees elements and header at once.
  EXPECT_EQ(bufferFrees, 2);
  EXPECT_EQ(v.getType(), LmUtils::pv_number);
  EXPECT_EQ(v.getDouble(), 3.5);
  v.setTracePoint(TracePoint{1, 2, 3});
  EXPECT_EQ(v.getType(), LmUtils::pv_point);
  v.setColor(Color{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(v.getType(), LmUtils::pv_color);
  v.set(AColor{0, 0, 0, 0.5f});
  EXPECT_EQ(v.getType(), LmUtils::pv_acolor);
  v.setMatrix(sampleMatrix());
  EXPECT_EQ(v.getType(), LmUtils::pv_matrix);
  v.setTransform(TraceTransform{sampleMatrix(), {4, 5, 6}});
  EXPECT_EQ(v.getType(), LmUtils::pv_transform);
  EXPECT_EQ(v.getTransform().offset[2], 6.0);

  const CharString name("a.png");
  v.set(name);
  EXPECT_EQ(v.getType(), LmUtils::pv_string);
  EXPECT_EQ(v.getDirectory().ptr(), nullptr);
  EXPECT_EQ(refCount(name), 2);
  // The element takes a third reference to the text, next to name and v. When v is set to the
  // list, it drops its own, and 2 remain.
  const PtrArray<CharString> names = countedList<CharString>({name});
  v.set(names);
  EXPECT_EQ(v.getType(), LmUtils::pv_string_list);
  EXPECT_EQ(refCount(names), 2);
  EXPECT_EQ(refCount(name), 2);  // the value's text went, the list's element holds one
  v.setObjectID(7);
  EXPECT_EQ(v.getType(), LmUtils::pv_object_id);
  EXPECT_EQ(v.getObjectID(), 7u);
  EXPECT_EQ(refCount(names), 1);
}

TEST(PropertyValue, OutParameterConversions) {
  bufferFrees = 0;
  const PropertyValue ints(countedList<int>({1, 2}));
  // Two holders, ints and target. get on the same target must leave that at 2, although it
  // replaces the target by the list it already shares.
  PtrArray<int> target = ints.getList<int>();
  EXPECT_EQ(refCount(target), 2);
  ints.get(target);  // a target that shares the buffer keeps it alive
  EXPECT_EQ(refCount(target), 2);
  EXPECT_EQ(target.data[1], 2);
  PtrArray<int> other = countedList<int>({9});
  // The list with the 9 had no other holder, so replacing it costs two frees, and the shared
  // buffer gains its third holder.
  ints.get(other);  // the old buffer goes
  EXPECT_EQ(bufferFrees, 2);
  EXPECT_EQ(refCount(target), 3);
  PtrArray<float> wrongKind = countedList<float>({1.0f});
  // A target of the wrong kind is emptied, not left alone: its old buffer is freed, which raises
  // the total to 4.
  ints.get(wrongKind);
  EXPECT_EQ(wrongKind.count, 0);
  EXPECT_EQ(bufferFrees, 4);

  const CharString name("box");
  const PropertyValue objectName = PropertyValue::makeObjectName(name);
  CharString out("old");
  objectName.get(out);
  EXPECT_EQ(out.data, name.data);
  EXPECT_EQ(refCount(name), 3);

  double number = 7.0;
  // The 7.0 is overwritten with 0. A caller cannot put a default into the target and expect it to
  // survive a value of another kind.
  objectName.get(number);
  EXPECT_EQ(number, 0.0);
  AColor color{};
  PropertyValue(Color{0.2f, 0.3f, 0.4f}).get(color);
  EXPECT_EQ(color.a, 1.0f);
  Vector vector{};
  PropertyValue(TracePoint{1.5, 2.5, 3.5}).get(vector);
  EXPECT_EQ(vector.z, 3.5f);
  Matrix matrix{};
  PropertyValue(TraceTransform{sampleMatrix(), {1, 1, 1}}).get(matrix);
  EXPECT_TRUE(sameMatrix(matrix, sampleMatrix()));
  TraceTransform transform{};
  PropertyValue(sampleMatrix()).get(transform);
  EXPECT_TRUE(sameMatrix(transform.matrix, sampleMatrix()));
}

TEST(PropertyValue, AssignStringChangesOnlyStringsAndStringLists) {
  const CharString first("D:\\scenes"), second("E:\\other");
  PropertyValue s(CharString("a.png"));
  s.assignString(first);
  EXPECT_EQ(s.getDirectory().data, first.data);
  EXPECT_EQ(refCount(first), 2);
  s.assignString(first);  // the same buffer: nothing changes
  EXPECT_EQ(refCount(first), 2);
  // Replacing the directory gives back the reference to the old one: first falls from 2 to 1 and
  // second rises to 2.
  s.assignString(second);
  EXPECT_EQ(refCount(first), 1);
  EXPECT_EQ(refCount(second), 2);
  EXPECT_EQ(s.getType(), LmUtils::pv_string);

  PropertyValue list(countedList<CharString>({CharString("a")}));
  list.assignString(first);
  EXPECT_EQ(list.getDirectory().data, first.data);

  // Other kinds are left as they are (their second member is an output name, null or not there at all).
  int anchor = 0;
  const CharString outputName("out"), name("box");
  PropertyValue output(ObjectOutput{fakeObject(&anchor), outputName});
  PropertyValue objectName = PropertyValue::makeObjectName(name);
  PropertyValue number(2.0);
  PropertyValue transform(TraceTransform{sampleMatrix(), {1, 2, 3}});
  output.assignString(first);
  objectName.assignString(first);
  number.assignString(first);
  // A transform uses its whole payload for numbers, so a directory pointer written there would
  // damage them. The matrix and two offsets are read back below to rule that out.
  transform.assignString(first);
  EXPECT_EQ(refCount(first), 2);  // first and the string list's directory
  EXPECT_EQ(output.getObjectOutput().outputName.data, outputName.data);
  EXPECT_EQ(objectName.getDirectory().ptr(), nullptr);
  EXPECT_EQ(number.getDouble(), 2.0);
  EXPECT_TRUE(sameMatrix(transform.getMatrix(), sampleMatrix()));
  EXPECT_EQ(transform.getTransform().offset[0], 1.0);
  EXPECT_EQ(transform.getTransform().offset[2], 3.0);
}

TEST(PropertyValue, PathListJoinsNonEmptyElementsWhateverTheVariable) {
  bufferFrees = 0;
  // The list form never reads LUMO_USE_RELATIVE_PATHS; setting it to 0 here shows that.
  setenv("LUMO_USE_RELATIVE_PATHS", "0", 1);
  {
    const CharString empty("");
    PropertyValue list(countedList<CharString>(
        {CharString("a.png"), CharString(), empty, CharString("C:\\x.png"), CharString("sub/./b.png")}));
    list.assignString(CharString("D:\\scenes"));
    // The result is a separate list with a single reference, owned by the caller alone. Its
    // elements correspond to the stored ones by index, and null elements keep their place, so the
    // count stays 5.
    const PtrArray<CharString> paths = list.getPathList();
    ASSERT_EQ(paths.count, 5);
    EXPECT_NE(paths.data, list.getList<CharString>().data);  // a new list
    EXPECT_EQ(refCount(paths), 1);
    EXPECT_EQ(valueText(paths.data[0]), "D:\\scenes\\a.png");
    EXPECT_EQ(paths.data[1].ptr(), nullptr);
    EXPECT_EQ(paths.data[2].data, empty.data);  // shared unchanged
    // A name with a drive keeps its own root and ignores the directory.
    EXPECT_EQ(valueText(paths.data[3]), "C:\\x.png");
    // Joining also normalises: the slashes turn into backslashes and the "." step disappears.
    EXPECT_EQ(valueText(paths.data[4]), "D:\\scenes\\sub\\b.png");

    // Without a directory the elements come back normalised.
    PropertyValue bare(countedList<CharString>({CharString("a/b.png")}));
    EXPECT_EQ(valueText(bare.getPathList().data[0]), "a\\b.png");
    // An empty list gives no elements.
    EXPECT_EQ(PropertyValue(countedList<CharString>({})).getPathList().count, 0);
  }
  // The variable belongs to the whole process, so it is removed before other tests run.
  unsetenv("LUMO_USE_RELATIVE_PATHS");
  EXPECT_EQ(bufferFrees, 6);  // the three lists made here; the path lists are freed with free
}

TEST(PropertyValue, EmptyPathTextsComeBackShared) {
  const CharString empty("");
  const PropertyValue e(empty);
  EXPECT_EQ(e.getPath().data, empty.data);
  // The inner parentheses are needed: without them the line would declare a function named null
  // instead of a value.
  const PropertyValue null((CharString()));
  EXPECT_EQ(null.getPath().ptr(), nullptr);
}

namespace {

// One setting of the variable, with the number the switch must take from it and whether names are
// then joined. Any number but 0 joins: "7 apples" counts as 7, "x" as 0, and "-1" wraps round to
// 4294967295 in 32 unsigned bits.
struct PathCase {
  const char* variable;  // null: absent
  uint32_t expectedSwitch;
  bool joined;
};

// Runs in a process of its own: the switch starts unread. Answers 0, or the number of the failed check
// after printing it.
int runPathCase(const PathCase& c) {
  if (c.variable)
    setenv("LUMO_USE_RELATIVE_PATHS", c.variable, 1);
  else
    unsetenv("LUMO_USE_RELATIVE_PATHS");
  struct Expectation {
    const char* stored;
    const char* whenJoined;
  };
  // Names with a drive or two leading slashes keep their root, whereas a single leading backslash
  // still counts as relative to the directory. Doubled slashes inside a path collapse to one.
  // These results hold only when joining is on; otherwise each stored text must come back as it
  // is, even "sub/./a.png".
  const Expectation expectations[] = {
      {"a.png", "D:\\scenes\\a.png"},
      {"sub/./a.png", "D:\\scenes\\sub\\a.png"},
      {"C:\\x.png", "C:\\x.png"},
      {"\\\\srv\\x.png", "\\\\srv\\x.png"},
      {"//srv/x.png", "\\\\srv\\x.png"},
      {"\\x.png", "D:\\scenes\\x.png"},
      {"C:/maps//x.png", "C:\\maps\\x.png"},
  };
  // Counts through all rounds, so the number names one exact check: the seven names are 1 to 7,
  // the switch is 8, and the next round starts at 9. It is raised before each check and so never
  // gives the 0 that means success.
  int check = 0;
  auto fail = [&](const std::string& what) {
    fprintf(stderr, "check %d: %s\n", check, what.c_str());
    return check;
  };
  auto pathsAsExpected = [&](bool joined) -> int {
    for (const Expectation& e : expectations) {
      ++check;
      PropertyValue v{CharString(e.stored)};
      v.assignString(CharString("D:\\scenes"));
      const CharString path = v.getPath();
      const std::string expected = joined ? e.whenJoined : e.stored;
      if (valueText(path) != expected)
        return fail(std::string(e.stored) + " gave " + valueText(path) + ", not " + expected);
      // With joining off, getPath must hand out the stored text itself; an equal copy would fail
      // here.
      if (!joined && path.data != v.getString().data) return fail("unchanged text not shared");
    }
    return 0;
  };
  if (int failed = pathsAsExpected(c.joined)) return failed;
  ++check;
  // Comes after the first round, whose getPath calls have made the read by then.
  if (PropertyValue::relativePathSwitch() != c.expectedSwitch)
    return fail("switch " + std::to_string(PropertyValue::relativePathSwitch()));
  // A later change of the variable has no effect, except on a switch that reads as the unread mark.
  setenv("LUMO_USE_RELATIVE_PATHS", c.joined ? "0" : "1", 1);
  // If the number equals the unread mark, the first round still joins, but the switch goes on
  // looking unread. The next getPath then reads the variable again and finds the "0" set above, so
  // the expectation for the second round is reversed.
  const bool reread = c.expectedSwitch == PropertyValue::kRelativePathsUnread;
  if (int failed = pathsAsExpected(reread ? !c.joined : c.joined)) return failed;
  if (reread) {
    // The read of "0" settled the switch: it is not read again.
    setenv("LUMO_USE_RELATIVE_PATHS", "1", 1);
    if (int failed = pathsAsExpected(false)) return failed;
  }
  return 0;
}

}  // namespace

// A child started in the threadsafe style runs this test body from the top until it reaches its
// own EXPECT_EXIT. The loop must therefore not ask for a path outside that statement, or the
// switch would be settled before the case begins. _exit passes the result on without running exit
// handlers or static destructors.
TEST(PropertyValue, RelativePathsFollowTheVariableReadOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PathCase cases[] = {
      {nullptr, 0, false},       {"0", 0, false},       {"x", 0, false},        {"1", 1, true},
      {"-1", 4294967295u, true}, {"7 apples", 7, true}, {"65535", 65535, true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string("LUMO_USE_RELATIVE_PATHS=") + (c.variable ? c.variable : "(absent)"));
    EXPECT_EXIT(_exit(runPathCase(c)), ::testing::ExitedWithCode(0), "");
  }
}

TEST(PropertyValue, FirstPathRequestsOnManyThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The switch is shared: threads that ask at once read it without a data race (the thread sanitizer build
  // checks that); a thread that asks while the first read runs may see 0 once, after that all see 1.
  auto run = []() {
    // Has to happen before the first thread starts, because changing the environment while other
    // threads read it is not thread-safe.
    setenv("LUMO_USE_RELATIVE_PATHS", "1", 1);
    std::vector<std::thread> threads;
    // Each thread writes only its own int. A vector of bool would pack the flags into shared
    // storage, and writing neighbouring ones would itself be a data race.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &wrong]() {
        // Every thread has its own value, so the switch is what they contend for.
        PropertyValue v{CharString("a.png")};
        v.assignString(CharString("D:\\scenes"));
        // Once a thread has seen the switch read, it never sees it unread again.
        bool absolute = false;
        // A run of "a.png" followed by the joined path is accepted. The bare name after a joined
        // path, or any third text, marks the thread as wrong.
        for (int i = 0; i < 200; ++i) {
          const std::string path = valueText(v.getPath());
          if (path == "D:\\scenes\\a.png") {
            absolute = true;
          } else if (path != "a.png" || absolute) {
            wrong[t] = 1;
            return;
          }
        }
      });
    }
    // The flags may be read only after all threads have been joined.
    for (std::thread& thread : threads) thread.join();
    for (int w : wrong) {
      if (w) return 1;
    }
    // With the threads finished, the first read is complete, so a new value must give the joined
    // path at once. The exit codes tell the failures apart: 1 for a thread, 2 for this path, 3 for
    // the switch.
    PropertyValue v{CharString("a.png")};
    v.assignString(CharString("D:\\scenes"));
    if (valueText(v.getPath()) != "D:\\scenes\\a.png") return 2;
    return PropertyValue::relativePathSwitch() == 1 ? 0 : 3;
  };
  EXPECT_EXIT(_exit(run()), ::testing::ExitedWithCode(0), "");
}
