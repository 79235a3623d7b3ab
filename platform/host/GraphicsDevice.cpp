/*
 * Runs the recorded graphics device and the redraw that drives it. Creations, texture maps,
 * material calls and device-state calls append a line to one process-wide record before they check
 * their input, so refused calls are counted too; buffer locks leave no line. Handles share their
 * storage, so a buffer bound to the device or a texture set on a material outlives the handle that
 * made it. A material must be activated on a context before a draw can copy its parameters, and
 * terminated afterwards. drawRenderItems takes each scene node through prepare, item collection,
 * realize and display.
 */
#include "platform/host/GraphicsDevice.h"

#include <cctype>

#include "platform/host/INode.h"
#include "platform/host/IObjectDisplay2.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/host/RenderItems.h"
#include "platform/host/ViewExp.h"

namespace {

// nextId is shared by textures, buffers and materials, so no two of them carry the same id.
struct NitrousState {
  NitrousTest::Settings settings;
  std::vector<std::string> calls;
  int nextId = 1;
};

// Built on first use, so it is ready even when a static initializer elsewhere calls in first.
NitrousState& nitrousState() {
  static NitrousState state;
  return state;
}

// An empty fail function means that nothing fails. Calls without a texture format ask with format
// 0.
bool nitrousFails(const std::string& call, int format = 0) {
  const auto& fail = nitrousState().settings.fail;
  return fail && fail(call, format);
}

void nitrousRecord(const std::string& line) {
  nitrousState().calls.push_back(line);
}

// Zero stands for an unknown format, which TextureHandle::Initialize refuses.
size_t nitrousTexelBytes(int format) {
  switch (format) {
    case 15:
      return 4;
    case 23:
      return 8;
    case 25:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

namespace MaxSDK::Graphics {

void BaseRasterHandle::Release() {
  data.reset();
}

bool TextureHandle::Initialize(TextureType type, int width, int height, int depth, int mipLevels,
                               int arraySize, TargetFormat format, ResourceUsage usage) {
  // The old share goes before any check, so a failed call leaves the handle invalid instead of
  // still holding the previous texture. Other handles to that texture keep it.
  data.reset();
  nitrousRecord("TextureHandle::Initialize " + std::to_string(type) + " " + std::to_string(width) + " " +
                std::to_string(height) + " " + std::to_string(depth) + " " + std::to_string(format));
  const size_t texelBytes = nitrousTexelBytes(format);
  // The injected failure comes last in the chain, so the test's function is asked only about
  // requests whose format and size are acceptable.
  if (texelBytes == 0 || width < 1 || height < 1 || depth < 1 ||
      nitrousFails("TextureHandle::Initialize", format))
    return false;
  auto t = std::make_shared<TextureData>();
  t->id = nitrousState().nextId++;
  t->type = type;
  t->width = width;
  t->height = height;
  t->depth = depth;
  t->mipLevels = mipLevels;
  t->arraySize = arraySize;
  t->format = format;
  t->usage = usage;
  t->texelBytes = texelBytes;
  // Rounds the row up to a multiple of 256 bytes: 6 texels of 8 bytes are 48 and take 256, while
  // 33 texels are 264 and take 512. Writers must step by this pitch, not by width times texel
  // size.
  t->rowPitch = (size_t(width) * texelBytes + 255) / 256 * 256;
  t->slicePitch = t->rowPitch * size_t(height);
  // Zero-filled storage for level 0 only: with a row pitch of 256, height 4 and depth 4 it is 1024
  // bytes a slice and 4096 in all.
  t->bytes.assign(t->slicePitch * size_t(depth), 0);
  data = std::move(t);
  return true;
}

void* TextureHandle::Map(AccessType access, size_t& rowPitch, size_t& slicePitch) {
  nitrousRecord("TextureHandle::Map " + std::to_string(access));
  // The mapped flag lives in the shared data, so a second handle to the same texture is refused as
  // well until UnMap. On refusal both pitch arguments stay as the caller left them.
  if (!data || data->mapped || nitrousFails("TextureHandle::Map", data->format)) return nullptr;
  data->mapped = true;
  ++data->maps;
  rowPitch = data->rowPitch;
  slicePitch = data->slicePitch;
  // The pointer leads straight into the stored bytes, so writes count at once and UnMap has
  // nothing to copy.
  return data->bytes.data();
}

void TextureHandle::UnMap() {
  nitrousRecord("TextureHandle::UnMap");
  if (data) data->mapped = false;
}

// initialData, when given, must hold stride * count bytes, since all of them are read; null leaves
// the buffer zeroed.
static std::shared_ptr<BufferData> makeNitrousBuffer(size_t stride, size_t count, const void* initialData,
                                                     int usage, AccessType access, BufferPool pool) {
  auto b = std::make_shared<BufferData>();
  b->id = nitrousState().nextId++;
  b->stride = stride;
  b->count = count;
  b->usage = usage;
  b->access = access;
  b->pool = pool;
  b->bytes.assign(stride * count, 0);
  if (initialData) memcpy(b->bytes.data(), initialData, b->bytes.size());
  return b;
}

// Offset and count are in elements, not bytes: offset 10 at stride 12 starts at byte 120. One lock
// blocks the whole buffer whatever its range, through every handle that shares it, until Unlock.
static void* lockNitrousBuffer(BufferData* b, size_t offset, size_t count) {
  if (!b || b->locked || offset + count > b->count) return nullptr;
  b->locked = true;
  return b->bytes.data() + offset * b->stride;
}

bool VertexBufferHandle::Initialize(size_t stride, size_t numberOfVertices, const void* initialData,
                                    int usage, AccessType access, BufferPool pool) {
  // As with textures, a refused call leaves the handle empty, not with its former buffer.
  data.reset();
  nitrousRecord("VertexBufferHandle::Initialize " + std::to_string(stride) + " " +
                std::to_string(numberOfVertices) + " " + std::to_string(usage) + " " +
                std::to_string(access) + " " + std::to_string(pool));
  if (stride == 0 || numberOfVertices == 0 || nitrousFails("VertexBufferHandle::Initialize")) return false;
  data = makeNitrousBuffer(stride, numberOfVertices, initialData, usage, access, pool);
  return true;
}

void* VertexBufferHandle::Lock(size_t offset, size_t count, AccessType) {
  return lockNitrousBuffer(data.get(), offset, count);
}

void VertexBufferHandle::Unlock() {
  if (data) data->locked = false;
}

bool IndexBufferHandle::Initialize(IndexType type, size_t numberOfIndices, const void* initialData, int usage,
                                   AccessType access, BufferPool pool) {
  data.reset();
  nitrousRecord("IndexBufferHandle::Initialize " + std::to_string(type) + " " +
                std::to_string(numberOfIndices) + " " + std::to_string(usage) + " " + std::to_string(access) +
                " " + std::to_string(pool));
  if (numberOfIndices == 0 || nitrousFails("IndexBufferHandle::Initialize")) return false;
  // The index type fixes the stride: 36 indices of type 1 take 72 bytes, of another type 144.
  data = makeNitrousBuffer(type == 1 ? 2 : 4, numberOfIndices, initialData, usage, access, pool);
  data->indexType = type;
  return true;
}

void* IndexBufferHandle::Lock(size_t offset, size_t count, AccessType) {
  return lockNitrousBuffer(data.get(), offset, count);
}

void IndexBufferHandle::Unlock() {
  if (data) data->locked = false;
}

bool HLSLMaterialHandle::InitializeWithString(const std::string& source) {
  data.reset();
  nitrousRecord("HLSLMaterialHandle::InitializeWithString " + std::to_string(source.size()));
  if (source.empty() || nitrousFails("HLSLMaterialHandle::InitializeWithString")) return false;
  data = std::make_shared<MaterialData>();
  data->id = nitrousState().nextId++;
  // The text is kept because declares searches it whenever a parameter is set.
  data->source = source;
  return true;
}

// Looks at each occurrence in turn and accepts one with no letter, digit or underscore on either
// side. In "float cellsize; float size;" the name "size" fails inside the first word, and the
// search goes on to the second.
bool HLSLMaterialHandle::declares(const std::string& name) const {
  if (!data || name.empty()) return false;
  // std::isalnum is undefined for negative values, which a plain char can have for non-ASCII text,
  // hence the cast.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const std::string& s = data->source;
  for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !word(s[at - 1])) && (end == s.size() || !word(s[end]))) return true;
  }
  return false;
}

bool HLSLMaterialHandle::SetFloatParameter(const std::string& name, float value) {
  nitrousRecord("HLSLMaterialHandle::SetFloatParameter " + name);
  if (!declares(name)) return false;
  // Replaces the whole entry, kind included. A refused call returns before this, so an earlier
  // value stays.
  data->parameters[name] = {"float", {value}, nullptr};
  return true;
}

bool HLSLMaterialHandle::SetBoolParameter(const std::string& name, bool value) {
  nitrousRecord("HLSLMaterialHandle::SetBoolParameter " + name);
  if (!declares(name)) return false;
  data->parameters[name] = {"bool", {value ? 1.0f : 0.0f}, nullptr};
  return true;
}

bool HLSLMaterialHandle::SetFloat3Parameter(const std::string& name, const Point3& value) {
  nitrousRecord("HLSLMaterialHandle::SetFloat3Parameter " + name);
  if (!declares(name)) return false;
  data->parameters[name] = {"float3", {value.x, value.y, value.z}, nullptr};
  return true;
}

bool HLSLMaterialHandle::SetMatrixParameter(const std::string& name, const Matrix44& value) {
  nitrousRecord("HLSLMaterialHandle::SetMatrixParameter " + name);
  if (!declares(name)) return false;
  MaterialParameter p{"matrix", {}, nullptr};
  // Flattens row by row, so m[r][c] lands at index 4 * r + c; the translation in row 3 starts at
  // index 12.
  for (const auto& row : value.m) p.values.insert(p.values.end(), row, row + 4);
  data->parameters[name] = p;
  return true;
}

bool HLSLMaterialHandle::SetTextureParameter(const std::string& name, const BaseRasterHandle& texture) {
  nitrousRecord("HLSLMaterialHandle::SetTextureParameter " + name);
  if (!declares(name) || !texture.IsValid()) return false;
  // The material keeps the texture alive, as an effect holds a reference to what it binds.
  data->parameters[name] = {"texture", {}, texture.data};
  return true;
}

void HLSLMaterialHandle::Activate(DrawContext& context) {
  nitrousRecord("HLSLMaterialHandle::Activate");
  if (!data) return;
  // The context is remembered by address for Terminate, which takes no argument, so it must live
  // until then. The device likewise points at this material's data without sharing it, so the
  // material must not be released or initialized again while active.
  active = &context;
  context.GetVirtualDevice().activeMaterial = data.get();
}

void HLSLMaterialHandle::ActivatePass(DrawContext&, unsigned int pass) {
  nitrousRecord("HLSLMaterialHandle::ActivatePass " + std::to_string(pass));
}

void HLSLMaterialHandle::PassesFinished(DrawContext&) {
  nitrousRecord("HLSLMaterialHandle::PassesFinished");
}

// Without an earlier Activate this only leaves its line in the record.
void HLSLMaterialHandle::Terminate() {
  nitrousRecord("HLSLMaterialHandle::Terminate");
  if (active) active->GetVirtualDevice().activeMaterial = nullptr;
  active = nullptr;
}

void IVirtualDevice::SetStreamRequirement(const MaterialRequiredStreams& streams) {
  nitrousRecord("IVirtualDevice::SetStreamRequirement " + std::to_string(streams.GetNumberOfStreams()));
  streamRequirement = streams;
}

void IVirtualDevice::SetVertexStreams(const VertexBufferHandleArray& streams) {
  nitrousRecord("IVirtualDevice::SetVertexStreams " + std::to_string(streams.length()));
  // Copies the handles, not the vertices: the device shares the buffers and keeps them alive while
  // bound.
  vertexStreams = streams;
}

void IVirtualDevice::SetIndexBuffer(const IndexBufferHandle& buffer) {
  nitrousRecord("IVirtualDevice::SetIndexBuffer " + std::to_string(buffer.GetNumberOfIndices()));
  indexBuffer = buffer;
}

void IVirtualDevice::SetDepthStencilState(const DepthStencilState& s) {
  nitrousRecord("IVirtualDevice::SetDepthStencilState");
  // The state is replaced as a whole, so a caller changing one field should start from a copy of
  // the current state.
  depthStencil = s;
}

void IVirtualDevice::SetBlendState(const BlendState& s) {
  nitrousRecord("IVirtualDevice::SetBlendState");
  blend = s;
}

void IVirtualDevice::SetRasterizerState(const RasterizerState& s) {
  nitrousRecord("IVirtualDevice::SetRasterizerState " + std::to_string(s.GetCullMode()));
  rasterizer = s;
}

// Takes a snapshot of what is bound now, so later state changes don't alter earlier records. The
// range is recorded as given, without a check against the buffers.
void IVirtualDevice::Draw(PrimitiveType type, int start, int count) {
  nitrousRecord("IVirtualDevice::Draw " + std::to_string(type) + " " + std::to_string(start) + " " +
                std::to_string(count));
  DrawRecord r;
  r.primitive = type;
  r.start = start;
  r.count = count;
  r.vertexStreams = vertexStreams.length();
  r.indices = indexBuffer.GetNumberOfIndices();
  r.depthStencil = depthStencil;
  r.blend = blend;
  r.rasterizer = rasterizer;
  if (activeMaterial) {
    r.hasMaterial = true;
    r.materialId = activeMaterial->id;
    // Numbers are copied, but a texture parameter shares its storage, so texels written after the
    // draw show through the record.
    r.parameters = activeMaterial->parameters;
  }
  draws.push_back(std::move(r));
}

int IDisplayManager::GetDeviceFeatureLevel() const {
  // Read anew at each call, so a test can change the level between two redraws.
  return nitrousState().settings.featureLevel;
}

bool IDisplayManager::IsDeviceLost() const {
  return nitrousState().settings.deviceLost;
}

IDisplayManager* GetIDisplayManager() {
  static IDisplayManager manager;
  return &manager;
}

}  // namespace MaxSDK::Graphics

namespace NitrousTest {

// Ids run on, so handles that survive a reset keep ids distinct from new ones. References from
// settings() and calls() stay valid, because both are emptied in place.
void reset() {
  NitrousState& s = nitrousState();
  s.settings = Settings();
  s.calls.clear();
}

Settings& settings() {
  return nitrousState().settings;
}

std::vector<std::string>& calls() {
  return nitrousState().calls;
}

// Matches plain text, not whole words: "IVirtualDevice::Draw 4" also counts a draw of type 42, and
// an empty prefix counts every line.
int countCalls(const std::string& prefix) {
  int n = 0;
  for (const std::string& line : nitrousState().calls)
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

}  // namespace NitrousTest

namespace HostTest {

namespace {

// Matrix3 rows have three values; the added column 0, 0, 0, 1 lets row 3 act as the translation of
// a row vector.
MaxSDK::Graphics::Matrix44 nitrousMatrixOf(const Matrix3& m) {
  MaxSDK::Graphics::Matrix44 out;
  for (int r = 0; r < 4; ++r) {
    const Point3 row = m.GetRow(r);
    for (int c = 0; c < 3; ++c) out.m[r][c] = row[c];
    out.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return out;
}

}  // namespace

int drawRenderItems(TimeValue t) {
  using namespace MaxSDK::Graphics;
  Interface* ip = GetCOREInterface();
  ViewExp& view = ip->GetActiveViewExp();
  Matrix3 worldToView;
  view.getAffineTM(worldToView);
  const UpdateDisplayContext displayContext(t);
  int displayed = 0;
  for (INode* node : ip->sceneNodes()) {
    // Nodes that evaluate to no object, or to one without the display interface, are passed over.
    Object* object = node->EvalWorldState(t).obj;
    auto* display = object ? dynamic_cast<IObjectDisplay2*>(object->GetInterface(IOBJECT_DISPLAY2_INTERFACE_ID))
                           : nullptr;
    if (!display) continue;
    display->PrepareDisplay(displayContext);
    UpdateNodeContext nodeContext(node);
    IRenderItemContainer container;
    display->UpdatePerNodeItems(displayContext, nodeContext, container);
    for (size_t i = 0; i < container.GetNumberOfRenderItems(); ++i) {
      ICustomRenderItem* item = CustomRenderItemHandle::from(container.GetRenderItem(i)).GetCustomImplementation();
      if (!item) continue;
      // A fresh context for each item brings a fresh device, so no binding or state leaks from one
      // item to the next. Its draws vanish with it at the end of the turn; the call record
      // remains.
      DrawContext drawContext;
      drawContext.node = node;
      drawContext.view = &view;
      drawContext.time = t;
      drawContext.viewMatrix = nitrousMatrixOf(worldToView);
      drawContext.worldMatrix = nitrousMatrixOf(node->GetObjectTM(t));
      // Realize comes before Display with the same context, so what it binds on the device is
      // still there for the draws.
      item->Realize(drawContext);
      item->Display(drawContext);
      ++displayed;
    }
  }
  return displayed;
}

}  // namespace HostTest
