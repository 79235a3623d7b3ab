/*
 * Runs a progress window through one render: begin obtains it through the holder, and the later
 * calls work on the pointer kept there, so without a window they have no effect and update never
 * reports an abort.
 */
#include "max/render/ScanlineProgress.h"

#include "gui/win32/KestrixProgressWnd.h"

ScanlineProgress::~ScanlineProgress() {
  delete holder.window;
}

LmUtils::ProgressCallback* ScanlineProgress::begin() {
  KYXUtils::KestrixProgressWnd* window = getProgressWindow(&holder);
  if (!window) return nullptr;
  window->setProgress(0);
  window->start();
  return window;
}

void ScanlineProgress::message(const char* text) {
  if (holder.window) holder.window->setText(text);
}

bool ScanlineProgress::update(int done, int total) {
  KYXUtils::KestrixProgressWnd* window = holder.window;
  if (!window) return false;
  window->setTotal(total);
  window->setProgress(done);
  window->update();
  return window->getAbort() != 0;
}

void ScanlineProgress::end() {
  if (holder.window) holder.window->finish();
}
