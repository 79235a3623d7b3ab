// libFuzzer target: an lmscene text written as the main file of a temporary system drive, beside two include
// files, and parsed twice into one parser (the second time at time 1); then every way a caller reads the
// result: the three enumerations, every property evaluated at three times with and without blending, list
// lengths, key counts and key times, a value set, an object deleted and one renamed, and the parser cleared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace {

// Empty until prepareDrive has made the folder, so it doubles as the flag that the setup is done.
std::string root;

void prepareDrive() {
  if (!root.empty()) return;
  char pattern[] = "/tmp/kyx-fuzz-lmparser-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  setenv("KYX_DRIVE_ROOT", pattern, 1);
  unsetenv("SystemDrive");
  root = pattern;
  // This file defines a main object of its own and reads main.x, so an input that includes it can
  // meet a second definition of a name it already uses.
  std::ofstream(root + "/inc.lmscene", std::ios::binary)
      << "Inc inc { a = ListIntHex(\"01000000\"); b = interpolate((0, 1), (1, 2)); c = main.x; }\n"
         "Main main { x = 1; }\n#time 2\n";
  std::ofstream(root + "/other.lmscene", std::ios::binary)
      << "Other other { v = Vector(1, 2, 3); r = inc; o = inc::out; }\n";
}

// Gathers raw pointers that the parser still owns; they go stale once an object is deleted or the
// parser is cleared.
class Collect : public LmUtils::EnumObjCallback {
 public:
  int proc(LmUtils::Object* object) override {
    objects.push_back(object);
    // readEverything compares the gathered number with getNumObjects, so a callback that ended the
    // enumeration early would trip its trap.
    return 1;
  }
  std::vector<LmUtils::Object*> objects;
};

class Properties : public LmUtils::EnumPropCallback {
 public:
  int proc(LmUtils::Property* property) override {
    properties.push_back(property);
    return 1;
  }
  std::vector<LmUtils::Property*> properties;
};

class Dependents : public LmUtils::DependentCallback {
 public:
  int proc(LmUtils::Object* object, LmUtils::Property* property) override {
    // The test is there to read both names through the pointers handed in; the count itself is not
    // checked.
    if (object->getName() == nullptr && property->getName() == nullptr) ++count;
    return 1;
  }
  int count = 0;
};

void readEverything(LmUtils::Parser& parser) {
  Collect all;
  // The list is emptied before each pass, so what remains afterwards is the result of 0, the last
  // one, which is the one compared with getNumObjects.
  for (int which : {1, 2, 0}) {
    all.objects.clear();
    parser.enumObjects(&all, which);
  }
  if (static_cast<int>(all.objects.size()) != parser.getNumObjects()) __builtin_trap();
  for (LmUtils::Object* object : all.objects) {
    Properties list;
    if (object->enumProperties(&list) != object->getNumProperties()) __builtin_trap();
    object->isFilteredOut();
    for (LmUtils::Property* property : list.properties) {
      for (double time : {0.0, 0.5, 1.0}) {
        for (int option : {0, 1}) {
          LmUtils::PropertyValue value;
          property->getValue(value, time, option);
        }
        property->getListLength(time);
      }
      const int keys = property->getNumKeys();
      // Starts one below the first index and ends one past the last: with 2 keys it asks for -1,
      // 0, 1 and 2.
      for (int i = -1; i <= keys; ++i) property->getKeyTime(i);
      Dependents dependents;
      property->enumDependents(&dependents);
      LmUtils::PropertyValue value;
      object->getPropertyValue(property->getName(), value, 0.25);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepareDrive();
  {
    // The enclosing braces destroy the stream, which flushes and closes the file before the parser
    // opens it; truncation keeps the tail of a longer earlier input out.
    std::ofstream main(root + "/main.lmscene", std::ios::binary | std::ios::trunc);
    main.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  LmUtils::Parser* parser = LmUtils::newDefaultLmSceneParser();
  if (parser == nullptr) return 0;
  parser->setIncludePaths("C:\\", 1);
  parser->parseFileEx("C:\\main.lmscene", nullptr, nullptr, nullptr, 0);
  // There is no clear between the two parses, so the second one meets the objects the first one
  // left.
  parser->setTimeOptions(0, 1.0);
  parser->parseFileEx("C:\\main.lmscene", nullptr, nullptr, nullptr, 0);
  readEverything(*parser);

  Collect all;
  parser->enumObjects(&all, 0);
  if (!all.objects.empty()) {
    Properties list;
    all.objects.front()->enumProperties(&list);
    if (!list.properties.empty()) list.properties.front()->setValue(LmUtils::PropertyValue(2.5));
    // The name is taken into a string of its own because the object it comes from is the one being
    // deleted.
    const LmUtils::CharString name(all.objects.back()->getName());
    parser->deleteObject(name.ptr());
  }
  // The deletion may have left a stale pointer in the list, so it is gathered anew before a name
  // is taken from it.
  all.objects.clear();
  parser->enumObjects(&all, 0);
  if (!all.objects.empty()) {
    const LmUtils::CharString name(all.objects.front()->getName());
    parser->renameObject(name.ptr(), "renamed");
  }
  // Reads everything again now that other objects may still refer to the deleted object or to the
  // old name of the renamed one.
  readEverything(*parser);
  parser->clear();
  LmUtils::deleteDefaultLmSceneParser(parser);
  return 0;
}
