// The Direct3D 9 stand-in: the device takes the window's size, textures keep their texels, locks are
// exclusive, Clear fills the back buffer, the draw rasterises front faces only and blends ONE / INVSRCALPHA,
// and the D3DX assembler checks its text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/D3D9.h"
#include "platform/win32/D3DX9.h"
#include "platform/win32/WinUser.h"

namespace {

// Each test gets its own window and device, released again in TearDown; the window class is
// process-wide and outlives a single test.
class Direct3D9Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests install hooks through settings() and do not remove them themselves, so they rely on
    // the reset before and after each one.
    D3D9Test::reset();
    WNDCLASSEXW known;
    // RegisterClassExW fails for a name that is already registered, so only the first test of the
    // process registers the class.
    if (!GetClassInfoExW(nullptr, u"KyxD3D9Test", &known)) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = DefWindowProcW;
      c.lpszClassName = u"KyxD3D9Test";
      RegisterClassExW(&c);
    }
    // WS_POPUP has no frame, so the client area is the full 8 by 6 pixels.
    window =
        CreateWindowExW(0, u"KyxD3D9Test", u"d3d", WS_POPUP, 0, 0, 8, 6, nullptr, nullptr, nullptr, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // The zeroed back buffer width and height make the device take its size from the window.
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
              D3D_OK);
    d3d->Release();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when device may still be null.
    if (device) device->Release();
    DestroyWindow(window);
    D3D9Test::reset();
  }
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(Direct3D9Test, DeviceTakesTheWindowSizeAndTexturesKeepTheirTexels) {
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  EXPECT_EQ(D3D9Test::liveDevices(), 1);
  EXPECT_EQ(device->backBuffer->width, 8u);
  EXPECT_EQ(device->backBuffer->height, 6u);
  IDirect3DVolumeTexture9* volume = nullptr;
  // A16B16G16R16 takes 8 bytes a texel, so a row of 3 is 24 bytes and a slice of 2 rows is 48.
  ASSERT_EQ(
      device->CreateVolumeTexture(3, 2, 2, 1, 0, D3DFMT_A16B16G16R16, D3DPOOL_MANAGED, &volume, nullptr),
      D3D_OK);
  D3DLOCKED_BOX box;
  ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
  EXPECT_EQ(box.RowPitch, 24);
  EXPECT_EQ(box.SlicePitch, 48);
  D3DLOCKED_BOX again;
  EXPECT_EQ(volume->LockBox(0, &again, nullptr, 0), D3DERR_INVALIDCALL);
  const uint16_t texel[4] = {65535, 0, 32768, 0};
  // One slice (48), one row (24) and one texel (8) lead to texel (1, 1, 1).
  memcpy(static_cast<uint8_t*>(box.pBits) + 48 + 24 + 8, texel, 8);
  EXPECT_EQ(volume->UnlockBox(0), D3D_OK);
  EXPECT_FLOAT_EQ(volume->texel(1, 1, 1)[0], 1.0f);
  // 32768 / 65535 is slightly more than 0.5, hence the tolerance; 65535 gives exactly 1.
  EXPECT_NEAR(volume->texel(1, 1, 1)[2], 0.5f, 1e-4);
  // Sampling at the texel's centre gives it back; half-way to its neighbour half of it.
  const float centre[3] = {1.5f / 3, 1.5f / 2, 1.5f / 2};
  EXPECT_FLOAT_EQ(D3D9Test::sampleLinear(*volume, centre)[0], 1.0f);
  // In x, 1/3 of 3 texels is 1.0, midway between the centres 0.5 and 1.5. Texel 0 contributes 0
  // and texel 1 contributes 1; y and z stay on centres.
  const float between[3] = {1.0f / 3, 1.5f / 2, 1.5f / 2};
  EXPECT_FLOAT_EQ(D3D9Test::sampleLinear(*volume, between)[0], 0.5f);
  volume->Release();

  IDirect3DTexture9* t = nullptr;
  // The width alone is beyond what the device accepts; the output pointer must stay null.
  EXPECT_EQ(device->CreateTexture(8193, 2, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
  // The hook receives the name of the call and returns true to make it fail. The 4 by 2 size that
  // follows is acceptable, so the error comes from the hook.
  D3D9Test::settings().fail = [](const std::string& call) { return call == "CreateTexture"; };
  EXPECT_EQ(device->CreateTexture(4, 2, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
}

// The model writes (0.5, 0, 0, 0.5); the back buffer was cleared to blue: 0.5 + 0 * 0.5 red, 1 * 0.5 blue.
TEST_F(Direct3D9Test, DrawFillsFrontFacesAndBlends) {
  // The pixel colour comes from this function, so the two words passed as shader code below need
  // not describe it.
  D3D9Test::settings().pixelShaderModel = [](const IDirect3DDevice9&, const float*) {
    return std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.5f};
  };
  IDirect3DPixelShader9* shader = nullptr;
  const DWORD code[2] = {1, 0};
  ASSERT_EQ(device->CreatePixelShader(code, &shader), D3D_OK);
  device->SetPixelShader(shader);
  // The device keeps its own reference to the bound shader, so the local one can go before the
  // draw.
  shader->Release();
  // Two triangles over the whole screen in clip space (identity transforms): the first clockwise on screen,
  // the second the same one counter-clockwise.
  const float vertices[6][6] = {{-1, 1, 0.5f, 0, 0, 0}, {1, 1, 0.5f, 0, 0, 0},   {-1, -1, 0.5f, 0, 0, 0},
                                {-1, 1, 0.5f, 0, 0, 0}, {-1, -1, 0.5f, 0, 0, 0}, {1, 1, 0.5f, 0, 0, 0}};
  // The cull mode names the winding that is dropped: D3DCULL_CCW keeps the clockwise triangle 0,
  // D3DCULL_CW keeps triangle 1.
  struct {
    DWORD cull;
    int triangle;
  } cases[] = {{D3DCULL_CCW, 0}, {D3DCULL_CW, 1}};
  for (const auto& c : cases) {
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0, 0, 0, 255), 1.0f, 0);
    device->SetRenderState(D3DRS_CULLMODE, c.cull);
    // Six floats make the stride of 24 bytes, and 3 * triangle is the index of the triangle's
    // first vertex.
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices[3 * c.triangle], 24), D3D_OK);
    device->EndScene();
    // Bytes lie in the order blue, green, red, alpha. Red, blue and alpha all come to 0.5 * 255 =
    // 127.5, stored as 128.
    const uint8_t* topLeft = device->backBuffer->memory.data();
    EXPECT_EQ(topLeft[2], 128) << c.cull;
    EXPECT_EQ(topLeft[0], 128) << c.cull;
    EXPECT_EQ(topLeft[3], 128) << c.cull;
    // A row is 8 * 4 = 32 bytes, so this is column 7 of row 5, the last pixel. It lies outside the
    // upper-left triangle and keeps the clear colour.
    const uint8_t* bottomRight = topLeft + 5 * 32 + 7 * 4;
    EXPECT_EQ(bottomRight[2], 0) << c.cull;
    EXPECT_EQ(bottomRight[0], 255) << c.cull;
    // The other winding draws nothing.
    device->BeginScene();
    device->SetRenderState(D3DRS_CULLMODE, c.cull);
    // Clearing to zero makes a wrongly drawn triangle show up as a nonzero red byte.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices[3 * (1 - c.triangle)], 24);
    device->EndScene();
    EXPECT_EQ(device->backBuffer->memory[2], 0) << c.cull;
  }
}

TEST_F(Direct3D9Test, AssemblerWantsAVersionFirstAndKnownCharacters) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {{"// comment\nps_3_0\nmov oC0, c0 ; done\n", true},
               {"mov oC0, c0\nps_3_0\n", false},
               {"ps_2_0\ndef c0, @0, 0, 0, 0\n", false},
               {"", false}};
  // Success yields a code buffer and no error buffer, failure the reverse. A comment may precede
  // the version, but an instruction may not, and empty text has no version at all.
  for (const auto& c : cases) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(c.text.data(), UINT(c.text.size()), nullptr, nullptr, 0, &code, &errors);
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.text;
    EXPECT_EQ(code != nullptr, c.ok) << c.text;
    EXPECT_EQ(errors != nullptr, !c.ok) << c.text;
    if (code) {
      // codeText gets the source back out of the assembled words, which shows that the whole text,
      // comments included, was kept.
      EXPECT_EQ(D3DX9Test::codeText(static_cast<const DWORD*>(code->GetBufferPointer())), c.text);
      code->Release();
    }
    if (errors) errors->Release();
  }
}

}  // namespace
