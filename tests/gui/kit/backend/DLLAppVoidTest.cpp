/*
 * Checks the back end that works without real windows, where each request is carried out inside
 * the call itself. Creating a window gives it a native record and calls OnCreate at once, and
 * closing or destroying it takes effect before the call returns. Callbacks run directly too, and
 * differ only in who deletes them. Some tests use the shared instance, and the UI metrics are
 * global, so whatever a test changes there it has to put back.
 */
#include "gui/kit/backend/DLLAppVoid.h"

#include <gtest/gtest.h>

#include "gui/kit/UIMetrics.h"

using namespace KYXGUI;

namespace {

struct CountingWnd : GenWnd {
  int creates = 0;
  int closes = 0;
  int OnCreate() override { return ++creates, -1; }
  int OnClose() override { return ++closes, 0; }
  // An empty Release lets the window live on the stack and be read after DestroyWnd.
  void Release() override {}
};

// Results go through pointers to the test's variables because execAsync deletes the callback,
// after which its own members could not be read.
struct CountedCallback : ExecuteCallback {
  int* runs;
  int* deletes;
  GUIHandler** seen;
  CountedCallback(int* runs, int* deletes, GUIHandler** seen) : runs(runs), deletes(deletes), seen(seen) {}
  ~CountedCallback() override { ++*deletes; }
  void execute(GUIHandler* handler) override {
    ++*runs;
    *seen = handler;
  }
};

TEST(DLLAppVoid, CreateGivesANativeRecordAndCallsOnCreate) {
  DLLAppVoid& handler = DLLAppVoid::instance();
  GenWnd parentWnd;
  CountingWnd w;
  EXPECT_EQ(w.Create(&handler, &parentWnd, "t", 0, 0, 1, 0, 0, 5, 5, 0, 0), 0);
  EXPECT_NE(w.nativeWindow, nullptr);
  EXPECT_EQ(w.handler, &handler);
  EXPECT_EQ(w.parent, &parentWnd);
  EXPECT_EQ(w.creates, 1);
  EXPECT_EQ(w.Close(), -1);
  EXPECT_EQ(w.closes, 1);
  EXPECT_EQ(handler.Close(nullptr, true), 0);
  EXPECT_EQ(w.DestroyWnd(), -1);
  EXPECT_EQ(w.nativeWindow, nullptr);
  EXPECT_EQ(w.type, 1000);
}

TEST(DLLAppVoid, CallsRunAtOnceAndAsynchronousOnesAreDeleted) {
  DLLAppVoid& handler = DLLAppVoid::instance();
  int runs = 0, deletes = 0;
  GUIHandler* seen = nullptr;
  {
    CountedCallback onStack(&runs, &deletes, &seen);
    handler.execSync(&onStack, 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(deletes, 0) << "the caller owns a synchronous callback";
  }
  EXPECT_EQ(seen, &handler);
  handler.execAsync(new CountedCallback(&runs, &deletes, &seen));
  EXPECT_EQ(runs, 2);
  // One deletion is the stack callback leaving its scope, the other is execAsync deleting the one
  // it was given.
  EXPECT_EQ(deletes, 2);
  handler.execAsync(nullptr);
}

TEST(DLLAppVoid, AnswersOfTheWindowlessBackEnd) {
  DLLAppVoid handler;
  EXPECT_EQ(handler.getSizeMode(), 1);
  int three = 3;
  EXPECT_EQ(handler.setSizeMode(&three), 3);
  EXPECT_EQ(handler.getSizeMode(), 3);
  EXPECT_TRUE(handler.start(nullptr));
  EXPECT_TRUE(handler.isExiting());
  EXPECT_TRUE(handler.startTimer(nullptr, 10, false));
  EXPECT_FALSE(handler.isGUIThread());
  EXPECT_EQ(handler.setColor(3, 0x112233), -1);
  int colour = 77;
  EXPECT_EQ(handler.getColor(3, &colour), 0);
  EXPECT_EQ(colour, 77);
  UIMetrics& metrics = getUIMetrics();
  float saved = metrics.getScale();
  // A scale of 0.5 is raised to 1.0, while 2.0 is taken as it is.
  handler.setUIScale(0.5f);
  EXPECT_FLOAT_EQ(metrics.getScale(), 1.0f);
  handler.setUIScale(2.0f);
  EXPECT_FLOAT_EQ(metrics.getScale(), 2.0f);
  metrics.setScale(saved);
  int savedOverride = metrics.fontSizeOverride;
  handler.setFontSize(14);
  int kind = 0;
  EXPECT_EQ(metrics.getFontSize(&kind), 14);
  metrics.fontSizeOverride = savedOverride;
}

}  // namespace
