#include "lmutils/base/PluginBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An interface that records its releases in a shared journal.
class JournalInterface : public PluginInterface {
 public:
  JournalInterface(uint64_t id, std::string name, std::vector<std::string>* journal)
      : id(id), name(std::move(name)), journal(journal) {}
  uint64_t getInterfaceID() const override { return id; }
  PluginBase* getPlugin() const override { return nullptr; }
  void release() override { journal->push_back(name); }

 private:
  uint64_t id;
  std::string name;
  std::vector<std::string>* journal;
};

constexpr uint64_t kBuiltInID = 0x2008071201;

// An object with one built-in interface, which reports the releases it is told about.
class ObjectWithBuiltIn : public PluginBase {
 public:
  class BuiltIn : public PluginInterface {
   public:
    explicit BuiltIn(ObjectWithBuiltIn* owner) : owner(owner) {}
    uint64_t getInterfaceID() const override { return kBuiltInID; }
    PluginBase* getPlugin() const override { return owner; }

   private:
    ObjectWithBuiltIn* owner;
  };

  PluginInterface* getInterface(uint64_t id) override {
    if (id == kBuiltInID) return &builtIn;
    return PluginBase::getInterface(id);
  }
  void releaseInterface(PluginInterface* interface) override { released.push_back(interface); }

  BuiltIn builtIn{this};
  std::vector<PluginInterface*> released;
};

}  // namespace

TEST(PluginBase, QueryFindsTheNewestRegistration) {
  std::vector<std::string> journal;
  JournalInterface older(7, "older", &journal), newer(7, "newer", &journal), other(8, "other", &journal);
  PluginBase object;
  EXPECT_EQ(object.getInterface(7), nullptr);

  EXPECT_TRUE(object.addInterface(&older, 0));
  EXPECT_TRUE(object.addInterface(&other, 0));
  EXPECT_TRUE(object.addInterface(nullptr, 1));  // null registrations are skipped by the query
  EXPECT_TRUE(object.addInterface(&newer, 0));
  EXPECT_EQ(object.getInterface(7), &newer);
  EXPECT_EQ(object.getInterface(8), &other);
  EXPECT_EQ(object.getInterface(9), nullptr);

  EXPECT_TRUE(object.removeInterface(&newer));
  EXPECT_EQ(object.getInterface(7), &older);
  EXPECT_FALSE(object.removeInterface(&newer));
  EXPECT_TRUE(journal.empty());  // removal never releases
}

TEST(PluginBase, DoubleRegistrationSurvivesOneRemoval) {
  std::vector<std::string> journal;
  JournalInterface twice(3, "twice", &journal);
  {
    PluginBase object;
    object.addInterface(&twice, 1);
    object.addInterface(&twice, 1);
    EXPECT_TRUE(object.removeInterface(&twice));
    EXPECT_EQ(object.getInterface(3), &twice);
  }
  EXPECT_EQ(journal, std::vector<std::string>{"twice"});
}

TEST(PluginBase, DestructionReleasesOwnedInterfacesOldestFirst) {
  std::vector<std::string> journal;
  JournalInterface a(1, "A", &journal), b(2, "B", &journal), c(3, "C", &journal);
  JournalInterface zero(4, "zero", &journal), two(5, "two", &journal);
  {
    PluginBase object;
    object.addInterface(&a, 1);
    object.addInterface(&zero, 0);
    object.addInterface(&b, 1);
    object.addInterface(&two, 2);  // only exactly 1 means owned
    object.addInterface(&c, 1);
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(PluginBase, BuiltInInterfacesWinAndReleaseThroughTheirObject) {
  std::vector<std::string> journal;
  ObjectWithBuiltIn object;
  JournalInterface impostor(kBuiltInID, "impostor", &journal);
  object.addInterface(&impostor, 0);
  EXPECT_EQ(object.getInterface(kBuiltInID), &object.builtIn);

  // The default release asks the carrying object to drop the interface.
  object.builtIn.release();
  ASSERT_EQ(object.released.size(), 1u);
  EXPECT_EQ(object.released[0], &object.builtIn);
  EXPECT_EQ(object.builtIn.getInterfaceName(), nullptr);
}
