/*
 * Feeds byte buffers to the functions that decode logged parameter values, and checks what arrives
 * in a ParamValue or a PropertyValue. The bytes of a whole value begin with a form word that tells
 * keys from lists; the list and piece functions are told the type and start at a count or at the
 * items. Bytes builds the buffers and the fixture's pool supplies the values. Counts are held
 * against the size given, and input that is too short leaves the target as it was.
 */
#include "lmutils/scene/model/LoggedValueDecoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ParamValueDoubles.h"
#include "lmutils/scene/model/ParamValue.h"

using namespace LmUtils;
using namespace ParamValueDoubles;

namespace {

// Value bytes built field by field, packed and little-endian like the host.
class Bytes {
 public:
  template <class T>
  Bytes& operator<<(const T& v) {
    // Appends the raw bytes of v with no padding between items. The type of the literal sets the
    // width, so 1.0 adds eight bytes and 1.0f four, and the int32_t casts matter.
    bytes.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return *this;
  }
  const void* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  std::string bytes;
};

class LoggedValueDecodingTest : public ::testing::Test {
 protected:
  // The value belongs to the pool, which lives as long as the fixture, so tests keep a plain
  // pointer and do not free it.
  ParamValue* fresh() {
    ParamValue* v = pool.take();
    v->init(nullptr, nullptr, nullptr, false);
    return v;
  }
  ParamValuePool pool;
};

TEST_F(LoggedValueDecodingTest, AKeyTableOfSeveralKeysAnimatesTheValue) {
  Bytes b;
  b << int32_t(formNotList) << int32_t(2) << 0.0 << int32_t(5) << 10.0 << int32_t(7);
  ParamValue* v = fresh();
  ASSERT_TRUE(applyIntValue(*v, b.data(), b.size()));
  EXPECT_EQ(v->isAnimated(), 1);
  EXPECT_EQ(v->keys.kind, keyNumber);
  EXPECT_EQ(v->keys.count, 2);
  // Time 6 lies between the keys at 0 and 10. The answer is the value of the nearer key, not a
  // blend, which would be 5 + 0.6 * 2 = 6.2.
  EXPECT_EQ(v->getInt(0, 6.0), 7);
}

TEST_F(LoggedValueDecodingTest, ASingleKeyIsAPlainValue) {
  Bytes b;
  b << int32_t(formNotList) << int32_t(1) << 3.0 << int32_t(5);
  ParamValue* v = fresh();
  ASSERT_TRUE(applyIntValue(*v, b.data(), b.size()));
  EXPECT_EQ(v->isAnimated(), 0);
  // The key's time, 3.0, is dropped: no key is kept, and time 100 gives the same 5.
  EXPECT_EQ(v->keys.count, 0);
  EXPECT_EQ(v->getInt(0, 100.0), 5);
}

TEST_F(LoggedValueDecodingTest, AListFormWritesAListAtTimeZeroWithoutAnimation) {
  Bytes b;
  b << int32_t(formList) << int32_t(3) << 1.5 << 2.5 << 3.5;
  ParamValue* v = fresh();
  ASSERT_TRUE(applyDoubleValue(*v, b.data(), b.size()));
  EXPECT_EQ(v->isAnimated(), 0);
  const PtrArray<double> list = v->getDoubleList(0.0);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.data[2], 3.5);

  Bytes f;
  // The time of a key stays an eight-byte double for a float too; only the value takes four bytes.
  f << int32_t(formNotList) << int32_t(1) << 0.0 << 0.5f;
  ASSERT_TRUE(applyFloatValue(*v, f.data(), f.size()));
  EXPECT_EQ(v->getFloat(0, 0.0), 0.5f);
}

TEST_F(LoggedValueDecodingTest, AnAnimatedListWritesOneListPerKey) {
  Bytes b;
  b << int32_t(2) << 0.0 << int32_t(2) << Vector{1, 1, 1} << Vector{2, 2, 2} << 4.0 << int32_t(3)
    << Vector{3, 3, 3} << Vector{4, 4, 4} << Vector{5, 5, 5};
  ParamValue* v = fresh();
  // There is no form word here: the leading 2 is the number of keys. Each key brings its time and
  // its own count, so the lists may differ in length, here 2 and 3.
  ASSERT_TRUE(applyAnimatedList(*v, paramtype_vector, b.data(), b.size()));
  EXPECT_EQ(v->isAnimated(), 1);
  ASSERT_EQ(v->keys.count, 2);
  EXPECT_EQ(v->keys.timeAt(1), 4.0);
  const PtrArray<Vector> last = v->getVectorList(4.0);
  ASSERT_EQ(last.count, 3);
  EXPECT_EQ(last.data[2].x, 5.0f);

  Bytes colours;
  colours << int32_t(1) << Color{0.5f, 0.25f, 1.0f};
  ASSERT_TRUE(applyList(*v, paramtype_acolor, colours.data(), colours.size()));
  EXPECT_EQ(v->getColorList(0.0).data[0].g, 0.25f);
}

TEST_F(LoggedValueDecodingTest, PiecesBecomeValuesOrListsByTheirMarker) {
  PropertyValue out;
  Bytes seven;
  seven << int32_t(7);
  // A marker of 1 gives a single value and a larger one a list of that many items. The result is
  // the number of bytes used: 4 here, then 3 * 8 and 2 * 12.
  EXPECT_EQ(readPieceValue(out, 1, paramtype_int, seven.data(), seven.size()), 4);
  EXPECT_EQ(out.getType(), pv_number);
  EXPECT_EQ(out.getDouble(), 7.0);

  Bytes doubles;
  doubles << 1.0 << 2.0 << 3.0;
  EXPECT_EQ(readPieceValue(out, 3, paramtype_double, doubles.data(), doubles.size()), 24);
  EXPECT_EQ(out.getList<double>().count, 3);

  Bytes colours;
  colours << Color{1, 0, 0} << Color{0, 1, 0};
  EXPECT_EQ(readPieceValue(out, 2, paramtype_acolor, colours.data(), colours.size()), 24);
  EXPECT_EQ(out.getType(), pv_color_list);
  EXPECT_EQ(out.getList<Color>().count, 2);

  Bytes animated;
  animated << int32_t(2) << 0.0 << int32_t(1) << 1.0f << 5.0 << int32_t(2) << 2.0f << 3.0f << int32_t(99);
  const auto* cursor = reinterpret_cast<const unsigned char*>(animated.data());
  const auto* end = cursor + animated.size();
  // Just the list of the last key, 2 and 3, ends up in out. The cursor stops behind it, four bytes
  // before the end, so that the next piece can be read from there.
  ASSERT_TRUE(readAnimatedPiece(out, paramtype_float, cursor, end));
  EXPECT_EQ(out.getType(), pv_float_list);
  EXPECT_EQ(out.getList<float>().count, 2);
  EXPECT_EQ(end - cursor, 4);
}

TEST_F(LoggedValueDecodingTest, CountsBeyondTheBytesChangeNothing) {
  ParamValue* v = fresh();
  v->setInt(3, 0, 0.0);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Case cases[] = {
      {"key table", Bytes() << int32_t(formNotList) << int32_t(3) << 0.0 << int32_t(5) << 1.0 << int32_t(6)},
      {"list", Bytes() << int32_t(formList) << int32_t(1000000000) << int32_t(1)},
      {"negative list", Bytes() << int32_t(formList) << int32_t(-1)},
      {"animated key", Bytes() << int32_t(formAnimatedList) << int32_t(2) << 0.0 << int32_t(1) << int32_t(4)
                               << 1.0 << int32_t(2) << int32_t(5)},
      {"no form word", Bytes() << int16_t(0)},
  };
  // In the animated row the first key is complete and only the second is cut short, so nothing may
  // be written before the whole input has been checked. The 3 set above must survive each row.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(applyIntValue(*v, c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(v->keys.count, 1);
    EXPECT_EQ(v->getInt(0, 0.0), 3);
  }
  PropertyValue out(1.0);
  Bytes two;
  two << 1.0f << 2.0f;
  // Three floats need 12 bytes and there are 8. A negative marker and a string type are refused as
  // well.
  EXPECT_EQ(readPieceValue(out, 3, paramtype_float, two.data(), two.size()), -1);
  EXPECT_EQ(readPieceValue(out, -2, paramtype_float, two.data(), two.size()), -1);
  EXPECT_EQ(readPieceValue(out, 1, paramtype_string, two.data(), two.size()), -1);
  Bytes cut;
  cut << int32_t(1) << 0.0 << int32_t(3) << 1.0f;
  const auto* cursor = reinterpret_cast<const unsigned char*>(cut.data());
  const auto* start = cursor;
  EXPECT_FALSE(readAnimatedPiece(out, paramtype_float, cursor, cursor + cut.size()));
  // The count and the time could be read, but a failed piece must not move the cursor.
  EXPECT_EQ(cursor, start);
  EXPECT_EQ(out.getDouble(), 1.0);
}

}  // namespace
