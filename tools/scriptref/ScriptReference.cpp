// kestrix-scriptref: prints the script reference (docs/scripting.md) of a plug-in library from the library's
// own tables and from what the host answers: it attaches the library as the host does, then lists every class
// the library gives the host with its parameter blocks, the function-publishing interfaces of those classes
// and the global ones the library registered, and the global functions the library created. A parameter's
// default is what a script reads from a new object of its class; where that differs from the block's table,
// a reason must be written below. A drop-down parameter's choices are named by the class's own texts. The
// arguments, results and errors of the global functions are in no table the library hands the host, so they
// are written below as calls with their answers, and every call runs through the host's script engine. The
// program fails (exit 1) when a call answers otherwise, a default differs without a reason, a choice has no
// name, or a function the library creates has no form and rows here (or the reverse), so the reference cannot
// say what the library does not do.
//
//   kestrix-scriptref [-p PLUGIN]     (kestrix.dll by default)
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Object.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/WideFormat.h"
#include "platform/host/program/PlugInSession.h"
#include "platform/win32/TestHooks.h"

namespace {

// Each global function's form: its arguments (in brackets those that may be left out) and its result. The
// rows below show each form at work.
struct FunctionForm {
  // Compared in lower case with the names the library created, so the letter case here serves only
  // the printed heading and the messages. Two entries whose names differ only in case would share
  // one key, and the later would replace the earlier.
  const char* name;
  // Printed as it stands between "Arguments: " and a full stop, so it is a phrase without an end
  // mark of its own.
  const char* arguments;
  const char* result;
};

// "node" is a simulator's node ($Name or the value a constructor gave). The grid functions work in two forms:
// during a run (in a simulation's hooks) on the running solver, or at any time on the cache frame the
// simulator shows, when the simulator's node comes first.
const FunctionForm kForms[] = {
    {"A_Inject", "[node], position, amount, [temperature], [smoke], [velocity], [colour]", "ok"},
    {"A_SetSystem", "[node], system: \"obj\"/\"object\" (0), \"world\" (1), \"core\" (2) or an integer",
     "ok"},
    {"A_SetV", "[node], x, y, z (cell), velocity [vx,vy,vz]", "ok"},
    {"A_SetRGB", "[node], x, y, z (cell), colour [r,g,b]", "ok"},
    {"A_SetT", "[node], x, y, z (cell), temperature", "ok"},
    {"A_SetSm", "[node], x, y, z (cell), smoke", "ok"},
    {"A_SetFl", "[node], x, y, z (cell), fuel", "ok"},
    {"A_StartSim", "node, [cache path or \"\"], [frame to restore]", "ok"},
    {"A_StopSim", "node", "ok"},
    {"A_PauseSim", "node", "ok"},
    {"A_ResumeSim", "node", "ok"},
    {"A_Wait", "[node]: waits while the node's (or the running) simulation runs", "ok"},
    {"A_Exec", "node, command (1: histogram of a channel to the clipboard), [channel id, [minimum, maximum]]",
     "ok"},
    {"A_CreateParticle", "particle-system name, position, [value], [velocity] (during a run)", "ok"},
    {"A_Freeze", "x, y, z (cell; during a run)", "ok"},
    {"A_Unfreeze", "x, y, z (cell; during a run)", "ok"},
    {"A_SaveAnim", "[file path]", "ok"},
    {"A_QuickSetup", "quick-setup number, applied to the selected nodes", "ok"},
    {"A_GetGridSize", "[node], channel name (not used)", "[x,y,z] cell counts"},
    {"A_GetV", "[node], position", "[vx,vy,vz] velocity"},
    {"A_GetRGB", "[node], position", "[r,g,b] colour"},
    {"A_GetT", "[node], position", "temperature (kelvin)"},
    {"A_GetSm", "[node], position", "smoke"},
    {"A_GetFl", "[node], position", "fuel"},
    {"A_LoadRenderPreset", "node, preset file", "ok"},
    {"A_SaveRenderPreset", "node, preset file", "ok"},
    {"A_LoadSimPreset", "node, preset file", "ok"},
    {"A_SaveSimPreset", "node, preset file", "ok"},
    {"A_ConvertToLiquid", "none: converts the selected simulator", "ok"},
    {"A_CreateDummyCenterOfMass", "nodes", "ok"},
    {"A_DestroyDummyCenterOfMass", "nodes", "ok"},
    {"KYXObjProp", "none: opens the properties of the selected nodes that can be bodies", "ok"},
    {"KYXShowExportParticlesDialog",
     "none: opens the particle export dialog for the selected simulator; with any of system:, path: (a "
     "template "
     "whose file name holds #), first:, last:, channels: it exports without the dialog, the rest as the "
     "dialog's "
     "defaults",
     "ok; with arguments the number of files written"},
    {"kyxAddNodeProps", "[node] (else the first selected), [set: node properties]",
     "the node's properties, or undefined"},
    {"kyxGetNodeProps", "[node] (else the first selected)", "the node's properties or undefined"},
    {"kyxRemoveNodeProps", "[node] (else the first selected)", "ok, or undefined when there were none"},
};

// The scene the rows below run in, made first. "Hooked" calls the rows marked as called during a run from its
// OnSimulationStep, once; "Plume" then runs at top level (its rows), which leaves its last frame loaded.
const char* const kRowScene =
    "crate = Box length:2 width:2 height:2 name:\"Crate\"\n"
    "plume = FireSmokeSim name:\"Plume\"\n"
    "plume.cellsz = 1; plume.xc = 8; plume.yc = 8; plume.zc = 8\n"
    "plume.start_from_timeline = false; plume.stop_from_timeline = false\n"
    "plume.startframe = 0; plume.stopframe = 1\n"
    "plume.simoutput = \"C:\\\\kyxref\\\\plume\\\\Plume_####.ekv\"\n"
    "tank = LiquidSim name:\"Tank\"\n"
    "ball = Sphere radius:1 segs:8 pos:[0,0,3] name:\"Ball\"\n"
    "pour = LiquidSrc name:\"Pour\"; pour.sources = #(ball)\n"
    "pool = LiquidSim name:\"Pool\"\n"
    "pool.cellsz = 0.5; pool.xc = 12; pool.yc = 12; pool.zc = 12\n"
    "pool.start_from_timeline = false; pool.stop_from_timeline = false\n"
    "pool.startframe = 0; pool.stopframe = 1\n"
    "pool.simoutput = \"C:\\\\kyxref\\\\pool\\\\Pool_####.ekv\"\n"
    "both = KYXSimulator name:\"Both\"\n"
    "hooked = FireSmokeSim name:\"Hooked\"\n"
    "hooked.cellsz = 1; hooked.xc = 8; hooked.yc = 8; hooked.zc = 8\n"
    "hooked.start_from_timeline = false; hooked.stop_from_timeline = false\n"
    "hooked.startframe = 0; hooked.stopframe = 1\n"
    "hooked.simoutput = \"C:\\\\kyxref\\\\hooked\\\\Hooked_####.ekv\"\n"
    "hooked.use_script = true; hooked.script = \"\"\n";

// A documented call of a global function: what a script writes and what the host answers. The rows run in
// the order of this table, each seeing what the ones before it left.
struct CallRow {
  // Matched to a form without regard to letter case. A row whose function the library does not
  // create is still run and checked, but it is printed nowhere.
  const char* function;
  // Statements; the answer is that of the last.
  const char* call;
  // "ok", a value as `print` shows it (a text in quotes), or "error: " and the error's text as the host shows
  // it (lines joined by " / ").
  const char* answer;
  // What the row tells of the arguments and the result.
  const char* shows;
  // Called inside a running simulation (the simulation form of the grid functions).
  bool duringRun = false;
};

// The place in this table is the row's number in the reference and its slot in the run's answer
// arrays. Moving a row can change answers: the 500.0 read once "core" is set again was written by
// an A_SetT row far above, and the row that stores 7 as the system makes A_GetT fail until then.
// Paths pass through two levels of escapes: four backslashes here are two in the script and one in
// the path.
const CallRow kCallRows[] = {
    // Runs first: the simulation form.
    {"A_SetT", "A_SetT 1 1 1 600", "ok", "cell x, y, z and temperature (kelvin) of the running solver", true},
    {"A_GetT", "A_GetT [1,1,1]", "600.0",
     "a position (cell i at i, values between cells interpolated); the solver's temperature in kelvin", true},
    {"A_GetT", "A_GetT [1.5,1,1]", "450.0", "halfway to a cell of 300 kelvin", true},
    {"A_SetSm", "A_SetSm 1 1 1 0.25; A_GetSm [1,1,1]", "0.25", "cell and smoke", true},
    {"A_SetV", "A_SetV 1 1 1 [1,2,3]; A_GetV [1,1,1]", "[1.0,2.0,3.0]", "cell and velocity", true},
    {"A_GetGridSize", "A_GetGridSize \"smoke\"", "[8.0,8.0,8.0]", "the running grid's cell counts", true},
    {"A_Inject", "A_Inject [4,4,4] 1 1000 0.5 [0,0,1] [1,0,0]", "ok",
     "position, amount, then temperature, smoke, velocity and colour, each optional", true},
    {"A_Inject", "A_Inject [4,4,4]", "error: -- Argument count error: A_Inject wanted 2, got 1",
     "position and amount are needed", true},
    {"A_Freeze", "A_Freeze 2 2 2", "ok", "a cell of the running solver", true},
    {"A_Unfreeze", "A_Unfreeze 2 2 2", "ok", "a cell of the running solver", true},
    {"A_CreateParticle", "A_CreateParticle \"Sparks\" [1,1,1] 0.5 [0,0,1]", "ok",
     "a particle system by name (a fire/smoke run makes one of a new name), position, value and velocity",
     true},
    {"A_StartSim", "A_StartSim $Plume",
     "error: Another simulator is already running! / Simultaneous simulation of several simulators is not "
     "supported. / Please stop the other simulator first.",
     "another simulator while one runs", true},
    // At top level, after the scene is made.
    {"A_StartSim", "A_StartSim $Plume; A_Wait $Plume", "ok", "a simulator's node: the run starts", false},
    {"A_StartSim", "A_StartSim $Plume \"\" 1; A_Wait $Plume", "ok",
     "\"\" for the simulator's own cache path, then the frame to restore", false},
    {"A_StartSim", "A_StartSim $Crate", "error: A_StartSim: Not a Kestrix object! Crate",
     "a node that is no simulator", false},
    {"A_Wait", "A_Wait $Plume", "ok", "a simulator that is not running: returns at once", false},
    {"A_Wait", "A_Wait()", "error: A_Wait: No simulations are running at the moment!",
     "no argument while nothing runs", false},
    {"A_StopSim", "A_StopSim $Plume", "ok", "a simulator's node", false},
    {"A_StopSim", "A_StopSim $Crate", "error: A_StopSim: Not a Kestrix object! Crate", "", false},
    {"A_PauseSim", "A_PauseSim $Plume", "ok", "a simulator's node", false},
    {"A_PauseSim", "A_PauseSim $Crate", "error: A_PauseSim: Not a Kestrix object! Crate", "", false},
    {"A_ResumeSim", "A_ResumeSim $Plume", "ok", "a simulator's node", false},
    {"A_ResumeSim", "A_ResumeSim $Crate", "error: A_ResumeSim: Not a Kestrix object! Crate", "", false},
    {"A_GetGridSize", "A_GetGridSize $Plume \"smoke\"", "[8.0,8.0,8.0]",
     "a simulator's node, then a channel name that is not used: the loaded frame's cell counts", false},
    {"A_SetT", "A_SetT $Plume 1 1 1 500; A_GetT $Plume [1,1,1]", "500.0",
     "a simulator's node first: the loaded cache frame, in memory only; a position reads the cell nearest to "
     "it",
     false},
    {"A_SetT", "A_SetT $Plume -1 0 0 500", "ok", "a cell outside the grid: nothing is written", false},
    {"A_SetSm", "A_SetSm $Plume 1 1 1 0.25; A_GetSm $Plume [1,1,1]", "0.25", "", false},
    {"A_SetV", "A_SetV $Plume 1 1 1 [1,2,3]; A_GetV $Plume [1,1,1]", "[1.0,2.0,3.0]", "", false},
    {"A_SetRGB", "A_SetRGB $Plume 1 1 1 [1,0.5,0]; A_GetRGB $Plume [1,1,1]", "[0.0,0.0,0.0]",
     "a channel the frame does not hold: nothing is written and it reads 0", false},
    {"A_SetFl", "A_SetFl $Plume 1 1 1 2; A_GetFl $Plume [1,1,1]", "0.0",
     "a channel the frame does not hold: nothing is written and it reads 0", false},
    {"A_GetT", "A_GetT [1,1,1]",
     "error: A_GetT: Without a running simulator, you need to provide the simulator node as the 1st "
     "argument!",
     "a position alone outside a run", false},
    {"A_GetT", "A_GetT $Tank [1,1,1]", "error: A_GetT: No loaded cache data",
     "a simulator without a loaded cache frame", false},
    {"A_GetT", "A_GetT $Crate [1,1,1]", "error: FP_Header: Not a Kestrix object",
     "a node that is no simulator", false},
    {"A_GetT", "A_GetT $Plume", "error: -- Argument count error: A_GetT wanted 2, got 1",
     "the node form needs its node and a position", false},
    {"A_GetT", "A_GetT $Plume 1", "error: -- Unable to convert: 1 to type: Point3", "a position is a point",
     false},
    {"A_GetSm", "A_GetSm [1,1,1]",
     "error: A_GetSm: Without a running simulator, you need to provide the simulator node as the 1st "
     "argument!",
     "", false},
    {"A_GetFl", "A_GetFl $Tank [1,1,1]", "error: A_GetFl: No loaded cache data", "", false},
    {"A_GetV", "A_GetV $Crate [1,1,1]", "error: FP_Header: Not a Kestrix object", "", false},
    {"A_GetRGB", "A_GetRGB [1,1,1]",
     "error: A_GetRGB: Without a running simulator, you need to provide the simulator node as the 1st "
     "argument!",
     "", false},
    {"A_Inject", "A_SetT $Plume 2 2 2 500; A_Inject $Plume [2,2,2] 5 2000; A_GetT $Plume [2,2,2]", "500.0",
     "with a node first it does nothing", false},
    {"A_Inject", "A_Inject [1,1,1] 1",
     "error: A_Inject: Without a running simulator, you need to provide the simulator node as the 1st "
     "argument!",
     "", false},
    {"A_SetSystem", "A_SetSystem $Plume \"World\"", "ok",
     "a text in any letter case: \"obj\" or \"object\" (0), \"world\" (1), \"core\" (2, at first)", false},
    {"A_SetSystem", "A_SetSystem $Plume 7", "ok", "an integer is stored as it is", false},
    {"A_SetSystem", "A_GetT $Plume [1,1,1]", "error: Invalid reference system",
     "the next position converted fails when the system is not 0, 1 or 2", false},
    {"A_SetSystem", "A_SetSystem $Plume \"bogus\"; A_GetT $Plume [1,1,1]", "error: Invalid reference system",
     "another text leaves the system as it was", false},
    {"A_SetSystem", "A_SetSystem $Plume \"core\"; A_GetT $Plume [1,1,1]", "500.0", "", false},
    {"A_SetSystem", "A_SetSystem $Tank 0", "error: A_SetSystem: No loaded cache data",
     "its node form needs a loaded cache frame", false},
    {"A_SetSystem", "A_SetSystem 0",
     "error: A_SetSystem: Without a running simulator, you need to provide the simulator node as the 1st "
     "argument!",
     "outside a run the node comes first", false},
    {"A_CreateParticle", "A_CreateParticle $Plume \"fire\" [1,1,1]",
     "error: A_CreateParticle is available only during a simulation", "", false},
    {"A_Freeze", "A_Freeze $Plume 1 1 1", "error: A_Freeze is available only during a simulation", "", false},
    {"A_Unfreeze", "A_Unfreeze $Plume 1 1 1", "error: A_Unfreeze is available only during a simulation", "",
     false},
    {"A_Exec", "A_Exec $Plume 1 2", "ok",
     "command 1 with a channel id: the histogram of the loaded frame's channel on the clipboard", false},
    {"A_Exec", "A_Exec $Plume 1 2 0 1", "ok", "then the range binned (else the channel's)", false},
    {"A_Exec", "A_Exec $Plume 5", "ok", "another command does nothing", false},
    {"A_Exec", "A_Exec $Plume 1", "error: -- Argument count error: A_Exec wanted 3, got 2",
     "command 1 needs its channel", false},
    {"A_Exec", "A_Exec $Plume 1 10", "error: A_Exec: Channel 10 holds no data",
     "a channel the frame does not hold", false},
    {"A_Exec", "A_Exec $Tank 1 2", "error: A_Exec: No simulation data is loaded", "", false},
    {"A_Exec", "A_Exec $Crate 1 2", "error: A_Exec: Not a Kestrix object", "", false},
    {"A_SaveRenderPreset", "A_SaveRenderPreset $Plume \"C:\\\\kyxref\\\\look.tpr\"", "ok",
     "a simulator's node and a file", false},
    {"A_SaveRenderPreset", "A_SaveRenderPreset $Plume \"C:\\\\kyxref\\\\none\\\\look.tpr\"",
     "error: Can't save the preset file C:\\kyxref\\none\\look.tpr: Can't open the file",
     "a folder that does not exist", false},
    {"A_LoadRenderPreset", "A_LoadRenderPreset $Plume \"C:\\\\kyxref\\\\look.tpr\"", "ok", "", false},
    {"A_LoadRenderPreset", "A_LoadRenderPreset $Plume \"C:\\\\kyxref\\\\missing.tpr\"",
     "error: Can't load the preset file C:\\kyxref\\missing.tpr: Can't open the file",
     "a file that cannot be read", false},
    {"A_LoadRenderPreset", "A_LoadRenderPreset $Crate \"C:\\\\kyxref\\\\look.tpr\"",
     "error: FP_LoadRenderPreset: Not a Kestrix object! Crate", "", false},
    {"A_SaveSimPreset", "A_SaveSimPreset $Plume \"C:\\\\kyxref\\\\run.tsp\"", "ok", "", false},
    {"A_SaveSimPreset", "A_SaveSimPreset $Plume \"C:\\\\kyxref\\\\none\\\\run.tsp\"",
     "error: Can't save the preset file C:\\kyxref\\none\\run.tsp: Can't open the file",
     "a folder that does not exist", false},
    {"A_LoadSimPreset", "A_LoadSimPreset $Plume \"C:\\\\kyxref\\\\run.tsp\"", "ok", "", false},
    {"A_LoadSimPreset", "A_LoadSimPreset $Plume \"C:\\\\kyxref\\\\missing.tsp\"",
     "error: Can't load the preset file C:\\kyxref\\missing.tsp: Can't open the file",
     "a file that cannot be read", false},
    {"A_LoadSimPreset", "A_LoadSimPreset $Crate \"C:\\\\kyxref\\\\run.tsp\"",
     "error: FP_LoadSimulationPreset: Not a Kestrix object! Crate", "", false},
    {"A_SaveAnim", "A_SaveAnim \"C:\\\\kyxref\\\\scene.anm\"", "ok", "a file", false},
    {"A_SaveAnim", "A_SaveAnim()", "ok", "without one, C:\\TavixKestrix\\kxsceneparams.anm", false},
    {"A_SaveAnim", "A_SaveAnim \"C:\\\\kyxref\\\\none\\\\scene.anm\"", "error: Can't open the file", "",
     false},
    {"A_QuickSetup", "select #(); A_QuickSetup 0",
     "error: Please select one or several geometry objects and then choose a Quick Setup preset from the "
     "Kestrix "
     "Toolbar.",
     "nothing selected", false},
    {"A_QuickSetup", "select $Crate; A_QuickSetup 0", "ok", "a quick setup's number, for the selected nodes",
     false},
    {"A_ConvertToLiquid", "select #(); A_ConvertToLiquid()",
     "error: Please select the KYXSimulator to convert.", "", false},
    {"A_ConvertToLiquid", "select $Plume; A_ConvertToLiquid()",
     "error: Cannot convert a Fire/Smoke Simulator to a Liquid Simulator!", "", false},
    {"A_ConvertToLiquid", "select $Tank; A_ConvertToLiquid()",
     "error: Already converted to a Liquid Simulator.", "", false},
    {"A_ConvertToLiquid", "select $Crate; A_ConvertToLiquid()", "error: Not a KYXSimulator!", "", false},
    {"A_ConvertToLiquid", "select $Both; A_ConvertToLiquid()", "ok",
     "the selected fire/smoke-and-liquid simulator becomes a liquid one", false},
    {"A_CreateDummyCenterOfMass", "A_CreateDummyCenterOfMass $Crate", "ok",
     "nodes: each gets its centre-of-mass helper", false},
    {"A_CreateDummyCenterOfMass", "A_CreateDummyCenterOfMass()",
     "error: -- Argument count error: A_CreateDummyCenterOfMass wanted 1, got 0", "", false},
    {"A_DestroyDummyCenterOfMass", "A_DestroyDummyCenterOfMass $Crate", "ok",
     "nodes: each loses its centre-of-mass helper", false},
    {"kyxAddNodeProps", "kyxAddNodeProps $Crate", "<object>", "a node: its properties, added", false},
    {"kyxGetNodeProps", "kyxGetNodeProps $Crate", "<object>", "", false},
    {"kyxGetNodeProps", "select $Crate; kyxGetNodeProps()", "<object>", "without a node, the first selected",
     false},
    {"kyxAddNodeProps", "kyxAddNodeProps $Ball set:(kyxGetNodeProps $Crate)", "<object>",
     "set: another node's properties, which the node then shares", false},
    {"kyxAddNodeProps", "kyxAddNodeProps $Ball set:5", "undefined", "set: a value that is no node properties",
     false},
    {"kyxAddNodeProps", "select #(); kyxAddNodeProps()", "undefined", "no node and nothing selected", false},
    {"kyxRemoveNodeProps", "kyxRemoveNodeProps $Crate", "ok", "", false},
    {"kyxRemoveNodeProps", "kyxRemoveNodeProps $Crate", "undefined", "a node without properties", false},
    {"kyxGetNodeProps", "kyxGetNodeProps $Crate", "undefined", "a node without properties", false},
    {"KYXObjProp", "select #(); KYXObjProp()", "ok", "nothing selected: nothing opens", false},
    {"KYXShowExportParticlesDialog", "select #(); KYXShowExportParticlesDialog()", "ok",
     "nothing selected: no dialog opens", false},
    {"KYXShowExportParticlesDialog", "select #(); KYXShowExportParticlesDialog system:\"Liquid\"",
     "error: KYXShowExportParticlesDialog: Please select the simulator whose particles to export.",
     "with arguments and nothing selected", false},
    {"KYXShowExportParticlesDialog", "select $Plume; KYXShowExportParticlesDialog system:\"Liquid\"",
     "error: KYXShowExportParticlesDialog: The cache C:\\kyxref\\plume\\Plume_####.ekv holds no particles.",
     "a cache without particles", false},
    {"KYXShowExportParticlesDialog",
     "A_StartSim $Pool; A_Wait $Pool; select $Pool; KYXShowExportParticlesDialog system:\"Liquid\" "
     "path:\"C:\\\\kyxref\\\\prt\\\\Pool_####.prt\"",
     "2", "a particle system and a file template: every cached frame is written, and the count answered",
     false},
    {"KYXShowExportParticlesDialog",
     "KYXShowExportParticlesDialog system:\"Liquid\" path:\"C:\\\\kyxref\\\\prt\\\\Pool_####.prt\" first:1 "
     "last:1",
     "1", "the first and last frame", false},
    {"KYXShowExportParticlesDialog", "KYXShowExportParticlesDialog system:\"Nothing\"",
     "error: KYXShowExportParticlesDialog: The cache holds no particle system Nothing.", "", false},
    {"KYXShowExportParticlesDialog",
     "KYXShowExportParticlesDialog system:\"Liquid\" channels:#(\"Nonsense\")",
     "error: KYXShowExportParticlesDialog: The particle system Liquid has no channel Nonsense to export.",
     "the channels by name", false},
};

// Parameters whose new object reads back another value than its block's table gives, each with the reason.
struct DefaultReason {
  // Spelled as classScriptName gives it, since reasonFor compares the texts exactly.
  const char* className;
  // Spelled as scriptName gives it: a blank in the parameter's internal name is an underscore
  // here.
  const char* param;
  // Printed after the table's value in the notes column.
  const char* why;
};

// An entry is an exception that must be in use. When the new object reads the same as its table
// after all, main reports the entry, so a reason that no longer applies has to be removed. An
// array parameter needs no entry, because printBlock explains that difference by itself.
const DefaultReason kDefaultReasons[] = {
    {"LiquidSrc", "temperature", "a liquid source is made in liquid mode, which sets it"},
    {"LiquidSrc", "usesm", "a liquid source is made in liquid mode, which switches it off"},
    {"LiquidSrc", "liquidmode", "a liquid source is the source class made in liquid mode"},
    {"WaveForce", "massivewave", "a new wave force switches it on; one loaded from a scene keeps its own"},
    {"VoxelTuner", "cond_root",
     "a new tuner makes its default condition, a comparison of a grid channel with a number, and roots its "
     "condition tree there"},
    {"ParticleTuner", "cond_root",
     "a new tuner makes its default condition, a comparison of a particle channel with a number, and roots "
     "its "
     "condition tree there"},
    {"RedodarEVOceanTex", "wind",
     "a new map sets 3 metres a second in the scene's units (the host's unit is the inch: 3 / 0.0254)"},
};

// What a parameter acts on beyond its name, where that depends on another parameter.
struct ParamNote {
  const char* className;
  const char* param;
  const char* note;
};

// noteFor looks these up by the exact class and parameter names, and no check reports an entry
// that matches nothing. When a parameter is renamed, its note has to be renamed by hand. A text
// has no end mark, because printBlock puts "; " after it.
const ParamNote kParamNotes[] = {
    {"KYXSource", "ifnotsolid",
     "the emission mode; the emission amount is `discharge` in Volume Inject, `brusheffect` in Volume Brush "
     "and `outvel` in Surface Force, the other two are not used; the two volume modes need emitters that are "
     "not solid"},
    {"KYXSource", "discharge",
     "the emission amount in Volume Inject (`ifnotsolid` 0) only: the gas expansion it adds inside the "
     "emitter, and how fast the cells there take the source's values"},
    {"KYXSource", "brusheffect",
     "the emission amount in Volume Brush (`ifnotsolid` 1) only: the per cent a second by which the cells "
     "inside the emitter take the source's values; it adds no expansion"},
    {"KYXSource", "outvel",
     "the emission amount in Surface Force (`ifnotsolid` 2) only: the speed of the push out along the "
     "emitter's surface normal"},
    {"KYXSource", "temperature",
     "volume modes: the value the cells inside the emitter are blended towards (the highest where emitters "
     "overlap); Surface Force: the value of the emitter's surface cells"},
    {"KYXSource", "smoke",
     "volume modes: the value the cells inside the emitter are blended towards (the highest where emitters "
     "overlap); Surface Force: the value of the emitter's surface cells"},
    {"KYXSource", "fuel",
     "volume modes: the value the cells inside the emitter are blended towards (the highest where emitters "
     "overlap); Surface Force: the value of the emitter's surface cells"},
    {"KYXSource", "rgb",
     "volume modes: the colour the cells inside the emitter are blended towards; Surface Force: the colour "
     "of the emitter's surface cells"},
    {"KYXSource", "velmult",
     "volume modes: scales the emitter's own velocity that the cells inside are blended towards; Surface "
     "Force: scales the emitter's velocity added to the `outvel` push"},
    {"KYXSource", "noise",
     "volume modes: varies the emission amount from cell to cell; Surface Force: varies the direction of the "
     "push"},
    {"LiquidSrc", "ifnotsolid",
     "the emission mode; the emission amount is `discharge` in Volume Inject, `brusheffect` in Volume Brush "
     "and `outvel` in Surface Force, the other two are not used; the two volume modes need emitters that are "
     "not solid; an emitter marked for initial liquid fill keeps that fill only in Surface Force"},
    {"LiquidSrc", "discharge",
     "the emission amount in Volume Inject (`ifnotsolid` 0) only: new liquid inside the emitter in per cent "
     "a second; a negative value drains the liquid there"},
    {"LiquidSrc", "brusheffect",
     "the emission amount in Volume Brush (`ifnotsolid` 1) only: the per cent a second by which the "
     "emitter's inside fills with liquid and the liquid there takes the source's velocity, colour and "
     "viscosity"},
    {"LiquidSrc", "outvel",
     "the emission amount in Surface Force (`ifnotsolid` 2) only: the speed of the liquid stream out along "
     "the emitter's surface normal"},
    {"LiquidSrc", "rgb",
     "Volume Brush: the colour the liquid inside the emitter is blended towards; the other modes: the colour "
     "of the new liquid"},
    {"LiquidSrc", "viscosity",
     "Volume Brush: the viscosity the liquid inside the emitter is blended towards; the other modes: the "
     "viscosity of the new liquid"},
    {"LiquidSrc", "velmult",
     "Volume Brush: scales the emitter's own velocity that the liquid inside is blended towards; the other "
     "modes: scales the emitter's velocity given to the new liquid"},
};

// Set by what the reference finds wrong; the program then fails.
int faults = 0;

// Writes to standard error, because standard output carries the reference. It counts and returns
// instead of stopping, so one run reports each problem it meets, and main turns the count into the
// exit code.
void fault(const std::string& text) {
  std::fprintf(stderr, "kestrix-scriptref: %s\n", text.c_str());
  ++faults;
}

std::string utf8(const std::u16string& s) {
  return HostText::toUtf8(s);
}

std::u16string wide(const std::string& s) {
  return HostText::fromUtf8(s);
}

// Both the table's default and the value a script read pass through here, and they are compared as
// texts. Six significant digits hide the float's tail: 0.1f is 0.100000001490116 as a double and
// prints as 0.1.
std::string number(float v) {
  // Spelled out here, since the C library is free to add a sign or more text to a NaN.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string pointText(const Point3& p) {
  return "[" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + "]";
}

// Names a parameter type as a script's author knows it. An unknown type is printed with its number
// and is not a fault.
std::string typeText(int type) {
  // The array flag is taken off by base_type below, so it has to be turned into words first.
  const std::string prefix = is_tab(type) ? "array of " : "";
  // A point handed by reference is a point to the script.
  switch (static_cast<ParamType2>(base_type(type) & ~TYPE_BR)) {
    case TYPE_FLOAT: return prefix + "float";
    case TYPE_INT: return prefix + "integer";
    case TYPE_RGBA: return prefix + "colour";
    case TYPE_FRGBA: return prefix + "colour with alpha";
    case TYPE_POINT3: return prefix + "point";
    case TYPE_BOOL: return prefix + "boolean";
    case TYPE_ANGLE: return prefix + "angle (radians)";
    case TYPE_PCNT_FRAC: return prefix + "fraction (percent shown)";
    case TYPE_WORLD: return prefix + "float (world units)";
    case TYPE_STRING: return prefix + "string";
    case TYPE_FILENAME: return prefix + "file name";
    case TYPE_TEXMAP: return prefix + "map";
    case TYPE_INODE: return prefix + "node";
    case TYPE_TIMEVALUE: return prefix + "time (ticks, 160 a frame)";
    case TYPE_NAME: return prefix + "name";
    case TYPE_INTERFACE: return prefix + "interface";
    // No array prefix, since this stands for a function without a result.
    case TYPE_VOID: return "nothing";
    default: return prefix + "type " + std::to_string(type);
  }
}

// Quotes a short text and replaces a long one by its size. The size is that of the UTF-8 form; 60
// is still quoted, 61 is not. Defaults are compared as the texts returned here, so for a long
// default the comparison is one of sizes.
std::string textValue(const std::u16string& text) {
  const std::string s = utf8(text);
  // A default of several lines (a script template) is only sized here.
  if (s.find('\n') != std::string::npos || s.size() > 60)
    return "(a text of " + std::to_string(s.size()) + " characters)";
  return "\"" + s + "\"";
}

// Picks the field of the definition that holds the default for this kind of type. For an array the
// element type decides, as base_type drops the array flag.
std::string defaultText(const ParamDef& d) {
  switch (base_type(d.type)) {
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
      return number(d.def_f);
    case TYPE_INT:
    case TYPE_TIMEVALUE:
      return std::to_string(d.def_i);
    case TYPE_BOOL:
      return d.def_i ? "true" : "false";
    case TYPE_RGBA:
    case TYPE_FRGBA:
    case TYPE_POINT3:
      return pointText(d.def_p);
    case TYPE_STRING:
    case TYPE_FILENAME:
      return textValue(d.def_s);
    default:
      // Nodes, maps and the other types left over get no default text. The empty text equals what
      // readText gives for undefined, so a reference that is not set counts as unchanged.
      return "";
  }
}

// Declared early because readText names a node by the class of its object.
std::string classScriptName(ClassDesc* cd);

// One value a script read, written as the table's defaults are.
std::string readText(const Value* v, const ParamDef& d) {
  // Numbers, booleans, points and texts must be written exactly as defaultText writes them, since
  // a mere difference of spelling would be reported as a different default.
  switch (v->kind) {
    case Value::Kind::Undefined:
      return "";
    case Value::Kind::Bool:
      // A boolean is told by its address: it is true only if it is the host's one true_value
      // object.
      return v == &true_value ? "true" : "false";
    case Value::Kind::Number: {
      const ParamType2 t = base_type(d.type);
      // Integers are written in full, as std::to_string does for the table. Through number,
      // 1000000 would become 1e+06 and differ from its default.
      if (t == TYPE_INT || t == TYPE_TIMEVALUE) return std::to_string(static_cast<long long>(v->num));
      return number(static_cast<float>(v->num));
    }
    case Value::Kind::Point:
      return pointText(v->pt);
    case Value::Kind::String:
      return textValue(v->text);
    case Value::Kind::Node: {
      // Named by its object's class: a node's own name depends on what the scene held before.
      Object* object = v->nodeRef ? v->nodeRef->GetObjectRef() : nullptr;
      ClassDesc* cd =
          object ? ClassDirectory::GetClassDirectory().FindClass(object->SuperClassID(), object->ClassID())
                 : nullptr;
      // A node with a sphere in it reads "a Sphere node" if that is its class's script name;
      // without a known class it is only "a node".
      return cd ? "a " + classScriptName(cd) + " node" : "a node";
    }
    case Value::Kind::Object:
      return "a map";
    default:
      return utf8(v->display());
  }
}

// What a script reads of a parameter: its value, or for a table its elements (one text when they agree).
std::string readBackText(const Value* v, const ParamDef& d) {
  if (v->kind != Value::Kind::Array) return readText(v, d);
  // An empty array whose table also starts with no elements is no difference, so it returns the
  // table's default and printBlock finds the two equal. An array that should have had elements
  // says so.
  if (v->items.empty()) return d.tab_size == 0 ? defaultText(d) : "no elements";
  std::string first = readText(v->items[0], d), all;
  // Stays true while the elements read alike, so that three elements of 1 are shown as 1, but 1
  // and 2 as #(1, 2).
  bool same = true;
  for (const Value* item : v->items) {
    const std::string t = readText(item, d);
    same = same && t == first;
    all += (all.empty() ? "" : ", ") + t;
  }
  // A count other than the definition's tab_size is stated first: three equal elements of 0 where
  // two were expected read "3 elements: 0".
  if (static_cast<int>(v->items.size()) != d.tab_size)
    return std::to_string(v->items.size()) + " elements: " + (same ? first : all);
  return same ? first : "#(" + all + ")";
}

// A table cell: a bar would end the cell.
std::string cell(std::string s) {
  // Line breaks become blanks as well, because a table row must stay on one line.
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

// Turns the internal name into the form a script can write, "cell size" into cell_size. Reasons,
// notes and messages use this form; readNewObject asks for the parameter with the unchanged
// internal name.
std::string scriptName(const std::string& internal) {
  std::string s = internal;
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

std::string lowerText(std::string s) {
  // std::tolower needs the value of an unsigned char; a negative char, as in a UTF-8 text outside
  // ASCII, would be undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A script names a class by its internal name or by its class name; a name with a blank cannot be written.
std::string classScriptName(ClassDesc* cd) {
  const std::string name = utf8(cd->ClassName());
  // The class name wins unless it holds a blank and there is an internal name to take its place.
  if (name.find(' ') == std::string::npos || !cd->InternalName()) return name;
  return utf8(cd->InternalName());
}

std::string otherName(ClassDesc* cd) {
  const std::string first = classScriptName(cd);
  const std::string internal = cd->InternalName() ? utf8(cd->InternalName()) : std::string();
  // Left empty when there is no second name, when it repeats the first, or when it holds a blank
  // and so could not be written in a script.
  return internal.empty() || internal == first || internal.find(' ') != std::string::npos ? "" : internal;
}

// Words for the kind column of the class list. An unlisted kind reads "other" and is not a fault.
const char* superClassText(SClass_ID s) {
  switch (s) {
    case GEOMOBJECT_CLASS_ID: return "geometry";
    case HELPER_CLASS_ID: return "helper";
    case WSM_OBJECT_CLASS_ID: return "space warp";
    case LIGHT_CLASS_ID: return "light";
    case TEXMAP_CLASS_ID: return "map";
    case ATMOSPHERIC_CLASS_ID: return "atmospheric effect";
    case MATERIAL_CLASS_ID: return "material";
    case OSM_CLASS_ID: return "modifier";
    case CUST_ATTRIB_CLASS_ID: return "custom attribute";
    case SHAPE_CLASS_ID: return "shape";
    case CAMERA_CLASS_ID: return "camera";
    case SYSTEM_CLASS_ID: return "system";
    case WSM_CLASS_ID: return "space-warp modifier";
    default: return "other";
  }
}

// A script's text run as the host runs a script; false when an error stopped it.
bool runText(const std::string& text) {
  return ExecuteMAXScriptScript(wide(text).c_str(), 0, FALSE) != FALSE;
}

// The statement that leaves in the script's globals what `code` answered: its value, or its error's text.
std::string captureStatement(const std::string& code, const std::string& answer, const std::string& failed) {
  // For the call A_Wait() this builds: failed = false; try (answer = (A_Wait())) catch (failed =
  // true; answer = getCurrentException()). The flag is cleared first, since the same globals serve
  // many calls and would still hold an earlier failure. The inner brackets let a call be several
  // statements, with the last one giving the value.
  return failed + " = false; try (" + answer + " = (" + code + ")) catch (" + failed + " = true; " + answer +
         " = getCurrentException())";
}

// A row's answer as the reference writes it.
std::string answerText(const Value* v, const Value* failed) {
  // No value came back from the script's globals, so the row gets a text that none of the expected
  // answers equals.
  if (!v) return "(no answer)";
  // On failure the answer holds the exception, whose text is used without quotes.
  if (failed && failed->kind == Value::Kind::Bool && failed == &true_value) {
    std::string s = utf8(v->text);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    // Line ends at the close of the text are gone by now, so a slash appears only between lines:
    // lines A and B become "A / B". The search can start over each time because the replacement
    // holds no line break.
    for (size_t at; (at = s.find('\n')) != std::string::npos;) s.replace(at, 1, " / ");
    return "error: " + s;
  }
  // The ok value is written bare and a text gets quotes, so the text "ok" and the value ok stay
  // different answers.
  if (v->kind == Value::Kind::Ok) return "ok";
  if (v->kind == Value::Kind::String) return "\"" + utf8(v->text) + "\"";
  return utf8(v->display());
}

// Runs every row through the host's script engine, in the scene the rows assume; the answers in the rows'
// order.
std::vector<std::string> runCallRows() {
  // One slot for each row from the start, because the rows of the run and those at top level are
  // filled in separate ways but keep the table's order.
  std::vector<std::string> answers(std::size(kCallRows));
  // A failed scene is recorded and the rows still run, so their own mismatches are reported as
  // well.
  if (!runText(kRowScene)) fault("the rows' scene could not be made");
  // The rows of a run, called once from the first step of "Hooked".
  std::string hook =
      "kyxRefRunDone = false\nkyxRefRunAnswers = #()\nkyxRefRunFailed = #()\n"
      "fn OnSimulationBegin = ()\nfn OnNewFrame = ()\nfn OnSimulationEnd = ()\n"
      "fn OnSimulationStep = (\nif not kyxRefRunDone then (\nkyxRefRunDone = true\n";
  // Rows keep their table position in the script's arrays, counted from 1: table index 4 goes to
  // element 5. Elements of rows that are not called during the run stay unassigned, and nothing
  // reads them.
  for (size_t i = 0; i < std::size(kCallRows); ++i)
    if (kCallRows[i].duringRun) {
      const std::string k = std::to_string(i + 1);
      // The calls sit inside the branch guarded by kyxRefRunDone, which is set before the first of
      // them, so later steps do not repeat them.
      hook +=
          captureStatement(kCallRows[i].call, "kyxRefRunAnswers[" + k + "]", "kyxRefRunFailed[" + k + "]") +
          "\n";
    }
  // The two brackets close the if and the function. A_Wait holds the script until the run ends, so
  // the answers are complete when they are read below and no run is active for the top-level rows.
  hook += ")\n)\nA_StartSim $Hooked\nA_Wait $Hooked\n";
  if (!runText(hook)) fault("the run of the rows' simulation failed");
  Value* runAnswers = globalGet(u"kyxRefRunAnswers");
  Value* runFailed = globalGet(u"kyxRefRunFailed");
  for (size_t i = 0; i < std::size(kCallRows); ++i) {
    if (kCallRows[i].duringRun) {
      // The arrays may be absent or too short when the run did not reach its first step or stopped
      // early. Such a row gets a text that its expected answer does not match, and so becomes a
      // fault.
      const bool have =
          runAnswers && runFailed && i < runAnswers->items.size() && i < runFailed->items.size();
      answers[i] =
          have ? answerText(runAnswers->items[i], runFailed->items[i]) : "(not called during the run)";
      continue;
    }
    // The same two globals serve each top-level row, so they have to be read before the next row
    // runs.
    runText(captureStatement(kCallRows[i].call, "kyxRefAnswer", "kyxRefFailed"));
    answers[i] = answerText(globalGet(u"kyxRefAnswer"), globalGet(u"kyxRefFailed"));
  }
  return answers;
}

// What scripts read of each parameter of a new object of the class, by block and parameter index; empty when
// the class makes no object for scripts.
using ReadBack = std::vector<std::vector<std::string>>;

ReadBack readNewObject(ClassDesc2* cd) {
  // Returned empty when no object could be made, which main prints as a class without script
  // objects.
  ReadBack values;
  // Set to undefined first, so a class that cannot be made does not leave the object of the class
  // before it to be read. The empty catch turns a failed construction into that undefined value.
  runText("kyxRefNew = undefined; try (kyxRefNew = " + classScriptName(cd) + "()) catch ()");
  Value* made = globalGet(u"kyxRefNew");
  if (!made || made->kind == Value::Kind::Undefined) return values;
  for (int b = 0; b < cd->NumParamBlockDescs(); ++b) {
    ParamBlockDesc2* pb = cd->GetParamBlockDesc(b);
    // Added even for a block without parameters, so that the outer index stays the block's number.
    values.emplace_back();
    for (int i = 0; i < pb->Count(); ++i) {
      const ParamDef& d = pb->GetParamDefByIndex(i);
      // By its name as a text: an internal name may hold characters (a dot) that a property read cannot.
      runText(captureStatement("getProperty kyxRefNew \"" + utf8(d.int_name) + "\"", "kyxRefRead",
                               "kyxRefReadFailed"));
      Value* failed = globalGet(u"kyxRefReadFailed");
      Value* v = globalGet(u"kyxRefRead");
      // The value is written only if the read succeeded. Otherwise the error's text takes its
      // place, differs from the table and so becomes a fault for a plain parameter without a
      // reason.
      values.back().push_back(failed == &true_value || !v ? "(not read: " + answerText(v, failed) + ")"
                                                          : readBackText(v, d));
    }
  }
  // Constructors of scene objects leave a node behind. It is removed so that the next class and
  // the rows' scene do not find it.
  if (made->kind == Value::Kind::Node && made->nodeRef) GetCOREInterface()->DeleteNode(made->nodeRef);
  return values;
}

// Returns null when no entry matches, which printBlock takes as a difference without an excuse.
const char* reasonFor(const std::string& className, const std::string& param) {
  for (const DefaultReason& r : kDefaultReasons)
    if (className == r.className && param == r.param) return r.why;
  return nullptr;
}

// Unlike a missing reason, a missing note is ordinary and only leaves the notes column shorter.
const char* noteFor(const std::string& className, const std::string& param) {
  for (const ParamNote& n : kParamNotes)
    if (className == n.className && param == n.param) return n.note;
  return nullptr;
}

// The choices of a drop-down parameter by value, each named as the rollout shows it.
std::string choicesText(ClassDesc* cd, const ParamDef& d, const std::string& where) {
  std::string text = "one of ";
  for (size_t k = 0; k < d.items.size(); ++k) {
    // Without explicit values a choice's value is its position, 0, 1, 2 and so on. With them,
    // labels A and B and values 3 and 5 give "one of 3 A, 5 B". When item_values is filled it must
    // be as long as items.
    const int value = d.item_values.empty() ? static_cast<int>(k) : d.item_values[k];
    const MCHAR* label = cd->GetRsrcString(d.items[k]);
    // The choice is still written below, with a question mark for a null label, so the reference
    // is printed to the end in spite of the fault.
    if (!label || !*label) fault(where + ": choice " + std::to_string(value) + " has no name");
    text += (k ? ", " : "") + std::to_string(value) + " " + (label ? utf8(label) : std::string("?"));
  }
  return text;
}

void printBlock(ClassDesc2* cd, ParamBlockDesc2* pb, const std::vector<std::string>* read,
                std::set<std::string>& reasonsUsed) {
  const std::string className = classScriptName(cd);
  std::printf("Block \"%s\" (%d parameters):\n\n", utf8(pb->int_name).c_str(), pb->Count());
  std::printf("| parameter | type | default | range | notes |\n|---|---|---|---|---|\n");
  for (int i = 0; i < pb->Count(); ++i) {
    const ParamDef& d = pb->GetParamDefByIndex(i);
    const std::string name = scriptName(utf8(d.int_name));
    const std::string where = className + "." + name;
    std::string notes;
    if (const char* note = noteFor(className, name)) notes += std::string(note) + "; ";
    if (d.flags & P_READ_ONLY) notes += "read-only for scripts; ";
    if (d.flags & P_ANIMATABLE) notes += "animatable; ";
    if (is_tab(d.type) && d.tab_size > 0) notes += std::to_string(d.tab_size) + " elements at first; ";
    if (!d.items.empty()) notes += choicesText(cd, d, where) + "; ";
    if (!d.display_name.empty()) notes += "shown as \"" + utf8(d.display_name) + "\"; ";
    // Starts as the table's default and is replaced by what the script read, if anything was read
    // for this index.
    std::string shown = defaultText(d);
    const char* why = reasonFor(className, name);
    if (read && static_cast<size_t>(i) < read->size()) {
      shown = (*read)[static_cast<size_t>(i)];
      const std::string table = defaultText(d);
      if (shown != table && is_tab(d.type)) {
        // A table's elements are set when its object is made; the block's value is what an element added
        // later starts as.
        notes += "an element added later starts as " + (table.empty() ? std::string("none") : table) + "; ";
      } else if (shown != table) {
        if (!why)
          fault(where + " reads " + shown + " on a new object, the table says " + table +
                ", and no reason is given");
        // For WaveForce.massivewave, for example, the default column shows what the script read,
        // and this note gives the table's value and the reason.
        notes += "the block's table says " + (table.empty() ? std::string("none") : table) +
                 (why ? std::string(": ") + why : "") + "; ";
        // Marked only here, where the default really differs; main reports a reason that no block
        // marked.
        if (why) reasonsUsed.insert(where);
      }
    }
    // Cuts off the closing "; " that each part of the notes brings along; without notes there is
    // nothing to cut.
    if (notes.size() >= 2) notes.resize(notes.size() - 2);
    const std::string range = d.has_range ? number(d.range_low) + " to " + number(d.range_high) : "";
    // The strings made in this call live until printf returns, so their c_str pointers are valid
    // for it.
    std::printf("| `%s` | %s | %s | %s | %s |\n", cell(name).c_str(), typeText(d.type).c_str(),
                cell(shown).c_str(), range.c_str(), cell(notes).c_str());
  }
  std::printf("\n");
}

// how holds INTERFACE where the interface's name goes.
void printInterface(FPInterfaceDesc* desc, std::string how) {
  const std::string name = utf8(desc->internal_name);
  // The 9 is the length of INTERFACE. For an interface named Sim, node.INTERFACE.function becomes
  // node.Sim.function. how is a copy, so the caller's text keeps its placeholder.
  if (size_t at = how.find("INTERFACE"); at != std::string::npos) how.replace(at, 9, name);
  std::printf("Interface `%s` (%s):\n\n", name.c_str(), how.c_str());
  std::printf("| function | arguments | result |\n|---|---|---|\n");
  for (int i = 0; i < desc->NumFunctions(); ++i) {
    const FPFunctionDef* f = desc->GetFnDefByIndex(i);
    // Built as "name (type), name (type)"; a function without parameters leaves it empty and is
    // printed with "none".
    std::string args;
    for (const FPParamDef& p : f->params)
      args += (args.empty() ? "" : ", ") + utf8(p.internal_name) + " (" + typeText(p.type) + ")";
    std::printf("| `%s` | %s | %s |\n", utf8(f->internal_name).c_str(), args.empty() ? "none" : args.c_str(),
                typeText(f->result_type).c_str());
  }
  std::printf("\n");
}

// The global functions: each one's form, then its rows with the answers the host gave, which must be those
// written in the rows.
void printGlobalFunctions(const std::vector<std::u16string>& created,
                          const std::vector<std::string>& answers) {
  // Keyed in lower case. The lookup below uses the host's names unchanged, so it relies on the
  // host listing its globals in lower case.
  std::map<std::string, const FunctionForm*> forms;
  for (const FunctionForm& f : kForms) forms[lowerText(f.name)] = &f;
  std::set<std::string> rowFunctions;
  for (const CallRow& r : kCallRows) rowFunctions.insert(lowerText(r.function));
  // Checked over the whole table first, so a row is compared even if its function is not created
  // and gets no section. answers must have one entry for each row.
  for (size_t i = 0; i < std::size(kCallRows); ++i)
    if (answers[i] != kCallRows[i].answer)
      fault(std::string(kCallRows[i].function) + ": `" + kCallRows[i].call + "` answers " + answers[i] +
            ", the row says " + kCallRows[i].answer);

  // The scene is printed from the same constant that the rows ran in, so the reference cannot show
  // another one.
  std::printf(
      "## Global functions\n\n"
      "Each function's rows are calls that the reference program runs through the host, numbered in the "
      "order "
      "they run (each sees what those before it left), in this scene:\n\n```\n%s```\n\n"
      "The rows marked \"during a run\" are called from `OnSimulationStep` of \"Hooked\", started first; the "
      "others at the script's top level. A row's answer is what the host answered: `ok`, a value as `print` "
      "shows it, or the error it raised (\"error:\" and its text): a function given too few arguments raises "
      "the host's argument-count error, an argument of the wrong kind its conversion error.\n\n",
      kRowScene);
  std::set<std::string> listed;
  // Sections follow the order in which the host lists its globals, not the order of kForms.
  for (const std::u16string& g : created) {
    const std::string key = utf8(g);
    auto it = forms.find(key);
    if (it == forms.end()) {
      fault("the plug-in creates " + key + ", which has no form here");
      continue;
    }
    listed.insert(key);
    const FunctionForm& f = *it->second;
    // A function needs at least one call that was run; its section is printed all the same.
    if (!rowFunctions.count(key)) fault(std::string(f.name) + " has no row");
    std::printf("### %s\n\nArguments: %s. Result: %s.\n\n| # | call | answer | shows |\n|---|---|---|---|\n",
                f.name, f.arguments, f.result);
    for (size_t i = 0; i < std::size(kCallRows); ++i) {
      const CallRow& r = kCallRows[i];
      // Rows are picked by function but keep their number in the whole table, so A_GetGridSize
      // shows rows 6 and 24 and the order of running stays visible.
      if (lowerText(r.function) != key) continue;
      std::string shows = r.shows;
      // A_SetSm's first row reads "during a run; cell and smoke"; a row without a text of its own
      // would read just "during a run".
      if (r.duringRun) shows = "during a run" + std::string(*r.shows ? "; " : "") + shows;
      std::printf("| %zu | `%s` | %s | %s |\n", i + 1, cell(r.call).c_str(), cell(answers[i]).c_str(),
                  cell(shows).c_str());
    }
    std::printf("\n");
  }
  // The reverse check: a form left over after the library dropped or renamed its function is a
  // fault.
  for (const auto& [key, f] : forms)
    if (!listed.count(key))
      fault(std::string(f->name) + " has a form here but the plug-in does not create it");
}

// 64 keeps a wrong command line apart from 1 for faults in the reference and 2 for a failed start.
int usage() {
  std::fprintf(stderr, "usage: kestrix-scriptref [-p PLUGIN]\n");
  return 64;
}

}  // namespace

// The order is fixed by what each step sees. The drive and the host's built-ins come first, then a
// snapshot of the host's globals and interfaces, then the library, so that the difference from the
// snapshot is the library's own. Objects are read and rows run while standard output is diverted;
// printing starts after it is restored and works from the collected answers and the library's
// tables.
int main(int argc, char** argv) {
  std::string plugin = "kestrix.dll";
  for (int i = 1; i < argc; ++i) {
    // -p needs a value after it; as the last argument it falls through to the usage text, like any
    // other word.
    if (!std::strcmp(argv[i], "-p") && i + 1 < argc) plugin = argv[++i];
    else return usage();
  }
  // The rows write caches and presets: onto a drive of their own, removed at the end.
  char driveTemplate[] = "/tmp/kestrix-scriptref-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the array has to be writable, and
  // drive points into it for the rest of main.
  const char* drive = mkdtemp(driveTemplate);
  if (!drive) {
    std::fprintf(stderr, "kestrix-scriptref: no temporary folder\n");
    return 2;
  }
  // Set before the library is attached and before the first script, so the C: paths of the rows
  // end up in this folder. The 1 overwrites a value already in the environment.
  setenv("KYX_DRIVE_ROOT", drive, 1);
  setenv("TMPDIR", drive, 1);
  // The plug-in's own log goes where a run's would; nothing of it belongs in the reference.
  HostTest::setTitledLogSink([](DWORD, const std::string&, const std::string&) {});
  // The host's own built-ins are made by its first script.
  ExecuteMAXScriptScript(u"", 0, TRUE);
  // Taken before the library is attached; a function found later but not in this list comes from
  // the library.
  const std::vector<std::u16string> hostGlobals = globalNames();
  // The library's interfaces are those registered from this index on, which needs the host to
  // append new ones at the end.
  const int hostInterfaces = NumCOREInterfaces();
  // What the library and the rows print (the banner, the runs' progress, the errors) goes to standard error,
  // not into the reference.
  std::fflush(stdout);
  // A copy of the real standard output, kept so that it can be put back. The flush before it sends
  // out buffered text while descriptor 1 still leads there.
  const int out = dup(1);
  dup2(2, 1);
  HostTest::printScriptErrorsOn(stderr);
  PlugInSession session(plugin);
  if (!session.loaded()) {
    std::fprintf(stderr, "kestrix-scriptref: %s\n", session.error().c_str());
    return 2;
  }
  // The global functions the library created, before the rows add their own.
  std::vector<std::u16string> created;
  {
    const std::set<std::u16string> before(hostGlobals.begin(), hostGlobals.end());
    for (const std::u16string& g : globalNames()) {
      Value* v = globalGet(g);
      // Only functions count: a global that holds another kind of value is passed over, as is a
      // name the host had before.
      if (!before.count(g) && v && v->kind == Value::Kind::Function) created.push_back(g);
    }
  }
  // Collected now, while output is diverted, and printed later. A class without parameter blocks
  // gets no entry here.
  std::map<ClassDesc*, ReadBack> readBack;
  for (ClassDesc* cd : session.classes())
    if (auto* cd2 = dynamic_cast<ClassDesc2*>(cd); cd2 && cd2->NumParamBlockDescs() > 0)
      readBack[cd] = readNewObject(cd2);
  // Run after the new objects are read, so those are made in a scene without the rows' nodes.
  const std::vector<std::string> answers = runCallRows();
  // Buffered text of the library must leave before descriptor 1 is switched back, or it would turn
  // up in the reference.
  std::fflush(stdout);
  dup2(out, 1);
  close(out);

  std::printf(
      "# Script reference\n\n"
      "Made by `build/bin/kestrix-scriptref` from the plug-in's own tables and from what the host answers; a "
      "test fails when this file differs from what the program prints (`build/bin/kestrix-scriptref > "
      "docs/scripting.md` after a change). The host program's own script functions are listed in "
      "`platform/host/program/README.md`.\n\n"
      "A script makes an object by its script name (`sim = LiquidSim name:\"Tank\"`) and reads or sets a "
      "parameter by its name (`sim.cellsz = 0.5`; a name that holds a dot through `getProperty sim "
      "\"ecolor_t.ecolor_tp\"` and `setProperty`). A number is clamped into the parameter's range; a value "
      "that "
      "is not finite, and a choice that is none of the parameter's choices, is refused. Colours and points "
      "are "
      "written `[x,y,z]`, colours from 0 to 1. A parameter's default is what a script reads from a new "
      "object; "
      "where the block's table says otherwise, the notes give the table's value and why.\n\n");

  std::printf("## Classes\n\n| script name | also | kind | category | blocks |\n|---|---|---|---|---|\n");
  for (ClassDesc* cd : session.classes()) {
    // Null for a class description of the plain kind, which is then listed with 0 blocks.
    auto* cd2 = dynamic_cast<ClassDesc2*>(cd);
    const std::string also = otherName(cd);
    std::printf("| `%s` | %s | %s | %s | %d |\n", classScriptName(cd).c_str(),
                also.empty() ? "" : ("`" + also + "`").c_str(),
                superClassText(cd->SuperClassID()), cell(utf8(cd->Category() ? cd->Category() : u"")).c_str(),
                cd2 ? cd2->NumParamBlockDescs() : 0);
  }
  std::printf("\n");

  std::set<std::string> reasonsUsed;
  for (ClassDesc* cd : session.classes()) {
    auto* cd2 = dynamic_cast<ClassDesc2*>(cd);
    const bool blocks = cd2 && cd2->NumParamBlockDescs() > 0;
    // Such a class is already in the list above and has nothing more to show.
    if (!blocks && cd->NumInterfaces() == 0) continue;
    std::printf("### %s\n\n", classScriptName(cd).c_str());
    if (blocks && readBack[cd].empty())
      std::printf("Scripts make no object of this class; the defaults are the block's table.\n\n");
    if (cd2)
      for (int b = 0; b < cd2->NumParamBlockDescs(); ++b) {
        // An object that could not be made leaves an empty list, so the index is checked and
        // printBlock gets a null pointer instead.
        const ReadBack& read = readBack[cd];
        printBlock(cd2, cd2->GetParamBlockDesc(b), static_cast<size_t>(b) < read.size() ? &read[b] : nullptr,
                   reasonsUsed);
      }
    for (int i = 0; i < cd->NumInterfaces(); ++i)
      if (FPInterface* fpi = cd->GetInterfaceAt(i))
        printInterface(fpi->GetDesc(), "on the class's objects: `node.INTERFACE.function args`");
  }
  // This has to follow the loop over the classes, since printBlock fills reasonsUsed as it goes.
  for (const DefaultReason& r : kDefaultReasons)
    if (!reasonsUsed.count(std::string(r.className) + "." + r.param))
      fault(std::string(r.className) + "." + r.param +
            " has a reason here but a new object reads its table's default");

  std::printf("## Global interfaces\n\n");
  // Starts where the host's own interfaces ended before the library was attached.
  for (int i = hostInterfaces; i < NumCOREInterfaces(); ++i)
    if (FPInterface* fpi = GetCOREInterfaceAt(i))
      printInterface(fpi->GetDesc(), "global: `INTERFACE.function args`");

  printGlobalFunctions(created, answers);
  std::fflush(stdout);
  // The reference is complete and flushed. Whatever is printed while the library is detached goes
  // to standard error again.
  dup2(2, 1);
  session.detach();
  // Comes after detach, so the library is done with the folder's caches and presets.
  std::filesystem::remove_all(drive);
  // The reference is printed in full even with faults; the exit code tells the caller that it
  // cannot be relied on.
  return faults ? 1 : 0;
}
