#include <gtest/gtest.h>

#include "max/descriptors/ClassRegistry.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"

namespace {

// The grid texture, the particle shader, the particle-system node and the Active Bodies object, loaded or
// new.
TEST(ShaderSolverObjects, CreateMakesObjectsOfTheDescriptorsClassWithTheirBlocks) {
  for (int index : {5, 10, 25, 26}) {
    for (BOOL loading : {FALSE, TRUE}) {
      SCOPED_TRACE(index);
      auto* cd = static_cast<ClassDesc2*>(classDescriptorAt(index));
      auto* obj = static_cast<ReferenceTarget*>(cd->Create(loading));
      ASSERT_NE(obj, nullptr);
      EXPECT_EQ(obj->ClassID(), cd->ClassID());
      EXPECT_EQ(obj->SuperClassID(), cd->SuperClassID());
      ASSERT_EQ(cd->NumParamBlockDescs(), 1);
      ParamBlockDesc2* desc = cd->GetParamBlockDesc(0);
      // The grid texture also holds its coordinate generator's place, the particle shader its cutter's and
      // glass's mesh trees (none outside a render).
      EXPECT_EQ(obj->NumRefs(), index == 5 ? 2 : index == 10 ? 3 : 1);
      RefTargetHandle ref = obj->GetReference(desc->ref_no);
      ASSERT_NE(ref, nullptr);
      ASSERT_EQ(ref->SuperClassID(), PARAMETER_BLOCK2_CLASS_ID);
      auto* pb = static_cast<IParamBlock2*>(ref);
      EXPECT_EQ(pb->GetDesc(), desc);
      EXPECT_EQ(obj->GetParamBlockByID(desc->ID), pb);
      obj->DeleteThis();
    }
  }
}

}  // namespace
