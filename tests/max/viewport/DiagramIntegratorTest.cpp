// Edits of curve and gradient controls written into parameter lists, and the undo steps around them.
#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <string>
#include <vector>

#include "max/viewport/DiagramIntegratorMax.h"
#include "platform/host/Hold.h"
#include "shading/CurveReaders.h"
#include "shading/KestrixParams.h"

namespace {

// Lists by name, and every write in order as "name[i]".
class ListParams : public KestrixParams {
 public:
  // The wide-name getters and the two scales are fixed stubs; the lists below are reached only
  // through the narrow-name functions.
  int getIntW(const WCHAR*, double, int) override { return 0; }
  float getFloatW(const WCHAR*, double, int) override { return 0; }
  LmUtils::Vector getPoint3W(const WCHAR*, double, int) override { return {}; }
  Texmap* getTexmapW(const WCHAR*, double, int) override { return nullptr; }
  INode* getNodeW(const WCHAR*, double, int) override { return nullptr; }
  int getCountW(const WCHAR*) override { return 0; }
  float getLegacyCurveScale(double) override { return 1; }
  float getDensityScale(KestrixFrameData*) override { return 1; }

  // An index outside the list makes at() throw, so a stray read is not answered with an invented
  // value.
  int getInt(const char* name, double, int i) override { return ints[name].at(i); }
  float getFloat(const char* name, double, int i) override { return floats[name].at(i); }
  LmUtils::Vector getPoint3(const char* name, double, int i) override { return points[name].at(i); }
  // The maps are asked in a fixed order: ints, floats, then points. An unknown name answers 0 and
  // leaves an empty point list behind.
  int getCount(const char* name) override {
    const std::string n(name);
    return ints.count(n)     ? int(ints[n].size())
           : floats.count(n) ? int(floats[n].size())
                             : int(points[n].size());
  }
  int setInt(const char* name, double, int v, int i) override { return write(ints, name, v, i); }
  int setFloat(const char* name, double, float v, int i) override { return write(floats, name, v, i); }
  int setPoint3(const char* name, double, const LmUtils::Vector& v, int i) override {
    return write(points, name, v, i);
  }
  // The call is logged even if no list has that name. Growing a list keeps its old entries and
  // fills new numbers with zero.
  int setCount(const char* name, int n) override {
    writes.push_back(std::string("count ") + name);
    const std::string s(name);
    if (ints.count(s)) ints[s].resize(n);
    if (floats.count(s)) floats[s].resize(n);
    if (points.count(s)) points[s].resize(n);
    return 1;
  }

  // The write is logged before it is stored. It never grows the list: an index past the end
  // throws, so setCount has to come first.
  template <class T>
  int write(std::map<std::string, std::vector<T>>& lists, const char* name, const T& v, int i) {
    writes.push_back(std::string(name) + "[" + std::to_string(i) + "]");
    lists[name].at(i) = v;
    return 1;
  }

  std::map<std::string, std::vector<int>> ints;
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<LmUtils::Vector>> points;
  // Tests compare the whole log, so a superfluous write or a changed order fails as well.
  std::vector<std::string> writes;
};

TEST(StoreToParams, AGradientEditWritesOnlyWhatChanged) {
  ListParams params;
  params.floats["ep"] = {0, 0.5f, 1};
  params.points["ec"] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}};
  EkvRamps::ColorRamp edited;
  ASSERT_TRUE(readSpline(params, edited, 0, "ep", "ec"));
  // The d of segment 1 is the green value at the second point, which is the y of ec[1]. The
  // positions and the other two colours stay equal to what is stored, so a single write is
  // expected.
  edited.green.segments[1].d = 0.5f;
  storeSplineToParams(edited, params, 0, "ep", "ec");
  EXPECT_EQ(params.writes, std::vector<std::string>{"ec[1]"});
  EXPECT_FLOAT_EQ(params.points["ec"][1].y, 0.5f);
}

TEST(StoreToParams, AGrownCurveWritesAllThreeLists) {
  ListParams params;
  params.floats["c_p"] = {0, 1, 2, 3};
  params.floats["c_v"] = {0, 1, 0, 1};
  params.ints["c_i"] = {3, 3, 3, 3};
  EkvRamps::MultiCurve edited;
  ASSERT_TRUE(readMultiCurve(params, edited, 0, "c_p", "c_v", "c_i"));
  // The control's curve has no bounds of its own here.
  edited.bounds[0] = edited.bounds[1] = -FLT_MAX;
  edited.bounds[2] = edited.bounds[3] = FLT_MAX;
  // A negative answer would mean that no point was added, leaving nothing to store.
  ASSERT_GE(edited.addPoint(4, 0.5f, EkvRamps::Spline), 0);
  // The three counts go from 4 to 5 before any element is written, because writing index 4 into a
  // list of four would throw.
  storeMultiCurveToParams(edited, params, 0, "c_p", "c_v", "c_i");
  EXPECT_EQ(params.floats["c_p"], (std::vector<float>{0, 1, 2, 3, 4}));
  EXPECT_EQ(params.floats["c_v"], (std::vector<float>{0, 1, 0, 1, 0.5f}));
  EXPECT_EQ(params.ints["c_i"], (std::vector<int>{3, 3, 3, 3, 3}));
  // The four points that stayed are not written again.
  EXPECT_EQ(params.writes,
            (std::vector<std::string>{"count c_p", "count c_v", "count c_i", "c_p[4]", "c_v[4]", "c_i[4]"}));
}

// A write that the undo step records, as a parameter block's would.
class NoteRestore : public RestoreObj {
 public:
  // Undo and redo have nothing to do here; the object only gives the open hold something to
  // record.
  void Restore(int) override {}
  void Redo() override {}
};

class CountingIntegrator : public DiagramIntegratorMax {
 public:
  // Counts every store but records only while a hold is open. The hold takes ownership of the
  // object put into it.
  void storeCurve(WPARAM) override {
    ++stores;
    if (theHold.Holding()) theHold.Put(new NoteRestore);
  }
  int stores = 0;
};

TEST(DiagramIntegrator, OneEditIsOneUndoStepAndNoCurveOpensNoHold) {
  CountingIntegrator integrator;
  // The hold is global and may already contain steps, so the test compares against this count and
  // not against zero.
  const int steps = theHold.NumUndoSteps();
  // No curve has been set yet: the message must neither open a hold nor store anything, even
  // though its phase is the first of an edit.
  integrator.onControlChanged(DiagramIntegratorMax::kCurveChanged, 0, DiagramIntegratorMax::kFirstChange);
  EXPECT_FALSE(theHold.Holding());
  EXPECT_EQ(integrator.stores, 0);

  EkvRamps::MultiCurve curve;
  integrator.setCurve(&curve, 0, DiagramIntegratorMax::kFirstChange);
  // The first change opens the hold, the further one stores into it and the last closes it, so
  // three stores make one undo step.
  for (int phase : {DiagramIntegratorMax::kFirstChange, DiagramIntegratorMax::kFurtherChange,
                    DiagramIntegratorMax::kLastChange}) {
    integrator.onControlChanged(DiagramIntegratorMax::kCurveChanged, 0, phase);
  }
  // A gradient message while only a curve is set is not this integrator's.
  integrator.onControlChanged(DiagramIntegratorMax::kGradientChanged, 0, DiagramIntegratorMax::kSingleChange);
  EXPECT_FALSE(theHold.Holding());
  EXPECT_EQ(integrator.stores, 3);
  // Stops here if the step is absent, since back() below needs at least one name.
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Tavix Kestrix: curve changed");
}

}  // namespace
