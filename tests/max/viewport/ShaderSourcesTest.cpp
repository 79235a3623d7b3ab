// The built-in shader texts: lookup by name, and the markers and parameters each text must carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/viewport/KestrixPreviewRendererBase.h"
#include "max/viewport/ShaderGatherHelperMax.h"

namespace {

// A name has to match as a whole once case and dots are evened out: "VolumeShader_PS_Generated"
// finds its text, while a missing ending or a trailing blank does not.
TEST(ShaderSourcesTest, NamesMatchCaseInsensitivelyWithDotsAsUnderscores) {
  ShaderGatherHelperMax helper;
  const char* known[] = {"volumeshader_ps.generated", "VolumeShader_PS_Generated",
                         "kestrix_gpu_volume_fx.generated", "KESTRIX_GPU_VOLUME11_FX.GENERATED"};
  for (const char* name : known) EXPECT_FALSE(helper.getShaderSource(name).empty()) << name;
  const char* unknown[] = {"volumeshader_ps", "kestrix_gpu_volume12_fx.generated", "",
                           "volumeshader_ps.generated "};
  for (const char* name : unknown) EXPECT_TRUE(helper.getShaderSource(name).empty()) << name;
  // A null name is answered like an unknown one, with an empty text.
  EXPECT_TRUE(helper.getShaderSource(nullptr).empty());
  // The two effect names differ only in "11", so this shows that each leads to its own text.
  EXPECT_NE(helper.getShaderSource("kestrix_gpu_volume_fx.generated"),
            helper.getShaderSource("kestrix_gpu_volume11_fx.generated"));
}

// One marker per mode bit 0 to 5, so that a variant key selects each bit; the effects take every parameter
// the render item sets.
TEST(ShaderSourcesTest, TextsCarrySixMarkersAndTheEffectParameters) {
  ShaderGatherHelperMax helper;
  for (const char* name : {"volumeshader_ps.generated", "kestrix_gpu_volume_fx.generated",
                           "kestrix_gpu_volume11_fx.generated"}) {
    const std::string text = helper.getShaderSource(name);
    std::vector<size_t> markers;
    KestrixPreviewRendererBase::findShaderBitMarkers(text, markers);
    // Stops here on a wrong count, since the loop below relies on the markers being there.
    ASSERT_EQ(markers.size(), 6u) << name;
    // A marker's offset is one character before its digit, and the markers come in bit order:
    // marker 3 is followed by '3'.
    for (size_t k = 0; k < markers.size(); ++k) EXPECT_EQ(text[markers[k] + 1], char('0' + k)) << name;
  }
  // Only the two effects are searched for parameters, not the pixel shader text.
  for (const char* name : {"kestrix_gpu_volume_fx.generated", "kestrix_gpu_volume11_fx.generated"}) {
    const std::string text = helper.getShaderSource(name);
    for (const char* parameter :
         {"stepSz", "gamma", "isCamInsideSim", "camDirNodeSpace", "nodeToObject", "nodeToStep",
          "volumeTexture", "tableT", "tableE", "tableET", "illumTexture"})
      EXPECT_NE(text.find(parameter), std::string::npos) << name << " " << parameter;
  }
}

}  // namespace
