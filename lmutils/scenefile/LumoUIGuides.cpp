/*
 * Creates and deletes the default guides object, and checks a plug-in's parameters by parsing
 * their guides texts in turn and looking up the parameter names found there. The check stops at
 * the first failure and answers an empty ErrorCode when the parameters pass or there is no
 * parameter list.
 */
#include "lmutils/scenefile/LumoUIGuides.h"

#include <utility>

#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scenefile/DefaultUIGuides.h"

namespace LmUtils {

LumoUIGuides* newDefaultLumoUIGuides(LumoUIGuidesCurrentParameterValues* currentValues) {
  return new DefaultUIGuides(currentValues);
}

void deleteDefaultLumoUIGuides(LumoUIGuides* guides) {
  delete guides;
}

ErrorCode checkPluginUIGuides(LumoPluginDesc* pluginDesc) {
  constexpr const char* kWhere = "LmUtils::checkPluginUIGuides";
  if (pluginDesc == nullptr || pluginDesc->paramListDesc == nullptr) return ErrorCode();
  const LumoParameterListDesc& params = *pluginDesc->paramListDesc;
  for (int i = 0; i < params.getParamCount(); ++i) {
    const ParamDef* def = params.getParamDef(i);
    const char* name = def->name != nullptr ? def->name : "";
    // Null is enough for the current values here, since the check only parses and never asks
    // isEnabled or isHidden.
    DefaultUIGuides guides(nullptr);
    ErrorCode error = guides.parse(def->uiGuides);
    // A non-null head marks an ErrorCode that carries an error.
    if (error.head != nullptr) {
      return ErrorCode(std::move(error), kWhere, -1, "param: \"%s\": Failed to parse UI Guides", name);
    }
    for (int k = 0; k < guides.getOverridesCount(); ++k) {
      if (params.findParamDef(guides.getOverride(k)) == nullptr) {
        return ErrorCode(kWhere, -1, "param: \"%s\": UI Guide override non-existing parameter", name);
      }
    }
    if (guides.hasOverridenBy() && params.findParamDef(guides.getOverridenBy()) == nullptr) {
      return ErrorCode(kWhere, -1, "param: \"%s\": UI Guide overridenBy non-existing parameter", name);
    }
  }
  return ErrorCode();
}

}  // namespace LmUtils
