#include "max/runcontrol/ScriptHooks.h"

#include <cstdio>

#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimParamIds.h"
#include "platform/host/INode.h"
#include "platform/host/MAXScript.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace ScriptHooks {

namespace {

// The script source value of a plug-in's own texts.
constexpr int kScriptSource = 1;

std::u16string widenAscii(const char* text) {
  std::u16string out;
  for (const char* c = text; *c != 0; ++c)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return out;
}

// Begin and end report their errors to the user; step and frame, which run thousands of times, only log them.
void run(const std::u16string& text, bool quiet) {
  ExecuteMAXScriptScript(text.c_str(), kScriptSource, quiet ? TRUE : FALSE, nullptr, TRUE);
}

bool enabled(SimComponentMax* component, INode* node) {
  return component != nullptr && node != nullptr && component->simPB != nullptr &&
         component->simPB->GetInt(SimPB::use_script, 0) != 0;
}

// this, dt and t of a step or frame hook, from the running core (zeros without one).
std::u16string stepHeader(SimComponentMax* component, INode* node) {
  double dt = 0.0;
  double t = 0.0;
  if (component->solver != nullptr) {
    dt = component->solver->dt;
    t = component->solver->stats.simTime;
  }
  char numbers[128];
  std::snprintf(numbers, sizeof(numbers), "\ndt=%f\nt=%f", dt, t);
  return thisAssignment(node->GetName()) + widenAscii(numbers);
}

}  // namespace

std::u16string thisAssignment(const char16_t* nodeName) {
  std::u16string text = u"this=$'";
  for (const char16_t* c = nodeName; c != nullptr && *c != 0; ++c) {
    if (*c == u'\'' || *c == u'\\') text.push_back(u'\\');
    text.push_back(*c);
  }
  text.push_back(u'\'');
  return text;
}

void runBeginHook(SimComponentMax* component, INode* node, bool freshStart) {
  if (!enabled(component, node)) return;
  run(thisAssignment(node->GetName()) + u"\nt=0.0\ndt=0.0001", false);
  const MCHAR* script = component->simPB->GetStr(SimPB::script, 0);
  run(script != nullptr ? std::u16string(script) : std::u16string(), false);
  if (!freshStart) return;
  setActiveSimComponent(component);
  SimCallbackScope inside;
  run(u"OnSimulationBegin()", false);
}

void runStepHook(SimComponentMax* component, INode* node) {
  if (!enabled(component, node)) return;
  setActiveSimComponent(component);
  SimCallbackScope inside;
  run(stepHeader(component, node), true);
  run(u"OnSimulationStep()", true);
}

void runFrameHook(SimComponentMax* component, INode* node) {
  if (!enabled(component, node)) return;
  setActiveSimComponent(component);
  SimCallbackScope inside;
  run(stepHeader(component, node), true);
  run(u"OnNewFrame()", true);
}

void runEndHook(SimComponentMax* component, INode* node) {
  if (!enabled(component, node)) return;
  // The script's A_* calls have no simulation left to act on; this keeps the node of the last hook.
  setActiveSimComponent(nullptr);
  run(u"t=0.0\ndt=0.0001", false);
  run(u"OnSimulationEnd()", false);
}

}  // namespace ScriptHooks

void SimComponentMax::runScriptHook(INode* node, int kind, bool begin) {
  switch (kind) {
    case ScriptHooks::kBegin:
      ScriptHooks::runBeginHook(this, node, begin);
      break;
    case ScriptHooks::kEnd:
      ScriptHooks::runEndHook(this, node);
      break;
    case ScriptHooks::kStep:
      ScriptHooks::runStepHook(this, node);
      break;
    case ScriptHooks::kNewFrame:
      ScriptHooks::runFrameHook(this, node);
      break;
    default:
      break;
  }
}
