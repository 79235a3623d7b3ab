/*
 * Checks the particle shader object from its parameter block up to its behaviour in a scene. The
 * first tests compare the block's descriptor and a new object's defaults with fixed values; the
 * later ones put shaders into nodes and drive them through the block, scripts, loading, the edit
 * panel and the viewport. The block is the shared state: writing a parameter may switch a rollout
 * or link a liquid at once, with no further call. Old objects are raised to version 6 by
 * updateNodeVersion, either called directly or reached by loading and then running the post-load
 * callbacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SharedParamObjects.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/Primitives.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/ViewExp.h"
#include "tests/max/descriptors/DescriptorBlockChecks.h"

namespace {

// Position of the shader's class in the registry. newShader casts whatever is created there
// without a check, so this number has to follow any change in the registry's order.
constexpr int kParticleShaderIndex = 10;

ParamBlockDesc2* shaderBlock() {
  return getParticleShaderMaxGUIDesc()->GetParamBlockDescByID(kParticleShaderBlockId);
}

// The scene is emptied on both sides of a test because nodes are found by name: a leftover node
// could take the name that a script or the renaming test relies on.
class ParticleShader : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
  // Makes the object through its registered descriptor, as the host would, and not with its
  // constructor. The test that gives it no node deletes it itself.
  static ParticleShaderMaxGUI* newShader() {
    return static_cast<ParticleShaderMaxGUI*>(classDescriptorAt(kParticleShaderIndex)->Create(FALSE));
  }
};

TEST_F(ParticleShader, BlockHoldsSixtySixParametersOverFourRolloutsWithoutAutoUi) {
  ParamBlockDesc2* d = shaderBlock();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->int_name, u"foam desc");
  EXPECT_EQ(d->ID, 4660);
  EXPECT_EQ(d->flags, 0x22);
  EXPECT_EQ(d->ref_no, 0);
  EXPECT_EQ(d->cd, getParticleShaderMaxGUIDesc());
  ASSERT_EQ(d->NumMaps(), 4);
  // Stops the test on a wrong count, since the loops below index the block up to position 65.
  ASSERT_EQ(d->Count(), 66);
  expectBlockInvariants(*d);
  // Every id from 0 to 65 once; the block's order starts with the source list and ends with the
  // neighbour count of the count-multiplier increase.
  std::set<ParamID> ids;
  // Sixty-six distinct whole numbers whose smallest is 0 and largest is 65 leave no room for a gap
  // or a repeat, so three checks prove the whole set.
  for (int i = 0; i < 66; ++i) ids.insert(d->IndexToID(i));
  EXPECT_EQ(ids.size(), 66u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 65);
  const std::vector<ParamID> head{42, 0, 2, 3, 57, 58, 46, 47, 48, 8, 12, 22, 55, 29, 30, 56, 6, 7};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(d->IndexToID(static_cast<int>(i)), head[i]) << i;
  // These six stand at positions 60 to 65. The last position holds id 64 and not 65: position and
  // id are different numbers, and code has to convert between them with IDtoIndex and IndexToID.
  const std::vector<ParamID> tail{45, 60, 61, 62, 63, 64};
  for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(d->IndexToID(60 + static_cast<int>(i)), tail[i]) << i;
  EXPECT_EQ(d->IndexToID(d->IDtoIndex(pb_ps_fogmult) + 1), pb_ps_fogmult_legacy);

  // Each control sits on its rollout; parameters without a control declare none.
  struct MapCase {
    ParamID id;
    MapID map;
    ControlType2 ctrl;
  };
  const MapCase maps[] = {
      {pb_ps_part_systems, 144, TYPE_NODELISTBOX}, {pb_ps_mode, 144, TYPE_INTLISTBOX},
      {pb_ps_subred, 144, TYPE_SPINNER},           {pb_ps_bounces, 153, TYPE_SPINNER},
      {pb_ps_glass, 153, TYPE_PICKNODEBUTTON},     {pb_ps_fogmult, 154, TYPE_SPINNER},
      {pb_ps_mbstep, 155, TYPE_SPINNER},           {pb_ps_ignoresize, 155, TYPE_SINGLECHEKBOX},
      {pb_ps_ptSizeExtra, 0, TYPE_NOCONTROL},      {pb_ps_prob_samples, 0, TYPE_NOCONTROL},
  };
  for (const MapCase& c : maps) {
    EXPECT_EQ(d->GetParamDef(c.id).ctrl_type, c.ctrl) << c.id;
    // A parameter without a control belongs to no rollout, so the 0 in its row is a filler and is
    // not compared.
    if (c.ctrl != TYPE_NOCONTROL) {
      EXPECT_EQ(d->GetParamDef(c.id).map_id, c.map) << c.id;
      EXPECT_NE(d->GetMap(c.map), nullptr);
    }
  }
}

TEST_F(ParticleShader, ParametersNameTheirValidatorsAccessorsAndValues) {
  ParamBlockDesc2* d = shaderBlock();
  const ParamDef& systems = d->GetParamDef(pb_ps_part_systems);
  EXPECT_EQ(systems.type, TYPE_INODE_TAB);
  EXPECT_TRUE(systems.flags & P_VARIABLE_SIZE);
  // Validators and accessors are compared by address: the block must point at the one shared
  // instance, and an equal object elsewhere would not do.
  EXPECT_EQ(systems.validator, &particleShaderSourceValidator());
  EXPECT_NE(dynamic_cast<ParticleShaderMaxGUI::Validator*>(systems.validator), nullptr);
  EXPECT_EQ(systems.accessor, &ParticleShaderMaxGUI::partSystemsExpander());
  EXPECT_EQ(ParticleShaderMaxGUI::partSystemsExpander().blockIndex, 0);
  EXPECT_FALSE(ParticleShaderMaxGUI::partSystemsExpander().keepNode);
  // The shader's own geometry validator, not the simulator's.
  EXPECT_EQ(d->GetParamDef(pb_ps_gizmo).validator, &particleShaderGeometryValidator());
  EXPECT_EQ(d->GetParamDef(pb_ps_glass).validator, &particleShaderGeometryValidator());
  EXPECT_NE(d->GetParamDef(pb_ps_glass).validator, &geometryValidator);
  EXPECT_EQ(d->GetParamDef(pb_ps_liquid).validator, &renderSourceValidator);
  EXPECT_EQ(d->GetParamDef(pb_ps_mode).accessor, &CBaseComponent::sharedNRC());
  EXPECT_EQ(d->GetParamDef(pb_ps_mode).item_values, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(d->GetParamDef(pb_ps_scattering).item_values, (std::vector<int>{0, 1, 2, 3}));
  // Lists the parameters whose controls this one switches on and off, here the multiplier that
  // goes with the scattering choice.
  EXPECT_EQ(d->GetParamDef(pb_ps_scattering).enable_ctrls, (std::vector<ParamID>{pb_ps_difmul}));
  EXPECT_EQ(d->GetParamDef(pb_ps_lightcache).enable_ctrls, (std::vector<ParamID>{pb_ps_subred}));
  EXPECT_EQ(d->GetParamDef(pb_ps_moblur).items.size(), 3u);
  EXPECT_EQ(d->GetParamDef(pb_ps_subgroup).items.size(), 5u);
  for (ParamID id : {pb_ps_dontshow, pb_ps_dontshowresult}) {
    EXPECT_EQ(d->GetParamDef(id).type, TYPE_INT_TAB);
    EXPECT_TRUE(d->GetParamDef(id).flags & P_VARIABLE_SIZE);
  }
  EXPECT_EQ(d->GetParamDef(pb_ps_difmul).display_name, u"Smoke Color Master Multiplier");
  EXPECT_EQ(d->GetParamDef(pb_ps_ptSize).display_name, u"Point Radius");
  EXPECT_EQ(d->GetParamDef(pb_ps_mbstep).type, TYPE_WORLD);
  EXPECT_TRUE(d->GetParamDef(pb_ps_mbstep).flags & P_ANIMATABLE);
  EXPECT_FALSE(d->GetParamDef(pb_ps_subred).flags & P_ANIMATABLE);
}

// The numbers a fresh object starts with. The floats are compared exactly because they are stored
// and read back without arithmetic. Several of them, such as the method 1 of the count-multiplier
// increase, differ from what an upgraded old object gets.
TEST_F(ParticleShader, ANewShaderRendersPointsWithApproximateShadowedScattering) {
  ParticleShaderMaxGUI* shader = newShader();
  ASSERT_NE(shader, nullptr);
  IParamBlock2* pb = shader->pblock2;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetInt(pb_ps_mode), 3);
  EXPECT_EQ(pb->GetInt(pb_ps_scattering), 3);
  EXPECT_EQ(pb->GetInt(pb_ps_lightcache), 1);
  EXPECT_EQ(pb->GetFloat(pb_ps_subred), 0.9f);
  EXPECT_EQ(pb->GetPoint3(pb_ps_color), Point3(0.95f, 0.95f, 0.95f));
  EXPECT_EQ(pb->GetPoint3(pb_ps_tintcolor), Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(pb->GetFloat(pb_ps_fogmult), 0.111f);
  EXPECT_EQ(pb->GetFloat(pb_ps_ptAlpha), 0.111f);
  EXPECT_EQ(pb->GetInt(pb_ps_prob_samples), -1);
  EXPECT_EQ(pb->GetInt(pb_ps_prob_samples_gi), -1);
  EXPECT_EQ(pb->GetInt(pb_ps_cntmul_inc_meth), 1);
  EXPECT_EQ(pb->GetInt(pb_ps_cntmul_inc_nbrs), 6);
  EXPECT_EQ(pb->GetInt(pb_ps_optimize), 1);
  EXPECT_EQ(pb->GetInt(pb_ps_mblimit), 100);
  EXPECT_EQ(pb->GetFloat(pb_ps_fogmult_legacy), 1.0f);
  // Neither the list nor the older single system parameter below holds a node at first.
  EXPECT_EQ(pb->Count(pb_ps_part_systems), 0);
  EXPECT_EQ(pb->Count(pb_ps_dontshow), 0);
  EXPECT_EQ(pb->GetINode(pb_ps_system), nullptr);
  // No node was made for this shader, so the test has to delete it.
  shader->DeleteThis();
}

TEST_F(ParticleShader, ScriptsKeepSpeedUpBelowOneAndTheStepAboveItsFloor) {
  // The node's name is what the scripts below use to reach the object, as $Foam.
  GetCOREInterface()->CreateObjectNode(newShader(), u"Foam");
  struct Case {
    const char16_t* script;
    const char16_t* read;
    float want;
  };
  // Values out of range are moved to the limit and not refused: 1 becomes 0.999, and both 0 and -2
  // become 0.00001. Values within the range, 0.5 and 3, pass unchanged.
  const Case cases[] = {
      {u"$Foam.subred = 1", u"$Foam.subred", 0.999f},   {u"$Foam.subred = 0.5", u"$Foam.subred", 0.5f},
      {u"$Foam.mbstep = 0", u"$Foam.mbstep", 0.00001f}, {u"$Foam.mbstep = -2", u"$Foam.mbstep", 0.00001f},
      {u"$Foam.mbstep = 3", u"$Foam.mbstep", 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(asciiLower(c.script));
    ASSERT_TRUE(ExecuteMAXScriptScript(c.script, 0, TRUE));
    FPValue v;
    // Reads the value back with a second script, so the comparison sees what the block kept and
    // not what was assigned.
    ASSERT_TRUE(ExecuteMAXScriptScript(c.read, 0, TRUE, &v));
    EXPECT_EQ(v.f, c.want);
  }
}

// Particle sources the list may take: a host particle system, thinkingParticles, an extension-interface
// object, and an object that is none of these.
class Source : public GeomObject {
 public:
  Source(Class_ID id, bool particles, bool extension) : id(id), particles(particles), extension(extension) {}
  Class_ID ClassID() override { return id; }
  BOOL IsParticleSystem() override { return particles ? TRUE : FALSE; }
  // Answers the extension interface only if the source was built with it. Declaring this overload
  // hides the base's other GetInterface, which the using line below brings back.
  BaseInterface* GetInterface(Interface_ID iid) override {
    return extension && iid == PARTICLEOBJECTEXT_INTERFACE ? reinterpret_cast<BaseInterface*>(this) : nullptr;
  }
  using GeomObject::GetInterface;
  Class_ID id;
  bool particles;
  bool extension;
};

TEST_F(ParticleShader, SourceListTakesParticleSourcesOnce) {
  Interface* ip = GetCOREInterface();
  ParticleShaderMaxGUI* shader = newShader();
  ip->CreateObjectNode(shader, u"Foam");
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  INode* pcloud = ip->CreateObjectNode(new Source(Class_ID(0x7e57, 1), true, false), u"PCloud");
  // Both flags are off here and for the next source, so these two can be accepted by their class
  // id alone. The plain source further down has the same flags and an id that is not known, and is
  // refused.
  INode* tp = ip->CreateObjectNode(new Source(KestrixIds::kThinkingParticlesClassId, false, false), u"TP");
  INode* prt = ip->CreateObjectNode(new Source(KestrixIds::kPrtLoaderClassId, false, false), u"PRT");
  INode* ext = ip->CreateObjectNode(new Source(Class_ID(0x7e57, 2), false, true), u"Ext");
  INode* plain = ip->CreateObjectNode(new Source(Class_ID(0x7e57, 3), false, false), u"Plain");
  INode* empty = ip->CreateObjectNode(nullptr, u"Empty");
  PBValidator* validator = shaderBlock()->GetParamDef(pb_ps_part_systems).validator;
  // Passes the shader, the parameter and the index along with the value, which lets the validator
  // look into that shader's list for duplicates.
  auto ok = [&](ReferenceTarget* r) {
    PB2Value v{};
    v.r = r;
    return validator->Validate(v, shader, pb_ps_part_systems, 0) != FALSE;
  };
  // Null is valid, so an entry of the list can be cleared.
  EXPECT_TRUE(ok(nullptr));
  EXPECT_FALSE(ok(box));
  EXPECT_FALSE(ok(plain));
  EXPECT_FALSE(ok(empty));
  // The list takes nodes: the object inside an accepted node is refused when it is passed
  // directly.
  EXPECT_FALSE(ok(pcloud->GetObjectRef()));
  for (INode* n : {pcloud, tp, prt, ext}) EXPECT_TRUE(ok(n)) << asciiLower(n->GetName());
  // Once the node is in the list it is refused as a duplicate, while a source not yet listed still
  // passes.
  shader->pblock2->Append(pb_ps_part_systems, 1, &pcloud);
  EXPECT_FALSE(ok(pcloud));
  EXPECT_TRUE(ok(tp));
  // Without an owner no list is consulted.
  PB2Value v{};
  v.r = pcloud;
  EXPECT_TRUE(validator->Validate(v));
}


// Each value set here is one that an upgrade step reads or replaces. The point size 2 is scaled by
// 0.7 to 1.4, the speed-up 0.5 drops to 0, and the refraction index 2 gives the alpha 1/9 and,
// from that, the legacy fog factor.
TEST_F(ParticleShader, AVersionZeroObjectIsBroughtUpToDateStepByStep) {
  Interface* ip = GetCOREInterface();
  ParticleShaderMaxGUI* shader = newShader();
  ip->CreateObjectNode(shader, u"Shader");
  INode* system = ip->CreateObjectNode(new BoxObject, u"System");
  IParamBlock2* pb = shader->pblock2;
  pb->SetValue(pb_ps_system, 0, system);
  pb->SetValue(pb_ps_ri, 0, 2.0f);
  pb->SetValue(pb_ps_ptSize, 0, 2.0f);
  pb->SetValue(pb_ps_subred, 0, 0.5f);
  shader->version = 0;
  shader->updateNodeVersion();
  EXPECT_EQ(shader->version, 6);
  // The box arrives in the list although the list's validator refuses a box, so the upgrade
  // carries over the old node whatever its object is.
  ASSERT_EQ(pb->Count(pb_ps_part_systems), 1);
  EXPECT_EQ(pb->GetINode(pb_ps_part_systems, 0, 0), system);
  // ((1 - 2) / (1 + 2))^2 = 1/9.
  EXPECT_FLOAT_EQ(pb->GetFloat(pb_ps_ptAlpha), 1.0f / 9.0f);
  EXPECT_EQ(pb->GetFloat(pb_ps_subred), 0.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pb_ps_ptSize), 1.4f);
  // A new shader starts with method 1, so this 0 can only come from the upgrade.
  EXPECT_EQ(pb->GetInt(pb_ps_cntmul_inc_meth), 0);
  // -ln(1 - 1/9) = ln(9/8).
  EXPECT_NEAR(pb->GetFloat(pb_ps_fogmult_legacy), 0.117783, 1e-5);

  // A version-5 object keeps everything but the legacy fog factor; an animated point size of a version-3
  // object is scaled key by key.
  pb->SetValue(pb_ps_ptAlpha, 0, 0.5f);
  // An index of 3 would give ((1 - 3) / (1 + 3))^2 = 0.25. The alpha staying at 0.5 shows that its
  // step is skipped from version 5 on. The fog factor is -ln(0.75), about 0.288, so it follows the
  // index and not the stored alpha, which would give about 0.693.
  pb->SetValue(pb_ps_ri, 0, 3.0f);
  shader->version = 5;
  shader->updateNodeVersion();
  EXPECT_EQ(pb->GetFloat(pb_ps_ptAlpha), 0.5f);
  EXPECT_NEAR(pb->GetFloat(pb_ps_fogmult_legacy), -std::log(1.0 - 0.25), 1e-5);
  pb->SetValue(pb_ps_ptSize, 0, 1.0f);
  // Two keys, 1 at time 0 and 3 at time 1600, become 0.7 and 2.1. Scaling only the value at one
  // time would leave the other key wrong.
  pb->AddKey(pb_ps_ptSize, 0);
  pb->AddKey(pb_ps_ptSize, 1600);
  pb->SetKeyValue(pb_ps_ptSize, 1600, 3.0f);
  shader->version = 3;
  shader->updateNodeVersion();
  EXPECT_FLOAT_EQ(pb->GetFloat(pb_ps_ptSize, 0), 0.7f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pb_ps_ptSize, 1600), 2.1f);
}

// Mode 3 opens the points rollout, mode 4 the fog one and modes 0 to 2 share the shading one.
TEST_F(ParticleShader, OnlyTheRolloutOfTheModeOpensAndOnlyWithTheMainRollout) {
  ParticleShaderMaxGUI* shader = newShader();
  GetCOREInterface()->CreateObjectNode(shader, u"Shader");
  IParamBlock2* pb = shader->pblock2;
  shader->BeginEditParams(GetCOREInterface(), 0);
  ASSERT_NE(shader->getParamMap(), nullptr);
  EXPECT_NE(shader->modeRollout(kParticleShaderPointsMap), nullptr);
  EXPECT_EQ(shader->modeRollout(kParticleShaderFogMap), nullptr);
  EXPECT_EQ(shader->modeRollout(kParticleShaderShadingMap), nullptr);
  // Setting the parameter is enough to swap the rollouts while the object is being edited.
  pb->SetValue(pb_ps_mode, 0, 4);
  EXPECT_EQ(shader->modeRollout(kParticleShaderPointsMap), nullptr);
  EXPECT_NE(shader->modeRollout(kParticleShaderFogMap), nullptr);
  for (int mode : {0, 1, 2}) {
    pb->SetValue(pb_ps_mode, 0, mode);
    EXPECT_NE(shader->modeRollout(kParticleShaderShadingMap), nullptr) << mode;
    EXPECT_EQ(shader->modeRollout(kParticleShaderFogMap), nullptr) << mode;
  }
  shader->EndEditParams(GetCOREInterface(), 0);
  EXPECT_EQ(shader->modeRollout(kParticleShaderShadingMap), nullptr);
  // After editing has ended a change of mode must open nothing, since there is no panel to hold a
  // rollout.
  pb->SetValue(pb_ps_mode, 0, 3);
  for (MapID map : {kParticleShaderPointsMap, kParticleShaderFogMap, kParticleShaderShadingMap})
    EXPECT_EQ(shader->modeRollout(map), nullptr) << map;
}

TEST_F(ParticleShader, InterfacesAreItsPartsAndTheShadersOnlyDuringARender) {
  ParticleShaderMaxGUI* shader = newShader();
  GetCOREInterface()->CreateObjectNode(shader, u"Shader");
  // Compares with a cast to the same base because the bases of one object lie at different
  // addresses. Callers cast the untyped answer straight to the interface, so a pointer to another
  // base would break them.
  EXPECT_EQ(shader->GetInterface(KestrixIds::kRenderable3dsMax),
            static_cast<KestrixRenderable3dsMaxInterface*>(shader));
  EXPECT_EQ(shader->GetInterface(KestrixIds::kParamsInterface), static_cast<KestrixParamsInterface*>(shader));
  EXPECT_EQ(shader->GetInterface(KestrixIds::kParamsInterface2), static_cast<KestrixParamsInterface2*>(shader));
  auto* sdk = static_cast<KestrixSDKInterface*>(shader->GetInterface(KestrixIds::kSDKInterface));
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->getSDKVersion(), 0x44100);
  auto* params = static_cast<KestrixParamsInterface*>(shader->GetInterface(KestrixIds::kParamsInterface));
  // The wrapper finds the parameter by its name; 3 is the mode a new shader has in its block.
  EXPECT_EQ(params->getParams()->getInt("mode", 0, 0), 3);
  // Without a renderer shader neither the particles nor a volume shader, whatever the mode.
  auto* particles =
      static_cast<KestrixParticleShaderInterface*>(shader->GetInterface(KestrixIds::kParticleShaderInterface));
  auto* volumes = static_cast<KestrixVolumeShaderInterface*>(shader->GetInterface(KestrixIds::kVolumeShaderInterface));
  // Mode 3 is the points mode and 4 the fog mode. The interfaces themselves are present in both;
  // it is their content that is null.
  for (int mode : {3, 4}) {
    shader->pblock2->SetValue(pb_ps_mode, 0, mode);
    EXPECT_EQ(particles->getParticleData(), nullptr);
    EXPECT_EQ(volumes->getVolumeShader(nullptr, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(shader->GetInterface(0x12345678u), nullptr);
}

// Loaded from a scene saved before the version chunk existed, the object is a version-0 object and is
// brought up to date once the scene is loaded; saved at its own version it loads unchanged.
TEST_F(ParticleShader, LoadedWithoutItsVersionChunkTheOldSingleSystemBecomesTheList) {
  Interface* ip = GetCOREInterface();
  INode* system = ip->CreateObjectNode(new BoxObject, u"System");
  ParticleShaderMaxGUI* saved = newShader();
  ip->CreateObjectNode(saved, u"Saved");
  ISave out;
  ASSERT_EQ(saved->Save(&out), IO_OK);
  // The empty file carries no version, so the upgrade fills the list and replaces the alpha by
  // 1/9. The file written above carries the current one, so the list stays empty and the alpha
  // stays 0.5.
  const struct {
    std::vector<uint8_t> file;
    int systems;
    float ptAlpha;
  } cases[] = {{{}, 1, 1.0f / 9.0f}, {out.Bytes(), 0, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.size());
    ParticleShaderMaxGUI* loaded = newShader();
    ip->CreateObjectNode(loaded, u"Loaded");
    IParamBlock2* pb = loaded->pblock2;
    // The block as such a file holds it: the single "system", "ri" 2, "ptAlpha" of its own.
    pb->SetValue(pb_ps_system, 0, system);
    pb->SetValue(pb_ps_ri, 0, 2.0f);
    pb->SetValue(pb_ps_ptAlpha, 0, 0.5f);
    ILoad in(c.file);
    loaded->Load(&in);
    // Load alone does not finish the work: the upgrade waits for these callbacks, so the checks
    // have to come after them.
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded->version, 6);
    ASSERT_EQ(pb->Count(pb_ps_part_systems), c.systems);
    if (c.systems) {
      EXPECT_EQ(pb->GetINode(pb_ps_part_systems, 0, 0), system);
    }
    EXPECT_FLOAT_EQ(pb->GetFloat(pb_ps_ptAlpha), c.ptAlpha);
  }
}

TEST_F(ParticleShader, TheTrackViewListsItsThreeReferences) {
  ParticleShaderMaxGUI* shader = newShader();
  GetCOREInterface()->CreateObjectNode(shader, u"Shader");
  ASSERT_EQ(shader->NumSubs(), 3);
  EXPECT_EQ(shader->SubAnim(0), shader->pblock2);
  // The mesh trees exist only while a renderer shader holds them.
  EXPECT_EQ(shader->SubAnim(1), nullptr);
  EXPECT_EQ(shader->SubAnim(2), nullptr);
  // An index past the end answers null and is not an error.
  EXPECT_EQ(shader->SubAnim(3), nullptr);
  std::set<std::u16string> names;
  for (int i = 0; i < 3; ++i) {
    const MSTR name = shader->SubAnimName(i);
    // The two tree entries have names even while their objects are null, so the track view can
    // list them at any time.
    EXPECT_FALSE(name.empty()) << i;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
}

TEST_F(ParticleShader, TheIconIsDrawnInItsOwnColour) {
  ParticleShaderMaxGUI* shader = newShader();
  INode* node = GetCOREInterface()->CreateObjectNode(shader, u"Shader");
  shader->pblock2->SetValue(pb_ps_iconsize, 0, 1.0f);
  ViewExp vpt;
  vpt.setOrthoScale(200.0f);
  vpt.setViewType(VIEW_FRONT);
  EXPECT_EQ(shader->Display(0, node, &vpt, 0), 0);
  int pieces = 0;
  for (const GraphicsWindow::Record& r : vpt.getGW()->calls()) {
    // Other recorded calls are skipped, since only the lines carry the colour checked here.
    if (r.call != GraphicsWindow::Call::Polyline) continue;
    ++pieces;
    // 0x21B5E5 (0xBBGGRR): red 0xE5, green 0xB5, blue 0x21.
    EXPECT_FLOAT_EQ(r.lineColor.x, 0xE5 / 255.0f);
    EXPECT_FLOAT_EQ(r.lineColor.y, 0xB5 / 255.0f);
    EXPECT_FLOAT_EQ(r.lineColor.z, 0x21 / 255.0f);
  }
  // Without this count the loop would pass for an icon that draws nothing.
  EXPECT_GT(pieces, 0);
}

TEST_F(ParticleShader, ANodeNamedKYXFoamIsRenamedParticleShaderUniqueInTheScene) {
  Interface* ip = GetCOREInterface();
  // The old prefix is replaced and the number behind it kept, as soon as the node is created.
  INode* first = ip->CreateObjectNode(newShader(), u"KYXFoam01");
  EXPECT_EQ(asciiLower(first->GetName()), "particleshader01");
  // Another node already holds the name: the next free number.
  INode* second = ip->CreateObjectNode(newShader(), u"KYXFoam01");
  EXPECT_EQ(asciiLower(second->GetName()), "particleshader002");
  // A node of another object keeps its name.
  INode* other = ip->CreateObjectNode(new BoxObject, u"KYXFoamBox");
  EXPECT_EQ(asciiLower(other->GetName()), "kyxfoambox");
}


// A simulator as the shader sees it: a particle source whose object answers the render component's number.
class LiquidSource : public Source {
 public:
  LiquidSource() : Source(Class_ID(0x7e57, 9), true, false) {}
  // Claims only the render component's number and leaves any other to Source. The address returned
  // is that of the object itself.
  void* GetInterface(ULONG id) override {
    return id == KestrixIds::kRenderComponent ? static_cast<void*>(this) : Source::GetInterface(id);
  }
  using Source::GetInterface;
};

TEST_F(ParticleShader, AListedSimulatorBecomesTheLiquidWhenTheRememberedAnswerIsYes) {
  Interface* ip = GetCOREInterface();
  ParticleShaderMaxGUI* shader = newShader();
  ip->CreateObjectNode(shader, u"Shader");
  IParamBlock2* pb = shader->pblock2;
  INode* water = ip->CreateObjectNode(new LiquidSource, u"Water");
  INode* spray = ip->CreateObjectNode(new Source(Class_ID(0x7e57, 1), true, false), u"PCloud");
  // Off the user-interface thread nothing is asked and nothing is linked.
  pb->Append(pb_ps_part_systems, 1, &water);
  EXPECT_EQ(pb->GetInt(pb_ps_useliquid), 0);
  EXPECT_EQ(pb->GetINode(pb_ps_liquid), nullptr);
  // The question of bit 0 remembered with yes: a listed simulator links, a plain particle system does not.
  pb->SetCount(pb_ps_dontshow, 1);
  pb->SetValue(pb_ps_dontshow, 0, 1, 0);
  pb->SetCount(pb_ps_dontshowresult, 1);
  pb->SetValue(pb_ps_dontshowresult, 0, 1, 0);
  // Makes the current thread the user-interface thread. The stored answer is in place before this,
  // so the writes that follow are settled without a question.
  registerMainUIThread();
  // The simulator already stands at entry 0 and is still not linked by this append, so the shader
  // looks at the entry being written and not at the whole list.
  pb->Append(pb_ps_part_systems, 1, &spray);
  EXPECT_EQ(pb->GetINode(pb_ps_liquid), nullptr);
  // Writes the same node into its own entry again, which counts as a change and now links it.
  pb->SetValue(pb_ps_part_systems, 0, water, 0);
  EXPECT_EQ(pb->GetInt(pb_ps_useliquid), 1);
  EXPECT_EQ(pb->GetINode(pb_ps_liquid), water);
  // Once a liquid is linked nothing more is asked.
  pb->SetValue(pb_ps_liquid, 0, static_cast<INode*>(nullptr));
  pb->SetValue(pb_ps_useliquid, 0, 1);
  pb->SetValue(pb_ps_part_systems, 0, water, 0);
  EXPECT_EQ(pb->GetINode(pb_ps_liquid), nullptr);
}

}  // namespace
