/*
 * Maps the string ids to their texts by position in one array, answering an empty text for ids
 * outside the range.
 */
#include "max/descriptors/DescriptorStrings.h"

namespace {

// The order must match DescriptorStringId entry for entry, since an id finds its text by its
// distance from IDS_NONE: 40003 is index 2, "Vertex Color".
constexpr const MCHAR* kTexts[] = {
    u"None",
    u"Texture Map",
    u"Vertex Color",
    u"No Variation",
    u"Along U",
    u"Along V",
    u"Along W",
    u"Along Grid Normal",
    u"Along Object Normal",
    u"Along World Normal",
    u"Absolute Time",
    u"Particle Age",
    u"Volume Inject",
    u"Volume Brush",
    u"Surface Force",
    u"Drag",
    u"Foam",
    u"Splash",
    u"Sphere, 1 Voxel",
    u"Sphere, Particle Size",
    u"Sphere, custom size",
    u"Use Particle Shape",
    u"Random",
    u"Position X",
    u"Position Y",
    u"Position Z",
    u"Normal X",
    u"Normal Y",
    u"Normal Z",
    u"Velocity X",
    u"Velocity Y",
    u"Velocity Z",
    u"Velocity",
    u"Particle Size",
    u"Object",
    u"Grid",
    u"World",
    u"Circumscribed Voxels",
    u"Center",
    u"Inscribed Voxels",
    u"Default",
    u"Mass (kg)",
    u"Density (kg/m3)",
};
// This catches a missing or surplus text, but not two texts that have changed places.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == IDS_LAST - IDS_NONE, "one text per string id");

}  // namespace

const MCHAR* getDescriptorString(StringResID id) {
  if (id < IDS_NONE || id >= IDS_LAST) return u"";
  return kTexts[id - IDS_NONE];
}
