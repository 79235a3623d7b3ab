/*
 * Checks a keyboard hook that notes key presses between polls, so that a short tap is not lost.
 * Injected keys reach the hook when the thread pumps its messages; a poll then answers true for a
 * noted press or a key still down, and uses up the note.
 */
#include <gtest/gtest.h>

#include "max/simulator/KeyboardWatch.h"
#include "platform/win32/TestHooks.h"

namespace {

// The hook runs while its thread asks for messages.
void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

struct KeyboardWatch : ::testing::Test {
  void SetUp() override {
    Win32Test::releaseAllKeys();
    ASSERT_TRUE(installKeyboardHook());
    // Runs what the releases above left waiting before the notes are cleared, so each test starts
    // with none.
    pump();
    resetKeyPolls();
  }
  void TearDown() override {
    removeKeyboardHook();
    Win32Test::releaseAllKeys();
    resetKeyPolls();
  }
};

TEST_F(KeyboardWatch, APressAndReleaseBetweenTwoPollsIsReportedOnce) {
  EXPECT_FALSE(pollEscKey());
  Win32Test::injectKey(VK_ESCAPE, true);
  Win32Test::injectKey(VK_ESCAPE, false);
  pump();
  EXPECT_TRUE(pollEscKey());
  EXPECT_FALSE(pollEscKey());
  EXPECT_FALSE(pollLeftShiftKey());

  // System keys count as well, and each key has its own note.
  Win32Test::injectKey(VK_LSHIFT, true, true);
  Win32Test::injectKey(VK_LSHIFT, false, true);
  pump();
  EXPECT_FALSE(pollEscKey());
  EXPECT_TRUE(pollLeftShiftKey());
  EXPECT_FALSE(pollLeftShiftKey());

  Win32Test::injectKey(VK_ESCAPE, true);
  Win32Test::injectKey(VK_ESCAPE, false);
  pump();
  resetKeyPolls();
  EXPECT_FALSE(pollEscKey());
}

TEST_F(KeyboardWatch, AKeyHeldDownIsReportedAtEveryPoll) {
  Win32Test::injectKey(VK_ESCAPE, true);
  // Nothing has been pumped yet, so this answer comes from the key being down, not from a note.
  EXPECT_TRUE(pollEscKey());
  EXPECT_TRUE(pollEscKey());
  Win32Test::injectKey(VK_ESCAPE, false);
  pump();
  // The pump lets the hook note the earlier press, which gives one last report after the release.
  EXPECT_TRUE(pollEscKey());
  EXPECT_FALSE(pollEscKey());
}

TEST_F(KeyboardWatch, NothingIsNotedOnceTheHookIsRemoved) {
  EXPECT_TRUE(isKeyboardHookInstalled());
  // Installing twice succeeds, and a single removal undoes both; removing again does no harm.
  EXPECT_TRUE(installKeyboardHook());
  removeKeyboardHook();
  EXPECT_FALSE(isKeyboardHookInstalled());
  removeKeyboardHook();
  Win32Test::injectKey(VK_ESCAPE, true);
  Win32Test::injectKey(VK_ESCAPE, false);
  pump();
  EXPECT_FALSE(pollEscKey());
}

}  // namespace
