/*
 * Checks matrix and transform inversion, conversion between matrices and quaternions, and
 * interpolation built on them. Expected results come from small local helpers for rotation,
 * product and application to a point, which treat matrices as three columns acting on column
 * vectors. The interpolation cases show the model used: a matrix is taken as a rotation times a
 * stretch, the rotation follows the sphere and the stretch blends linearly. Separate cases cover
 * the ends of the range, singular matrices, mirrors and large offsets.
 */
#include "lmutils/base/MatrixInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace LmUtils {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Values are given column by column, so a matrix written over one line looks transposed: m1 is the
// y component of the first column.
Matrix matrix(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8) {
  return Matrix{{{m0, m1, m2}, {m3, m4, m5}, {m6, m7, m8}}};
}

Matrix identity() {
  return matrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

Matrix scale(float s) {
  return matrix(s, 0, 0, 0, s, 0, 0, 0, s);
}

// Rotation by angle (radians) about a unit axis.
Matrix rotation(double angle, double ax, double ay, double az) {
  // The axis must have length 1. About z the first column becomes (c, s, 0), so a positive angle
  // turns x towards y.
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return matrix(float(t * ax * ax + c), float(t * ax * ay + s * az), float(t * ax * az - s * ay),
                float(t * ax * ay - s * az), float(t * ay * ay + c), float(t * ay * az + s * ax),
                float(t * ax * az + s * ay), float(t * ay * az - s * ax), float(t * az * az + c));
}

// Uses the same order as matrix(): entry 5 is column 1, component z.
float at(const Matrix& m, int i) {
  const Vector& v = m.col[i / 3];
  return i % 3 == 0 ? v.x : (i % 3 == 1 ? v.y : v.z);
}

void expectNear(const Matrix& a, const Matrix& b, double tolerance) {
  // A tolerance of 0 demands equal entries, which the tests of the interpolation ends rely on.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(at(a, i), at(b, i), tolerance) << "entry m" << i;
}

Matrix product(const Matrix& a, const Matrix& b) {
  Matrix r;
  // Column j of the result is a applied to column j of b, so the product acts with b first and
  // then a.
  for (int j = 0; j < 3; ++j) {
    float c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = at(a, k) * at(b, 3 * j) + at(a, 3 + k) * at(b, 3 * j + 1) + at(a, 6 + k) * at(b, 3 * j + 2);
    r.col[j] = {c[0], c[1], c[2]};
  }
  return r;
}

Vector apply(const Transform& t, const Vector& p) {
  const Vector* c = t.matrix.col;
  return {c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offset.x,
          c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offset.y,
          c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offset.z};
}

TEST(MatrixInverse, RotationGivesItsTransposeAndProductsGiveIdentity) {
  // The axis has unit length, since 0.36 + 0.64 = 1. The expected matrix lists the entries of r by
  // rows, which is its transpose.
  const Matrix r = rotation(0.7, 0.6, 0.0, 0.8);
  Matrix inverse = r;
  inverse.makeInverse();
  expectNear(inverse,
             matrix(at(r, 0), at(r, 3), at(r, 6), at(r, 1), at(r, 4), at(r, 7), at(r, 2), at(r, 5), at(r, 8)),
             1e-6);

  // The determinant is 30.375, so the matrix is well away from singular. Both product orders are
  // checked.
  const Matrix general = matrix(2, 0.5f, -1, 0.25f, 3, 0.75f, 1, -2, 4);
  inverse = general;
  inverse.makeInverse();
  expectNear(product(general, inverse), identity(), 1e-6);
  expectNear(product(inverse, general), identity(), 1e-6);
}

TEST(MatrixInverse, TransformTimesItsInverseIsTheIdentity) {
  Transform t{matrix(2, 0.5f, -1, 0.25f, 3, 0.75f, 1, -2, 4), {10, -20, 5}};
  Transform inverse = t;
  inverse.makeInverse();
  // The zero point isolates the offsets, while the others involve the matrix as well.
  for (const Vector& p : {Vector{0, 0, 0}, Vector{1, 2, 3}, Vector{-4, 0.5f, 7}}) {
    const Vector there = apply(t, p);
    const Vector back = apply(inverse, there);
    EXPECT_NEAR(back.x, p.x, 1e-5);
    EXPECT_NEAR(back.y, p.y, 1e-5);
    EXPECT_NEAR(back.z, p.z, 1e-5);
  }
  expectNear(product(t.matrix, inverse.matrix), identity(), 1e-6);
  const Vector origin = apply(t, inverse.offset);  // t(t^-1(0)) = 0
  EXPECT_NEAR(origin.x, 0, 1e-5);
  EXPECT_NEAR(origin.y, 0, 1e-5);
  EXPECT_NEAR(origin.z, 0, 1e-5);
}

TEST(Quaternion, ConversionsAreInverseForEveryBranch) {
  // Small angles take the trace branch; rotations within a few hundredths of a degree of a half turn take the
  // branch of the largest diagonal entry, about each axis in turn.
  const double nearHalfTurn = kPi - 0.05 * kPi / 180;
  const struct {
    double angle, x, y, z;
  } cases[] = {
      {0.3, 0, 0, 1},          {2.0, 0.6, 0.8, 0},           {nearHalfTurn, 1, 0, 0}, {nearHalfTurn, 0, 1, 0},
      {nearHalfTurn, 0, 0, 1}, {-nearHalfTurn, 0, 0.6, 0.8}, {kPi, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " about " << c.x << "," << c.y << "," << c.z);
    const Matrix m = rotation(c.angle, c.x, c.y, c.z);
    const Quaternion q = matrixToQuaternion(m);
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1, 1e-5);
    // Matrices are compared instead of quaternions because q and -q describe the same rotation,
    // and either sign is a valid result.
    expectNear(quaternionToMatrix(q), m, 2e-6);
  }
}

TEST(Quaternion, SlerpEndsAndShorterArc) {
  const Quaternion a{1, 0, 0, 0};
  // A half turn about z. Its dot product with a is 0, so the two lie 90 degrees apart and the
  // middle has w and z equal to the root of 0.5.
  const Quaternion b{0, 0, 0, 1};
  EXPECT_EQ(slerpQuaternion(a, b, 0).w, 1);
  // A parameter beyond 1 gives the end itself and does not continue past it.
  EXPECT_EQ(slerpQuaternion(a, b, 1.5f).z, 1);
  const Quaternion half = slerpQuaternion(a, b, 0.5f);
  EXPECT_NEAR(half.w, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(half.z, std::sqrt(0.5), 1e-6);
  // -q is the same rotation as q: the blend takes the shorter way to it.
  const float h = float(std::sqrt(0.5));
  // The target is a quarter turn about z, so halfway is 45 degrees, whose w is the cosine of 22.5
  // degrees, or pi / 8.
  const Quaternion quarter = slerpQuaternion(a, Quaternion{h, 0, 0, h}, 0.5f);
  const Quaternion viaNegated = slerpQuaternion(a, Quaternion{-h, 0, 0, -h}, 0.5f);
  EXPECT_NEAR(quarter.w, std::cos(kPi / 8), 1e-6);
  EXPECT_NEAR(viaNegated.w, quarter.w, 1e-6);
  EXPECT_NEAR(viaNegated.z, quarter.z, 1e-6);
  // Nearly equal quaternions are blended linearly and normalised.
  const Quaternion close = slerpQuaternion(a, Quaternion{0.999999f, 0.0014142f, 0, 0}, 0.5f);
  // A linear blend falls slightly inside the unit sphere, so the length has to be restored.
  // Dividing by the sine of so small an angle would be inaccurate.
  EXPECT_NEAR(close.w * close.w + close.x * close.x, 1, 1e-6);
}

TEST(InterpolateMatrix, BlendsRotationsOnTheSphereAndStretchesLinearly) {
  expectNear(interpolateMatrix(identity(), rotation(kPi / 2, 0, 0, 1), 0.5), rotation(kPi / 4, 0, 0, 1),
             1e-6);
  expectNear(interpolateMatrix(identity(), scale(3), 0.5), scale(2), 1e-6);
  // A rotation and a stretch together.
  const Matrix stretched = product(rotation(1.2, 0, 1, 0), matrix(2, 0, 0, 0.5f, 1, 0, 0, 0, 3));
  // A quarter of the way the angle is 1.2 / 4 = 0.3. The stretches go from 1 to 1.25 and 1.5, and
  // the shear from 0 to 0.125.
  const Matrix expected = product(rotation(0.3, 0, 1, 0), matrix(1.25f, 0, 0, 0.125f, 1, 0, 0, 0, 1.5f));
  expectNear(interpolateMatrix(identity(), stretched, 0.25), expected, 2e-6);
  // The ends are returned as they are.
  const Matrix odd = matrix(1, 2, 3, 4, 5, 6, 7, 8, 10);
  // Parameters this close to 0 or 1 count as the ends. Zero tolerance shows that the matrix is not
  // taken apart and rebuilt, which could round its entries.
  expectNear(interpolateMatrix(odd, identity(), 1e-7), odd, 0);
  expectNear(interpolateMatrix(identity(), odd, 0.9999995), odd, 0);
}

TEST(InterpolateMatrix, SingularMatricesBlendEntryByEntry) {
  // A column of zeros has no direction, so no rotation can be taken from this matrix. Entries
  // blend directly instead: the middle one is 0.75 * 1 + 0.25 * 3 = 1.5.
  const Matrix zeroColumn = matrix(0, 0, 0, 0, 1, 0, 0, 0, 1);
  const Matrix other = matrix(3, 1, 0, 0, 3, 0, 1, 0, 5);
  expectNear(interpolateMatrix(zeroColumn, other, 0.25), matrix(0.75f, 0.25f, 0, 0, 1.5f, 0, 0.25f, 0, 2),
             1e-6);
}

TEST(InterpolateMatrix, AMirrorLivesInTheThirdStretch) {
  // The determinant is -1, which no rotation has, so the sign goes into the third stretch. It runs
  // from 1 to -1, passing 0 at one half and reaching -0.5 at 0.75, while the rotation stays the
  // identity.
  const Matrix mirror = matrix(1, 0, 0, 0, 1, 0, 0, 0, -1);
  expectNear(interpolateMatrix(identity(), mirror, 0.5), matrix(1, 0, 0, 0, 1, 0, 0, 0, 0), 1e-6);
  expectNear(interpolateMatrix(identity(), mirror, 0.75), matrix(1, 0, 0, 0, 1, 0, 0, 0, -0.5f), 1e-6);
}

TEST(InterpolateTransform, OffsetsBlendInDoublePrecision) {
  // Floats near 1e9 are 64 apart, so the expected step of 0.25 * 4 = 1 would vanish in single
  // precision. The comparisons are exact because doubles hold these values without rounding.
  TraceTransform a{identity(), {1e9, 0, -2}};
  TraceTransform b{scale(3), {1e9 + 4, 10, 2}};
  const TraceTransform r = interpolateTransform(a, b, 0.25);
  expectNear(r.matrix, scale(1.5f), 1e-6);
  EXPECT_EQ(r.offset[0], 1e9 + 1);
  EXPECT_EQ(r.offset[1], 2.5);
  EXPECT_EQ(r.offset[2], -1);
}

}  // namespace
}  // namespace LmUtils
