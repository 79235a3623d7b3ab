/*
 * Tells which renderer is current and relays requests to the renderer bridge through pointers it
 * has installed. Where nothing is installed, the transform comes from the host, the asset path
 * stays as it is and progress calls answer 0 or false. The pointers are atomic, so one thread may
 * install them while another reads. The progress window is separate from all this and belongs to
 * its holder.
 */
#include "max/runcontrol/ui/RendererServices.h"

#include <cstdlib>
#include <cstring>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/KestrixProgressWnd.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"

namespace {

std::atomic<RendererProgressHelper*> progressHelper{nullptr};
std::atomic<Matrix3 (*)(INode*, TimeValue)> bridgeSimulatorTransform{nullptr};
std::atomic<void (*)(char*)> bridgeCheckAssetPath{nullptr};

Renderer* currentRenderer() {
  Interface* ip = GetCOREInterface();
  return ip ? ip->GetCurrentRenderer() : nullptr;
}

}  // namespace

bool needsRenderGlobalHooks() {
  Renderer* renderer = currentRenderer();
  // Having no renderer counts as needing the hooks.
  if (!renderer) return true;
  const Class_ID id = renderer->ClassID();
  return id != kMakerRendererClassId && id != kMakerRenderer2ClassId;
}

void RendererVersionInfo::detect(RendererVersionInfo* info) {
  // Cleared first, so that another renderer or a short class name leaves it at 0.
  info->version2OrLater = 0;
  Renderer* renderer = currentRenderer();
  if (renderer && renderer->ClassID() == kMakerRenderer2ClassId) {
    MSTR name;
    renderer->GetClassName(name);
    if (name.size() > 7) {
      // The size test guarantees that index 7 exists. A '3' there parses as 3.0 and sets the byte,
      // a '1' leaves it 0, and so does a letter, which parses as 0. A character outside ASCII
      // becomes the terminator and also gives 0.
      const char digit[2] = {static_cast<char>(name[7] < 0x80 ? name[7] : 0), 0};
      info->version2OrLater = std::atof(digit) >= 2.0 ? 1 : 0;
    }
  }
  info->checked = 1;
}

void RendererVersionInfo::reset(RendererVersionInfo* info) {
  std::memset(info, 0, sizeof *info);
}

void setRendererBridgeQueries(const RendererBridgeQueries& queries) {
  bridgeSimulatorTransform.store(queries.simulatorTransform);
  bridgeCheckAssetPath.store(queries.checkAssetPath);
}

Matrix3 getSimulatorRenderTransform(INode* node, TimeValue t) {
  // Loaded once into a local, so the test and the call use the same pointer even if another is
  // installed in between.
  const auto query = bridgeSimulatorTransform.load();
  return query ? query(node, t) : hostSimulatorTransform(node, t);
}

Matrix3 hostSimulatorTransform(INode* node, TimeValue t) {
  return node ? getNodeTMWithXFormGizmos(node, t) : Matrix3();
}

void checkRendererAssetPath(char* path) {
  if (const auto check = bridgeCheckAssetPath.load()) check(path);
}

void setRendererProgressHelper(RendererProgressHelper* helper) {
  progressHelper.store(helper);
}

RendererProgressHelper* getRendererProgressHelper() {
  return progressHelper.load();
}

int startRendererProgressOnce(std::atomic<int>& flag, const char* title) {
  int expected = 0;
  // A failed exchange writes the flag's current value into expected, so a second caller gets 1
  // back. The flag is not reset here, even when there is no helper, so its owner must set it to 0
  // before another start can happen.
  if (!flag.compare_exchange_strong(expected, 1)) return expected;
  RendererProgressHelper* helper = getRendererProgressHelper();
  if (!helper) return 0;
  if (title) helper->setTitle(title);
  return helper->start(1);
}

bool rendererProgressAborted() {
  RendererProgressHelper* helper = getRendererProgressHelper();
  return helper && helper->aborted() != 0;
}

KYXUtils::KestrixProgressWnd* getProgressWindow(ProgressWindowHolder* holder) {
  // The thread test comes before the holder is read, because the holder has no lock of its own.
  // Off the interface thread even an existing window is not handed out.
  if (!isUIThread() || !holder) return nullptr;
  if (holder->window) return holder->window;
  Interface* ip = GetCOREInterface();
  // A network render server or quiet mode has nobody to watch a window. The holder stays empty, so
  // a later call can still create one.
  if (ip->IsNetServer() || ip->GetQuietMode()) return nullptr;
  holder->window = new KYXUtils::KestrixProgressWnd(ip->GetMAXHWnd());
  return holder->window;
}
