// The one object through which every value of a renderer plug-in is read: a number, a colour, a texture, a
// list of transforms, a reference to another plug-in. Implementations override what their value supports;
// everything else reads as the empty answer of this class (0, a zero record, null, an empty list, type
// paramtype_unspecified), so reading never fails.
//
// Operations keep their declaration order: the companion renderer library calls through it. Indices are
// element indices (0 for a single value), times scene times.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/params/LumoParameterType.h"

namespace LmUtils {

// Asked for on a list parameter: one that answers it holds no objects.
inline constexpr uint64_t kNoObjectsListInterfaceID = 2015041401;

class LumoPluginParameter;

// What the object walk hands each object it meets: the parameter presenting it (possibly inside entered
// nested lists), the element index and the object. Answering 0 ends the walk.
class ParamObjectVisitor {
 public:
  virtual int visitObject(LumoPluginParameter* param, int index, PluginBase* object) = 0;

 protected:
  ~ParamObjectVisitor() = default;
};

class LumoPluginParameter : public PluginBase {
 public:
  ~LumoPluginParameter() override = default;

  virtual const char* getName() = 0;
  // -1: a single value (element 0); 0 or more: a list of that many elements.
  virtual int getCount(double time);
  // Makes this object present element index of a list of lists until the token is left. The timed form
  // brings an animated value to the time first. A null token means nothing was entered (and nothing is left).
  virtual void* enterListElement(int index, double time);
  virtual void* enterListElement(int index);
  virtual void leaveListElement(void* token);
  virtual int getInt(int index, double time);
  virtual float getFloat(int index, double time);
  virtual double getDouble(int index, double time);
  virtual int getBool(int index, double time);
  virtual Vector getVector(int index, double time);
  virtual Color getColor(int index, double time);
  // Alpha 0 here, not 1.
  virtual AColor getAColor(int index, double time);
  virtual Matrix getMatrix(int index, double time);
  virtual TraceTransform getTransform(int index, double time);
  // Owned by the parameter; valid until the next call on it.
  virtual const char* getString(int index, double time);
  // The object element index refers to (not owned). When the reference names one output of that object, its
  // name goes to *outputName (callers pass the address of a null text; a null address asks for no name).
  virtual PluginBase* getObject(int index, double time, const char** outputName);
  virtual PtrArray<int> getIntList(double time);
  virtual PtrArray<float> getFloatList(double time);
  virtual PtrArray<Vector> getVectorList(double time);
  virtual PtrArray<Color> getColorList(double time);
  virtual PtrArray<double> getDoubleList(double time);
  virtual PtrArray<TraceTransform> getTransformList(double time);
  virtual PtrArray<CharString> getStringList(double time);
  // The type of element index; index -1 asks for the parameter as a whole.
  virtual LumoParameterType getType(int index, double time);
  virtual void markParam();
  // Whether the scene-file writer may write a non-empty string list in hexadecimal form.
  virtual bool writeStringListAsHex();

  // Whether the parameter may hold references to plug-ins: object and texture types, and lists that do not
  // answer kNoObjectsListInterfaceID. 0 for null.
  static int canContainObjects(LumoPluginParameter* param);

  // Walks the objects the parameter holds at time 0: every non-null element of type paramtype_object, and
  // the elements of nested lists (entered and left around the walk of their elements). Parameters that
  // cannot contain objects are skipped. Answers 0 when the visitor ended the walk, else 1.
  static int walkObjects(LumoPluginParameter* param, ParamObjectVisitor& visitor);
};

}  // namespace LmUtils
