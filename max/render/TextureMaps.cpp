/*
 * Describes the parameter blocks of three texture maps, and gives the ocean and foam textures
 * their construction, sub-map access and conversion of old settings. Static objects hold the
 * blocks, and one initialiser at the end of the namespace fills them. The ocean and foam
 * constructors call makeReferences, and their other methods then read and write the settings
 * through pblock. A panel procedure keeps the ocean rollout's controls in step with the playback
 * mode.
 */
#include "max/render/TextureMaps.h"

#include <new>
#include <utility>
#include <vector>

#include "max/descriptors/HelperParamStrings.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/win32/WinUser.h"

namespace {

constexpr int kParticleTexDialog = 127;
constexpr int kOceanTexDialog = 148;
constexpr int kFoamTexDialog = 1278;
// The playback-mode drop-down of the ocean rollout.
constexpr int kOceanAnimModeControl = 1244;
constexpr int kTextureFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;
constexpr float kWideLimit = 1000000.0f;

// Both objects are handed to the system parameter by address, so they are statics that last as
// long as the block.
KestrixParticleTexMax::SystemExpander onNodeSelect;
KestrixParticleTexMax::Validator systemValidator;
// The three blocks can share one block id because an id has to be distinct only within its own
// class. The last argument makes the block reference 0 of its map.
ParamBlockDesc2 particleTexBlock(kTextureBlockId, u"ParticleTexturePB", 0, getKestrixParticleTexMaxDesc(),
                                 kTextureFlags, 0);

OceanTex::KestrixOceanTexPanel oceanPanel;
ParamBlockDesc2 oceanTexBlock(kTextureBlockId, u"OceanTexDescriptor", 0, getOceanTexDesc(), kTextureFlags, 0);

ParamBlockDesc2 foamTexBlock(kTextureBlockId, u"FoamTexDescriptor", 0, getFoamTexDesc(), kTextureFlags, 0);

// The ids are the control numbers in the rollout's dialog; the particle texture's rows pass none.
void addMapCheck(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, bool on, std::vector<int> ids = {}) {
  pbd.AddParam(id, name, TYPE_BOOL).Default(on).Ui(0, TYPE_SINGLECHEKBOX, std::move(ids));
}

// Calls that pass P_ANIMATABLE also pass a shown name, which the host can display for the animated
// track. The others leave it null and get no display name.
void addSpinner(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, float def, float lo, float hi,
                int flags = 0, const MCHAR* shown = nullptr, std::vector<int> ids = {}) {
  ParamDef& d = pbd.AddParam(id, name, TYPE_FLOAT, flags)
                    .Default(def)
                    .Range(lo, hi)
                    .Ui(0, TYPE_SPINNER, std::move(ids));
  if (shown) d.DisplayName(shown);
}

void buildParticleTex(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kParticleTexDialog, IDS_HP_PARAMETERS);
  pbd.AddParam(ptx_map, u"map", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON).DisplayName(u"Map");
  // No control is declared for this table, so it is not edited through the automatic rollout.
  pbd.AddParam(ptx_sources, u"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(ptx_system, u"system", TYPE_INODE)
      .Ui(0, TYPE_PICKNODEBUTTON)
      .Validator(&systemValidator)
      .Accessor(&onNodeSelect);
  pbd.AddParam(ptx_map_time, u"map_time", TYPE_BOOL).Default(false);
  pbd.AddParam(ptx_radius, u"radius", TYPE_WORLD, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Radius");
  addMapCheck(pbd, ptx_radius_time, u"radius_time", false);
  pbd.AddParam(ptx_radscale, u"radscale", TYPE_BOOL).Default(true);
  addMapCheck(pbd, ptx_mulbysz, u"mulbysz", false);
  addSpinner(pbd, ptx_amplitude, u"amplitude", 1.0f, 0.0f, 10000.0f, P_ANIMATABLE, u"Amplitude");
  addMapCheck(pbd, ptx_amplitude_time, u"amplitude_time", false);
  addMapCheck(pbd, ptx_shift_mode, u"shift_mode", false);
  addSpinner(pbd, ptx_shift, u"shift", 100.0f, -100.0f, 100.0f, P_ANIMATABLE, u"Shift");
  addMapCheck(pbd, ptx_shift_time, u"shift_time", false);
  // The second list gives the stored value of each string in order: the default 1 is the
  // proportional entry, and the biggest is stored as 2. Scenes hold these numbers, so they must
  // not be renumbered.
  pbd.AddParam(ptx_blending, u"blending", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_EQUAL, IDS_HP_PROPORTIONAL, IDS_HP_BIGGEST, IDS_HP_VORONOI}, {0, 1, 2, 3});
  addMapCheck(pbd, ptx_blend_alpha, u"blend_alpha", false);
  addMapCheck(pbd, ptx_render_time, u"render_time", true);
  pbd.AddParam(ptx_colfrompartchan, u"colfrompartchan", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({ptx_partcolremap});
  // The channel's edit box starts disabled: the rollout enables it with colfrompartchan.
  pbd.AddParam(ptx_colpartchan, u"colpartchan", TYPE_STRING).Default(u"").Ui(0, TYPE_EDITBOX);
  pbd.AddParam(ptx_partcolmin, u"partcolmin", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-kWideLimit, kWideLimit)
      .DisplayName(u"Particle Color Min");
  pbd.AddParam(ptx_partcolmax, u"partcolmax", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kWideLimit, kWideLimit)
      .DisplayName(u"Particle Color Max");
  addMapCheck(pbd, ptx_partcolremap, u"partcolremap", false);
  pbd.AddParam(ptx_remapcolcomp, u"remapcolcomp", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_X, IDS_HP_Y, IDS_HP_Z, IDS_HP_LENGTH}, {0, 1, 2, 3})
      .DisplayName(u"Remap Color Component");
  // One colour gradient as three tables of equal length: positions, colours, interpolation types.
  pbd.AddParam(ptx_partcolor_p, u"partcolor_p", TYPE_FLOAT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Particle Color");
  pbd.AddParam(ptx_partcolor_c, u"partcolor_c", TYPE_POINT3_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Particle Color");
  pbd.AddParam(ptx_partcolor_i, u"partcolor_i", TYPE_INT_TAB, P_ANIMATABLE | P_VARIABLE_SIZE)
      .DisplayName(u"Particle Color");
}

void buildOceanTex(ParamBlockDesc2& pbd) {
  // The panel object is attached here because EnableCtrls follows only a check box, while three of
  // these controls depend on a value of the playback mode.
  pbd.AddMap(0, kOceanTexDialog, IDS_HP_PARAMETERS, 0, 0, &oceanPanel);
  pbd.AddParam(otx_scaletex, u"scaletex", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON, {1427});
  addMapCheck(pbd, otx_vector, u"vector", true, {1080});
  pbd.AddParam(otx_lod, u"lod", TYPE_INT).Default(10).Range(1, 1000).Ui(0, TYPE_SPINNER, {1215, 1216});
  addSpinner(pbd, otx_sharpness, u"sharpness", 0.9f, 0.0f, 1.0f, P_ANIMATABLE, u"Sharpness", {1129, 1130});
  addSpinner(pbd, otx_velmult, u"velmult", 1.0f, 0.0f, 100000.0f, 0, nullptr, {1579, 1580});
  addSpinner(pbd, otx_velcoh, u"velcoh", 0.2f, 0.0f, 1.0f, 0, nullptr, {1212, 1213});
  addSpinner(pbd, otx_rgbmult, u"rgbmult", 1.0f, 0.0f, 10000.0f, P_ANIMATABLE, u"Wave Height", {1214, 1217});
  addSpinner(pbd, otx_rgboffset, u"rgboffset", 0.0f, -100000.0f, 100000.0f, P_ANIMATABLE, u"Vertical Offset",
             {1127, 1128});
  // The waves' random seed is never 0.
  pbd.AddParam(otx_seed, u"seed", TYPE_INT)
      .Default(345344)
      .Range(1, 2147483647)
      .Ui(0, TYPE_SPINNER, {1142, 1143});
  pbd.AddParam(otx_usewind, u"usewind", TYPE_BOOL)
      .Default(true)
      .Ui(0, TYPE_SINGLECHEKBOX, {1227})
      .EnableCtrls({otx_wind});
  // TYPE_WORLD is a length in system units, so this default of 3 means 3 metres only in a scene
  // measured in metres; the constructor overwrites it for new maps.
  pbd.AddParam(otx_wind, u"wind", TYPE_WORLD, P_ANIMATABLE)
      .Default(3.0f)
      .Range(0.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER, {1218, 1219})
      .DisplayName(u"Wind Speed");
  addSpinner(pbd, otx_crest, u"crest", 0.2f, 0.0f, 1.0f, P_ANIMATABLE, u"Wave Crest", {1144, 1145});
  pbd.AddParam(otx_animmode, u"animmode", TYPE_INT, P_ANIMATABLE)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX, {kOceanAnimModeControl})
      .Items({IDS_HP_LINEAR, IDS_HP_DIRECT_TIME, IDS_HP_LOOP}, {0, 1, 2})
      .DisplayName(u"Playback Mode");
  // The lower limit keeps the loop length above zero.
  addSpinner(pbd, otx_loopLength, u"loopLength", 1.0f, 0.001f, kWideLimit, 0, nullptr, {1135, 1136});
  addSpinner(pbd, otx_t2f, u"t2f", 0.0f, -kWideLimit, kWideLimit, P_ANIMATABLE, u"Cache Index", {1141, 1146});
}

void buildFoamTex(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kFoamTexDialog, IDS_HP_PARAMETERS);
  pbd.AddParam(ftx_ocean, u"ocean", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON, {1321});
  addSpinner(pbd, ftx_life, u"life", 0.5f, 0.1f, 10.0f, 0, nullptr, {1041, 1043});
  addSpinner(pbd, ftx_thr, u"thr", 0.5f, 0.0f, 1.0f, P_ANIMATABLE, u"Threshold", {1042, 1044});
  // No control is declared for this single size; updateNodeVersion reads it to fill ptrnszx and
  // ptrnszy in old maps.
  pbd.AddParam(ftx_ptrnsz, u"ptrnsz", TYPE_FLOAT).Default(0.05f);
  addSpinner(pbd, ftx_ptrn, u"ptrn", 0.7f, 0.0f, 1.0f, 0, nullptr, {1226, 1227});
  addSpinner(pbd, ftx_uwfoam, u"uwfoam", 0.6f, 0.0f, 1.0f, 0, nullptr, {1232, 1233});
  pbd.AddParam(ftx_tint, u"tint", TYPE_RGBA)
      .Default(Point3(0.1f, 0.7f, 1.0f))
      .Ui(0, TYPE_COLORSWATCH, {1322});
  pbd.AddParam(ftx_foamcolor, u"foamcolor", TYPE_RGBA)
      .Default(Point3(0.9f, 0.9f, 0.9f))
      .Ui(0, TYPE_COLORSWATCH, {1323});
  addMapCheck(pbd, ftx_useuvw, u"useuvw", true, {1088});
  addSpinner(pbd, ftx_ptrnszx, u"ptrnszx", 0.1f, 0.0f, 1.0f, 0, nullptr, {1421, 1422});
  addSpinner(pbd, ftx_ptrnszy, u"ptrnszy", 0.05f, 0.0f, 1.0f, 0, nullptr, {1230, 1231});
}

// Initialisers within one source file run in order of definition, so this must stay below the
// blocks, the panel and the accessor objects it uses. The variable exists only to run the build
// functions.
[[maybe_unused]] const bool mapBlocksBuilt = [] {
  buildParticleTex(particleTexBlock);
  buildOceanTex(oceanTexBlock);
  buildFoamTex(foamTexBlock);
  return true;
}();

}  // namespace

// A new map gets a coordinate generator and a wind value; a map being loaded gets neither, hence
// the test of xyzGen. The wind is 3 metres in system units: with centimetres the scale is 0.01, so
// 3 / 0.01 stores 300.
OceanTex::OceanTex(bool isLoading) : loading(isLoading) {
  makeReferences(!isLoading);
  if (xyzGen) xyzGen->SetCoordSystem(XYZ_WORLD_COORDS);
  if (!isLoading) pblock->SetValue(otx_wind, 0, static_cast<float>(3.0 / GetSystemUnitScale(UNITS_METERS)));
  version = kCurrentVersion;
}

// The cast relies on the base class returning an OceanTex; a null result is passed on unchanged.
RefTargetHandle OceanTex::Clone(RemapDir& remap) {
  auto* copy = static_cast<OceanTex*>(BaseTexture::Clone(remap));
  if (copy) copy->loading = false;
  return copy;
}

// Converts a height in metres to system units: 0.5 in a centimetre scene becomes 0.5 / 0.01 = 50.
// Maps with vector displacement or wind keep their value. Setting the version last stops a second
// call from dividing again.
void OceanTex::updateNodeVersion() {
  if (version < 1 && pblock && !pblock->GetInt(otx_vector, 0) && !pblock->GetInt(otx_usewind, 0))
    pblock->SetValue(otx_rgbmult, 0,
                     static_cast<float>(pblock->GetFloat(otx_rgbmult, 0) / GetSystemUnitScale(UNITS_METERS)));
  version = kCurrentVersion;
}

// Index 0 is the only sub-map slot; other indices, or a map without a block, give null.
Texmap* OceanTex::GetSubTexmap(int i) {
  return i == 0 && pblock ? pblock->GetTexmap(otx_scaletex, 0) : nullptr;
}

void OceanTex::SetSubTexmap(int i, Texmap* m) {
  if (i == 0 && pblock) pblock->SetValue(otx_scaletex, 0, m);
}

FoamTex::FoamTex() {
  makeReferences(false);
  version = kCurrentVersion;
}

// Copies the old size to both directions. Without this, a map saved with 0.2 would show the
// separate defaults, 0.1 and 0.05, instead of 0.2 twice. Once the version is current, later edits
// of the two sizes are left alone.
void FoamTex::updateNodeVersion() {
  if (version < 1 && pblock) {
    const float size = pblock->GetFloat(ftx_ptrnsz, 0);
    pblock->SetValue(ftx_ptrnszx, 0, size);
    pblock->SetValue(ftx_ptrnszy, 0, size);
  }
  version = kCurrentVersion;
}

Texmap* FoamTex::GetSubTexmap(int i) {
  return i == 0 && pblock ? pblock->GetTexmap(ftx_ocean, 0) : nullptr;
}

// The sub-map is stored in the block rather than in the ocean member; other indices are ignored.
void FoamTex::SetSubTexmap(int i, Texmap* m) {
  if (i == 0 && pblock) pblock->SetValue(ftx_ocean, 0, m);
}

// Sets the controls when the rollout opens and at each command from the playback drop-down. The
// notification code is not examined, which costs only a repeated Update, since that changes no
// parameter.
INT_PTR OceanTex::KestrixOceanTexPanel::DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM wParam,
                                                LPARAM) {
  if (msg == WM_INITDIALOG || (msg == WM_COMMAND && LOWORD(wParam) == kOceanAnimModeControl)) {
    Interval valid = FOREVER;
    Update(t, valid, map);
  }
  return FALSE;
}

// The mode is animatable and is read at the host's current time, not at the time passed in. Mode 0
// enables velmult alone, mode 1 t2f alone, and mode 2 velmult with loopLength.
void OceanTex::KestrixOceanTexPanel::Update(TimeValue, Interval&, IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  const int mode = pb->GetInt(otx_animmode, GetCOREInterface()->GetTime());
  map->Enable(otx_velmult, mode != 1);
  map->Enable(otx_t2f, mode == 1);
  map->Enable(otx_loopLength, mode == 2);
}

// With nothrow, a failed allocation of the map gives the host a null pointer instead of an
// exception crossing into it.
void* KestrixParticleTexMax::Descriptor::Create(BOOL loading) {
  return new (std::nothrow) KestrixParticleTexMax(loading != FALSE);
}

void* OceanTex::Descriptor::Create(BOOL loading) {
  return new (std::nothrow) OceanTex(loading != FALSE);
}

// The loading flag is ignored because a foam texture is built the same way in both cases, with no
// coordinate generator.
void* FoamTex::Descriptor::Create(BOOL) {
  return new (std::nothrow) FoamTex;
}
