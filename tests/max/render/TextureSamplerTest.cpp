#include <gtest/gtest.h>

#include "max/render/OceanTextureSampler.h"
#include "max/render/TextureSampler.h"
#include "max/runcontrol/TextureSampling.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/HostMaps.h"
#include "platform/host/INode.h"

namespace {

void expectSamplerPoint(const Point3& got, float x, float y, float z) {
  EXPECT_FLOAT_EQ(got.x, x);
  EXPECT_FLOAT_EQ(got.y, y);
  EXPECT_FLOAT_EQ(got.z, z);
}

// A renderer's context that moves every point by (100, 0, 0) into world space and lists one light.
class OuterSamplerContext : public ShadeContext {
 public:
  LightDesc light;
  LightDesc* Light(int n) override { return n == 0 ? &light : nullptr; }
  Point3 PointTo(const Point3& p, RefFrame) override { return p + Point3(100.0f, 0.0f, 0.0f); }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p - Point3(100.0f, 0.0f, 0.0f); }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p * 2.0f; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p * 0.5f; }
};

// Rows of a translation by (tx, ty, tz) with the axes scaled by s.
struct SamplerRows {
  float v[12];
  SamplerRows(float s, float tx, float ty, float tz) : v{s, 0, 0, 0, s, 0, 0, 0, s, tx, ty, tz} {}
};

TEST(TextureSampler, AnswersAsAContextThatHoldsOnlyWhatItWasGiven) {
  TextureSampler plain;
  OceanTextureSampler ocean;
  EXPECT_EQ(plain.ClassID(), Class_ID(0x1ceb08f0, 0x3282cf23));
  EXPECT_EQ(ocean.ClassID(), Class_ID(0x67dd67a2, 0x17a24835));
  EXPECT_FLOAT_EQ(ocean.filterWidth, -1.0f);
  for (TextureSampler* sc : {&plain, static_cast<TextureSampler*>(&ocean)}) {
    EXPECT_EQ(sc->ProjType(), 1);
    EXPECT_FALSE(sc->InMtlEditor());
    EXPECT_EQ(sc->NodeID(), -1);
    EXPECT_EQ(sc->Light(0), nullptr);
    expectSamplerPoint(sc->PointTo(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 1, 2, 3);
    expectSamplerPoint(sc->VectorFrom(Point3(1.0f, 2.0f, 3.0f), REF_OBJECT), 1, 2, 3);
    AColor env = sc->EvalEnvironMap(nullptr, Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(env, AColor(0.0f, 0.0f, 0.0f, 1.0f));
    expectSamplerPoint(sc->ReflectVector(), 0, 0, 1);
    EXPECT_FLOAT_EQ(sc->GetIOR(), 1.0f);
    EXPECT_EQ(sc->shadow, TRUE);
    EXPECT_EQ(sc->doMaps, TRUE);
    EXPECT_EQ(sc->globContext, nullptr);
  }
}

TEST(TextureSampler, ForwardsLightsAndSpaceConversionsToItsOuterContext) {
  OuterSamplerContext outer;
  TextureSampler sc;
  sc.outerContext = &outer;
  EXPECT_EQ(sc.Light(0), &outer.light);
  EXPECT_EQ(sc.Light(1), nullptr);
  expectSamplerPoint(sc.PointTo(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 101, 2, 3);
  expectSamplerPoint(sc.PointFrom(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), -99, 2, 3);
  expectSamplerPoint(sc.VectorTo(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 2, 4, 6);
  expectSamplerPoint(sc.VectorFrom(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 0.5f, 1, 1.5f);
}

TEST(TextureSampler, NodeIdIsTheNodesRenderId) {
  INode node(u"Box001");
  node.SetRenderID(7);
  TextureSampler sc;
  sc.node = &node;
  EXPECT_EQ(sc.NodeID(), 7);
  EXPECT_EQ(sc.Node(), &node);
}

TEST(TextureSampler, TransformsStayUntilANewOneIsGiven) {
  TextureSampler sc;
  sc.setSamplePoint(Point3(0.1f, 0.2f, 0.3f), Point3(1.0f, 2.0f, 3.0f), 160);
  expectSamplerPoint(sc.P(), 1, 2, 3);
  expectSamplerPoint(sc.PObj(), 1, 2, 3);
  EXPECT_EQ(sc.CurTime(), 160);

  const SamplerRows pointRows(2.0f, 10.0f, 0.0f, 0.0f), objectRows(1.0f, 0.0f, -5.0f, 0.0f);
  sc.setSamplePoint(Point3(), Point3(1.0f, 2.0f, 3.0f), 320, pointRows.v, objectRows.v);
  // P: 2 * (1, 2, 3) + (10, 0, 0); PObj: (1, 2, 3) + (0, -5, 0).
  expectSamplerPoint(sc.P(), 12, 4, 6);
  expectSamplerPoint(sc.PObj(), 1, -3, 3);

  sc.setSamplePoint(Point3(), Point3(-1.0f, 0.0f, 1.0f), 480);
  expectSamplerPoint(sc.P(), 8, 0, 2);
  expectSamplerPoint(sc.PObj(), -1, -5, 1);
  EXPECT_EQ(sc.CurTime(), 480);
}

TEST(TextureSampler, PointRelativeToTheBoxTurnsOnlyTheDifferences) {
  struct Case {
    const char* what;
    float scale, tx;
    bool transform;
  };
  // Box (0, 0, 0) to (2, 4, 8), point (1, 1, 6): 2 * (1, 1, 6) / (2, 4, 8) - 1 = (0, -0.5, 0.5). A uniform
  // scale scales both differences alike; a translation reaches neither.
  for (Case c : {Case{"no transform", 1.0f, 0.0f, false}, Case{"scaled by 3", 3.0f, 0.0f, true},
                 Case{"moved by 10", 1.0f, 10.0f, true}}) {
    SCOPED_TRACE(c.what);
    TextureSampler sc;
    const SamplerRows rows(c.scale, c.tx, 0.0f, 0.0f);
    const Box3 box(Point3(0.0f, 0.0f, 0.0f), Point3(2.0f, 4.0f, 8.0f));
    sc.setSamplePoint(Point3(), Point3(1.0f, 1.0f, 6.0f), 0, nullptr, c.transform ? rows.v : nullptr, &box);
    expectSamplerPoint(sc.PObjRelBox(), 0.0f, -0.5f, 0.5f);
    EXPECT_EQ(sc.ObjectBox().pmax, Point3(2.0f, 4.0f, 8.0f));
  }
}

// One face whose channel 1 has the map vertices (0, 0, 0), (4, 0, 0), (0, 8, 2).
void makeOneMappedFace(Mesh& mesh) {
  mesh.setNumVerts(3);
  mesh.setNumFaces(1);
  mesh.faces[0].setVerts(0, 1, 2);
  mesh.setMapSupport(1);
  mesh.setNumMapVerts(1, 3);
  mesh.mapVerts(1)[0] = Point3(0.0f, 0.0f, 0.0f);
  mesh.mapVerts(1)[1] = Point3(4.0f, 0.0f, 0.0f);
  mesh.mapVerts(1)[2] = Point3(0.0f, 8.0f, 2.0f);
  mesh.mapFaces(1)[0].setTVerts(0, 1, 2);
}

TEST(TextureSampler, UvwIsTheStoredCoordinatesOrTheFacesMapCoordinates) {
  TextureSampler sc;
  sc.setSamplePoint(Point3(0.25f, 0.5f, 0.75f), Point3(9.0f, 9.0f, 9.0f), 0);
  for (int channel : {0, 1, 2, 99}) expectSamplerPoint(sc.UVW(channel), 0.25f, 0.5f, 0.75f);

  Mesh mesh;
  makeOneMappedFace(mesh);
  sc.mesh = &mesh;
  sc.faceIndex = -1;
  expectSamplerPoint(sc.UVW(1), 0.25f, 0.5f, 0.75f);
  sc.faceIndex = 0;
  // 0.25 * (0, 0, 0) + 0.5 * (4, 0, 0) + 0.75 * (0, 8, 2).
  expectSamplerPoint(sc.UVW(1), 2.0f, 6.0f, 1.5f);
  expectSamplerPoint(sc.UVW(3), 0, 0, 0);
}

TEST(TextureSampler, AHostMapSeesThePointInObjectSpace) {
  // A checker of size 2 changes colour at every whole unit: (0.5, 0.5, 0.5) lies in an even cell (black),
  // moved by (1, 0, 0) through the object transform into an odd one (white).
  auto* checker = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
  ASSERT_NE(checker, nullptr);
  checker->GetParamBlock(0)->SetValue(hostmap_size, 0, 2.0f);
  TextureSampler sc;
  sc.setSamplePoint(Point3(), Point3(0.5f, 0.5f, 0.5f), 0);
  EXPECT_FLOAT_EQ(checker->EvalMono(sc), 0.0f);
  const SamplerRows rows(1.0f, 1.0f, 0.0f, 0.0f);
  sc.setSamplePoint(Point3(), Point3(0.5f, 0.5f, 0.5f), 0, nullptr, rows.v);
  EXPECT_FLOAT_EQ(checker->EvalMono(sc), 1.0f);
  checker->DeleteMe();
}

// What a map saw of its context: UVW of channel 1 as the colour, the node's render id as alpha, and P's x as
// the mono value.
class ContextEchoMap : public Texmap {
 public:
  AColor EvalColor(ShadeContext& sc) override {
    const Point3 uvw = sc.UVW(1);
    return AColor(uvw.x, uvw.y, uvw.z, float(sc.NodeID()));
  }
  float EvalMono(ShadeContext& sc) override { return sc.P().x; }
};

// The scene bodies and helper objects sample maps through the context this program holds: every part of the
// sample point reaches the map as the context's own setSamplePoint and members give it.
TEST(TextureSampler, IsTheContextThroughWhichScenesAndHelpersSampleMaps) {
  auto* checker = static_cast<Texmap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
  ASSERT_NE(checker, nullptr);
  checker->GetParamBlock(0)->SetValue(hostmap_size, 0, 2.0f);
  // As above: (0.5, 0.5, 0.5) is black, moved by (1, 0, 0) into object space white.
  const SamplerRows moved(1.0f, 1.0f, 0.0f, 0.0f);
  TextureSamplePoint at;
  at.point = Point3(0.5f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(sampleTextureMono(checker, at), 0.0f);
  EXPECT_EQ(sampleTextureColor(checker, at), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  at.objectTransformRows = moved.v;
  EXPECT_FLOAT_EQ(sampleTextureMono(checker, at), 1.0f);
  EXPECT_EQ(sampleTextureColor(checker, at), AColor(1.0f, 1.0f, 1.0f, 1.0f));
  checker->DeleteMe();

  // No map: transparent black.
  EXPECT_EQ(sampleTextureColor(nullptr, at), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(sampleTextureMono(nullptr, at), 0.0f);

  // The node, the mesh face and the point transform: the one-face mesh of the UVW test above, whose channel 1
  // at (0.25, 0.5, 0.75) is (2, 6, 1.5); P = 3 * 2 + 10 with a scale of 3 and a move of 10.
  INode node(u"Box001");
  node.SetRenderID(7);
  Mesh mesh;
  makeOneMappedFace(mesh);
  const SamplerRows scaled(3.0f, 10.0f, 0.0f, 0.0f);
  ContextEchoMap echo;
  TextureSamplePoint face;
  face.coords = Point3(0.25f, 0.5f, 0.75f);
  face.point = Point3(2.0f, 0.0f, 0.0f);
  face.pointTransformRows = scaled.v;
  face.node = &node;
  face.mesh = &mesh;
  face.faceIndex = 0;
  EXPECT_EQ(sampleTextureColor(&echo, face), AColor(2.0f, 6.0f, 1.5f, 7.0f));
  EXPECT_FLOAT_EQ(sampleTextureMono(&echo, face), 16.0f);
  // Without a face the stored coordinates; without a node the render id -1.
  face.faceIndex = -1;
  face.node = nullptr;
  EXPECT_EQ(sampleTextureColor(&echo, face), AColor(0.25f, 0.5f, 0.75f, -1.0f));
}

}  // namespace

namespace {

// A light that arrives with a fixed colour, cosine and diffuse coefficient.
class FixedSamplerLight : public LightDesc {
 public:
  FixedSamplerLight(float dotNL, bool ambient) : dotNL(dotNL) { ambientOnly = ambient ? TRUE : FALSE; }
  BOOL Illuminate(ShadeContext&, Point3&, Color& color, Point3& dir, float& dot_nl, float& diffuseCoef) override {
    color = Color(1.0f, 0.5f, 0.25f);
    dir = Point3(0.0f, 0.0f, 1.0f);
    dot_nl = dotNL;
    diffuseCoef = 0.5f;
    return TRUE;
  }
  float dotNL;
};

// An outer context listing one such light, beside the scaling one above.
class LitSamplerContext : public OuterSamplerContext {
 public:
  explicit LitSamplerContext(FixedSamplerLight* light) : lit(light) {}
  LightDesc* Light(int n) override { return n == 0 ? lit : nullptr; }
  FixedSamplerLight* lit;
};

// A render that fills two render elements.
class ElementsSamplerRender : public RenderGlobalContext {
 public:
  int NRenderElements() override { return 2; }
  IRenderElement* GetRenderElement(int n) override {
    return n >= 0 && n < 2 ? reinterpret_cast<IRenderElement*>(&elements[n]) : nullptr;
  }
  int elements[2] = {};
};

}  // namespace

// The operations a map may ask besides the point: no bump basis, no super-sampling, no shade cache, no
// command, the render elements of the render's context, the diffuse light of the listed lights, and vectors
// carried to and from another frame without its scale.
TEST(TextureSampler, AnswersTheRemainingOperationsOfAShadeContext) {
  struct Case {
    const char* operation;
    void (*check)(TextureSampler& sc);
  };
  static const Case cases[] = {
      {"BumpBasisVectors",
       [](TextureSampler& sc) {
         Point3 basis[2] = {Point3(7.0f, 7.0f, 7.0f), Point3(7.0f, 7.0f, 7.0f)};
         EXPECT_EQ(sc.BumpBasisVectors(basis, 0, 1), 0);
         expectSamplerPoint(basis[0], 7, 7, 7);
       }},
      {"IsSuperSampleOn", [](TextureSampler& sc) { EXPECT_FALSE(sc.IsSuperSampleOn()); }},
      {"IsTextureSuperSampleOn", [](TextureSampler& sc) { EXPECT_FALSE(sc.IsTextureSuperSampleOn()); }},
      {"GetNSuperSample", [](TextureSampler& sc) { EXPECT_EQ(sc.GetNSuperSample(), 0); }},
      {"GetCache, PutCache and TossCache",
       [](TextureSampler& sc) {
         AColor c(0.1f, 0.2f, 0.3f, 0.4f);
         float f = 0.5f;
         Point3 p(1.0f, 2.0f, 3.0f);
         sc.PutCache(nullptr, c);
         sc.PutCache(nullptr, f);
         sc.PutCache(nullptr, p);
         EXPECT_FALSE(sc.GetCache(nullptr, c));
         EXPECT_FALSE(sc.GetCache(nullptr, f));
         EXPECT_FALSE(sc.GetCache(nullptr, p));
         sc.TossCache(nullptr);
         EXPECT_EQ(c, AColor(0.1f, 0.2f, 0.3f, 0.4f));
       }},
      {"Execute", [](TextureSampler& sc) { EXPECT_EQ(sc.Execute(RENDER_MOTION_BLUR_QUERY, 1, 2, 3), 0); }},
      {"NRenderElements and GetRenderElement without a render",
       [](TextureSampler& sc) {
         EXPECT_EQ(sc.NRenderElements(), 0);
         EXPECT_EQ(sc.GetRenderElement(0), nullptr);
       }},
      {"NRenderElements and GetRenderElement of the render's context",
       [](TextureSampler& sc) {
         ElementsSamplerRender render;
         sc.globContext = &render;
         EXPECT_EQ(sc.NRenderElements(), 2);
         EXPECT_EQ(sc.GetRenderElement(1), reinterpret_cast<IRenderElement*>(&render.elements[1]));
         EXPECT_EQ(sc.GetRenderElement(2), nullptr);
         sc.globContext = nullptr;
       }},
      {"DiffuseIllum without lights",
       [](TextureSampler& sc) { EXPECT_EQ(sc.DiffuseIllum(), Color(0.0f, 0.0f, 0.0f)); }},
      {"DiffuseIllum of a light above the surface: its colour by the diffuse coefficient 0.5",
       [](TextureSampler& sc) {
         FixedSamplerLight light(0.5f, false);
         LitSamplerContext outer(&light);
         sc.outerContext = &outer;
         sc.nLights = 1;
         EXPECT_EQ(sc.DiffuseIllum(), Color(0.5f, 0.25f, 0.125f));
         light.affectDiffuse = FALSE;
         EXPECT_EQ(sc.DiffuseIllum(), Color(0.0f, 0.0f, 0.0f));
         sc.nLights = 0;
         sc.outerContext = nullptr;
       }},
      {"DiffuseIllum of a light behind the surface, and of an ambient light: nothing, and its whole colour",
       [](TextureSampler& sc) {
         FixedSamplerLight behind(-0.5f, false), ambient(-0.5f, true);
         LitSamplerContext outerBehind(&behind), outerAmbient(&ambient);
         sc.nLights = 1;
         sc.outerContext = &outerBehind;
         EXPECT_EQ(sc.DiffuseIllum(), Color(0.0f, 0.0f, 0.0f));
         sc.outerContext = &outerAmbient;
         EXPECT_EQ(sc.DiffuseIllum(), Color(1.0f, 0.5f, 0.25f));
         sc.nLights = 0;
         sc.outerContext = nullptr;
       }},
      {"VectorToNoScale and VectorFromNoScale without an outer context",
       [](TextureSampler& sc) {
         expectSamplerPoint(sc.VectorToNoScale(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 1, 2, 3);
         expectSamplerPoint(sc.VectorFromNoScale(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 1, 2, 3);
       }},
      {"VectorToNoScale and VectorFromNoScale drop the outer context's scale of 2 and 0.5",
       [](TextureSampler& sc) {
         OuterSamplerContext outer;
         sc.outerContext = &outer;
         expectSamplerPoint(sc.VectorTo(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 2, 4, 6);
         expectSamplerPoint(sc.VectorToNoScale(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 1, 2, 3);
         expectSamplerPoint(sc.VectorFromNoScale(Point3(1.0f, 2.0f, 3.0f), REF_WORLD), 1, 2, 3);
         sc.outerContext = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TextureSampler plain;
    OceanTextureSampler ocean;
    c.check(plain);
    c.check(ocean);
  }
}
