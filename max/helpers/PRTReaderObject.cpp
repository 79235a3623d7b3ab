/*
 * Implements a scene helper that shows a particle sequence and hands its particles to the host.
 * Paths flow one way: a file name written to prtpathraw reaches onParamSet, which turns it into a
 * pattern in prtpath, and a change of prtpath makes the asset the file for the given time.
 * TimeChanged moves that same asset on as the time changes, while Display and GetLocalBoundBox
 * have the particle object update itself before they use its data. Load and updateNodeVersion feed
 * saved paths back into the start of that chain.
 */
#include "max/helpers/PRTReaderObject.h"

#include <cwctype>
#include <new>

#include "cache/CacheSequenceSearch.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/KyxString.h"
#include "max/helpers/BaseForceObject.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/PRTParticleSystem.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/ObjectRoutines.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/INode.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/ViewExp.h"
#include "platform/win32/CommonDialogs.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Menus.h"
#include "platform/win32/Shell.h"

namespace {

// The vertex-colour render limit the particle points need.
constexpr DWORD kPRTVertexColours = 0x400;

ParamBlockDesc2 prtReaderBlock(kPRTReaderBlockId, u"prtobj desc", 0, getPRTReaderDesc(),
                               P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

// The lambda runs for its side effects during static initialisation. It has to stay below
// prtReaderBlock, because such objects in one source file are initialised in the order of their
// definitions.
[[maybe_unused]] const bool readerBlockBuilt = [] {
  ParamBlockDesc2& pbd = prtReaderBlock;
  pbd.AddMap(0, kPRTReaderDialog);
  // Beside the controls of the parameters: the path menu's button and the particle count.
  AddRolloutLayoutControls(kPRTReaderDialog, {{kPRTReaderMenuButton, WC_BUTTONW, u"...", BS_PUSHBUTTON},
                                              {kPRTReaderCountText, WC_STATICW, u"", SS_LEFT}});
  // The reader reloads its sequence on every change of the three paths.
  pbd.AddParam(prt_filesrc, u"filesrc", TYPE_FILENAME)
      .Default(u"")
      .FileTypes(kPRTFileFilter)
      .Accessor(&CBaseComponent::sharedNRC());
  pbd.AddParam(prt_usetm, u"usetm", TYPE_BOOL).Default(true).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(prt_prvlimit, u"prvlimit", TYPE_INT).Default(100).Range(0, 2000000).Ui(0, TYPE_SPINNER);
  pbd.AddParam(prt_iconsize, u"iconsize", TYPE_FLOAT);
  pbd.AddParam(prt_velmult, u"velmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Multiplier");
  pbd.AddParam(prt_exportmode, u"exportmode", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(prt_prtpath, u"prtpath", TYPE_STRING)
      .Default(u"")
      .Ui(0, TYPE_EDITBOX)
      .Accessor(&CBaseComponent::sharedNRC());
  pbd.AddParam(prt_prtpathraw, u"prtpathraw", TYPE_STRING)
      .Default(u"")
      .Accessor(&CBaseComponent::sharedNRC());
  return true;
}();

// The dot must be the fourth character from the end: for "a.PRT" the size is 5 and the dot is at
// 1, so the difference is 4 and three letters follow. An empty name has no dot and fails.
bool prtHasExtension(const MSTR& name) {
  const size_t dot = name.find_last_of(u'.');
  if (dot == MSTR::npos || name.size() - dot != 4) return false;
  const char16_t* e = name.c_str() + dot + 1;
  return std::towlower(wint_t(e[0])) == L'p' && std::towlower(wint_t(e[1])) == L'r' &&
         std::towlower(wint_t(e[2])) == L't';
}

MSTR prtWide(const KYXUtils::KyxString& text) {
  KYXUtils::KyxString copy(text);
  return MSTR(copy.getWide());
}

}  // namespace

// A new reader starts at version 1, so the copy from filesrc in updateNodeVersion doesn't apply to
// it. The time callback is registered last, when the particle object is in place.
PRTReader::PRTReader() : timeChange(this), accessor(this) {
  version = 1;
  getPRTReaderDesc()->MakeAutoParamBlocks(this);
  particleSystem = new PRTparticleSystem(this);
  GetCOREInterface()->RegisterTimeChangeCallback(&timeChange);
}

// The host holds a pointer to timeChange, a member of this object, so it has to be unregistered
// before the reader goes away.
PRTReader::~PRTReader() {
  GetCOREInterface()->UnRegisterTimeChangeCallback(&timeChange);
  delete particleSystem;
}

void PRTReader::loadIcon() {
  buildObjectIcon(icon, IconShapeId::PRTReader, pblock2 ? pblock2->GetFloat(prt_iconsize) : 1.0f);
}

MSTR PRTReader::groupedCount(int64_t n) {
  std::u16string digits;
  const std::string plain = std::to_string(n < 0 ? 0 : n);
  for (size_t i = 0; i < plain.size(); ++i) {
    // A space goes before a digit when the digits from it to the end are a multiple of three:
    // 1234567 gets one at i = 1 (6 left) and at i = 4 (3 left), giving "1 234 567". The test i > 0
    // keeps 123456 from starting with a space.
    if (i > 0 && (plain.size() - i) % 3 == 0) digits += u' ';
    digits += char16_t(plain[i]);
  }
  return digits;
}

void PRTReader::showParticleCount() {
  IParamMap2* map = getParamMap();
  if (!map || !particleSystem) return;
  const MSTR text = groupedCount(particleSystem->data().count);
  if (text == shownCount) return;
  shownCount = text;
  SetDlgItemTextW(map->GetHWnd(), kPRTReaderCountText, text.c_str());
}

int PRTReader::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  icon.updateBillboarding(vpt);
  icon.draw(t, inode, vpt, kPRTReaderIconColour);
  const int limit = pblock2 ? pblock2->GetInt(prt_prvlimit) : 0;
  if (limit <= 0 || !particleSystem) return 0;
  particleSystem->UpdateParticles(inode, t);
  if (!particleSystem->isLoaded() || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(limits | kPRTVertexColours);
  // The particle object applies the node's transform to the positions itself while usetm is on, so
  // the node's matrix must not be set here as well.
  gw->setTransform(Matrix3());
  const DWORD wire = inode ? inode->GetWireColor() : 0xFFFFFF;
  const Point3 colour = inode && inode->Selected()
                            ? Point3(1.0f, 1.0f, 1.0f)
                            : Point3(float(wire & 0xFF) / 255.0f, float((wire >> 8) & 0xFF) / 255.0f,
                                     float((wire >> 16) & 0xFF) / 255.0f);
  const int64_t step = PRTparticleSystem::displayStep(particleSystem->data().count, limit);
  particleSystem->displayParticles(colour, float(step), gw, nullptr, -1, 1.0f, nullptr);
  gw->setRndLimits(limits);
  return 0;
}

int PRTReader::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

// The icon's box always counts; the particles' box is added only with usetm on, particles loaded
// and a preview limit above zero. With the limit at zero particleBox is emptied, so that the box
// of an earlier update isn't kept.
void PRTReader::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
  if (pblock2 && pblock2->GetInt(prt_prvlimit) > 0)
    particleSystem->UpdateParticles(inode, t);
  else
    particleBox.Init();
  if (particleSystem->isLoaded() && pblock2 && pblock2->GetInt(prt_usetm) && !particleBox.IsEmpty())
    box += particleBox;
}

// The casts matter because the result travels as void*: with several base classes an interface can
// sit at its own address inside the object, and the caller casts back to the type that the id
// stands for.
void* PRTReader::GetInterface(ULONG id) {
  if (void* part = kestrixParamsPart(this, id)) return part;
  switch (id) {
    case I_PARTICLEOBJ:
      return static_cast<ParticleObject*>(particleSystem);
    case KestrixIds::kPRTReaderInterface:
      return static_cast<KestrixPRTReaderInterface*>(this);
    default:
      return Versionable<CBaseComponent>::GetInterface(id);
  }
}

int PRTReader::particlesWithData() {
  return particleSystem && particleSystem->data().recordSize > 0 ? particleSystem->NumParticles() : 0;
}

BaseInterface* PRTReader::GetInterface(Interface_ID id) {
  if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(particleSystem);
  // Only an export asks for the Particle Flow faces.
  if (pblock2 && pblock2->GetInt(prt_exportmode)) {
    if (id == PFSYSTEM_INTERFACE) return &pfSystem;
    if (id == PARTICLEGROUP_INTERFACE) return &pfGroup;
    if (id == PFACTIONLIST_INTERFACE) return &pfActionList;
  }
  return Versionable<CBaseComponent>::GetInterface(id);
}

ParamID PRTReader::findParam(const char* name, IParamBlock2*& block) {
  return findParamInBlocks(name, &pblock2, 1, block);
}

IOResult PRTReader::Save(ISave* isave) {
  isave->BeginChunk(kPRTReaderAssetChunk);
  isave->WriteWString(asset.GetFileName().c_str());
  isave->EndChunk();
  return Versionable<CBaseComponent>::Save(isave);
}

IOResult PRTReader::Load(ILoad* iload) {
  // Zero holds unless readVersion changes it, and makes updateNodeVersion take the path from
  // filesrc.
  version = 0;
  while (iload->OpenChunk() == IO_OK) {
    if (iload->CurChunkID() == kPRTReaderAssetChunk) {
      const MCHAR* name = nullptr;
      if (iload->ReadWStringChunk(name) == IO_OK && name)
        asset = MaxSDK::AssetManagement::IAssetManager::GetInstance()->GetAsset(
            name, MaxSDK::AssetManagement::kOtherAsset);
    } else if (iload->CurChunkID() == kPRTReaderVersionChunk) {
      readVersion(iload);
    }
    iload->CloseChunk();
  }
  registerPostLoad(iload);
  CBaseComponent::Load(iload);
  if (pblock2) {
    const MSTR full = asset.GetFullFilePath();
    const MCHAR* raw = pblock2->GetStr(prt_prtpathraw);
    // Written only when different, since a write to prtpathraw rebuilds the pattern and the asset.
    if (!full.empty() && full != MSTR(raw ? raw : u"")) pblock2->SetValue(prt_prtpathraw, 0, full.c_str());
  }
  return IO_OK;
}

// A scene at version 0 has its path taken from filesrc. The asset's full path is read only after
// that write, because the write can itself move the asset; an asset that doesn't resolve leaves
// the path as it is. Setting the version to 1 keeps filesrc from being copied a second time.
void PRTReader::updateNodeVersion() {
  if (!pblock2) return;
  if (version <= 0) {
    const MCHAR* old = pblock2->GetStr(prt_filesrc);
    if (old && *old) pblock2->SetValue(prt_prtpathraw, 0, old);
  }
  const MSTR full = asset.GetFullFilePath();
  if (!asset.IsEmpty() && !full.empty()) pblock2->SetValue(prt_prtpathraw, 0, full.c_str());
  version = 1;
}

void PRTReader::EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
  if (flags & FILE_ENUM_CHECK_AWORK1) return;
  if (!asset.IsEmpty()) {
    if (flags & FILE_ENUM_ACCESSOR_INTERFACE) {
      if (auto* declare = dynamic_cast<IEnumAuxAssetsCallback*>(&assetEnum)) declare->DeclareAsset(accessor);
    } else {
      IPathConfigMgr::GetPathConfigMgr()->RecordInputAsset(asset, assetEnum, flags);
    }
  }
  Versionable<CBaseComponent>::EnumAuxFiles(assetEnum, flags);
}

// The check works on the resolved path, so an asset with an empty full path is refused too, and
// the old asset stays. The write to prtpathraw at the end makes the reader follow the sequence of
// the new file, not just that one frame.
bool PRTReader::FileAccessor::SetAsset(const MaxSDK::AssetManagement::AssetUser& a) {
  const MSTR full = a.GetFullFilePath();
  if (!prtHasExtension(full)) {
    error = u"The PRT reader takes only PRT particle files (*.prt).";
    return false;
  }
  reader->asset = a;
  IAssetTracking::GetInstance()->Refresh();
  IParamBlock2* pb = reader->pblock2;
  const MCHAR* raw = pb ? pb->GetStr(prt_prtpathraw) : nullptr;
  if (pb && full != MSTR(raw ? raw : u"")) pb->SetValue(prt_prtpathraw, 0, full.c_str());
  return true;
}

// Drives the two steps of a path change: the raw path's step writes prtpath, whose own change then
// brings the second step. Neither step writes the parameter that started it, so the chain ends.
void PRTReader::onParamSet(ParamID id, IParamBlock2*, PB2Value& value, int, TimeValue t) {
  if (id == prt_prtpathraw) {
    pathRawChanged(MSTR(value.s ? value.s : u""));
  } else if (id == prt_prtpath) {
    pathChanged(t);
  }
}

void PRTReader::pathRawChanged(const MSTR& raw) {
  if (!pblock2) return;
  const KYXUtils::KyxString file(raw.c_str());
  const MSTR pattern = prtWide(findSequenceFramePath(file.c_str()));
  pblock2->SetValue(prt_prtpath, 0, pattern.c_str());
}

void PRTReader::pathChanged(TimeValue t) {
  if (!pblock2) return;
  const MCHAR* pattern = pblock2->GetStr(prt_prtpath);
  const KYXUtils::KyxString narrow(pattern ? pattern : u"");
  // Whole frames come from integer division: at 160 ticks per frame, t = 1680 gives frame 10, and
  // 1759 does too. A path without a pattern names one file and is used as it stands.
  const KYXUtils::KyxString file = KYXUtils::hasFramePattern(narrow.c_str())
                                       ? KYXUtils::expandFramePattern(narrow.c_str(), t / GetTicksPerFrame())
                                       : narrow;
  asset = MaxSDK::AssetManagement::IAssetManager::GetInstance()->GetAsset(
      prtWide(file), MaxSDK::AssetManagement::kOtherAsset);
  IAssetTracking::GetInstance()->Refresh();
}

void PRTReader::TCC::TimeChanged(TimeValue t) {
  IParamBlock2* pb = reader->pblock2;
  if (!pb) return;
  const MCHAR* pattern = pb->GetStr(prt_prtpath);
  const KYXUtils::KyxString file = KYXUtils::expandFramePattern(
      KYXUtils::KyxString(pattern ? pattern : u"").c_str(), t / GetTicksPerFrame());
  const MaxSDK::AssetManagement::AssetUser a =
      MaxSDK::AssetManagement::IAssetManager::GetInstance()->GetAsset(prtWide(file),
                                                                      MaxSDK::AssetManagement::kOtherAsset);
  // A frame whose file can't be resolved keeps the last asset, so a gap in the sequence goes on
  // showing the file before it. pathChanged has no such check and takes the new file in any case.
  if (a.GetFullFilePath().empty()) return;
  reader->asset = a;
  IAssetTracking::GetInstance()->Refresh();
}

void PRTReader::onCommand(int controlId, TimeValue, IParamMap2*) {
  if (controlId == kPRTReaderMenuButton) showPathMenu();
}

void PRTReader::showPathMenu() {
  IParamMap2* map = getParamMap();
  HWND dialog = map ? map->GetHWnd() : nullptr;
  HMENU menu = createNoCheckPopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kPRTReaderBrowseCommand, u"Browse...");
  AppendMenuW(menu, MF_STRING, kPRTReaderHelpCommand, u"Help");
  switch (chooseFromMenuBelow(menu, dialog ? GetDlgItem(dialog, kPRTReaderMenuButton) : nullptr, dialog)) {
    case kPRTReaderBrowseCommand:
      browse();
      break;
    case kPRTReaderHelpCommand:
      ShellExecuteW(nullptr, u"open", kPRTReaderHelpPage, nullptr, nullptr, SW_SHOWNORMAL);
      break;
    default:
      break;
  }
}

void PRTReader::browse() {
  if (!pblock2) return;
  const MCHAR* pattern = pblock2->GetStr(prt_prtpath);
  MSTR folder(pattern ? pattern : u"");
  const size_t slash = folder.find_last_of(u"\\/");
  folder = slash == MSTR::npos ? MSTR() : folder.substr(0, slash);
  WCHAR name[260] = {};
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = GetCOREInterface()->GetMAXHWnd();
  // The filter is a list of pairs that ends with two nulls: the one written at the end and the
  // literal's own.
  ofn.lpstrFilter = u"Krakatoa (*.prt)\0*.prt\0All\0*.*\0";
  ofn.lpstrFile = name;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ofn)) return;
  pblock2->SetValue(prt_prtpathraw, 0, name);
  if (IParamMap2* map = getParamMap()) map->Invalidate();
}

void* PRTReader::Descriptor::Create(BOOL) {
  return new (std::nothrow) PRTReader;
}
