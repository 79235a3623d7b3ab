/*
 * Builds a simulation scene around the selected nodes from a setup number. A request first passes
 * the selection check and the number check. A table row and a margin rule then size a simulator
 * grid around the selection's box, and the new simulator's node, parameters and transform go into
 * a context handed to the liquid or the fire steps. The functions outside the unnamed namespace
 * make sources, discharge curves, keys and render presets, mostly from that same context. One hold
 * spans all scene changes of a setup, so they undo together.
 */
#include "max/toolbar/QuickSetupsMax.h"

#include <cmath>

#include "max/helpers/DischargeModifier.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/SourceParams.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/PresetTable.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/toolbar/QuickSetupSteps.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/Control.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "shading/KestrixParams.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

// One setup's fixed inputs. The name ends the undo entry's text, liquid picks the simulator class
// and the steps, targetCells and sceneScale go to the grid fitting, and solid is written to each
// selected node once the simulator exists, except for setups 7 and 8.
struct QuickSetupRow {
  const char* name;
  bool liquid;
  unsigned long long targetCells;
  float sceneScale;
  int solid;
};

// Indexed by setup number; 20 is no setup.
const QuickSetupRow kQuickSetupRows[22] = {
    {"Fire", false, 200000, 2.0f, 1},
    {"Burning Fuel with Smoke", false, 14000, 5.0f, 1},
    {"Explosion", false, 10000, 2.0f, 1},
    {"Gasoline Explosion", false, 50000, 50.0f, 1},
    {"Large Smoke", false, 50000, 20.0f, 1},
    {"Cold Smoke", false, 40000, 1.3f, 1},
    {"Cigarette Smoke", false, 20, 0.04f, 1},
    {"Candle", false, 1000, 0.04f, 0},
    {"Clouds", false, 4000000, 20.0f, 0},
    {"Tap Water", true, 50000, 0.2f, 1},
    {"Milk", true, 60000, 0.22f, 1},
    {"Beer", true, 150000, 0.1f, 1},
    {"Coffee", true, 100000, 0.07f, 1},
    {"Honey", true, 60000, 0.05f, 1},
    {"Liquid Chocolate", true, 60000, 0.05f, 1},
    {"Blood Splatter", true, 40000, 0.25f, 1},
    {"Paints", true, 40000, 0.5f, 1},
    {"Ink in Water", false, 40000, 0.2f, 0},
    {"Waterfall", true, 100000, 5.0f, 1},
    {"Ocean", true, 200000, 25.0f, 1},
    {nullptr, false, 0, 0.0f, 0},
    {"Waves", true, 400000, 4.0f, 1},
};

// The margins added to the selection's box before fitting: -x, +x, -y, +y, -z, +z.
void quickSetupMargins(int number, const QuickSetupContext& c, float out[6]) {
  // With s = (2, 4, 3) and a height of 3, m is 3 and len is about 5.39. Setup 0 then gets 1.5 on
  // each side, 0 below and 1.5 above, while setup 9 gets 2.1 on each side, about 15.1 below and
  // 2.1 above.
  const Point3& s = c.selection.size;
  const float m = c.meanXY, h = c.height, len = c.length, sxy = s.x + s.y;
  float lateral = 0.0f, below = 0.0f, above = 0.0f;
  switch (number) {
    case 0: lateral = m / 2, below = 0, above = (h + m) / 4; break;
    // The 0.2 below is a fixed distance, unlike the other non-zero margins, which grow with the
    // selection.
    case 1: lateral = 1.85f * m, below = 0.2f, above = 0.55f * (h + m); break;
    case 2: lateral = 3 * m, below = 0, above = 1.5f * (h + m); break;
    case 3: lateral = 2 * m, below = h / 2, above = h + m; break;
    case 4: lateral = m / 2, below = 0, above = (h + m) / 4; break;
    case 5: lateral = m / 2, below = 1.5f * len, above = m / 2; break;
    case 6: lateral = 20 * m, below = 4 * len, above = 60 * m; break;
    case 7: lateral = m, below = m, above = 2 * m + 2 * h; break;
    // Here x and y each get a tenth of their own extent, which the single lateral value cannot
    // express, so this case fills out itself and returns. A box of 10 by 4 by 2 gets margins 1, 1,
    // 0.4, 0.4, 0.2, 0.2.
    case 8: {
      const Box3& b = c.selection.box;
      const float x = 0.1f * (b.pmax.x - b.pmin.x), y = 0.1f * (b.pmax.y - b.pmin.y);
      const float margins[6] = {x, x, y, y, 0.1f * h, 0.1f * h};
      for (int i = 0; i < 6; ++i) out[i] = margins[i];
      return;
    }
    case 9: lateral = 0.35f * sxy, below = 2.8f * len, above = 0.35f * sxy; break;
    case 10: lateral = 0.35f * sxy, below = 1.33f * len, above = 0.35f * sxy; break;
    case 11: lateral = 0.35f * sxy, below = 2.8f * len, above = 0.35f * sxy; break;
    case 12: lateral = 0.15f * sxy, below = 1.25f * len, above = 0.15f * sxy; break;
    case 13: lateral = 0.35f * sxy, below = 1.33f * len, above = 0.35f * sxy; break;
    case 14: lateral = 0.35f * sxy, below = 1.05f * len, above = 0.35f * sxy; break;
    case 15: lateral = 2 * m, below = 2.2f * len, above = 0.6f * m; break;
    case 16: lateral = 1.3f * m, below = 1.82f * len, above = 1.3f * m; break;
    case 17: lateral = 1.7f * m, below = 3.23f * len, above = 0.85f * m; break;
    case 18: lateral = m, below = 3 * len, above = m; break;
    default: lateral = 2 * m, below = 0.3f * m, above = 0.3f * m; break;  // 19 and 21
  }
  const float margins[6] = {lateral, lateral, lateral, lateral, below, above};
  for (int i = 0; i < 6; ++i) out[i] = margins[i];
}

// The number indexes the table directly, so it must already be checked, and it must not be 20,
// whose row has no name for the undo text.
void runQuickSetup(int number, const QuickSetupSelection& selection) {
  const QuickSetupRow& row = kQuickSetupRows[number];
  Interface* ip = GetCOREInterface();
  QuickSetupContext c;
  c.number = number;
  c.selection.nodes = selection.nodes;
  c.selection.box = selection.box;
  c.selection.size = selection.size;
  const Point3& s = selection.size;
  c.length = Length(s);
  c.meanXY = (s.x + s.y) / 2;
  c.height = selection.box.pmax.z - selection.box.pmin.z;
  float margins[6];
  quickSetupMargins(number, c, margins);

  // The hold opens before the first node is touched, so that changes to the selected nodes are
  // undone along with the new simulator.
  theHold.Begin();
  // These two setups clear the solid flag before the grid is fitted, whether or not a simulator
  // results; the loop after the fitting therefore leaves them out.
  if (number == 7 || number == 8) {
    for (INode* node : c.selection.nodes) {
      setNodeSolid(node, 0);
      if (number == 8) {
        // Clouds stand for the shape they emit from: shown as a box and left out of renders.
        node->BoxMode(TRUE);
        node->SetRenderable(FALSE);
      }
    }
  }
  ClassDesc2* desc = row.liquid ? getLiquidSimObjMaxDesc() : getFireSimObjMaxDesc();
  Object* object = fitSimulatorGrid(desc->SuperClassID(), desc->ClassID(), c.selection.box, s, row.targetCells,
                                    row.sceneScale, margins, c.simNode);
  // Without both an object and its node no steps run and the selection stays as it was, but the
  // views are still redrawn and the hold is still accepted.
  if (object && c.simNode) {
    c.simulator = dynamic_cast<BaseSimObjMax*>(object);
    auto* params = static_cast<KestrixParamsInterface2*>(object->GetInterface(KestrixIds::kParamsInterface2));
    // Index 1 gives the simulation parameters and index 0 the render parameters. Both stay null
    // when the object lacks the interface, so users of the context have to check them.
    c.sim = params ? params->getParams(1) : nullptr;
    c.render = params ? params->getParams(0) : nullptr;
    c.simTM = c.simNode->GetNodeTM(0);
    if (number != 7 && number != 8)
      for (INode* node : c.selection.nodes) setNodeSolid(node, row.solid);
    if (row.liquid)
      runLiquidQuickSetup(c);
    else
      runFireQuickSetup(c);
    // FALSE holds back a redraw for the deselection; the single redraw below shows the finished
    // scene with the simulator alone selected.
    ip->ClearNodeSelection(FALSE);
    ip->SelectNode(c.simNode, 1);
  }
  ip->RedrawViews(0, REDRAW_NORMAL);
  theHold.Accept((KyxString("Tavix Kestrix: Setup ") + row.name).getWide());
}

}  // namespace

// The emitters may differ from the selection, but the box passed on is still that of the whole
// selection. The context needs its number and simTM set, so the simulator has to exist first.
Object* makeQuickSetupSourceFor(QuickSetupContext& c, const KyxArray<INode*>& emitters, float scale) {
  const bool liquid = kQuickSetupRows[c.number].liquid;
  ClassDesc2* desc = liquid ? getKestrixSourceMaxLQDesc() : getKestrixSourceMaxDesc();
  Object* source =
      createSourceNode(desc->SuperClassID(), desc->ClassID(), c.simTM, emitters, c.selection.box, scale);
  setObjectParam(source, "ifnotsolid", 2);
  return source;
}

Object* makeQuickSetupSource(QuickSetupContext& c, float scale) {
  return makeQuickSetupSourceFor(c, c.selection.nodes, scale);
}

// Gives the source parameter named by link a discharge modifier whose curve 7 runs from (-1, 1) to
// (b, 0). Nothing happens when the source is of another class, the name is unknown or no modifier
// can be had.
void setStandardDischargeCurve(Object* source, const char* link, float b) {
  auto* owner = dynamic_cast<KestrixSourceMax*>(source);
  if (!owner) return;
  ParamID linkParam = -1;
  // The search ends at the first parameter block that knows the name; -1 means not found yet.
  for (int i = 0; i < owner->NumParamBlocks() && linkParam == -1; ++i)
    linkParam = getParamIdByName(owner->GetParamBlock(i), link);
  if (linkParam == -1) return;
  INode* modifierNode = owner->goToOrCreateModifier(linkParam, false);
  auto* modifier = modifierNode ? dynamic_cast<DischargeModifier*>(modifierNode->GetObjectRef()) : nullptr;
  if (!modifier) return;
  setObjectParam(modifier, "affectby", 7);
  setObjectParam(modifier, "affectspace", 2);
  // The curve gets its two points before indexes 0 and 1 are written.
  modifier->setCurvePointCount(7, 2);
  modifier->setCurvePoint(7, 0, -1.0f, 1.0f, 1);
  modifier->setCurvePoint(7, 1, b, 0.0f, 1);
}

void setKeyedNumber(Animatable* object, const char* name, std::initializer_list<std::pair<int, double>> keys) {
  AnimateKeysGuard keysGuard;
  // Keys are given in frames and the host counts in ticks: at 160 ticks per frame, frame 10 is
  // written at 1600. The guard lives until the loop is done, so each write falls under it.
  for (const auto& [frame, value] : keys) setObjectParam(object, name, value, frame * GetTicksPerFrame());
}

void applyQuickSetupPreset(QuickSetupContext& c, int preset) {
  if (!c.render) return;
  PresetManager::PresetTable presets;
  // The preset goes first, so that the density scale and the viewport switch set below win over
  // whatever it wrote.
  presets.applyPreset(0, preset, c.render);
  const float cellSize = c.sim ? c.sim->getFloat("cellsz", 0, 0) : 0.0f;
  // A cell size of 0.5 gives a scale of 2. With no simulation parameters or no positive size the
  // scale is left alone, which also avoids a division by zero.
  if (cellSize > 0.0f) setNumber(c.render, "basedensityscale", 1.0 / cellSize);
  setNumber(c.render, "gpu_viewport", 1);
}

KyxString QuickSetupsMax::doQuickSetup(int number, bool quiet) {
  QuickSetupSelection selection;
  KyxString message;
  // The selection is checked before the number, so with an unusable selection even a bad number
  // gets the selection's message.
  if (checkQuickSetupSelection(selection.nodes, selection.box, selection.size, message, quiet) == 0)
    return message;
  // The bounds match the 22 table rows and have to change with them.
  if (number < 0 || number > 21) {
    message.format("The quick setup id %d matches no valid quick setup.", number);
    return message;
  }
  if (number != 20) runQuickSetup(number, selection);
  return message;
}

KYXUtils::KyxString quickSetupFromScript(int number) {
  return QuickSetupsMax().doQuickSetup(number, true);
}
