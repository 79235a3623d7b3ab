/*
 * Provides the do-nothing bodies behind the settable interface. A setter that an implementation
 * does not override drops the value without telling the caller, as nothing is returned or raised.
 */
#include "lmutils/scene/params/ParamInterfaces.h"

namespace LmUtils {

void LumoSettableParamInterface::setInt(int, int, double) {}
void LumoSettableParamInterface::setFloat(float, int, double) {}
void LumoSettableParamInterface::setDouble(double, int, double) {}
void LumoSettableParamInterface::setBool(int, int, double) {}
void LumoSettableParamInterface::setColor(const Color&, int, double) {}
void LumoSettableParamInterface::setAColor(const AColor&, int, double) {}
void LumoSettableParamInterface::setString(const char*, int, double) {}
// Names its target by identifier rather than by pointer and, unlike setObject, takes no element
// index.
void LumoSettableParamInterface::setObjectWithOutput(uint64_t, double, const char*) {}
// Holds a slot in the declaration order that the companion library calls through; removing it
// would shift the operations declared after it.
void LumoSettableParamInterface::reserved13() {}
void LumoSettableParamInterface::setObject(PluginBase*, int, double) {}
void LumoSettableParamInterface::setVector(const Vector&, int, double) {}
void LumoSettableParamInterface::setMatrix(const Matrix&, int, double) {}
void LumoSettableParamInterface::setTransform(const TraceTransform&, int, double) {}
// The list setters take a whole list for one time, hence no element index.
void LumoSettableParamInterface::setIntList(const PtrArray<int>&, double) {}
void LumoSettableParamInterface::setVectorList(const PtrArray<Vector>&, double) {}
void LumoSettableParamInterface::setFloatList(const PtrArray<float>&, double) {}
void LumoSettableParamInterface::setColorList(const PtrArray<Color>&, double) {}
// Takes no time, so the length is not set per time value.
void LumoSettableParamInterface::setCount(int) {}
void LumoSettableParamInterface::clearReserve(int) {}
void LumoSettableParamInterface::setValueList(const PtrArray<PropertyValue>&, double) {}
void LumoSettableParamInterface::setStringList(const PtrArray<CharString>&, double) {}
void LumoSettableParamInterface::setDoubleList(const PtrArray<double>&, double) {}
void LumoSettableParamInterface::setTransformList(const PtrArray<TraceTransform>&, double) {}

}  // namespace LmUtils
