// What the test plug-in libraries hold, for the tests that load them. Each library is TestPluginLib.cpp
// built with one of the KYX_TESTLIB_* switches.
#pragma once

#include <cstdint>

namespace TestPluginLibs {

// alpha: a type with one parameter of every type, a type answering the interfaces only plug-ins answer, a
// type whose identifier beta shares, and the image-file type the registry makes bitmap plug-ins of.
inline constexpr uint64_t kEveryParamID = 0x1001;
inline constexpr const char* kEveryParamName = "every_param";
inline constexpr const char* kEveryParamAliases = "allparams,every param";
inline constexpr uint64_t kPluginOnlyID = 0x1002;
inline constexpr const char* kPluginOnlyName = "plugin_only";
inline constexpr uint64_t kBitmapBufferID = 0x1003;
inline constexpr const char* kBitmapBufferName = "BitmapBuffer";
inline constexpr uint64_t kSharedID = 0x2000;
inline constexpr const char* kSharedAlphaName = "shared_alpha";
inline constexpr const char* kSharedAlphaAliases = "shared";
// beta
inline constexpr const char* kSharedBetaName = "shared_beta";
inline constexpr uint64_t kBetaOnlyID = 0x3001;
inline constexpr const char* kBetaOnlyName = "beta_only";
// twins: two types of one identifier
inline constexpr uint64_t kTwinID = 0x4000;

// The interfaces the plug-in-only type answers.
inline constexpr uint64_t kPluginOnlyInterfaces[] = {0x77770004,   0x2019051076, 2012111201,
                                                     0x2016081001, 0x2012111025, 0x2020072011};

// Parameter names of every_param, in definition order.
inline constexpr const char* kEveryParamNames[] = {"p_int",
                                                   "p_float",
                                                   "p_double",
                                                   "p_bool",
                                                   "p_vector",
                                                   "p_color",
                                                   "p_acolor",
                                                   "p_matrix",
                                                   "p_transform",
                                                   "p_string",
                                                   "p_object",
                                                   "p_texture",
                                                   "p_list",
                                                   "p_texture_float",
                                                   "p_texture_int",
                                                   "p_texture_vector",
                                                   "p_texture_matrix",
                                                   "p_texture_transform",
                                                   "out_texture",
                                                   "out_texture_float",
                                                   "out_texture_int",
                                                   "out_texture_vector",
                                                   "out_texture_matrix",
                                                   "out_texture_transform",
                                                   "p_int_list"};

// The list parameter of plugin_only, which answers the no-objects interface.
inline constexpr const char* kPluginOnlyListName = "items";

}  // namespace TestPluginLibs
