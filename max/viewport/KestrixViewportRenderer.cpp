/*
 * Turns a staged voxel grid into device textures and a box, then draws that box with an effect
 * that marches through them. Realize prepares: it lets the owner refresh the lighting, drops
 * outdated resources, recomputes the illumination, builds the box and uploads textures and tables.
 * Display draws from the result, and an empty vertexStreams is its signal that there is nothing to
 * show. newData separates a full rebuild from a lighting change, which renews the box and the
 * illumination texture but keeps the volume and the tables. Points are row vectors here, p * M.
 */
#include "max/viewport/KestrixViewportRenderer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kyxutils/FastExp.h"
#include "max/viewport/MTLoadIllumToGPU.h"
#include "max/viewport/MTLoadVolumeToGPU.h"
#include "platform/host/INode.h"
#include "platform/host/ViewExp.h"

namespace Nitrous = MaxSDK::Graphics;

namespace {

// The host's enumeration values the item passes.
constexpr Nitrous::TextureType kNitrousTexture1D = Nitrous::TextureType(1);
constexpr Nitrous::TextureType kNitrousTexture3D = Nitrous::TextureType(6);
constexpr Nitrous::TargetFormat kNitrousFormatR32F = Nitrous::TargetFormat(15);
constexpr Nitrous::TargetFormat kNitrousFormatRGBA16 = Nitrous::TargetFormat(23);
constexpr Nitrous::TargetFormat kNitrousFormatRGBA32F = Nitrous::TargetFormat(25);
constexpr Nitrous::ResourceUsage kNitrousUsageStatic = Nitrous::ResourceUsage(0);
constexpr Nitrous::AccessType kNitrousWriteAccess = Nitrous::AccessType(2);
constexpr Nitrous::AccessType kNitrousReadWriteAccess = Nitrous::AccessType(3);
constexpr Nitrous::BufferPool kNitrousPool = Nitrous::BufferPool(2);
constexpr Nitrous::VertexFieldType kNitrousFieldPosition = Nitrous::VertexFieldType(24);
constexpr Nitrous::IndexType kNitrousIndex16 = Nitrous::IndexType(1);
constexpr Nitrous::PrimitiveType kNitrousTriangleList = Nitrous::PrimitiveType(3);
constexpr Nitrous::BlendSelector kNitrousBlendSource = Nitrous::BlendSelector(10);
constexpr Nitrous::BlendSelector kNitrousBlendDestination = Nitrous::BlendSelector(8);
constexpr Nitrous::BlendSelector kNitrousBlendAlphaSource = Nitrous::BlendSelector(14);
constexpr Nitrous::BlendOperation kNitrousBlendAdd = Nitrous::BlendOperation(0);

// Inverse of an affine row-vector transform by cofactors in double precision; a singular one gives the
// identity, so the box collapses instead of holding infinities.
Matrix3 invertViewportTransform(const Matrix3& m) {
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m.GetRow(r)[c];
  // Filled with the transposed cofactors first, so that the determinant below is just the first
  // row of a times the first column of inv.
  double inv[3][3];
  inv[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  inv[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  inv[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  inv[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  inv[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  inv[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  inv[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  inv[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  inv[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  const double det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];
  if (det == 0.0 || !std::isfinite(det)) return Matrix3();
  Matrix3 out;
  const Point3 t = m.GetTrans();
  double tr[3] = {0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    Point3 row;
    for (int c = 0; c < 3; ++c) {
      inv[r][c] /= det;
      row[c] = float(inv[r][c]);
    }
    out.SetRow(r, row);
  }
  // Undoing p * A + t means (p - t) * inverse(A), so the new translation is -t * inverse(A); inv
  // must already be divided by the determinant here. A scale of 2 with t = (4, 0, 0) gives a scale
  // of 0.5 and the translation (-2, 0, 0).
  for (int c = 0; c < 3; ++c) tr[c] = -(t.x * inv[0][c] + t.y * inv[1][c] + t.z * inv[2][c]);
  out.SetTrans(Point3(tr[0], tr[1], tr[2]));
  return out;
}

// Drops the fourth column, so m has to be affine; a projection would lose its perspective part.
Matrix3 viewportMatrix3Of(const Nitrous::Matrix44& m) {
  return Matrix3(Point3(m.m[0][0], m.m[0][1], m.m[0][2]), Point3(m.m[1][0], m.m[1][1], m.m[1][2]),
                 Point3(m.m[2][0], m.m[2][1], m.m[2][2]), Point3(m.m[3][0], m.m[3][1], m.m[3][2]));
}

Nitrous::Matrix44 viewportMatrix44Of(const Matrix3& m) {
  Nitrous::Matrix44 out;
  for (int r = 0; r < 4; ++r) {
    const Point3 row = m.GetRow(r);
    for (int c = 0; c < 3; ++c) out.m[r][c] = row[c];
    // The fourth column of an affine row-vector matrix: 1 in the translation row, 0 in the axis
    // rows.
    out.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return out;
}

// Triple product of the three axis rows; the translation plays no part. Display needs only the
// sign: a negative one means the transform mirrors and so reverses the winding of the triangles.
float viewportDeterminant3(const Matrix3& m) {
  const Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2);
  return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
}

// Every row (the axes and the translation) with its column k scaled by s[k].
Matrix3 viewportScaleColumns(const Matrix3& m, const float s[3]) {
  Matrix3 out = m;
  out.Scale(Point3(s[0], s[1], s[2]));
  return out;
}

}  // namespace

// Wound so that (second - first) x (third - first) points out of the box in cell coordinates. For
// 0, 1, 5 the edges run along +x and +x+z, and their cross product is -y, out of the y = 0 face.
// The cull choice in Display relies on this shared winding.
const uint16_t KestrixViewportRenderer::kBoxIndices[36] = {0, 1, 5, 0, 5, 4, 1, 0, 2, 1, 2, 3,
                                                           0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5,
                                                           2, 6, 7, 2, 7, 3, 4, 5, 7, 4, 7, 6};

// Declares a single vertex element, the position in stream 0, to match the one buffer that
// buildBoxBuffers appends to vertexStreams.
KestrixViewportRenderer::KestrixViewportRenderer(Owner* ownerArg) : owner(ownerArg) {
  Nitrous::MaterialRequiredStreamElement position;
  position.SetType(kNitrousFieldPosition);
  position.SetStreamIndex(0);
  requiredStreams.AddStream(position);
}

KestrixViewportRenderer::~KestrixViewportRenderer() {
  delete volumeJob;
  releaseResources();
  material.Release();
  vertexStreams.removeAll();
}

// Does not raise newData: the caller sets it once the values staged for this size are complete,
// since Realize checks their count against nx * ny * nz.
void KestrixViewportRenderer::setPreviewGrid(const int32_t size[3], const float nodeToCellRows[12]) {
  nx = size[0], ny = size[1], nz = size[2];
  for (int r = 0; r < 4; ++r)
    nodeToCell.SetRow(r, Point3(nodeToCellRows[3 * r], nodeToCellRows[3 * r + 1], nodeToCellRows[3 * r + 2]));
}

// Size, transform and tables stay as they are. newData remains set through the Realize that finds
// no values, so a later complete set is still picked up.
void KestrixViewportRenderer::clearStagedValues() {
  transparencyValues.setSize(0);
  emissionValues.setSize(0);
  illumination.setSize(0);
  newData = 1;
}

// Covers the textures, tables and box buffers; the material and the references held in
// vertexStreams are left to the destructor.
void KestrixViewportRenderer::releaseResources() {
  volumeTexture.Release();
  illumTexture.Release();
  transmittanceTable.Release();
  emissionColorTable.Release();
  emissionTransmittanceTable.Release();
  vertexBuffer.Release();
  indexBuffer.Release();
}

void KestrixViewportRenderer::Realize(Nitrous::DrawContext& drawContext) {
  const TimeValue t = drawContext.GetTime();
  INode* node = drawContext.GetCurrentNode();
  // Taken before the owner refreshes the lights, so that comparing it afterwards shows whether
  // that call changed anything the illumination depends on.
  const uint64_t stamp = getSettingsStamp();
  if (owner) owner->setupPreviewLighting(node, t, *this);
  if (!newData && getSettingsStamp() == stamp) return;

  // From here on the previous picture is gone: if a check below returns early, vertexStreams stays
  // empty and Display draws nothing.
  for (size_t i = 0; i < vertexStreams.length(); ++i) vertexStreams[i].Release();
  vertexStreams.removeAll();
  vertexBuffer.Release();
  indexBuffer.Release();
  // The volume and the tables come from staged data alone, so a mere lighting change keeps them.
  // Their emission sources have been freed by then and could not be uploaded again.
  if (newData) {
    volumeTexture.Release();
    transmittanceTable.Release();
    emissionColorTable.Release();
    emissionTransmittanceTable.Release();
  }
  illumTexture.Release();

  // Widened before multiplying: 2048 cells per axis give 8,589,934,592, which does not fit in 32
  // bits.
  const int64_t n = int64_t(nx) * ny * nz;
  if (nx < 1 || ny < 1 || nz < 1) return;
  // Emission values are required only in fire mode. Returning here leaves newData set, so the next
  // Realize tries again.
  if (newData && (transparencyValues.count != n || ((modeFlags & kModeFire) && emissionValues.count != n)))
    return;
  // Illumination is recomputed only from a complete set of transparency values: fewer would be read past
  // their end.
  if (transparencyValues.count == n) {
    const LmUtils::Color black = {0, 0, 0};
    illumination.setSize(0);
    if (!illumination.setSize(n, &black, true)) illumination.freeMem();
    if (illumination.count == n) {
      const int32_t size[3] = {nx, ny, nz};
      computeIllumination(size, transparencyValues.data, transmittanceSource.data, transmittanceSource.count,
                          &illumination.data[0].r);
    }
  }
  // Reached with a wrong count when the transparency values are incomplete or the illumination
  // could not be allocated.
  if (illumination.count != n) return;

  if (!buildBoxBuffers()) return;

  if (newData) {
    size_t rowPitch = 0, slicePitch = 0;
    if (volumeTexture.Initialize(kNitrousTexture3D, nx, ny, nz, 1, 1, kNitrousFormatRGBA16,
                                 kNitrousUsageStatic)) {
      void* bits = volumeTexture.Map(kNitrousWriteAccess, rowPitch, slicePitch);
      if (bits) {
        // Created once and reused for later uploads, so the fields below are assigned afresh every
        // time; the destructor deletes it.
        if (!volumeJob) volumeJob = new MTLoadVolumeToGPU();
        MTLoadVolumeToGPU& job = *volumeJob;
        job.base = static_cast<uint8_t*>(bits);
        // The pitches come from Map rather than from nx and ny, because a mapped texture may pad
        // its rows and slices.
        job.rowPitch = int64_t(rowPitch);
        job.slicePitch = int64_t(slicePitch);
        job.size[0] = nx, job.size[1] = ny, job.size[2] = nz;
        job.first = transparencyValues.data;
        // Null tells the job that there is no emission to load; a count other than n can get this
        // far only outside fire mode.
        job.second = emissionValues.count == n ? emissionValues.data : nullptr;
        job.firstTableLength = int32_t(transmittanceSource.count);
        job.secondTableLength = int32_t(emissionColors.count);
        job.lookupCoordinates = 1;
        runSliceUpload(job, nz);
        volumeTexture.UnMap();
      } else {
        // A texture that could not be mapped is released, so that the IsValid test in Display
        // skips binding it.
        volumeTexture.Release();
      }
    }
    transmittanceTable = buildExponentialTable(transmittanceSource);
    emissionColorTable = buildColorTable();
    emissionTransmittanceTable = buildExponentialTable(emissionTransmittanceSource);
  }

  size_t rowPitch = 0, slicePitch = 0;
  if (illumTexture.Initialize(kNitrousTexture3D, nx, ny, nz, 1, 1, kNitrousFormatRGBA16,
                              kNitrousUsageStatic)) {
    void* bits = illumTexture.Map(kNitrousWriteAccess, rowPitch, slicePitch);
    if (bits) {
      if (!illumUploadJob) illumUploadJob = new MTLoadIllumToGPU();
      auto& job = *static_cast<MTLoadIllumToGPU*>(illumUploadJob);
      job.base = static_cast<uint8_t*>(bits);
      job.rowPitch = int64_t(rowPitch);
      job.slicePitch = int64_t(slicePitch);
      job.size[0] = nx, job.size[1] = ny, job.size[2] = nz;
      job.colors = &illumination.data[0].r;
      runSliceUpload(job, nz);
      illumTexture.UnMap();
    } else {
      illumTexture.Release();
    }
  }

  // The emission data and the illumination now live on the device. transparencyValues and
  // transmittanceSource must stay, because a later lighting change recomputes the illumination
  // from them. In fire mode the emission values have to be staged again before newData is next
  // set.
  emissionValues.freeMem();
  illumination.freeMem();
  emissionColors.freeMem();
  emissionTransmittanceSource.freeMem();
  newData = 0;
}

bool KestrixViewportRenderer::buildBoxBuffers() {
  if (!vertexBuffer.Initialize(12, 8, nullptr, 0, kNitrousReadWriteAccess, kNitrousPool)) return false;
  auto* corners = static_cast<float*>(vertexBuffer.Lock(0, 8, kNitrousWriteAccess));
  if (!corners) {
    vertexBuffer.Release();
    return false;
  }
  // The corners are known in cell coordinates, but the vertices are wanted in node space.
  const Matrix3 cellToNode = invertViewportTransform(nodeToCell);
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the far end on x, y and z: corner 5 (binary 101) lies at (nx, 0,
    // nz). kBoxIndices counts on this numbering.
    const Point3 cell((i & 1) ? float(nx) : 0.0f, (i & 2) ? float(ny) : 0.0f, (i & 4) ? float(nz) : 0.0f);
    const Point3 p = cellToNode.PointTransform(cell);
    corners[3 * i] = p.x, corners[3 * i + 1] = p.y, corners[3 * i + 2] = p.z;
  }
  vertexBuffer.Unlock();
  // This makes the item drawable, as Display tests vertexStreams for being empty.
  vertexStreams.append(vertexBuffer);
  if (!indexBuffer.Initialize(kNitrousIndex16, 36, nullptr, 0, kNitrousReadWriteAccess, kNitrousPool))
    return true;
  if (void* indices = indexBuffer.Lock(0, 36, kNitrousWriteAccess)) {
    memcpy(indices, kBoxIndices, sizeof kBoxIndices);
    indexBuffer.Unlock();
  }
  return true;
}

Nitrous::TextureHandle KestrixViewportRenderer::buildExponentialTable(
    const KYXUtils::KyxArray<float, int64_t>& source) {
  Nitrous::TextureHandle table;
  // The upper limit keeps m + 2 within int.
  const int64_t m = source.count;
  // The repeated ends need an entry to repeat.
  if (m < 1 || m > (int64_t(1) << 30)) return table;
  if (!table.Initialize(kNitrousTexture1D, int(m + 2), 1, 1, 1, 1, kNitrousFormatR32F, kNitrousUsageStatic))
    return Nitrous::TextureHandle();
  size_t rowPitch = 0, slicePitch = 0;
  auto* texels = static_cast<float*>(table.Map(kNitrousWriteAccess, rowPitch, slicePitch));
  if (!texels) return Nitrous::TextureHandle();
  // Downsampling and step length are baked into the texels, so a change to either shows only after
  // newData has rebuilt the table. With downsample 2 and a step of 0.5 the scale is 1, and an
  // entry of -3 becomes e^-3, about 0.05.
  const float scale = downsample * marchStep();
  for (int64_t i = 0; i < m; ++i) texels[i + 1] = fastExp(scale * source[i]);
  // The end texels repeat their neighbours and so must follow the loop. For m = 3, texel 0 copies
  // texel 1 and texel 4 copies texel 3.
  texels[0] = texels[1];
  texels[m + 1] = texels[m];
  table.UnMap();
  return table;
}

Nitrous::TextureHandle KestrixViewportRenderer::buildColorTable() {
  Nitrous::TextureHandle table;
  const int64_t m = emissionColors.count;
  if (m < 1 || m > (int64_t(1) << 30)) return table;
  if (!table.Initialize(kNitrousTexture1D, int(m + 2), 1, 1, 1, 1, kNitrousFormatRGBA32F,
                        kNitrousUsageStatic))
    return Nitrous::TextureHandle();
  size_t rowPitch = 0, slicePitch = 0;
  auto* texels = static_cast<float*>(table.Map(kNitrousWriteAccess, rowPitch, slicePitch));
  if (!texels) return Nitrous::TextureHandle();
  for (int64_t i = 0; i < m; ++i) {
    float* t = texels + 4 * (i + 1);
    t[0] = emissionColors[i].r, t[1] = emissionColors[i].g, t[2] = emissionColors[i].b, t[3] = 1.0f;
  }
  // Same padding as in buildExponentialTable, at four floats per texel; the loop has to fill the
  // first and last entries before they are copied.
  memcpy(texels, texels + 4, 4 * sizeof(float));
  memcpy(texels + 4 * (m + 1), texels + 4 * m, 4 * sizeof(float));
  table.UnMap();
  return table;
}

void KestrixViewportRenderer::Display(Nitrous::DrawContext& drawContext) {
  if (vertexStreams.length() == 0) return;
  INode* node = drawContext.GetCurrentNode();
  ViewExp* view = drawContext.GetViewExp();
  if (owner && !owner->isShownInView(view, node)) return;

  // Without a view the perspective variant is used; the bit is cleared only for a view that
  // reports no perspective.
  modeFlags |= kModePerspective;
  if (view && !view->IsPerspView()) modeFlags &= ~kModePerspective;
  const bool perspective = (modeFlags & kModePerspective) != 0;

  // The mode flags are the shader's variant key, so the text is specialised again only when a bit
  // changes, for instance on a switch between perspective and parallel views. The initial -1
  // forces the first build.
  if (modeFlags != lastVariantKey) {
    lastVariantKey = modeFlags;
    const int level = Nitrous::GetIDisplayManager()->GetDeviceFeatureLevel();
    const char* name = level == 50   ? "kestrix_gpu_volume11_fx.generated"
                       : level == 30 ? "kestrix_gpu_volume_fx.generated"
                                     : nullptr;
    std::string source = name ? getShaderSource(name) : std::string();
    if (!source.empty()) {
      std::vector<size_t> markers;
      findShaderBitMarkers(source, markers);
      // With modeFlags 3 the first two markers become 1 and the others 0.
      applyShaderBitMarkers(source, markers, uint32_t(modeFlags));
      if (material.IsValid()) material.Release();
      material.InitializeWithString(source);
    }
  }
  if (!material.IsValid()) return;

  Nitrous::IVirtualDevice& device = drawContext.GetVirtualDevice();
  device.SetStreamRequirement(requiredStreams);
  device.SetVertexStreams(vertexStreams);
  device.SetIndexBuffer(indexBuffer);
  // The device's depth, blend and rasterizer states are saved before being changed and put back
  // after the draw.
  const Nitrous::DepthStencilState oldDepth = device.GetDepthStencilState();
  Nitrous::DepthStencilState depth = oldDepth;
  depth.SetDepthEnabled(true);
  depth.SetDepthWriteEnabled(true);
  device.SetDepthStencilState(depth);
  const Nitrous::BlendState oldBlend = device.GetBlendState();
  Nitrous::BlendState blend = oldBlend;
  blend.SetAlphaToCoverageEnabled(false);
  Nitrous::TargetBlendState& target = blend.GetTargetBlendState(0);
  target.SetBlendEnabled(true);
  target.SetSourceBlend(kNitrousBlendSource);
  target.SetDestinationBlend(kNitrousBlendDestination);
  target.SetColorBlendOperation(kNitrousBlendAdd);
  target.SetAlphaSourceBlend(kNitrousBlendAlphaSource);
  target.SetAlphaDestinationBlend(kNitrousBlendDestination);
  target.SetAlphaBlendOperation(kNitrousBlendAdd);
  device.SetBlendState(blend);
  const Nitrous::RasterizerState oldRaster = device.GetRasterizerState();
  Nitrous::RasterizerState raster = oldRaster;

  // The translation of the inverted view matrix is the camera position in world space; the
  // inverted world matrix takes it to node space and nodeToCell to cell coordinates, where it can
  // be compared with the grid size.
  const Matrix3 viewInverse = invertViewportTransform(viewportMatrix3Of(drawContext.GetViewMatrix()));
  const Matrix3 worldInverse = invertViewportTransform(viewportMatrix3Of(drawContext.GetWorldMatrix()));
  const Point3 cameraCell = nodeToCell.PointTransform(worldInverse.PointTransform(viewInverse.GetTrans()));
  const bool inside = cameraCell.x >= 0 && cameraCell.x < float(nx) && cameraCell.y >= 0 &&
                      cameraCell.y < float(ny) && cameraCell.z >= 0 && cameraCell.z < float(nz);
  // Only a perspective view has an eye point that can lie within the box.
  const bool cameraInside = inside && perspective;

  const Matrix3 nodeTM = node ? node->GetObjectTM(drawContext.GetTime()) : Matrix3();
  const bool mirrored = viewportDeterminant3(invertViewportTransform(nodeTM) * nodeToCell) < 0.0f;
  // From inside, the far faces must be drawn instead of the near ones, and a mirroring transform
  // swaps the winding as well. The two cancel: neither or both give mode 1, exactly one gives mode
  // 0.
  raster.SetCullMode(Nitrous::CullMode(mirrored == cameraInside ? 1 : 0));
  device.SetRasterizerState(raster);

  const float stepSize = marchStep();
  material.SetFloatParameter("stepSz", stepSize);
  material.SetFloatParameter("gamma", inverseGamma[0]);
  material.SetBoolParameter("isCamInsideSim", cameraInside);
  // In a parallel view the rays share one direction, the negated third view axis, converted as a
  // vector so that translation does not enter.
  if (!perspective)
    material.SetFloat3Parameter("camDirNodeSpace", worldInverse.VectorTransform(-viewInverse.GetRow(2)));
  // Dividing by the grid size turns cell coordinates into 0 to 1 across the box: with nx = 200,
  // cell 50 becomes 0.25.
  const float toUnit[3] = {1.0f / float(nx), 1.0f / float(ny), 1.0f / float(nz)};
  material.SetMatrixParameter("nodeToObject", viewportMatrix44Of(viewportScaleColumns(nodeToCell, toUnit)));
  // Normalising the axis rows removes the node-to-cell scale, so a unit move along a node axis is
  // one cell long before toStep is applied. With a step of 0.5 and nx = 200, an x row of (4, 0, 0)
  // becomes (1, 0, 0) and then 0.0025 of the box per step.
  Matrix3 unitAxes = nodeToCell;
  for (int r = 0; r < 3; ++r) unitAxes.SetRow(r, nodeToCell.GetRow(r).Normalize());
  const float toStep[3] = {stepSize / float(nx), stepSize / float(ny), stepSize / float(nz)};
  material.SetMatrixParameter("nodeToStep", viewportMatrix44Of(viewportScaleColumns(unitAxes, toStep)));
  if (volumeTexture.IsValid()) material.SetTextureParameter("volumeTexture", volumeTexture);
  if (transmittanceTable.IsValid()) material.SetTextureParameter("tableT", transmittanceTable);
  if (emissionColorTable.IsValid()) material.SetTextureParameter("tableE", emissionColorTable);
  if (emissionTransmittanceTable.IsValid())
    material.SetTextureParameter("tableET", emissionTransmittanceTable);
  if (illumTexture.IsValid()) material.SetTextureParameter("illumTexture", illumTexture);

  // The parameters are set before activation, and the draw has to sit between ActivatePass and
  // PassesFinished.
  material.Activate(drawContext);
  material.ActivatePass(drawContext, 0);
  device.Draw(kNitrousTriangleList, 0, int(GetPrimitiveCount()));
  material.PassesFinished(drawContext);
  material.Terminate();

  device.SetDepthStencilState(oldDepth);
  device.SetBlendState(oldBlend);
  device.SetRasterizerState(oldRaster);
}
