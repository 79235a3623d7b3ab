/*
 * Passes timer ticks to the owner, dropping them when it is null.
 */
#include "gui/kit/backend/Timer.h"

namespace KYXGUI {

void Timer::Notify() {
  if (owner) owner->OnTimer(timerId);
}

}  // namespace KYXGUI
