// The threads on which the plug-in may show dialogs: the thread that loaded it, the thread that last
// announced itself before showing a message, and up to ten more registered by the widget kit.
//
// The record is plain data because its address is handed to the companion renderer library, which reads the
// same fields. Fields are read without a lock; each is written as one atomic store, so a reader sees an old
// or a new thread id, and an id of 0 matches no thread.
#pragma once

#include <cstdint>

struct GuiThreadRegistry {
  static constexpr int32_t kMaxExtraThreads = 10;

  uint32_t mainThreadId;
  uint32_t messageThreadId;
  uint32_t extraThreadIds[kMaxExtraThreads];
  // Entries of extraThreadIds in use: 0 to kMaxExtraThreads.
  int32_t extraCount;
};

// The process-wide record, made zero-filled on the first call and kept until the process ends.
GuiThreadRegistry* getGuiThreadRegistry();

// Records the calling thread as the main thread; called once at DLL attach, before anything shows a message.
void registerMainUIThread();
// Allows the thread to show the message it is about to show (the latest announcement wins).
void setMessageThread(uint32_t threadId);
// Adds a thread once; beyond the tenth further thread a registration is ignored.
void registerUIThread(uint32_t threadId);
// Whether the calling thread may show dialogs.
bool isUIThread();
