/*
 * Feeds script texts to the host's interpreter and checks their output, their success flag and
 * what they leave behind in nodes, parameter blocks, globals and host records. A fixture registers
 * a small plug-in class for each test, describes its parameters and functions, and resets the
 * scene before and after. Texts whose printing matters go through run, which captures standard
 * output, so an expected string covers printed values and error messages alike. Globals outlive
 * the text that sets them, so a test can build up state over several runs and read it back with
 * globalGet. An accessor and a few primitives supply the callbacks, keyword arguments and
 * exceptions that the scripts provoke.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/MenuMan.h"
#include "platform/host/Renderer.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/FileApi.h"

namespace {

// The accessor and the direct block reads use these ids, while scripts use the names that SetUp
// pairs with them, so the two lists must stay in step.
enum : ParamID {
  pb_cellsize = 0,
  pb_script_count = 1,
  pb_script_sources = 2,
  pb_label = 3,
  pb_xc = 4,
  pb_tint = 5,
  pb_weights = 6,
  pb_wind = 7,
  pb_smoke = 8
};
inline constexpr Class_ID kScriptBoxId(0x51a20051, 0x7c3e0051);
inline constexpr Interface_ID kBoxIfaceId(0x51a20052, 0x7c3e0052);

// A mixin interface with two functions: scale (float, int) -> float and label () -> string.
class BoxIface : public FPMixinInterface {
 public:
  // One descriptor serves all boxes. It belongs to the running fixture, which points this at its
  // own ifaceDesc in SetUp, so it is usable only while that fixture lives.
  static inline FPInterfaceDesc* desc = nullptr;
  FPInterfaceDesc* GetDesc() override { return desc; }

 protected:
  // The ids 0 and 1 match the AppendFunction calls in SetUp, and params follow the order declared
  // there. Nothing is counted or type-checked here, so the arguments must already fit the
  // declaration. Calling scale with 0.5 and 2 gives 0.5 * 10 + 2 = 7.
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
  // Assigned only through SetReference, so it stays null until a block has been attached as
  // reference 0.
  IParamBlock2* block = nullptr;
  BoxIface iface;
  Class_ID ClassID() override { return kScriptBoxId; }
  // Hands out the address of a member, so the interface pointer is good only as long as the box
  // itself.
  BaseInterface* GetInterface(Interface_ID id) override { return id == kBoxIfaceId ? &iface : nullptr; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    // The cast is unchecked and relies on slot 0 never being given anything but a parameter block.
    if (i == 0) block = static_cast<IParamBlock2*>(rtarg);
  }
};

class ScriptBoxDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  // The object is built first because MakeAutoParamBlocks attaches the new block to it through
  // SetReference. Without that call block would stay null and a script would have no parameters to
  // set.
  void* Create(BOOL) override {
    auto* o = new ScriptBox;
    MakeAutoParamBlocks(o);
    return o;
  }
  const MCHAR* ClassName() override { return u"ScriptBox"; }
  // A second name under which a script can construct the class; the constructor test uses both
  // spellings.
  const MCHAR* InternalName() override { return u"KyxScriptBox"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kScriptBoxId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

// Logs what reaches it, so that a test can tell how often, in which order and with which values
// the host called. The log belongs to the fixture and so starts empty in each test.
class RecordingAccessor : public PBAccessor {
 public:
  std::vector<std::pair<ParamID, int>> sets;
  std::vector<float> floats;
  std::vector<int> counts;
  std::vector<std::pair<tab_changes, int>> tabs;
  // Called once for each stored value, and for a table once for each element with its index. The
  // member read from v must suit the parameter's type, hence f only for the cell size and i only
  // for xc.
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override {
    sets.push_back({id, tabIndex});
    if (id == pb_cellsize) floats.push_back(v.f);
    // The value is logged before it is corrected, so counts shows what arrived, not what was kept.
    // A nested call would carry 99999, which fails the strict comparison, so the correction cannot
    // repeat itself. It lasts only if the host does not store v again after this method returns.
    if (id == pb_xc) {
      counts.push_back(v.i);
      // Keeps the count below 100000 by setting it again, as the simulator's accessor does.
      if (v.i > 99999) static_cast<ScriptBox*>(owner)->block->SetValue(id, t, 99999, tabIndex);
    }
  }
  // Records the new size of the table, not the difference from the former one.
  void TabChanged(tab_changes change, ReferenceMaker*, ParamID, int, int count) override {
    tabs.push_back({change, count});
  }
};

// The count is checked first because a call written with () passes no arguments and args[0] would
// not exist. A value that is not numeric makes to_float raise the conversion error that the tests
// expect. The result is a float: 1.5 gives 3.0.
Value* takesOneFloat(Value** args, int count) {
  if (count != 1) throw ArgCountError(u"kyxTakesOne", 1, count);
  return Value::number(args[0]->to_float() * 2.0);
}

// Overwritten by each call of kyxKeyed and not reset by the fixture, so a test must read it after
// its own last call.
std::u16string lastKey;
// The key is looked up as SET though scripts write set:, so the match does not depend on case.
// Keyword arguments are left out of the positional count: kyxKeyed 1 2 set:#a answers 2 and leaves
// #a in lastKey. The flag true makes the answer print as the integer 2, not 2.0.
Value* keyed(Value** args, int count) {
  Value* k = key_arg(args, count, u"SET");
  lastKey = k ? k->display() : u"none";
  return Value::number(positional_count(args, count), true);
}

// Covers a standard exception from outside the script's own hierarchy; its what() text is expected
// after "Runtime error:".
Value* throwsStd(Value**, int) {
  throw std::runtime_error("cache folder missing");
}
// An int carries no message and is no std::exception, so it reaches only a handler that catches
// everything.
Value* throwsOther(Value**, int) {
  throw 42;
}

// An error of a plug-in that prints itself with the stream's printf.
class PluginError : public MAXScriptException {
 public:
  // The text brings its own leading dashes and its own line end, and the expected outputs show
  // neither twice. In this printf %s takes a char16_t string, and %% leaves a single percent sign.
  void sprin1(CharStream* s) override { s->printf(u"-- %s: %d cells, %.1f%%\n", u"Kestrix error", 12, 99.5); }
};
Value* throwsPluginError(Value**, int) {
  throw PluginError();
}

// These objects sit at namespace scope, so their names are callable from scripts for the whole
// program run, unlike ScriptBox, which is registered anew for each test.
Primitive takesOne(u"kyxTakesOne", takesOneFloat);
Primitive throwing(u"kyxThrowsStd", throwsStd);
Primitive throwingOther(u"kyxThrowsOther", throwsOther);
Primitive throwingPlugin(u"kyxThrowsPluginError", throwsPluginError);
Primitive keyedPrimitive(u"kyxKeyed", keyed);

// The order of the members matters. pbd and ifaceDesc hold the address of desc, and pbd also that
// of accessor, so those two are declared first, which constructs them earlier and destroys them
// later.
struct Scripts : ::testing::Test {
  ScriptBoxDesc desc;
  RecordingAccessor accessor;
  // P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block, and the last argument is the
  // reference slot it goes into, which must be the slot 0 that ScriptBox answers for.
  ParamBlockDesc2 pbd{0x51, u"Script box", 0, &desc, P_AUTO_CONSTRUCT, 0};
  FPInterfaceDesc ifaceDesc{kBoxIfaceId, u"kyx", 0, &desc, FP_MIXIN};
  std::vector<std::string> log;

  void SetUp() override {
    // Only cellSize, sources and xc have an accessor, so assignments to the other parameters leave
    // no trace in the recorder.
    pbd.AddParam(pb_cellsize, u"cellSize", TYPE_WORLD, 0).Default(1.0f).Accessor(&accessor);
    pbd.AddParam(pb_script_count, u"count", TYPE_INT, 0).Default(10);
    pbd.AddParam(pb_script_sources, u"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE).Accessor(&accessor);
    pbd.AddParam(pb_label, u"label", TYPE_STRING, 0).Default(u"none");
    // The range ends one above what the accessor lets stand. An assigned 100000 therefore passes
    // the clamp unchanged and is then brought down to 99999 by the accessor, which keeps the two
    // effects apart.
    pbd.AddParam(pb_xc, u"xc", TYPE_INT, 0).Default(1).Range(1, 100000).Accessor(&accessor);
    pbd.AddParam(pb_tint, u"tint", TYPE_POINT3, 0).Range(0.0f, 1.0f);
    pbd.AddParam(pb_weights, u"weights", TYPE_FLOAT_TAB, P_VARIABLE_SIZE).Range(0.0f, 1.0f);
    // Internal names with a blank, as some of the plug-in's parameters have.
    pbd.AddParam(pb_wind, u"ext wind", TYPE_FLOAT, 0).Default(2.5f);
    pbd.AddParam(pb_smoke, u"smoke colour", TYPE_RGBA, 0).Default(Point3(0.25f, 0.5f, 0.75f));
    // The order of v and n here decides which argument _dispatch_fn finds in params[0] and which
    // in params[1].
    ifaceDesc.AppendFunction(0, u"scale", 0, TYPE_FLOAT, 0, {{u"v", 0, TYPE_FLOAT}, {u"n", 0, TYPE_INT}});
    ifaceDesc.AppendFunction(1, u"getLabel", 0, TYPE_STRING);
    // Must be set before a script calls through a box, since GetDesc answers whatever this holds.
    BoxIface::desc = &ifaceDesc;
    // Needs the previous test to have removed its class again. If this fails, the rest of SetUp
    // and the test body are skipped, but TearDown still runs.
    ASSERT_TRUE(ClassDirectory::GetClassDirectory().AddClass(&desc));
    HostTest::resetScene();
    // The record of executed texts and the failure flag belong to the host, not the fixture, so
    // both are emptied for tests that count or query them.
    HostTest::clearExecutedScripts();
    HostTest::clearScriptFailed();
    // The sink captures this, so it must be taken out again before the fixture is destroyed.
    HostTest::setLogSink([this](DWORD, const std::string& text) { log.push_back(text); });
  }
  // The sink goes first because it writes into log. The scene is reset while the class is still
  // registered and its descriptors still exist, and only then is the class removed.
  void TearDown() override {
    HostTest::setLogSink(nullptr);
    HostTest::resetScene();
    HostTest::clearScriptFailed();
    ClassDirectory::GetClassDirectory().RemoveClass(&desc);
  }
  // Runs a text without quiet errors and answers what it printed.
  std::string run(const std::u16string& text, BOOL* result = nullptr) {
    ::testing::internal::CaptureStdout();
    // Passing FALSE for quiet sends errors to standard output, where the capture picks them up.
    // Google Test allows one capture at a time, so a caller that captures on its own must finish
    // before it calls run.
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
  // A single entry shows that the default of 1.0 did not pass through the accessor; only the
  // assigned 0.25 did.
  ASSERT_EQ(accessor.floats.size(), 1u);
  EXPECT_FLOAT_EQ(accessor.floats[0], 0.25f);
  EXPECT_EQ(box->block->GetInt(pb_script_count), 7);
  EXPECT_EQ(std::u16string(box->block->GetStr(pb_label)), u"fire");
  // Reading through a node path, the node's own name and position, and arithmetic on what was read.
  EXPECT_EQ(run(u"print ($'Sim 01'.count * 2 + 1)\nprint $'Sim 01'.name\n$'Sim 01'.pos = [1,2,3]\nprint "
                u"$'Sim 01'.pos"),
            "15\n\"Sim 01\"\n[1.0,2.0,3.0]\n");
  // Also by the internal class name.
  EXPECT_EQ(run(u"KyxScriptBox name:\"Sim 02\""), "");
  EXPECT_NE(GetCOREInterface()->GetINodeByName(u"Sim 02"), nullptr);
}

// try a catch b: b runs only when a fails, whose error the script reads; what a did before its error stays
// done, the rest of a is skipped, and the script goes on after the catch.
TEST_F(Scripts, TryRunsItsCatchOnlyOnAnErrorAndTheScriptGoesOn) {
  BOOL ok = FALSE;
  // The error text ends with its own line break, so print puts the closing quote on the next line.
  // The value of the catch is its last expression, so x becomes 7, while y takes the 4 of the try
  // that succeeded.
  EXPECT_EQ(
      run(u"x = try (print 1; undefinedFunctionOfNoOne 2; print 3) catch (print (getCurrentException()); 7)\n"
          u"print x\n"
          u"y = try 4 catch (print \"not run\")\n"
          u"print y\n",
          &ok),
      "1\n\"-- Unknown function: undefinedFunctionOfNoOne\n\"\n7\n4\n");
  EXPECT_TRUE(ok);
}

TEST_F(Scripts, ArrayOnATableAppendsEachElementThroughTheAccessor) {
  INode* a = GetCOREInterface()->CreateObjectNode(nullptr, u"A");
  INode* b = GetCOREInterface()->CreateObjectNode(nullptr, u"B");
  BOOL ok = FALSE;
  run(u"s = ScriptBox name:\"Sim\"\ns.sources = #($A, $B)", &ok);
  ASSERT_TRUE(ok);
  auto* box = static_cast<ScriptBox*>(GetCOREInterface()->GetINodeByName(u"Sim")->GetObjectRef());
  ASSERT_EQ(box->block->Count(pb_script_sources), 2);
  EXPECT_EQ(box->block->GetINode(pb_script_sources, 0, 0), a);
  EXPECT_EQ(box->block->GetINode(pb_script_sources, 0, 1), b);
  // The recorder mixes the calls of all parameters, so only those for the table are counted: two
  // elements, two calls.
  int sourceSets = 0;
  for (auto& s : accessor.sets) sourceSets += s.first == pb_script_sources;
  EXPECT_EQ(sourceSets, 2);
  EXPECT_EQ(run(u"print s.sources"), "#($A, $B)\n");
}

TEST_F(Scripts, SettingsFileRoundTripsAndAMissingKeyIsEmpty) {
  // The same file that the scripts name. There the backslash is escaped twice, once for C++ and
  // once for the script's own string, so both sides end up with a single one.
  std::u16string ini = std::u16string(GetCOREInterface()->GetDir(APP_PLUGCFG_DIR)) + u"\\redodarev.ini";
  // A file left by an interrupted run could otherwise satisfy the reads below.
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
  // The first key must show the rewritten 1 and not the 0 stored before. The second was written as
  // Other under keyboard and is asked for as other under KEYBOARD, so neither section nor key
  // depends on case.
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

TEST_F(Scripts, AMapsCoordinatesTakeAnOffsetAndATiling) {
  // The third component of the tiling is written as 0 and reads back as 1, while the offset keeps
  // all three of its numbers, negative ones included.
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"m = Checker size:2\nm.coords.offset = [1,-250,3]\nm.coords.tiling = [2,1,0]\n"
                u"print m.coords.offset\nprint m.coords.tiling",
                &ok),
            "[1.0,-250.0,3.0]\n[2.0,1.0,1.0]\n");
  EXPECT_TRUE(ok);
}

TEST_F(Scripts, HookTextBindsThisToTheNamedNode) {
  INode* sim = GetCOREInterface()->CreateObjectNode(nullptr, u"Sim 01");
  // One text holds three statements divided by line breaks, and all three names must still be
  // there as globals after it has ended.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"this=$'Sim 01'\nt=0.0\ndt=0.0001", 1, TRUE));
  Value* self = globalGet(u"THIS");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->to_node(), sim);
  EXPECT_FLOAT_EQ(globalGet(u"dt")->to_float(), 0.0001f);
  // A literal with a decimal point stays a float even when it is zero, so it displays as 0.0 and
  // not 0.
  EXPECT_EQ(globalGet(u"t")->display(), u"0.0");
}

TEST_F(Scripts, QuietErrorIsLoggedAndLaterTextsRunAndEveryTextIsRecorded) {
  // With quiet set the error goes to the log instead of standard output, and the host's failure
  // flag stays down.
  EXPECT_FALSE(ExecuteMAXScriptScript(u"kyxTakesOne()", 1, TRUE));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("kyxTakesOne wanted 1, got 0"), std::string::npos);
  EXPECT_FALSE(HostTest::scriptFailed());
  // The last argument switches the logging off, so the call fails just as before but the log keeps
  // its single entry.
  EXPECT_FALSE(ExecuteMAXScriptScript(u"kyxTakesOne()", 1, TRUE, nullptr, FALSE));
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(ExecuteMAXScriptScript(u"quietAfter = 3", 1, TRUE));
  EXPECT_EQ(globalGet(u"quietAfter")->to_int(), 3);
  auto texts = HostTest::executedScripts();
  // Failed texts count as well: two failures and one success, in the order they were given.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], u"kyxTakesOne()");
  EXPECT_EQ(texts[2], u"quietAfter = 3");
}

TEST_F(Scripts, ErrorsStopATopLevelScriptWithTheirText) {
  struct Case {
    const char16_t* text;
    const char* printed;
  };
  // Each text sets x to 1 before its error and would set it to 2 afterwards, so the final value
  // tells whether anything ran past the error. The cases cover a wrong argument count, a failed
  // conversion, a property of undefined and a syntax error.
  const Case cases[] = {
      {u"x = 1; kyxTakesOne(); x = 2", "-- Argument count error: kyxTakesOne wanted 1, got 0\n"},
      {u"x = 1\nkyxTakesOne \"abc\"\nx = 2", "-- Unable to convert: \"abc\" to type: Float\n"},
      {u"x = 1\n$nothing.count = 3\nx = 2", "-- Unknown property: \"count\" in undefined\n"},
      {u"x = 1\nx = (2", "-- Syntax error: expected \")\"\n"},
  };
  for (const Case& c : cases) {
    // The flag stays up once raised, so it is lowered here to make each case prove its own
    // failure.
    HostTest::clearScriptFailed();
    BOOL ok = TRUE;
    std::string out = run(c.text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.printed);
    EXPECT_TRUE(HostTest::scriptFailed());
    EXPECT_EQ(globalGet(u"x")->to_int(), 1) << "the text after the error must not run";
  }
}

// animate on keys a node's position at the `at time` frame (a key holds until the next), at time reads there,
// and the node's motion blur and the scanline renderer's object motion blur are read and set by name; a
// wrong value is an error that leaves the former one.
TEST_F(Scripts, AnimateAtTimeAndMotionBlurSwitches) {
  struct Case {
    const char16_t* text;
    const char* printed;
  };
  // In the first case keys stand at 2 and 2.5. Time 2.25 lies between them and still reads 0,
  // while 3 and the slider's 4 lie past the last key and read 8. In the last case the duration is
  // set through renderers.production and read through renderers.current, so both must lead to the
  // same renderer; the refused 0 leaves 1.5.
  const Case cases[] = {
      {u"b = ScriptBox name:\"Moved\"\n"
       u"animate on ( at time 2 b.pos = [0,0,0]; at time 2.5 b.pos = [8,0,0] )\n"
       u"at time 2 print b.pos; at time 2.25 print b.pos; at time 3 print b.pos\n"
       u"sliderTime = 4; print b.pos",
       "[0.0,0.0,0.0]\n[0.0,0.0,0.0]\n[8.0,0.0,0.0]\n[8.0,0.0,0.0]\n"},
      // Without animate the value is set, not keyed, wherever the time stands.
      {u"b = ScriptBox name:\"Still\"\nat time 5 b.pos = [1,2,3]\nat time 0 print b.pos\n"
       u"animate off (at time 7 b.pos = [4,5,6])\nat time 0 print b.pos",
       "[1.0,2.0,3.0]\n[4.0,5.0,6.0]\n"},
      {u"b = ScriptBox name:\"Blurred\"\nprint b.motionBlur\nb.motionBlur = #object\nprint b.motionBlur\n"
       u"try (b.motionBlur = #smeared) catch (print b.motionBlur)",
       "#none\n#object\n#object\n"},
      {u"r = renderers.current\nprint r.objectMotionBlur\nprint r.objectBlurDuration\n"
       u"r.objectMotionBlur = true\nrenderers.production.objectBlurDuration = 1.5\n"
       u"try (r.objectBlurDuration = 0) catch (print r.objectBlurDuration)\nprint r.objectMotionBlur",
       "false\n0.5\n1.5\ntrue\n"},
  };
  for (const Case& c : cases) {
    BOOL ok = FALSE;
    EXPECT_EQ(run(c.text, &ok), c.printed) << HostText::toUtf8(c.text);
    EXPECT_TRUE(ok);
    HostTest::resetScene();
  }
  // The last case switched the renderer's object blur on, so it is switched off again for the
  // tests that follow.
  HostTest::setObjectMotionBlur(false);
}

// The function is defined before t is set to 0.5, so the body must look t up when it runs. A call
// answers the last expression of the body: twice 3 0.5 is 3 * 2 + 0.5 = 6.5.
TEST_F(Scripts, FunctionDefinitionsSeeGlobalsWhenCalled) {
  EXPECT_EQ(run(u"fn OnNewFrame = ( format \"t=%\\n\" t )"), "");
  EXPECT_EQ(run(u"t=0.5"), "");
  EXPECT_EQ(run(u"OnNewFrame()"), "t=0.5\n");
  // Parameters, a multi-line body and the wrong number of arguments.
  EXPECT_EQ(run(u"fn twice a b = (\n  c = a * 2\n  c + b\n)\nprint (twice 3 0.5)"), "6.5\n");
  EXPECT_EQ(run(u"twice 1"), "-- Argument count error: twice wanted 2, got 1\n");
}

TEST_F(Scripts, TimeCallbacksRunAfterEveryChangeOfTimeUntilUnregistered) {
  Interface* ip = GetCOREInterface();
  // Puts the time at a known value first, so that going to 160 really is a change.
  ip->SetTime(0, FALSE);
  EXPECT_EQ(run(u"n = 0\nfn counted = ( n = n + 1; format \"change %\\n\" n )\n"
                u"fn failing = ( kyxThrowsPluginError() )\n"
                u"registerTimeCallback counted\nregisterTimeCallback counted\nregisterTimeCallback failing"),
            "");
  ::testing::internal::CaptureStdout();
  // Three calls but only two changes: the repeated 160 runs no callback, which is why the expected
  // output counts to 2.
  ip->SetTime(160, FALSE);
  ip->SetTime(160, FALSE);
  ip->SetTime(320, FALSE);
  // Registered twice, called once a change; the failing one's error ends only its own call.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "change 1\n-- Kestrix error: 12 cells, 99.5%\n-- Error occurred in failing()\n"
            "change 2\n-- Kestrix error: 12 cells, 99.5%\n-- Error occurred in failing()\n");
  // One unregistering is enough for counted although it was registered twice; the next change of
  // time must print nothing.
  EXPECT_EQ(run(u"unregisterTimeCallback counted\nunregisterTimeCallback failing"), "");
  ::testing::internal::CaptureStdout();
  ip->SetTime(480, FALSE);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(run(u"registerTimeCallback 5"), "-- Unable to convert: 5 to type: Function\n");
  EXPECT_EQ(run(u"registerTimeCallback()"),
            "-- Argument count error: registerTimeCallback wanted 1, got 0\n");
  // The time belongs to the interface that all tests share, so it is put back to where this test
  // began.
  ip->SetTime(0, FALSE);
}

TEST_F(Scripts, LiteralsCommentsAndCalls) {
  // print shows strings in quotes and does not escape quotes inside them, while format inserts
  // them bare. Division of two integers drops the fraction, so 7 / 2 is 3, but one float operand
  // gives 3.5. X, x, PRINT and Y show that names ignore case.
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
    // The trace names the failing row, as the loop's checks all report the same line.
    SCOPED_TRACE(index++);
    BOOL ok = FALSE;
    EXPECT_EQ(run(text, &ok), printed);
    EXPECT_TRUE(ok);
  }
  // Left by the one kyxKeyed call in the table; the row after it does not touch lastKey.
  EXPECT_EQ(lastKey, u"#a");
}

TEST_F(Scripts, InterfaceFunctionsAreCalledThroughTheNode) {
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"b = ScriptBox name:\"Sim\"\nprint (b.kyx.scale 0.5 2)\nprint ($Sim.KYX.GetLabel())", &ok),
            "7.0\n\"labelled\"\n");
  EXPECT_TRUE(ok);
  // scale reads both of its arguments without counting them, so a short call has to be turned away
  // before _dispatch_fn is reached.
  EXPECT_EQ(run(u"$Sim.kyx.scale 1"), "-- Argument count error: scale wanted 2, got 1\n");
  EXPECT_EQ(run(u"$Sim.kyx.scale \"a\" 1"), "-- Unable to convert: \"a\" to type: Float\n");
}

TEST_F(Scripts, RunawayTextsEndInScriptErrors) {
  // Nesting this deep would exhaust the native stack of a recursive parser if its depth were not
  // limited; the text must end in an ordinary script error instead.
  std::u16string deep(5000, u'(');
  deep += u"1" + std::u16string(5000, u')');
  // "- - - ... 1": two minus signs together would start a comment.
  std::u16string minus;
  for (int i = 0; i < 3000; ++i) minus += u"- ";
  // Covers endless recursion in a call, deep nesting in the parser and numbers too large for their
  // type. 1e999 exceeds a double and becomes inf. 3e9 is above 2147483647, the largest 32-bit
  // integer, so the parameter refuses it. The product of the two big integers, 1e22, does not fit
  // 64 bits either and comes out as a float.
  const std::pair<std::u16string, const char*> cases[] = {
      {u"fn forever = ( forever() )\nforever()",
       "-- Stack overflow: expressions or calls nested too deeply\n-- Error occurred in forever()\n"},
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
  // The global still holds its value for the node after this, so each later use has to notice that
  // the node is gone.
  GetCOREInterface()->DeleteNode(GetCOREInterface()->GetINodeByName(u"Gone"));
  EXPECT_EQ(run(u"gone.count = 3"), "-- Attempt to access deleted scene object\n");
  EXPECT_EQ(run(u"print gone.name"), "-- Attempt to access deleted scene object\n");
  // Printing the value itself is allowed, unlike reaching through it for a property, so a script
  // can still show what it holds.
  EXPECT_EQ(run(u"print gone"), "<Deleted scene node>\n");
  EXPECT_THROW(globalGet(u"gone")->to_node(), RuntimeError);
  FPValue r;
  // Asking for the value as a result fails too, and r must keep its void type instead of carrying
  // a node that no longer exists.
  EXPECT_FALSE(ExecuteMAXScriptScript(u"gone", 0, TRUE, &r, FALSE));
  EXPECT_EQ(r.type, TYPE_VOID);
}

TEST_F(Scripts, MacroScriptIsRecordedNotRun) {
  // The fixture does not clear the recorded macro scripts, so the test compares with the size
  // before its own text. The macro's body would raise an argument count error if it ran, so empty
  // output shows it did not.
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
  // 100000 lies inside the range, so the clamp lets it through; the 99999 found below is the
  // accessor's doing.
  run(u"b = ScriptBox name:\"Sim\"\nb.xc = 100000", &ok);
  ASSERT_TRUE(ok);
  auto* box = static_cast<ScriptBox*>(GetCOREInterface()->GetINodeByName(u"Sim")->GetObjectRef());
  EXPECT_EQ(box->block->GetInt(pb_xc), 99999);
  run(u"b.xc = -5", &ok);
  EXPECT_EQ(box->block->GetInt(pb_xc), 1);
  EXPECT_EQ(accessor.counts.back(), 1);  // the accessor saw the clamped value
  // Points are clamped by component and tables by element: 2 becomes 1, -1 becomes 0, 7 becomes 1,
  // and values already between 0 and 1 stay as they are.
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
  // Each assignment sets the size once, to the new total, whether the table grows to 3 or shrinks
  // to 1. The same node may fill several elements.
  run(u"s = ScriptBox name:\"Sim\"\ns.sources = #($A, $A, $A)\ns.sources = #($A)", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(accessor.tabs, (std::vector<std::pair<tab_changes, int>>{{tab_setcount, 3}, {tab_setcount, 1}}));
}

inline constexpr Class_ID kScriptAttribId(0x51a20053, 0x7c3e0053);

// A custom attribute of a plug-in class: one block, and no scene object.
class ScriptAttrib : public CustAttrib {
 public:
  // Filled through SetReference in the same way as the block of ScriptBox.
  IParamBlock2* block = nullptr;
  Class_ID ClassID() override { return kScriptAttribId; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) block = static_cast<IParamBlock2*>(rtarg);
  }
};

class ScriptAttribDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  // Follows the same order as ScriptBoxDesc: the object first, then the block that attaches itself
  // to it.
  void* Create(BOOL) override {
    auto* o = new ScriptAttrib;
    MakeAutoParamBlocks(o);
    return o;
  }
  const MCHAR* ClassName() override { return u"KyxNodePropsCustAttrib"; }
  // The superclass is what sets this class apart from ScriptBox, whose construction by a script
  // makes a node.
  SClass_ID SuperClassID() override { return CUST_ATTRIB_CLASS_ID; }
  Class_ID ClassID() override { return kScriptAttribId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

TEST_F(Scripts, ACreatedCustomAttributeIsAnObjectValueWithoutANode) {
  ScriptAttribDesc attribDesc;
  // Declared after attribDesc because it takes that object's address, and it must exist before the
  // script creates an attribute, since the block is built from it.
  ParamBlockDesc2 attribBlock{0x1234, u"Node Properties", 0, &attribDesc, P_AUTO_CONSTRUCT | P_AUTO_UI};
  attribBlock.AddParam(10, u"kyxfdObjDens", TYPE_FLOAT, 0).Default(1000.0f);
  ASSERT_TRUE(ClassDirectory::GetClassDirectory().AddClass(&attribDesc));
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"a = KyxNodePropsCustAttrib kyxfdObjDens:500\nprint a.kyxfdObjDens", &ok), "500.0\n");
  EXPECT_TRUE(ok);
  // SetUp emptied the scene, so a node found here could only have come from the constructor call.
  EXPECT_TRUE(GetCOREInterface()->sceneNodes().empty());
  Value* a = globalGet(u"a");
  ASSERT_EQ(a->kind, Value::Kind::Object);
  EXPECT_EQ(a->objectRef->SuperClassID(), CUST_ATTRIB_CLASS_ID);
  // The directory was given the address of a local object, so the class has to leave it before the
  // test returns.
  ClassDirectory::GetClassDirectory().RemoveClass(&attribDesc);
}

TEST_F(Scripts, ClassNamesAndNodePathsAreFoundWithoutRegardToCase) {
  BOOL ok = FALSE;
  // Both class names, the node paths and one property are written in a case other than the
  // declared one, yet the printed node names keep the spelling they were given.
  EXPECT_EQ(run(u"scriptbox name:\"a\"\nprint $A.name\nkyxscriptBOX name:\"B\"\nprint $b.NAME", &ok),
            "\"a\"\n\"B\"\n");
  EXPECT_TRUE(ok);
  // The exact spelling wins over another node of the same name in another case.
  INode* upper = GetCOREInterface()->CreateObjectNode(nullptr, u"A");
  EXPECT_EQ(run(u"x = $A"), "");
  EXPECT_EQ(globalGet(u"x")->to_node(), upper);
}

TEST_F(Scripts, AnyExceptionOfAFunctionOrAccessorIsAScriptError) {
  class ThrowingAccessor : public PBAccessor {
   public:
    void Set(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) override {
      throw std::out_of_range("count out of range");
    }
  } throwing;
  // Replaces the absent accessor of count on the fixture's own definition, so a plain assignment
  // from a script ends up in code that throws.
  pbd.GetParamDef(pb_script_count).Accessor(&throwing);
  // The expected texts show three ways of reporting: the what() of a standard exception, a fixed
  // phrase for anything else, and the words a script exception prints about itself, without the
  // "Runtime error" prefix.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"x = 1; kyxThrowsStd(); x = 2", "-- Runtime error: cache folder missing\n"},
      {u"x = 1; kyxThrowsOther 3; x = 2", "-- Runtime error: an exception of unknown kind\n"},
      {u"x = 1; kyxThrowsPluginError(); x = 2", "-- Kestrix error: 12 cells, 99.5%\n"},
      {u"x = 1; b = ScriptBox(); b.count = 3; x = 2", "-- Runtime error: count out of range\n"},
  };
  for (auto& [text, printed] : cases) {
    HostTest::clearScriptFailed();
    BOOL ok = TRUE;
    EXPECT_EQ(run(text, &ok), printed);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(HostTest::scriptFailed());
    EXPECT_EQ(globalGet(u"x")->to_int(), 1);
  }
  // The accessor is a local object while the definition lives on in pbd, so the pointer is taken
  // out before it would dangle.
  pbd.GetParamDef(pb_script_count).Accessor(nullptr);
}

TEST_F(Scripts, CallingAnUnknownNameSaysSo) {
  EXPECT_EQ(run(u"foo()"), "-- Unknown function: foo\n");
  EXPECT_EQ(run(u"foo 1 \"a\""), "-- Unknown function: foo\n");
  EXPECT_EQ(run(u"x = (bar [1,2,3])"), "-- Unknown function: bar\n");
  // An unknown name that is only read is undefined, and a function body is not checked before it runs.
  EXPECT_EQ(run(u"print nothingHere\nfn later = ( notYet() )"), "undefined\n");
  // The error appears when the body runs, and a second line names the function it came out of.
  EXPECT_EQ(run(u"later()"), "-- Unknown function: notYet\n-- Error occurred in later()\n");
}

TEST_F(Scripts, AByteOrderMarkStartsATextWithoutEffect) {
  BOOL ok = FALSE;
  // If the mark were read as part of the first word, print would not be recognised.
  EXPECT_EQ(run(u"\uFEFFprint 1", &ok), "1\n");
  EXPECT_TRUE(ok);
}

TEST_F(Scripts, QuotedNodePathsTakeEscapedQuotesAndBackslashes) {
  INode* quoted = GetCOREInterface()->CreateObjectNode(nullptr, u"O'Hara");
  INode* slashed = GetCOREInterface()->CreateObjectNode(nullptr, u"a\\b");
  // After C++ has read the literals, the script sees a backslash before the quote in the first
  // path and two backslashes in the second. Each pair stands for one character, so the names match
  // the two nodes made above.
  EXPECT_EQ(run(u"this = $'O\\'Hara'\nthat = $'a\\\\b'\nprint this.name"), "\"O'Hara\"\n");
  EXPECT_EQ(globalGet(u"this")->to_node(), quoted);
  EXPECT_EQ(globalGet(u"that")->to_node(), slashed);
}

TEST_F(Scripts, ConditionsLoopsComparisonsAndLocals) {
  // Loop ends are inclusive and a negative step counts down: 5 to 1 by -2 gives 5, 3, 1. In the
  // sum, 2 and 4 are left out, so 1 + 3 = 4. Strings compare with regard to case and names
  // without. In kyxTakesOne -1.5 the minus belongs to the argument and is not a subtraction from
  // the function.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"if 1 < 2 then print \"yes\" else print \"no\"", "\"yes\"\n"},
      {u"if 2 <= 1 then print \"yes\"\nelse print \"no\"", "\"no\"\n"},
      {u"print (if false then 1)", "undefined\n"},
      {u"for i = 1 to 3 do format \"%,\" i\nformat \"\\n\"", "1,2,3,\n"},
      {u"for i = 5 to 1 by -2 do format \"%,\" i", "5,3,1,"},
      {u"for i = 1 to 0 do print i\nprint \"none\"", "\"none\"\n"},
      {u"for s in #(\"a\", \"b\") do format \"%\" s", "ab"},
      {u"( local n = 0\n  for i = 1 to 4 do if i != 2 and not (i == 4) then n = n + i\n  print n )", "4\n"},
      {u"print (\"abc\" == \"abc\"); print (\"abc\" == \"ABC\"); print (#abc == #ABC)",
       "true\nfalse\ntrue\n"},
      {u"print (1 == \"1\"); print (undefined == undefined); print (false or true)", "false\ntrue\ntrue\n"},
      {u"print (substituteString \"&Object Properties\" \"&\" \"\")", "\"Object Properties\"\n"},
      {u"print (kyxTakesOne -1.5)", "-3.0\n"},
  };
  int index = 0;
  for (auto& [text, printed] : cases) {
    SCOPED_TRACE(index++);
    BOOL ok = FALSE;
    EXPECT_EQ(run(text, &ok), printed);
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(run(u"if 1 then print 2"), "-- Unable to convert: 1 to type: BooleanClass\n");
  // Ordering values of different types is an error, whereas testing them for equality, as in the
  // table, simply gives false.
  EXPECT_EQ(run(u"print (1 < \"a\")"), "-- No comparison of Integer with String\n");
  // A condition that is false runs nothing of its branch, not even the calls it names.
  EXPECT_EQ(run(u"if false then kyxTakesOne()"), "");
  // The branch not taken may even name a function that does not exist, since names are looked up
  // only when a call runs.
  EXPECT_EQ(run(u"if true then print 1 else nothingKnown 3"), "1\n");
}

// Forms the plug-in's own texts and everyday scripts use.
TEST_F(Scripts, EverydayFormsOfTheLanguage) {
  BOOL ok = FALSE;
  run(u"b = ScriptBox name:\"Sim\"", &ok);
  ASSERT_TRUE(ok);
  // The rows share globals and the node b, so a row can see what earlier ones left. In h 2 the
  // inner sq gets 3 and gives 9, and h's own x is still 2 afterwards, which makes 11. In f the
  // local n gives 1 + 1 = 2 while the global n stays 7; total has no local and is changed by both
  // calls of add.
  const std::pair<const char16_t*, const char*> cases[] = {
      // A negative number after a keyword.
      {u"n = ScriptBox name:\"Neg\" count:-3 cellsize:-0.5\nprint n.count; print n.cellsize", "-3\n-0.5\n"},
      {u"kyxKeyed set:-2", ""},
      // The components of a point and of a colour; a component assigned changes the point, and a point read
      // from a property is written back.
      {u"p = [1,2,3]\nprint p.x; print p.Y; print p.z\np.z = 7\nprint p", "1.0\n2.0\n3.0\n[1.0,2.0,7.0]\n"},
      {u"c = b.smoke_colour\nprint c.r; print c.g; print c.b", "0.25\n0.5\n0.75\n"},
      {u"b.tint.y = 0.25\nprint b.tint", "[0.0,0.25,0.0]\n"},
      {u"$Sim.pos.z = 3\nprint $Sim.pos", "[0.0,0.0,3.0]\n"},
      // Arrays from 1; past the end reads undefined and a write grows the array; a table element is written
      // back to the table.
      {u"a = #(10, 20, 30)\nprint a[2]\na[2] = 5\nprint a\na[5] = 1\nprint a\nprint a[9]",
       "20\n#(10, 5, 30)\n#(10, 5, 30, undefined, 1)\nundefined\n"},
      {u"i = 1\nprint #(7, 8)[i + 1]", "8\n"},
      {u"b.weights = #(0.25, 0.5)\nb.weights[2] = 0.75\nprint b.weights", "#(0.25, 0.75)\n"},
      {u"q = #([1,2,3])\nq[1].x = 9\nprint q", "#([9.0,2.0,3.0])\n"},
      // A conditional is an expression.
      {u"x = if 1 < 2 then \"a\" else \"b\"\nprint x\ny = (if false then 1 else 2) + 1\nprint y",
       "\"a\"\n3\n"},
      // Parameters, locals and loop variables belong to the call: functions call each other and themselves.
      {u"fn sq x = (x*x)\nfn h x = (sq (x+1)) + x\nprint (h 2)", "11\n"},
      {u"fn fact n = if n <= 1 then 1 else n * fact (n - 1)\nprint (fact 5)", "120\n"},
      {u"n = 7\nfn f = ( local n = 1\n n + 1 )\nprint (f())\nprint n", "2\n7\n"},
      {u"i = 100\nfn g = ( for i = 1 to 3 do (); ok )\ng()\nprint i", "100\n"},
      {u"total = 0\nfn add v = ( total = total + v )\nadd 2; add 3\nprint total", "5\n"},
      // A blank of an internal name is written as an underscore; getProperty and setProperty take a name.
      {u"print b.ext_wind\nb.EXT_WIND = 4\nprint (getProperty b #ext_wind)\nsetProperty b \"ext wind\" 5.5\n"
       u"print b.ext_wind",
       "2.5\n4.0\n5.5\n"},
  };
  int index = 0;
  for (auto& [text, printed] : cases) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(run(text, &ok), printed);
    EXPECT_TRUE(ok);
  }
  // The key's value arrives as the single number -2, so the minus after the colon was not taken
  // for an operator.
  EXPECT_EQ(lastKey, u"-2");
  auto* box = static_cast<ScriptBox*>(GetCOREInterface()->GetINodeByName(u"Sim")->GetObjectRef());
  EXPECT_EQ(box->block->GetFloat(pb_wind), 5.5f);
  // Index 0 is an error, unlike an index past the end, which reads as undefined.
  EXPECT_EQ(run(u"a = #(1)\nprint a[0]"), "-- Array index out of bounds: 0\n");
  EXPECT_EQ(run(u"p = [1,2,3]\nprint p[1]"), "-- No indexed access on Point3: [1.0,2.0,3.0]\n");
  EXPECT_EQ(run(u"p = [1,2,3]\nprint p.w"), "-- Unknown property: \"w\" in [1.0,2.0,3.0]\n");
}

// A value that is not a finite number is refused by every numeric parameter, and the parameter keeps its
// value; comparisons with a NaN are false (but !=), so a script can tell one with x != x.
TEST_F(Scripts, NonFiniteValuesAreRefusedAndNaNComparesAsUnordered) {
  BOOL ok = FALSE;
  run(u"b = ScriptBox name:\"Sim\" cellsize:0.5 count:4 tint:[0.5,0.5,0.5]\nb.weights = #(0.25)\nnan = "
      u"0.0/0.0",
      &ok);
  ASSERT_TRUE(ok);
  auto* box = static_cast<ScriptBox*>(GetCOREInterface()->GetINodeByName(u"Sim")->GetObjectRef());
  // Taken after the setup text, because its own cellsize:0.5 has already passed through the
  // accessor.
  const size_t cellSizeSets = accessor.floats.size();
  // name is the name given to AddParam, as the message uses that spelling whatever the script
  // wrote: cellsize is reported as cellSize and ext_wind with its blank.
  const struct {
    const char16_t* text;
    const char* name;
  } refused[] = {
      {u"b.cellsize = nan", "cellSize"},
      {u"b.cellsize = -(1e999)", "cellSize"},
      {u"b.count = nan", "count"},
      {u"b.xc = 1e999", "xc"},
      {u"b.tint = [0.5, nan, 0.5]", "tint"},
      {u"b.tint.x = 1e999", "tint"},
      {u"b.weights = #(0.5, nan)", "weights"},
      {u"b.weights[1] = nan", "weights"},
      {u"b.ext_wind = nan", "ext wind"},
      {u"setProperty b #smoke_colour [nan, 0, 0]", "smoke colour"},
      {u"ScriptBox name:\"Other\" cellsize:nan", "cellSize"},
  };
  for (const auto& c : refused) {
    const std::string out = run(c.text, &ok);
    EXPECT_FALSE(ok) << HostText::toUtf8(c.text);
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // output without tying the test to how the value is printed.
    EXPECT_EQ(out.rfind(std::string("-- Unable to set property: \"") + c.name + "\" to ", 0), 0u) << out;
    EXPECT_NE(out.find("not a finite number"), std::string::npos) << out;
  }
  EXPECT_EQ(box->block->GetFloat(pb_cellsize), 0.5f);
  EXPECT_EQ(accessor.floats.size(), cellSizeSets) << "the accessor saw no refused value";
  EXPECT_EQ(box->block->GetInt(pb_script_count), 4);
  // Infinity is refused before clamping; had it been clamped, xc would now hold the upper end of
  // its range or the accessor's 99999 instead of its default 1.
  EXPECT_EQ(box->block->GetInt(pb_xc), 1);
  EXPECT_EQ(box->block->GetPoint3(pb_tint), Point3(0.5f, 0.5f, 0.5f));
  // The refused array had two elements, one of them a good 0.5. The table keeps its single old
  // element, so no part of a refused array may be stored.
  ASSERT_EQ(box->block->Count(pb_weights), 1);
  EXPECT_EQ(box->block->GetFloat(pb_weights, 0, 0), 0.25f);
  EXPECT_EQ(box->block->GetFloat(pb_wind), 2.5f);
  EXPECT_EQ(box->block->GetPoint3(pb_smoke), Point3(0.25f, 0.5f, 0.75f));

  // The global nan set by the first text is still there. Equality and all four orderings with it
  // are false and only != is true, so the x != x test is false for the ordinary cell size and true
  // for nan.
  const std::pair<const char16_t*, const char*> compared[] = {
      {u"print (nan == nan); print (nan != nan)", "false\ntrue\n"},
      {u"print (nan >= 0); print (nan <= 1000); print (nan < 0); print (nan > 0)",
       "false\nfalse\nfalse\nfalse\n"},
      {u"print (1 == nan); print (1 != nan)", "false\ntrue\n"},
      {u"x = b.cellsize\nprint (x != x); print (x == x)", "false\ntrue\n"},
      {u"if nan != nan then print \"not a number\"", "\"not a number\"\n"},
  };
  for (auto& [text, printed] : compared) {
    EXPECT_EQ(run(text, &ok), printed) << HostText::toUtf8(text);
    EXPECT_TRUE(ok);
  }
}

// The quad-menu text that a plug-in's start-up builds (12.142, 11.143): a macro script, then its item in the
// first menu of the viewport's right-click quad menu unless an item of that title is there.
const char16_t* kQuadMenuText =
    u"macroScript KYXProperties category:\"RedodarEV\" buttontext:\"&Object Properties\" "
    u"tooltip:\"Displays the Tavix Kestrix object properties\" ( KYXObjProp() )\n"
    u"(\n"
    u"  local quadMenu = menuMan.getViewportRightClickMenu #nonePressed\n"
    u"  local theMenu = quadMenu.getMenu 1\n"
    u"  local found = false\n"
    u"  for i = 1 to theMenu.numItems() do\n"
    u"    if (substituteString ((theMenu.getItem i).getTitle()) \"&\" \"\") == \"Object Properties\" then "
    u"found = true\n"
    u"  if not found then\n"
    u"  (\n"
    u"    local item = menuMan.createActionItem \"KYXProperties\" \"RedodarEV\"\n"
    u"    theMenu.addItem item -1\n"
    u"    menuMan.updateMenuBar()\n"
    u"  )\n"
    u")\n";

TEST_F(Scripts, AQuadMenuItemIsInstalledOnceAndRecorded) {
  // The menus are not part of what the fixture resets, so the test empties them before and after.
  HostTest::clearMenus();
  BOOL ok = FALSE;
  EXPECT_EQ(run(kQuadMenuText, &ok), "");
  ASSERT_TRUE(ok);
  // On the second run the loop finds the item's title equal once its & is removed, sets found and
  // skips the creation, so there is still one item.
  EXPECT_EQ(run(kQuadMenuText, &ok), "");
  ASSERT_TRUE(ok);
  auto items = HostTest::menuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].quadMenu, u"nonePressed");
  EXPECT_EQ(items[0].menu, 1);
  // The title comes from the macro's buttontext with the & kept; the script strips it only for its
  // comparison.
  EXPECT_EQ(items[0].title, u"&Object Properties");
  EXPECT_EQ(items[0].macro, u"KYXProperties");
  EXPECT_EQ(items[0].category, u"RedodarEV");
  // An action item for a macro script never defined is undefined.
  EXPECT_EQ(run(u"print (menuMan.createActionItem \"NoSuchMacro\" \"RedodarEV\")"), "undefined\n");
  HostTest::clearMenus();
}

inline constexpr Interface_ID kStaticIfaceId(0x51a20054, 0x7c3e0054);

// A global interface of the plug-in, reached by its name; one function takes a Point3 by reference.
class VersionInterface : public FPStaticInterface {
 public:
  // The constructor fills in the whole description, so making an object is all the test does
  // before a script can reach it by name. The function ids must match those in _dispatch_fn.
  VersionInterface() : FPStaticInterface(kStaticIfaceId, u"IKestrix", 0, nullptr, FP_CORE) {
    AppendFunction(1, u"getVersionString", 0, TYPE_STRING);
    AppendFunction(2, u"getSmoke", 0, TYPE_FLOAT, 0, {{u"point", 0, TYPE_POINT3_BR}});
  }
  // Remembers only that a point arrived. Nothing here keeps that point alive after the call, so it
  // is fit for a null check but not for reading through.
  Point3* seen = nullptr;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    if (fid == 1) {
      result.Load(u"4.41.00");
      return FPS_OK;
    }
    if (fid == 2) {
      FPValue& arg = p->params[0];
      // Both the type and the pointer are checked before the point is read, so a wrongly passed
      // argument ends in a failure status instead of a bad access. For [1,2,3] the sum is 6.
      if (arg.type != TYPE_POINT3_BR || !arg.point_ref) return FPS_FAIL;
      seen = arg.point_ref;
      result.Load(arg.point_ref->x + arg.point_ref->y + arg.point_ref->z);
      return FPS_OK;
    }
    return FPS_NO_SUCH_FUNCTION;
  }
};

TEST_F(Scripts, StaticInterfacesAreReachedByNameAndTakePointsByReference) {
  VersionInterface iface;
  BOOL ok = FALSE;
  EXPECT_EQ(run(u"print (IKestrix.getVersionString())\nprint (ikestrix.getSmoke [1,2,3])", &ok),
            "\"4.41.00\"\n6.0\n");
  EXPECT_TRUE(ok);
  EXPECT_NE(iface.seen, nullptr);
  // A number is not widened into a point, so the call fails on the argument's type.
  EXPECT_EQ(run(u"IKestrix.getSmoke 1"), "-- Unable to convert: 1 to type: Point3\n");
}

}  // namespace
