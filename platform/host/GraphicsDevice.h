// The host's Nitrous graphics as the plug-in's custom render items use it, without a GPU: textures, vertex
// and index buffers are plain memory that a map or lock hands out; HLSL materials keep their source text and
// the parameters they are given; the virtual device keeps the bound streams and device states and records
// each call in order (NitrousTest::calls) and each draw with a copy of the active material's parameters and
// the states it was drawn with (IVirtualDevice::draws). The display manager answers the feature level that
// tests set, and whether the device lost its resources; creations and maps fail when tests say so
// (NitrousTest::settings).
//
// The enumerations are only the numbers the plug-in passes; their meanings are the host's. Texture formats
// known here: 15 (one 32-bit float), 23 (four 16-bit unsigned channels), 25 (four 32-bit floats).
//
// Left out: drawing pixels (a draw is recorded only), shader compilation (a material accepts any non-empty
// text), mip levels above 0, texture arrays, every state field the plug-in does not set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;
class ViewExp;

namespace MaxSDK::Graphics {

enum TextureType : int {};
enum TargetFormat : int {};
enum ResourceUsage : int {};
enum AccessType : int {};
enum BufferPool : int {};
enum VertexFieldType : int {};
enum IndexType : int {};
enum PrimitiveType : int {};
enum BlendSelector : int {};
enum BlendOperation : int {};
enum CullMode : int {};

// Four rows of four floats; points are row vectors multiplied on the left. Identity at construction.
struct Matrix44 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

class DrawContext;

// A texture's storage and description, shared by every handle that holds it.
struct TextureData {
  int id = 0;
  TextureType type{};
  int width = 0;
  int height = 0;
  int depth = 0;
  int mipLevels = 0;
  int arraySize = 0;
  TargetFormat format{};
  ResourceUsage usage{};
  size_t texelBytes = 0;
  // Rows are padded, so that a writer that ignores the pitch shows.
  size_t rowPitch = 0;
  size_t slicePitch = 0;
  std::vector<uint8_t> bytes;
  bool mapped = false;
  int maps = 0;

  // The texel (x, y, z) read as T, channel c.
  template <class T>
  T texel(int x, int y, int z, int c) const {
    T v;
    memcpy(
        &v,
        bytes.data() + size_t(z) * slicePitch + size_t(y) * rowPitch + size_t(x) * texelBytes + c * sizeof(T),
        sizeof v);
    return v;
  }
};

class BaseRasterHandle {
 public:
  bool IsValid() const { return data != nullptr; }
  // Gives up this handle's share; the storage goes with the last one.
  void Release();
  // What a test reads; null for an invalid handle.
  const TextureData* textureData() const { return data.get(); }

 protected:
  friend class HLSLMaterialHandle;
  std::shared_ptr<TextureData> data;
};

class TextureHandle : public BaseRasterHandle {
 public:
  // False (and the handle invalid) for an unknown format, a size below 1 or an injected failure.
  bool Initialize(TextureType type, int width, int height, int depth, int mipLevels, int arraySize,
                  TargetFormat format, ResourceUsage usage);
  // The texels of level 0 with their row and slice pitches in bytes; null when not valid, already mapped or
  // failing by injection.
  void* Map(AccessType access, size_t& rowPitch, size_t& slicePitch);
  void UnMap();
};

struct BufferData {
  int id = 0;
  size_t stride = 0;
  size_t count = 0;
  int usage = 0;
  AccessType access{};
  BufferPool pool{};
  IndexType indexType{};
  std::vector<uint8_t> bytes;
  bool locked = false;
};

class VertexBufferHandle {
 public:
  bool Initialize(size_t stride, size_t numberOfVertices, const void* initialData, int usage,
                  AccessType access, BufferPool pool);
  bool IsValid() const { return data != nullptr; }
  void Release() { data.reset(); }
  // count vertices from offset; null when not valid, out of range or already locked.
  void* Lock(size_t offset, size_t count, AccessType access);
  void Unlock();
  size_t GetNumberOfVertices() const { return data ? data->count : 0; }
  const BufferData* bufferData() const { return data.get(); }

 private:
  std::shared_ptr<BufferData> data;
};

class IndexBufferHandle {
 public:
  // Index type 1 holds 16-bit indices, any other 32-bit ones.
  bool Initialize(IndexType type, size_t numberOfIndices, const void* initialData, int usage,
                  AccessType access, BufferPool pool);
  bool IsValid() const { return data != nullptr; }
  void Release() { data.reset(); }
  void* Lock(size_t offset, size_t count, AccessType access);
  void Unlock();
  size_t GetNumberOfIndices() const { return data ? data->count : 0; }
  const BufferData* bufferData() const { return data.get(); }

 private:
  std::shared_ptr<BufferData> data;
};

class VertexBufferHandleArray {
 public:
  void append(const VertexBufferHandle& h) { items.push_back(h); }
  void removeAll() { items.clear(); }
  size_t length() const { return items.size(); }
  VertexBufferHandle& operator[](size_t i) { return items.at(i); }
  const VertexBufferHandle& operator[](size_t i) const { return items.at(i); }

 private:
  std::vector<VertexBufferHandle> items;
};

class MaterialRequiredStreamElement {
 public:
  void SetType(VertexFieldType t) { type = t; }
  VertexFieldType GetType() const { return type; }
  void SetStreamIndex(int i) { streamIndex = i; }
  int GetStreamIndex() const { return streamIndex; }

 private:
  VertexFieldType type{};
  int streamIndex = 0;
};

class MaterialRequiredStreams {
 public:
  void AddStream(const MaterialRequiredStreamElement& e) { elements.push_back(e); }
  size_t GetNumberOfStreams() const { return elements.size(); }
  const MaterialRequiredStreamElement& GetStreamElement(size_t i) const { return elements.at(i); }

 private:
  std::vector<MaterialRequiredStreamElement> elements;
};

// One effect parameter as it was last set: its kind ("float", "bool", "float3", "matrix", "texture"), the
// numbers (one, three or sixteen; a bool as 0 or 1) or the texture.
struct MaterialParameter {
  std::string kind;
  std::vector<float> values;
  std::shared_ptr<TextureData> texture;
};

struct MaterialData {
  int id = 0;
  std::string source;
  std::map<std::string, MaterialParameter> parameters;
};

class HLSLMaterialHandle {
 public:
  // False for an empty text or an injected failure; the handle is then invalid.
  bool InitializeWithString(const std::string& source);
  bool IsValid() const { return data != nullptr; }
  void Release() { data.reset(); }
  // Each is refused (false, nothing kept) unless the source text declares the name as a whole word, as an
  // effect without that parameter refuses it.
  bool SetFloatParameter(const std::string& name, float value);
  bool SetBoolParameter(const std::string& name, bool value);
  bool SetFloat3Parameter(const std::string& name, const Point3& value);
  bool SetMatrixParameter(const std::string& name, const Matrix44& value);
  bool SetTextureParameter(const std::string& name, const BaseRasterHandle& texture);
  // Makes the material the device's active one for the draws that follow, up to Terminate.
  void Activate(DrawContext& context);
  void ActivatePass(DrawContext& context, unsigned int pass);
  void PassesFinished(DrawContext& context);
  void Terminate();
  const MaterialData* materialData() const { return data.get(); }

 private:
  bool declares(const std::string& name) const;
  std::shared_ptr<MaterialData> data;
  DrawContext* active = nullptr;
};

class DepthStencilState {
 public:
  void SetDepthEnabled(bool on) { depthEnabled = on; }
  bool GetDepthEnabled() const { return depthEnabled; }
  void SetDepthWriteEnabled(bool on) { depthWriteEnabled = on; }
  bool GetDepthWriteEnabled() const { return depthWriteEnabled; }

 private:
  bool depthEnabled = false;
  bool depthWriteEnabled = false;
};

class TargetBlendState {
 public:
  void SetBlendEnabled(bool on) { blendEnabled = on; }
  void SetSourceBlend(BlendSelector s) { sourceBlend = s; }
  void SetDestinationBlend(BlendSelector s) { destinationBlend = s; }
  void SetColorBlendOperation(BlendOperation o) { colorOperation = o; }
  void SetAlphaSourceBlend(BlendSelector s) { alphaSourceBlend = s; }
  void SetAlphaDestinationBlend(BlendSelector s) { alphaDestinationBlend = s; }
  void SetAlphaBlendOperation(BlendOperation o) { alphaOperation = o; }

  bool blendEnabled = false;
  BlendSelector sourceBlend{};
  BlendSelector destinationBlend{};
  BlendOperation colorOperation{};
  BlendSelector alphaSourceBlend{};
  BlendSelector alphaDestinationBlend{};
  BlendOperation alphaOperation{};
};

class BlendState {
 public:
  void SetAlphaToCoverageEnabled(bool on) { alphaToCoverage = on; }
  bool GetAlphaToCoverageEnabled() const { return alphaToCoverage; }
  // Render targets 0 to 7.
  TargetBlendState& GetTargetBlendState(int target) { return targets[target & 7]; }
  const TargetBlendState& GetTargetBlendState(int target) const { return targets[target & 7]; }

 private:
  bool alphaToCoverage = false;
  TargetBlendState targets[8];
};

class RasterizerState {
 public:
  void SetCullMode(CullMode m) { cullMode = m; }
  CullMode GetCullMode() const { return cullMode; }

 private:
  CullMode cullMode{};
};

// One recorded draw.
struct DrawRecord {
  PrimitiveType primitive{};
  int start = 0;
  int count = 0;
  size_t vertexStreams = 0;
  size_t indices = 0;
  DepthStencilState depthStencil;
  BlendState blend;
  RasterizerState rasterizer;
  // The active material's parameters at the draw (none without an active material).
  bool hasMaterial = false;
  int materialId = 0;
  std::map<std::string, MaterialParameter> parameters;
};

class IVirtualDevice {
 public:
  void SetStreamRequirement(const MaterialRequiredStreams& streams);
  void SetVertexStreams(const VertexBufferHandleArray& streams);
  void SetIndexBuffer(const IndexBufferHandle& buffer);
  const DepthStencilState& GetDepthStencilState() const { return depthStencil; }
  void SetDepthStencilState(const DepthStencilState& s);
  const BlendState& GetBlendState() const { return blend; }
  void SetBlendState(const BlendState& s);
  const RasterizerState& GetRasterizerState() const { return rasterizer; }
  void SetRasterizerState(const RasterizerState& s);
  void Draw(PrimitiveType type, int start, int count);

  // What a test reads.
  MaterialRequiredStreams streamRequirement;
  VertexBufferHandleArray vertexStreams;
  IndexBufferHandle indexBuffer;
  std::vector<DrawRecord> draws;
  // Set between a material's Activate and Terminate.
  const MaterialData* activeMaterial = nullptr;

 private:
  DepthStencilState depthStencil;
  BlendState blend;
  RasterizerState rasterizer;
};

// What the host hands a render item for one node and view.
class DrawContext {
 public:
  INode* GetCurrentNode() const { return node; }
  ViewExp* GetViewExp() const { return view; }
  TimeValue GetTime() const { return time; }
  IVirtualDevice& GetVirtualDevice() { return device; }
  const Matrix44& GetViewMatrix() const { return viewMatrix; }
  const Matrix44& GetWorldMatrix() const { return worldMatrix; }

  // What a test sets.
  INode* node = nullptr;
  ViewExp* view = nullptr;
  TimeValue time = 0;
  IVirtualDevice device;
  Matrix44 viewMatrix;
  Matrix44 worldMatrix;
};

class HitTestContext {};

class IDisplayManager {
 public:
  // The device's feature level as the host numbers it (30: Direct3D 9 class, 50: Direct3D 11 class).
  int GetDeviceFeatureLevel() const;
  // Whether the device lost its resources (a device change), so that items must make theirs again.
  bool IsDeviceLost() const;
};
IDisplayManager* GetIDisplayManager();

}  // namespace MaxSDK::Graphics

namespace NitrousTest {

struct Settings {
  int featureLevel = 50;
  bool deviceLost = false;
  // Asked with the call's name ("TextureHandle::Initialize", "TextureHandle::Map",
  // "VertexBufferHandle::Initialize", "IndexBufferHandle::Initialize",
  // "HLSLMaterialHandle::InitializeWithString") and, for textures, the texture's format: true makes the call
  // fail.
  std::function<bool(const std::string& call, int format)> fail;
};

// Back to the defaults, with an empty call record and zero counts.
void reset();
Settings& settings();
// One line per call in order, e.g. "TextureHandle::Initialize 6 4 4 4 23",
// "HLSLMaterialHandle::InitializeWithString 1".
std::vector<std::string>& calls();
// The number of lines of calls() that start with the text.
int countCalls(const std::string& prefix);

}  // namespace NitrousTest

namespace HostTest {

// The Nitrous pass of a viewport redraw at t in the active view: every scene object that answers the
// object-display interface prepares its display and fills its node's render items, and each custom item is
// realized and displayed with the view's and the node's matrices. The number of items displayed.
int drawRenderItems(TimeValue t);

}  // namespace HostTest
