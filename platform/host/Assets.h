// The host's asset management as plug-ins that read files use it: asset users (a file of a kind, kept by the
// asset manager under one id per file and kind), the enumeration of an object's files (EnumAuxFiles) that
// either records assets or, with FILE_ENUM_ACCESSOR_INTERFACE, collects accessors through which the host may
// read and replace an object's asset, the path configuration manager's record of an input asset, and the
// asset tracking's list of the scene's files, gathered again when an object asks for a refresh. Left out:
// path resolution against project folders (a full path is the file name as given), the tracking's providers
// and file states.
#pragma once

#include <string>
#include <vector>

#include "platform/host/Animatable.h"

namespace MaxSDK {
namespace AssetManagement {

enum AssetType { kOtherAsset = 0, kBitmapAsset, kXRefAsset, kPhotometricAsset, kAnimationAsset };

// A file of a kind; the empty user (id 0) names none.
class AssetUser {
 public:
  AssetUser() = default;
  int GetId() const { return id; }
  bool IsEmpty() const { return id == 0; }
  const MSTR& GetFileName() const { return fileName; }
  // False for the empty user.
  bool GetFullFilePath(MSTR& path) const {
    path = fileName;
    return id != 0;
  }
  MSTR GetFullFilePath() const { return fileName; }
  AssetType GetType() const { return type; }
  bool operator==(const AssetUser& o) const { return id == o.id; }

 private:
  friend class IAssetManager;
  int id = 0;
  MSTR fileName;
  AssetType type = kOtherAsset;
};

class IAssetManager {
 public:
  static IAssetManager* GetInstance();
  // The asset of the file and kind, made on first ask; the empty user for an empty name.
  AssetUser GetAsset(const MSTR& fileName, AssetType type, bool autoAcquire = true);
  int NumAssets() const { return int(known.size()); }

 private:
  std::vector<AssetUser> known;
};

}  // namespace AssetManagement
}  // namespace MaxSDK

// How the host reads and replaces one asset of an object.
class IAssetAccessor {
 public:
  virtual ~IAssetAccessor() = default;
  virtual MaxSDK::AssetManagement::AssetType GetAssetType() const = 0;
  virtual MaxSDK::AssetManagement::AssetUser GetAsset() const = 0;
  // False, with the object unchanged, when the object refuses the asset.
  virtual bool SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) = 0;
  virtual MSTR GetAssetDesc() const { return MSTR(); }
};

// What an enumeration of files calls.
class AssetEnumCallback {
 public:
  virtual ~AssetEnumCallback() = default;
  virtual void RecordAsset(const MaxSDK::AssetManagement::AssetUser& asset) = 0;
};

// The callback of an enumeration with FILE_ENUM_ACCESSOR_INTERFACE: objects declare accessors to it.
class IEnumAuxAssetsCallback : public AssetEnumCallback {
 public:
  virtual void DeclareAsset(IAssetAccessor& accessor) = 0;
};

// Flags of EnumAuxFiles: the callback is an IEnumAuxAssetsCallback; and the enumeration asks each object
// only once (the object's own concern here).
constexpr DWORD FILE_ENUM_ACCESSOR_INTERFACE = 0x00004000;
constexpr DWORD FILE_ENUM_CHECK_AWORK1 = 0x80000000;

class IPathConfigMgr {
 public:
  static IPathConfigMgr* GetPathConfigMgr();
  // Records a non-empty asset with the callback; an accessor enumeration records nothing this way.
  void RecordInputAsset(const MaxSDK::AssetManagement::AssetUser& asset, AssetEnumCallback& assetEnum,
                        DWORD flags);
};

// The host's asset tracking: the files the scene uses, as the objects of the scene's nodes enumerate them
// (EnumAuxFiles without flags, depth first from the root). An object whose file changes refreshes it.
class IAssetTracking {
 public:
  static IAssetTracking* GetInstance();
  void Refresh();
  // What the last refresh found, in scene order.
  const std::vector<MaxSDK::AssetManagement::AssetUser>& GetAssets() const { return assets; }

 private:
  std::vector<MaxSDK::AssetManagement::AssetUser> assets;
};
