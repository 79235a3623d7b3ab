/*
 * Checks how script-callable functions are described and invoked, and how classes are registered
 * and create objects. MixinDesc lists functions and attaches itself to a class descriptor, while
 * Mixin points to that list and does the work when Invoke passes a listed id to _dispatch_fn.
 * GlobalInterface is list and implementation in one, and can be found in the core registry while
 * it exists. The class directory and that registry outlast a test, so whatever a test adds has to
 * be gone before its local descriptors are destroyed.
 */
#include <gtest/gtest.h>

#include "HostFixtures.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"

namespace {

constexpr Interface_ID kMixinId(0x6a1b0c01, 0x2d3e4f05);
constexpr Interface_ID kStaticId(0x6a1b0c02, 0x2d3e4f06);

enum { fn_getVersion = 5, fn_getSmoke = 10 };

// A mixin descriptor with two functions, as a class's scripting interface lists them.
class MixinDesc : public FPInterfaceDesc {
 public:
  // Handing the class descriptor to the base attaches this list to it, and destruction detaches
  // it, so the class descriptor must live longer.
  explicit MixinDesc(ClassDesc* cd) : FPInterfaceDesc(kMixinId, u"kyx", 0, cd, FP_MIXIN) {
    AppendFunction(fn_getVersion, u"getVersion", 0, TYPE_STRING);
    AppendFunction(fn_getSmoke, u"getSmoke", 0, TYPE_FLOAT, 0, {{u"point", 0, TYPE_POINT3}});
  }
};

class Mixin : public FPMixinInterface {
 public:
  explicit Mixin(FPInterfaceDesc* d) : desc(d) {}
  FPInterfaceDesc* GetDesc() override { return desc; }
  // Counts entries into _dispatch_fn, which shows whether a call with an unknown id got that far.
  int calls = 0;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    ++calls;
    switch (fid) {
      case fn_getVersion:
        result.Load(u"2.0");
        return FPS_OK;
      case fn_getSmoke: {
        // An empty parameter list raises the host's invalid-index error here.
        const Point3& at = p->params[0].p;
        result.Load(at.x + at.y + at.z);
        return FPS_OK;
      }
    }
    return FPS_NO_SUCH_FUNCTION;
  }

 private:
  FPInterfaceDesc* desc;
};

class GlobalInterface : public FPStaticInterface {
 public:
  // FP_CORE puts the object into the core registry during construction, with no class descriptor
  // as owner.
  GlobalInterface() : FPStaticInterface(kStaticId, u"IKestrix", 0, nullptr, FP_CORE) {
    AppendFunction(0, u"getCopyrightsString", 0, TYPE_STRING);
  }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*) override {
    if (fid != 0) return FPS_NO_SUCH_FUNCTION;
    result.Load(u"(c)");
    return FPS_OK;
  }
};

TEST(FunctionPublishing, DispatchByIdAndUnknownIds) {
  TestOwnerDesc cd;
  MixinDesc desc(&cd);
  Mixin mixin(&desc);
  EXPECT_EQ(mixin.GetID(), kMixinId);

  FPValue result;
  EXPECT_EQ(mixin.Invoke(fn_getVersion, result), FPS_OK);
  EXPECT_EQ(result.type, TYPE_STRING);
  EXPECT_EQ(std::u16string(result.s), u"2.0");

  FPParams params;
  FPValue point;
  point.Load(Point3(1.0f, 2.0f, 4.0f));
  params.params.Append(1, &point);
  EXPECT_EQ(mixin.Invoke(fn_getSmoke, result, &params), FPS_OK);
  // The sum of the coordinates, 1 + 2 + 4.
  EXPECT_EQ(result.f, 7.0f);

  int before = mixin.calls;
  // None of these ids is in the descriptor, so Invoke refuses them itself and the call count stays
  // the same.
  for (FunctionID unknown : {14, -1, 6}) EXPECT_EQ(mixin.Invoke(unknown, result), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(mixin.calls, before);

  FPParams none;
  EXPECT_THROW(mixin.Invoke(fn_getSmoke, result, &none), MAXException);

  EXPECT_EQ(desc.FindFn(u"getSmoke"), fn_getSmoke);
  EXPECT_EQ(desc.FindFn(u"nothing"), -1);
  // The id is already taken, so the new name does not help.
  EXPECT_FALSE(desc.AppendFunction(fn_getSmoke, u"twice", 0, TYPE_VOID));
}

TEST(FunctionPublishing, MixinDescriptorJoinsItsClassAndCoreInterfacesTheRegistry) {
  TestOwnerDesc cd;
  {
    MixinDesc desc(&cd);
    ASSERT_EQ(cd.NumInterfaces(), 1);
    EXPECT_EQ(cd.GetInterfaceAt(0), &desc);
    EXPECT_EQ(cd.GetInterface(kMixinId), &desc);
    EXPECT_EQ(cd.GetInterface(u"kyx"), &desc);
    EXPECT_EQ(cd.GetInterface(u"other"), nullptr);
    EXPECT_THROW(cd.GetInterfaceAt(1), MAXException);
  }
  EXPECT_EQ(cd.NumInterfaces(), 0);

  // Compared with the earlier count instead of zero, since other core interfaces may already be
  // registered.
  int before = NumCOREInterfaces();
  {
    GlobalInterface global;
    EXPECT_EQ(GetCOREInterface(kStaticId), &global);
    FPValue result;
    EXPECT_EQ(GetCOREInterface(kStaticId)->Invoke(0, result), FPS_OK);
    EXPECT_EQ(std::u16string(result.s), u"(c)");
    EXPECT_EQ(global.Invoke(3, result), FPS_NO_SUCH_FUNCTION);
  }
  EXPECT_EQ(GetCOREInterface(kStaticId), nullptr);
  EXPECT_EQ(NumCOREInterfaces(), before);
}

TEST(ClassDirectory, CreatesObjectsByIdentityAndByName) {
  TestOwnerDesc cd;
  // P_AUTO_CONSTRUCT, with the last argument as the reference slot, gives each new object its
  // parameter block. That is why the objects made below already have one.
  ParamBlockDesc2 pbd(0x1234, u"Owner Desc", 0, &cd, P_AUTO_CONSTRUCT, 0);
  pbd.AddParam(0, u"iconsize", TYPE_FLOAT, 0).Default(5.0f);
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  ASSERT_TRUE(dir.AddClass(&cd));
  EXPECT_FALSE(dir.AddClass(&cd));
  EXPECT_FALSE(dir.AddClass(nullptr));
  EXPECT_EQ(dir.FindClass(HELPER_CLASS_ID, kOwnerClassId), &cd);
  // The superclass must match as well as the class id.
  EXPECT_EQ(dir.FindClass(GEOMOBJECT_CLASS_ID, kOwnerClassId), nullptr);
  EXPECT_EQ(dir.FindClassByName(u"KyxTestOwner"), &cd);
  EXPECT_EQ(dir.FindClassByName(u"TestOwner"), &cd);
  EXPECT_EQ(dir.CreateInstanceByName(u"NoSuchClass"), nullptr);

  for (void* made :
       {dir.CreateInstanceByName(u"KyxTestOwner"), CreateInstance(HELPER_CLASS_ID, kOwnerClassId)}) {
    auto* owner = static_cast<TestOwner*>(made);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(owner->block, nullptr);
    EXPECT_EQ(owner->block->GetFloat(0), 5.0f);
    // The caller owns what the directory creates, so each object is deleted here.
    owner->DeleteMe();
  }
  // The directory keeps the pointer to cd, which is a local, so it must be removed before the test
  // returns.
  dir.RemoveClass(&cd);
  EXPECT_EQ(dir.FindClassByName(u"KyxTestOwner"), nullptr);

  EXPECT_STREQ(reinterpret_cast<const char*>(cd.NonLocalizedClassName()),
               reinterpret_cast<const char*>(cd.ClassName()));
  EXPECT_EQ(cd.InitialRollupPageState(), 0x7fffffffu);
  EXPECT_EQ(cd.GetParamBlockDesc(1), nullptr);
}

}  // namespace
