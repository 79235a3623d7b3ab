// The build-revision parameter: a process-wide string map, made when the library loads, that holds the one
// key "lumorevision" with " <build date> <build time>" as the compiler writes them (" Mar  5 2024 10:11:12").
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"

namespace LmUtils {

constexpr const char* kRevisionKey = "lumorevision";

StringHashMap<CharString>& getRevisionParams();

}  // namespace LmUtils
