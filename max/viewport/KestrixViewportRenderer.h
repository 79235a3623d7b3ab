// The GPU volume preview of one simulator in the host's Nitrous viewports: a custom render item that draws
// the preview grid's box as twelve triangles with an effect marching through the volume. The render component
// fills the staging data (size, node-to-cell transform, values, tables, settings) and sets newData; Realize
// turns it into textures and buffers, Display binds them and draws.
#pragma once

#include <cstdint>

#include "max/viewport/KestrixViewportRendererCommon.h"
#include "max/viewport/ShaderGatherHelperMax.h"
#include "platform/host/GraphicsDevice.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/RenderItems.h"

class INode;
class MTLoadVolumeToGPU;
class ViewExp;

class KestrixViewportRenderer : public MaxSDK::Graphics::ICustomRenderItem,
                                public KestrixViewportRendererCommon,
                                public ShaderGatherHelperMax {
 public:
  // What the item asks of the render component that owns it.
  class Owner {
   public:
    virtual ~Owner() = default;
    // Refreshes the renderer's lights and lighting bit for the node at the time.
    virtual void setupPreviewLighting(INode* node, TimeValue t, KestrixPreviewRendererBase& renderer) = 0;
    // Whether the preview shows in the view (null: no view) for the node.
    virtual bool isShownInView(ViewExp* view, INode* node) = 0;
  };

  static constexpr int kPrimitiveCount = 12;
  // The box's twelve triangles over its corners; corner i lies at nx, ny, nz on the axes whose bit i sets.
  static const uint16_t kBoxIndices[36];

  // The owner is not owned; null asks nothing of a component (the item then lights with what it was given and
  // shows in every view).
  explicit KestrixViewportRenderer(Owner* owner);
  ~KestrixViewportRenderer() override;

  // The preview grid's size and its node-to-cell transform as twelve floats (three axis rows, then the origin
  // row), as computeDownsampledGrid gives them.
  void setPreviewGrid(const int32_t size[3], const float nodeToCellRows[12]);
  // No frame to show: the per-voxel values and the illumination go and new data is flagged, so that the next
  // Realize releases what was drawn and draws nothing.
  void clearStagedValues();

  void Realize(MaxSDK::Graphics::DrawContext& drawContext) override;
  void Display(MaxSDK::Graphics::DrawContext& drawContext) override;
  size_t GetPrimitiveCount() const override { return kPrimitiveCount; }
  void HitTest(MaxSDK::Graphics::HitTestContext&, MaxSDK::Graphics::DrawContext&) override {}

  MaxSDK::Graphics::TextureHandle volumeTexture;
  MaxSDK::Graphics::TextureHandle illumTexture;
  MaxSDK::Graphics::TextureHandle transmittanceTable;
  MaxSDK::Graphics::TextureHandle emissionColorTable;
  MaxSDK::Graphics::TextureHandle emissionTransmittanceTable;
  MaxSDK::Graphics::HLSLMaterialHandle material;
  MaxSDK::Graphics::VertexBufferHandle vertexBuffer;
  MaxSDK::Graphics::VertexBufferHandleArray vertexStreams;
  MaxSDK::Graphics::IndexBufferHandle indexBuffer;
  MaxSDK::Graphics::MaterialRequiredStreams requiredStreams;
  uint8_t newData = 0;
  int32_t nx = 1;
  int32_t ny = 1;
  int32_t nz = 1;
  // Node space to cell coordinates, p * M.
  Matrix3 nodeToCell;
  int32_t lastVariantKey = -1;
  Owner* owner;
  MTLoadVolumeToGPU* volumeJob = nullptr;

 private:
  void releaseResources();
  bool buildBoxBuffers();
  // A one-dimensional table of m + 2 texels holding e^(downsample * step * v) of each source entry.
  MaxSDK::Graphics::TextureHandle buildExponentialTable(const KYXUtils::KyxArray<float, int64_t>& source);
  MaxSDK::Graphics::TextureHandle buildColorTable();
};
