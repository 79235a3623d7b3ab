/*
 * Carries the shading core's requests to the host: progress calls go to one shared progress
 * member, texture lookups go through a sampler filled from the record, and parallel jobs go to the
 * routine held in that record. create sets only the node and the two objects, so the record's
 * textures, box, transforms, sample time and job routine have to be filled in before the calls
 * that read them.
 */
#include "max/render/ParticleShaderScanline.h"

#include <new>

#include "max/render/RendGlobalMax.h"
#include "max/render/RendererBridge.h"
#include "max/render/TextureSampler.h"
#include "max/simulator/IVolumeShader3dsMax.h"
#include "max/simulator/SceneQueries.h"
#include "platform/host/Texmap.h"

ParticleShaderScanline* ParticleShaderScanline::create(INode* node, Object* object, Object* object2) {
  auto* shader = new (std::nothrow) ParticleShaderScanline();
  if (!shader) return nullptr;
  shader->particleShaderObject = object;
  shader->record.node = node;
  shader->record.object = object2;
  return shader;
}

LmUtils::ProgressCallback* ParticleShaderScanline::progressBegin() {
  return progress.begin();
}

void ParticleShaderScanline::progressMessage(const char* text) {
  progress.message(text);
}

bool ParticleShaderScanline::progressUpdate(int done, int total) {
  return progress.update(done, total);
}

void ParticleShaderScanline::progressEnd() {
  progress.end();
}

void ParticleShaderScanline::sampleTexture(float out[4], int index, const float* uvw, const float* position) {
  // The range test comes before the array access, so an index outside the slots ends up like an
  // empty slot: opaque black.
  Texmap* map = index >= 0 && index < ParticleShaderRecord::kTextureSlots ? record.textures[index] : nullptr;
  if (!map || !uvw) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return;
  }
  TextureSampler sampler;
  const Box3 box(Point3(record.box[0], record.box[1], record.box[2]),
                 Point3(record.box[3], record.box[4], record.box[5]));
  // Without a position, the texture coordinates double as the sample point.
  const Point3 point =
      position ? Point3(position[0], position[1], position[2]) : Point3(uvw[0], uvw[1], uvw[2]);
  sampler.setSamplePoint(Point3(uvw[0], uvw[1], uvw[2]), point, record.sampleTime, record.transforms[0],
                         record.transforms[1], &box);
  sampler.node = record.node;
  const AColor c = map->EvalColor(sampler);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  // The map's own alpha is dropped; the result is opaque either way.
  out[3] = 1.0f;
}

void* ParticleShaderScanline::hostObject(int index) {
  return index == 1 ? static_cast<void*>(particleShaderObject) : static_cast<void*>(record.node);
}

void ParticleShaderScanline::doParallelJob(KYXUtils::Job* job) {
  // With no routine in the record, a job does nothing.
  if (record.jobRoutine) record.jobRoutine(job, this, particleShaderObject);
}

void ParticleShaderScanline::outputFlags(bool* colour, bool* alpha) {
  bool on = true;
  if (renderGlobalsVersion2OrLater()) {
    const int mode = makerRendererScriptingMode();
    on = mode != kMakerRendererModeNoParticleOutput && mode != kMakerRendererModeNoParticleOutput2;
  }
  *colour = *alpha = on;
}

bool ParticleShaderScanline::motionBlurInterval(TimeValue t, INode* node, const PreparedMotionBlur* prepared,
                                                TimeValue* start, TimeValue* length, bool* flag) {
  // A prepared interval replaces the host query. Its times are written even when blur is off, so
  // the return value decides whether they count.
  if (prepared) {
    *start = prepared->start;
    *length = prepared->length;
    *flag = false;
    return prepared->on != 0;
  }
  return getRenderMotionBlurInterval(t, node, start, length, flag);
}

void ParticleShaderScanline::finishTree() {
  gridBox[0] = gridBox[1] = gridBox[2] = 0;
  gridBox[3] = gridBox[4] = gridBox[5] = 1;
}
