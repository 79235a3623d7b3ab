/*
 * Builds, during static initialisation, the validators and accessors that parameter blocks share.
 * Two helpers turn brace lists of parameter names into the arrays MCAccessor takes. Accessors can
 * be chained through their last argument, so one parameter change can reach a second accessor, and
 * definition order here is construction order.
 */
#include "max/simulator/SharedParamObjects.h"

#include <initializer_list>

#include "max/simulator/KestrixIds.h"
#include "platform/host/INode.h"

namespace {

// The array holds the pointers and not the text, so the names must outlive it; the string literals
// passed below do.
KYXUtils::KyxArray<const char*> channelList(std::initializer_list<const char*> names) {
  KYXUtils::KyxArray<const char*> list;
  for (const char* name : names) list.append(name);
  return list;
}

MCAccessor makeAccessor(const char* selector, std::initializer_list<const char*> channels, int firstIndex,
                        int blockIndex, MapID mapId, const char* face, PBAccessor* next) {
  KYXUtils::KyxArray<const char*> list = channelList(channels);
  return MCAccessor(selector, list, firstIndex, blockIndex, mapId, face, next);
}

}  // namespace

IEValidator activeBodyIEValidator;
IEValidator simulatorIEValidator;
ValidatorForces forceListValidator;
TriMeshValidator geometryValidator;
SimComponentMax::ParamChangeAccessor simChangeAccessor;
ParticleExpander simulatorParticleExpander(1, true);

MCAccessor adaptivityAccessor1 = makeAccessor("adaptive", {"adapt_t", "adapt_s", "adapt_v", "adapt_fl"}, 1, 1,
                                              9, "grid_treshold", nullptr);
MCAccessor adaptivityAccessor2 = makeAccessor("adaptive", {"adapt_t", "adapt_s", "adapt_v", "adapt_fl"}, 1, 1,
                                              9, "grid_treshold", &simChangeAccessor);
MCAccessor surfaceLevelAccessor = makeAccessor(
    "sarg", {"surflevel_m", "surflevel_t", "surflevel_s", "surflevel_v", "surflevel_fl", "surflevel_visc"}, 0,
    0, 0, "surflevel", nullptr);
// smoothingSwitchAccessor is constructed after this object, so at this point only its address may
// be used, not its contents.
MCAccessor smoothingAccessor =
    makeAccessor("sm_ch", {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"}, 0, 0, 4,
                 "smoothprm_face", &smoothingSwitchAccessor);
MCAccessor smoothingSwitchAccessor = makeAccessor(
    "sm_ch",
    {"enablesmoothtemp", "enablesmoothsmoke", "enablesmoothuvw", "enablesmoothfuel", "enablesmoothvel"}, 0, 0,
    4, "smoothenable_face", nullptr);
