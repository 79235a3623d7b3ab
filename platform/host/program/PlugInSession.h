// A plug-in library attached as the host attaches a DLL at start-up: its process entry with reason 1, its
// classes added to the class directory, the script-engine-ready and start-up notifications broadcast. detach()
// (or the destructor) announces shut-down, removes the classes and calls the entry with reason 0.
#pragma once

#include <string>
#include <vector>

#include "platform/host/ClassDesc.h"
#include "platform/win32/Module.h"

class PlugInSession {
 public:
  // dllName as the host names it ("kestrix.dll"); see loaded() and error().
  explicit PlugInSession(const std::string& dllName);
  ~PlugInSession();
  PlugInSession(const PlugInSession&) = delete;
  PlugInSession& operator=(const PlugInSession&) = delete;

  bool loaded() const { return module != nullptr; }
  // Why the library is not loaded: it could not be opened, or it exports no class list.
  const std::string& error() const { return why; }
  // The plug-in's classes that the directory took, in the plug-in's order.
  const std::vector<ClassDesc*>& classes() const { return added; }
  void detach();

 private:
  using EntryFn = BOOL (*)(HINSTANCE, DWORD, void*);
  HMODULE module = nullptr;
  EntryFn entry = nullptr;
  std::vector<ClassDesc*> added;
  std::string why;
};
