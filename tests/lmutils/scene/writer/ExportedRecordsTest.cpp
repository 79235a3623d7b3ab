/*
 * Checks how two exported records answer queries about their own state: whether the sampler
 * parameters have a render mask, and what the light-select metadata holds after its flag and
 * entries change.
 */
#include "lmutils/scene/writer/ExportedRecords.h"

#include <gtest/gtest.h>

namespace {

using namespace LmUtils;

class Mask : public RenderMaskObject {
 public:
  explicit Mask(int answer) : answer(answer) {}
  int hasMask() const override { return answer; }
  int answer;
};

TEST(ExportedRecords, TheRenderMaskCountsOnlyWhenItsObjectSaysSo) {
  ImageSamplerParams params;
  EXPECT_EQ(params.hasRenderMask(), 0);
  Mask empty(0);
  params.renderMask = &empty;
  EXPECT_EQ(params.hasRenderMask(), 0);
  // Any non-zero answer would do; 7 shows that the result is brought down to 1.
  Mask set(7);
  params.renderMask = &set;
  EXPECT_EQ(params.hasRenderMask(), 1);
}

TEST(ExportedRecords, LightSelectMetadataKeepsItsFlagAndEntries) {
  SequenceDataLightSelectMetadata metadata;
  EXPECT_FALSE(metadata.isEnabled());
  metadata.setEnabled(true);
  EXPECT_TRUE(metadata.isEnabled());
  metadata.entries.insert("key", LightSelectMetadataEntry{});
  const auto& entries = metadata.getEntries();
  EXPECT_NE(entries.find("key"), entries.getBucketCount());
  // A missing key gives the bucket count, one past the last index.
  EXPECT_EQ(entries.find("fill"), entries.getBucketCount());
  metadata.setEnabled(false);
  EXPECT_FALSE(metadata.isEnabled());
}

}  // namespace
