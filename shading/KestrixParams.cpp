/*
 * Spreads each curve or gradient over three parallel tables named by a suffix on the base name, so
 * one index addresses the same point in all three and their sizes have to stay equal.
 */
#include "shading/KestrixParams.h"

#include <string>

void KestrixParams::setCurveCount(const char* base, int count) {
  const std::string b(base);
  for (const char* table : {"_p", "_v", "_i"}) setCount((b + table).c_str(), count);
}

void KestrixParams::setCurvePoint(const char* base, int index, float position, float value, int type) {
  const std::string b(base);
  setFloat((b + "_p").c_str(), 0.0, position, index);
  setFloat((b + "_v").c_str(), 0.0, value, index);
  setInt((b + "_i").c_str(), 0.0, type, index);
}

void KestrixParams::setGradientCount(const char* base, int count) {
  const std::string b(base);
  // Gradient suffixes carry no underscore: base "grad" gives "gradp", "gradc" and "gradi".
  for (const char* table : {"p", "c", "i"}) setCount((b + table).c_str(), count);
}

void KestrixParams::setGradientPoint(const char* base, int index, float position,
                                     const LmUtils::Vector& colour, int type) {
  const std::string b(base);
  setFloat((b + "p").c_str(), 0.0, position, index);
  setPoint3((b + "c").c_str(), 0.0, colour, index);
  setInt((b + "i").c_str(), 0.0, type, index);
}
