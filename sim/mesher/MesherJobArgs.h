// The argument records that the mesher's job procedures read through buildArgs while they run, and small
// vector helpers that these procedures share.
#pragma once

#include <cmath>
#include <cstdint>

#include "kyxutils/VectorOps.h"
#include "sim/mesher/Mesher.h"

namespace MesherJobs {

// A smoothing pass or the particle attraction. The passes read the vertices' positions from `positions`, a
// packed copy of the mesh's, and the border test from `onBorder` (1 for a vertex with a border edge), which
// the first pass fills: the mesh's topology does not change between passes.
struct SmoothingArgs {
  KyxModifiableMesh* mesh;
  MesherParams* params;
  KYXUtils::KyxArray<int32_t, int>* indices;
  MesherCutter* cutter;
  const bool* variable;
  const int* pass;
  LmUtils::Vector* positions;
  uint8_t* onBorder;
};

// The per-vertex procedures of the post-processing.
struct MeshArgs {
  KyxModifiableMesh* mesh;
  MesherParams* params;
  const bool* normalize;
};

inline LmUtils::Vector position(const KyxModifiableMesh& mesh, int64_t v) {
  const float* p = mesh.vertices[v].pos;
  return {p[0], p[1], p[2]};
}
inline LmUtils::Vector normalOf(const KyxModifiableMesh& mesh, int64_t v) {
  const float* p = mesh.vertices[v].normal;
  return {p[0], p[1], p[2]};
}
inline void store(float* out, const LmUtils::Vector& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// std::fmax of two magnitudes (never -0), written out so that the compiler keeps it inline instead of calling
// the C library for every component of every normal.
inline float largerMagnitude(float a, float b) {
  return b > a || std::isnan(a) ? b : a;
}

// Whether a vector can be normalised: its largest component below 1e18 times its length.
inline bool normalisable(const LmUtils::Vector& v, float& len) {
  len = std::sqrt(KYXUtils::VectorOps::dot(v, v));
  const float largest = largerMagnitude(std::fabs(v.x), largerMagnitude(std::fabs(v.y), std::fabs(v.z)));
  return largest < 1e18f * len;
}

// The unit vector, or the vector itself when it cannot be normalised; ok tells which.
inline LmUtils::Vector normalised(const LmUtils::Vector& v, bool& ok) {
  float len;
  ok = normalisable(v, len);
  return ok ? KYXUtils::VectorOps::scale(v, 1.0f / len) : v;
}

inline float length(const LmUtils::Vector& v) {
  return std::sqrt(KYXUtils::VectorOps::dot(v, v));
}

inline int jobCount(const KYXUtils::KyxParallel& p) {
  return p.jobSet != nullptr && p.jobSet->count > 0 ? p.jobSet->count : 1;
}

}  // namespace MesherJobs
