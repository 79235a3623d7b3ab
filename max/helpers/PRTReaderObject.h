// The PRT reader: a helper that plays back a sequence of Krakatoa PRT particle files, one file per frame. It
// shows the particles in the viewports and answers the host's particle interfaces through its particle object
// (max/helpers/PRTParticleSystem.h); while "exportmode" is on it also passes for a Particle Flow system.
// "prtpath" holds the sequence's pattern; a file named in "prtpathraw" (browsed, loaded or set as an asset)
// becomes that pattern when the disk holds more than one frame of its sequence.
#pragma once

#include "max/simulator/CBaseComponent.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/ObjectIcon.h"
#include "max/simulator/Versionable.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "platform/host/Assets.h"
#include "platform/host/Interface.h"

enum PRTReaderParamId : ParamID {
  prt_filesrc = 0,
  prt_usetm = 1,
  prt_prvlimit = 2,
  prt_iconsize = 3,
  prt_velmult = 4,
  prt_exportmode = 5,
  prt_prtpath = 6,
  prt_prtpathraw = 7,
};

constexpr BlockID kPRTReaderBlockId = 0x1234;
// PRT files first, then all files.
inline constexpr const MCHAR* kPRTFileFilter = u"Krakatoa(*.prt)|*.prt|All|*.*|";
// The saved chunks: the asset of the current file and the version.
constexpr USHORT kPRTReaderAssetChunk = 0x2000;
constexpr USHORT kPRTReaderVersionChunk = 11;
// The rollout: the "..." button beside the path field, whose menu browses for a file or opens the help page,
// and the particle count.
constexpr int kPRTReaderDialog = 1441;
constexpr int kPRTReaderMenuButton = 1442;
constexpr int kPRTReaderCountText = 1443;
constexpr UINT kPRTReaderBrowseCommand = 1;
constexpr UINT kPRTReaderHelpCommand = 2;
inline constexpr const MCHAR* kPRTReaderHelpPage = u"https://docs.tavix.com/kestrix/helpers/prt-reader";
// The colour of the icon, 0x00BBGGRR.
constexpr DWORD kPRTReaderIconColour = 0x2E9F33;

ClassDesc2* getPRTReaderDesc();

class PRTReader : public Versionable<CBaseComponent>,
                  public KestrixParamsMax,
                  public KestrixSDKInterface,
                  public KestrixParamsInterface,
                  public KestrixParamsInterface2,
                  public KestrixPRTReaderInterface {
 public:
  class Descriptor;
  class PRTparticleSystem;
  // Follows the host's time: the asset becomes the file of the new time.
  class TCC : public TimeChangeCallback {
   public:
    explicit TCC(PRTReader* reader) : reader(reader) {}
    void TimeChanged(TimeValue t) override;
    PRTReader* reader;
  };
  // How the host reads and replaces the reader's file; only PRT files are taken.
  class FileAccessor : public IAssetAccessor {
   public:
    explicit FileAccessor(PRTReader* reader) : reader(reader) {}
    MaxSDK::AssetManagement::AssetType GetAssetType() const override {
      return MaxSDK::AssetManagement::kOtherAsset;
    }
    MaxSDK::AssetManagement::AssetUser GetAsset() const override { return reader->asset; }
    bool SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) override;
    MSTR GetAssetDesc() const override { return u"PRT reader particle file"; }
    // Why the last asset was refused.
    MSTR error;
    PRTReader* reader;
  };

  PRTReader();
  ~PRTReader() override;
  PRTReader(const PRTReader&) = delete;
  PRTReader& operator=(const PRTReader&) = delete;
  ClassDesc2* getClassDesc() override { return getPRTReaderDesc(); }

  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void* GetInterface(ULONG id) override;
  int particlesWithData() override;
  BaseInterface* GetInterface(Interface_ID id) override;
  // KestrixParamsMax over the reader's block.
  ParamID findParam(const char* name, IParamBlock2*& block) override;
  int getSDKVersion() override { return KestrixSDKInterface::kVersion; }
  KestrixParams* getParams() override { return this; }
  // The reader has one set of parameters, the first.
  KestrixParams* getParams(int which) override { return which == 0 ? this : nullptr; }
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;
  void onParamSet(ParamID id, IParamBlock2* block, PB2Value& value, int tabIndex, TimeValue t) override;
  void onCommand(int controlId, TimeValue t, IParamMap2* map) override;

  void postLoadFixup() override {}
  void updateNodeVersion() override;
  USHORT getVersionChunkId() override { return kPRTReaderVersionChunk; }

  // The file named (a browse, a load, an asset) becomes the sequence's pattern, or the file itself when the
  // disk holds no second frame of its sequence.
  void pathRawChanged(const MSTR& raw);
  // The asset becomes the file of "prtpath" at the frame of t.
  void pathChanged(TimeValue t);
  // The menu of the "..." button: browse or help.
  void showPathMenu();
  // The open-file dialog; the chosen file goes to "prtpathraw".
  void browse();
  // The particle count in the rollout, in groups of three digits.
  void showParticleCount();
  // "123 456 789".
  static MSTR groupedCount(int64_t n);

  PRTparticleSystem* particles() { return particleSystem; }
  const MaxSDK::AssetManagement::AssetUser& getAsset() const { return asset; }
  void setAsset(const MaxSDK::AssetManagement::AssetUser& a) { asset = a; }

  Box3 particleBox;

 private:
  void loadIcon();

  TCC timeChange;
  PRTparticleSystem* particleSystem = nullptr;
  DummyPFSystem pfSystem;
  DummyPFParticleGroup pfGroup;
  DummyPFActionList pfActionList;
  ObjectIcon icon;
  MaxSDK::AssetManagement::AssetUser asset;
  FileAccessor accessor;
  MSTR shownCount;
};
