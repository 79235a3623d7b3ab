/*
 * Tests how a plugin object registers, finds, removes and releases interfaces identified by 64-bit
 * numbers. Registrations are searched from the newest back, and the flag given at registration
 * decides whether the object releases the interface when it is destroyed. Two helpers make this
 * visible: one interface writes its releases to a journal, and one object carries a built-in
 * interface that takes precedence over registered ones. The last test ties the identifiers to
 * their numbers and names.
 */
#include "lmutils/base/PluginBase.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "lmutils/base/ProgressCallbackOnce.h"

namespace {

// An interface that records its releases in a shared journal.
class JournalInterface : public PluginInterface {
 public:
  // The journal is borrowed and must outlive this interface and any object that will release it.
  // The tests therefore declare the journal first.
  JournalInterface(uint64_t id, std::string name, std::vector<std::string>* journal)
      : id(id), name(std::move(name)), journal(journal) {}
  uint64_t getInterfaceID() const override { return id; }
  PluginBase* getPlugin() const override { return nullptr; }
  // Only records the call and frees nothing, since the tests keep these interfaces on the stack.
  void release() override { journal->push_back(name); }

 private:
  uint64_t id;
  std::string name;
  std::vector<std::string>* journal;
};

// The value needs more than 32 bits, so it also depends on identifiers being passed as uint64_t.
constexpr uint64_t kBuiltInID = 0x2008071201;

// An object with one built-in interface, which reports the releases it is told about.
class ObjectWithBuiltIn : public PluginBase {
 public:
  // Keeps the inherited release(), which finds the owner through getPlugin() and ends in the
  // owner's releaseInterface().
  class BuiltIn : public PluginInterface {
   public:
    explicit BuiltIn(ObjectWithBuiltIn* owner) : owner(owner) {}
    uint64_t getInterfaceID() const override { return kBuiltInID; }
    PluginBase* getPlugin() const override { return owner; }

   private:
    ObjectWithBuiltIn* owner;
  };

  // The built-in interface is checked before the registrations, so no registration under the same
  // identifier can hide it.
  PluginInterface* getInterface(uint64_t id) override {
    if (id == kBuiltInID) return &builtIn;
    return PluginBase::getInterface(id);
  }
  // The interface is a member of this object, so it is noted here and must not be deleted.
  void releaseInterface(PluginInterface* interface) override { released.push_back(interface); }

  // The owner is still under construction at this point, which is fine because BuiltIn only stores
  // the pointer.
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
  // Both "older" and "newer" answer to 7, and the later registration wins although other entries
  // lie between them.
  EXPECT_EQ(object.getInterface(7), &newer);
  EXPECT_EQ(object.getInterface(8), &other);
  EXPECT_EQ(object.getInterface(9), nullptr);

  // Removing the newest entry uncovers the older one under the same identifier.
  EXPECT_TRUE(object.removeInterface(&newer));
  EXPECT_EQ(object.getInterface(7), &older);
  EXPECT_FALSE(object.removeInterface(&newer));
  EXPECT_TRUE(journal.empty());  // removal never releases
}

TEST(PluginBase, DoubleRegistrationSurvivesOneRemoval) {
  std::vector<std::string> journal;
  JournalInterface twice(3, "twice", &journal);
  {
    // The inner block ends the object's life before the journal is checked, while the interface
    // itself is still alive to be released.
    PluginBase object;
    object.addInterface(&twice, 1);
    object.addInterface(&twice, 1);
    EXPECT_TRUE(object.removeInterface(&twice));
    EXPECT_EQ(object.getInterface(3), &twice);
  }
  // Two owned registrations minus one removal leave one, so destruction releases once. A second
  // entry here would mean that the removed registration was still counted.
  EXPECT_EQ(journal, std::vector<std::string>{"twice"});
}

TEST(PluginBase, DestructionReleasesOwnedInterfacesOldestFirst) {
  // These are declared outside the block below because the object's destructor calls release() on
  // the owned ones.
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
  // The order is that of registration, the reverse of the search order, with the unowned "zero"
  // and "two" left out.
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
  // Its name comes from the SDK's table (kBuiltInID is EXT_DONTEXPORT's identifier).
  EXPECT_STREQ(object.builtIn.getInterfaceName(), "EXT_DONTEXPORT");
  // EXPECT_EQ compares the pointers here, not the characters: the same identifier must yield the
  // very same table string.
  EXPECT_EQ(impostor.getInterfaceName(), object.builtIn.getInterfaceName());

  // Registered later, or removed and registered again, the impostor still loses.
  JournalInterface second(kBuiltInID, "second", &journal);
  object.addInterface(&second, 1);
  EXPECT_EQ(object.getInterface(kBuiltInID), &object.builtIn);
  EXPECT_FALSE(object.removeInterface(&object.builtIn));  // built in, never registered
  EXPECT_EQ(object.getInterface(kBuiltInID), &object.builtIn);
  // This removal is needed for more than the check. "second" is registered as owned but declared
  // after the object, so it is destroyed first; left in place, the object's destructor would call
  // release() on a dead interface.
  EXPECT_TRUE(object.removeInterface(&second));
  // Registering, querying and removing released nothing, and the built-in release went to the
  // object's own list.
  EXPECT_TRUE(journal.empty());
}

TEST(PluginBase, InterfaceIdentifiersAndNames) {
  // The identifiers as the Part writes them, in decimal or hexadecimal; the decimal forms of the hexadecimal
  // ones were converted by hand.
  struct Case {
    // The first field comes from the header's constant and the second is typed in separately, so a
    // changed constant fails here even if its name still matches.
    uint64_t id;
    uint64_t expected;
    const char* name;
  };
  const Case cases[] = {
      {LmUtils::EXT_TEXTURE, 2004353026, "EXT_TEXTURE"},
      {LmUtils::EXT_TEXTURE_FLOAT, 2005072101, "EXT_TEXTURE_FLOAT"},
      {LmUtils::EXT_TEXTURE_VECTOR, 2005072102, "EXT_TEXTURE_VECTOR"},
      {LmUtils::EXT_TEXTURE_MATRIX, 2005072103, "EXT_TEXTURE_MATRIX"},
      {LmUtils::EXT_TEXTURE_TRANSFORM, 2005072105, "EXT_TEXTURE_TRANSFORM"},
      {LmUtils::EXT_TEXTURE_INT, 2005072106, "EXT_TEXTURE_INT"},
      {LmUtils::EXT_RTTEX, 2010120102, "EXT_RTTEX"},
      {LmUtils::EXT_SETTABLE_PARAM, 3132808915u, "EXT_SETTABLE_PARAM"},
      {LmUtils::EXT_CLONEABLE_PARAM, 2011041500, "EXT_CLONEABLE_PARAM"},
      {LmUtils::EXT_DONTEXPORT, 137573634561u, "EXT_DONTEXPORT"},
      {LmUtils::EXT_EXPORTED_INTERFACE, 2006121501, "EXT_EXPORTED_INTERFACE"},
      {LmUtils::EXT_LUMO_PLUGINS_EXPORTER_EXTENDED, 0x2015112319, "EXT_LUMO_PLUGINS_EXPORTER_EXTENDED"},
      {LmUtils::EXT_LUMO_PLUGINS_EXPORTER_STREAM, 0x2019072801, "EXT_LUMO_PLUGINS_EXPORTER_STREAM"},
      {LmUtils::EXT_INTERPOLATING, 205311764856833u, "EXT_INTERPOLATING"},
      {LmUtils::EXT_PATH_PARAM, 0x1212131721, "EXT_PATH_PARAM"},
      {LmUtils::EXT_PARAM_VALUE, 2011040700, "EXT_PARAM_VALUE"},
      {LmUtils::EXT_PARAM_VALUE_ANIMATED, 2015042299, "EXT_PARAM_VALUE_ANIMATED"},
      {LmUtils::EXT_PROGRESS_CALLBACK_ONCE, 0x2020113014, "EXT_PROGRESS_CALLBACK_ONCE"},
  };
  // Equal sizes make an identity added to the table fail until it gets a row here.
  ASSERT_EQ(std::size(cases), std::size(LmUtils::kInterfaceIdentities));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.id, c.expected);
    EXPECT_STREQ(LmUtils::interfaceName(c.id), c.name);
    std::vector<std::string> journal;
    // The name is looked up by the identifier; the journal name passed here plays no part in
    // getInterfaceName().
    JournalInterface interface(c.id, c.name, &journal);
    EXPECT_STREQ(interface.getInterfaceName(), c.name);
  }
  // Identifiers compare as whole 64-bit numbers: the low word of EXT_INTERPOLATING names nothing.
  std::vector<std::string> journal;
  JournalInterface interpolating(LmUtils::EXT_INTERPOLATING, "interpolating", &journal);
  PluginBase object;
  object.addInterface(&interpolating, 0);
  EXPECT_EQ(object.getInterface(LmUtils::EXT_INTERPOLATING), &interpolating);
  EXPECT_EQ(object.getInterface(LmUtils::EXT_INTERPOLATING & 0xffffffffu), nullptr);
  EXPECT_EQ(LmUtils::interfaceName(LmUtils::EXT_INTERPOLATING & 0xffffffffu), nullptr);
  EXPECT_EQ(LmUtils::interfaceName(2012111201), nullptr);  // a host library's interface
  // Callers may query with either constant, so both must name the same extension.
  EXPECT_EQ(LmUtils::ProgressCallbackOnce::kInterfaceID, LmUtils::EXT_PROGRESS_CALLBACK_ONCE);
}
