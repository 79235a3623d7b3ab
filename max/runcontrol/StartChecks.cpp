/*
 * Decides whether a simulator may start its run, through two separate entry points.
 * checkSimulatorBeforeStart branches on the simulator's kind, gathers lines of text about doubtful
 * sources, shows them and still lets the run go on; on the way it may rewrite parameters of the
 * simulator, its renderer and the sources. unsoundStartReason only reads the scene and returns the
 * first reason against a run as text, leaving its display to the caller. Both read the scene at
 * fixed times: source parameters at time 0, node transforms at the start of the run.
 */
#include "max/runcontrol/StartChecks.h"

#include <cmath>

#include "gui/win32/MessageBox.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/StepSceneSetUp.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimParamIds.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

using KYXUtils::KyxString;

namespace {

constexpr const char* kLiquidAboveOne =
    " has liquid value above 1 - please use a Kestrix LiquidSrc instead!\n";

// Gives null for a null node or a node without an object, and the class tests below accept that
// null. The base object is the one beneath any modifiers, so a modified source is still recognised
// by its class ID.
Object* startBaseObjectOf(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? obj->FindBaseObject() : nullptr;
}

// A source's parameter at time 0, by name; 0 when it has none.
float sourceFloat(Object* source, const char* name) {
  IParamBlock2* pb = source ? source->GetParamBlock(0) : nullptr;
  // The lookup has to give -1 for a null block too, because only the id is tested before pb is
  // used.
  const ParamID id = getParamIdByName(pb, name);
  return id == -1 ? 0.0f : pb->GetFloat(id);
}
bool sourceSwitch(Object* source, const char* name) {
  IParamBlock2* pb = source ? source->GetParamBlock(0) : nullptr;
  const ParamID id = getParamIdByName(pb, name);
  return id != -1 && pb->GetInt(id) != 0;
}

bool isFireSource(Object* o) {
  return o && o->ClassID() == KestrixIds::kKestrixSourceMaxClassId;
}

bool isLiquidSource(Object* o) {
  return o && o->ClassID() == KestrixIds::kKestrixSourceMaxLQClassId;
}

// The temperature counts only while the source's uset switch is on. The limit leaves a margin over
// 1: a value of 1.05 draws no line, 1.2 does.
bool liquidAboveOne(Object* source) {
  return isFireSource(source) && sourceSwitch(source, "uset") && sourceFloat(source, "temperature") > 1.1f;
}

// The sources of the scene that affect the simulator, with their nodes.
template <class F>
void forEachAffectingSource(SimComponentMax* sim, INode* simNode, F f) {
  // The callback gets the node for its name and the base object for its parameters. The object can
  // be null, so a callback must test its class before relying on it.
  INodeTab sources;
  collectSceneSources(sources);
  for (int i = 0; i < sources.Count(); ++i)
    if (sim->getSourceAffectingSim(simNode, sources[i])) f(sources[i], startBaseObjectOf(sources[i]));
}

void append(KyxString& text, INode* node, const char* line) {
  text = text + KyxString(node->GetName()).c_str() + line;
}

bool finitePoint(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The refusal for a node whose transform at t is not finite; empty for a sound one. A body, emitter or grid
// placed there would be voxelised nowhere: the run would go on and nothing of it would act.
KyxString unsoundPlacement(INode* node, TimeValue t) {
  // Row 3 of the matrix holds the translation and rows 0 to 2 the rotation and scale. The position
  // is tested first because its message can show the user the offending numbers.
  const Matrix3 tm = node->GetNodeTM(t);
  const Point3 position = tm.GetRow(3);
  const KyxString name(node->GetName());
  if (!finitePoint(position)) {
    // A NaN's sign bit says nothing to the user.
    const auto text = [](float v) {
      return std::isnan(v) ? KyxString("nan") : KYXUtils::formatString("%g", double(v));
    };
    return KYXUtils::formatString(
        "The node \"%s\" is at the position [%s, %s, %s], which is not a finite position!\nPlease move it "
        "to a finite position before starting the simulation.",
        name.c_str(), text(position.x).c_str(), text(position.y).c_str(), text(position.z).c_str());
  }
  for (int row = 0; row < 3; ++row)
    if (!finitePoint(tm.GetRow(row)))
      return KYXUtils::formatString(
          "The node \"%s\" has a rotation or scale that is not finite!\nPlease give it a finite transform "
          "before starting the simulation.",
          name.c_str());
  return KyxString();
}

}  // namespace

int checkSimulatorBeforeStart(BaseSimObjMax* simulator, INode* simNode, KyxString* warnings) {
  SimComponentMax* sim = simulator ? simulator->simComp() : nullptr;
  // Without a component there is nothing to run, so the start is refused without a message and
  // warnings stays untouched.
  if (!sim) return 0;
  KyxString collected;
  switch (simulator->kind()) {
    case BaseSimObjMax::kFireSmoke:
      forEachAffectingSource(sim, simNode, [&](INode* node, Object* source) {
        if (isLiquidSource(source) && sourceSwitch(source, "liquidmode"))
          append(collected, node,
                 " is a Kestrix LiquidSrc and might not work properly with a FireSmokeSim.\n");
      });
      if (collected.length() > 0) sim->messageBoxDontShow(collected.c_str(), 30, 1);
      break;
    case BaseSimObjMax::kLiquid:
      forEachAffectingSource(sim, simNode, [&](INode* node, Object* source) {
        if (liquidAboveOne(source)) append(collected, node, kLiquidAboveOne);
      });
      if (collected.length() > 0) showMessageBox(collected.c_str(), MB_OK | MB_ICONEXCLAMATION);
      // Set on each liquid start, whether or not a warning was shown.
      sim->setInt("advtype", 0, 4, 0);
      break;
    case BaseSimObjMax::kMixed: {
      // Zeroing the value after the notice is what keeps the notice from coming back: 0.25 is
      // reported once and stored as 0, and the next start passes this test.
      if (sim->getFloat("adv step", 0, 0) > 0.01f) {
        sim->messageBoxDontShow(
            "The simulation setup uses automatic Steps Per Frame (SPF) adjustment!\nThis mode is deprecated "
            "and the "
            "SPF was converted to an integer.\nYou might need to increase the SPF if the liquid starts "
            "boiling or "
            "the smoke starts forming grain artifacts.",
            2, 1);
        sim->setFloat("adv step", 0, 0.0f, 0);
      }
      // A value of 2 or more needs the conversion, 1 goes straight to the source checks below, and
      // 0 skips them.
      if (sim->getInt("liquid", 0, 0) > 1) {
        const char* question =
            "The simulation setup uses a liquid channel other than temperature!\nThis feature is no longer "
            "supported "
            "and the simulation cannot be started this way.\nWould you like to automatically convert it?";
        // Any answer but Yes refuses the start before the conversion has touched a source or
        // parameter. The step setting above may already have been zeroed, and warnings is not
        // written.
        if (showMessageBox(question, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return 0;
        INodeTab sources;
        collectSceneSources(sources);
        // The conversion takes in all collected fire sources, not just those affecting this
        // simulator, so sources used by another simulator are switched as well.
        for (int i = 0; i < sources.Count(); ++i)
          if (Object* object = startBaseObjectOf(sources[i]); isFireSource(object))
            if (auto* source = dynamic_cast<SceneSource*>(object)) source->switchToLiquidMode();
        sim->setInt("keep sm", 0, 0, 0);
        sim->setInt("keep_fl", 0, 0, 0);
        sim->setInt("keep t", 0, 1, 0);
        // With 1 stored, the question is not asked at the next start, and the read below sees the
        // new value, so the freshly converted sources are still checked in this one.
        sim->setInt("liquid", 0, 1, 0);
        RendComponentMaxGUI* rend = simulator->rendComp();
        rend->setInt("sarg", 0, 1, 0);
        rend->setFloat("surflevel", 0, 0.5f, 0);
        rend->setFloat("prv_t_threshold", 0, 0.1f, 0);
        rend->setFloat("prv_t_threshold2", 0, 0.9f, 0);
        rend->setFloat("prv_plank_t", 0, 0.0f, 0);
      }
      // This leaves the switch, not the function: the start is still allowed and warnings receives
      // an empty text.
      if (sim->getInt("liquid", 0, 0) == 0) break;
      forEachAffectingSource(sim, simNode, [&](INode* node, Object* source) {
        if (liquidAboveOne(source)) append(collected, node, kLiquidAboveOne);
        if (isFireSource(source) && sourceSwitch(source, "usefl"))
          append(collected, node, " - Kestrix does not support liquid fuel since version 2.0!\n");
      });
      if (collected.length() > 0) showMessageBox(collected.c_str(), MB_OK | MB_ICONEXCLAMATION);
      break;
    }
  }
  // The caller's text is replaced, and becomes empty when no source was reported. Only the source
  // lines go in, not the notice about the steps per frame.
  if (warnings) *warnings = collected;
  return 1;
}

// The tests run from cheap to costly, and the first failure is returned. Times are in ticks and
// are divided down to frames for the message: at 160 ticks per frame, a stop of 1600 and a start
// of 3200 read as frames 10 and 20.
KyxString unsoundStartReason(SimComponentMax& sim, INode* simNode) {
  TimeValue start = 0, stop = 0;
  sim.getStartStopTimes(start, stop);
  const int tpf = GetTicksPerFrame();
  if (stop < start)
    return KYXUtils::formatString(
        "The stop frame %d lies before the start frame %d!\nPlease set a stop frame at or after the start "
        "frame.",
        stop / tpf, start / tpf);
  // A cell size of 0 or below is held as the least cell size; no grid the user meant has cells that small,
  // and the counts that a cell size rescales would run to the largest the grid takes.
  const float cellSize = sim.getFloat("cellsz", start, 0);
  // Written as a negated comparison so that a NaN cell size is refused too; with <= it would pass.
  // A size exactly at the least value is refused as well.
  if (!(cellSize > SimPB::kLeastCellSize))
    return KYXUtils::formatString(
        "The cell size %g is too small to simulate!\nA cell size of 0 or below is held as %g, the least the "
        "simulator takes. Please set a cell size above %g before starting the simulation.",
        double(cellSize), double(SimPB::kLeastCellSize), double(SimPB::kLeastCellSize));
  // Without a node there is no placement to test and no inclusion to ask about, so only the time
  // range and cell size have been checked.
  if (simNode == nullptr) return KyxString();
  KyxString reason = unsoundPlacement(simNode, start);
  if (reason.length() > 0) return reason;
  KYXUtils::KyxArray<INode*> nodes;
  collectSceneNodes(GetCOREInterface()->GetRootNode(), nodes);
  for (INode* node : nodes) {
    // The simulator's own node was tested above. Nodes it does not include cannot affect the run,
    // so a broken transform on one of them must not block the start.
    if (node == simNode || !sim.isNodeIncluded(simNode, node)) continue;
    reason = unsoundPlacement(node, start);
    if (reason.length() > 0) return reason;
  }
  return KyxString();
}
