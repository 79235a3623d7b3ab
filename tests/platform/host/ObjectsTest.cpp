// Scene objects, nodes and meshes of the host stand-in: object queries, the simple-object base and the
// primitives as script classes, wire colours, user properties, instances, map channels and render normals.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/host/IInstanceMgr.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"

namespace {

// Clears the scene and the script failure flag, both shared by the whole program, around each
// test, and offers a way to run script text and read what it printed.
class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest::resetScene();
    HostTest::clearScriptFailed();
  }
  void TearDown() override {
    HostTest::resetScene();
    HostTest::clearScriptFailed();
  }
  // Returns what the script wrote to standard output; whether it succeeded goes to `result` if one
  // is given. The capture is started and ended within the call, so calls must not be nested.
  std::string run(const std::u16string& text, BOOL* result = nullptr) {
    ::testing::internal::CaptureStdout();
    BOOL r = ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    if (result) *result = r;
    return ::testing::internal::GetCapturedStdout();
  }
};

// Records what it is told.
class Watcher : public ReferenceTarget {
 public:
  RefTargetHandle target = nullptr;
  std::vector<RefMessage> seen;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? target : nullptr; }
  // Keeps only the message and ignores the sender, so tests can check how many notifications
  // arrived and in what order.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) override {
    seen.push_back(message);
    return REF_SUCCEED;
  }

 protected:
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) target = r;
  }
};

// Compares both corners axis by axis with a small tolerance and names the axis that fails.
void expectBox(const Box3& box, const Point3& lo, const Point3& hi) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(box.Min()[k], lo[k], 1e-5f) << "axis " << k;
    EXPECT_NEAR(box.Max()[k], hi[k], 1e-5f) << "axis " << k;
  }
}

TEST_F(ObjectsTest, ASphereMadeByAScriptStandsAtItsPositionWithItsRadius) {
  BOOL ok = FALSE;
  // Only the unnamed box is printed. It shows the name the host makes up, the class name with a
  // three-digit number, in the quotes that print puts round a string.
  EXPECT_EQ(run(u"ball = Sphere radius:4 segs:24 pos:[0,0,4] name:\"Ball\"\nb = Box()\nprint b.name", &ok),
            "\"Box001\"\n");
  ASSERT_TRUE(ok);
  INode* ball = GetCOREInterface()->GetINodeByName(u"Ball");
  ASSERT_NE(ball, nullptr);
  auto* sphere = dynamic_cast<SphereObject*>(ball->GetObjectRef());
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->pblock2->GetInt(sphere_segs), 24);
  // A radius of 4 about (0, 0, 4) spans 0 to 8 in z. The local box below leaves out the node's
  // position and so is centred on the origin.
  expectBox(ball->GetWorldBoundBox(0), Point3(-4.0f, -4.0f, 0.0f), Point3(4.0f, 4.0f, 8.0f));
  Box3 local;
  sphere->GetLocalBoundBox(0, ball, nullptr, local);
  expectBox(local, Point3(-4.0f, -4.0f, -4.0f), Point3(4.0f, 4.0f, 4.0f));
  // The box and the plane take their parameters by name as well; segments below the range are clamped.
  EXPECT_EQ(run(u"p = Plane length:10 width:20 lengthsegs:2 widthsegs:0\nprint p.widthsegs\n"
                u"k = box length:1 width:2 height:3\nprint k.height",
                &ok),
            "1\n3.0\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::u16string(GetCOREInterface()->GetINodeByName(u"Plane001")->GetName()), u"Plane001");
}

TEST_F(ObjectsTest, ARadiusChangeReachesTheNodesDependentsAndAMoveDoesNot) {
  Interface* ip = GetCOREInterface();
  auto* sphere = new SphereObject;
  INode* node = ip->CreateObjectNode(sphere, u"Ball");
  Watcher watcher;
  // The watcher refers to the node, not to the sphere, so a radius change has to pass from the
  // block through the sphere and the node to be seen here.
  watcher.ReplaceReference(0, node);
  sphere->pblock2->SetValue(sphere_radius, 0, 4.0f);
  // Comparing the whole list also checks that one change of value sends one message, not several.
  EXPECT_EQ(watcher.seen, (std::vector<RefMessage>{REFMSG_CHANGE}));
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, 4.0f));
  node->SetNodeTM(0, tm);
  EXPECT_EQ(watcher.seen.size(), 1u);
  // The changed radius is in the next mesh, which stays valid until the next change.
  expectBox(node->GetWorldBoundBox(0), Point3(-4.0f, -4.0f, 0.0f), Point3(4.0f, 4.0f, 8.0f));
  EXPECT_EQ(sphere->ObjectValidity(0), FOREVER);
  BOOL ok = FALSE;
  run(u"$Ball.radius = 2", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(watcher.seen.size(), 2u);
  // The change only marks the mesh as out of date; asking for the box on the next line builds it
  // again, now from 4 - 2 = 2 to 4 + 2 = 6 in z.
  EXPECT_TRUE(sphere->ivalid.Empty());
  expectBox(node->GetWorldBoundBox(0), Point3(-2.0f, -2.0f, 2.0f), Point3(2.0f, 2.0f, 6.0f));
  // The watcher lives on the stack while the node stays until the scene is cleared, so it gives up
  // its reference before it goes out of scope.
  watcher.DeleteAllRefs();
}

// A helper whose world box the node must take as it is.
class IconHelper : public HelperObject {
 public:
  void GetWorldBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override {
    box = Box3(Point3(1.0f, 2.0f, 3.0f), Point3(4.0f, 5.0f, 6.0f));
  }
};

class GridMouse : public CreateMouseCallBack {
 public:
  int proc(ViewExp*, int msg, int point, int, IPoint2, Matrix3&) override {
    // Abort is tested first, so it ends the creation at whatever point it arrives.
    if (msg == MOUSE_ABORT) return CREATE_ABORT;
    // Points count from 0, so the creation stops at the third click; the first two and all other
    // messages carry on.
    return msg == MOUSE_POINT && point == 2 ? CREATE_STOP : CREATE_CONTINUE;
  }
};

class DrawnHelper : public HelperObject {
 public:
  // A member, so the pointer handed out below stays valid as long as the helper does.
  GridMouse mouse;
  CreateMouseCallBack* GetCreateMouseCallBack() override { return &mouse; }
  BOOL IsParticleSystem() override { return TRUE; }
};

TEST_F(ObjectsTest, ObjectQueriesAndTheirDefaults) {
  // The numbers themselves are checked, not just that the names differ. Stop is 0 and abort is
  // negative, so a plain truth test would not tell abort from continue.
  EXPECT_EQ(CREATE_ABORT, -1);
  EXPECT_EQ(CREATE_CONTINUE, 1);
  EXPECT_EQ(CREATE_STOP, 0);
  EXPECT_EQ(BEGIN_EDIT_CREATE, 1u);
  IconHelper icon;
  EXPECT_EQ(icon.SuperClassID(), HELPER_CLASS_ID);
  // The time is arbitrary: by default an object is valid for ever, whatever time is asked about.
  EXPECT_EQ(icon.ObjectValidity(160), FOREVER);
  EXPECT_FALSE(icon.IsParticleSystem());
  EXPECT_FALSE(icon.IsRenderable());
  EXPECT_EQ(icon.GetCreateMouseCallBack(), nullptr);
  MSTR name;
  icon.InitNodeName(name);
  EXPECT_EQ(name, u"Object");
  // The node's world box is the object's.
  INode* node = GetCOREInterface()->CreateObjectNode(new IconHelper);
  expectBox(node->GetWorldBoundBox(0), Point3(1.0f, 2.0f, 3.0f), Point3(4.0f, 5.0f, 6.0f));
  DrawnHelper drawn;
  ASSERT_NE(drawn.GetCreateMouseCallBack(), nullptr);
  Matrix3 mat;
  EXPECT_EQ(drawn.GetCreateMouseCallBack()->proc(nullptr, MOUSE_POINT, 0, 0, IPoint2(3, 4), mat),
            CREATE_CONTINUE);
  EXPECT_EQ(drawn.GetCreateMouseCallBack()->proc(nullptr, MOUSE_POINT, 2, 0, IPoint2(3, 4), mat),
            CREATE_STOP);
  EXPECT_EQ(drawn.GetCreateMouseCallBack()->proc(nullptr, MOUSE_ABORT, 1, 0, IPoint2(), mat), CREATE_ABORT);
  EXPECT_TRUE(drawn.IsParticleSystem());
  SphereObject sphere;
  EXPECT_TRUE(sphere.IsRenderable());
  OmniLightObject light;
  EXPECT_EQ(light.SuperClassID(), LIGHT_CLASS_ID);
  Interval valid = FOREVER;
  EXPECT_EQ(light.GetRGBColor(0, valid), Point3(1.0f, 1.0f, 1.0f));
  CustAttrib attrib;
  EXPECT_EQ(attrib.SuperClassID(), CUST_ATTRIB_CLASS_ID);
}

TEST_F(ObjectsTest, TheHostCreatesPrimitivesAndLightsByClass) {
  Interface* ip = GetCOREInterface();
  // CreateInstance gives an untyped pointer, so it is first cast back to the Animatable base and
  // only then checked for its real class. Casting straight to BoxObject would skip that check.
  auto* made = static_cast<Animatable*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, BOXOBJ_CLASS_ID));
  auto* box = dynamic_cast<BoxObject*>(made);
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->pblock2->GetFloat(box_height), 25.0f);
  // No node holds this box, so clearing the scene would not free it.
  box->DeleteMe();
  // A class nobody registered gives null rather than an object of some default kind.
  EXPECT_EQ(ip->CreateInstance(GEOMOBJECT_CLASS_ID, Class_ID(0x1234, 0x5678)), nullptr);
  BOOL ok = FALSE;
  run(u"o = Omnilight()", &ok);
  ASSERT_TRUE(ok);
  // The script class is Omnilight, but the node it makes is named from Omni.
  INode* omni = ip->GetINodeByName(u"Omni001");
  ASSERT_NE(omni, nullptr);
  EXPECT_EQ(omni->GetObjectRef()->SuperClassID(), LIGHT_CLASS_ID);
}

TEST_F(ObjectsTest, WireColourRenderableAndTheUserPropertyBuffer) {
  INode* node = GetCOREInterface()->CreateObjectNode(new BoxObject);
  EXPECT_EQ(node->GetWireColor(), 0x00868686u);
  node->SetWireColor(0xF23838);
  EXPECT_EQ(node->GetWireColor(), 0xF23838u);
  EXPECT_TRUE(node->Renderable());
  node->SetRenderable(FALSE);
  EXPECT_FALSE(node->Renderable());
  // The clone takes the colour and the renderable flag from the node; neither belongs to the box
  // object that the two share.
  INode* copy = GetCOREInterface()->CloneNode(node);
  EXPECT_EQ(copy->GetWireColor(), 0xF23838u);
  EXPECT_FALSE(copy->Renderable());

  // Lines are separated by \r\n and the last has no ending, which the reads and the later append
  // have to cope with.
  node->SetUserPropBuffer(u"a=1\r\nb=2");
  int b = 0;
  EXPECT_TRUE(node->GetUserPropInt(u"b", b));
  EXPECT_EQ(b, 2);
  // Keys are matched without regard to case: A finds the line a=1.
  EXPECT_TRUE(node->GetUserPropInt(u"A", b));
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(node->UserPropExists(u"c"));
  // Setting rewrites a line in place or appends one; the buffer is the whole text.
  node->SetUserPropInt(u"b", 7);
  node->SetUserPropString(u"kyxgroupname", u"Foam");
  MSTR buffer;
  node->GetUserPropBuffer(buffer);
  // The untouched line keeps its spelling without spaces, while the rewritten and the appended
  // lines take the form with spaces round the equals sign and end in \r\n.
  EXPECT_EQ(buffer, u"a=1\r\nb = 7\r\nkyxgroupname = Foam\r\n");
  MSTR group;
  EXPECT_TRUE(node->GetUserPropString(u"KYXGROUPNAME", group));
  EXPECT_EQ(group, u"Foam");
}

TEST_F(ObjectsTest, NodesHoldingOneObjectAreInstancesOfEachOther) {
  Interface* ip = GetCOREInterface();
  INode* first = ip->CreateObjectNode(new SphereObject, u"First");
  // Cloning shares the object instead of copying it, which makes the two nodes instances. `other`
  // has a sphere of its own and so stands apart.
  INode* second = ip->CloneNode(first);
  INode* other = ip->CreateObjectNode(new SphereObject, u"Other");
  INodeTab nodes;
  IInstanceMgr* mgr = IInstanceMgr::GetInstanceMgr();
  ASSERT_EQ(mgr->GetInstances(*first, nodes), 2u);
  EXPECT_EQ(nodes[0], first);
  EXPECT_EQ(nodes[1], second);
  // Asking through the second node gives the same list in the same order, not the asked node
  // first. Each call replaces what the table held.
  ASSERT_EQ(mgr->GetInstances(*second, nodes), 2u);
  EXPECT_EQ(nodes[0], first);
  ASSERT_EQ(mgr->GetInstances(*other, nodes), 1u);
  EXPECT_EQ(nodes[0], other);
  // A node on the stack, outside the scene and with no object, still counts as its own single
  // instance.
  INode loose(u"Loose");
  ASSERT_EQ(mgr->GetInstances(loose, nodes), 1u);
  EXPECT_EQ(nodes[0], &loose);
}

TEST_F(ObjectsTest, ACopyWithMask0x87KeepsMaterialIdsMapsAndVertexColours) {
  BoxObject box;
  // The mesh is built on demand, so it has to be brought up to date before it is read directly.
  box.UpdateMesh(0);
  Mesh& source = box.mesh;
  // Vertex colours: channel 0, one colour per vertex.
  source.setNumVertCol(source.numVerts);
  // The eight vertices get different reds, from 0 to 0.875, so a mixed-up index would show in the
  // copy.
  for (int v = 0; v < source.numVerts; ++v) source.vertCol[v] = VertColor(v / 8.0f, 0.5f, 1.0f);
  // Colour faces use the same indices as the mesh faces, so colour n belongs to vertex n.
  for (int f = 0; f < source.numFaces; ++f)
    source.vcFace[f].setTVerts(source.faces[f].v[0], source.faces[f].v[1], source.faces[f].v[2]);
  EXPECT_EQ(TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL | VERTCOLOR_CHANNEL, 0x87u);
  Mesh copy;
  copy.DeepCopy(&source, 0x87);
  ASSERT_EQ(copy.getNumFaces(), 12);
  ASSERT_EQ(copy.getNumVerts(), 8);
  // Each side has two triangles, so f / 2 gives the side: faces 4 and 5 both have material 2.
  const MtlID sides[6] = {1, 0, 2, 3, 4, 5};
  for (int f = 0; f < 12; ++f) EXPECT_EQ(copy.getFaceMtlIndex(f), sides[f / 2]) << "face " << f;
  ASSERT_TRUE(copy.mapSupport(1));
  ASSERT_EQ(copy.getNumMapVerts(1), source.getNumMapVerts(1));
  // Coordinates are compared through each mesh's own map faces, so the check covers the indices
  // and the values they lead to.
  for (int f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(copy.mapVerts(1)[copy.mapFaces(1)[f].t[k]], source.tVerts[source.tvFace[f].t[k]]);
  ASSERT_TRUE(copy.mapSupport(0));
  ASSERT_EQ(copy.numCVerts, 8);
  EXPECT_EQ(copy.vertCol[3], VertColor(3 / 8.0f, 0.5f, 1.0f));
  EXPECT_EQ(copy.vcFace[5].t[1], source.faces[5].v[1]);
  // Texture coordinates of a side run over the unit square.
  Box3 uv;
  for (int i = 0; i < copy.numTVerts; ++i) uv += copy.tVerts[i];
  expectBox(uv, Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 1.0f, 0.0f));
  // Without the colour channel the copy has none; without the topology it keeps its own faces.
  Mesh partial;
  partial.DeepCopy(&source, TOPO_CHANNEL | GEOM_CHANNEL);
  EXPECT_FALSE(partial.mapSupport(0));
  EXPECT_FALSE(partial.mapSupport(1));
  // The second copy goes onto a mesh that already has faces: it adds the colours, leaves the 12
  // faces and still brings no texture map.
  partial.DeepCopy(&copy, VERTCOLOR_CHANNEL);
  EXPECT_TRUE(partial.mapSupport(0));
  EXPECT_FALSE(partial.mapSupport(1));
  EXPECT_EQ(partial.getNumFaces(), 12);
}

TEST_F(ObjectsTest, RenderVerticesCarryOneNormalPerSmoothingGroup) {
  BoxObject box;
  box.UpdateMesh(0);
  // Works on a copy, so the normals are built without changing the box's own mesh.
  Mesh mesh = box.mesh;
  mesh.buildRenderNormals();
  ASSERT_EQ(mesh.getNumRVerts(), 8);
  // Corner 7 (+x, +y, top): the top, the right and the back side meet there.
  RVertex& corner = mesh.getRVert(7);
  // The masked bits hold the number of normals. With more than one they are read from the `ern`
  // array; a vertex with a single normal has it in `rn`, as on the sphere below.
  ASSERT_EQ(corner.rFlags & NORCT_MASK, 3u);
  std::vector<Point3> normals;
  for (int i = 0; i < 3; ++i) normals.push_back(corner.ern[i].getNormal());
  // Looks for a direction anywhere in the list, since the order of the three normals is not part
  // of what is tested.
  auto has = [&](const Point3& n) {
    for (const Point3& m : normals)
      if (Length(m - n) < 1e-5f) return true;
    return false;
  };
  EXPECT_TRUE(has(Point3(0.0f, 0.0f, 1.0f)));
  EXPECT_TRUE(has(Point3(1.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(has(Point3(0.0f, 1.0f, 0.0f)));
  for (int i = 0; i < 3; ++i) EXPECT_NE(corner.ern[i].getSmGroup(), 0u);

  SphereObject sphere;
  sphere.UpdateMesh(0);
  Mesh round = sphere.mesh;
  round.buildRenderNormals();
  for (int v = 0; v < round.getNumRVerts(); ++v) {
    RVertex& rv = round.getRVert(v);
    // The whole sphere is one smoothing group, so the faces round a vertex share one normal.
    ASSERT_EQ(rv.numNormals(), 1) << "vertex " << v;
    // A smooth sphere's normal points along the vertex.
    EXPECT_GT(DotProd(rv.rn.getNormal(), round.getVert(v).Normalize()), 0.99f);
    EXPECT_EQ(rv.rn.getSmGroup(), 1u);
  }
  // A copy of a mesh keeps its render normals.
  Mesh again = mesh;
  EXPECT_EQ(again.getRVert(7).normalAt(2).getNormal(), mesh.getRVert(7).normalAt(2).getNormal());
  // Equal normals at different addresses: the copy has an array of its own, so changing or
  // destroying one mesh leaves the other's normals alone.
  EXPECT_NE(again.getRVert(7).ern, mesh.getRVert(7).ern);
}

}  // namespace
