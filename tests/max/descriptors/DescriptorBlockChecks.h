// Checks that hold for every parameter-block description: ids and names unique (names without regard to
// case, as scripts find them), numeric defaults inside their ranges.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "platform/host/ParamBlockDesc2.h"

inline std::string asciiLower(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c & 0x7f)));
  return out;
}

inline void expectBlockInvariants(ParamBlockDesc2& d) {
  std::set<ParamID> ids;
  std::set<std::string> names;
  for (int i = 0; i < d.Count(); ++i) {
    const ParamDef& p = d.GetParamDefByIndex(i);
    const std::string name = asciiLower(p.int_name);
    SCOPED_TRACE(name);
    EXPECT_TRUE(ids.insert(p.ID).second) << "id " << p.ID << " twice";
    EXPECT_TRUE(names.insert(name).second) << "name twice";
    EXPECT_FALSE(name.empty());
    if (!p.has_range) continue;
    EXPECT_LE(p.range_low, p.range_high);
    switch (base_type(p.type)) {
      case TYPE_INT:
      case TYPE_BOOL:
        EXPECT_GE(p.def_i, p.range_low);
        EXPECT_LE(p.def_i, p.range_high);
        break;
      case TYPE_FLOAT:
      case TYPE_WORLD:
        EXPECT_GE(p.def_f, p.range_low);
        EXPECT_LE(p.def_f, p.range_high);
        break;
      default:
        break;
    }
  }
}
