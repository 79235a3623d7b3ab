/*
 * Turns a script value into a simulator component or raises a script error. Both look-ups share
 * one failure path that throws, so their callers never receive null.
 */
#include "max/simulator/KyxScriptErrMax.h"

#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"

using KYXUtils::KyxString;

void KyxScriptErrMax::sprin1(CharStream* s) {
  KyxString copy(message);
  s->printf(u"%s\n", copy.getWide());
}

namespace {

[[noreturn]] void notAKestrixObject(const char* name, Value* value) {
  KyxString text(name ? name : "");
  text += ": Not a Kestrix object!";
  // Tested first because to_node on another kind of value would raise the conversion error instead
  // of this text. A call named "foo" on node Box001 gives "foo: Not a Kestrix object! Box001".
  if (value && value->is_node()) {
    text += " ";
    text += value->to_node()->GetName();
  }
  throw KyxScriptErrMax(text.c_str());
}

}  // namespace

SimComponentMax* getSimComponentOrFail(const char* name, Value* value) {
  INode* node = value ? value->to_node() : nullptr;
  SimComponentMax* sim = node ? getSimComponent(node) : nullptr;
  if (!sim) notAKestrixObject(name, value);
  return sim;
}

KestrixRendDataInterface* getRendComponentOrFail(const char* name, Value* value) {
  INode* node = value ? value->to_node() : nullptr;
  KestrixRendDataInterface* rend = node ? rendDataOf(node) : nullptr;
  if (!rend) notAKestrixObject(name, value);
  return rend;
}
