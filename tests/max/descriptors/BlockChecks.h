// Checks that every block description must pass, and the objects a descriptor makes, shared by the tests of
// the helper and render classes' blocks.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "max/descriptors/ClassRegistry.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/ReferenceTarget.h"

namespace BlockChecks {

// Ids and internal names unique, every numeric default inside its range.
inline void expectSoundBlock(ParamBlockDesc2& pbd) {
  SCOPED_TRACE(std::string(pbd.int_name.begin(), pbd.int_name.end()));
  std::set<ParamID> ids;
  std::set<std::u16string> names;
  for (int i = 0; i < pbd.Count(); ++i) {
    ParamDef& def = pbd.GetParamDefByIndex(i);
    EXPECT_TRUE(ids.insert(def.ID).second) << "id " << def.ID;
    EXPECT_TRUE(names.insert(def.int_name).second) << "parameter " << def.ID;
    if (!def.has_range) continue;
    const ParamType2 t = base_type(def.type);
    const float value = t == TYPE_INT ? static_cast<float>(def.def_i) : def.def_f;
    if (t == TYPE_INT || t == TYPE_FLOAT || t == TYPE_WORLD) {
      EXPECT_GE(value, def.range_low) << "parameter " << def.ID;
      EXPECT_LE(value, def.range_high) << "parameter " << def.ID;
    }
  }
}

// The descriptor's block of that id, with its parameter count, flags and reference number checked.
inline ParamBlockDesc2* expectBlock(ClassDesc2* cd, BlockID id, int count, int flags, int refNo) {
  ParamBlockDesc2* pbd = cd->GetParamBlockDescByID(id);
  EXPECT_NE(pbd, nullptr) << "block " << id;
  if (!pbd) return nullptr;
  EXPECT_EQ(pbd->Count(), count) << "block " << id;
  EXPECT_EQ(pbd->flags, flags) << "block " << id;
  EXPECT_EQ(pbd->ref_no, refNo) << "block " << id;
  expectSoundBlock(*pbd);
  return pbd;
}

// The object the registry's entry makes: the descriptor's identity and each block at its reference number.
// Answers it for further checks; the caller deletes it.
inline ReferenceTarget* expectLeastObject(int index) {
  SCOPED_TRACE(index);
  ClassDesc* plain = classDescriptorAt(index);
  auto* made = static_cast<ReferenceTarget*>(plain->Create(FALSE));
  EXPECT_NE(made, nullptr);
  if (!made) return nullptr;
  EXPECT_EQ(made->ClassID(), plain->ClassID());
  EXPECT_EQ(made->SuperClassID(), plain->SuperClassID());
  // A plain descriptor describes no blocks.
  auto* cd = dynamic_cast<ClassDesc2*>(plain);
  const int blocks = cd ? cd->NumParamBlockDescs() : 0;
  // The four textures also hold a coordinate generator's place, after their block.
  const Class_ID id = made->ClassID();
  const int generators = id == KestrixIds::kOceanTexClassId || id == KestrixIds::kFoamTexClassId ||
                                 id == KestrixIds::kKestrixGridTexMaxClassId ||
                                 id == KestrixIds::kKestrixParticleTexMaxClassId
                             ? 1
                             : 0;
  // The particle shader also holds its cutter's and glass's mesh trees (none outside a render).
  const int meshTrees = id == KestrixIds::kParticleShaderMaxGUIClassId ? 2 : 0;
  EXPECT_EQ(made->NumRefs(), blocks + generators + meshTrees);
  for (int i = 0; i < blocks; ++i) {
    ParamBlockDesc2* pbd = cd->GetParamBlockDesc(i);
    auto* pb = static_cast<IParamBlock2*>(made->GetReference(pbd->ref_no));
    EXPECT_NE(pb, nullptr) << "reference " << pbd->ref_no;
    if (pb) {
      EXPECT_EQ(pb->GetDesc(), pbd);
    }
    EXPECT_EQ(made->GetParamBlockByID(pbd->ID), pb);
  }
  return made;
}

}  // namespace BlockChecks
