// The vertices of a body's mesh that meet the ground plane in one step, each kept once however many triangles
// share it: a hopscotch hash set over the keys' 32 bytes (lookup3), walked in bucket order by its user.
#pragma once

#include <cstdint>

#include "lmutils/base/HashMap.h"
#include "lmutils/base/MathTypes.h"

struct ContactPoint {
  // The vertex moved by the start pose (body frame).
  LmUtils::Vector start;
  // Where the vertex's path meets the plane; the start point itself for a vertex already below it.
  LmUtils::Vector planePoint;
  // The part of the path left after the crossing; 1 for a vertex already below the plane.
  double fraction;
};
static_assert(sizeof(ContactPoint) == 32, "every byte of a contact point enters its hash");

// Keys are one vertex when their start points and fractions agree; the plane point follows from them.
struct ContactPointEqual {
  bool operator()(const ContactPoint& a, const ContactPoint& b) const {
    return a.start.x == b.start.x && a.start.y == b.start.y && a.start.z == b.start.z &&
           a.fraction == b.fraction;
  }
};

using ContactPointSet = LmUtils::HashSet<ContactPoint, LmUtils::DefaultHash<ContactPoint>, ContactPointEqual>;
