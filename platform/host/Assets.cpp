/*
 * Hands out asset users by file name and kind, and gathers the files that the scene's objects use.
 * A refresh walks the node tree from the root, and each object reports its files to a recorder
 * that appends them to the tracking's list. RecordInputAsset is a way for objects to report that
 * drops empty assets.
 */
#include "platform/host/Assets.h"

#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"

namespace MaxSDK {
namespace AssetManagement {

IAssetManager* IAssetManager::GetInstance() {
  static auto* manager = new IAssetManager;
  return manager;
}

AssetUser IAssetManager::GetAsset(const MSTR& fileName, AssetType type, bool autoAcquire) {
  (void)autoAcquire;
  if (fileName.empty()) return AssetUser();
  for (const AssetUser& a : known)
    if (a.fileName == fileName && a.type == type) return a;
  AssetUser made;
  // Ids start at 1, since 0 marks the empty user: with two assets known, the next gets id 3.
  made.id = int(known.size()) + 1;
  made.fileName = fileName;
  made.type = type;
  known.push_back(made);
  return made;
}

}  // namespace AssetManagement
}  // namespace MaxSDK

IPathConfigMgr* IPathConfigMgr::GetPathConfigMgr() {
  static auto* manager = new IPathConfigMgr;
  return manager;
}

void IPathConfigMgr::RecordInputAsset(const MaxSDK::AssetManagement::AssetUser& asset,
                                      AssetEnumCallback& assetEnum, DWORD flags) {
  if (asset.IsEmpty() || (flags & FILE_ENUM_ACCESSOR_INTERFACE)) return;
  assetEnum.RecordAsset(asset);
}

namespace {

class TrackedAssetsRecorder : public AssetEnumCallback {
 public:
  explicit TrackedAssetsRecorder(std::vector<MaxSDK::AssetManagement::AssetUser>& out) : out(out) {}
  void RecordAsset(const MaxSDK::AssetManagement::AssetUser& asset) override { out.push_back(asset); }
  void walk(INode* node) {
    if (!node) return;
    // Flags of 0 ask for plain recording, so RecordInputAsset passes assets on; a file reported by
    // two objects is listed twice.
    if (Object* object = node->GetObjectRef()) object->EnumAuxFiles(*this, 0);
    for (int i = 0; i < node->NumberOfChildren(); ++i) walk(node->GetChildNode(i));
  }
  std::vector<MaxSDK::AssetManagement::AssetUser>& out;
};

}  // namespace

IAssetTracking* IAssetTracking::GetInstance() {
  static auto* tracking = new IAssetTracking;
  return tracking;
}

void IAssetTracking::Refresh() {
  // The recorder only appends, so entries of the last refresh must go first.
  assets.clear();
  TrackedAssetsRecorder(assets).walk(GetCOREInterface()->GetRootNode());
}
