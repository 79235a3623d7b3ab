// Direct3D 9 as the classic volume preview uses it, without a GPU: a device keeps every texture, shader and
// constant in memory, records each call in order (D3D9Test::calls), and answers the caps, lost-device codes
// and failures that tests set (D3D9Test::settings). Textures are plain memory in their format; a lock hands
// it out. The back buffer is 32-bit BGRA memory of the presentation size; Clear fills it.
//
// DrawPrimitiveUP with a pixel shader set draws the triangles by running
// D3D9Test::settings().pixelShaderModel per covered pixel (the stand-in has no shader machine: a test or a
// program installs the model of the shader it assembled), with the stages sampled with linear filtering and
// clamping, and blends the result ONE / INVSRCALPHA into the back buffer. Without a model the draw is
// recorded only.
//
// Left out: vertex shaders, index buffers, every surface but the back buffer, mip levels above 0, render
// states other than recorded values, multisampling, more than one adapter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "platform/win32/WinUser.h"

#define D3D_SDK_VERSION 32
#define D3D_OK S_OK
#define D3DERR_DEVICELOST ((HRESULT)0x88760868L)
#define D3DERR_DEVICENOTRESET ((HRESULT)0x88760869L)
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086CL)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017CL)

#define D3DADAPTER_DEFAULT 0
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x00000001
#define D3DLOCK_READONLY 0x00000010L
#define D3DCLEAR_TARGET 0x00000001L
#define D3DCLEAR_ZBUFFER 0x00000002L
#define D3DFVF_XYZ 0x002
#define D3DFVF_TEX1 0x100
#define D3DFVF_TEXCOORDSIZE3(index) (1 << ((index)*2 + 16))
#define D3DCOLOR_ARGB(a, r, g, b) \
  ((D3DCOLOR)((((a)&0xff) << 24) | (((r)&0xff) << 16) | (((g)&0xff) << 8) | ((b)&0xff)))

typedef DWORD D3DCOLOR;

enum D3DFORMAT {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_A16B16G16R16 = 36,
  D3DFMT_A32B32G32R32F = 116,
};
enum D3DPOOL { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DDEVTYPE { D3DDEVTYPE_HAL = 1 };
enum D3DSWAPEFFECT { D3DSWAPEFFECT_DISCARD = 1 };
enum D3DMULTISAMPLE_TYPE { D3DMULTISAMPLE_NONE = 0 };
enum D3DRESOURCETYPE { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3, D3DRTYPE_VOLUMETEXTURE = 4 };
enum D3DPRIMITIVETYPE { D3DPT_TRIANGLELIST = 4 };
enum D3DTRANSFORMSTATETYPE { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };
enum D3DRENDERSTATETYPE {
  D3DRS_ZENABLE = 7,
  D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20,
  D3DRS_CULLMODE = 22,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_WRAP0 = 128,
  D3DRS_WRAP1 = 129,
  D3DRS_WRAP2 = 130,
  D3DRS_WRAP4 = 132,
  D3DRS_BLENDOP = 171,
  D3DRS_SEPARATEALPHABLENDENABLE = 206,
  D3DRS_SRCBLENDALPHA = 207,
  D3DRS_DESTBLENDALPHA = 208,
  D3DRS_BLENDOPALPHA = 209,
};
enum D3DSAMPLERSTATETYPE {
  D3DSAMP_ADDRESSU = 1,
  D3DSAMP_ADDRESSV = 2,
  D3DSAMP_ADDRESSW = 3,
  D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6,
  D3DSAMP_MIPFILTER = 7,
};
enum D3DZBUFFERTYPE { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum D3DBLEND { D3DBLEND_ONE = 2, D3DBLEND_INVSRCALPHA = 6 };
enum D3DBLENDOP { D3DBLENDOP_ADD = 1 };
enum D3DCULL { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DTEXTUREFILTERTYPE { D3DTEXF_LINEAR = 2 };
enum D3DTEXTUREADDRESS { D3DTADDRESS_CLAMP = 3 };

struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  DWORD MaxVolumeExtent;
  DWORD MaxSimultaneousTextures;
  DWORD PixelShaderVersion;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DLOCKED_RECT {
  INT Pitch;
  void* pBits;
};
struct D3DLOCKED_BOX {
  INT RowPitch;
  INT SlicePitch;
  void* pBits;
};
struct D3DBOX {
  UINT Left, Top, Right, Bottom, Front, Back;
};
struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};
struct D3DMATRIX {
  float m[4][4];
};

// Reference counting as COM does it: Release of the last reference deletes the object.
class D3D9Unknown {
 public:
  virtual ~D3D9Unknown() = default;
  ULONG AddRef() { return ++references; }
  ULONG Release();

 private:
  ULONG references = 1;
};

// A texture of one level in memory: width x height x depth texels of the format's size, rows and slices
// tightly packed.
class IDirect3DBaseTexture9 : public D3D9Unknown {
 public:
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  UINT width = 0, height = 0, depth = 1;
  bool locked = false;
  std::vector<uint8_t> memory;
  UINT texelBytes() const;
  INT rowPitch() const { return INT(width * texelBytes()); }
  INT slicePitch() const { return rowPitch() * INT(height); }
  // Channel values (r, g, b, a) of a texel in 0 .. 1 (16-bit) or as stored (float); clamped coordinates.
  std::array<float, 4> texel(int x, int y, int z) const;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags);
  HRESULT UnlockRect(UINT Level);
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
 public:
  HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags);
  HRESULT UnlockBox(UINT Level);
};

// The back buffer.
class IDirect3DSurface9 : public IDirect3DBaseTexture9 {
 public:
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc);
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags);
  HRESULT UnlockRect();
};

// An assembled pixel shader: the code it was made from.
class IDirect3DPixelShader9 : public D3D9Unknown {
 public:
  std::vector<DWORD> code;
};

class IDirect3DDevice9 : public D3D9Unknown {
 public:
  IDirect3DDevice9(const D3DPRESENT_PARAMETERS& params);
  ~IDirect3DDevice9() override;

  HRESULT TestCooperativeLevel();
  HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters);
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle);
  HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle);
  HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader);
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget);
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil);
  HRESULT BeginScene();
  HRESULT EndScene();
  HRESULT Clear(DWORD Count, const void* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil);
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const void* pDirtyRegion);
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix);
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value);
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value);
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture);
  HRESULT SetFVF(DWORD FVF);
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader);
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount);
  HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount);
  HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount);
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                          const void* pVertexStreamZeroData, UINT VertexStreamZeroStride);

  // The state the calls set, for the draw and for tests.
  D3DPRESENT_PARAMETERS present;
  IDirect3DSurface9* backBuffer = nullptr;
  std::map<DWORD, DWORD> renderStates;
  std::map<std::pair<DWORD, DWORD>, DWORD> samplerStates;
  std::map<DWORD, D3DMATRIX> transforms;
  IDirect3DBaseTexture9* textures[16] = {};
  IDirect3DPixelShader9* pixelShader = nullptr;
  DWORD fvf = 0;
  float constantsF[256][4] = {};
  int constantsI[16][4] = {};
  BOOL constantsB[16] = {};
  bool inScene = false;

 private:
  void makeBackBuffer();
};

class IDirect3D9 : public D3D9Unknown {
 public:
  HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps);
  // Width and height 0 take the window's client size.
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                       D3DPRESENT_PARAMETERS* pPresentationParameters,
                       IDirect3DDevice9** ppReturnedDeviceInterface);
};

// Null for an SDK version other than D3D_SDK_VERSION, or when tests make creation fail.
IDirect3D9* Direct3DCreate9(UINT SDKVersion);

namespace D3D9Test {

// What a pixel shader computes for one pixel: the device (stages, constants), the interpolated texture
// coordinate of the pixel (texture coordinate set 0) and the colour it writes (premultiplied r, g, b, a).
using PixelShaderModel =
    std::function<std::array<float, 4>(const IDirect3DDevice9& device, const float uvw[3])>;

struct Settings {
  D3DCAPS9 caps = {D3DDEVTYPE_HAL, 0, 8192, 8192, 2048, 8, 0xFFFF0300};
  // Asked with the call's name ("Direct3DCreate9", "CreateDevice", "CreateTexture", "CreateVolumeTexture",
  // "LockRect", "LockBox", "CreatePixelShader", "Reset", "GetRenderTarget"): true makes the call fail.
  std::function<bool(const std::string& call)> fail;
  HRESULT presentResult = D3D_OK;
  HRESULT cooperativeLevel = D3D_OK;
  PixelShaderModel pixelShaderModel;
};

// Back to the defaults, with an empty call record.
void reset();
Settings& settings();
// One line per device call in order, e.g. "SetRenderState 7 0", "SetTexture 3 null", "DrawPrimitiveUP 4 12
// 24".
std::vector<std::string>& calls();
// The number of devices alive.
int liveDevices();
// Texture sampling as the draw does it: linear filtering, clamped addressing, at normalised coordinates.
std::array<float, 4> sampleLinear(const IDirect3DBaseTexture9& texture, const float uvw[3]);

}  // namespace D3D9Test
