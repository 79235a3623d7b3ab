// The host's render-abort request: asked for, seen by the check, and cleared with the scene.
#include <gtest/gtest.h>

#include "platform/host/Interface.h"

TEST(RenderAbort, AnAbortRequestIsSeenUntilTheSceneIsReset) {
  HostTest::resetScene();
  Interface* ip = GetCOREInterface();
  EXPECT_FALSE(ip->CheckForRenderAbort());
  ip->AbortRender();
  EXPECT_TRUE(ip->CheckForRenderAbort());
  EXPECT_TRUE(ip->CheckForRenderAbort());
  HostTest::resetScene();
  EXPECT_FALSE(ip->CheckForRenderAbort());
}
