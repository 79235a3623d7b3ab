// The core interface's scene, time, log and notifications, and the primitives and meshes that build scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/host/Hold.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"
#include "platform/win32/FileApi.h"

namespace {

// One received notification: the pointer given at registration, the code, and the pointer passed
// with the broadcast. The values are copied out, so no pointer to the NotifyInfo is kept.
struct SceneSeen {
  void* param;
  int code;
  void* callParam;
};
// Global because the handler is a plain function; SetUp clears it, and tests clear it again before
// the part they measure.
std::vector<SceneSeen> notifications;
// Only its address matters: it tells the early registration from later ones that use the same
// handler.
int earlyParam = 0;

void recordNotification(void* param, NotifyInfo* info) {
  notifications.push_back({param, info->intcode, info->callParam});
}

// Registered while static objects are constructed, before anything has asked for the core interface, as the
// plug-in's static descriptors do.
const bool registeredEarly = [] {
  // These two stay registered for the whole run, so each node made in any test here adds records
  // to the list.
  RegisterNotification(recordNotification, &earlyParam, NOTIFY_NODE_CREATED);
  RegisterNotification(recordNotification, &earlyParam, NOTIFY_SCENE_ADDED_NODE);
  // The value exists only to give a constant to initialise, which makes the lambda run before
  // main.
  return true;
}();

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest::resetScene();
    // Cleared after the reset, so that anything recorded during the reset does not count in the
    // test.
    notifications.clear();
  }
  void TearDown() override { HostTest::resetScene(); }
};

TEST_F(SceneTest, NodeCreationBroadcastsCreatedThenAddedWithTheParameterAndTheNode) {
  ASSERT_TRUE(registeredEarly);
  // Its address is handed to the host, so it has to be unregistered before this function returns.
  int late = 0;
  RegisterNotification(recordNotification, &late, NOTIFY_NODE_CREATED);
  RegisterNotification(recordNotification, &late, NOTIFY_NODE_CLONED);
  INode* node = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball");
  ASSERT_NE(node, nullptr);
  // The created code reaches both handlers in the order they registered, and the added code only
  // the early one, which makes three.
  ASSERT_EQ(notifications.size(), 3u);
  // The codes are written as numbers to pin the values of the constants: 58 for created, 67 for
  // added and 107 for cloned.
  EXPECT_EQ(notifications[0].code, 58);
  EXPECT_EQ(notifications[0].param, &earlyParam);
  EXPECT_EQ(notifications[0].callParam, node);
  EXPECT_EQ(notifications[1].code, 58);
  EXPECT_EQ(notifications[1].param, &late);
  EXPECT_EQ(notifications[2].code, 67);
  EXPECT_EQ(notifications[2].param, &earlyParam);
  EXPECT_EQ(notifications[2].callParam, node);

  notifications.clear();
  INode* copy = GetCOREInterface()->CloneNode(node);
  // A clone sends its own code alone; had it also sent created, the early handler would have
  // recorded a second entry.
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].code, 107);
  EXPECT_EQ(notifications[0].callParam, copy);
  // The copy shares the object with its source instead of getting one of its own.
  EXPECT_EQ(copy->GetObjectRef(), node->GetObjectRef());

  // Without a code the call drops this parameter from all codes at once, so the narrower call
  // after it finds nothing and returns 0.
  EXPECT_EQ(UnRegisterNotification(recordNotification, &late), 1);
  EXPECT_EQ(UnRegisterNotification(recordNotification, &late, NOTIFY_NODE_CREATED), 0);
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_NODE_CREATED), 1);
}

std::vector<int> order;
void unregisterSecond(void*, NotifyInfo*);
void second(void*, NotifyInfo*) {
  order.push_back(2);
}
void third(void*, NotifyInfo*) {
  order.push_back(3);
}
// Changes the handler list of the very code being broadcast, removing one handler that has not run
// yet and adding another.
void unregisterSecond(void*, NotifyInfo*) {
  order.push_back(1);
  UnRegisterNotification(second, nullptr, 0x7001);
  RegisterNotification(third, nullptr, 0x7001);
}

TEST_F(SceneTest, HandlersChangedDuringABroadcastTakeEffectFromTheNextCall) {
  order.clear();
  RegisterNotification(unregisterSecond, nullptr, 0x7001);
  RegisterNotification(second, nullptr, 0x7001);
  EXPECT_EQ(RegisterNotification(second, nullptr, 0x7001), 1);  // kept once
  BroadcastNotification(0x7001);
  // The removed handler is skipped although its turn was still to come, and the one added
  // meanwhile has to wait for the next broadcast.
  EXPECT_EQ(order, (std::vector<int>{1}));
  BroadcastNotification(0x7001);
  // The list was not cleared, so it holds both rounds: 1, then 1 and 3. The first handler
  // registers the third again in round two, yet it runs once.
  EXPECT_EQ(order, (std::vector<int>{1, 1, 3}));
  UnRegisterNotification(unregisterSecond, nullptr, 0x7001);
  UnRegisterNotification(third, nullptr, 0x7001);
  EXPECT_EQ(HostTest::notificationHandlerCount(0x7001), 0);
}

// Undoing a held step deletes the nodes made inside it, leaving the nodes made before and one deleted
// meanwhile alone.
TEST_F(SceneTest, UndoingAHoldDeletesTheNodesMadeInsideIt) {
  Interface* ip = GetCOREInterface();
  INode* before = ip->CreateObjectNode(nullptr, u"Before");
  theHold.Begin();
  ip->CreateObjectNode(nullptr, u"Inside");
  INode* gone = ip->CreateObjectNode(nullptr, u"Gone");
  theHold.Accept(u"Make");
  // Deleted after the step was accepted, so the undo meets a node that no longer exists and must
  // not delete it again.
  ip->DeleteNode(gone);
  ASSERT_TRUE(theHold.Undo());
  const std::vector<INode*> left = ip->sceneNodes();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], before);
}

TEST_F(SceneTest, NodeTreeHandlesNamesSelectionAndDeletion) {
  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr, u"A");
  INode* b = ip->CreateObjectNode(nullptr, u"B");
  INode* c = ip->CreateObjectNode(nullptr);
  // Handles count up from 1 in order of creation after a reset, which is why handle 3 finds the
  // third node below.
  EXPECT_EQ(a->GetHandle(), 1u);
  EXPECT_EQ(b->GetHandle(), 2u);
  EXPECT_EQ(std::u16string(c->GetName()), u"Node001");
  a->AttachChild(b);
  EXPECT_EQ(b->GetParentNode(), a);
  // The second node has moved below the first, leaving two of the three directly under the root.
  EXPECT_EQ(ip->GetRootNode()->NumberOfChildren(), 2);
  b->AttachChild(a);  // would make a cycle: refused
  EXPECT_EQ(a->GetParentNode(), ip->GetRootNode());
  EXPECT_EQ(ip->sceneNodes(), (std::vector<INode*>{a, b, c}));
  EXPECT_EQ(ip->GetINodeByName(u"B"), b);
  EXPECT_EQ(ip->GetINodeByHandle(3), c);
  ip->SelectNode(c);
  // The 0 keeps the current selection and adds to it. The result comes in scene order, not in the
  // order of selecting.
  ip->SelectNode(a, 0);
  EXPECT_EQ(ip->GetSelNodeCount(), 2);
  EXPECT_EQ(ip->GetSelNode(0), a);
  EXPECT_EQ(ip->GetSelNode(1), c);
  b->SetUserPropInt(u"count", -12);
  int v = 0;
  EXPECT_TRUE(b->GetUserPropInt(u"count", v));
  EXPECT_EQ(v, -12);
  b->SetUserPropString(u"count", u"12x");
  // Text that is only partly a number is refused as a whole; 12 is not read from "12x".
  EXPECT_FALSE(b->GetUserPropInt(u"count", v));

  RegisterNotification(recordNotification, nullptr, NOTIFY_SCENE_PRE_DELETED_NODE);
  RegisterNotification(recordNotification, nullptr, NOTIFY_NODE_HIDE);
  // Creating the nodes above has already filled the list through the early registration.
  notifications.clear();
  b->Hide(TRUE);
  EXPECT_TRUE(b->IsHidden());
  ip->DeleteNode(a);
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0].code, NOTIFY_NODE_HIDE);
  EXPECT_EQ(notifications[1].code, NOTIFY_SCENE_PRE_DELETED_NODE);
  EXPECT_EQ(notifications[1].callParam, a);
  // Deleting a parent spares its child, which moves up to the root; so only one deletion was
  // announced.
  EXPECT_EQ(b->GetParentNode(), ip->GetRootNode());
  EXPECT_EQ(ip->GetINodeByHandle(1), nullptr);
  UnRegisterNotification(recordNotification, nullptr);
}

struct RecordTime : TimeChangeCallback {
  std::vector<TimeValue> times;
  void TimeChanged(TimeValue t) override { times.push_back(t); }
};

TEST_F(SceneTest, SettingTheTimeWithRedrawRecordsOneRedrawAndCallsTheTimeCallbacks) {
  Interface* ip = GetCOREInterface();
  EXPECT_EQ(GetTicksPerFrame(), 160);
  EXPECT_EQ(GetFrameRate(), 30);
  EXPECT_EQ(ip->GetAnimRange().Start(), 0);
  // 16000 ticks are 100 frames of 160 ticks.
  EXPECT_EQ(ip->GetAnimRange().End(), 16000);
  RecordTime tc;
  ip->RegisterTimeChangeCallback(&tc);
  // Drops redraws recorded earlier, so that the one counted next comes from this SetTime.
  HostTest::clearRedraws();
  ip->SetTime(320, TRUE);
  EXPECT_EQ(ip->GetTime() / GetTicksPerFrame(), 2);
  ASSERT_EQ(HostTest::redraws().size(), 1u);
  EXPECT_EQ(HostTest::redraws()[0].time, 320);
  EXPECT_EQ(tc.times, (std::vector<TimeValue>{320}));
  ip->SetTime(480, FALSE);
  // Without the redraw flag the time callbacks are still called, but no redraw is added.
  EXPECT_EQ(HostTest::redraws().size(), 1u);
  EXPECT_EQ(tc.times, (std::vector<TimeValue>{320, 480}));
  // The host holds a pointer to a local object, so it must be taken off before the test ends.
  ip->UnRegisterTimeChangeCallback(&tc);
  ip->SetTime(0, FALSE);
  EXPECT_EQ(tc.times.size(), 2u);
}

TEST_F(SceneTest, SystemLogEntryReachesTheSinkWithItsTextAndType) {
  DWORD type = 0;
  std::string text;
  // The sink writes to locals by reference, so it is removed as soon as the entry has been logged.
  HostTest::setLogSink([&](DWORD t, const std::string& s) {
    type = t;
    text = s;
  });
  GetCOREInterface()->Log()->LogEntry(SYSLOG_WARN, NO_DIALOG, u"Kestrix", u"%s: %d cells, %.2f s, 100%%\n",
                                      u"Smoke\u00e9", 64, 1.5);
  HostTest::setLogSink(nullptr);
  EXPECT_EQ(type, static_cast<DWORD>(SYSLOG_WARN));
  // The UTF-16 text arrives as UTF-8, where U+00E9 takes the two bytes c3 a9; 1.5 is printed as
  // 1.50 and %% as one sign.
  EXPECT_EQ(text, "Smoke\xc3\xa9: 64 cells, 1.50 s, 100%\n");
}

TEST_F(SceneTest, HeadlessQueriesUnitsFoldersAndFileName) {
  Interface* ip = GetCOREInterface();
  EXPECT_TRUE(ip->GetQuietMode());
  EXPECT_TRUE(ip->IsNetServer());
  HostTest::setInteractive(true);
  EXPECT_FALSE(ip->GetQuietMode());
  EXPECT_FALSE(ip->IsNetServer());
  // This setting, the current file and the unit are host-wide, so each is put back after its
  // check.
  HostTest::setInteractive(false);
  EXPECT_TRUE(ip->GetQuietMode());
  EXPECT_NE(ip->GetMAXHWnd(), nullptr);
  EXPECT_TRUE(ip->GetCurFileName().empty());
  HostTest::setCurrentFile(u"C:\\scenes\\fire.max");
  EXPECT_EQ(ip->GetCurFileName(), u"fire.max");
  HostTest::setCurrentFile(u"");
  // The unit starts as the inch, which is 0.0254 metres.
  EXPECT_NEAR(GetSystemUnitScale(UNITS_METERS), 0.0254, 1e-12);
  SetSystemUnitInfo(UNITS_CENTIMETERS, 1.0f);
  EXPECT_NEAR(GetSystemUnitScale(UNITS_METERS), 0.01, 1e-12);
  SetSystemUnitInfo(UNITS_INCHES, 1.0f);
  std::u16string scenes = ip->GetDir(APP_SCENE_DIR);
  EXPECT_FALSE(scenes.empty());
  EXPECT_NE(scenes, std::u16string(ip->GetDir(APP_PLUGCFG_DIR)));
  DWORD attributes = GetFileAttributesW(scenes.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(SceneTest, SphereConvertsToTrianglesOnItsSurfaceWithTheWorldBox) {
  Interface* ip = GetCOREInterface();
  auto* sphere = new SphereObject;
  sphere->pblock2->SetValue(sphere_radius, 0, 4.0f);
  INode* node = ip->CreateObjectNode(sphere);
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, 4.0f));
  node->SetNodeTM(0, tm);
  Object* obj = node->EvalWorldState(0).obj;
  ASSERT_EQ(obj, sphere);
  ASSERT_TRUE(obj->CanConvertToType(triObjectClassID));
  // The evaluated object is the sphere itself and stays with its node; the converted mesh object
  // is a separate one that the test must delete.
  std::unique_ptr<Object> converted(obj->ConvertToType(0, triObjectClassID));
  auto* tri = static_cast<TriObject*>(converted.get());
  ASSERT_NE(tri, nullptr);
  Mesh& mesh = tri->GetMesh();
  ASSERT_GT(mesh.getNumFaces(), 0);
  // Vertices are in object space, so each goes through the node's transform before its distance to
  // the centre is measured.
  Matrix3 world = node->GetObjectTM(0);
  for (int i = 0; i < mesh.getNumVerts(); ++i)
    EXPECT_NEAR(Length(world.PointTransform(mesh.getVert(i)) - Point3(0.0f, 0.0f, 4.0f)), 4.0f, 1e-5f);
  Box3 box = node->GetWorldBoundBox(0);
  for (int k = 0; k < 3; ++k) {
    // Radius 4 around a centre at height 4 gives z from 0 to 8, and x and y from -4 to 4.
    EXPECT_NEAR(box.Min()[k], k == 2 ? 0.0f : -4.0f, 1e-5f);
    EXPECT_NEAR(box.Max()[k], k == 2 ? 8.0f : 4.0f, 1e-5f);
  }
  EXPECT_EQ(mesh.getBoundingBox(&world).Max().z, box.Max().z);
  // Every face's normal points away from the centre.
  mesh.buildNormals();
  for (int f = 0; f < mesh.getNumFaces(); ++f) {
    // In object space the centre is the origin, so the vector to a corner is itself the outward
    // direction.
    Point3 corner = mesh.getVert(static_cast<int>(mesh.faces[f].v[0]));
    EXPECT_GT(DotProd(mesh.getFaceNormal(f), corner), 0.0f) << "face " << f;
  }
}

TEST_F(SceneTest, BarycentricCoordinatesOfCornersAndInnerPoints) {
  BoxObject box;
  box.pblock2->SetValue(box_width, 0, 2.0f);
  box.pblock2->SetValue(box_length, 0, 4.0f);
  box.pblock2->SetValue(box_height, 0, 6.0f);
  // No node evaluates this box, so the test builds the mesh itself once the sizes are set.
  box.UpdateMesh(0);
  Mesh& mesh = box.mesh;
  ASSERT_EQ(mesh.getNumVerts(), 8);
  ASSERT_EQ(mesh.getNumFaces(), 12);
  for (int f = 0; f < 12; ++f) {
    const Face& face = mesh.faces[f];
    for (int c = 0; c < 3; ++c) {
      Point3 bary = mesh.BaryCoords(static_cast<DWORD>(f), mesh.getVert(static_cast<int>(face.v[c])));
      // A corner has weight 1 for itself and 0 for the others: corner 1 gives (0, 1, 0).
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(bary[k], k == c ? 1.0f : 0.0f, 1e-6f);
    }
    Point3 centroid = (mesh.getVert(static_cast<int>(face.v[0])) + mesh.getVert(static_cast<int>(face.v[1])) +
                       mesh.getVert(static_cast<int>(face.v[2]))) /
                      3.0f;
    Point3 bary = mesh.BaryCoords(static_cast<DWORD>(f), centroid);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(bary[k], 1.0f / 3.0f, 1e-6f);
    // Outward: the normal points away from the box's centre (0,0,3).
    EXPECT_GT(DotProd(mesh.FaceNormal(static_cast<DWORD>(f)), centroid - Point3(0.0f, 0.0f, 3.0f)), 0.0f);
  }
  Box3 bounds = mesh.getBoundingBox();
  // Width lies along x and length along y, both centred, while height rises from z = 0: sizes 2, 4
  // and 6 give -1 to 1, -2 to 2 and 0 to 6.
  EXPECT_EQ(bounds.Min(), Point3(-1.0f, -2.0f, 0.0f));
  EXPECT_EQ(bounds.Max(), Point3(1.0f, 2.0f, 6.0f));

  PlaneObject plane;
  plane.pblock2->SetValue(plane_widthsegs, 0, 2);
  plane.pblock2->SetValue(plane_lengthsegs, 0, 3);
  plane.UpdateMesh(0);
  Mesh& flat = plane.mesh;
  // Two by three segments need (2 + 1) * (3 + 1) = 12 vertices and 2 * 3 * 2 = 12 triangles.
  EXPECT_EQ(flat.getNumVerts(), 12);
  EXPECT_EQ(flat.getNumFaces(), 12);
  flat.buildNormals();
  for (int v = 0; v < flat.getNumVerts(); ++v) EXPECT_EQ(flat.getNormal(v), Point3(0.0f, 0.0f, 1.0f));
  EXPECT_FALSE(flat.setNumVerts(-1));
}

TEST_F(SceneTest, NodesWithoutANameTakeTheirObjectsNameAndACount) {
  Interface* ip = GetCOREInterface();
  EXPECT_EQ(std::u16string(ip->CreateObjectNode(new BoxObject)->GetName()), u"Box001");
  EXPECT_EQ(std::u16string(ip->CreateObjectNode(new SphereObject)->GetName()), u"Sphere001");
  ip->CreateObjectNode(new BoxObject, u"box007");
  // The count goes on from the highest number in use, here 7, found despite the lower-case name;
  // the gap from 2 to 6 is not filled.
  EXPECT_EQ(std::u16string(ip->CreateObjectNode(new BoxObject)->GetName()), u"Box008");
  EXPECT_EQ(std::u16string(ip->CreateObjectNode(nullptr)->GetName()), u"Node001");
  MSTR name = u"RedodarEVFire";
  ip->MakeNameUnique(name);
  // A number is added even though no node in the scene has the bare name.
  EXPECT_EQ(name, u"RedodarEVFire001");
}

TEST_F(SceneTest, UserPropertyFlagsReadTrueFalseAndIntegers) {
  INode* n = GetCOREInterface()->CreateObjectNode(nullptr, u"Flags");
  n->SetUserPropBuffer(u"a = TRUE\r\nb=false\r\nc = 0\r\nd = 7\r\ne = maybe\r\n");
  const std::pair<const char16_t*, BOOL> readable[] = {
      {u"a", TRUE}, {u"b", FALSE}, {u"c", FALSE}, {u"d", TRUE}};
  for (auto& [key, want] : readable) {
    // 2 is neither TRUE nor FALSE, so a read that succeeds without writing the flag would show.
    BOOL v = 2;
    EXPECT_TRUE(n->GetUserPropBool(key, v)) << std::string(key, key + 1);
    EXPECT_EQ(v, want);
  }
  BOOL untouched = 2;
  EXPECT_FALSE(n->GetUserPropBool(u"e", untouched));
  EXPECT_FALSE(n->GetUserPropBool(u"missing", untouched));
  // Neither an unreadable value nor a missing key touches the caller's variable.
  EXPECT_EQ(untouched, 2);
}

}  // namespace
