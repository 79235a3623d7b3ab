// What the plug-in asks of the host's renderer: whether the current renderer is the maker's renderer (and of
// which major version), the shared progress helper of that renderer's integration, and the progress window
// of the plug-in's own long operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

namespace KYXUtils {
class KestrixProgressWnd;
}
class INode;

// The class identifiers by which the maker's renderer is known: an older one and the current one, which
// alone tells the major version from its class name.
inline constexpr Class_ID kMakerRendererClassId(0x4c756d6f, 0x52656e31);
inline constexpr Class_ID kMakerRenderer2ClassId(0x4c756d6f, 0x52656e32);

// Whether the render globals must hook the render: false only when the current renderer is the maker's.
bool needsRenderGlobalHooks();

// Filled when rendering starts.
struct RendererVersionInfo {
  uint8_t checked;
  uint8_t version2OrLater;

  // Clears the version byte; when the current renderer is the maker's (current identifier) and its class
  // name has more than 7 characters, the version byte becomes whether the eighth character, read as a
  // number, is at least 2. The checked byte becomes 1 in every case.
  static void detect(RendererVersionInfo* info);
  static bool isVersion2OrLater(const RendererVersionInfo* info) { return info->version2OrLater != 0; }
  // Zero over the whole record.
  static void reset(RendererVersionInfo* info);
};

// The progress helper that the renderer's integration shares; operations in this order.
class RendererProgressHelper {
 public:
  // Non-zero when the user aborted rendering.
  virtual int aborted() = 0;
  virtual int start(int value) = 0;
  virtual void setTitle(const char* title) = 0;

 protected:
  ~RendererProgressHelper() = default;
};

// The renderer bridge installs its helper when it loads; null while the companion library is missing.
void setRendererProgressHelper(RendererProgressHelper* helper);
RendererProgressHelper* getRendererProgressHelper();

// Changes flag from 0 to 1 atomically; only the caller that changed it passes the title (when given) to the
// helper and starts it, answering the helper's result (0 without a helper). Every other caller gets the
// flag's old value back and starts nothing.
int startRendererProgressOnce(std::atomic<int>& flag, const char* title);
// The helper's answer whether rendering was aborted; false without a helper.
bool rendererProgressAborted();

// What the renderer bridge (max/render/RendererBridge.h) answers for the scene bodies and the helper objects:
// its wrappers of the companion library's entries, which serve only while the maker's renderer is current and
// otherwise give the host's answer. The bridge installs them as the program starts.
struct RendererBridgeQueries {
  Matrix3 (*simulatorTransform)(INode* node, TimeValue t);
  void (*checkAssetPath)(char* path);
};
void setRendererBridgeQueries(const RendererBridgeQueries& queries);
// The simulator's world transform including its XForm gizmos, as the current renderer sees it; without the
// bridge the host's (hostSimulatorTransform).
Matrix3 getSimulatorRenderTransform(INode* node, TimeValue t);
// The host's transform of the simulator including its XForm gizmos; identity without a node.
Matrix3 hostSimulatorTransform(INode* node, TimeValue t);
// Lets the maker's renderer rewrite an asset path it resolves differently; unchanged without the bridge.
void checkRendererAssetPath(char* path);

// Where an owner keeps its progress window until it releases it.
struct ProgressWindowHolder {
  KYXUtils::KestrixProgressWnd* window = nullptr;
};

// None off a user-interface thread; the holder's window when it has one; else, on a host with an interactive
// user interface, a new window under the host's main window, kept in the holder (its owner deletes it).
KYXUtils::KestrixProgressWnd* getProgressWindow(ProgressWindowHolder* holder);
