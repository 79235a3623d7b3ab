// The renderer's global settings as the "Settings..." blocks a full lmscene write puts before the plug-ins.
#pragma once

#include <functional>
#include <string>

namespace LmUtils {

struct LumoParams;
class LumoSettingsHolder;
class LmsceneNumbers;

// Appends the blocks to out. typePresent answers whether a plug-in of the named type is part of the write:
// such a scene keeps its own settings plug-in and gets no generated block of that type. time is the time of
// the write (the frame list of an animation numbered in its file name). Without params every renderer
// parameter reads as zero.
void writeSettingsBlocks(std::string& out, LmsceneNumbers& numbers, const LumoParams* params,
                         const LumoSettingsHolder& settings,
                         const std::function<bool(const char*)>& typePresent, double time);

}  // namespace LmUtils
