/*
 * Checks how makers and targets hold on to each other in the host's reference system, and how the
 * global hold undoes and redoes. The tests link small recording classes through ReplaceReference,
 * send messages with NotifyDependents or delete a target, then read what each maker saw and in
 * which order destructors ran. A message goes from a target to its makers and, unless an answer
 * stops it, on to the makers' own dependents. Targets made with new are left to the reference
 * system to delete, and the log vector shows when that happens.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/ReferenceTarget.h"

namespace {

// A target that records its deletion.
class Target : public ReferenceTarget {
 public:
  // Keeps the pointers it is given, so the log must outlive the target. Without a log its deletion
  // goes unrecorded.
  explicit Target(std::vector<const char*>* log = nullptr, const char* name = "") : log(log), name(name) {}
  ~Target() override {
    if (log) log->push_back(name);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 private:
  std::vector<const char*>* log;
  const char* name;
};

// A maker with two references that answers messages as told.
class Maker : public ReferenceTarget {
 public:
  explicit Maker(std::vector<const char*>* log = nullptr) : log(log) {}
  ~Maker() override {
    if (log) log->push_back("maker");
  }
  // Two slots, so that one maker can refer to the same target twice.
  RefTargetHandle refs[2] = {nullptr, nullptr};
  RefResult answer = REF_SUCCEED;
  std::vector<RefMessage> seen;
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return refs[i]; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) override {
    // Recorded before the answer is chosen, so a message answered with REF_STOP still counts as
    // seen.
    seen.push_back(message);
    // The chosen answer goes to REFMSG_CHANGE alone; a deletion message still gets REF_SUCCEED,
    // whatever the test has set.
    return message == REFMSG_CHANGE ? answer : REF_SUCCEED;
  }

 protected:
  // Stores the pointer and nothing else. Tests go through ReplaceReference instead, which also
  // makes the maker a dependent of the target.
  void SetReference(int i, RefTargetHandle r) override { refs[i] = r; }

 private:
  std::vector<const char*>* log;
};

TEST(References, MakerThatAnswersAutoDeleteIsDeleted) {
  std::vector<const char*> log;
  INode node(u"Emitter");
  // On the heap because the answer REF_AUTO_DELETE gets it deleted; the test must not touch it
  // after the message.
  auto* maker = new Maker(&log);
  ASSERT_EQ(maker->ReplaceReference(0, &node), REF_SUCCEED);
  EXPECT_EQ(node.NumDependents(), 1);
  maker->answer = REF_AUTO_DELETE;
  node.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_STREQ(log[0], "maker");
  EXPECT_FALSE(node.HasDependents());
}

TEST(References, ChangesPropagateUnlessAMakerStopsThem) {
  Target leaf;
  Maker middle, top;
  middle.ReplaceReference(0, &leaf);
  top.ReplaceReference(1, &middle);
  // The chain is leaf, middle, top: top refers to middle alone, so it can hear of the leaf's
  // change only through middle.
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(top.seen.size(), 1u);
  middle.answer = REF_STOP;
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  // Middle hears the second change too, since its REF_STOP ends the message after it and not
  // before; top stays at one.
  EXPECT_EQ(middle.seen.size(), 2u);
  EXPECT_EQ(top.seen.size(), 1u);
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, FALSE);
  EXPECT_EQ(top.seen.size(), 1u);
}

TEST(References, ReplacingTheLastReferenceDeletesTheOldTarget) {
  std::vector<const char*> log;
  Maker maker;
  auto* a = new Target(&log, "a");
  auto* b = new Target(&log, "b");
  maker.ReplaceReference(0, a);
  // With a in both slots, replacing slot 0 leaves one reference, and a goes only when slot 1 is
  // dropped as well.
  maker.ReplaceReference(1, a);
  maker.ReplaceReference(0, b);
  EXPECT_TRUE(log.empty());  // a is still referenced by reference 1
  EXPECT_EQ(maker.FindRef(a), 1);
  maker.DeleteReference(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_STREQ(log[0], "a");
  // Out-of-range reference numbers are refused.
  EXPECT_EQ(maker.ReplaceReference(2, b), REF_FAIL);
  // Sets the target that the slot already holds. It must stay alive and registered, as the
  // iterator then still finds the maker.
  maker.ReplaceReference(0, b, FALSE);
  DependentIterator it(b);
  EXPECT_EQ(it.Next(), &maker);
  // Drops the last reference to b, which makes it the second entry in the log.
  maker.DeleteAllRefs();
  EXPECT_EQ(log.size(), 2u);
}

TEST(References, DeletedTargetIsClearedFromItsMakersAfterTheirMessage) {
  Maker maker;
  auto* t = new Target;
  maker.ReplaceReference(0, t);
  maker.ReplaceReference(1, t);
  t->DeleteMe();
  EXPECT_EQ(maker.refs[0], nullptr);
  EXPECT_EQ(maker.refs[1], nullptr);
  // One message for two references to the same target: a dependent is told once, not once per
  // slot.
  ASSERT_EQ(maker.seen.size(), 1u);
  EXPECT_EQ(maker.seen[0], REFMSG_TARGET_DELETED);
}

TEST(References, DestroyingAMakerLeavesNoDependentBehind) {
  INode node(u"Kept");
  {
    // Maker's own destructor only logs. When the base class destructor runs, Maker's overrides no
    // longer answer, so the node must lose its dependent without their help.
    Maker maker;
    maker.ReplaceReference(0, &node);
    EXPECT_TRUE(node.HasDependents());
  }
  EXPECT_FALSE(node.HasDependents());
}

// A restore object that writes fixed values instead of swapping them, and notes whether the hold
// says it is restoring at the time of the undo.
class SetFlag : public RestoreObj {
 public:
  SetFlag(int* target, int undoValue, int redoValue, bool* sawRestoring)
      : target(target), undoValue(undoValue), redoValue(redoValue), sawRestoring(sawRestoring) {}
  void Restore(int) override {
    *target = undoValue;
    *sawRestoring = theHold.Restoring();
  }
  void Redo() override { *target = redoValue; }

 private:
  int* target;
  int undoValue, redoValue;
  bool* sawRestoring;
};

TEST(Hold, UndoRunsWithTheRestoringFlag) {
  int value = 1;
  bool sawRestoring = false;
  EXPECT_FALSE(theHold.RestoreOrRedoing());
  theHold.Begin();
  EXPECT_TRUE(theHold.Holding());
  // The test makes the change itself; the restore object only knows how to go back to 1 and
  // forward to 2.
  value = 2;
  theHold.Put(new SetFlag(&value, 1, 2, &sawRestoring));
  theHold.Accept(u"Change");
  EXPECT_FALSE(theHold.Holding());
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(sawRestoring);
  EXPECT_FALSE(theHold.Restoring());
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(value, 2);
  // Put outside Begin/Accept records nothing.
  theHold.Put(new SetFlag(&value, 7, 7, &sawRestoring));
  // This undo takes back the change that was redone above. The next one finds nothing, which shows
  // that the object with the 7s was not recorded.
  EXPECT_TRUE(theHold.Undo());
  EXPECT_FALSE(theHold.Undo());
}

}  // namespace

namespace {

// A maker whose deletion drops the last reference to the target that is messaging it.
TEST(References, TargetWhoseLastMakerAsksToBeDeletedGoesAfterItsMessage) {
  std::vector<const char*> log;
  auto* target = new Target(&log, "target");
  auto* maker = new Maker(&log);
  maker->ReplaceReference(0, target);
  maker->answer = REF_AUTO_DELETE;
  target->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  // The maker logs first, as its destructor body runs before its reference is let go. The target
  // is still inside NotifyDependents then, so its own deletion has to wait until that is done with
  // it.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_STREQ(log[0], "maker");
  EXPECT_STREQ(log[1], "target");
}

// An owner that sets a further value while it handles a change still hears of that change.
TEST(References, NestedChangesReachTheDependents) {
  Target leaf;
  Maker maker;
  maker.ReplaceReference(0, &leaf);
  struct Relay : Maker {
    Target* source = nullptr;
    RefResult NotifyRefChanged(const Interval& i, RefTargetHandle h, PartID& p, RefMessage m,
                               BOOL b) override {
      // Recorded first, because the test on the count in the next line depends on it.
      Maker::NotifyRefChanged(i, h, p, m, b);
      // Sends only on the first message. The nested one raises the count to 2, so the relay does
      // not call itself without end.
      if (seen.size() == 1) source->NotifyDependents(FOREVER, PART_ALL, REFMSG_USER);
      return REF_SUCCEED;
    }
  } relay;
  relay.source = &leaf;
  relay.ReplaceReference(0, &leaf);
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  ASSERT_EQ(relay.seen.size(), 2u);
  EXPECT_EQ(relay.seen[1], REFMSG_USER);
  // The plain maker also gets both messages, the change and the nested one; their order is not
  // checked for it.
  EXPECT_EQ(maker.seen.size(), 2u);
}

// Pins the values as plain numbers, so that renumbering a constant fails here.
TEST(References, MessageNumbersAreThoseOfTheParts) {
  EXPECT_EQ(REFMSG_CHANGE, 0x50u);
  EXPECT_EQ(REFMSG_TARGET_DELETED, 0x20u);
  EXPECT_EQ(REFMSG_REF_DELETED, 0x103u);
}

TEST(References, DroppingAReferenceTellsTheOtherDependentsOnly) {
  Target target;
  Maker first, second, above;
  first.ReplaceReference(0, &target);
  second.ReplaceReference(0, &target);
  above.ReplaceReference(0, &second);
  // The one that lets go hears nothing, while second, still a dependent, gets the message.
  first.DeleteReference(0);
  EXPECT_TRUE(first.seen.empty());
  EXPECT_EQ(second.seen, (std::vector<RefMessage>{REFMSG_REF_DELETED}));
  EXPECT_TRUE(above.seen.empty());  // not passed on
  // The last dependent letting go hears nothing: there is nobody left to tell.
  second.ReplaceReference(0, nullptr, FALSE);
  EXPECT_EQ(second.seen.size(), 1u);
}

// A maker that asks to be deleted when its target goes, as the scene bodies do.
class AutoDeleteOnTargetDeleted : public Maker {
 public:
  using Maker::Maker;
  RefResult NotifyRefChanged(const Interval& i, RefTargetHandle h, PartID& p, RefMessage m, BOOL b) override {
    Maker::NotifyRefChanged(i, h, p, m, b);
    // Maker's answer is dropped: this class decides by the message alone.
    return m == REFMSG_TARGET_DELETED ? REF_AUTO_DELETE : REF_SUCCEED;
  }
};

TEST(References, AMakerThatAnswersAutoDeleteToTargetDeletedIsDeleted) {
  std::vector<const char*> log;
  auto* target = new Target(&log, "target");
  auto* maker = new AutoDeleteOnTargetDeleted(&log);
  Maker keeper;
  maker->ReplaceReference(0, target);
  keeper.ReplaceReference(0, target);
  // The deletion message makes the first maker ask for its own deletion, so it is logged before
  // the target, while the keeper survives with its slot cleared.
  target->DeleteMe();
  EXPECT_EQ(log, (std::vector<const char*>{"maker", "target"}));
  EXPECT_EQ(keeper.refs[0], nullptr);
  // The keeper heard of the deletion, and of no dropped reference while the target went.
  EXPECT_EQ(keeper.seen, (std::vector<RefMessage>{REFMSG_TARGET_DELETED}));
}

// An object whose change a node passes on.
class ChangingObject : public GeomObject {
 public:
  // Gives the test a way to send a change from the object itself.
  void change() { NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }
};

TEST(References, ANodePassesItsObjectsChangesOnButNotItsMoves) {
  INode node(u"Ball");
  auto* obj = new ChangingObject;
  node.SetObjectRef(obj);
  Maker watcher;
  watcher.ReplaceReference(0, &node);
  obj->change();
  EXPECT_EQ(watcher.seen, (std::vector<RefMessage>{REFMSG_CHANGE}));
  Matrix3 tm;
  tm.SetTrans(Point3(1.0f, 2.0f, 3.0f));
  // A move sends the watcher no message, so the count stays at the one from the object's change.
  node.SetNodeTM(0, tm);
  EXPECT_EQ(watcher.seen.size(), 1u);
}

}  // namespace
