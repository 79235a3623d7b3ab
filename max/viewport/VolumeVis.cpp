/*
 * Draws a voxel grid with Direct3D 9 by marching rays through a unit cube. init builds the device,
 * the shader variants and the lookup tables; uploadVolume needs those tables and adds the volume
 * texture plus copies in main memory, from which updateIllumination computes the lighting. With
 * matrices and camera set, a frame runs through beginFrame, draw and endFrame. The state bits link
 * these calls: new data makes the next lit draw recompute the lighting, and a lost device makes
 * draw run init again.
 */
#include "max/viewport/VolumeVis.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kyxutils/FastExp.h"
#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "max/simulator/PreviewGlobals.h"
#include "max/viewport/GPUUploaderIllumMT.h"
#include "max/viewport/MTLoadIllumToGPU.h"
#include "max/viewport/MTLoadVolumeToGPU.h"
#include "max/viewport/MTloaderET.h"
#include "platform/win32/D3DX9.h"
#include "platform/win32/FileApi.h"

namespace {

// Three floats of position and three of texture coordinate, which makes the 24-byte stride used in
// draw.
constexpr DWORD kVolumeVisFvf = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

D3DMATRIX volumeVisIdentity() {
  D3DMATRIX m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Nulling the pointer makes a second release harmless, so the release functions can be called in
// whatever state init or an upload stopped.
template <class T>
void volumeVisRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Inverse of an affine matrix of row vectors (last column 0, 0, 0, 1); false when singular.
bool volumeVisInvertAffine(const D3DMATRIX& a, double inv[4][3]) {
  const auto& m = a.m;
  const double det = double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
                     double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[1][2]) * m[2][0]) +
                     double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0]);
  // On failure inv is left untouched; draw zeroes it beforehand and so ends up with a zero camera
  // vector.
  if (det == 0.0) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the indices cyclically builds the sign of each cofactor into the order of its
      // terms. Rows and columns are swapped on the way, since the inverse uses the transposed
      // cofactors.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (double(m[r1][c1]) * m[r2][c2] - double(m[r1][c2]) * m[r2][c1]) / det;
    }
  // The inverse translation is the negated original one sent through the inverted 3 x 3 part,
  // which must be complete by now.
  for (int c = 0; c < 3; ++c) inv[3][c] = -(m[3][0] * inv[0][c] + m[3][1] * inv[1][c] + m[3][2] * inv[2][c]);
  return true;
}

// A w of 1 transforms a point, translation included; a w of 0 transforms a direction.
void volumeVisApply(const double inv[4][3], const float p[3], double w, double out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = p[0] * inv[0][c] + p[1] * inv[1][c] + p[2] * inv[2][c] + w * inv[3][c];
}

// The 36 corners of the unit cube's twelve triangles, each face clockwise seen from outside (the front faces
// of right-handed views), position and texture coordinate alike.
const std::vector<float>& volumeVisCubeVertices() {
  static const std::vector<float> vertices = [] {
    std::vector<float> v;
    // Per face: the axis, the side, and two in-plane axes ordered so that u x w points inwards.
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        int u = (axis + 1) % 3, w = (axis + 2) % 3;
        // For x = 0 the in-plane axes are y and z, whose cross product +x points into the cube.
        // For x = 1 the swap gives z and y, hence -x, again inwards, so the winding is the same on
        // both sides.
        if (side == 1) std::swap(u, w);
        const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int k : order) {
          float p[3];
          p[axis] = float(side);
          p[u] = float(corners[k][0]);
          p[w] = float(corners[k][1]);
          // Inserted twice: once as position, once as texture coordinate. Six faces of six corners
          // make 216 floats.
          v.insert(v.end(), p, p + 3);
          v.insert(v.end(), p, p + 3);
        }
      }
    return v;
  }();
  return vertices;
}

// Writes the PNG; false on any libpng failure.
bool volumeVisWritePng(FILE* file, const uint8_t* rgba, int width, int height, int pitch) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by jumping back to this point, so the cleanup here serves every later
  // call. Objects with destructors must not be created between here and the end, since the jump
  // would skip them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are pitch bytes apart, which may be more than the 4 * width bytes that libpng reads from
  // each.
  for (int y = 0; y < height; ++y) png_write_row(png, rgba + size_t(y) * pitch);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void markVolumeVisFramePending(VolumeVis* vis) {
  vis->state &= ~VolumeVis::kPresented;
}

void markVolumeVisSavingRunFrames(VolumeVis* vis, bool saving) {
  if (saving)
    vis->state |= VolumeVis::kSavingRunFrames;
  else
    vis->state &= ~VolumeVis::kSavingRunFrames;
}

}  // namespace

// The simulation's hooks are global function pointers; they are set here and take the object to
// mark as their argument.
VolumeVis::VolumeVis()
    : world(volumeVisIdentity()), view(volumeVisIdentity()), projection(volumeVisIdentity()) {
  volumeVisRunMarks.markFramePending = markVolumeVisFramePending;
  volumeVisRunMarks.markSavingRunFrames = markVolumeVisSavingRunFrames;
}

VolumeVis::~VolumeVis() {
  releaseDevice();
  freeStagingCopies();
}

void VolumeVis::releaseTextures() {
  releaseVolumeTexture();
  releaseLightCacheTexture();
  volumeVisRelease(tableTexture);
  volumeVisRelease(illumTexture);
  volumeVisRelease(emissionTransparencyTexture);
}

void VolumeVis::releaseShaders() {
  for (int i = 0; i < pixelShaders.count; ++i) volumeVisRelease(pixelShaders[i]);
  pixelShaders.setSize(0);
}

void VolumeVis::freeStagingCopies() {
  delete[] transparencyCopy;
  transparencyCopy = nullptr;
  delete[] transmittanceCopy;
  transmittanceCopy = nullptr;
}

// Textures and shaders go before the device that made them. The copies in main memory and
// volumeSize stay, so the next uploadVolume of the same size finds no texture and makes both anew.
void VolumeVis::releaseDevice() {
  releaseTextures();
  releaseShaders();
  volumeVisRelease(device);
}

void VolumeVis::releaseVolumeTexture() {
  volumeVisRelease(volumeTexture);
}

void VolumeVis::releaseLightCacheTexture() {
  volumeVisRelease(lightCacheTexture);
}

int VolumeVis::init(HWND windowArg, const char* shaderNameArg) {
  releaseDevice();
  lastFrame = nullptr;
  state |= kDataChanged;
  window = windowArg;
  // The name may be our own (a re-initialisation after a lost device).
  const std::string name = shaderNameArg ? shaderNameArg : "";
  shaderName = name.c_str();
  if (!window) return 0;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return 0;
  d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
  // The tables may be shorter than kTableSize on devices with small textures, so code that reads
  // them has to go by tableLength.
  tableLength = int32_t(std::min<DWORD>(caps.MaxTextureWidth, kTableSize));
  stageCount = int32_t(caps.MaxSimultaneousTextures);
  maxVolumeExtent = int32_t(caps.MaxVolumeExtent);
  present = {};
  present.BackBufferFormat = D3DFMT_A8R8G8B8;
  present.BackBufferCount = 1;
  present.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present.Windowed = TRUE;
  present.EnableAutoDepthStencil = FALSE;
  // savePNG locks the back buffer to read its pixels, which Direct3D refuses without this flag.
  present.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  // For a windowed device a size of 0 means the window's client area. CreateDevice writes the real
  // size back into the structure, from which it is read below.
  present.BackBufferWidth = 0;
  present.BackBufferHeight = 0;
  const HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &present, &device);
  // The device holds its own reference to the Direct3D object, so ours can go whether or not
  // creation succeeded.
  d3d->Release();
  if (FAILED(hr) || !device) {
    device = nullptr;
    return 0;
  }
  backBufferSize[0] = int32_t(present.BackBufferWidth);
  backBufferSize[1] = int32_t(present.BackBufferHeight);
  device->SetDepthStencilSurface(nullptr);
  // The result is not looked at: init succeeds on the two tables alone, and errors in the shader
  // text show up in the log.
  compilePixelShaderVariants(getShaderSource((name + ".generated").c_str()));
  if (tableLength > 0) {
    device->CreateTexture(UINT(tableLength), 2, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED, &tableTexture,
                          nullptr);
    device->CreateTexture(UINT(tableLength), 2, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED,
                          &emissionTransparencyTexture, nullptr);
  }
  return tableTexture && emissionTransparencyTexture ? 1 : 0;
}

int VolumeVis::compilePixelShaderVariants(const std::string& source) {
  releaseShaders();
  if (!device) return 0;
  std::vector<size_t> markers;
  findShaderBitMarkers(source, markers);
  // 2^k variants: beyond a variant key's bits the count would explode for nothing.
  if (markers.size() > size_t(kMaxShaderMarkers)) {
    KYXUtils::logMessage(2, "PS ERROR: \n%s\n", "too many variant markers in the pixel shader source");
    return 0;
  }
  // Six markers give 64 variants. Variant j has bit i of j in marker i, the order in which draw
  // picks from the list.
  const int variants = 1 << markers.size();
  IDirect3DPixelShader9* none = nullptr;
  if (!pixelShaders.setSize(variants, &none, true)) return 0;
  std::string text = source;
  for (int j = 0; j < variants; ++j) {
    applyShaderBitMarkers(text, markers, uint32_t(j));
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
    // Messages can come along with usable code, so they are logged, and only missing code ends the
    // compilation.
    if (errors) {
      KYXUtils::logMessage(2, "PS ERROR: \n%s\n", static_cast<const char*>(errors->GetBufferPointer()));
      errors->Release();
    }
    if (!code) return 0;
    device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &pixelShaders[j]);
    code->Release();
  }
  return 1;
}

// Fills the lookup tables first, then the volume texture, then the copies for the lighting. A
// return of 0 can come after the tables have already changed. Null curves and null transparency
// have fallbacks, so those arguments are optional.
int VolumeVis::uploadVolume(const float* colourTable, const float* transparencyCurve,
                            const float* emissionTransparencyCurve, int tableLengthArg,
                            const float* emissionValues, const float* transparencyValues,
                            const int32_t size[3]) {
  if (!tableTexture || !emissionTransparencyTexture || tableLength <= 0) return 0;
  state |= kDataChanged;
  D3DLOCKED_RECT table, tableET;
  if (FAILED(tableTexture->LockRect(0, &table, nullptr, 0))) return 0;
  if (FAILED(emissionTransparencyTexture->LockRect(0, &tableET, nullptr, 0))) {
    tableTexture->UnlockRect(0);
    return 0;
  }
  const float c = downsample * step;
  const int64_t a = std::max(tableLengthArg, 0);
  const int64_t length = tableLength;
  // The emission transmittance sits in texture stage 4, which takes a device with at least five
  // stages.
  const bool withET = emissionTransparencyCurve != nullptr && stageCount >= 5 && a > 0;
  auto* row = static_cast<float*>(table.pBits);
  auto* rowET = static_cast<float*>(tableET.pBits);
  for (int64_t i = 0; i < length; ++i) {
    // Both tables are resampled by truncation, so that their entries stay paired.
    const int64_t h = a * i / length;
    float* texel = row + 4 * i;
    for (int k = 0; k < 3; ++k) {
      float v = colourTable && a > 0 ? colourTable[3 * h + k] : 0.0f;
      // Written as a negation so that NaN becomes 0 as well as negative colours.
      if (!(v >= 0.0f)) v = 0.0f;
      if ((modeFlags & kModeFireOpacity1) && !withET) v *= step;
      texel[k] = v;
    }
    // Without a curve the values rise linearly: the middle texel gets half of opacityScale.
    const float m =
        transparencyCurve && a > 0 ? transparencyCurve[h] : float(i) / float(length) * opacityScale;
    texel[3] = fastExp(c * m);
    if (withET) {
      const float t = fastExp(c * emissionTransparencyCurve[h]);
      for (int k = 0; k < 4; ++k) rowET[4 * i + k] = t;
    }
  }
  // The texture is two rows high and the shader samples it halfway between them, so the second row
  // has to repeat the first.
  memcpy(reinterpret_cast<uint8_t*>(row) + table.Pitch, row, size_t(table.Pitch));
  memcpy(reinterpret_cast<uint8_t*>(rowET) + tableET.Pitch, rowET, size_t(tableET.Pitch));
  tableTexture->UnlockRect(0);
  emissionTransparencyTexture->UnlockRect(0);

  // Texture and copies are made for one grid size; a change drops both, and the block below makes
  // them again.
  if (!std::equal(size, size + 3, volumeSize)) {
    releaseVolumeTexture();
    freeStagingCopies();
  }
  std::copy(size, size + 3, volumeSize);
  const int64_t cells = int64_t(size[0]) * size[1] * size[2];
  if (cells <= 0) return 0;
  if (!volumeTexture) {
    // The flag just records that the grid exceeds the device's limit. Creation is tried all the
    // same, and a missing texture is what ends the upload.
    const bool tooLarge = maxVolumeExtent < size[0] || maxVolumeExtent < size[1] || maxVolumeExtent < size[2];
    state = tooLarge ? state | kGridTooLarge : state & ~kGridTooLarge;
    device->CreateVolumeTexture(UINT(size[0]), UINT(size[1]), UINT(size[2]), 1, 0, D3DFMT_A16B16G16R16,
                                D3DPOOL_MANAGED, &volumeTexture, nullptr);
    freeStagingCopies();
    transparencyCopy = new (std::nothrow) float[cells];
    transmittanceCopy = new (std::nothrow) float[length];
    if (!volumeTexture || !transparencyCopy || !transmittanceCopy) {
      releaseVolumeTexture();
      freeStagingCopies();
      return 0;
    }
  }
  D3DLOCKED_BOX box = {};
  if (FAILED(volumeTexture->LockBox(0, &box, nullptr, 0)) || !box.pBits) return 0;
  if (!volumeUploadJob) volumeUploadJob = new MTloaderET();
  auto& job = *static_cast<MTloaderET*>(volumeUploadJob);
  job.base = static_cast<uint16_t*>(box.pBits);
  // The lock gives pitches in bytes, while the job counts in 16-bit words, four to a texel: 512
  // bytes are 256 words or 64 texels.
  job.rowPitch = box.RowPitch / 2;
  job.slicePitch = box.SlicePitch / 2;
  std::copy(size, size + 3, job.size);
  job.emission = emissionValues;
  job.transparency = transparencyValues;
  runSliceUpload(job, size[2]);
  volumeTexture->UnlockBox(0);

  if (transparencyValues)
    std::copy(transparencyValues, transparencyValues + cells, transparencyCopy);
  else
    std::fill(transparencyCopy, transparencyCopy + cells, 0.0f);
  // Keeps the curve's own values, not the exponentials written into the texture, resampled by the
  // same truncation so that the entries match.
  for (int64_t i = 0; i < length; ++i)
    transmittanceCopy[i] = transparencyCurve && a > 0 ? transparencyCurve[a * i / length]
                                                      : float(i) * opacityScale / float(length);
  return 1;
}

// Computes the light that reaches each cell from the copies uploadVolume kept, then uploads it as
// a new texture. An early return leaves kDataChanged set, so the next lit draw tries again.
void VolumeVis::updateIllumination() {
  if (!transparencyCopy || !transmittanceCopy || !device) return;
  const int64_t cells = int64_t(volumeSize[0]) * volumeSize[1] * volumeSize[2];
  std::unique_ptr<float[]> colors(new (std::nothrow) float[3 * cells]);
  // The transport reads a table of kTableSize entries; the kept one has the device's table length.
  std::vector<float> table(kTableSize);
  // A kept table half as long as kTableSize has each entry read twice; with equal lengths the copy
  // is exact.
  for (int k = 0; k < kTableSize; ++k) table[k] = transmittanceCopy[int64_t(k) * tableLength / kTableSize];
  if (!colors) return;
  computeIllumination(volumeSize, transparencyCopy, table.data(), kTableSize, colors.get());
  volumeVisRelease(illumTexture);
  device->CreateVolumeTexture(UINT(volumeSize[0]), UINT(volumeSize[1]), UINT(volumeSize[2]), 1, 0,
                              D3DFMT_A16B16G16R16, D3DPOOL_MANAGED, &illumTexture, nullptr);
  if (!illumTexture) return;
  D3DLOCKED_BOX box = {};
  if (FAILED(illumTexture->LockBox(0, &box, nullptr, 0)) || !box.pBits) return;
  if (!illumUploadJob) illumUploadJob = new MTLoadIllumToGPU();
  auto& job = *static_cast<MTLoadIllumToGPU*>(illumUploadJob);
  job.base = static_cast<uint8_t*>(box.pBits);
  job.rowPitch = box.RowPitch;
  job.slicePitch = box.SlicePitch;
  std::copy(volumeSize, volumeSize + 3, job.size);
  job.colors = colors.get();
  runSliceUpload(job, volumeSize[2]);
  illumTexture->UnlockBox(0);
  state &= ~kDataChanged;
}

// The light-cache bit is cleared first and set again after a complete upload, so draw doesn't bind
// a stale texture. A missing or empty grid is no error and returns 1 with the bit off; 0 means
// that data was there but couldn't be uploaded.
int VolumeVis::uploadLightCache(const GridChannelProxy<LmUtils::Vector>* grid, const int32_t size[3]) {
  modeFlags &= ~kModeLightCache;
  if (lightCacheTexture && !std::equal(size, size + 3, lightCacheSize)) releaseLightCacheTexture();
  const int64_t n = int64_t(size[0]) * size[1] * size[2];
  const GridChannelProxy<LmUtils::Vector>::Data* data = grid ? grid->data : nullptr;
  const bool external = data && data->external && data->externalBlock;
  const bool dense = data && !data->external && data->values.data;
  if ((!external && !dense) || size[0] <= 0 || size[1] <= 0 || size[2] <= 0) return 1;
  // A dense grid smaller than the size would be read past its end.
  if (dense && (data->baseOffset < 0 || data->values.count - data->baseOffset < n)) return 0;
  if (!lightCacheTexture) {
    if (!device) return 0;
    device->CreateVolumeTexture(UINT(size[0]), UINT(size[1]), UINT(size[2]), 1, 0, D3DFMT_A16B16G16R16,
                                D3DPOOL_MANAGED, &lightCacheTexture, nullptr);
    if (!lightCacheTexture) return 0;
    std::copy(size, size + 3, lightCacheSize);
  }
  D3DLOCKED_BOX box = {};
  if (FAILED(lightCacheTexture->LockBox(0, &box, nullptr, 0)) || !box.pBits) return 0;
  if (!lightCacheUploadJob) lightCacheUploadJob = new GPUUploaderIllumMT();
  auto& job = *static_cast<GPUUploaderIllumMT*>(lightCacheUploadJob);
  job.base = static_cast<uint16_t*>(box.pBits);
  job.rowPitch = box.RowPitch / 2;
  job.slicePitch = box.SlicePitch / 2;
  std::copy(size, size + 3, job.size);
  // Either the dense array or the external grid is set, not both; the other pointer is null.
  job.colors = dense ? &data->values.data[0].x : nullptr;
  job.baseIndex = dense ? data->baseOffset : 0;
  job.vdbGrid = external ? data->externalBlock : nullptr;
  job.vdbWord = external ? int32_t(data->externalSize) : 0;
  std::copy(grid->box, grid->box + 3, job.origin);
  runSliceUpload(job, size[2]);
  lightCacheTexture->UnlockBox(0);
  modeFlags |= kModeLightCache;
  return 1;
}

// The shader's colour is already weighted by opacity, so it is added in full while the background
// is scaled by 1 - alpha: an alpha of 0.75 keeps a quarter of it. Clamped addressing stops samples
// at the border from blending in the opposite side.
void VolumeVis::setRenderStates() {
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
  device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
  for (int s = 0; s < stageCount; ++s) {
    device->SetSamplerState(DWORD(s), D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(DWORD(s), D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(DWORD(s), D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(DWORD(s), D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(DWORD(s), D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetSamplerState(DWORD(s), D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
  }
  for (D3DRENDERSTATETYPE wrap : {D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP4})
    device->SetRenderState(wrap, 0);
}

void VolumeVis::draw() {
  if (state & kDeviceLost) {
    // While the device is still lost nothing can be done; once it reports that it can be reset,
    // init builds a new one.
    if (!device || device->TestCooperativeLevel() != D3DERR_DEVICENOTRESET) return;
    const std::string name = shaderName.c_str() ? shaderName.c_str() : "";
    // init releases the volume texture, so drawing resumes after the next uploadVolume.
    init(window, name.c_str());
    state &= ~kDeviceLost;
  }
  if ((modeFlags & kModeLights) && (state & kDataChanged)) updateIllumination();
  if (!device || !volumeTexture) return;
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  setRenderStates();
  // Must come before the variant is chosen, or the shader would read a stage the device doesn't
  // have.
  if (stageCount <= 4) modeFlags &= ~kModeFireOpacity2;
  device->SetFVF(kVolumeVisFvf);
  // The count is a power of two, so the remainder keeps the low flag bits: 100 with 64 variants
  // gives variant 36.
  if (pixelShaders.count > 0)
    device->SetPixelShader(pixelShaders[uint32_t(modeFlags) % uint32_t(pixelShaders.count)]);
  device->SetTexture(0, volumeTexture);
  device->SetTexture(1, tableTexture);
  device->SetTexture(2, illumTexture);
  if (modeFlags & kModeLightCache) device->SetTexture(3, lightCacheTexture);
  if (modeFlags & kModeFireOpacity2) device->SetTexture(4, emissionTransparencyTexture);

  const float s = marchStep();
  const float n[3] = {float(volumeSize[0]), float(volumeSize[1]), float(volumeSize[2])};
  // Enough steps for the cube's diagonal, the longest way through it: 60 cells along each side and
  // a step of 1 give 103. Shorter rays leave the loop at the border.
  const int steps[4] = {int(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / s), 0, 0, 0};
  device->SetPixelShaderConstantI(0, steps, 1);
  double inv[4][3] = {};
  volumeVisInvertAffine(world, inv);
  float camera[4] = {0, 0, 0, 1};
  double d[3];
  if (modeFlags & kModePerspective) {
    volumeVisApply(inv, cameraVector, 1.0, d);
  } else {
    // An orthographic camera has an axis but no position, hence w = 0. The shader normalises the
    // vector again, so the scale applied here doesn't alter the step; a zero axis stays zero
    // instead of being divided by zero.
    volumeVisApply(inv, cameraVector, 0.0, d);
    double len2 = 0;
    for (int k = 0; k < 3; ++k) len2 += (d[k] * n[k] / s) * (d[k] * n[k] / s);
    for (int k = 0; k < 3; ++k) d[k] = len2 > 0 ? d[k] / len2 : 0.0;
  }
  for (int k = 0; k < 3; ++k) camera[k] = float(d[k]);
  device->SetPixelShaderConstantF(10, camera, 1);
  const float sizeOverStep[4] = {n[0] / s, n[1] / s, n[2] / s, 0};
  device->SetPixelShaderConstantF(11, sizeOverStep, 1);
  const float stepConstant[4] = {s, s, s, s};
  device->SetPixelShaderConstantF(14, stepConstant, 1);
  const float unitW[4] = {0, 0, 0, 1};
  device->SetPixelShaderConstantF(15, unitW, 1);
  device->SetPixelShaderConstantF(16, inverseGamma, 1);
  const BOOL jitterOn = jitter ? TRUE : FALSE;
  device->SetPixelShaderConstantB(0, &jitterOn, 1);
  // A mirroring world matrix turns clockwise triangles into counterclockwise ones, so the culled
  // side has to change with it for rays to start at the faces towards the camera.
  device->SetRenderState(D3DRS_CULLMODE, mirrored ? D3DCULL_CW : D3DCULL_CCW);
  const std::vector<float>& cube = volumeVisCubeVertices();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 12, cube.data(), 24);
}

// A negative determinant, as from a scale of -1 along one axis, marks a mirroring matrix. The mark
// has to be renewed with every matrix, since draw picks the culled side by it.
void VolumeVis::setWorldMatrix(const float rows[4][3]) {
  const double det =
      double(rows[0][0]) * (double(rows[1][1]) * rows[2][2] - double(rows[1][2]) * rows[2][1]) -
      double(rows[0][1]) * (double(rows[1][0]) * rows[2][2] - double(rows[1][2]) * rows[2][0]) +
      double(rows[0][2]) * (double(rows[1][0]) * rows[2][1] - double(rows[1][1]) * rows[2][0]);
  mirrored = det < 0.0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) world.m[r][c] = rows[r][c];
    world.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
}

void VolumeVis::setCamera(const float cam[4][3], float fov, int width, int height, bool perspective,
                          float nearZ, float farZ) {
  // Decides both the shader's ray setup and how draw reads cameraVector, so flag and vector have
  // to change together.
  modeFlags = perspective ? modeFlags | kModePerspective : modeFlags & ~kModePerspective;
  auto normalised = [](const float v[3], float out[3]) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) out[k] = l > 0 ? v[k] / l : 0.0f;
  };
  auto cross = [](const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  // Right-handed look-at from the eye towards eye - Z: the view's z axis is the camera's Z.
  const float* eye = cam[3];
  float zAxis[3], xAxis[3], yAxis[3], up[3], t[3];
  normalised(cam[2], zAxis);
  normalised(cam[1], up);
  // The second cross product makes y perpendicular to both other axes even if the camera's up
  // vector leans. Vectors of zero length stay zero rather than becoming NaN.
  cross(up, zAxis, t);
  normalised(t, xAxis);
  cross(zAxis, xAxis, yAxis);
  view = {};
  for (int k = 0; k < 3; ++k) {
    view.m[k][0] = xAxis[k];
    view.m[k][1] = yAxis[k];
    view.m[k][2] = zAxis[k];
  }
  // Vectors are rows here, so the axes stand in the columns and the last row moves the eye to the
  // origin.
  view.m[3][0] = -(xAxis[0] * eye[0] + xAxis[1] * eye[1] + xAxis[2] * eye[2]);
  view.m[3][1] = -(yAxis[0] * eye[0] + yAxis[1] * eye[1] + yAxis[2] * eye[2]);
  view.m[3][2] = -(zAxis[0] * eye[0] + zAxis[1] * eye[1] + zAxis[2] * eye[2]);
  view.m[3][3] = 1.0f;
  projection = {};
  const float depth = nearZ - farZ;
  if (perspective) {
    const float yScale = 1.0f / std::tan(fov * 0.5f);
    const float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    projection.m[0][0] = yScale / aspect;
    projection.m[1][1] = yScale;
    // With near 1 and far 101 both depth terms are -1.01: a point at z = -1 gets depth 0 and one
    // at z = -101 gets 1. fov is the vertical angle in radians, and the width follows from the
    // aspect.
    projection.m[2][2] = farZ / depth;
    projection.m[2][3] = -1.0f;
    projection.m[3][2] = nearZ * farZ / depth;
    std::copy(eye, eye + 3, cameraVector);
  } else {
    // Width and height count as lengths in view space here, whereas the perspective branch uses
    // just their ratio.
    projection.m[0][0] = width > 0 ? 2.0f / float(width) : 1.0f;
    projection.m[1][1] = height > 0 ? 2.0f / float(height) : 1.0f;
    projection.m[2][2] = 1.0f / depth;
    projection.m[3][2] = nearZ / depth;
    projection.m[3][3] = 1.0f;
    std::copy(cam[2], cam[2] + 3, cameraVector);
  }
}

// Returns true only after a successful reset; an unchanged size does nothing. The textures are in
// the managed pool, which survives a reset, so they needn't be uploaded again.
bool VolumeVis::resizeBackBuffer(int width, int height) {
  if (!device || (width == backBufferSize[0] && height == backBufferSize[1])) return false;
  present.BackBufferWidth = UINT(std::max(width, 1));
  present.BackBufferHeight = UINT(std::max(height, 1));
  if (FAILED(device->Reset(&present))) return false;
  // Keeps the requested size, not the one raised to 1, so that a repeated request for 0 x 0 counts
  // as unchanged.
  backBufferSize[0] = width;
  backBufferSize[1] = height;
  return true;
}

void VolumeVis::beginFrame(const float colour[3], float power) {
  if (!device) return;
  int c[3];
  for (int k = 0; k < 3; ++k) {
    // Rounds to 8 bits before the power, as if the colour came from a byte: 0.5 becomes 128, and a
    // power of 0.4545 turns that into 186.
    const int q = int(std::clamp(colour[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    c[k] = int(std::pow(float(q) / 255.0f, power) * 255.0f + 0.5f);
  }
  device->BeginScene();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(0, c[0], c[1], c[2]), 1.0f, 0);
}

HRESULT VolumeVis::endFrame() {
  if (!device) return D3DERR_INVALIDCALL;
  device->EndScene();
  const HRESULT hr = device->Present(nullptr, nullptr, nullptr, nullptr);
  // The next draw acts on this bit; nothing is restored here.
  if (hr == D3DERR_DEVICELOST) state |= kDeviceLost;
  if (volumeTexture) state |= kPresented;
  return hr;
}

bool VolumeVis::savePNG(const char* path, bool withAlpha) {
  if (!device || !path) return false;
  // The host's file names (drive letters, backslashes) go through the platform's file functions.
  FILE* file = LmUtils::fopenUtf8(path, "wb");
  if (!file) return false;
  KYXUtils::KyxString name(path);
  // Nothing half-written stays behind.
  auto fail = [&]() {
    // The file is closed first, because Windows doesn't normally delete a file that is still open.
    fclose(file);
    DeleteFileW(name.getWide());
    return false;
  };
  // GetRenderTarget hands out a reference, which each path from here on has to release.
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(device->GetRenderTarget(0, &surface)) || !surface) return fail();
  D3DSURFACE_DESC desc = {};
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked = {};
  if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    surface->Release();
    return fail();
  }
  // Sized by pitch, padding included, so the copy keeps the surface's row spacing and the same
  // pitch goes to the PNG writer.
  std::vector<uint8_t> rgba(size_t(locked.Pitch) * desc.Height);
  const auto* src = static_cast<const uint8_t*>(locked.pBits);
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    // The back buffer's pixels lie in memory as blue, green, red, alpha; PNG wants red first.
    rgba[i + 0] = src[i + 2];
    rgba[i + 1] = src[i + 1];
    rgba[i + 2] = src[i + 0];
    rgba[i + 3] = withAlpha ? src[i + 3] : 255;
  }
  const bool written = volumeVisWritePng(file, rgba.data(), int(desc.Width), int(desc.Height), locked.Pitch);
  surface->UnlockRect();
  surface->Release();
  if (!written) return fail();
  // Buffered data may reach the disk only on closing, so a failure here also means an incomplete
  // file, which is deleted.
  if (fclose(file) != 0) {
    DeleteFileW(name.getWide());
    return false;
  }
  return true;
}
