// The simulator's mesh: decides whether the host mesh has to be built for a time, gathers the mesher settings
// of the loaded frame, prepares the mesher's grid, runs the mesher, and copies its result into the owner's
// host mesh with texture coordinates, velocities, undisplaced positions and explicit normals; at render time
// the sub-frames of a frame only move the vertices (the mesh cache), and several oceans merge into one mesh.
#include <chrono>
#include <cmath>
#include <new>
#include <string>

#include "cache/MesherLiquidParticles.h"
#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RendererBridge.h"
#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/NodeMeshMeasurer.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SceneQueries.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/viewport/MTVoxelizeTextureMax.h"
#include "max/viewport/MeshCache.h"
#include "max/viewport/MesherParamsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Mesh.h"
#include "platform/host/Renderer.h"
#include "platform/host/Texmap.h"
#include "platform/host/ViewExp.h"
#include "platform/host/WideFormat.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/DisplacementFade.h"
#include "sim/mesher/Mesher.h"

using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// First of three consecutive grid channels, 23 to 25, that buildMesh reads as texture coordinates.
constexpr int kMeshTextureChannel = 23;
// First of three consecutive grid channels, 4 to 6, that hold the x, y and z of the liquid's
// velocity.
constexpr int kMeshVelocityChannel = 4;

// The host multiplies row vectors, so its row r is the image of axis r and belongs in col[r]; the
// translation row becomes the offset. meshMatrixOf undoes exactly this layout, so the two have to
// change together.
LmUtils::Transform meshTransformOf(const Matrix3& m) {
  LmUtils::Transform out;
  for (int r = 0; r < 3; ++r) {
    const Point3 row = m.GetRow(r);
    out.matrix.col[r] = {row.x, row.y, row.z};
  }
  const Point3 tr = m.GetTrans();
  out.offset = {tr.x, tr.y, tr.z};
  return out;
}

Matrix3 meshMatrixOf(const LmUtils::Transform& t) {
  Matrix3 m;
  for (int r = 0; r < 3; ++r) m.SetRow(r, Point3(t.matrix.col[r].x, t.matrix.col[r].y, t.matrix.col[r].z));
  m.SetRow(3, Point3(t.offset.x, t.offset.y, t.offset.z));
  return m;
}

// The channels count only as a complete set: for first 23 and count 3, a missing, unallocated or
// empty channel among 23, 24 and 25 makes the answer false. A null frame gives false too, so
// callers need no check of their own.
bool frameHasChannels(KestrixFrameData* f, int first, int count) {
  if (!f) return false;
  for (int c = first; c < first + count; ++c) {
    GridChannelProxy<float>* channel = f->getGridChannel(c);
    if (!channel || !channel->allocated || !channel->data) return false;
  }
  return true;
}

// gridMotion holds rates, as getVelocityAt uses it, so a resting grid has zeros throughout and not
// an identity matrix. The comparison with zero is exact: the smallest motion counts.
bool frameGridMoves(const KestrixFrameData* f) {
  if (!f) return false;
  for (float m : f->gridMotion[0])
    if (m != 0.0f) return true;
  return false;
}

// The products are formed in double because buildMesh depends on the sign of the result, which
// float rounding could disturb for very small scales.
double meshDeterminant(const LmUtils::Matrix& r) {
  return double(r.col[0].x) * (double(r.col[1].y) * r.col[2].z - double(r.col[1].z) * r.col[2].y) -
         double(r.col[0].y) * (double(r.col[1].x) * r.col[2].z - double(r.col[1].z) * r.col[2].x) +
         double(r.col[0].z) * (double(r.col[1].x) * r.col[2].y - double(r.col[1].y) * r.col[2].x);
}

// Seconds since the previous mark of one build.
class MeshBuildClock {
 public:
  // Restarts the clock as it reads it, so each logged time covers just the step since the previous
  // lap; the first lap counts from construction.
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return s;
  }

 private:
  std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
};

// A null node gives an empty string, so the log calls can use the result without a check.
std::string meshNodeName(INode* node) {
  return node ? HostText::toUtf8(node->GetName()) : std::string();
}

}  // namespace

// One list for the whole process, created at the first call. buildMesh picks the primary ocean
// from it, so collectOceanMergeList has to fill it before oceans in mode 5 are built for a render.
KYXUtils::KyxArray<OceanMergeEntry>& oceanMergeList() {
  static KYXUtils::KyxArray<OceanMergeEntry> list;
  return list;
}

// Starts from an empty list, so repeated calls don't pile up entries. An instanced ocean gets one
// entry per node, all with the same component, which is why buildMesh compares both component and
// node.
void collectOceanMergeList() {
  KYXUtils::KyxArray<OceanMergeEntry>& list = oceanMergeList();
  list.setSize(0);
  for (INode* node : GetCOREInterface()->sceneNodes()) {
    RendComponentMaxGUI* component = getRendComponent(node);
    if (!component || component->getInt("rendMode", 0, 0) != 5) continue;
    // A node that fails the visibility test still takes part if it is an ocean instance that was
    // taken out, as its surface has to reach the merged mesh.
    if (!isNodeRenderableAndVisible(node) && !isOceanInstanceTakenOut(node)) continue;
    list.append({component, node, component->getInt("oceanpriority", 0, 0)});
  }
}

void clearOceanMergeList() {
  oceanMergeList().setSize(0);
}

// Users go before what they point to: the cache holds a pointer to meshSettings, and the settings
// were given displacementFade. Each pointer is nulled, so a second call does no harm and the next
// build allocates what it needs again.
void RendComponentMaxGUI::releaseMeshBuilding() {
  delete meshCache;
  meshCache = nullptr;
  delete voxelizeJob;
  voxelizeJob = nullptr;
  delete mesher;
  mesher = nullptr;
  delete meshSettings;
  meshSettings = nullptr;
  delete displacementFade;
  displacementFade = nullptr;
  fadeObjectHelper.reset();
}

// Does nothing until readMesherSettings has created displacementFade. The measurer gets the
// address of its fadeObjects list, so the two are released together in releaseMeshBuilding.
void RendComponentMaxGUI::updateFadeObjects(TimeValue t) {
  if (displacementFade) updateFadeObjectMeasurer(fadeObjectHelper, &displacementFade->fadeObjects, *this, t);
}

// Empties the mesh but keeps the object, so pointers to it stay valid. The specified normals go as
// well, since they are indexed by the faces just removed.
void RendComponentMaxGUI::clearMesh() {
  if (!mesh) return;
  mesh->setNumFaces(0);
  mesh->setNumVerts(0);
  mesh->ClearSpecifiedNormals();
}

// Keeps a build from starting inside another one: evaluating the scene during buildMesh can lead
// back here, and the nested call then returns at once and leaves the half-built mesh alone. It
// returns 0 either way, so the result doesn't tell whether a build took place.
int RendComponentMaxGUI::updateMeshGuarded(INode* node, TimeValue t, bool releaseFrame) {
  if (stateWord & kStateMeshBuild) return 0;
  stateWord |= kStateMeshBuild;
  buildMesh(node, t, releaseFrame);
  stateWord &= ~kStateMeshBuild;
  return 0;
}

// Fills s from the parameters at frameTime, which buildMesh sets to the loaded frame's time and
// not the render time, so the sub-frames of one frame agree. The primary ocean also calls it on
// the other components, so it must read this component's own state and leave the caller's alone.
void RendComponentMaxGUI::readMesherSettings(INode* node, TimeValue frameTime, bool rendering,
                                             bool fullDetail, KestrixFrameData* frameData,
                                             MesherParamsMax& s) {
  const double ft = frameTime;
  s.setValues(getInt("rendMode", 0, 0), getInt("sarg", 0, 0), getFloat("surflevel", ft, 0),
              getInt("solidbelow", 0, 0), getInt("smoothmesh", 0, 0), getInt("useprt", 0, 0),
              getFloat("prtsz", ft, 0), getFloat("oceanlevel", ft, 0),
              fullDetail ? getFloat("oceanhorizrough", ft, 0) : 0.0f, getInt("pureocean", 0, 0),
              getFloat("oceanminpolysize", ft, 0), getFloat("oceanextramargin", ft, 0),
              getFloat("oceantransitionzone", ft, 0), getFloat("cachestretchzone", ft, 0),
              getInt("fadebylevel", 0, 0) != 0, getFloat("displfade", ft, 0), getInt("fadebyvel", 0, 0) != 0,
              getFloat("displvelfade", ft, 0), getInt("usefadeobj", 0, 0) != 0,
              getFloat("displgeomfade", ft, 0), getInt("displacement", 0, 0), getFloat("displmul", ft, 0));
  // The mesher takes the inverse of the parameter: meshsubdiv 2 gives 0.5 and 4 gives 0.25. Values
  // under 0.01, zero included, give 1 and so avoid a division by zero; without full detail the
  // value stays 1.
  float subdivision = 1.0f;
  if (fullDetail) {
    const float meshSubdiv = getFloat("meshsubdiv", ft, 0);
    subdivision = meshSubdiv < 0.01f ? 1.0f : 1.0f / meshSubdiv;
  }
  const bool underwater = rendering && getInt("uwglasses", 0, 0) != 0;
  // Lowercased so that the comparison of the last three letters ignores case: "Sim.VDB" matches.
  // Without a frame the name is empty, and the size check keeps compare from starting before its
  // beginning.
  std::string file = frameData ? frameData->fileName.c_str() : "";
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool fromVdb = file.size() >= 3 && file.compare(file.size() - 3, 3, "vdb") == 0;
  const int32_t size[3] = {containerGrid[0], containerGrid[1], containerGrid[2]};
  LmUtils::Transform ownGrid;
  for (int c = 0; c < 3; ++c)
    ownGrid.matrix.col[c] = {gridTransform[3 * c], gridTransform[3 * c + 1], gridTransform[3 * c + 2]};
  // gridTransform is twelve floats: three axis vectors in elements 0 to 8, then the offset in 9 to
  // 11.
  ownGrid.offset = {gridTransform[9], gridTransform[10], gridTransform[11]};
  const Matrix3 nodeTm = node ? node->GetObjectTM(frameTime) : Matrix3();
  // Created at the first read and kept by the component, while the settings merely point to it. It
  // therefore has to outlive every settings object made here.
  if (!displacementFade) displacementFade = new (std::nothrow) DisplacementFade;
  s.setGrid(frameData, size, ownGrid, meshTransformOf(nodeTm), fromVdb, underwater, subdivision,
            displacementFade, {0.0f, 0.0f, 1.0f});
}

// Returns null when the host has no current renderer, so code that uses the settings' camera must
// allow for a missing one, as the horizon test in buildMesh does.
MesherCamera* RendComponentMaxGUI::createMesherCamera(TimeValue t, bool fullDetail,
                                                      MesherParamsMax& settings) {
  Interface* ip = GetCOREInterface();
  if (!ip->GetCurrentRenderer()) return nullptr;
  const bool rendering = renderingActive != 0;
  ViewExp* view = rendering ? &getRenderViewExp() : &getActiveViewExp();
  // A render looks through its own camera, whatever the viewport shows: the ocean's detail follows that.
  INode* camera = ip->GetRendCamNode();
  // The view's camera is a fallback for when the host names no render camera; it can be null too,
  // and the view itself is passed along for that case.
  if (!camera) camera = view->GetViewCamera();
  return createOceanCameraForLumo(settings, view, t, camera, fullDetail, rendering);
}

// Turns the result of prepareSurfaceGrid into go or stop. 0 stops; 2 goes on and, in a render,
// asks for vertex motion; 3 needs the surface texture voxelized first. motion is only ever raised
// here, so the caller has to start it at false.
bool RendComponentMaxGUI::prepareMesherGrid(MesherParamsMax& settings,
                                            KYXUtils::KyxArray<float, int64_t>& grid, INode* node,
                                            TimeValue t, float motionBlurTime, bool rendering, bool sameFrame,
                                            bool& motion) {
  // The absolute value matters because a shutter time may lie before the loaded frame, which makes
  // motionBlurTime negative.
  const int result = settings.prepareSurfaceGrid(frame.currentFrame, std::fabs(motionBlurTime) > 1e-6f, grid);
  if (result == 0) return false;
  if (result == 2 && rendering) motion = true;
  if (result == 3) {
    // A sub-frame just moves the vertices it already has, so the texture isn't voxelized again.
    // The false makes buildMesh return with the existing mesh untouched.
    if (sameFrame) return false;
    return voxelizeSurfaceTexture(settings, grid, node, t);
  }
  return true;
}

// Takes a grid position and adds two parts: the liquid's velocity relative to the moving grid, and
// the rigid velocity kept in meshCache. For a pure ocean, without a frame, or outside the grid,
// the first part is zero.
Vector RendComponentMaxGUI::getVelocityAt(const Vector& p) {
  Vector v = {0.0f, 0.0f, 0.0f};
  KestrixFrameData* f = frame.currentFrame;
  const MesherParamsMax* s = meshSettings;
  if (s && s->pureOcean == 0 && f) {
    const float q[3] = {p.x, p.y, p.z};
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      // Rounding to the nearest cell leaves a margin around the grid: with a size of 100,
      // positions from -1.5 up to just under 100.5 are accepted. A NaN fails both comparisons and
      // counts as outside.
      const float r = std::floor(q[a] + 0.5f);
      inside = inside && r >= -1.0f && r <= static_cast<float>(s->gridSize[a]);
    }
    if (inside) {
      float c[3];
      for (int a = 0; a < 3; ++a) {
        // The largest float below the last index, so for a size of 100 the sample stays strictly
        // under 99. A position in the margin thus reads the border's velocity. For a size of 1 the
        // limit is 0.
        const float top = std::nextafter(static_cast<float>(s->gridSize[a] - 1), 0.0f);
        c[a] = std::fmax(0.0f, std::fmin(q[a], top));
      }
      float values[3] = {0.0f, 0.0f, 0.0f};
      f->getVoxelValues(c, kMeshVelocityChannel, 3, values);
      const float* m = f->gridMotion[0];
      // The grid's own velocity at p, a linear part plus an offset. It is subtracted because the
      // rigid part added at the end stands for the container's motion.
      const float motionV[3] = {p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9],
                                p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
                                p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]};
      // The multiplier scales the liquid's part alone; the rigid part below is added unscaled.
      v = {(values[0] - motionV[0]) * motionBlurMultiplier, (values[1] - motionV[1]) * motionBlurMultiplier,
           (values[2] - motionV[2]) * motionBlurMultiplier};
    }
  }
  const LmUtils::Transform& C = meshCache ? meshCache->rigidVelocity : LmUtils::Transform{};
  const Vector rigid = KYXUtils::VectorOps::transformPoint(C, p);
  return {rigid.x + v.x, rigid.y + v.y, rigid.z + v.z};
}

// Keeps the grid fixed to the node and takes the node's position at t, so a moving container
// carries the mesh through the shutter. Without a node it uses the first instance, and without an
// instance the transform stored by the last build.
LmUtils::Transform RendComponentMaxGUI::gridToWorldAt(TimeValue t, INode* node) {
  if (!meshSettings) return meshTransformOf(Matrix3());
  if (!node) {
    INodeTab nodes;
    if (owner) getObjectInstanceNodes(nodes, owner);
    if (nodes.Count() > 0) node = nodes[0];
  }
  if (!node) return meshSettings->gridToWorld;
  return mesherTransformProduct(meshSettings->gridToNode, meshTransformOf(node->GetObjectTM(t)));
}

// Returns 0 on every path, so the outcome shows in the mesh alone: cleared when nothing is to be
// shown, left as it is when already up to date, rebuilt for a new frame, or moved in place for
// another time of the same frame. Call it through updateMeshGuarded, which prevents nesting.
int RendComponentMaxGUI::buildMesh(INode* givenNode, TimeValue t, bool releaseFrame) {
  // 1. What kind of request this is.
  const bool renderInProgress = (stateWord & kStateRendering) != 0 && (stateWord & kStateMaterialEditor) == 0;
  const bool rendering = renderInProgress && renderingActive != 0;
  const int mode = getInt("rendMode", 0, 0);
  // An ocean in mode 5 is taken to be part of another ocean's mesh until the merge list shows it
  // to be the primary. If it stays a candidate, its own mesh is cleared below, so the surface
  // isn't rendered twice.
  bool mergeCandidate = rendering && mode == 5;
  bool primary = false;

  // 2. The node to build for, and whether any instance shows the mesh.
  INodeTab nodes;
  if (owner) getObjectInstanceNodes(nodes, owner);
  INode* node = givenNode ? givenNode : (nodes.Count() > 0 ? nodes[0] : nullptr);
  const KYXUtils::KyxArray<OceanMergeEntry>& merge = oceanMergeList();
  if (mergeCandidate && merge.count > 0) {
    // The strict comparison lets the first entry win a tie: priorities 1, 3, 3 choose index 1.
    // Every component runs the same search over the same list, so they agree on a single primary.
    int best = 0;
    for (int i = 1; i < merge.count; ++i)
      if (merge[i].priority > merge[best].priority) best = i;
    for (INode* instance : nodes)
      if (merge[best].node == instance) {
        mergeCandidate = false;
        primary = true;
        // The winning instance replaces the given node, because the merged mesh is expressed in
        // that node's space and its entry is the one skipped when the others are merged.
        node = instance;
      }
  }
  // One visible instance is enough, since all instances share this mesh. Renderability counts in a
  // render only.
  bool needed = false;
  for (INode* instance : nodes) {
    if (rendering && !instance->Renderable()) continue;
    if (!instance->IsHidden() && !mergeCandidate) needed = true;
  }
  // 3.
  if (!node || !needed) {
    clearMesh();
    return 0;
  }
  // 4.
  gizmoTree = nullptr;
  // Has to be set before any vertex is processed, since getVelocityAt scales with it: play_speed 2
  // and mbmult 0.5 give 1.
  motionBlurMultiplier = getFloat("play_speed", t, 0) * getFloat("mbmult", t, 0);

  bool sameFrame = false;
  float motionBlurTime = 0.0f;
  if (rendering) {
    // 5.
    TimeValue blurStart = 0, blurLength = 0;
    bool blurFlag = false;
    // displacementTime still holds the frame of the previous render build here, so this has to be
    // evaluated before it is overwritten below. A nonzero skipBrowse skips the query of the blur
    // settings.
    sameFrame =
        (skipBrowse != 0 || acquireMotionBlurSettingsLumo(t, node, &blurStart, &blurLength, &blurFlag)) &&
        displacementTime == loadedFrameTime;
    if (mode != 4 && mode != 5 && mode != 6) {
      clearMesh();
      return 0;
    }
    // Time and frame both match the last build, so the mesh is already right. The frame is
    // compared as well because another one may have been loaded for the same t.
    if (t == meshTime && displacementTime == loadedFrameTime) return 0;
    displacementTime = loadedFrameTime;
    // The host counts 4800 ticks a second, so this is the signed distance from the loaded frame in
    // seconds: 160 ticks give about 0.033.
    motionBlurTime = static_cast<float>(t - loadedFrameTime) / 4800.0f;
    // At the frame's own time nothing is shifted, so the tree is looked up for a nonzero blur time
    // only. It is updated to the frame's time, the one at which the surface was built.
    if (motionBlurTime != 0.0f && getInt("usegizmo", 0, 0) != 0) {
      if (INode* gizmo = getNode("gizmo", 0, 0)) {
        gizmoTree = findMeshTree(gizmo, true, 0);
        if (gizmoTree) gizmoTree->Update(loadedFrameTime);
      }
    }
    if (RendGlobalMax* globals = getRendGlobals())
      globals->renderParamLog.logParamBlocks(owner, 0, t, meshNodeName(node).c_str(), node->GetHandle(),
                                             nullptr);
  } else {
    // 6.
    if (getInt("showmesh", t, 0) == 0 && getInt("exportas", t, 0) != 2) {
      // Reached when the mesh is switched off and exportas isn't 2. That value keeps the mesh
      // alive even when hidden, as the velocity channel is written for it.
      clearMesh();
      return 0;
    }
    // A pure ocean in mode 5 or 6 is made without cache data, so no frame is loaded or released
    // for it.
    if (!(getInt("pureocean", 0, 0) != 0 && (mode == 5 || mode == 6))) {
      if (releaseFrame)
        releaseCurrentFrame();
      else
        loadCacheFrame(t, 0);
    }
    // Tested after the frame was handled, so the frame in memory follows t even when the mesh
    // needs no rebuild.
    if (t == meshTime) return 0;
  }
  // 7.
  if (primary && merge.count > 1) {
    const std::string text =
        "Merging multiple containers in an ocean mesh. The Primary container which provides "
        "the material and settings for the merged ocean will be " +
        meshNodeName(node) + ".";
    showMessage(text.c_str(), 29, 0);
  }
  // 8.
  MeshBuildClock clock;
  // Recorded before the work starts, so the time checks above treat t as handled even if a later
  // step returns early.
  meshTime = t;
  // A sub-frame keeps its vertices and faces, because meshCache->update moves them in place.
  if (!sameFrame) clearMesh();
  if (stateWord & kStateRendering)
    logMessage(0, "Build Mesh start for %s t:%d, moblur time:%f\n", meshNodeName(node).c_str(), t,
               double(motionBlurTime));
  // 9. and 10.
  const bool fullDetail = rendering || renderInProgress || getInt("oceanforcerenddetail", 0, 0) != 0;
  KestrixFrameData* frameData = frame.currentFrame;
  const bool textureChannels = frameHasChannels(frameData, kMeshTextureChannel, 3);
  auto* settings = new (std::nothrow) MesherParamsMax;
  if (!settings) return 0;
  readMesherSettings(node, loadedFrameTime, rendering, fullDetail, frameData, *settings);
  // 11.
  bool motion = false;
  KYXUtils::KyxArray<float, int64_t> grid;
  // On failure the new settings are still owned here and have to be deleted. The mesh is then
  // empty for a new frame and unchanged for a sub-frame.
  if (!prepareMesherGrid(*settings, grid, node, t, motionBlurTime, rendering, sameFrame, motion) ||
      grid.count == 0) {
    delete settings;
    return 0;
  }
  // 12.
  {
    // The length of this axis is the number of cells in one world unit, which turns the multiplier
    // into cells: length 2 and multiplier 3 log 6.
    const Vector& a = settings->worldToGrid.matrix.col[0];
    logMessage(0, "Build Mesh: displ scale:%f \n",
               double(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) * settings->displacementMultiplier));
  }
  settings->setCamera(createMesherCamera(t, fullDetail, *settings));
  // 13.
  if (settings->displacement != 0) {
    settings->displacementMap = getTexmap("displ2", 0, 0);
    settings->oceanFlickerSuppression = getFloat("oceanflickersuppr", 0, 0);
    if (settings->displacementMap) {
      getTexmapTreeValidity(settings->displacementMap, loadedFrameTime, false);
      // The displacement has to be evaluated again at each shutter time, so the undisplaced
      // positions must be stored for the cache.
      if (rendering) motion = true;
    } else {
      // Without a map there is nothing to displace by. Clearing the flag also drops the channel of
      // undisplaced positions further down.
      settings->displacement = 0;
    }
  }
  settings->detectMonochromeDisplacement(frameData, 2, !sameFrame);
  if (!sameFrame) updateFadeObjects(t);
  // 14.
  if (!meshCache) meshCache = new (std::nothrow) MeshCache(this);
  if (!mesher) mesher = new (std::nothrow) Mesher;
  if (!meshCache || !mesher) {
    delete settings;
    return 0;
  }
  if (gizmoTree) {
    // With row vectors the left factor applies first: grid to world, then world into the gizmo's
    // space at time t.
    const Matrix3 toGizmo =
        meshMatrixOf(settings->gridToWorld) * Inverse(gizmoTree->getNode()->GetObjectTM(t));
    meshCache->gizmoMatrix = meshTransformOf(toGizmo);
  }
  meshCache->gizmoTree = gizmoTree;
  // From here the component owns the new settings, so later returns must not delete them. The old
  // object is freed just before the cache's pointer to it is replaced, with no use of the cache in
  // between.
  delete meshSettings;
  meshSettings = settings;
  meshCache->settings = settings;
  meshCache->motionBlurTime = motionBlurTime;
  meshMotionBlurTime = motionBlurTime;
  const LmUtils::Transform toWorld = settings->gridToWorld;
  // A grid that moves with its container carries the mesh along between the frame's time and the times of a
  // shutter; the frame's grid motion tells it moves.
  if (!sameFrame) {
    // Negative infinity marks a grid that doesn't move. Sub-frames skip this block, so they keep
    // the time and transform of the build that made their vertices.
    meshCache->storedGridTime = frameGridMoves(frameData) ? loadedFrameTime : TIME_NegInfinity;
    meshCache->storedGridTransform = toWorld;
  }
  // 15. Another time of the same cache frame: the vertices move, the topology stays.
  if (sameFrame) {
    // Without motion the vertices are the same at every time of the frame, so the mesh stands as
    // it is.
    if (motion) {
      meshCache->update(t, false, gridToWorldAt(t, node), meshThreads);
      logMessage(0, "Build Mesh vertexShiftingPass end %d\n\n", t);
    }
    return 0;
  }
  // 16.1
  LiquidParticleSet particleSet{};
  LiquidParticleSet* particles = nullptr;
  // A pure ocean has no liquid particles; the pointer then stays null, and post-processing
  // receives no set.
  if (settings->pureOcean == 0) {
    KYXUtils::KyxString warning;
    particles = getLiquidParticleSet(particleSet, frameData, settings->useParticles != 0,
                                     settings->smoothMesh, settings->particleSize, warning);
    if (warning.length() > 0) showMessage(warning.c_str(), 16, 1);
  }
  // 16.2 The gizmo cuts the channel before the build.
  MesherCutter cutter{};
  MesherCutter* cutterUsed = nullptr;
  if (getInt("usegizmo", 0, 0) != 0) {
    if (INode* gizmo = getNode("gizmo", 0, 0)) {
      MeshTreeMaxNode* tree = findMeshTree(gizmo, true, 0);
      if (tree) {
        tree->Update(loadedFrameTime);
        cutter.tree = tree;
        cutter.invert = static_cast<uint8_t>(getInt("invgizmo", 0, 0) != 0);
        // The three matrices form a chain from the cutter's space through world and node into the
        // grid, where the mesher works.
        cutter.cutterToWorld = meshTransformOf(gizmo->GetObjectTM(t));
        cutter.worldToNode = meshTransformOf(Inverse(node->GetObjectTM(loadedFrameTime)));
        cutter.nodeToGrid = settings->nodeToGrid;
        cutterUsed = &cutter;
      }
    }
  }
  // 16.3
  KyxModifiableMesh built;
  mesher->build(grid, *settings, cutterUsed, built, meshThreads);
  // 16.4 The primary ocean takes the other oceans' meshes in.
  KYXUtils::KyxArray<KyxModifiableMesh*> meshList;
  KYXUtils::KyxArray<MesherParams*> paramList;
  KYXUtils::KyxArray<MesherParamsMax*> otherSettings;
  KYXUtils::KyxArray<KyxModifiableMesh*> otherMeshes;
  meshList.append(&built);
  paramList.append(settings);
  if (primary) {
    // Every entry but the primary's own: the other instances of an instanced ocean are merged as well.
    for (const OceanMergeEntry& entry : merge) {
      if (entry.component == this && entry.node == node) continue;
      auto* other = new (std::nothrow) MesherParamsMax;
      auto* otherMesh = new (std::nothrow) KyxModifiableMesh;
      if (!other || !otherMesh) {
        // One of the two may have been allocated; deleting the null one has no effect.
        delete other;
        delete otherMesh;
        continue;
      }
      // Registered for deletion before the grid is prepared, so the continue below doesn't leak
      // them.
      otherSettings.append(other);
      otherMeshes.append(otherMesh);
      RendComponentMaxGUI* c = entry.component;
      c->readMesherSettings(entry.node, loadedFrameTime, rendering, fullDetail, c->frame.currentFrame,
                            *other);
      KYXUtils::KyxArray<float, int64_t> otherGrid;
      bool otherMotion = false;
      if (!c->prepareMesherGrid(*other, otherGrid, entry.node, t, motionBlurTime, rendering, false,
                                otherMotion) ||
          otherGrid.count == 0)
        continue;
      // Built without a cutter, as the gizmo belongs to the primary container.
      mesher->build(otherGrid, *other, nullptr, *otherMesh, meshThreads);
      meshList.append(otherMesh);
      paramList.append(other);
    }
  }
  // 16.5
  mesher->postProcessMesh(meshList.data, paramList.data, meshList.count, fullDetail, particles, cutterUsed,
                          meshThreads);
  // Freed after post-processing, which reads them through the lists; from here on all data comes
  // from built.
  for (MesherParamsMax* other : otherSettings) delete other;
  for (KyxModifiableMesh* other : otherMeshes) delete other;
  meshCache->reset();
  const int vertexCount = static_cast<int>(built.vertices.count);
  const int faceCount = static_cast<int>(built.triangles.count);
  logMessage(0, "Build Mesh: vertices:%d triangles:%d time:%f\n", vertexCount, faceCount, clock.lap());
  // 16.6
  const bool velocityChannel = getInt("exportas", t, 0) == 2;
  const bool originChannel = settings->displacement != 0 &&
                             built.basePositions.count == built.vertices.count && built.vertices.count > 0;
  // 16.7 Everything the copy writes is sized first: a failure leaves an empty mesh, never a half-sized one.
  mesh->ClearSpecifiedNormals();
  // The faces aren't sized if the vertices failed, and the results add up in sized for a single
  // check below.
  bool sized = mesh->setNumVerts(vertexCount) && mesh->setNumFaces(faceCount);
  mesh->setMapSupport(1, TRUE);
  mesh->setNumMapVerts(1, vertexCount);
  // The count is read back to learn whether the resize worked.
  sized = sized && mesh->getNumMapVerts(1) == vertexCount;
  mesh->setMapSupport(2, velocityChannel ? TRUE : FALSE);
  if (velocityChannel) {
    mesh->setNumMapVerts(2, vertexCount);
    sized = sized && mesh->getNumMapVerts(2) == vertexCount;
  }
  mesh->setMapSupport(3, originChannel ? TRUE : FALSE);
  if (originChannel) {
    mesh->setNumMapVerts(3, vertexCount);
    sized = sized && mesh->getNumMapVerts(3) == vertexCount;
  }
  if (!sized) {
    logMessage(2, "Cannot allocate memory for the mesh data!\n");
    clearMesh();
    return 0;
  }
  logMessage(0, "Build Mesh: resize 3ds Max buffers, time:%f\n", clock.lap());
  // 16.8
  if (motion && !meshCache->preShift.setSize(vertexCount, nullptr, true)) motion = false;
  const bool velocities = velocityChannel && frameHasChannels(frameData, kMeshVelocityChannel, 3);
  // 16.9
  const LmUtils::Transform& G = settings->gridToNode;
  // Fetched after all the sizing, since a resize may move the arrays.
  UVVert* uv = mesh->mapVerts(1);
  UVVert* vel = velocityChannel ? mesh->mapVerts(2) : nullptr;
  UVVert* origin = originChannel ? mesh->mapVerts(3) : nullptr;
  for (int i = 0; i < vertexCount; ++i) {
    const float* pos = built.vertices[i].pos;
    const Vector p = {pos[0], pos[1], pos[2]};
    // Without displacement the base is the vertex itself. Texture coordinates are taken at the
    // base, so a texture stays in place while the displacement moves the surface.
    const Vector base = originChannel ? built.basePositions[i] : p;
    if (motion) meshCache->preShift[i] = base;
    // The mesher's positions are in grid cells; the host expects them in the node's space.
    const Vector h = KYXUtils::VectorOps::transformPoint(G, p);
    mesh->verts[i] = Point3(h.x, h.y, h.z);
    if (frameData) {
      const float q[3] = {base.x, base.y, base.z};
      float tex[3] = {0.0f, 0.0f, 0.0f};
      if (textureChannels && frameData->getVoxelValues(q, kMeshTextureChannel, 3, tex)) {
        uv[i] = Point3(tex[0], tex[1], tex[2]);
      } else {
        const int32_t* box = frameData->gridBox;
        // Scales by the extent of the grid: position 50 in an extent of 200 gives 0.25. A zero
        // extent leaves the value undivided.
        auto over = [](float v, int32_t n) { return n != 0 ? v / static_cast<float>(n) : v; };
        uv[i] = Point3(over(base.x, box[3] - box[0]), over(base.y, box[4] - box[1]),
                       over(base.z, box[5] - box[2]));
      }
    } else {
      uv[i] = Point3(base.x, base.y, base.z);
    }
    if (origin) {
      const Vector o = KYXUtils::VectorOps::transformPoint(G, base);
      origin[i] = Point3(o.x, o.y, o.z);
    }
    if (vel) {
      // Without velocity channels the liquid stands still: the channel holds zeros, never what the resize
      // happened to leave.
      const Vector v =
          velocities ? KYXUtils::VectorOps::transformVector(G, getVelocityAt(p)) : Vector{0, 0, 0};
      vel[i] = Point3(v.x, v.y, v.z);
    }
  }
  logMessage(0, "Build Mesh: build vertices, time:%f\n", clock.lap());
  // 16.10 A mirroring transform turns the faces inside out unless their corners turn the other way.
  const double det = meshDeterminant(G.matrix);
  // A scale of 1, 1, -1 has determinant -1, and triangle 0, 1, 2 is then written as 0, 2, 1.
  const bool mirrored = det < 0.0;
  TVFace* maps[3] = {mesh->mapFaces(1), vel ? mesh->mapFaces(2) : nullptr,
                     origin ? mesh->mapFaces(3) : nullptr};
  for (int f = 0; f < faceCount; ++f) {
    const int32_t* tri = built.triangles[f].v;
    const DWORD a = static_cast<DWORD>(tri[0]), b = static_cast<DWORD>(mirrored ? tri[2] : tri[1]),
                c = static_cast<DWORD>(mirrored ? tri[1] : tri[2]);
    Face& face = mesh->faces[f];
    face.setVerts(a, b, c);
    face.setSmGroup(1);
    // Each vertex has one entry in every map channel, so the map faces reuse the corner numbers of
    // the mesh faces, swap included.
    for (TVFace* m : maps)
      if (m) m[f].setTVerts(a, b, c);
  }
  logMessage(0, "Build Mesh: build faces, time:%f\n", clock.lap());
  // 16.11
  if (motion) {
    // True when the camera is on the side of the ocean level that borderInsideBelow names: at
    // height 30 with the level at 40 it is below, which matches a nonzero borderInsideBelow.
    meshCache->horizonCorners =
        settings->underwaterGlasses && settings->camera.object != nullptr &&
        (KYXUtils::VectorOps::at(settings->camera.object->gridPosition, settings->gridUpAxis) <
         settings->oceanLevelCells) == bool(settings->borderInsideBelow);
    // The tree is built over the undisplaced positions, so preShift has to be filled first.
    // Running out of memory resets the cache, and the build goes on.
    if (getInt("mbself", 0, 0) != 0 &&
        !meshCache->selfIntersection.initKDTree(mesh->faces, faceCount, &meshCache->preShift)) {
      logMessage(2, "mcache.selfmb.initKDTree out of memory\n");
      meshCache->reset();
    }
    meshCache->update(t, true, toWorld, meshThreads);
    logMessage(0, "Build Mesh: processMeshCache, time:%f\n", clock.lap());
  }
  // 16.12 Normals go through the cofactors of the grid transform, so that they stay perpendicular to the
  // faces under any scale.
  mesh->SpecifyNormals();
  MeshNormalSpec* normals = mesh->GetSpecifiedNormals();
  // One normal per vertex, shared by the faces around it. On failure the finished geometry is
  // cleared too, so no mesh is left with partial normals.
  if (!normals || !normals->SetNumFaces(faceCount) || !normals->SetNumNormals(vertexCount)) {
    logMessage(2, "Cannot allocate memory for the mesh normals!\n");
    clearMesh();
    return 0;
  }
  const LmUtils::Matrix& r = G.matrix;
  // Example: a scale of 2 along x gives cofactors 1, 2, 2, and normal (1, 1, 0) becomes (1, 2, 0),
  // perpendicular to the scaled edge (2, -1, 0). Nothing is divided by the determinant, so a flat
  // transform causes no division by zero.
  Vector cof[3];
  // Rows of the cofactor matrix: the cross products of the other two rows.
  cof[0] = {r.col[1].y * r.col[2].z - r.col[1].z * r.col[2].y,
            r.col[1].z * r.col[2].x - r.col[1].x * r.col[2].z,
            r.col[1].x * r.col[2].y - r.col[1].y * r.col[2].x};
  cof[1] = {r.col[2].y * r.col[0].z - r.col[2].z * r.col[0].y,
            r.col[2].z * r.col[0].x - r.col[2].x * r.col[0].z,
            r.col[2].x * r.col[0].y - r.col[2].y * r.col[0].x};
  cof[2] = {r.col[0].y * r.col[1].z - r.col[0].z * r.col[1].y,
            r.col[0].z * r.col[1].x - r.col[0].x * r.col[1].z,
            r.col[0].x * r.col[1].y - r.col[0].y * r.col[1].x};
  // The cofactors carry the sign of the determinant. For a mirror in z, normal (0, 0, 1) comes out
  // as (0, 0, 1), and this factor turns it into (0, 0, -1).
  const float sign = mirrored ? -1.0f : 1.0f;
  for (int i = 0; i < vertexCount; ++i) {
    const float* n = built.vertices[i].normal;
    Point3 m((n[0] * cof[0].x + n[1] * cof[1].x + n[2] * cof[2].x) * sign,
             (n[0] * cof[0].y + n[1] * cof[1].y + n[2] * cof[2].y) * sign,
             (n[0] * cof[0].z + n[1] * cof[1].z + n[2] * cof[2].z) * sign);
    const float length = Length(m);
    // Guards the division: a zero normal stays zero, and a vector so small that its squared length
    // underflows is left unnormalized and doesn't blow up.
    const float largest = std::fmax(std::fabs(m.x), std::fmax(std::fabs(m.y), std::fabs(m.z)));
    if (length * 1e18f > largest) m = m / length;
    normals->Normal(i) = m;
  }
  for (int f = 0; f < faceCount; ++f) {
    MeshNormalFace& nf = normals->Face(f);
    nf.SpecifyAll();
    // The corners are read back from the finished faces, so the normals follow the swapped order
    // of a mirrored mesh. This loop therefore has to come after the one that fills the faces.
    for (int k = 0; k < 3; ++k) nf.SetNormalID(k, static_cast<int>(mesh->faces[f].v[k]));
  }
  // Marked explicit so that the host keeps these normals and doesn't compute its own from the
  // smoothing groups.
  normals->SetAllExplicit(true);
  logMessage(0, "Build Mesh: fill normals, time:%f\n", clock.lap());
  // 16.13
  if (velocityChannel) node->SetUserPropString(u"MapChannel:2", u"velocity");
  // 16.14
  built.triangles.freeMem();
  built.releaseVertexData();
  logMessage(0, "Build Mesh: freeing data, time:%f\n", clock.lap());
  logMessage(0, "Build Mesh: Complete.\n\n");
  return 0;
}
