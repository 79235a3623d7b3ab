// The renderer SDK's basic math records.
#pragma once

namespace LmUtils {

struct Vector {
  float x;
  float y;
  float z;
};

// An axis-aligned box given by its minimum and maximum corners.
struct Box {
  Vector pmin;
  Vector pmax;
};

// Three column vectors; in storage order m0..m8, column i is (m[3i], m[3i+1], m[3i+2]).
struct Matrix {
  Vector col[3];
};

// A matrix followed by an offset: p -> col[0] * p.x + col[1] * p.y + col[2] * p.z + offset.
struct Transform {
  Matrix matrix;
  Vector offset;
};

}  // namespace LmUtils
