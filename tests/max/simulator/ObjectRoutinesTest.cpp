#include <gtest/gtest.h>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/Matrix3Compare.h"
#include "max/simulator/ObjectRoutines.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"

namespace {

class TestAtmos : public ReferenceTarget {
 public:
  // The default id makes this the effect being sought; passing another id makes one that the
  // search must pass over.
  explicit TestAtmos(Class_ID id = KestrixIds::kAtmosClassId) : id(id) {}
  Class_ID ClassID() override { return id; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  Class_ID id;
};

class TestAtmosDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    ++made;
    return new TestAtmos;
  }
  const MCHAR* ClassName() override { return u"Test atmosphere"; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  const MCHAR* Category() override { return u""; }
  int made = 0;
};

// Removes index 0 until none are left, reading the effect before its entry goes. Only effects with
// the sought class id are deleted, since the test also adds one that lives on the stack.
void removeAtmospherics() {
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > 0) {
    ReferenceTarget* effect = ip->GetAtmospheric(0);
    ip->DeleteAtmosphere(0);
    if (effect && effect->ClassID() == KestrixIds::kAtmosClassId) delete effect;
  }
}

TEST(Atmos, GettingItTwiceAddsOneEffect) {
  removeAtmospherics();
  Interface* ip = GetCOREInterface();
  // Without the class nothing is made.
  EXPECT_EQ(getOrCreateAtmos(), nullptr);
  EXPECT_EQ(ip->NumAtmospheric(), 0);

  TestAtmosDesc desc;
  ASSERT_TRUE(ClassDirectory::GetClassDirectory().AddClass(&desc));
  // Another effect of the scene is passed over.
  TestAtmos other(Class_ID(0x1234, 0x5678));
  // The foreign effect takes index 0, so the created one makes the total 2, and repeated calls
  // must leave it there.
  ip->AddAtmosphere(&other);
  EXPECT_EQ(findAtmos(), nullptr);
  ReferenceTarget* first = getOrCreateAtmos();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getOrCreateAtmos(), first);
  EXPECT_EQ(findAtmos(), first);
  EXPECT_EQ(ip->NumAtmospheric(), 2);
  EXPECT_EQ(desc.made, 1);
  // The descriptor is a local object, so the directory must let go of it before the test returns;
  // the same holds for the foreign effect at index 0 below.
  ClassDirectory::GetClassDirectory().RemoveClass(&desc);
  ip->DeleteAtmosphere(0);
  removeAtmospherics();
}

TEST(NodeMotionBlurInterval, AnOverrideAnswersForTheRenderer) {
  // Starting from -1 and true makes the routine's own writes visible.
  TimeValue start = -1, end = -1;
  bool fromRenderer = true;
  const MotionBlurOverride on{1, 100, 260};
  EXPECT_TRUE(getNodeMotionBlurInterval(160, nullptr, &on, &start, &end, &fromRenderer));
  EXPECT_EQ(start, 100);
  EXPECT_EQ(end, 260);
  EXPECT_FALSE(fromRenderer);
  const MotionBlurOverride off{0, 10, 20};
  // A switched-off override returns false yet still delivers its start of 10; with neither node
  // nor override, both ends collapse to the given time, 160.
  EXPECT_FALSE(getNodeMotionBlurInterval(160, nullptr, &off, &start, &end, &fromRenderer));
  EXPECT_EQ(start, 10);
  EXPECT_FALSE(getNodeMotionBlurInterval(160, nullptr, nullptr, &start, &end, &fromRenderer));
  EXPECT_EQ(start, 160);
  EXPECT_EQ(end, 160);
}

TEST(FirstNodeOf, IsTheNodeShowingTheObject) {
  HostTest::resetScene();
  auto* box = new BoxObject;
  INode* node = GetCOREInterface()->CreateObjectNode(box, u"Box");
  EXPECT_EQ(getFirstNodeOf(box), node);
  // An object that no node refers to, so the search must end in null.
  BoxObject loose;
  EXPECT_EQ(getFirstNodeOf(&loose), nullptr);
  EXPECT_EQ(getFirstNodeOf(nullptr), nullptr);
  HostTest::resetScene();
}

Matrix3 rows(Point3 x, Point3 y, Point3 z, Point3 t) {
  return Matrix3(x, y, z, t);
}

TEST(Matrix3AlmostEqual, AxisRowsCountRelativeToTheirLengthsTranslationAbsolutely) {
  // With axis lengths of 100, an absolute tolerance of 0.001 would refuse the first case; dividing
  // the squared difference by the summed squared lengths, 10000 + 10000, lets it pass.
  const Matrix3 big = rows({100.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 100.0f}, {});
  struct Case {
    Matrix3 b;
    bool equal;
  };
  // Row 0 off by 0.1 of lengths 100 each: 0.01 / 20000 = 5e-7 < 0.001^2 = 1e-6; by 0.2: 2e-6, not.
  // A translation off by 0.0009: 8.1e-7 < 1e-6; by 0.0011: 1.21e-6, not.
  const Case cases[] = {
      {rows({100.1f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 100.0f}, {}), true},
      {rows({100.2f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 100.0f}, {}), false},
      {rows({100.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 100.0f}, {0.0009f, 0.0f, 0.0f}), true},
      {rows({100.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 100.0f}, {0.0011f, 0.0f, 0.0f}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(matrix3AlmostEqual(big, c.b, 0.001f), c.equal);
  // Zero-length rows make the relative measure 0 / 0, which as a NaN would compare false, yet
  // equal zero matrices must count as equal.
  const Matrix3 zero = rows({}, {}, {}, {});
  EXPECT_TRUE(matrix3AlmostEqual(zero, zero, 0.001f));
}

}  // namespace
