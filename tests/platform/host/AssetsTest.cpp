// Assets: one asset user per file and kind, and an object's files walked as recorded assets or as accessors.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/Assets.h"
#include "platform/host/Object.h"

namespace {

using MaxSDK::AssetManagement::AssetUser;
using MaxSDK::AssetManagement::IAssetManager;
using MaxSDK::AssetManagement::kAnimationAsset;
using MaxSDK::AssetManagement::kOtherAsset;

// An object reading one particle file, enumerating it as a file reader does.
class FileReader : public HelperObject {
 public:
  // Refers to the reader and lives on the stack of EnumAuxFiles, so a callback may use it only
  // during DeclareAsset.
  class Accessor : public IAssetAccessor {
   public:
    explicit Accessor(FileReader& r) : reader(r) {}
    MaxSDK::AssetManagement::AssetType GetAssetType() const override { return kAnimationAsset; }
    AssetUser GetAsset() const override { return reader.asset; }
    bool SetAsset(const AssetUser& a) override {
      const MSTR& f = a.GetFileName();
      // The length is tested first, because size() - 4 would wrap around for a shorter name. The
      // comparison is case-sensitive, and a refusal leaves the reader's asset as it was.
      if (f.size() < 4 || f.substr(f.size() - 4) != u".prt") return false;
      reader.asset = a;
      return true;
    }
    FileReader& reader;
  };
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override {
    // Tested before the accessor flag, so a walk with both flags set reports nothing.
    if ((flags & FILE_ENUM_CHECK_AWORK1) || asset.IsEmpty()) return;
    if (flags & FILE_ENUM_ACCESSOR_INTERFACE) {
      Accessor accessor(*this);
      // The cast is unchecked: whoever sets the accessor flag must pass an IEnumAuxAssetsCallback,
      // as Recorder is.
      static_cast<IEnumAuxAssetsCallback&>(assetEnum).DeclareAsset(accessor);
    } else {
      IPathConfigMgr::GetPathConfigMgr()->RecordInputAsset(asset, assetEnum, flags);
    }
  }
  AssetUser asset;
};

// Collects both kinds of report. The name is noted before SetAsset is tried, so declared holds the
// old file even when the replacement is accepted. The replacement is not owned, and null means
// that files are only listed.
struct Recorder : IEnumAuxAssetsCallback {
  void RecordAsset(const AssetUser& a) override { recorded.push_back(a.GetFileName()); }
  void DeclareAsset(IAssetAccessor& accessor) override {
    declared.push_back(accessor.GetAsset().GetFileName());
    if (replacement) accepted.push_back(accessor.SetAsset(*replacement));
  }
  std::vector<MSTR> recorded, declared;
  std::vector<bool> accepted;
  const AssetUser* replacement = nullptr;
};

TEST(Assets, OneUserPerFileAndKindAndTheWalkOfAnObjectsFiles) {
  IAssetManager* am = IAssetManager::GetInstance();
  const AssetUser a = am->GetAsset(u"C:/cache/Fire_0001.prt", kAnimationAsset);
  EXPECT_FALSE(a.IsEmpty());
  EXPECT_EQ(am->GetAsset(u"C:/cache/Fire_0001.prt", kAnimationAsset).GetId(), a.GetId());
  // The kind is part of the identity, so the same path under another kind gets another id.
  EXPECT_NE(am->GetAsset(u"C:/cache/Fire_0001.prt", kOtherAsset).GetId(), a.GetId());
  EXPECT_TRUE(am->GetAsset(u"", kAnimationAsset).IsEmpty());
  MSTR path;
  EXPECT_TRUE(a.GetFullFilePath(path));
  EXPECT_EQ(path, u"C:/cache/Fire_0001.prt");

  FileReader reader;
  Recorder none;
  reader.EnumAuxFiles(none, 0);
  EXPECT_TRUE(none.recorded.empty());  // no file yet

  reader.asset = a;
  Recorder plain;
  reader.EnumAuxFiles(plain, 0);
  EXPECT_EQ(plain.recorded, (std::vector<MSTR>{u"C:/cache/Fire_0001.prt"}));
  Recorder marked;
  reader.EnumAuxFiles(marked, FILE_ENUM_CHECK_AWORK1 | FILE_ENUM_ACCESSOR_INTERFACE);
  EXPECT_TRUE(marked.recorded.empty() && marked.declared.empty());

  const AssetUser text = am->GetAsset(u"C:/cache/notes.txt", kAnimationAsset);
  const AssetUser other = am->GetAsset(u"C:/cache/Smoke_0001.prt", kAnimationAsset);
  Recorder refused;
  refused.replacement = &text;
  // The name ends in .txt, so SetAsset refuses it and the reader still holds Fire_0001.prt for the
  // next walk.
  reader.EnumAuxFiles(refused, FILE_ENUM_ACCESSOR_INTERFACE);
  EXPECT_EQ(refused.declared, (std::vector<MSTR>{u"C:/cache/Fire_0001.prt"}));
  EXPECT_EQ(refused.accepted, (std::vector<bool>{false}));
  EXPECT_TRUE(refused.recorded.empty());
  Recorder replaced;
  replaced.replacement = &other;
  reader.EnumAuxFiles(replaced, FILE_ENUM_ACCESSOR_INTERFACE);
  EXPECT_EQ(replaced.accepted, (std::vector<bool>{true}));
  // The accessor wrote through to the reader itself, so the change outlasts the walk.
  EXPECT_EQ(reader.asset.GetFileName(), u"C:/cache/Smoke_0001.prt");
}

}  // namespace
