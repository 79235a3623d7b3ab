// The condition cores and the tuners' actions, on a plain solver and a recording particle system.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OperatorTestSupport.h"
#include "sim/operators/TunerBase.h"

namespace {

using OperatorTest::ChannelSolver;

// A number leaf with a fixed value that counts its evaluations.
class TunerTestNumber : public ExpressionNumber {
 public:
  explicit TunerTestNumber(float v) : value(v) {}
  int getOperandKind() const override { return kLeaf; }
  void getText(KYXUtils::KyxString& text, bool) override { text.format("%.3f", value); }
  float evaluate(const ExpressionContext&) const override {
    ++evaluations;
    return value;
  }
  float value;
  // Mutable because evaluate is const; the tests read the count to see how often a core asked its
  // operand.
  mutable int evaluations = 0;
};

// A truth leaf that counts its evaluations.
class TunerTestTruth : public ExpressionBool {
 public:
  explicit TunerTestTruth(bool v) : value(v) {}
  int getOperandKind() const override { return kLeaf; }
  void getText(KYXUtils::KyxString& text, bool) override { text = value ? "yes" : "no"; }
  bool evaluate(const ExpressionContext&) const override {
    ++evaluations;
    return value;
  }
  bool value;
  mutable int evaluations = 0;
};

// Both leaf classes ignore the context, so the tests can share this one. Its pointers are null.
const ExpressionContext kNoContext = {0, nullptr, 1, nullptr, nullptr};

TEST(ExpressionCores, MathAndCompareOverATableOfOperands) {
  // The float right after 1, about 1.00000012. The equality row that uses it expects false, so
  // even a tiny tolerance would fail there.
  const float nextAfterOne = std::nextafter(1.0f, 2.0f);
  // Types 0 to 3 add, subtract, multiply and divide. A divisor of size 0.001 still gives 0, while
  // 0.0011 divides and gives about 909.09. Type 7 is no operation and gives 0.
  struct {
    int mathType;
    float a, b;
    float result;
  } maths[] = {
      {0, 2.0f, 3.0f, 5.0f},        {1, 2.0f, 3.0f, -1.0f},         {2, 2.0f, 3.0f, 6.0f},
      {3, 1.0f, 0.001f, 0.0f},      {3, 1.0f, -0.001f, 0.0f},       {3, 1.0f, 0.0f, 0.0f},
      {3, 1.0f, 0.0011f, 1.0f / 0.0011f}, {7, 2.0f, 3.0f, 0.0f},
  };
  for (const auto& c : maths) {
    TunerTestNumber a(c.a), b(c.b);
    ExpressionMath m;
    m.type = c.mathType, m.operand1 = &a, m.operand2 = &b;
    EXPECT_FLOAT_EQ(m.evaluate(kNoContext), c.result) << c.mathType << " " << c.b;
  }
  // Type 0 is greater, 1 is less and 2 is equal. Equal numbers are not greater, and 0 equals -0.
  // The unknown type 5 gives false.
  struct {
    int compareType;
    float a, b;
    bool result;
  } compares[] = {
      {0, 2.0f, 1.0f, true},  {0, 1.0f, 1.0f, false}, {1, 1.0f, 2.0f, true},
      {2, 1.0f, nextAfterOne, false}, {2, 0.0f, -0.0f, true}, {5, 1.0f, 0.0f, false},
      // A distance without a node is the largest float: never less than an ordinary number.
      {1, 3.4028235e38f, 1000000.0f, false},
  };
  for (const auto& c : compares) {
    TunerTestNumber a(c.a), b(c.b);
    ExpressionCompare e;
    e.type = c.compareType, e.operand1 = &a, e.operand2 = &b;
    EXPECT_EQ(e.evaluate(kNoContext), c.result) << c.compareType << " " << c.a << " " << c.b;
    // Two evaluations in sum also hold for type 5, so an unknown type does not skip reading the
    // operands.
    EXPECT_EQ(a.evaluations + b.evaluations, 2);
  }
}

TEST(ExpressionCores, LogicShortCircuitsAndMissingOperandsAreFalseOrZero) {
  // Type 0 is and, 1 is or. A false first operand settles an and, a true one an or; otherwise the
  // second is asked once. Type 3 gives false for two true operands without asking the second.
  struct {
    int type;
    bool first, second;
    bool result;
    int secondEvaluations;
  } cases[] = {{0, false, true, false, 0}, {0, true, true, true, 1}, {1, true, false, true, 0},
               {1, false, true, true, 1},  {3, true, true, false, 0}};
  for (const auto& c : cases) {
    TunerTestTruth a(c.first), b(c.second);
    ExpressionLogic l;
    l.type = c.type, l.operand1 = &a, l.operand2 = &b;
    EXPECT_EQ(l.evaluate(kNoContext), c.result) << c.type << c.first;
    EXPECT_EQ(b.evaluations, c.secondEvaluations) << c.type << c.first;
  }
  ExpressionLogic lonely;
  lonely.type = 1;
  EXPECT_FALSE(lonely.evaluate(kNoContext));
  TunerTestNumber two(2.0f);
  ExpressionMath half;
  // The unset second operand counts as 0, so the sum is 2 + 0 = 2.
  half.type = 0, half.operand1 = &two;
  EXPECT_FLOAT_EQ(half.evaluate(kNoContext), 2.0f);
  EXPECT_FALSE(evaluateTruth(nullptr, kNoContext));
  // A number node in a truth slot is no truth.
  EXPECT_FALSE(evaluateTruth(&two, kNoContext));
}

TEST(ExpressionCores, FullTextsBracketOperationsAndMarkMissingOperands) {
  TunerTestNumber two(2.0f), three(3.0f);
  ExpressionMath sum;
  // No type is set on these nodes, so the expected texts also fix the defaults: plus for the sum,
  // greater for the comparison, and for the logic.
  sum.operand1 = &two, sum.operand2 = &three;
  ExpressionCompare compare;
  compare.operand1 = &sum;
  KYXUtils::KyxString text;
  compare.getFullText(text, true);
  EXPECT_STREQ(text.c_str(), "(2.000 + 3.000) > [X]");
  ExpressionLogic both;
  both.operand2 = &compare;
  // The flag is false, yet the nested comparison keeps its sign > in the expected text, while a
  // long form is a word like "less than" below. Brackets surround nested operations, not the
  // outermost one or the leaves.
  both.getFullText(text, false);
  EXPECT_STREQ(text.c_str(), "[X] and ((2.000 + 3.000) > [X])");
  // The text object is reused from row to row. The last row follows "less than", so its empty
  // result shows that an unknown type clears the text instead of leaving it.
  struct {
    int type;
    bool shortForm;
    const char* text;
  } words[] = {{2, true, "="}, {1, false, "less than"}, {9, true, ""}};
  for (const auto& w : words) {
    compare.type = w.type;
    compare.getText(text, w.shortForm);
    EXPECT_STREQ(text.c_str(), w.text);
  }
}

// A voxel tuner whose condition always holds.
class AlwaysVoxelTuner : public TunerVoxelBase {
 public:
  const ExpressionItemInterface* getConditionRoot() const override { return &yes; }
  int getStepTime() const override { return 0; }
  TunerTestTruth yes{true};
};

TEST(TunerBase, BuildUpOverATableOfModes) {
  AlwaysVoxelTuner tuner;
  // Increase and decrease move by value * dt / buildup: 2 * 0.5 / 4 = 0.25, so 1 becomes 1.25 or
  // 0.75. Without a build-up the full 2 is added or taken away. Mode 5 is none of the modes and
  // gives 0.
  struct {
    int mode;
    float value, buildup, dt, current;
    float expected;
  } cases[] = {
      {TunerBase::kSetTo, 5.0f, 0.0f, 0.1f, 2.0f, 5.0f},
      // 1 - e^(-0.2) = 0.18127 of the way from 0 to 10.
      {TunerBase::kSetTo, 10.0f, 1.0f, 0.1f, 0.0f, 1.8127f},
      {TunerBase::kIncrease, 2.0f, 4.0f, 0.5f, 1.0f, 1.25f},
      {TunerBase::kDecrease, 2.0f, 4.0f, 0.5f, 1.0f, 0.75f},
      // A build-up not longer than the step acts as none.
      {TunerBase::kIncrease, 2.0f, 0.5f, 0.5f, 1.0f, 3.0f},
      {TunerBase::kDecrease, 2.0f, 0.0f, 0.5f, 1.0f, -1.0f},
      {5, 2.0f, 0.0f, 0.5f, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    tuner.changeMode = c.mode, tuner.actionValue = c.value, tuner.buildupTime = c.buildup;
    EXPECT_NEAR(tuner.buildUpValue(c.current, c.dt), c.expected, 2e-3f) << c.mode << " " << c.buildup;
  }
}

TEST(TunerBase, VoxelActionsOnChannelsAndSpeed) {
  ChannelSolver solver;
  AlwaysVoxelTuner tuner;
  tuner.affectByForces = false;
  // Channel 100 changes the length of the velocity and keeps its direction. (3, 4, 0) has length
  // 5, so setting 3 scales it by 3/5 to (1.8, 2.4, 0). Decreasing by 10 would give -5, so the
  // factor stops at 0. A length of 0.0005 is too small to scale.
  struct {
    int channel, mode;
    float value;
    float velocity[3];
    float expected[3];
  } speeds[] = {
      {100, TunerBase::kSetTo, 3.0f, {3.0f, 4.0f, 0.0f}, {1.8f, 2.4f, 0.0f}},
      {100, TunerBase::kSetTo, 3.0f, {0.0005f, 0.0f, 0.0f}, {-1.0f, -1.0f, -1.0f}},  // unchanged
      {100, TunerBase::kDecrease, 10.0f, {3.0f, 4.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},    // k clamped at 0
  };
  for (const auto& c : speeds) {
    // The -1 marks cells that were not written, which is how the second row sees that the tuner
    // left the velocity alone.
    for (auto& v : solver.values) v.assign(v.size(), -1.0f);
    float channels[26] = {};
    channels[4] = c.velocity[0], channels[5] = c.velocity[1], channels[6] = c.velocity[2];
    tuner.actionChannel = c.channel, tuner.changeMode = c.mode, tuner.actionValue = c.value;
    tuner.applyToVoxel(&solver, {1, 1, 1}, 9, channels, 1.0f, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(solver.values[4 + k][9], c.expected[k], 1e-5f) << c.velocity[0];
  }
  float channels[26] = {};
  channels[2] = 0.7f;
  tuner.actionChannel = 2, tuner.changeMode = TunerBase::kSetTo, tuner.actionValue = 5.0f;
  tuner.applyToVoxel(&solver, {1, 1, 1}, 3, channels, 1.0f, 0);
  EXPECT_EQ(solver.values[2][3], 5.0f);
  // With the condition false the new value 7 must not arrive, so the 5 of the previous call stays.
  tuner.yes.value = false;
  tuner.actionValue = 7.0f;
  tuner.applyToVoxel(&solver, {1, 1, 1}, 3, channels, 1.0f, 0);
  EXPECT_EQ(solver.values[2][3], 5.0f);
}

TEST(TunerBase, VoxelStagesAndChannelMasks) {
  AlwaysVoxelTuner tuner;
  // Bit n of the mask asks for channel n: 0x4 is channel 2, and 0x70 is channels 4 to 6, the
  // velocity. Setting channel 2 without a build-up does not depend on its current value, so the
  // mask is 0; a build-up or an increase needs it.
  struct {
    int channel, mode;
    float buildup;
    int passes, mask;
  } cases[] = {
      {2, TunerBase::kSetTo, 0.0f, FluidCoreOperator::kForcePass, 0},
      {2, TunerBase::kSetTo, 1.0f, FluidCoreOperator::kForcePass, 0x4},
      {2, TunerBase::kIncrease, 0.0f, FluidCoreOperator::kForcePass, 0x4},
      {100, TunerBase::kDecrease, 0.0f, FluidCoreOperator::kLatePass, 0x70},
      {100, TunerBase::kSetTo, 0.0f, FluidCoreOperator::kLatePass, 0},
  };
  for (const auto& c : cases) {
    tuner.actionChannel = c.channel, tuner.changeMode = c.mode, tuner.buildupTime = c.buildup;
    EXPECT_EQ(tuner.getPassMask(), c.passes) << c.channel << " " << c.mode;
    EXPECT_EQ(tuner.getGridChannelMask(), c.mask) << c.channel << " " << c.mode;
  }
}

// Records what a tuner writes and deletes.
class TunerTestParticles : public OperatorTest::Particles {
 public:
  TunerTestParticles() : Particles("Liquid", 1) {}
  void setChannelValue(uint32_t, int channel, const void* value, bool) override {
    // Component -1 marks a write of the whole channel, of which the first float is recorded.
    values.push_back({channel, -1, *static_cast<const float*>(value)});
  }
  void setChannelComponent(uint32_t, int channel, int component, const void* value, bool) override {
    values.push_back({channel, component, static_cast<const float*>(value)[component]});
  }
  void killParticle(uint32_t index) override { killed.push_back(index); }
  struct Written {
    int channel, component;
    float value;
  };
  std::vector<Written> values;
  std::vector<uint32_t> killed;
};

class AlwaysParticleTuner : public TunerParticleBase {
 public:
  const ExpressionItemInterface* getConditionRoot() const override { return &yes; }
  int getStepTime() const override { return 0; }
  TunerTestTruth yes{true};
};

TEST(TunerBase, ParticleActionsClampColourAndViscosityOnly) {
  ChannelSolver solver;
  AlwaysParticleTuner tuner;
  tuner.changeMode = TunerBase::kSetTo, tuner.actionValue = 1.5f, tuner.affectByForces = false;
  // Channels 4 and 17 cut 1.5 down to 1, channels 1 and 2 keep it. For 17 and 2 the write must
  // come through setChannelValue, recorded as component -1, for 4 and 1 through
  // setChannelComponent.
  struct {
    int channel, component;
    int written;
    float expected;
  } cases[] = {{4, 1, 1, 1.0f}, {17, 0, -1, 1.0f}, {2, 0, -1, 1.5f}, {1, 2, 2, 1.5f}};
  float channels[18 * 4] = {};
  for (const auto& c : cases) {
    TunerTestParticles system;
    tuner.actionChannel = c.channel, tuner.actionComponent = c.component;
    tuner.applyToParticle(&solver, &system, 0, channels, 4, 1.0f, 0);
    // ASSERT, not EXPECT, because the next lines read values[0].
    ASSERT_EQ(system.values.size(), 1u) << c.channel;
    EXPECT_EQ(system.values[0].channel, c.channel);
    EXPECT_EQ(system.values[0].component, c.written);
    EXPECT_EQ(system.values[0].value, c.expected) << c.channel;
  }
  // Deleting wins over every other action.
  TunerTestParticles system;
  // The tuner still has channel 1 and its set action from the last row, so an empty values list
  // shows that deleting replaced the action.
  tuner.deleteParticles = true;
  tuner.applyToParticle(&solver, &system, 3, channels, 4, 1.0f, 0);
  EXPECT_EQ(system.killed, std::vector<uint32_t>{3});
  EXPECT_TRUE(system.values.empty());
  // With deletion on, the mask holds bits 0 and 12; bit 1 of the action channel is absent.
  EXPECT_EQ(tuner.getParticleChannelMask(), 1 | 1 << 12);
}

}  // namespace
