#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/FileApi.h"

namespace {

enum : ParamID {
  pb_cellsize = 0,
  pb_count = 1,
  pb_sources = 2,
  pb_label = 3,
  pb_xc = 4,
  pb_tint = 5,
  pb_weights = 6
};
inline constexpr Class_ID kScriptBoxId(0x51a20051, 0x7c3e0051);
inline constexpr Interface_ID kBoxIfaceId(0x51a20052, 0x7c3e0052);

// A mixin interface with two functions: scale (float, int) -> float and label () -> string.
class BoxIface : public FPMixinInterface {
 public:
  static inline FPInterfaceDesc* desc = nullptr;
  FPInterfaceDesc* GetDesc() override { return desc; }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    if (fid == 0) {
      result.Load(p->params[0].f * 10.0f + static_cast<float>(p->params[1].i));
      return FPS_OK;
    }
    if (fid == 1) {
      result.Load(u"labelled");
      return FPS_OK;
    }
    return FPS_NO_SUCH_FUNCTION;
  }
};

// An object of a plug-in class: one auto-constructed block in reference 0.
class ScriptBox : public GeomObject {
 public:
  IParamBlock2* block = nullptr;
  BoxIface iface;
  Class_ID ClassID() override { return kScriptBoxId; }
  BaseInterface* GetInterface(Interface_ID id) override { return id == kBoxIfaceId ? &iface : nullptr; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) block = static_cast<IParamBlock2*>(rtarg);
  }
};

class ScriptBoxDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override {
    auto* o = new ScriptBox;
    MakeAutoParamBlocks(o);
    return o;
  }
  const MCHAR* ClassName() override { return u"ScriptBox"; }
  const MCHAR* InternalName() override { return u"KyxScriptBox"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kScriptBoxId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

class RecordingAccessor : public PBAccessor {
 public:
  std::vector<std::pair<ParamID, int>> sets;
  std::vector<float> floats;
  std::vector<int> counts;
  std::vector<std::pair<tab_changes, int>> tabs;
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override {
    sets.push_back({id, tabIndex});
    if (id == pb_cellsize) floats.push_back(v.f);
    if (id == pb_xc) {
      counts.push_back(v.i);
      // Keeps the count below 100000 by setting it again, as the simulator's accessor does.
      if (v.i > 99999) static_cast<ScriptBox*>(owner)->block->SetValue(id, t, 99999, tabIndex);
    }
  }
  void TabChanged(tab_changes change, ReferenceMaker*, ParamID, int, int count) override {
    tabs.push_back({change, count});
  }
};

Value* takesOneFloat(Value** args, int count) {
  if (count != 1) throw ArgCountError(u"kyxTakesOne", 1, count);
  return Value::number(args[0]->to_float() * 2.0);
}

std::u16string lastKey;
Value* keyed(Value** args, int count) {
  Value* k = key_arg(args, count, u"SET");
  lastKey = k ? k->display() : u"none";
  return Value::number(positional_count(args, count), true);
}

Primitive takesOne(u"kyxTakesOne", takesOneFloat);
Primitive keyedPrimitive(u"kyxKeyed", keyed);

struct Scripts : ::testing::Test {
  ScriptBoxDesc desc;
  RecordingAccessor accessor;
  ParamBlockDesc2 pbd{0x51, u"Script box", 0, &desc, P_AUTO_CONSTRUCT, 0};
  FPInterfaceDesc ifaceDesc{kBoxIfaceId, u"kyx", 0, &desc, FP_MIXIN};
  std::vector<std::string> log;

  void SetUp() override {
    pbd.AddParam(pb_cellsize, u"cellSize", TYPE_WORLD, 0).Default(1.0f).Accessor(&accessor);
    pbd.AddParam(pb_count, u"count", TYPE_INT, 0).Default(10);
    pbd.AddParam(pb_sources, u"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE).Accessor(&accessor);
    pbd.AddParam(pb_label, u"label", TYPE_STRING, 0).Default(u"none");
    pbd.AddParam(pb_xc, u"xc", TYPE_INT, 0).Default(1).Range(1, 100000).Accessor(&accessor);
    pbd.AddParam(pb_tint, u"tint", TYPE_RGBA, 0).Range(0.0f, 1.0f);
    pbd.AddParam(pb_weights, u"weights", TYPE_FLOAT_TAB, P_VARIABLE_SIZE).Range(0.0f, 1.0f);
    ifaceDesc.AppendFunction(0, u"scale", 0, TYPE_FLOAT, 0, {{u"v", 0, TYPE_FLOAT}, {u"n", 0, TYPE_INT}});
    ifaceDesc.AppendFunction(1, u"getLabel", 0, TYPE_STRING);
    BoxIface::desc = &ifaceDesc;
    ASSERT_TRUE(ClassDirectory::GetClassDirectory().AddClass(&desc));
    HostTest::resetScene();
    HostTest::clearExecutedScripts();
    HostTest::clearScriptFailed();
    HostTest::setLogSink([this](DWORD, const std::string& text) { log.push_back(text); });
  }
  void TearDown() override {
    HostTest::setLogSink(nullptr);
    HostTest::resetScene();
    HostTest::clearScriptFailed();
    ClassDirectory::GetClassDirectory().RemoveClass(&desc);
  }
  // Runs a text without quiet errors and answers what it printed.
  std::string run(const std::u16string& text, BOOL* result = nullptr) {
    ::testing::internal::CaptureStdout();
    BOOL r = ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    if (result) *result = r;
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(Scripts, ConstructorMakesTheNodeAndPropertiesReachTheBlock) {
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"b = ScriptBox name:\"Sim 01\" cellsize:0.25\nb.count = 7\nb.Label = \"fire\"", &ok), "");
  ASSERT_TRUE(ok);
  INode* node = GetCOREInterface()->GetINodeByName(u"Sim 01");
  ASSERT_NE(node, nullptr);
  auto* box = dynamic_cast<ScriptBox*>(node->GetObjectRef());
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->block->GetFloat(pb_cellsize), 0.25f);
  ASSERT_EQ(accessor.floats.size(), 1u);
  EXPECT_FLOAT_EQ(accessor.floats[0], 0.25f);
  EXPECT_EQ(box->block->GetInt(pb_count), 7);
  EXPECT_EQ(std::u16string(box->block->GetStr(pb_label)), u"fire");
  // Reading through a node path, the node's own name and position, and arithmetic on what was read.
  EXPECT_EQ(run(u"print ($'Sim 01'.count * 2 + 1)\nprint $'Sim 01'.name\n$'Sim 01'.pos = [1,2,3]\nprint "
                u"$'Sim 01'.pos"),
            "15\n\"Sim 01\"\n[1.0,2.0,3.0]\n");
  // Also by the internal class name.
  EXPECT_EQ(run(u"KyxScriptBox name:\"Sim 02\""), "");
  EXPECT_NE(GetCOREInterface()->GetINodeByName(u"Sim 02"), nullptr);
}

TEST_F(Scripts, ArrayOnATableAppendsEachElementThroughTheAccessor) {
  INode* a = GetCOREInterface()->CreateObjectNode(nullptr, u"A");
  INode* b = GetCOREInterface()->CreateObjectNode(nullptr, u"B");
  BOOL ok = FALSE;
  run(u"s = ScriptBox name:\"Sim\"\ns.sources = #($A, $B)", &ok);
  ASSERT_TRUE(ok);
  auto* box = static_cast<ScriptBox*>(GetCOREInterface()->GetINodeByName(u"Sim")->GetObjectRef());
  ASSERT_EQ(box->block->Count(pb_sources), 2);
  EXPECT_EQ(box->block->GetINode(pb_sources, 0, 0), a);
  EXPECT_EQ(box->block->GetINode(pb_sources, 0, 1), b);
  int sourceSets = 0;
  for (auto& s : accessor.sets) sourceSets += s.first == pb_sources;
  EXPECT_EQ(sourceSets, 2);
  EXPECT_EQ(run(u"print s.sources"), "#($A, $B)\n");
}

TEST_F(Scripts, SettingsFileRoundTripsAndAMissingKeyIsEmpty) {
  std::u16string ini = std::u16string(GetCOREInterface()->GetDir(APP_PLUGCFG_DIR)) + u"\\redodarev.ini";
  DeleteFileW(ini.c_str());
  EXPECT_TRUE(ExecuteMAXScriptScript(
      u"setINISetting (getDir #plugcfg + \"\\\\redodarev.ini\") \"KEYBOARD\" \"EscToStopTheSim\" \"0\"", 0,
      TRUE));
  FPValue v;
  EXPECT_TRUE(ExecuteMAXScriptScript(
      u"getINISetting (getDir #plugcfg + \"\\\\redodarev.ini\") \"KEYBOARD\" \"EscToStopTheSim\"", 0, TRUE,
      &v));
  ASSERT_EQ(v.type, TYPE_STRING);
  EXPECT_EQ(std::u16string(v.s), u"0");
  // A second key in the same section, a rewrite of the first, and a key never written.
  EXPECT_TRUE(ExecuteMAXScriptScript(
      u"setINISetting (getDir #plugcfg + \"\\\\redodarev.ini\") \"keyboard\" \"Other\" \"x y\"\n"
      u"setINISetting (getDir #plugcfg + \"\\\\redodarev.ini\") \"KEYBOARD\" \"EscToStopTheSim\" \"1\"",
      0, TRUE));
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"EscToStopTheSim", u"1"}, {u"other", u"x y"}, {u"Missing", u""}};
  for (auto& [key, want] : cases) {
    FPValue r;
    std::u16string text = u"getINISetting (getDir #plugcfg + \"\\\\redodarev.ini\") \"KEYBOARD\" \"" +
                          std::u16string(key) + u"\"";
    EXPECT_TRUE(ExecuteMAXScriptScript(text.c_str(), 0, TRUE, &r));
    ASSERT_EQ(r.type, TYPE_STRING);
    EXPECT_EQ(std::u16string(r.s), want);
  }
  DeleteFileW(ini.c_str());
}

TEST_F(Scripts, HookTextBindsThisToTheNamedNode) {
  INode* sim = GetCOREInterface()->CreateObjectNode(nullptr, u"Sim 01");
  ASSERT_TRUE(ExecuteMAXScriptScript(u"this=$'Sim 01'\nt=0.0\ndt=0.0001", 1, TRUE));
  Value* self = globalGet(u"THIS");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->to_node(), sim);
  EXPECT_FLOAT_EQ(globalGet(u"dt")->to_float(), 0.0001f);
  EXPECT_EQ(globalGet(u"t")->display(), u"0.0");
}

TEST_F(Scripts, QuietErrorIsLoggedAndLaterTextsRunAndEveryTextIsRecorded) {
  EXPECT_FALSE(ExecuteMAXScriptScript(u"kyxTakesOne()", 1, TRUE));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("kyxTakesOne wanted 1, got 0"), std::string::npos);
  EXPECT_FALSE(HostTest::scriptFailed());
  EXPECT_FALSE(ExecuteMAXScriptScript(u"kyxTakesOne()", 1, TRUE, nullptr, FALSE));
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(ExecuteMAXScriptScript(u"quietAfter = 3", 1, TRUE));
  EXPECT_EQ(globalGet(u"quietAfter")->to_int(), 3);
  auto texts = HostTest::executedScripts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], u"kyxTakesOne()");
  EXPECT_EQ(texts[2], u"quietAfter = 3");
}

TEST_F(Scripts, ErrorsStopATopLevelScriptWithTheirText) {
  struct Case {
    const char16_t* text;
    const char* printed;
  };
  const Case cases[] = {
      {u"x = 1; kyxTakesOne(); x = 2", "-- Argument count error: kyxTakesOne wanted 1, got 0\n"},
      {u"x = 1\nkyxTakesOne \"abc\"\nx = 2", "-- Unable to convert: \"abc\" to type: Float\n"},
      {u"x = 1\n$nothing.count = 3\nx = 2", "-- Unknown property: \"count\" in undefined\n"},
      {u"x = 1\nx = (2", "-- Syntax error: expected \")\"\n"},
  };
  for (const Case& c : cases) {
    HostTest::clearScriptFailed();
    BOOL ok = TRUE;
    std::string out = run(c.text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.printed);
    EXPECT_TRUE(HostTest::scriptFailed());
    EXPECT_EQ(globalGet(u"x")->to_int(), 1) << "the text after the error must not run";
  }
}

TEST_F(Scripts, FunctionDefinitionsSeeGlobalsWhenCalled) {
  EXPECT_EQ(run(u"fn OnNewFrame = ( format \"t=%\\n\" t )"), "");
  EXPECT_EQ(run(u"t=0.5"), "");
  EXPECT_EQ(run(u"OnNewFrame()"), "t=0.5\n");
  // Parameters, a multi-line body and the wrong number of arguments.
  EXPECT_EQ(run(u"fn twice a b = (\n  c = a * 2\n  c + b\n)\nprint (twice 3 0.5)"), "6.5\n");
  EXPECT_EQ(run(u"twice 1"), "-- Argument count error: twice wanted 2, got 1\n");
}

TEST_F(Scripts, LiteralsCommentsAndCalls) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"format \"% % % % %\\n\" 3 2.5 \"s\" #foo [1,2,3]", "3 2.5 s #foo [1.0,2.0,3.0]\n"},
      {u"X = 1 -- a comment\n/* a block\ncomment */ y = x + 2; PRINT Y", "3\n"},
      {u"print (\"a\" + \"b\" + \"\\\"q\\\"\")", "\"ab\"q\"\"\n"},
      {u"print #(1, \"two\", #three, true, ok, undefined)", "#(1, \"two\", #three, true, OK, undefined)\n"},
      {u"print (7 / 2); print (7.0 / 2); print (-[1,2,3])", "3\n3.5\n[-1.0,-2.0,-3.0]\n"},
      {u"print (kyxKeyed 1 2 set:#a)", "2\n"},
      {u"print (kyxTakesOne 1.5)", "3.0\n"},
  };
  int index = 0;
  for (auto& [text, printed] : cases) {
    SCOPED_TRACE(index++);
    BOOL ok = FALSE;
    EXPECT_EQ(run(text, &ok), printed);
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(lastKey, u"#a");
}

TEST_F(Scripts, InterfaceFunctionsAreCalledThroughTheNode) {
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"b = ScriptBox name:\"Sim\"\nprint (b.kyx.scale 0.5 2)\nprint ($Sim.KYX.GetLabel())", &ok),
            "7.0\n\"labelled\"\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(run(u"$Sim.kyx.scale 1"), "-- Argument count error: scale wanted 2, got 1\n");
  EXPECT_EQ(run(u"$Sim.kyx.scale \"a\" 1"), "-- Unable to convert: \"a\" to type: Float\n");
}

TEST_F(Scripts, RunawayTextsEndInScriptErrors) {
  std::u16string deep(5000, u'(');
  deep += u"1" + std::u16string(5000, u')');
  // "- - - ... 1": two minus signs together would start a comment.
  std::u16string minus;
  for (int i = 0; i < 3000; ++i) minus += u"- ";
  const std::pair<std::u16string, const char*> cases[] = {
      {u"fn forever = ( forever() )\nforever()",
       "-- Stack overflow: expressions or calls nested too deeply\n"},
      {deep, "-- Stack overflow: expressions or calls nested too deeply\n"},
      {minus + u"1", "-- Stack overflow: expressions or calls nested too deeply\n"},
      {u"print 1e999", "inf\n"},
      {u"$nothing.count = 1e999; kyxTicks 1", "-- Unknown property: \"count\" in undefined\n"},
      {u"b = ScriptBox name:\"Big\"\nb.count = 3e9", "-- Unable to convert: 3e+09 to type: Integer\n"},
      {u"print (100000000000 * 100000000000)", "1e+22\n"},
  };
  int index = 0;
  for (auto& [text, printed] : cases) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(run(text), printed);
  }
}

TEST_F(Scripts, ANodeValueOutlivingItsNodeIsAnError) {
  BOOL ok = FALSE;
  run(u"gone = ScriptBox name:\"Gone\"", &ok);
  ASSERT_TRUE(ok);
  GetCOREInterface()->DeleteNode(GetCOREInterface()->GetINodeByName(u"Gone"));
  EXPECT_EQ(run(u"gone.count = 3"), "-- Attempt to access deleted scene object\n");
  EXPECT_EQ(run(u"print gone.name"), "-- Attempt to access deleted scene object\n");
  EXPECT_EQ(run(u"print gone"), "<Deleted scene node>\n");
  EXPECT_THROW(globalGet(u"gone")->to_node(), RuntimeError);
  FPValue r;
  EXPECT_FALSE(ExecuteMAXScriptScript(u"gone", 0, TRUE, &r, FALSE));
  EXPECT_EQ(r.type, TYPE_VOID);
}

TEST_F(Scripts, MacroScriptIsRecordedNotRun) {
  size_t before = HostTest::macroScripts().size();
  BOOL ok = FALSE;
  EXPECT_EQ(
      run(u"macroScript KYXProperties category:\"RedodarEV\" buttontext:\"Props\" ( kyxTakesOne() )", &ok),
      "");
  EXPECT_TRUE(ok);
  auto macros = HostTest::macroScripts();
  ASSERT_EQ(macros.size(), before + 1);
  EXPECT_NE(macros.back().find(u"KYXProperties"), std::u16string::npos);
}

TEST_F(Scripts, AssignmentsAreClampedIntoTheRangeBeforeTheAccessorRuns) {
  BOOL ok = FALSE;
  run(u"b = ScriptBox name:\"Sim\"\nb.xc = 100000", &ok);
  ASSERT_TRUE(ok);
  auto* box = static_cast<ScriptBox*>(GetCOREInterface()->GetINodeByName(u"Sim")->GetObjectRef());
  EXPECT_EQ(box->block->GetInt(pb_xc), 99999);
  run(u"b.xc = -5", &ok);
  EXPECT_EQ(box->block->GetInt(pb_xc), 1);
  EXPECT_EQ(accessor.counts.back(), 1);  // the accessor saw the clamped value
  run(u"b.tint = [2,-1,0.5]\nb.weights = #(-1, 0.25, 7)", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(box->block->GetPoint3(pb_tint), Point3(1.0f, 0.0f, 0.5f));
  ASSERT_EQ(box->block->Count(pb_weights), 3);
  EXPECT_EQ(box->block->GetFloat(pb_weights, 0, 0), 0.0f);
  EXPECT_EQ(box->block->GetFloat(pb_weights, 0, 1), 0.25f);
  EXPECT_EQ(box->block->GetFloat(pb_weights, 0, 2), 1.0f);
  // Code keeps storing what it gives.
  box->block->SetValue(pb_xc, 0, -5);
  EXPECT_EQ(box->block->GetInt(pb_xc), -5);
  EXPECT_EQ(accessor.counts.back(), -5);
}

TEST_F(Scripts, AnArrayAssignedToATableSizesItThroughTabChanged) {
  GetCOREInterface()->CreateObjectNode(nullptr, u"A");
  BOOL ok = FALSE;
  run(u"s = ScriptBox name:\"Sim\"\ns.sources = #($A, $A, $A)\ns.sources = #($A)", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(accessor.tabs, (std::vector<std::pair<tab_changes, int>>{{tab_setcount, 3}, {tab_setcount, 1}}));
}

inline constexpr Class_ID kScriptAttribId(0x51a20053, 0x7c3e0053);

// A custom attribute of a plug-in class: a reference target with one block, and no scene object.
class ScriptAttrib : public ReferenceTarget {
 public:
  IParamBlock2* block = nullptr;
  Class_ID ClassID() override { return kScriptAttribId; }
  SClass_ID SuperClassID() override { return CUST_ATTRIB_CLASS_ID; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) block = static_cast<IParamBlock2*>(rtarg);
  }
};

class ScriptAttribDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override {
    auto* o = new ScriptAttrib;
    MakeAutoParamBlocks(o);
    return o;
  }
  const MCHAR* ClassName() override { return u"KyxNodePropsCustAttrib"; }
  SClass_ID SuperClassID() override { return CUST_ATTRIB_CLASS_ID; }
  Class_ID ClassID() override { return kScriptAttribId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

TEST_F(Scripts, ACreatedCustomAttributeIsAnObjectValueWithoutANode) {
  ScriptAttribDesc attribDesc;
  ParamBlockDesc2 attribBlock{0x1234, u"Node Properties", 0, &attribDesc, P_AUTO_CONSTRUCT | P_AUTO_UI};
  attribBlock.AddParam(10, u"kyxfdObjDens", TYPE_FLOAT, 0).Default(1000.0f);
  ASSERT_TRUE(ClassDirectory::GetClassDirectory().AddClass(&attribDesc));
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"a = KyxNodePropsCustAttrib kyxfdObjDens:500\nprint a.kyxfdObjDens", &ok), "500.0\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(GetCOREInterface()->sceneNodes().empty());
  Value* a = globalGet(u"a");
  ASSERT_EQ(a->kind, Value::Kind::Object);
  EXPECT_EQ(a->objectRef->SuperClassID(), CUST_ATTRIB_CLASS_ID);
  ClassDirectory::GetClassDirectory().RemoveClass(&attribDesc);
}

}  // namespace
