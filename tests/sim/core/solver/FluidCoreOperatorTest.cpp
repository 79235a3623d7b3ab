/*
 * Checks what a default-constructed operator reports about itself, and how an operator with a name
 * list decides which particle systems it affects. The filter cases run against a stub system that
 * supplies a name and a kind and holds no particles, so no solver or grid is needed.
 */
#include <gtest/gtest.h>

#include <climits>

#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/core/solver/SimParticleSystemBase.h"

namespace {

// Only the name and kind carry information; the other overrides are inert. The name pointer is
// stored without a copy, so the string must outlive the object, as the literals in the case table
// do.
class System : public SimParticleSystemBase {
 public:
  System(const char* systemName, int systemKind) : name(systemName), kind(systemKind) {}
  int64_t getCount() override { return 0; }
  const char* getName() override { return name; }
  int getChannelValue(uint32_t, int, void*) override { return 0; }
  void setChannelValue(uint32_t, int, const void*, bool) override {}
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int) override {}
  void setChannelData(int, const void*) override {}
  int getKind() override { return kind; }
  void setCount(int) override {}
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t) override { return 0; }
  uint32_t addParticle(const float*, uint32_t*, const void*) override { return 0; }
  void killParticle(uint32_t) override {}
  uint32_t getExportChannelMask(bool) override { return 0; }
  bool hasChannel(int) override { return false; }
  void reorder(const int*) override {}

  const char* name;
  int kind;
};

TEST(FluidCoreOperator, AFreshOperatorIsInactiveAndCoversEverything) {
  FluidCoreOperator op;
  EXPECT_FALSE(op.active);
  EXPECT_EQ(op.channelMask, 6);
  EXPECT_EQ(op.getPassMask(), FluidCoreOperator::kForcePass);
  EXPECT_EQ(op.getGridChannelMask(), 0);
  EXPECT_TRUE(op.isEnabled());
  EXPECT_EQ(op.getSubOperators().count, 0);
  const VoxelBox box = op.getDomainBox();
  EXPECT_EQ(box.pmin.x, INT_MIN);
  EXPECT_EQ(box.pmax.z, INT_MAX);
  // Starts non-zero so that the zeros checked below prove forceAt wrote the vector, even though it
  // returns kApplyNothing.
  LmUtils::Vector out = {1, 2, 3};
  EXPECT_EQ(op.forceAt({0, 0, 0}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  // Entering succeeds only if nothing still holds the lock after the calls above; it is released
  // again before op goes out of scope.
  EXPECT_TRUE(op.lock.tryEnter());
  op.lock.leave();
}

TEST(FluidCoreOperator, ParticleSystemFilter) {
  FluidCoreOperator op;
  op.particleSystemNames.append("particles of emitter");
  // The system name "Air" is lower-cased to "air", which differs from this entry as stored.
  op.particleSystemNames.append("Air");
  struct {
    const char* name;
    int kind;
    bool affected;
  } cases[] = {
      {"Whatever", SimParticleSystemBase::kLiquid, true},                     // by kind, whatever the name
      {"Particles Of Emitter", SimParticleSystemBase::kDragParticles, true},  // name lower-cased first
      {"Air", SimParticleSystemBase::kMist, false},  // an entry holding capitals never matches
      {"Foam", SimParticleSystemBase::kFoam, false},
  };
  for (const auto& c : cases) {
    System system(c.name, c.kind);
    EXPECT_EQ(op.affectsParticleSystem(&system), c.affected) << c.name;
  }
  // A null system is answered with false, even while the name list is filled.
  EXPECT_FALSE(op.affectsParticleSystem(nullptr));
}

}  // namespace
