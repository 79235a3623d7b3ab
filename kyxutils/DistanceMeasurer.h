// The distance-measurer library, "distance_measurer_kyx.dll" (here libdistance_measurer_kyx.so): distances
// from points to a triangle mesh.
//
// The plug-in loads the library at run time and resolves four C entry points by name; a measurer is an
// object of the library used through the virtual table declared here, so the order of the operations is part
// of the library's interface. A measurer is filled by begin, setVertex, setFace and build, in that order;
// afterwards the queries (isReady, query, isInside, getBoundingBox) only read and may run on any number of
// threads at once. Filling again while another thread queries is not allowed.
//
// Points are three floats x, y, z. The inside test casts a ray and counts the crossings of the surface, so it
// is meaningful for closed meshes only; for a mesh with holes it answers for the ray it happened to cast.
#pragma once

class MeshDistanceMeasurer {
 public:
  // Location codes answered by query.
  static constexpr int kNothing = 0;
  static constexpr int kInside = 1;
  static constexpr int kOutside = 2;
  // Found without the inside test (query without kClassify).
  static constexpr int kFound = 3;
  // Query flag: tell inside from outside.
  static constexpr int kClassify = 1;

  // True when the last build kept at least one triangle.
  virtual bool isReady() const = 0;
  // Forgets the mesh and makes room for the counts (negative counts are taken as 0); not ready until build.
  virtual void begin(int vertexCount, int faceCount) = 0;
  // Indices outside the counts given to begin are ignored.
  virtual void setVertex(int index, const float point[3]) = 0;
  virtual void setFace(int index, int a, int b, int c) = 0;
  // Builds the search structure from the faces set since begin and lets go of the vertex and face lists (a
  // second build without begin keeps nothing). Faces that were not set, that name a vertex outside the count,
  // that touch a vertex with a non-finite coordinate or that have no area are left out.
  virtual void build() = 0;
  // The nearest point of the surface to position, when it lies within limit. Answers kNothing when none
  // does (or the measurer is not ready, or the limit is negative or not a number); otherwise vector is the
  // step from position to the nearest surface point and distance its length, and the answer is kInside or
  // kOutside with kClassify in flags, kFound without. vector and distance may be null; with kNothing they
  // are set to zero.
  virtual int query(const float position[3], float limit, int flags, float vector[3],
                    float* distance) const = 0;
  // Whether position lies inside the mesh; false when not ready.
  virtual bool isInside(const float position[3]) const = 0;
  // Minimum x, y, z then maximum x, y, z of the kept triangles; 1e18 and -1e18 when not ready.
  virtual void getBoundingBox(float box[6]) const = 0;

 protected:
  // Measurers are freed through destroyMeshDistanceMeasurer, by the library that made them.
  ~MeshDistanceMeasurer() = default;
};

// The entry points, resolved by these names.
extern "C" {
typedef MeshDistanceMeasurer* (*CreateMeshDistanceMeasurerProc)();
typedef void (*DestroyMeshDistanceMeasurerProc)(MeshDistanceMeasurer* measurer);
// Called once after loading and once before freeing the library.
typedef void (*InitDistanceMeasurerProc)();
typedef void (*UninitDistanceMeasurerProc)();
// Test hook: initialisations not yet matched by an uninitialisation.
typedef int (*DistanceMeasurerInitCountProc)();
}
