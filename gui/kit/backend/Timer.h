// A kit window's timer: each tick calls the window's OnTimer with the timer's id.
#pragma once

#include <wx/timer.h>

#include <cstdint>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class Timer : public wxTimer {
 public:
  Timer(GenWnd* owner, int32_t timerId) : owner(owner), timerId(timerId) {}
  void Notify() override;

  GenWnd* owner;
  int32_t timerId;
};

}  // namespace KYXGUI
