// The particle shader object under the maker's renderer: its renderer shader comes from the companion
// library (the tests' own, doubles/LumoDouble.cpp, whose particle shader is a real one) and is prepared as
// the scanline one is: settings, texture-map slots, the cutter's mesh tree, the size-by-age table, and the
// per-frame build reached through the bridge's entry.
#include <gtest/gtest.h>

#include <string>

#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/ParticleShaderScanline.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/RendererBridge.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Renderer.h"
#include "platform/host/SprayObject.h"
#include "platform/host/Texmap.h"
#include "platform/win32/Module.h"
#include "shading/ParticleShader.h"

namespace {

constexpr TimeValue kCompanionFrame10 = 10 * GetTicksPerFrame();

class CompanionTestRenderer : public Renderer {
 public:
  explicit CompanionTestRenderer(Class_ID id) : id(id) {}
  Class_ID ClassID() override { return id; }
  Class_ID id;
};

class CompanionTestMap : public Texmap {
 public:
  AColor EvalColor(ShadeContext&) override { return AColor(0.5f, 0.5f, 0.5f, 1.0f); }
};

std::u16string companionDoubleDir() {
  const std::string dir = KYX_LUMO_DOUBLE_DIR;
  return std::u16string(dir.begin(), dir.end());
}

class ParticleShaderCompanion : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest::resetScene();
    forgetRendererBridge();
    const std::u16string dir = companionDoubleDir();
    loadRendererBridgeFrom(dir.c_str());
    ASSERT_TRUE(isRendererBridgeLoaded());
    HostTest::setCurrentRenderer(&editionA);
    setRendGlobals(&globals);
    shader = static_cast<ParticleShaderMaxGUI*>(getParticleShaderMaxGUIDesc()->Create(FALSE));
    ASSERT_NE(shader, nullptr);
    GetCOREInterface()->CreateObjectNode(shader, u"Shader");
    pb = shader->pblock2;
  }
  void TearDown() override {
    // The companion deletes the shader it made.
    HostTest::setCurrentRenderer(&editionA);
    if (shader) shader->onRenderEnd();
    HostTest::resetScene();
    setRendGlobals(nullptr);
    forgetRendererBridge();
    HostTest::setCurrentRenderer(GetScanlineRenderer());
  }
  std::string calls() {
    auto fn = reinterpret_cast<const char* (*)()>(GetProcAddress(rendererBridgeModule(), "lumoDoubleCalls"));
    return fn ? fn() : "";
  }
  void clearCalls() {
    auto fn = reinterpret_cast<void (*)()>(GetProcAddress(rendererBridgeModule(), "lumoDoubleClear"));
    if (fn) fn();
  }
  ParticleShaderCommon* common() { return shader->rendererShader->getCommon(); }

  CompanionTestRenderer editionA{kMakerRendererClassId};
  CompanionTestRenderer editionB{kMakerRenderer2ClassId};
  RendGlobalMax globals;
  ParticleShaderMaxGUI* shader = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(ParticleShaderCompanion, TheCompanionsShaderIsPreparedAsTheScanlineOne) {
  // Ten particles at frame 10, one born a frame from frame 1 on.
  auto* spray = static_cast<SprayObject*>(GetSprayDesc()->Create(FALSE));
  spray->pblock2->SetValue(spray_birth_rate, 0, 1.0f);
  spray->pblock2->SetValue(spray_start, 0, 1);
  spray->pblock2->SetValue(spray_life, 0, 30);
  INode* sprayNode = GetCOREInterface()->CreateObjectNode(spray, u"Spray");
  pb->Append(pb_ps_part_systems, 1, &sprayNode);
  ExecuteMAXScriptScript(u"Box name:\"Cutter\" length:4 width:4 height:4 pos:[0,0,0]\n", 0, FALSE);
  INode* cutter = GetCOREInterface()->GetINodeByName(u"Cutter");
  ASSERT_NE(cutter, nullptr);
  pb->SetValue(pb_ps_usegizmo, 0, 1);
  pb->SetValue(pb_ps_gizmo, 0, cutter);
  CompanionTestMap colourMap;
  pb->SetValue(pb_ps_usecolormap, 0, 1);
  pb->SetValue(pb_ps_colormap, 0, static_cast<Texmap*>(&colourMap));
  pb->SetValue(pb_ps_bounces, 0, 4);
  pb->SetValue(pb_ps_ri, 0, 1.5f);
  pb->SetValue(pb_ps_mode, 0, 2);
  pb->SetValue(pb_ps_geommode, 0, 1);
  pb->SetValue(pb_ps_szmul_pa, 0, 1);
  pb->SetValue(pb_ps_szmul, 0, 2.5f);
  GetCOREInterface()->SetAnimRange(Interval(0, 1000));

  clearCalls();
  shader->onRenderBegin(true);
  ASSERT_NE(shader->rendererShader, nullptr);
  EXPECT_EQ(dynamic_cast<ParticleShaderScanline*>(shader->rendererShader), nullptr);
  EXPECT_NE(calls().find("createParticleShaderLumoMax"), std::string::npos);
  ParticleShaderRecord* record = shader->rendererShader->getRecord();
  EXPECT_EQ(record->node, GetCOREInterface()->GetINodeByName(u"Shader"));

  // The size-by-age table: "szmul" at every tick of the range.
  EXPECT_EQ(shader->RenderBegin(0, 0), 1);
  ASSERT_EQ(common()->sizeByAge.count, 1001);
  EXPECT_EQ(common()->sizeByAge[0], 2.5f);
  EXPECT_EQ(common()->sizeByAge[1000], 2.5f);

  // Edition A: the settings, the slots and the mesh tree are this object's; the per-frame build is the
  // companion's.
  shader->onRenderFrame(kCompanionFrame10, true, 0, 0, 0);
  EXPECT_EQ(common()->bounces, 4);
  EXPECT_EQ(common()->ri, 1.5f);
  EXPECT_EQ(common()->renderMode, 2);
  EXPECT_NE(common()->shaderFlags & ParticleShaderCommon::kColorMap, 0u);
  EXPECT_NE(common()->shaderFlags & ParticleShaderCommon::kOutsideLiquidOnly, 0u);
  // Geometry mode under the maker's renderer: not plainly volumetric.
  EXPECT_EQ(shader->rendererShader->getShader()->flags & VolumeShader::kPlainVolumetric, 0u);
  EXPECT_EQ(record->textures[2], &colourMap);
  EXPECT_EQ(record->sampleTime, kCompanionFrame10);
  ReferenceTarget* tree = shader->GetReference(1);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->ClassID(), Class_ID(0x18071679, 0x145247eb));
  EXPECT_NE(shader->rendererShader->getShader()->cutGeometry, nullptr);
  EXPECT_NE(calls().find("particleShader.nodePrepared"), std::string::npos);
  EXPECT_NE(calls().find("atmosParticleBuildPerFrameData " + std::to_string(kCompanionFrame10)),
            std::string::npos);
  EXPECT_EQ(shader->lastBuild.gathered, 0);

  // Edition B: the bridge runs this object's own per-frame build on the companion's shader.
  HostTest::setCurrentRenderer(&editionB);
  EXPECT_TRUE(
      atmosParticleBuildPerFrameData(shader, kCompanionFrame10, &ParticleShaderMaxGUI::buildPerFrameDataOf));
  EXPECT_EQ(shader->lastBuild.gathered, 10);
  EXPECT_TRUE(shader->lastBuild.treeBuilt);
  EXPECT_EQ(shader->rendererShader->getRendData()->getCount(), 10);

  // Frame end drops the mesh tree; render end hands the shader back to the companion.
  HostTest::setCurrentRenderer(&editionA);
  shader->onRenderFrameEnd();
  EXPECT_EQ(shader->GetReference(1), nullptr);
  EXPECT_EQ(shader->rendererShader->getShader()->cutGeometry, nullptr);
  clearCalls();
  shader->onRenderEnd();
  EXPECT_EQ(shader->rendererShader, nullptr);
  EXPECT_EQ(calls(), "deleteParticleShaderLumoMax 0 0\n");
}

}  // namespace
