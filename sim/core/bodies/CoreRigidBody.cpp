/*
 * Tracks one body inside the solver grid: the box of voxels it may touch, its velocities, forces
 * and inertia, and the source values recorded for its emitting points. attach binds the scene body
 * and solver core that the other methods read, and many of them return early or fall back to
 * neutral values while either is null. Velocities derived from transforms go through
 * rotationBetween, with lengths converted to metres by getSceneScale. Source points are written
 * and read per slice, and each slice keeps its own running voxel count. The scene body's setters
 * at the end prepare the transforms, partner links and flags used above.
 */
#include "sim/core/bodies/CoreRigidBody.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "kyxutils/VectorOps.h"
#include "sim/core/grid/BaseGrid3D.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

using LmUtils::Transform;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// Below this a step or key interval counts as no time at all.
constexpr double kMinTime = 1e-6;
// Below this length the first estimate of a rotation is used as it is.
constexpr double kSmallRotation = 1e-4;

using Rows = double[3][3];

// Stores axis i, which is column i of m, as row i. With axes as rows, multiply(a, b) means a
// applied first and b second.
void rowsOf(const LmUtils::Matrix& m, Rows out) {
  for (int i = 0; i < 3; ++i) {
    out[i][0] = m.col[i].x;
    out[i][1] = m.col[i].y;
    out[i][2] = m.col[i].z;
  }
}

void rowsOf(const float* m, Rows out) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = m[3 * i + j];
  }
}

// The product is built in a local matrix so that out may be one of the inputs, which getInertia
// relies on when it accumulates into r.
void multiply(const Rows a, const Rows b, Rows out) {
  Rows r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  memcpy(out, r, sizeof(r));
}

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross3(const double* a, const double* b, double* out) {
  const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

// The axes and translation of transform t followed by w (both map p to col0 p.x + col1 p.y + col2 p.z +
// offset).
void composeInto(const Transform& t, const Transform& w, Rows axes, double translation[3]) {
  // Maps by the linear part of w only. Axes are directions and must not pick up w's offset, so it
  // is added to the translation alone, afterwards.
  auto mapVector = [&w](double x, double y, double z, double* out) {
    out[0] = w.matrix.col[0].x * x + w.matrix.col[1].x * y + w.matrix.col[2].x * z;
    out[1] = w.matrix.col[0].y * x + w.matrix.col[1].y * y + w.matrix.col[2].y * z;
    out[2] = w.matrix.col[0].z * x + w.matrix.col[1].z * y + w.matrix.col[2].z * z;
  };
  for (int i = 0; i < 3; ++i) mapVector(t.matrix.col[i].x, t.matrix.col[i].y, t.matrix.col[i].z, axes[i]);
  mapVector(t.offset.x, t.offset.y, t.offset.z, translation);
  translation[0] += w.offset.x;
  translation[1] += w.offset.y;
  translation[2] += w.offset.z;
}

// Linear and angular velocity between two keys mapped into the grid; false (zeros) for keys at one time.
bool keyVelocity(const SceneRigidBody::TimedTransform& k0, const SceneRigidBody::TimedTransform& k1,
                 const Transform& worldToGrid, double scale, double linear[3], double angular[3]) {
  const double span = k1.time - k0.time;
  // The negated comparison also rejects a NaN span. A negative span passes: difference and span
  // change sign together, so swapped keys give the same velocity.
  if (!(std::fabs(span) > kMinTime)) {
    for (int i = 0; i < 3; ++i) linear[i] = angular[i] = 0.0;
    return false;
  }
  Rows a, b;
  double t0[3], t1[3];
  composeInto(k0.transform, worldToGrid, a, t0);
  composeInto(k1.transform, worldToGrid, b, t1);
  CoreRigidBody::rotationBetween(a, b, angular);
  for (int i = 0; i < 3; ++i) {
    // Grid units per second times scale gives metres per second: 2 units in 0.5 s at scale 0.1 is
    // 0.4. Angles carry no length, so the angular part is only divided by the span.
    linear[i] = (t1[i] - t0[i]) / span * scale;
    angular[i] /= span;
  }
  return true;
}

// Adds in 64 bits and clamps to the int32 range. The box set by attach sits at the limits of int32
// and would overflow if the grid moved before computeVoxelBox ran.
int32_t saturatedAdd(int32_t value, int64_t delta) {
  const int64_t sum = int64_t(value) + delta;
  return int32_t(sum < INT32_MIN ? INT32_MIN : (sum > INT32_MAX ? INT32_MAX : sum));
}

// The cofactor matrix of m (columns b x c, c x a, a x b), turned with the sign of m's determinant so that it
// maps normals to normals facing the same way.
Transform normalMatrixOf(const LmUtils::Matrix& m) {
  // Cofactors need no division, so a singular matrix still gives finite columns. The result is not
  // normalised: a uniform scale of 2 gives columns of length 4.
  const Vector& a = m.col[0];
  const Vector& b = m.col[1];
  const Vector& c = m.col[2];
  Transform n;
  n.matrix.col[0] = V::cross(b, c);
  n.matrix.col[1] = V::cross(c, a);
  n.matrix.col[2] = V::cross(a, b);
  n.offset = {0.0f, 0.0f, 0.0f};
  // a . (b x c) is the determinant; it is negative for a mirroring matrix, whose cofactors would
  // otherwise turn normals to the opposite side.
  if (V::dot(a, n.matrix.col[0]) < 0.0f) {
    for (Vector& col : n.matrix.col) col = V::scale(col, -1.0f);
  }
  return n;
}

}  // namespace

CoreRigidBody::CoreRigidBody()
    : flags(0),
      lastSourceId(0),
      prePassA(0),
      prePassB(0),
      solver(nullptr),
      reserved{0, 0},
      attachState(0),
      defaultSource{},
      voxelBox{0, 0, 0, 0, 0, 0},
      sceneBody(nullptr),
      volumeScore(0),
      markedVoxels(0),
      mass(1.0),
      massFactor(1.0),
      localCentre{0.0, 0.0, 0.0},
      worldCentre{0.0, 0.0, 0.0},
      rotationA{},
      rotationB{},
      bodyFrame{},
      inertiaScale(0.0),
      force{0.0, 0.0, 0.0},
      torque{0.0, 0.0, 0.0},
      linearVelocity{0.0, 0.0, 0.0},
      angularVelocity{0.0, 0.0, 0.0},
      previousLinearVelocity{0.0, 0.0, 0.0},
      previousAngularVelocity{0.0, 0.0, 0.0},
      coarseBox{0, 0, 0, 0, 0, 0} {
  // -1 sets every bit of the mask, so no channel is masked out before setMotion narrows it.
  defaultSource.channelMask = -1;
  defaultSource.index = -1;
  ownGeom.init(this, VoxelGeomData::kInsideRecord);
}

CoreRigidBody::~CoreRigidBody() = default;

// Counts one byte per voxel of the box plus the object itself. Differences are taken in 64 bits,
// and a box whose low end is not below its high end counts as zero.
int64_t CoreRigidBody::getMemoryUsage() {
  auto extent = [](int32_t low, int32_t high) { return high > low ? int64_t(high) - low : int64_t(0); };
  return extent(voxelBox.minX, voxelBox.maxX) * extent(voxelBox.minY, voxelBox.maxY) *
             extent(voxelBox.minZ, voxelBox.maxZ) +
         int64_t(sizeof(*this));
}

bool CoreRigidBody::isContainerWalls() const {
  // Both null checks matter: without them a body with no scene body would match a solver that has
  // no container walls.
  return solver != nullptr && sceneBody != nullptr && sceneBody == solver->containerWalls;
}

void CoreRigidBody::attach(SceneRigidBody* body, FluidCoreBase* core) {
  sceneBody = body;
  solver = core;
  attachState = 2;
  // Minimum above maximum marks the box as empty, so size calculations on it give zero until
  // computeVoxelBox sets real bounds.
  voxelBox = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
}

// Finds the half-open range of grid cells the body can touch, limited to 0 .. n on each axis, and
// reports whether it is empty, cut by the grid or whole. kBoxComputed is set even when the result
// is empty.
int CoreRigidBody::computeVoxelBox(int nx, int ny, int nz) {
  flags |= kBoxComputed;
  if (!sceneBody || !solver) {
    voxelBox = {0, 0, 0, 0, 0, 0};
    return kBoxEmpty;
  }
  // An inverted body fills the space outside its shape, so its bounding box says nothing about the
  // cells it covers and the whole grid is taken.
  if (sceneBody->flags & SceneRigidBody::kInverted) {
    voxelBox = {0, 0, 0, nx, ny, nz};
    return kBoxWhole;
  }
  LmUtils::Box box;
  sceneBody->getBoundingBox(&box, 0);
  // A subdivision that is zero, negative or NaN falls back to 1, which keeps the divisions below
  // valid.
  const double cell = solver->cellSubdivision > 0.0f ? solver->cellSubdivision : 1.0;
  const int size[3] = {nx, ny, nz};
  int32_t low[3], high[3];
  bool clipped = false;
  bool empty = false;
  // Bounds are clipped while still floating-point, so that far or empty boxes never overflow an int.
  auto clip = [&](double bound, int n) {
    if (!(bound >= 0.0)) {  // also NaN
      if (bound != bound) empty = true;
      clipped = true;
      return 0;
    }
    if (bound > double(n)) {
      clipped = true;
      return n;
    }
    return int(bound);
  };
  for (int a = 0; a < 3; ++a) {
    // Widens the box by a little over one and a half cells before rounding outwards. With cell 1,
    // bounds 5.2 .. 8.0 become floor(3.699) = 3 and ceil(9.501) = 10, the upper end being
    // exclusive.
    low[a] = clip(std::floor(double(V::at(box.pmin, a)) / cell - 1.501), size[a]);
    high[a] = clip(std::ceil(double(V::at(box.pmax, a)) / cell + 1.501), size[a]);
    // A box beyond the grid clips to the same value at both ends and is caught here: for n = 64,
    // bounds 70 .. 80 give low 64 and high 64.
    if (high[a] <= low[a]) empty = true;
  }
  if (empty) {
    voxelBox = {0, 0, 0, 0, 0, 0};
    return kBoxEmpty;
  }
  voxelBox = {low[0], low[1], low[2], high[0], high[1], high[2]};
  return clipped ? kBoxClipped : kBoxWhole;
}

// Sets the source values used where no per-point value is recorded. A given motion can only narrow
// the channels the grid wants; without one, the scene body is asked for its own emission.
void CoreRigidBody::setMotion(const HitPoint* motion) {
  const uint32_t wanted = (solver ? solver->getGridChannelMask() : 0u) | kSourceIdChannel;
  if (motion) {
    defaultSource = *motion;
    defaultSource.channelMask = int32_t(wanted & uint32_t(motion->channelMask));
  } else {
    defaultSource.channelMask = int32_t(wanted);
  }
  // Channel 0 stays enabled whatever the masks say, because it carries the scalar.
  defaultSource.channelMask |= 1;
  if (!motion && sceneBody) {
    // Point index 0: the body's own source rather than one of its faces.
    const int cell[3] = {0, 0, 0};
    sceneBody->getEmissionAtCell(0, cell, defaultSource, SceneRigidBody::kWholeSourceFace);
  }
  // Done last so that slot 0 matches the final scalar; addVariableSourcePoint compares a point's
  // scalar with this slot.
  defaultSource.values[0] = defaultSource.scalar;
}

// Rotation vector (axis times angle in radians) that turns the axes in the rows of a into those of
// b, taking the shorter way round. For a turn t, each axis across the rotation axis adds sin t, so
// half the sum has length sin t. That is close enough to t for tiny turns, but 90 degrees would
// read 1 instead of 1.571, hence the second stage.
void CoreRigidBody::rotationBetween(const double a[3][3], const double b[3][3], double w[3]) {
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    const double bb = dot3(b[i], b[i]);
    // An axis of zero length has no direction and would divide by zero; it adds nothing to the
    // sum.
    if (!(bb > 0.0)) continue;
    double c[3];
    cross3(a[i], b[i], c);
    for (int k = 0; k < 3; ++k) sum[k] += c[k] / bb;
  }
  for (int k = 0; k < 3; ++k) w[k] = 0.5 * sum[k];
  const double length = std::sqrt(dot3(w, w));
  if (!(length >= kSmallRotation)) return;
  // The first estimate gives the axis; the angle is measured in the plane across it.
  const double n[3] = {w[0] / length, w[1] / length, w[2] / length};
  // Only the parts of the axes lying across n turn by the full angle, so the component along n is
  // removed before measuring.
  double crossSum[3] = {0.0, 0.0, 0.0};
  double dotSum = 0.0;
  for (int i = 0; i < 3; ++i) {
    double pa[3], pb[3];
    const double da = dot3(a[i], n);
    const double db = dot3(b[i], n);
    for (int k = 0; k < 3; ++k) {
      pa[k] = a[i][k] - da * n[k];
      pb[k] = b[i][k] - db * n[k];
    }
    double c[3];
    cross3(pa, pb, c);
    for (int k = 0; k < 3; ++k) crossSum[k] += c[k];
    dotSum += dot3(pa, pb);
  }
  // Cross and dot sums grow alike with the axis lengths, so uniform scaling cancels in atan2. A
  // quarter turn of unit axes gives atan2(2, 0) = 1.571.
  const double angle = std::atan2(dot3(n, crossSum), dotSum);
  for (int k = 0; k < 3; ++k) w[k] = n[k] * angle;
}

// Writes the scene body's velocities in scene units, either from the solver's own result or from
// the change of transform over the step.
void CoreRigidBody::computeVelocities() {
  if (!sceneBody || !solver) return;
  SceneRigidBody& body = *sceneBody;
  // All bits of the mask must be set. The solver's velocities are then the source and only need
  // turning from metres to scene units; expansionRate keeps its value.
  if ((body.flags & kActiveBodyDriven) == kActiveBodyDriven) {
    const double scale = getSceneScale();
    const double r = scale != 0.0 ? 1.0 / scale : 0.0;
    body.linearVelocity = {float(linearVelocity[0] * r), float(linearVelocity[1] * r),
                           float(linearVelocity[2] * r)};
    body.angularVelocity = {float(angularVelocity[0]), float(angularVelocity[1]), float(angularVelocity[2])};
    return;
  }
  const double dt = solver->dt;
  // A step of practically no length would divide by zero, so the body counts as standing still.
  if (!(std::fabs(dt) > kMinTime)) {
    body.linearVelocity = {0.0f, 0.0f, 0.0f};
    body.angularVelocity = {0.0f, 0.0f, 0.0f};
    body.expansionRate = 0.0f;
    return;
  }
  const Vector move = V::sub(body.currentTransform.offset, body.previousTransform.offset);
  body.linearVelocity = {float(move.x / dt), float(move.y / dt), float(move.z / dt)};
  Rows a, b;
  rowsOf(body.previousTransform.matrix, a);
  rowsOf(body.currentTransform.matrix, b);
  double w[3];
  rotationBetween(a, b, w);
  body.angularVelocity = {float(w[0] / dt), float(w[1] / dt), float(w[2] / dt)};
  double lengthA = 0.0, lengthB = 0.0;
  for (int i = 0; i < 3; ++i) {
    lengthA += std::sqrt(dot3(a[i], a[i]));
    lengthB += std::sqrt(dot3(b[i], b[i]));
  }
  // Relative growth of the summed axis lengths per second: axes growing from 1 to 1.02 in 0.04 s
  // give (3.06 / 3 - 1) / 0.04 = 0.5.
  body.expansionRate = lengthA > 0.0 ? float((lengthB / lengthA - 1.0) / dt) : 0.0f;
}

// Predicts the velocities from the last two or three keys. With fewer than two keys they keep
// their values, but the world centre is still refreshed.
void CoreRigidBody::estimateVelocitiesFromKeys() {
  if (!sceneBody || !solver) return;
  const auto& keys = sceneBody->timedTransforms;
  const int n = keys.count;
  const double scale = getSceneScale();
  const Transform& worldToGrid = solver->transforms[0];
  if (n >= 2) {
    keyVelocity(keys[n - 2], keys[n - 1], worldToGrid, scale, linearVelocity, angularVelocity);
    if (n >= 3) {
      keyVelocity(keys[n - 3], keys[n - 2], worldToGrid, scale, previousLinearVelocity,
                  previousAngularVelocity);
      for (int i = 0; i < 3; ++i) {
        // An interval's velocity belongs to its middle, so adding 1.5 times the change reaches one
        // interval past the last key, given even spacing. Velocities 2 then 4 give 4 + 2 * 1.5 =
        // 7.
        linearVelocity[i] += (linearVelocity[i] - previousLinearVelocity[i]) * 1.5;
        angularVelocity[i] += (angularVelocity[i] - previousAngularVelocity[i]) * 1.5;
      }
    }
  }
  // bodyFrame holds three axes of three floats each, followed by the translation at 9 .. 11; the
  // local centre is mapped through it.
  for (int i = 0; i < 3; ++i) {
    worldCentre[i] = bodyFrame[i] * localCentre[0] + bodyFrame[3 + i] * localCentre[1] +
                     bodyFrame[6 + i] * localCentre[2] + bodyFrame[9 + i];
  }
}

void CoreRigidBody::onGridMoved(int shiftX, int shiftY, int shiftZ, int ratio) {
  const int r = ratio > 0 ? ratio : 1;
  // Integer division drops the remainder towards zero: with ratio 4, a shift of 7 moves the box by
  // 1 and a shift of -3 not at all.
  const int64_t d[3] = {shiftX / r, shiftY / r, shiftZ / r};
  voxelBox.minX = saturatedAdd(voxelBox.minX, d[0]);
  voxelBox.minY = saturatedAdd(voxelBox.minY, d[1]);
  voxelBox.minZ = saturatedAdd(voxelBox.minZ, d[2]);
  voxelBox.maxX = saturatedAdd(voxelBox.maxX, d[0]);
  voxelBox.maxY = saturatedAdd(voxelBox.maxY, d[1]);
  voxelBox.maxZ = saturatedAdd(voxelBox.maxZ, d[2]);
  if (sceneBody) sceneBody->flags |= kGridMovedUnderBody;
}

// Adds an impulse f to the step's force and torque. Dividing by dt turns it into the force that
// gives the same impulse over the step: 2 over 0.04 s is 50. The lever is scaled to metres, and
// the sums are not reset here.
void CoreRigidBody::addForceAtPoint(const double f[3], const double point[3]) {
  const double dt = solver ? solver->dt : 0.0;
  if (!(std::fabs(dt) > kMinTime)) return;
  const double scale = getSceneScale();
  const double perStep[3] = {f[0] / dt, f[1] / dt, f[2] / dt};
  const double lever[3] = {(point[0] - worldCentre[0]) * scale, (point[1] - worldCentre[1]) * scale,
                           (point[2] - worldCentre[2]) * scale};
  double t[3];
  cross3(lever, perStep, t);
  for (int i = 0; i < 3; ++i) {
    force[i] += perStep[i];
    torque[i] += t[i];
  }
}

// Builds the tensor along the current axes. Read left to right, a vector goes into object space by
// the inverse transform, through rotationB, rotationA and bodyFrame, and back out by the current
// transform. Without a scene body the outer two are identity.
CoreRigidBody::Matrix3 CoreRigidBody::getInertia() const {
  Rows m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Rows inverse = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (sceneBody) {
    rowsOf(sceneBody->currentTransform.matrix, m);
    rowsOf(sceneBody->currentInverse.matrix, inverse);
  }
  Rows b, a, f, r;
  rowsOf(rotationB, b);
  rowsOf(rotationA, a);
  rowsOf(bodyFrame, f);
  multiply(inverse, b, r);
  multiply(r, a, r);
  multiply(r, f, r);
  multiply(r, m, r);
  Matrix3 result;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) result.m[i][j] = inertiaScale * r[i][j];
  }
  return result;
}

CoreRigidBody::Matrix3 CoreRigidBody::getScaledInertia() const {
  const double s = getSceneScale();
  Matrix3 result = getInertia();
  for (auto& row : result.m) {
    // Inertia grows with length squared, so a scale of 0.1 multiplies it by 0.01.
    for (double& v : row) v *= s * s;
  }
  return result;
}

double CoreRigidBody::getKineticEnergy() const {
  const double s = getSceneScale();
  const Matrix3 inertia = getInertia();
  double iw[3];
  for (int i = 0; i < 3; ++i) iw[i] = dot3(inertia.m[i], angularVelocity);
  // linearVelocity is already in metres per second, so only the rotational term, built from the
  // unscaled inertia, needs the squared scale.
  return 0.5 * mass * dot3(linearVelocity, linearVelocity) + 0.5 * s * s * dot3(angularVelocity, iw);
}

// Velocities that would bring the body from its solver transform to its guide within one step.
// False, with zeros in both outputs, when there is no guide or solver or the step is too short.
bool CoreRigidBody::getGuideVelocities(double linear[3], double angular[3]) const {
  for (int i = 0; i < 3; ++i) linear[i] = angular[i] = 0.0;
  const SceneRigidBody* guide = sceneBody ? sceneBody->getGuideBody() : nullptr;
  if (!guide || !solver) return false;
  const double dt = solver->dt;
  SceneRigidBody::TimedTransform from{0.0, sceneBody->solverTransform};
  SceneRigidBody::TimedTransform to{dt, guide->currentTransform};
  // The guide carries the body's centre of mass, seen in the body's own object space, along with it.
  to.transform.offset = V::transformPoint(guide->currentTransform, sceneBody->centreOfMass);
  if (!keyVelocity(from, to, solver->transforms[0], getSceneScale(), linear, angular)) return false;
  // Rate times dt is the turn over the step; turns below 1e-4 radians are treated as none.
  if (!(std::sqrt(dot3(angular, angular)) * std::fabs(dt) >= kSmallRotation)) {
    for (int i = 0; i < 3; ++i) angular[i] = 0.0;
  }
  return true;
}

void CoreRigidBody::blendVelocities() {
  double guideLinear[3], guideAngular[3];
  if (!getGuideVelocities(guideLinear, guideAngular)) return;
  // The weight is used as it stands: 0 keeps the solver's motion, 1 takes the guide's, and 0.25
  // between 4 and 8 gives 5. sceneBody is known to be set, since getGuideVelocities fails without
  // it.
  const double w = sceneBody->guideInfluence;
  for (int i = 0; i < 3; ++i) {
    linearVelocity[i] = (1.0 - w) * linearVelocity[i] + w * guideLinear[i];
    angularVelocity[i] = (1.0 - w) * angularVelocity[i] + w * guideAngular[i];
  }
}

// Partner's motion with the grid's own motion taken out, in metres and radians per second.
// linkPartner sets follower on one side and leader on the other, so either body of a pair finds
// its partner.
bool CoreRigidBody::getGridRelativeMotion(double linear[3], double angular[3]) const {
  for (int i = 0; i < 3; ++i) linear[i] = angular[i] = 0.0;
  const SceneRigidBody* partner =
      sceneBody ? (sceneBody->follower ? sceneBody->follower : sceneBody->leader) : nullptr;
  if (!partner || !solver) return false;
  // The first motion block maps grid coordinates g to the rate at which a point standing still in the scene
  // moves through the grid: g.x row 0 + g.y row 1 + g.z row 2 + row 3.
  const float* motion = solver->gridMotion[0];
  auto rate = [motion](const double g[3], bool withTranslation, double out[3]) {
    for (int k = 0; k < 3; ++k) {
      out[k] = g[0] * motion[k] + g[1] * motion[3 + k] + g[2] * motion[6 + k] +
               (withTranslation ? motion[9 + k] : 0.0);
    }
  };
  const double scale = getSceneScale();
  const Vector& at = partner->currentTransform.offset;
  const double position[3] = {at.x, at.y, at.z};
  double gridVelocity[3];
  rate(position, true, gridVelocity);
  const double partnerLinear[3] = {partner->linearVelocity.x, partner->linearVelocity.y,
                                   partner->linearVelocity.z};
  const double partnerAngular[3] = {partner->angularVelocity.x, partner->angularVelocity.y,
                                    partner->angularVelocity.z};
  for (int k = 0; k < 3; ++k) {
    linear[k] = (partnerLinear[k] - gridVelocity[k]) * scale;
    angular[k] = partnerAngular[k];
  }
  const double dt = solver->dt;
  // Without a usable step the grid's turn cannot be measured; the result still counts, with the
  // partner's angular velocity left unadjusted.
  if (!(std::fabs(dt) > kMinTime)) return true;
  Rows axes, movedBack;
  rowsOf(partner->currentTransform.matrix, axes);
  for (int i = 0; i < 3; ++i) {
    double turn[3];
    // Axes are directions, so the translation row is left out.
    rate(axes[i], false, turn);
    for (int k = 0; k < 3; ++k) movedBack[i][k] = axes[i][k] - dt * turn[k];
  }
  // The turn from the moved-back axes to the axes is the block's own rotation over the step, so both parts
  // subtract the block in the same sense.
  double w[3];
  rotationBetween(movedBack, axes, w);
  for (int k = 0; k < 3; ++k) angular[k] -= w[k] / dt;
  return true;
}

// Grows the list on demand, so any slice from 0 up can be asked for. The pointer leads into the
// list and must not be kept across a call that may grow it.
CoreRigidBody::VariableSourceParams* CoreRigidBody::sourceParams(bool surface, int slice) {
  auto& list = surface ? surfaceParams : volumeParams;
  if (slice < 0) return nullptr;
  if (slice >= list.count && !list.setSize(slice + 1)) return nullptr;
  return &list[slice];
}

void CoreRigidBody::getVariableSourceParams(bool surface, int slice, HitPoint& record, int pointIndex) const {
  const auto& list = surface ? surfaceParams : volumeParams;
  if (slice < 0 || slice >= list.count || pointIndex < 0) return;
  const VariableSourceParams& params = list[slice];
  for (int n = 0; n < kSourceChannels; ++n) {
    const auto& values = params.channels[n];
    // A channel with no value at this index leaves the record's own, so the caller must fill the
    // record with defaults beforehand.
    if (values.count > uint64_t(pointIndex)) record.values[n] = values[uint64_t(pointIndex)];
  }
  record.scalar = record.values[0];
  record.normal[0] = record.values[15];
  record.normal[1] = record.values[16];
  record.normal[2] = record.values[17];
}

// Fills the record for one voxel, starting from the body's defaults. The nearest surface point
// from the voxel's centre picks the face; if there is none, the defaults stand.
void CoreRigidBody::querySourceAt(const int cell[3], HitPoint& record) {
  record = defaultSource;
  if (!sceneBody) return;
  const Vector centre = {float(cell[0]) + 0.5f, float(cell[1]) + 0.5f, float(cell[2]) + 0.5f};
  Vector surface;
  int face = -1;
  if (!sceneBody->pushOut(centre, 0, 0.0f, &surface, &face)) return;
  const Vector toSurface = V::sub(surface, centre);
  const float length = std::sqrt(V::dot(toSurface, toSurface));
  // A centre lying exactly on the surface gives no direction to normalise, so the ray is skipped
  // and only the face is used.
  if (length > 0.0f) {
    // The ray works on a copy, so a miss leaves the record unchanged. Its extra unit of length
    // keeps rounding from ending it just short of the surface.
    HitPoint hit = record;
    hit.distance = 0.0f;
    if (sceneBody->intersect(centre, V::scale(toSurface, 1.0f / length), length + 1.0f, hit)) record = hit;
  }
  sceneBody->getEmissionAtCell(0, cell, record, face);
}

// Records one source point and returns the index under which getVariableSourceParams finds it; a
// negative pointIndex means append, and a failed growth returns -1.
int CoreRigidBody::addVariableSourcePoint(bool surface, int slice, const int cell[3], int pointIndex,
                                          const HitPoint* hit) {
  VariableSourceParams* params = sourceParams(surface, slice);
  if (!params) return -1;
  HitPoint record;
  if (hit) {
    record = *hit;
  } else {
    querySourceAt(cell, record);
  }
  const uint32_t mask = uint32_t(record.channelMask) | kRecordedChannels;
  float value[kSourceChannels];
  memcpy(value, record.values, sizeof(value));
  // Slots 0 and 15 to 17 carry the scalar and the normal, the same layout getVariableSourceParams
  // unpacks.
  value[0] = record.scalar;
  value[15] = record.normal[0];
  value[16] = record.normal[1];
  value[17] = record.normal[2];

  // Points recorded so far: the longest array (all are equally long when points are only appended).
  uint64_t recorded = 0;
  for (const auto& values : params->channels) {
    if (values.count > recorded) recorded = values.count;
  }

  if (pointIndex < 0) {
    // A point equal to the last one in every masked channel shares its index instead of using new
    // storage. A masked channel that has no values yet counts as different.
    bool repeats = recorded > 0;
    for (int n = 0; n < kSourceChannels && repeats; ++n) {
      const auto& values = params->channels[n];
      if ((mask >> n) & 1) repeats = values.count > 0 && values[values.count - 1] == value[n];
    }
    if (repeats) return int(recorded - 1);
    const uint64_t index = recorded;
    for (int n = 0; n < kSourceChannels; ++n) {
      auto& values = params->channels[n];
      const bool masked = (mask >> n) & 1;
      if (values.count == 0) {
        // A channel first used here is filled from index 0, so earlier points read this value too.
        if (masked && !values.setSize(index + 1, &value[n])) return -1;
        continue;
      }
      // Copied out first, because growing may move the array. A shorter channel is padded with its
      // last value up to index: with 3 values and index 5, entries 3 and 4 repeat it and entry 5
      // is new. index is the longest length, so nothing is cut off.
      const float last = values[values.count - 1];
      if (!values.setSize(index, &last) || !values.append(masked ? value[n] : last)) return -1;
    }
    return int(index);
  }

  // An explicit index: channels that keep values take the point's value at the index; a channel without
  // values starts keeping them only when the point differs from the body's default.
  const uint64_t index = uint64_t(pointIndex);
  bool touched = false;
  for (int n = 0; n < kSourceChannels; ++n) {
    auto& values = params->channels[n];
    const bool masked = (mask >> n) & 1;
    if (values.count > 0) {
      const float last = values[values.count - 1];
      if (values.count <= index) {
        if (!values.setSize(index, &last) || !values.append(masked ? value[n] : last)) return -1;
        touched = true;
      } else if (masked) {
        values[index] = value[n];
        touched = true;
      }
    } else if (masked && value[n] != defaultSource.values[n]) {
      // Points before this index get the body's default, which is what they read while the channel
      // was empty.
      if (!values.setSize(index + 1, &defaultSource.values[n])) return -1;
      values[index] = value[n];
      touched = true;
    }
  }
  return touched ? pointIndex : int(recorded) - 1;
}

// Returns the source count of the voxel at running index upTo, and on the way adds the counts of
// emitting voxels before it to the slice's total. The cursor remembers how far the scan came, so
// repeated calls with a rising upTo visit each voxel once.
int CoreRigidBody::countSourceVoxels(int slice, int64_t upTo, bool strict) {
  if (slice < 0) return 1;
  if (slice >= sliceCursor.count && !sliceCursor.setSize(slice + 1)) return 1;
  if (slice >= sliceTotal.count && !sliceTotal.setSize(slice + 1)) return 1;
  const LmUtils::HashMap<uint64_t, int>* counts = slice < countMaps.count ? &countMaps[slice] : nullptr;
  // Only voxels listed in the map have a count of their own; others count as 1.
  auto countAt = [counts](int64_t d) {
    if (!counts || d < 0) return 1;
    const uint32_t found = counts->findSlot(uint64_t(d));
    return found != counts->getBucketCount() ? counts->getValue(found) : 1;
  };

  const int64_t boxX = voxelBox.maxX > voxelBox.minX ? int64_t(voxelBox.maxX) - voxelBox.minX : 0;
  const int64_t boxY = voxelBox.maxY > voxelBox.minY ? int64_t(voxelBox.maxY) - voxelBox.minY : 0;
  const int64_t boxZ = voxelBox.maxZ > voxelBox.minZ ? int64_t(voxelBox.maxZ) - voxelBox.minZ : 0;
  const int64_t plane = boxX * boxY;
  const int64_t threads = solver && solver->threadCount > 0 ? solver->threadCount : 1;
  const bool inverted = sceneBody && (sceneBody->flags & SceneRigidBody::kInverted);
  int64_t d = sliceCursor[slice];
  if (plane > 0 && d >= 0) {
    int64_t total = sliceTotal[slice];
    // Running index d is voxel (d mod plane) of layer z = (d / plane) * threads + slice.
    int64_t offset = d % plane;
    // Layers are dealt out to the threads in turn. With plane 100, 4 threads and slice 1, index
    // 250 is voxel 50 of layer 2 * 4 + 1 = 9.
    int64_t z = (d / plane) * threads + slice;
    for (; d < upTo && z < boxZ; ++d) {
      const uint64_t index = uint64_t(z * plane + offset);
      if (index >= voxelFlags.count) break;
      const uint8_t byte = voxelFlags[index];
      const bool inside = (byte & kInside) == kInside;
      const bool surfaceVoxel = (byte & kSurface) != 0;
      // The two forms differ only for an inverted body: strict leaves its surface voxels out, the
      // other form counts them. For a normal body both accept inside and surface voxels.
      const bool emitting =
          strict ? ((inside || surfaceVoxel) != inverted) : ((inside != inverted) || surfaceVoxel);
      if (emitting) total += countAt(d);
      if (++offset == plane) {
        offset = 0;
        // The layers in between belong to the other slices.
        z += threads;
      }
    }
    sliceTotal[slice] = int(total);
    sliceCursor[slice] = int(d);
  }
  return countAt(upTo);
}

void CoreRigidBody::unlinkFromCell(int64_t cellIndex) {
  BaseGrid3D* grid = solver ? solver->grid : nullptr;
  if (!grid || cellIndex < 0 || cellIndex >= grid->geomLists.count) return;
  VoxelGeomList** link = &grid->geomLists[cellIndex];
  // link addresses the pointer that leads to the current record, so the list head needs no special
  // case. After a removal it stays put, which also catches several records of this body in a row.
  // Records are not freed, as their pool owns them.
  while (*link) {
    if ((*link)->data && (*link)->data->body == this) {
      *link = (*link)->next;
    } else {
      link = &(*link)->next;
    }
  }
}

bool CoreRigidBody::isCovered(uint8_t voxelByte) const {
  const bool inverted = sceneBody && (sceneBody->flags & SceneRigidBody::kInverted);
  const bool flip = solver && solver->solverKind == FluidCoreBase::kFlipSolver;
  return isCovered(voxelByte, inverted, flip);
}

double CoreRigidBody::getSceneScale() const {
  // Without a solver the factor 1 leaves lengths unconverted.
  return solver ? double(solver->params.cellSize) : 1.0;
}

// Makes this body the first of a pair and other the second, the one carrying kSecondPass. Each
// side clears its opposite link, so neither is leader and follower at once.
void SceneRigidBody::linkPartner(SceneRigidBody* other) {
  flags &= ~kSecondPass;
  leader = nullptr;
  follower = other;
  if (!other) return;
  other->flags |= kSecondPass;
  other->leader = this;
  other->follower = nullptr;
}

void SceneRigidBody::setInteractionFlags(uint32_t switches, uint32_t switchB, uint32_t switchC,
                                         uint32_t sourceE, uint32_t sourceG, uint32_t sourceF, int32_t word,
                                         const KYXUtils::KyxArray<KYXUtils::KyxString>* names,
                                         const KYXUtils::KyxArray<int32_t>* kinds, bool isStaticBody,
                                         bool massIsGiven, bool densityIsGiven, int32_t int1, int32_t int2) {
  // Clears bits 7, 8, 9, 17, 19 and 20 before refilling them. A sourceG of 1 lands on bit 19.
  uint32_t packed = ((flags & ~0xa0380u) | sourceG << 19) & ~0x100000u;
  // The masks drop the input bits whose places belong to other arguments: bits 1 and 2 of switches
  // would land on 8 and 9 (switchC, switchB), and bits 2 and 3 of sourceE on 19 and 20 (sourceG,
  // sourceF).
  packed |= (switches & 0xf9u) << 7;
  packed |= switchC << 8;
  packed |= switchB << 9;
  packed |= ((sourceE & 0xf3u) | sourceF << 3) << 17;
  flags = packed;
  interactionWord = word;
  // The address checks allow the body's own arrays to be passed back in. Names are copied only if
  // the array could be sized.
  if (kinds && kinds != &particleKinds) particleKinds = *kinds;
  if (names && names != &particleSystemNames && particleSystemNames.setSize(names->count)) {
    for (int i = 0; i < names->count; ++i) particleSystemNames[i] = (*names)[i];
  }
  isStatic = isStaticBody;
  massGiven = massIsGiven;
  densityGiven = densityIsGiven;
  interactionInt = int1;
  interactionInt2 = int2;
}

void SceneRigidBody::setTransforms(const Transform& current, const Transform& previous) {
  currentTransform = current;
  previousTransform = previous;
  currentInverse = current;
  currentInverse.makeInverse();
  // Despite its name this holds the normal matrix of the current transform, and motionMatrix that
  // of its inverse, so currentInverse must be ready first.
  previousInverse = normalMatrixOf(current.matrix);
  motionMatrix = normalMatrixOf(currentInverse.matrix);
  float longest = 0.0f;
  for (const Vector& axis : currentInverse.matrix.col)
    longest = std::fmax(longest, std::sqrt(V::dot(axis, axis)));
  // Longest axis of the inverse, the greatest object-space length of a unit step along a world
  // axis: a body scaled by 2 gives 0.5.
  factor = longest;
}
