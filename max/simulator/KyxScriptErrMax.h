// The plug-in's script error: a message the host shows as the error of the script that called the plug-in's
// function, and the look-up of the simulator a script function works on.
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/host/MAXScript.h"

class KestrixRendDataInterface;
class SimComponentMax;

class KyxScriptErrMax : public MAXScriptException {
 public:
  explicit KyxScriptErrMax(const char* message) : message(message ? message : "") {}
  KyxScriptErrMax(const KyxScriptErrMax& other) = default;
  // The message and a line break.
  void sprin1(CharStream* s) override;

  KYXUtils::KyxString message;
};

// The simulation or render component of the node the value names. A value that is no node raises the host's
// conversion error; a node that holds no simulator raises "<name>: Not a Kestrix object! <node name>".
SimComponentMax* getSimComponentOrFail(const char* name, Value* value);
KestrixRendDataInterface* getRendComponentOrFail(const char* name, Value* value);
