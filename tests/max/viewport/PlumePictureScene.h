// The plume of the examples in a scene rendered in-process by the host's scanline renderer through the
// render component and the plug-in's effect: plume.ms simulated by the host program into a folder, its
// simulator reading that cache, a camera at (0, -60, 24) looking along +y at the plume's middle, an omni light
// at (40, -40, 60) casting shadows, a black background. Shared by the picture test and the benchmark.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "max/render/Atmos.h"
#include "max/render/RendGlobalMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/GenCamera.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/Notify.h"
#include "platform/host/Renderer.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/plugin/HostScript.h"

namespace PlumeScene {

const Point3 kEye(0.0f, -60.0f, 24.0f);
const Point3 kLight(40.0f, -40.0f, 60.0f);
// The simulator of plume.ms: 48 x 48 x 96 cells of 0.5 standing on the ground around the node.
constexpr float kGridBox[6] = {-12.0f, -12.0f, 0.0f, 12.0f, 12.0f, 48.0f};
constexpr int kFrame = 30;

// A frame of 8 cells a side of one unit standing on the ground around the node, temperature and smoke in every
// cell, saved as frame kFrame where the scene's simulator reads its cache; the saver's answer, 0 when saved.
inline int saveCubeFrame(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "kyx" / "plume";
  std::filesystem::create_directories(folder);
  auto frame = CacheTest::makeFrame(8, 8, 8, {1, 2}, 0);
  const float cells[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 4, 0};
  std::copy(cells, cells + 12, frame->gridTransform);
  frame->frameNumber = kFrame;
  return frame->saveFrame((folder / "Plume_####.ekv").string().c_str(), (1u << 1) | (1u << 2), false);
}

// Runs plume.ms through the host program with root as its drive; answers the host's exit status. The cache is
// root/kyx/plume/Plume_####.ekv.
inline int simulate(const std::filesystem::path& root) {
  std::stringstream script;
  script << HostScript::example("plume.ms");
  const std::filesystem::path file = root / "plume_sim.ms";
  std::ofstream(file) << script.str();
  return HostScript::run(file, root).status;
}

// The scene's nodes, made in the current (empty) scene, with the effect's class and the render globals
// registered as the plug-in registers them; the object undoes the registrations, the scene's owner clears it.
class Scene {
 public:
  explicit Scene(const std::filesystem::path& root) {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    dir.AddClass(getAtmosDesc());
    setRendGlobals(&globals);
    RegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
    RegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
    RegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    Interface* ip = GetCOREInterface();
    sim = new FireSimObjMax(false);
    ip->CreateObjectNode(sim);
    const std::string pattern = (root / "kyx" / "plume" / "Plume_####.ekv").string();
    sim->rendComp()->setString("rendinput", 0, pattern.c_str(), 0);
    auto* cam = new GenCamera;
    camera = ip->CreateObjectNode(cam);
    fov = cam->GetFOV(0);
    camera->SetNodeTM(0, Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(0.0f, -1.0f, 0.0f), kEye));
    auto* omni = static_cast<GenLight*>(CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID));
    omni->SetShadow(1);
    INode* light = ip->CreateObjectNode(omni);
    Matrix3 at;
    at.SetTrans(kLight);
    light->SetNodeTM(0, at);
  }
  ~Scene() {
    UnRegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
    UnRegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
    UnRegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    HostTest::setRenderThreads(0);
    setRendGlobals(nullptr);
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    dir.RemoveClass(getAtmosDesc());
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  RenderedImage render(int threads, int width, int height) {
    HostTest::setRenderThreads(threads);
    return HostTest::renderFrame(camera, kFrame * GetTicksPerFrame(), width, height);
  }

  RendGlobalMax globals;
  FireSimObjMax* sim = nullptr;
  INode* camera = nullptr;
  float fov = 0.0f;
};

}  // namespace PlumeScene
