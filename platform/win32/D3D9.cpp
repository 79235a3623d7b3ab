/*
 * Implements the Direct3D 9 interfaces in ordinary memory, with a call log in place of a graphics
 * driver. Methods that log do so before they check their arguments, so refused calls show up too,
 * and a settings object decides which calls fail and what the device reports. Direct3DCreate9
 * leads to CreateDevice, whose device owns a back buffer and holds references to the bound
 * textures and shader. State setters only store values; DrawPrimitiveUP, valid between BeginScene
 * and EndScene, reads them, rasterizes triangles on the CPU and asks a settings callback for each
 * covered pixel's colour. Settings, log and device count live in one shared object.
 */
#include "platform/win32/D3D9.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct D3D9StandIn {
  D3D9Test::Settings settings;
  std::vector<std::string> calls;
  int liveDevices = 0;
};

// Built on first use and kept until the program ends, so references handed out by the D3D9Test
// functions stay valid across a reset.
D3D9StandIn& d3d9StandIn() {
  static D3D9StandIn s;
  return s;
}

// Asks the settings' predicate whether the named call is to fail; with no predicate set, nothing
// is made to fail. Texture and surface locks both ask under the name "LockRect", although their
// log lines differ.
bool d3d9Fails(const std::string& call) {
  const auto& fail = d3d9StandIn().settings.fail;
  return fail && fail(call);
}

void d3d9Record(const std::string& line) {
  d3d9StandIn().calls.push_back(line);
}

std::string d3d9Number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%g", v);
  return text;
}

// Reads an unsigned 16-bit integer, not a floating-point half: 0 gives 0, 65535 gives 1 and 32768
// gives about 0.500008. The memcpy avoids any alignment demand on p.
float d3d9HalfToUnit(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return float(v) / 65535.0f;
}

// Row vector times matrix.
void d3d9Transform(const float in[4], const D3DMATRIX& m, float out[4]) {
  for (int c = 0; c < 4; ++c)
    out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
}

D3DMATRIX d3d9Identity() {
  D3DMATRIX m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

}  // namespace

ULONG D3D9Unknown::Release() {
  // The count is kept in a local because the object, and its member with it, may be gone by the
  // time of the return.
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

// Zero marks a format that is not supported; the texture creators rely on it to refuse such a
// format before allocating texels.
UINT IDirect3DBaseTexture9::texelBytes() const {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return 4;
    case D3DFMT_A16B16G16R16:
      return 8;
    case D3DFMT_A32B32G32R32F:
      return 16;
    default:
      return 0;
  }
}

std::array<float, 4> IDirect3DBaseTexture9::texel(int x, int y, int z) const {
  // Coordinates outside the texture take the nearest edge texel, so sampleLinear may ask for -1 or
  // for the width itself. The sizes are cast to int first, as an unsigned comparison would turn -1
  // into a huge number.
  x = std::clamp(x, 0, int(width) - 1);
  y = std::clamp(y, 0, int(height) - 1);
  z = std::clamp(z, 0, int(depth) - 1);
  const uint8_t* p =
      memory.data() + size_t(z) * slicePitch() + size_t(y) * rowPitch() + size_t(x) * texelBytes();
  std::array<float, 4> v = {0, 0, 0, 0};
  if (format == D3DFMT_A16B16G16R16) {
    for (int c = 0; c < 4; ++c) v[c] = d3d9HalfToUnit(p + 2 * c);
  } else if (format == D3DFMT_A32B32G32R32F) {
    memcpy(v.data(), p, 16);
  } else if (format == D3DFMT_A8R8G8B8) {
    // This format lies in memory as blue, green, red, alpha, so bytes 2 and 0 are swapped to
    // return red first like the other formats.
    v = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
  }
  return v;
}

HRESULT IDirect3DTexture9::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  d3d9Record("LockRect " + std::to_string(Level) + " " + std::to_string(Flags));
  // Only a whole-texture lock of level 0 is granted, and only one at a time. A refusal leaves the
  // caller's structure untouched.
  if (!pLockedRect || Level != 0 || pRect || locked || d3d9Fails("LockRect")) return D3DERR_INVALIDCALL;
  locked = true;
  pLockedRect->Pitch = rowPitch();
  // The caller gets the texel storage itself, not a copy, so its writes count at once and
  // UnlockRect has nothing to transfer. Rows must be stepped by Pitch.
  pLockedRect->pBits = memory.data();
  return D3D_OK;
}

HRESULT IDirect3DTexture9::UnlockRect(UINT Level) {
  d3d9Record("UnlockRect " + std::to_string(Level));
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return D3D_OK;
}

HRESULT IDirect3DVolumeTexture9::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox,
                                         DWORD Flags) {
  d3d9Record("LockBox " + std::to_string(Level) + " " + std::to_string(Flags));
  // Same terms as a texture lock: level 0, the whole box, not already locked. Inside the box, rows
  // lie RowPitch bytes apart and depth slices SlicePitch bytes apart.
  if (!pLockedVolume || Level != 0 || pBox || locked || d3d9Fails("LockBox")) return D3DERR_INVALIDCALL;
  locked = true;
  pLockedVolume->RowPitch = rowPitch();
  pLockedVolume->SlicePitch = slicePitch();
  pLockedVolume->pBits = memory.data();
  return D3D_OK;
}

HRESULT IDirect3DVolumeTexture9::UnlockBox(UINT Level) {
  d3d9Record("UnlockBox " + std::to_string(Level));
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return D3D_OK;
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  return D3D_OK;
}

HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  d3d9Record("Surface LockRect " + std::to_string(Flags));
  if (!pLockedRect || pRect || locked || d3d9Fails("LockRect")) return D3DERR_INVALIDCALL;
  locked = true;
  pLockedRect->Pitch = rowPitch();
  pLockedRect->pBits = memory.data();
  return D3D_OK;
}

HRESULT IDirect3DSurface9::UnlockRect() {
  d3d9Record("Surface UnlockRect");
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return D3D_OK;
}

IDirect3DDevice9::IDirect3DDevice9(const D3DPRESENT_PARAMETERS& params) : present(params) {
  ++d3d9StandIn().liveDevices;
  makeBackBuffer();
  // Identity matrices let a draw work before any SetTransform; vertex positions are then taken as
  // clip space directly.
  for (DWORD t : {DWORD(D3DTS_WORLD), DWORD(D3DTS_VIEW), DWORD(D3DTS_PROJECTION)})
    transforms[t] = d3d9Identity();
}

IDirect3DDevice9::~IDirect3DDevice9() {
  // The device gives up just its own references. A texture, shader or back buffer that a caller
  // still holds outlives it.
  for (auto*& t : textures)
    if (t) t->Release(), t = nullptr;
  if (pixelShader) pixelShader->Release();
  if (backBuffer) backBuffer->Release();
  --d3d9StandIn().liveDevices;
}

void IDirect3DDevice9::makeBackBuffer() {
  // A surface obtained earlier through GetRenderTarget is not resized. Its holder keeps the old
  // pixels, while later drawing goes to the new surface.
  if (backBuffer) backBuffer->Release();
  backBuffer = new IDirect3DSurface9();
  backBuffer->type = D3DRTYPE_SURFACE;
  backBuffer->format = D3DFMT_A8R8G8B8;
  // A zero size is raised to 1 so there is at least one pixel to address. The new surface starts
  // with all bytes zero, which is transparent black.
  backBuffer->width = std::max(1u, present.BackBufferWidth);
  backBuffer->height = std::max(1u, present.BackBufferHeight);
  backBuffer->memory.assign(size_t(backBuffer->slicePitch()), 0);
}

HRESULT IDirect3DDevice9::TestCooperativeLevel() {
  d3d9Record("TestCooperativeLevel");
  return d3d9StandIn().settings.cooperativeLevel;
}

HRESULT IDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS* p) {
  d3d9Record(p ? "Reset " + std::to_string(p->BackBufferWidth) + " " + std::to_string(p->BackBufferHeight)
               : std::string("Reset"));
  if (!p || d3d9Fails("Reset")) return D3DERR_INVALIDCALL;
  // Only the presentation parameters and the back buffer are replaced; transforms, states,
  // constants and bound objects carry over. Zero sizes are not looked up from the window as
  // CreateDevice does, so they end up as 1.
  present = *p;
  makeBackBuffer();
  return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                        D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE*) {
  d3d9Record("CreateTexture " + std::to_string(Width) + " " + std::to_string(Height) + " " +
             std::to_string(Levels) + " " + std::to_string(Usage) + " " + std::to_string(Format) + " " +
             std::to_string(Pool));
  if (!ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  const D3DCAPS9& caps = d3d9StandIn().settings.caps;
  // The output pointer was cleared first, so a refusal from here on leaves it null. Size limits
  // come from the same caps that GetDeviceCaps reports.
  if (Width == 0 || Height == 0 || Width > caps.MaxTextureWidth || Height > caps.MaxTextureHeight ||
      d3d9Fails("CreateTexture"))
    return D3DERR_INVALIDCALL;
  auto* t = new IDirect3DTexture9();
  t->type = D3DRTYPE_TEXTURE;
  t->format = Format;
  t->pool = Pool;
  t->width = Width;
  t->height = Height;
  // The format can only be judged once it is set on the object, as texelBytes reads the member.
  // Levels and Usage play no part beyond the log: storage is made for a single level.
  if (t->texelBytes() == 0) {
    t->Release();
    return D3DERR_INVALIDCALL;
  }
  t->memory.assign(size_t(t->slicePitch()), 0);
  *ppTexture = t;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                              D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DVolumeTexture9** ppVolume, HANDLE*) {
  d3d9Record("CreateVolumeTexture " + std::to_string(Width) + " " + std::to_string(Height) + " " +
             std::to_string(Depth) + " " + std::to_string(Levels) + " " + std::to_string(Usage) + " " +
             std::to_string(Format) + " " + std::to_string(Pool));
  if (!ppVolume) return D3DERR_INVALIDCALL;
  *ppVolume = nullptr;
  const DWORD extent = d3d9StandIn().settings.caps.MaxVolumeExtent;
  if (Width == 0 || Height == 0 || Depth == 0 || Width > extent || Height > extent || Depth > extent ||
      d3d9Fails("CreateVolumeTexture"))
    return D3DERR_INVALIDCALL;
  auto* t = new IDirect3DVolumeTexture9();
  t->type = D3DRTYPE_VOLUMETEXTURE;
  t->format = Format;
  t->pool = Pool;
  t->width = Width;
  t->height = Height;
  t->depth = Depth;
  if (t->texelBytes() == 0) {
    t->Release();
    return D3DERR_INVALIDCALL;
  }
  // One slice's bytes times the depth, widened to size_t before multiplying so large volumes don't
  // wrap in 32 bits.
  t->memory.assign(size_t(t->slicePitch()) * Depth, 0);
  *ppVolume = t;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
  d3d9Record("CreatePixelShader");
  if (!pFunction || !ppShader || d3d9Fails("CreatePixelShader")) return D3DERR_INVALIDCALL;
  auto* s = new IDirect3DPixelShader9();
  // The stand-in's code is a length word and the assembled bytes (D3DX9.h).
  const DWORD words = pFunction[0];
  // The leading count is copied along with the words it counts: a first word of 3 means 4 words
  // are read. The caller's array must really be that long, since no size is passed in.
  s->code.assign(pFunction, pFunction + 1 + words);
  *ppShader = s;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
  d3d9Record("GetRenderTarget " + std::to_string(index));
  if (!pp || index != 0 || d3d9Fails("GetRenderTarget")) return D3DERR_INVALIDCALL;
  // The caller receives its own reference and must release it, otherwise the surface outlives the
  // device.
  backBuffer->AddRef();
  *pp = backBuffer;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  d3d9Record(surface ? "SetDepthStencilSurface surface" : "SetDepthStencilSurface null");
  return D3D_OK;
}

HRESULT IDirect3DDevice9::BeginScene() {
  d3d9Record("BeginScene");
  if (inScene) return D3DERR_INVALIDCALL;
  inScene = true;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::EndScene() {
  d3d9Record("EndScene");
  if (!inScene) return D3DERR_INVALIDCALL;
  inScene = false;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Clear(DWORD Count, const void*, DWORD Flags, D3DCOLOR Color, float Z, DWORD) {
  char text[64];
  snprintf(text, sizeof text, "Clear %u %u %08x %g", unsigned(Count), unsigned(Flags), unsigned(Color), Z);
  d3d9Record(text);
  if (Flags & D3DCLEAR_TARGET) {
    uint8_t* p = backBuffer->memory.data();
    // The whole target is filled, whatever rectangles were passed. On a little-endian machine
    // colour 0xFF102030 is stored as bytes 30 20 10 FF, the blue, green, red, alpha order that the
    // blending in DrawPrimitiveUP expects. Depth is only logged.
    for (size_t i = 0; i + 4 <= backBuffer->memory.size(); i += 4) memcpy(p + i, &Color, 4);
  }
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Present(const RECT*, const RECT*, HWND, const void*) {
  d3d9Record("Present");
  return d3d9StandIn().settings.presentResult;
}

HRESULT IDirect3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  d3d9Record("SetTransform " + std::to_string(State));
  if (!pMatrix) return D3DERR_INVALIDCALL;
  transforms[State] = *pMatrix;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  d3d9Record("SetRenderState " + std::to_string(State) + " " + std::to_string(Value));
  renderStates[State] = Value;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  d3d9Record("SetSamplerState " + std::to_string(Sampler) + " " + std::to_string(Type) + " " +
             std::to_string(Value));
  samplerStates[{Sampler, DWORD(Type)}] = Value;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  d3d9Record("SetTexture " + std::to_string(Stage) + (pTexture ? " texture" : " null"));
  if (Stage >= 16) return D3DERR_INVALIDCALL;
  // The new reference is taken before the old one is dropped. Binding the texture that is already
  // bound would otherwise risk deleting it in between when the device holds the last reference.
  if (pTexture) pTexture->AddRef();
  if (textures[Stage]) textures[Stage]->Release();
  textures[Stage] = pTexture;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetFVF(DWORD FVF) {
  char text[32];
  snprintf(text, sizeof text, "SetFVF %#x", unsigned(FVF));
  d3d9Record(text);
  fvf = FVF;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetPixelShader(IDirect3DPixelShader9* pShader) {
  d3d9Record(pShader ? "SetPixelShader shader" : "SetPixelShader null");
  if (pShader) pShader->AddRef();
  if (pixelShader) pixelShader->Release();
  pixelShader = pShader;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  std::string line = "SetPixelShaderConstantF " + std::to_string(start);
  // Values are logged before the range check, so data must hold four floats for each of count
  // registers even when the call is going to be refused.
  for (UINT i = 0; data && i < 4 * count; ++i) line += " " + d3d9Number(data[i]);
  d3d9Record(line);
  // The range may end exactly at the last register: start 224 with count 32 passes, with count 33
  // it fails.
  if (!data || start + count > 256) return D3DERR_INVALIDCALL;
  memcpy(constantsF[start], data, sizeof(float) * 4 * count);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  std::string line = "SetPixelShaderConstantI " + std::to_string(start);
  for (UINT i = 0; data && i < 4 * count; ++i) line += " " + std::to_string(data[i]);
  d3d9Record(line);
  if (!data || start + count > 16) return D3DERR_INVALIDCALL;
  memcpy(constantsI[start], data, sizeof(int) * 4 * count);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  std::string line = "SetPixelShaderConstantB " + std::to_string(start);
  for (UINT i = 0; data && i < count; ++i) line += " " + std::to_string(data[i]);
  d3d9Record(line);
  if (!data || start + count > 16) return D3DERR_INVALIDCALL;
  // Boolean registers hold one value each, so unlike the float and integer setters there is no
  // factor of four.
  memcpy(constantsB + start, data, sizeof(BOOL) * count);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  d3d9Record("DrawPrimitiveUP " + std::to_string(type) + " " + std::to_string(count) + " " +
             std::to_string(stride));
  // A vertex is read as six floats, position then texture coordinates, hence the minimum stride of
  // 24 bytes. Larger strides are allowed and the extra bytes skipped.
  if (type != D3DPT_TRIANGLELIST || !data || stride < 24 || !inScene) return D3DERR_INVALIDCALL;
  const auto& model = d3d9StandIn().settings.pixelShaderModel;
  // Without a pixel callback or a bound shader the draw still succeeds and is logged, but the back
  // buffer stays as it was.
  if (!model || !pixelShader) return D3D_OK;
  // Clip-space positions of world * view * projection, row vectors.
  const D3DMATRIX& world = transforms[D3DTS_WORLD];
  const D3DMATRIX& view = transforms[D3DTS_VIEW];
  const D3DMATRIX& proj = transforms[D3DTS_PROJECTION];
  const int w = int(backBuffer->width), h = int(backBuffer->height);
  // Until a cull mode is set, counter-clockwise triangles are dropped. The count test keeps the
  // lookup from adding an entry to the map.
  const DWORD cull = renderStates.count(D3DRS_CULLMODE) ? renderStates[D3DRS_CULLMODE] : DWORD(D3DCULL_CCW);
  for (UINT tri = 0; tri < count; ++tri) {
    float sx[3], sy[3], invW[3], uvw[3][3];
    bool behind = false;
    for (int k = 0; k < 3; ++k) {
      const float* v =
          reinterpret_cast<const float*>(static_cast<const uint8_t*>(data) + (3 * tri + k) * stride);
      float p[4] = {v[0], v[1], v[2], 1.0f}, a[4], b[4], c[4];
      d3d9Transform(p, world, a);
      d3d9Transform(a, view, b);
      d3d9Transform(b, proj, c);
      // Triangles crossing the eye plane are left out: the stand-in does not clip.
      if (c[3] <= 1e-6f) behind = true;
      invW[k] = 1.0f / c[3];
      // Maps -1..1 to the target's width, and y upside down to its height: on a 640 by 480 target,
      // the centre (0, 0) lands at (320, 240) and (-1, 1) at the top left corner (0, 0).
      sx[k] = (c[0] * invW[k] * 0.5f + 0.5f) * float(w);
      sy[k] = (0.5f - c[1] * invW[k] * 0.5f) * float(h);
      for (int j = 0; j < 3; ++j) uvw[k][j] = v[3 + j];
    }
    if (behind) continue;
    // Twice the signed area: corners (0, 0), (10, 0), (0, 10) give 100, and swapping the last two
    // gives -100. Zero means a degenerate triangle, which must be skipped because the weights
    // below divide by this value.
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (area == 0.0f) continue;
    // On screen (y down) a clockwise triangle has a positive area.
    if ((cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) continue;
    // The bounding box is cut to the target, so a triangle wholly outside leaves an empty loop and
    // no pixel address falls beyond the buffer.
    const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int x1 = std::min(w - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int y1 = std::min(h - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        // Coverage is decided at the pixel's centre.
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        float l[3];
        for (int k = 0; k < 3; ++k) {
          const int a = (k + 1) % 3, b = (k + 2) % 3;
          // The weight of corner k comes from the edge opposite to it: 1 at the corner, 0 on that
          // edge. Dividing by the signed area makes inside points non-negative for both windings,
          // so one test serves every cull mode. A centre exactly on an edge counts as inside.
          l[k] = ((sx[b] - sx[a]) * (py - sy[a]) - (px - sx[a]) * (sy[b] - sy[a])) / area;
        }
        if (l[0] < 0 || l[1] < 0 || l[2] < 0) continue;
        // Coordinates divided by w, and 1/w itself, vary evenly across the screen, so both are
        // interpolated and then divided. Halfway between a corner with w 1 and coordinate 0 and
        // one with w 3 and coordinate 1, the result is (1/6) / (2/3) = 0.25, not 0.5.
        const float q = l[0] * invW[0] + l[1] * invW[1] + l[2] * invW[2];
        float t[3];
        for (int j = 0; j < 3; ++j)
          t[j] = (l[0] * invW[0] * uvw[0][j] + l[1] * invW[1] * uvw[1][j] + l[2] * invW[2] * uvw[2][j]) / q;
        // The callback gets the device as well, so it can read the constants and textures bound at
        // this moment. It returns red, green, blue, alpha.
        const std::array<float, 4> src = model(*this, t);
        uint8_t* dst = backBuffer->memory.data() + size_t(y) * backBuffer->rowPitch() + size_t(x) * 4;
        // ONE / INVSRCALPHA on colour and alpha; BGRA in memory.
        const int order[4] = {2, 1, 0, 3};
        for (int c = 0; c < 4; ++c) {
          const float d = dst[order[c]] / 255.0f;
          // The source colour is not multiplied by its alpha here, so the callback must return it
          // premultiplied. Red 0.25 with alpha 0.5 over red 1.0 gives 0.25 + 0.5 = 0.75, stored as
          // 191. The blend is fixed; render states do not change it.
          const float out = std::clamp(src[c] + d * (1.0f - src[3]), 0.0f, 1.0f);
          dst[order[c]] = uint8_t(out * 255.0f + 0.5f);
        }
      }
  }
  return D3D_OK;
}

HRESULT IDirect3D9::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
  if (!pCaps || Adapter != 0 || DeviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  *pCaps = d3d9StandIn().settings.caps;
  return D3D_OK;
}

HRESULT IDirect3D9::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD,
                                 D3DPRESENT_PARAMETERS* p, IDirect3DDevice9** pp) {
  d3d9Record("CreateDevice");
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (!p || Adapter != 0 || DeviceType != D3DDEVTYPE_HAL || d3d9Fails("CreateDevice"))
    return D3DERR_INVALIDCALL;
  HWND window = p->hDeviceWindow ? p->hDeviceWindow : hFocusWindow;
  // Missing sizes are taken from the client area of the device window, or of the focus window when
  // none is given, and written back into the caller's structure. A window is needed only in this
  // case, and an empty client area counts as 1.
  if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) {
    RECT r = {0, 0, 0, 0};
    if (!window || !GetClientRect(window, &r)) return D3DERR_INVALIDCALL;
    if (p->BackBufferWidth == 0) p->BackBufferWidth = UINT(std::max(1L, long(r.right - r.left)));
    if (p->BackBufferHeight == 0) p->BackBufferHeight = UINT(std::max(1L, long(r.bottom - r.top)));
  }
  *pp = new IDirect3DDevice9(*p);
  return D3D_OK;
}

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
  if (SDKVersion != D3D_SDK_VERSION || d3d9Fails("Direct3DCreate9")) return nullptr;
  return new IDirect3D9();
}

namespace D3D9Test {

void reset() {
  // The count of live devices is left alone, since devices created earlier still exist and will
  // lower it when they are destroyed.
  d3d9StandIn().settings = Settings();
  d3d9StandIn().calls.clear();
}

Settings& settings() {
  return d3d9StandIn().settings;
}

std::vector<std::string>& calls() {
  return d3d9StandIn().calls;
}

int liveDevices() {
  return d3d9StandIn().liveDevices;
}

std::array<float, 4> sampleLinear(const IDirect3DBaseTexture9& t, const float uvw[3]) {
  // Other textures are sampled in two dimensions, ignoring the third coordinate.
  const int dims = t.type == D3DRTYPE_VOLUMETEXTURE ? 3 : 2;
  const UINT sizes[3] = {t.width, t.height, t.depth};
  int i0[3] = {0, 0, 0};
  float f[3] = {0, 0, 0};
  for (int a = 0; a < dims; ++a) {
    // Texel centres sit at half positions, hence the shift. With width 4, coordinate 0.5 gives
    // 1.5, an even mix of texels 1 and 2. Coordinate 0 gives -0.5, so texels -1 and 0, which
    // texel() clamps to the same edge texel.
    const float x = std::clamp(uvw[a], 0.0f, 1.0f) * float(sizes[a]) - 0.5f;
    const float fl = std::floor(x);
    i0[a] = int(fl);
    f[a] = x - fl;
  }
  std::array<float, 4> r = {0, 0, 0, 0};
  // Each bit of corner picks the lower or upper neighbour along one axis, giving 4 corners in a
  // plane and 8 in a volume. Their weights add up to 1; for fractions 0.25 and 0.5, corner 1
  // weighs 0.25 * 0.5 = 0.125.
  for (int corner = 0; corner < (1 << dims); ++corner) {
    float weight = 1.0f;
    int c[3] = {i0[0], i0[1], i0[2]};
    for (int a = 0; a < dims; ++a) {
      const bool hi = corner >> a & 1;
      weight *= hi ? f[a] : 1.0f - f[a];
      c[a] += hi ? 1 : 0;
    }
    if (weight == 0.0f) continue;
    const std::array<float, 4> v = t.texel(c[0], c[1], c[2]);
    for (int k = 0; k < 4; ++k) r[k] += weight * v[k];
  }
  return r;
}

}  // namespace D3D9Test
