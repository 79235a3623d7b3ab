// The render component's particle side: the particle object and the placeholders it hands out.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kyxutils/Log.h"
#include "lmutils/base/Hash.h"
#include "max/simulator/SceneQueries.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/MTGatherPreviewParticles.h"
#include "max/viewport/MesherParamsMax.h"
#include "max/viewport/PreviewDataReaderFrame.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/ViewportPreviewData.h"
#include "platform/host/INode.h"
#include "platform/host/Texmap.h"
#include "shading/Transform12.h"
#include "sim/core/frame/KestrixFrameData.h"

// The cast to ParticleObject comes before the conversion to void*, because a void* keeps only an
// address: a caller has to cast it back to exactly that base. Null until the particle side exists.
void* RendComponentMaxGUI::getParticleObject() {
  return particles ? static_cast<ParticleObject*>(&particles->particleObject) : nullptr;
}

BaseInterface* RendComponentMaxGUI::getParticleObjectExt() {
  return particles ? static_cast<IParticleObjectExt*>(&particles->particleObject) : nullptr;
}

// The placeholders are members of the particles object, so a returned pointer must not be deleted
// by the caller and dies with that object. An index outside 0 to 2 gives null.
BaseInterface* RendComponentMaxGUI::getDummyPF(int which) {
  if (!particles) return nullptr;
  switch (which) {
    case 0:
      return &particles->pfSystem;
    case 1:
      return &particles->pfGroup;
    case 2:
      return &particles->pfActionList;
    default:
      return nullptr;
  }
}

// gatherPreviewParticles creates the job on first use and this object owns it. The job may never
// have been made, and deleting null is harmless.
RendComponentParticles::~RendComponentParticles() { delete previewJob; }

// Acts only when displacement is exactly 1, and returns true only when a texture is in place
// afterwards. The suppression value and the map are stored even for a null texture, so no earlier
// map stays behind in params.
bool setDisplacementTexture(TimeValue t, MesherParamsMax& params, Texmap* texture, float value) {
  if (params.displacement != 1) return false;
  params.oceanFlickerSuppression = value;
  params.displacementMap = texture;
  // With no texture there is nothing to displace by, so the switch itself is cleared.
  // preparePreviewParticleJob ignores the return value and tests this switch again instead.
  if (!texture) {
    params.displacement = 0;
    return false;
  }
  getTexmapTreeValidity(texture, t, false);
  return true;
}

// Readies the job for one frame. It returns false only when the per-system counters cannot be
// allocated. Without settings or an owner it still succeeds, but leaves job.mesher null. The job
// keeps the frame and mesherParams as plain pointers, so both must outlive its use of them.
bool preparePreviewParticleJob(MTGatherPreviewParticlesMax& job, INode* node, TimeValue t,
                               KestrixFrameData* frame, MesherParamsMax* mesherParams, int downsample) {
  job.frame = frame;
  job.mesher = nullptr;
  float gridMatrix[12];
  frame->getTransform(gridMatrix);
  // Cofactors in double precision: a grid of tiny cells still maps back without losing digits.
  Transform12::invert(gridMatrix, job.gridToObject);
  // The first nine floats are the three axis rows; the last three are the translation, which must
  // not be applied to a velocity because it is a direction.
  std::copy(job.gridToObject, job.gridToObject + 9, job.velocityTransform);
  job.stride = downsample;
  job.autoReduce = uint8_t(job.owner && job.owner->getInt("prv_autoreduct", t, 0) != 0);
  if (!job.systemCounters.setSize(frame->particleSystems.count, nullptr, true)) return false;
  for (int64_t& counter : job.systemCounters) counter = 0;
  if (!mesherParams || !job.owner) return true;
  RendComponentMaxGUI& owner = *job.owner;
  // The settings are read before the texture is set, since setDisplacementTexture looks at the
  // displacement value that this call fills in.
  owner.readMesherSettings(node, t, false, false, frame, *mesherParams);
  setDisplacementTexture(t, *mesherParams, owner.getTexmap("displ2", t, 0),
                         owner.getFloat("oceanflickersuppr", t, 0));
  if (mesherParams->displacement == 1) {
    mesherParams->detectMonochromeDisplacement(frame, 2, true);
    owner.updateFadeObjects(t);
  }
  // Published last, so an early return above cannot leave the job pointing at half-filled
  // settings.
  job.mesher = mesherParams;
  return true;
}

namespace {

// The hash takes a length in bytes, so a name of 5 characters passes 10. The null test is needed
// because a string cannot be built from a null pointer.
uint32_t previewNameHash(const MCHAR* name) {
  const std::u16string text = name ? name : u"";
  return LmUtils::lookup3Hash(text.data(), text.size() * sizeof(char16_t));
}

constexpr float kParticleGatherAndDrawMs = 280.0f;

}  // namespace

// Compares hashes of the current preview settings with those of the last change and stores the new
// ones when they differ. count receives the number of entries the gathering job needs for the
// shown systems, whether or not anything changed. The caller must act on a true result, because
// the next identical call returns false.
bool RendComponentMaxGUI::particlePreviewChanged(KestrixFrameData* frameData, TimeValue t, int downsample,
                                                 int sectionAxis, int64_t& count) {
  count = 0;
  // The block is hashed as raw bytes, so it starts zeroed; leftover stack contents would make
  // equal settings look different.
  PreviewDisplacementBlock block{};
  block.displacement = getInt("displacement", t, 0);
  block.fadeByLevel = getInt("fadebylevel", t, 0);
  block.fadeByVelocity = getInt("fadebyvel", t, 0);
  block.useFadeObject = getInt("usefadeobj", t, 0);
  Texmap* texture = getTexmap("displ2", t, 0);
  block.textureNameHash = previewNameHash(texture ? texture->GetName().c_str() : nullptr);
  INode* fadeNode = getNode("fadeobj", t, 0);
  block.fadeObjectNameHash = previewNameHash(fadeNode ? fadeNode->GetName() : nullptr);
  block.multiplier = getFloat("displmul", t, 0);
  block.fade = getFloat("displfade", t, 0);
  block.velocityFade = getFloat("displvelfade", t, 0);
  block.geometryFade = getFloat("displgeomfade", t, 0);

  PreviewGeneralParams general;
  PreviewChannelParams channel;
  StreamlineParams streamline;
  readPreviewParams(t, general, channel, streamline);

  KYXUtils::KyxArray<PreviewParticleSystemRecord> records;
  const int systems = frameData ? frameData->particleSystems.count : 0;
  for (int k = 0; k < systems; ++k) {
    IKyxCacheParticleSystem* s = frameData->getParticleSystem(k);
    // A system that is null or has no row keeps the zeroed record, which counts as hidden. The
    // record is appended anyway, so the position in the array still matches the system index.
    const int row = s ? KestrixParticleBaseMax::findPreviewEntry(this, s->getName()) : -1;
    PreviewParticleSystemRecord r{};
    if (row >= 0) {
      r.show = getInt("show_prt", 0, row) != 0;
      r.autoScale = getInt("prv_prt_awspeed", 0, row) != 0;
      const LmUtils::Vector c = getPoint3("prv_prt_color", t, row);
      r.colour[0] = c.x, r.colour[1] = c.y, r.colour[2] = c.z;
      r.channel = getInt("prv_prt_colscale_chan", 0, row);
      r.scale = getFloat("prv_prt_wspeed", 0, row);
    }
    records.append(r);
    // This is the same choice gatherPreviewParticles makes between the job and direct drawing: a
    // section without displacement bypasses the job and needs no entries.
    if (r.show && s && (sectionAxis == -1 || block.displacement)) {
      const int64_t n = std::max(s->getCount(), 0);
      const int64_t d = std::max(downsample, 1);
      // Rounds up, because a last incomplete group still yields one particle: 1001 particles at a
      // downsample of 8 give (1001 + 7) / 8 = 126.
      count += (n + d - 1) / d;
    }
  }
  // The stamps live in the preview data set; without one every call is a change.
  if (!previewData) previewData = new (std::nothrow) ViewportPreviewData;
  PreviewDataReaderFrame reader(frameData);
  // The frame's stamp seeds the three hashes, so a different frame shows up as a change even under
  // identical settings.
  const uint64_t seed = reader.getStamp();
  const uint64_t systemsStamp = hashRecordArray(records, seed);
  const uint64_t displacementStamp = hashSettings(&block, sizeof block, seed);
  const uint64_t settingsStamp = hashSettings(&general, sizeof general, seed);
  bool changed = !previewData || previewData->particleSystemsStamp != systemsStamp ||
                 previewData->particleDisplacementStamp != displacementStamp ||
                 previewData->particleSettingsStamp != settingsStamp;
  // The displacement hash holds only the name of the texture, so one that is animated would go
  // unnoticed between two times. With displacement on, a new time therefore counts as a change by
  // itself.
  if (block.displacement && particles && particles->previewTime != t) changed = true;
  if (particles) particles->previewTime = t;
  if (changed && previewData) {
    previewData->particleSystemsStamp = systemsStamp;
    previewData->particleDisplacementStamp = displacementStamp;
    previewData->particleSettingsStamp = settingsStamp;
  }
  return changed;
}

// Finds the settings row for a system by name and adds one if there is none; -1 means the system
// is missing or unnamed. names mirrors the rows in order and must stay in step with them. Systems
// with the same name share the first matching row.
int RendComponentMaxGUI::previewEntryOfSystem(int systemIndex, KestrixParticleBaseMax& particleObject,
                                              KestrixFrameData* frameData, std::vector<std::string>& names) {
  IKyxCacheParticleSystem* s = frameData ? frameData->getParticleSystem(systemIndex) : nullptr;
  const char* name = s ? s->getName() : nullptr;
  if (!name) return -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int(i);
  KestrixParticleBaseMax::addPreviewEntry(this, name, Point3(1.0f, 0.0f, 0.0f), 100.0f);
  // Recorded at once, so a later system of the same name finds this row rather than adding
  // another.
  names.emplace_back(name);
  // The object's tables were filled under the old rows.
  particleObject.resetTables();
  return getCount("prv_prt_name") - 1;
}

// Gathers the particles of the shown systems into the job, or reuses the last set if nothing
// changed, and draws them. Returns true when there is simply nothing to show, and false when
// memory runs out or the work was cut short.
bool RendComponentMaxGUI::gatherPreviewParticles(INode* node, TimeValue t, GraphicsWindow* gw, bool,
                                                 const PreviewCursorRay&) {
  MTGatherPreviewParticlesMax* job = particles ? particles->previewJob : nullptr;
  // Emptying the array also forces a fresh gather later, since a count of zero is treated as a
  // need to regather.
  auto nothingShown = [job] {
    if (job) job->gathered.setSize(0);
    return true;
  };
  bool anyShown = false;
  const int rows = getCount("prv_prt_name");
  for (int i = 0; i < rows && !anyShown; ++i) anyShown = getInt("show_prt", 0, i) != 0;
  if (!particles || getInt("prv_particles", 0, 0) == 0 || !anyShown) return nothingShown();
  loadCacheFrame(t, 0);
  KestrixFrameData* frameData = getCurrentFrame();
  if (!frameData) return nothingShown();
  if (!previewData) {
    previewData = new (std::nothrow) ViewportPreviewData;
    if (!previewData) {
      KYXUtils::logMessage(2, "Cannot allocate memory for the particle preview data!\n");
      return false;
    }
  }
  EKVparticleSystemMax source(this);
  float gridMatrix[12];
  frameData->getTransform(gridMatrix);
  Matrix3 toGrid;
  // The twelve floats are four rows of three, the last being the translation: row 3 reads elements
  // 9, 10 and 11.
  for (int r = 0; r < 4; ++r) toGrid.SetRow(r, Point3(gridMatrix[3 * r], gridMatrix[3 * r + 1], gridMatrix[3 * r + 2]));
  const Matrix3 toObject = Inverse(toGrid);
  const int stride = getPreviewStride(t);
  // The stride applies along each of three axes, so particles are thinned by its cube: a stride of
  // 2 keeps about one in 8.
  const int thinning = stride * stride * stride;
  const float rowLength = Length(toGrid.GetRow(0));
  // The matrix leads from object space to cells, so its row length is cells per unit: a length of
  // 2 means cells of 0.5. A zero row falls back to 1 to avoid dividing by zero.
  const float cellSize = rowLength > 0.0f ? 1.0f / rowLength : 1.0f;

  int axis = -1, level = 0;
  getPreviewSection(gridMatrix, axis, level);
  PreviewSectionSlab slab;
  const bool sectioned = axis >= 0 && axis <= 2;
  if (sectioned) {
    // Carries the grid point at level on the chosen axis, and zero on the others, into object
    // space. For axis 2 and level 5 that is the point (0, 0, 5).
    slab.point = toObject.GetRow(axis) * float(level) + toObject.GetRow(3);
    slab.normal = toObject.GetRow(axis);
  }
  std::vector<std::string> names;
  names.reserve(size_t(std::max(rows, 0)));
  for (int i = 0; i < rows; ++i) names.emplace_back(getString("prv_prt_name", 0, i).c_str());
  // Systems without a row get theirs first, so that the change test counts them and they are drawn now.
  std::vector<int> systemRows(size_t(std::max(frameData->particleSystems.count, 0)));
  for (int k = 0; k < frameData->particleSystems.count; ++k)
    systemRows[size_t(k)] = previewEntryOfSystem(k, source, frameData, names);
  const int displacement = getInt("displacement", t, 0);
  int64_t expected = 0;
  const bool changed = particlePreviewChanged(frameData, t, thinning, sectioned ? axis : -1, expected);

  if (!job) {
    job = particles->previewJob = new (std::nothrow) MTGatherPreviewParticlesMax;
    if (!job) {
      KYXUtils::logMessage(2, "Cannot allocate memory for the particle preview data!\n");
      return false;
    }
    // Must be set before preparePreviewParticleJob, which reads its settings through the owner.
    job->owner = this;
  }
  // The job reads the displacement from these settings while it gathers, below.
  MesherParamsMax mesherParams;
  // On success the job points at the local mesherParams, so each exit below clears job->mesher
  // before that object goes out of scope.
  if (!preparePreviewParticleJob(*job, node, t, frameData, &mesherParams, thinning)) {
    KYXUtils::logMessage(2, "Cannot allocate memory for the particle preview data!\n");
    return false;
  }
  job->speedFactor = float(GetTicksPerFrame()) / float(job->ticksPerSecond);
  const bool regather = changed || job->gathered.count == 0;
  if (regather && !job->gathered.setSize(expected, nullptr, true)) {
    job->mesher = nullptr;
    KYXUtils::logMessage(2, "Cannot allocate memory for the particle preview data!\n");
    return false;
  }
  // Reset once, ahead of the loop, because the one array is sized for the shown systems together.
  job->firstEntry = 0;

  const int ticksPerFrame = GetTicksPerFrame();
  for (int k = 0; k < frameData->particleSystems.count; ++k) {
    IKyxCacheParticleSystem* s = frameData->getParticleSystem(k);
    if (!s) continue;
    source.resetTables();
    const int row = systemRows[size_t(k)];
    if (row < 0 || getInt("show_prt", 0, row) == 0) continue;
    const LmUtils::Vector c = getPoint3("prv_prt_color", t, row);
    const Point3 colour(c.x, c.y, c.z);
    const int channel = getInt("prv_prt_colscale_chan", 0, row);
    float scale = getFloat("prv_prt_wspeed", 0, row);
    // Automatic scaling replaces the stored scale with the channel's maximum for this system.
    if (getInt("prv_prt_awspeed", 0, row) != 0) scale = particleChannelMaximum(channel, k, frameData);
    const double started = previewThreadSeconds();
    if (s->getCount() > 0) {
      frameData->getParticleChannelData(k, ParticleChannelIds::kPosition, false);
      if (scale > 0.0f && channel != -1) {
        // A scale of zero stands for no usable channel: none chosen, no positive scale, or data
        // that is absent or fails to load.
        if (!s->hasChannel(channel) || !frameData->getParticleChannelData(k, channel, false)) scale = 0.0f;
      } else {
        scale = 0.0f;
      }
      // With 160 ticks per frame and cells of 0.5 the factor is 160 * 0.5 / 4800, or 1/60. A scale
      // already zeroed stays zero.
      if (channel == ParticleChannelIds::kVelocity) scale *= float(ticksPerFrame) * cellSize / 4800.0f;
      if (s->hasChannel(ParticleChannelIds::kColour))
        frameData->getParticleChannelData(k, ParticleChannelIds::kColour, false);
    }
    job->systemIndex = k;
    job->motionFlags[0] = 1;
    std::memcpy(job->motion, frameData->gridMotion[0], sizeof job->motion);
    if (!sectioned || displacement) {
      job->display(colour, float(thinning), gw, nullptr, channel, scale, sectioned ? &slab : nullptr, frameData,
                   regather);
    } else {
      source.bindSystem(k, toObject, cellSize);
      source.displayParticles(colour, float(thinning), gw, nullptr, channel, scale, &slab);
    }
    // The time is taken for each system separately, so several systems may together exceed the
    // limit without tripping it.
    const bool overran =
        job->autoReduce && (previewThreadSeconds() - started) * 1000.0 > double(kParticleGatherAndDrawMs);
    if (job->anyWorkerStopped() || overran) {
      job->mesher = nullptr;
      // The new stamps are already stored by now. Without emptying the array, the next call would
      // find no change and draw this partial set as if it were complete.
      job->gathered.setSize(0);
      setInt("prv_dwnsmp", 0, getInt("prv_dwnsmp", 0, 0) + 1, 0);
      return false;
    }
  }
  job->mesher = nullptr;
  return true;
}

// Outlines the box of each expanded channel that has one and, with the section on, also draws the
// section plane inside it.
void RendComponentMaxGUI::drawChannelBoxes(TimeValue t, ViewportDrawDelegator& drawer, int flags) {
  // Load type 3: a frame that cannot be read is simply not drawn, without a message at every redraw.
  loadCacheFrame(t, 3);
  KestrixFrameData* frameData = getCurrentFrame();
  if (!frameData) return;
  const bool sectionOn = getInt("prv_sect", 0, 0) != 0;
  for (const GridChannelProxy<float>& record : frameData->expandedChannels) {
    if (!record.hasBox) continue;
    float box[6] = {0.0f, 0.0f, 0.0f};
    // The box is moved to start at zero and keeps only its size: an extent from 10 to 50 becomes 0
    // to 40.
    for (int a = 0; a < 3; ++a) box[3 + a] = float(record.box[3 + a] - record.box[a]);
    // With a section on, the caller's flags go to the plane drawn below and the outline gets none.
    drawer.drawBox(box, record.transform, 0.0f, 1.0f, 0.5f, sectionOn ? 0 : flags);
    if (!sectionOn) continue;
    int axis = -1, level = 0;
    getPreviewSection(record.transform, axis, level);
    if (axis < 0 || axis > 2) continue;
    // Keeps the plane within the box: level 60 in a box 40 cells long is drawn at 40.
    const int plane = std::clamp(level, 0, int(box[3 + axis]));
    // Equal lower and upper bounds flatten the box into a rectangle. This overwrites the full box,
    // so the outline has to be drawn first.
    box[axis] = box[3 + axis] = float(plane);
    drawer.drawBox(box, record.transform, 0.8f, 0.8f, 0.8f, flags);
  }
}
