// The render dialog's services to the panels that renderers and render effects show in it (the environment
// dialog hands one to an atmospheric effect's parameter panel, Atmospheric::CreateParamDialog): the time the
// dialog shows, and the rollouts the panels add there with CreateRParamMap2 (IParamMap2.h). The headless
// host's dialog is this class itself: it draws nothing and lists its rollouts. The panels are destroyed
// before their dialog. Left out: the renderer's own pages, pick modes, the dialog's window and the order of
// its rollouts.
#pragma once

#include <vector>

#include "platform/host/MaxTypes.h"

class IParamMap2;

class IRendParams {
 public:
  IRendParams() = default;
  virtual ~IRendParams() = default;
  IRendParams(const IRendParams&) = delete;
  IRendParams& operator=(const IRendParams&) = delete;

  // The host's current time.
  virtual TimeValue GetTime();
  // The rollouts created in this dialog and not yet destroyed, oldest first.
  std::vector<IParamMap2*> rollouts();
};
