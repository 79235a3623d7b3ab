/*
 * Presents the scene's list of atmospheric effects as one effect, and lets scripts append to that
 * list and read from it. The combined effect and the script functions all go to the core interface
 * on each call. Since the combined effect holds no list of its own, an added effect takes part
 * from the next Update or Shade.
 */
#include "platform/host/Atmospheric.h"

#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

#include <string>

namespace {

class SceneAtmosphere : public Atmospheric {
 public:
  void Update(TimeValue t, Interval& valid) override {
    Interface* ip = GetCOREInterface();
    // One interval passes through the effects in turn, so each can narrow it further; inactive
    // effects are updated too.
    for (int i = 0; i < ip->NumAtmospheric(); ++i)
      if (auto* a = dynamic_cast<Atmospheric*>(ip->GetAtmospheric(i))) a->Update(t, valid);
  }
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG) override {
    Interface* ip = GetCOREInterface();
    for (int i = 0; i < ip->NumAtmospheric(); ++i) {
      auto* a = dynamic_cast<Atmospheric*>(ip->GetAtmospheric(i));
      // Each effect works on the colour and transparency left by the one before: if two let
      // through 0.5 each, trans falls from 1 to 0.25.
      if (a && a->Active(sc.CurTime())) a->Shade(sc, p0, p1, color, trans, isBG);
    }
  }
};

// addAtmospheric <effect>: appends an atmospheric effect to the scene's list.
Value* addAtmosphericScript(Value** args, int count) {
  if (count != 1) throw ArgCountError(u"addAtmospheric", 1, positional_count(args, count));
  ReferenceTarget* effect = args[0]->kind == Value::Kind::Object ? args[0]->objectRef : nullptr;
  if (!effect || effect->SuperClassID() != ATMOSPHERIC_CLASS_ID)
    throw ConversionError(args[0], u"Atmospheric");
  GetCOREInterface()->AddAtmosphere(effect);
  return &ok;
}

Primitive addAtmosphericPrimitive(u"addAtmospheric", addAtmosphericScript);

// getAtmospheric <index>: the scene's effect at the one-based index.
Value* getAtmosphericScript(Value** args, int count) {
  if (count != 1) throw ArgCountError(u"getAtmospheric", 1, positional_count(args, count));
  Interface* ip = GetCOREInterface();
  const int index = args[0]->to_int();
  // Scripts count from 1 and the host's list from 0: with three effects, 3 reads entry 2, while 0
  // and 4 raise the error.
  if (index < 1 || index > ip->NumAtmospheric()) {
    const std::string digits = std::to_string(index);
    throw RuntimeError(u"getAtmospheric: no effect at index " + std::u16string(digits.begin(), digits.end()));
  }
  return Value::object(ip->GetAtmospheric(index - 1));
}

Primitive getAtmosphericPrimitive(u"getAtmospheric", getAtmosphericScript);

}  // namespace

Atmospheric* GetSceneAtmosphere() {
  static SceneAtmosphere* scene = new SceneAtmosphere;  // lives as long as the process
  return scene;
}
