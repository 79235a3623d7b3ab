// kestrix-scriptref: prints the script reference (docs/scripting.md) of a plug-in library from the library's
// own tables: it attaches the library as the host does, then lists every class the library gives the host
// with its parameter blocks, the function-publishing interfaces of those classes and the global ones the
// library registered, and the global functions the library created. The arguments and errors of the global
// functions are not in any table the library hands the host, so they are written below; a function the
// library creates without a line here, or a line for a function it does not create, is an error (exit 1), so
// the reference cannot fall behind the library.
//
//   kestrix-scriptref [-p PLUGIN]     (kestrix.dll by default)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/WideFormat.h"
#include "platform/host/program/PlugInSession.h"
#include "platform/win32/TestHooks.h"

namespace {

struct GlobalFunctionText {
  const char* name;
  const char* arguments;
  const char* result;
  const char* errors;
};

// Arguments in brackets are optional. "node" is a simulator's node ($Name or the value a constructor gave).
// The grid functions work in two forms: inside a simulation's hooks on the running solver, or at any time on
// the cache frame the simulator shows, when the simulator's node comes first.
const GlobalFunctionText kGlobalFunctions[] = {
    {"A_Inject", "[node], position, amount, [temperature], [smoke], [velocity], [colour]", "ok",
     "no running simulation and no node; on a cache frame it does nothing"},
    {"A_SetSystem", "[node], system: \"obj\"/\"object\" (0), \"world\" (1), \"core\" (2) or an integer", "ok",
     "\"Invalid reference system\" for another value"},
    {"A_SetV", "[node], x, y, z (cell), velocity [vx,vy,vz]", "ok", "as A_GetT"},
    {"A_SetRGB", "[node], x, y, z (cell), colour [r,g,b]", "ok", "as A_GetT"},
    {"A_SetT", "[node], x, y, z (cell), temperature", "ok", "as A_GetT"},
    {"A_SetSm", "[node], x, y, z (cell), smoke", "ok", "as A_GetT"},
    {"A_SetFl", "[node], x, y, z (cell), fuel", "ok", "as A_GetT"},
    {"A_StartSim", "node, [cache path or \"\"], [frame to restore]", "ok",
     "\"A_StartSim: Not a Kestrix object! NAME\"; the run control's refusal text (a second run, bad settings)"},
    {"A_StopSim", "node", "ok", "\"A_StopSim: Not a Kestrix object! NAME\""},
    {"A_PauseSim", "node", "ok", "\"A_PauseSim: Not a Kestrix object! NAME\""},
    {"A_ResumeSim", "node", "ok", "\"A_ResumeSim: Not a Kestrix object! NAME\""},
    {"A_Wait", "[node]: waits while the node's (or the running) simulation runs", "ok",
     "\"A_Wait: No simulations are running at the moment!\" without node and run"},
    {"A_Exec", "node, command (1: histogram of a channel to the clipboard), [channel, [minimum, maximum]]", "ok",
     "\"A_Exec: Not a Kestrix object\""},
    {"A_CreateParticle", "particle-system name, position, [value], [velocity]", "ok",
     "only inside a simulation's hooks"},
    {"A_Freeze", "x, y, z (cell)", "ok", "only inside a simulation's hooks"},
    {"A_Unfreeze", "x, y, z (cell)", "ok", "only inside a simulation's hooks"},
    {"A_SaveAnim", "[file path] (default \"C:\\TavixKestrix\\kxsceneparams.anm\")", "ok",
     "\"Can't open the file\""},
    {"A_QuickSetup", "quick-setup number, applied to the selected nodes", "ok", "the quick setup's refusal text"},
    {"A_GetGridSize", "[node], channel name (not used)", "[x,y,z] cell counts", "as A_GetT"},
    {"A_GetV", "[node], position", "[vx,vy,vz] velocity", "as A_GetT"},
    {"A_GetRGB", "[node], position", "[r,g,b] colour", "as A_GetT"},
    {"A_GetT", "[node], position", "temperature (kelvin)",
     "\"NAME: Without a running simulator, you need to provide the simulator node as the 1st argument!\"; "
     "\"No loaded cache data\"; \"Unavailable outside the simulation callbacks\""},
    {"A_GetSm", "[node], position", "smoke", "as A_GetT"},
    {"A_GetFl", "[node], position", "fuel", "as A_GetT"},
    {"A_LoadRenderPreset", "node, preset file (.tpr)", "ok", "\"FP_LoadRenderPreset: Not a Kestrix object! NAME\""},
    {"A_SaveRenderPreset", "node, preset file (.tpr)", "ok", "the writer's error text"},
    {"A_LoadSimPreset", "node, preset file", "ok", "\"FP_LoadSimulationPreset: Not a Kestrix object! NAME\""},
    {"A_SaveSimPreset", "node, preset file", "ok", "the writer's error text"},
    {"A_ConvertToLiquid", "none: converts the selected fire/smoke or mixed simulator into a liquid one", "ok",
     "the refusal texts (no simulator selected, a running simulation)"},
    {"A_CreateDummyCenterOfMass", "node: adds a centre-of-mass helper to a body", "the helper's node", ""},
    {"A_DestroyDummyCenterOfMass", "node: removes the body's centre-of-mass helper", "ok", ""},
    {"KYXObjProp", "none: opens the properties of the selected nodes that can be bodies", "ok", ""},
    {"KYXShowExportParticlesDialog",
     "none: opens the particle export dialog for the selected simulator; with any of system:, path: (a template "
     "whose file name holds #), first:, last:, channels: it exports without the dialog, the rest as the dialog's "
     "defaults",
     "ok; with arguments the number of files written",
     "no simulator selected; an unknown system or channel; nothing written"},
    {"kyxAddNodeProps", "[node] (else the first selected), [set: node properties]", "the node's properties",
     "undefined without node"},
    {"kyxGetNodeProps", "[node] (else the first selected)", "the node's properties or undefined", ""},
    {"kyxRemoveNodeProps", "[node] (else the first selected)", "ok", ""},
};

std::string utf8(const std::u16string& s) {
  return HostText::toUtf8(s);
}

std::string number(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string pointText(const Point3& p) {
  return "[" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + "]";
}

std::string typeText(int type) {
  const std::string prefix = is_tab(type) ? "array of " : "";
  switch (base_type(type)) {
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
    case TYPE_VOID: return "nothing";
    default: return prefix + "type " + std::to_string(type);
  }
}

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
    case TYPE_FILENAME: {
      std::string s = utf8(d.def_s);
      // A default of several lines (a script template) is only sized here.
      if (s.find('\n') != std::string::npos || s.size() > 60)
        return "(a text of " + std::to_string(s.size()) + " characters)";
      return "\"" + s + "\"";
    }
    default:
      return "";
  }
}

// A table cell: a bar would end the cell.
std::string cell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

std::string scriptName(const std::string& internal) {
  std::string s = internal;
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

// A script names a class by its internal name or by its class name; a name with a blank cannot be written.
std::string classScriptName(ClassDesc* cd) {
  const std::string name = utf8(cd->ClassName());
  if (name.find(' ') == std::string::npos || !cd->InternalName()) return name;
  return utf8(cd->InternalName());
}

std::string otherName(ClassDesc* cd) {
  const std::string first = classScriptName(cd);
  const std::string internal = cd->InternalName() ? utf8(cd->InternalName()) : std::string();
  return internal.empty() || internal == first || internal.find(' ') != std::string::npos ? "" : internal;
}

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

void printBlock(ParamBlockDesc2* pb) {
  std::printf("Block \"%s\" (%d parameters):\n\n", utf8(pb->int_name).c_str(), pb->Count());
  std::printf("| parameter | type | default | range | notes |\n|---|---|---|---|---|\n");
  for (int i = 0; i < pb->Count(); ++i) {
    const ParamDef& d = pb->GetParamDefByIndex(i);
    std::string notes;
    if (d.flags & P_READ_ONLY) notes += "read-only for scripts; ";
    if (d.flags & P_ANIMATABLE) notes += "animatable; ";
    if (is_tab(d.type) && d.tab_size > 0) notes += std::to_string(d.tab_size) + " elements at first; ";
    if (!d.items.empty()) {
      notes += "one of " + std::to_string(d.items.size()) + " choices";
      if (!d.item_values.empty()) {
        notes += " (";
        for (size_t k = 0; k < d.item_values.size(); ++k)
          notes += (k ? ", " : "") + std::to_string(d.item_values[k]);
        notes += ")";
      } else {
        notes += " (0 to " + std::to_string(d.items.size() - 1) + ")";
      }
      notes += "; ";
    }
    if (!d.display_name.empty()) notes += "shown as \"" + utf8(d.display_name) + "\"; ";
    if (notes.size() >= 2) notes.resize(notes.size() - 2);
    const std::string range = d.has_range ? number(d.range_low) + " to " + number(d.range_high) : "";
    std::printf("| `%s` | %s | %s | %s | %s |\n", cell(scriptName(utf8(d.int_name))).c_str(),
                typeText(d.type).c_str(), cell(defaultText(d)).c_str(), range.c_str(), cell(notes).c_str());
  }
  std::printf("\n");
}

// how holds INTERFACE where the interface's name goes.
void printInterface(FPInterfaceDesc* desc, std::string how) {
  const std::string name = utf8(desc->internal_name);
  if (size_t at = how.find("INTERFACE"); at != std::string::npos) how.replace(at, 9, name);
  std::printf("Interface `%s` (%s):\n\n", name.c_str(), how.c_str());
  std::printf("| function | arguments | result |\n|---|---|---|\n");
  for (int i = 0; i < desc->NumFunctions(); ++i) {
    const FPFunctionDef* f = desc->GetFnDefByIndex(i);
    std::string args;
    for (const FPParamDef& p : f->params)
      args += (args.empty() ? "" : ", ") + utf8(p.internal_name) + " (" + typeText(p.type) + ")";
    std::printf("| `%s` | %s | %s |\n", utf8(f->internal_name).c_str(), args.empty() ? "none" : args.c_str(),
                typeText(f->result_type).c_str());
  }
  std::printf("\n");
}

int usage() {
  std::fprintf(stderr, "usage: kestrix-scriptref [-p PLUGIN]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = "kestrix.dll";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-p") && i + 1 < argc) plugin = argv[++i];
    else return usage();
  }
  // The plug-in's own log goes where a run's would; nothing of it belongs in the reference.
  HostTest::setTitledLogSink([](DWORD, const std::string&, const std::string&) {});
  // The host's own built-ins are made by its first script.
  ExecuteMAXScriptScript(u"", 0, TRUE);
  const std::vector<std::u16string> hostGlobals = globalNames();
  const int hostInterfaces = NumCOREInterfaces();
  // What the library prints while it attaches (its banner) goes to standard error, not into the reference.
  std::fflush(stdout);
  const int out = dup(1);
  dup2(2, 1);
  PlugInSession session(plugin);
  std::fflush(stdout);
  dup2(out, 1);
  close(out);
  if (!session.loaded()) {
    std::fprintf(stderr, "kestrix-scriptref: %s\n", session.error().c_str());
    return 2;
  }

  std::printf(
      "# Script reference\n\n"
      "Made by `build/bin/kestrix-scriptref` from the plug-in's own tables; a test fails when this file "
      "differs from what the program prints (`build/bin/kestrix-scriptref > docs/scripting.md` after a change).\n\n"
      "A script makes an object by its script name (`sim = LiquidSim name:\"Tank\"`) and reads or sets a "
      "parameter by its name (`sim.cellsz = 0.5`). A number is clamped into the parameter's range; a value that "
      "is not finite is refused. Colours and points are written `[x,y,z]`, colours from 0 to 1.\n\n");

  std::printf("## Classes\n\n| script name | also | kind | category | blocks |\n|---|---|---|---|---|\n");
  for (ClassDesc* cd : session.classes()) {
    auto* cd2 = dynamic_cast<ClassDesc2*>(cd);
    const std::string also = otherName(cd);
    std::printf("| `%s` | %s | %s | %s | %d |\n", classScriptName(cd).c_str(),
                also.empty() ? "" : ("`" + also + "`").c_str(),
                superClassText(cd->SuperClassID()), cell(utf8(cd->Category() ? cd->Category() : u"")).c_str(),
                cd2 ? cd2->NumParamBlockDescs() : 0);
  }
  std::printf("\n");

  for (ClassDesc* cd : session.classes()) {
    auto* cd2 = dynamic_cast<ClassDesc2*>(cd);
    const bool blocks = cd2 && cd2->NumParamBlockDescs() > 0;
    if (!blocks && cd->NumInterfaces() == 0) continue;
    std::printf("### %s\n\n", classScriptName(cd).c_str());
    if (cd2)
      for (int b = 0; b < cd2->NumParamBlockDescs(); ++b) printBlock(cd2->GetParamBlockDesc(b));
    for (int i = 0; i < cd->NumInterfaces(); ++i)
      if (FPInterface* fpi = cd->GetInterfaceAt(i))
        printInterface(fpi->GetDesc(), "on the class's objects: `node.INTERFACE.function args`");
  }

  std::printf("## Global interfaces\n\n");
  for (int i = hostInterfaces; i < NumCOREInterfaces(); ++i)
    if (FPInterface* fpi = GetCOREInterfaceAt(i))
      printInterface(fpi->GetDesc(), "global: `INTERFACE.function args`");

  std::printf("## Global functions\n\n| function | arguments | result | errors |\n|---|---|---|---|\n");
  const std::set<std::u16string> before(hostGlobals.begin(), hostGlobals.end());
  std::map<std::string, const GlobalFunctionText*> texts;
  for (const GlobalFunctionText& t : kGlobalFunctions) {
    std::string key = t.name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    texts[key] = &t;
  }
  int missing = 0;
  std::set<std::string> listed;
  for (const std::u16string& g : globalNames()) {
    if (before.count(g)) continue;
    Value* v = globalGet(g);
    if (!v || v->kind != Value::Kind::Function) continue;
    const std::string key = utf8(g);
    auto it = texts.find(key);
    if (it == texts.end()) {
      std::fprintf(stderr, "kestrix-scriptref: the plug-in creates %s, which has no line here\n",
                   utf8(v->text).c_str());
      ++missing;
      continue;
    }
    listed.insert(key);
    const GlobalFunctionText& t = *it->second;
    std::printf("| `%s` | %s | %s | %s |\n", t.name, cell(t.arguments).c_str(), cell(t.result).c_str(),
                cell(t.errors).c_str());
  }
  for (const auto& [key, t] : texts)
    if (!listed.count(key)) {
      std::fprintf(stderr, "kestrix-scriptref: %s has a line here but the plug-in does not create it\n", t->name);
      ++missing;
    }
  std::printf(
      "\nEvery function also raises the host's argument-count error with too few arguments and its conversion "
      "error for an argument of the wrong kind; \"NAME: Not a Kestrix object! NODE\" names a node that is no "
      "simulator.\n");
  std::fflush(stdout);
  dup2(2, 1);
  session.detach();
  return missing ? 1 : 0;
}
