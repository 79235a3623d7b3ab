/*
 * Turns a string id from the helper range into its text through a table indexed by the id's offset
 * from IDS_HP_FIRST.
 */
#include "max/descriptors/HelperParamStrings.h"

namespace {

// Entries must stand in the order of HelperParamStringId, because only position ties a text to its
// id.
constexpr const MCHAR* kHelperTexts[] = {
    u"Parameters",
    u"Disabled",
    u"Temperature",
    u"Smoke",
    u"Fuel",
    u"Velocity",
    u"RGB",
    u"Viscosity",
    u"Velocity X",
    u"Velocity Y",
    u"Velocity Z",
    u"RGB Red",
    u"RGB Green",
    u"RGB Blue",
    u"Size",
    u"Age",
    u"Increase",
    u"Decrease",
    u"Set To",
    u"Greater Than",
    u"Less Than",
    u"Equal",
    u"And",
    u"Or",
    u"Add",
    u"Subtract",
    u"Multiply",
    u"Divide",
    u"Number",
    u"Random Between",
    u"Channel",
    u"Distance To",
    u"Texture Intensity",
    u"Biggest",
    u"Absolute Time",
    u"Particle Age",
    u"Time Source",
    u"Temperature/Liquid",
    u"Equal",
    u"Proportional",
    u"Voronoi",
    u"X",
    u"Y",
    u"Z",
    u"Length",
    u"Linear",
    u"Direct Time",
    u"Loop",
    u"None",
    u"Inverse Distance",
    u"Inverse Square",
    u"Spherical",
};
// Catches a missing or extra text, but not two that are swapped.
static_assert(sizeof(kHelperTexts) / sizeof(kHelperTexts[0]) == IDS_HP_LAST - IDS_HP_FIRST,
              "one text per string id");

}  // namespace

// The range check keeps the index inside the table, with IDS_HP_LAST itself excluded. For example,
// 42003 gives index 2, Temperature.
const MCHAR* getHelperParamString(StringResID id) {
  if (id < IDS_HP_FIRST || id >= IDS_HP_LAST) return nullptr;
  return kHelperTexts[id - IDS_HP_FIRST];
}
