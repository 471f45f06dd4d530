// The phantom's exact projections against closed forms, and the geometry the
// ground truth is written in.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "PhantomModel.h"
#include "support/TempDir.h"

using phantom::kPi;
using phantom::Phantom;
using phantom::rayFor;
using phantom::Shape;

namespace {

double chordAt(const Shape& shape, double thetaDegrees, double w, double y) {
  const double theta = phantom::degreesToRadians(thetaDegrees);
  return shape.chord(rayFor(std::cos(theta), std::sin(theta), w, y));
}

// Projection of the ellipse x^2/a^2 + z^2/c^2 <= 1 at detector coordinate w
// for tilt theta: 2ac/s^2 sqrt(s^2 - w^2), s^2 = a^2 cos^2 + c^2 sin^2.
double ellipseProjection(double a, double c, double theta, double w) {
  const double s2 =
      a * a * std::cos(theta) * std::cos(theta) + c * c * std::sin(theta) * std::sin(theta);
  return w * w < s2 ? 2.0 * a * c / s2 * std::sqrt(s2 - w * w) : 0.0;
}

}  // namespace

TEST(PhantomModel, EllipsoidChordMatchesTheClosedForm) {
  struct Case {
    double ax, ay, az, theta, w, y;
  };
  const Case cases[] = {
      {5, 5, 5, 0, 0, 0},     {5, 5, 5, 37, 3, 2},     {5, 5, 5, -70, -4.9, 0},
      {10, 4, 3, 0, 6, 1},    {10, 4, 3, 60, -2.5, 0}, {10, 4, 3, -45, 4, -3.5},
      {10, 4, 3, 89, 2.9, 0}, {2, 8, 12, 30, 1, 7.9},  {10, 4, 3, 20, 11, 0},
      {10, 4, 3, 20, 0, 4.1},
  };
  for (const Case& c : cases) {
    const Shape e = Shape::ellipsoid(0, 0, 0, c.ax, c.ay, c.az, 0.0, 1.0);
    // The cross-section at height y is the ellipse scaled by sqrt(1 - y^2/ay^2).
    const double k2 = 1.0 - c.y * c.y / (c.ay * c.ay);
    const double expected = k2 > 0.0 ? ellipseProjection(c.ax * std::sqrt(k2), c.az * std::sqrt(k2),
                                                         phantom::degreesToRadians(c.theta), c.w)
                                     : 0.0;
    EXPECT_NEAR(chordAt(e, c.theta, c.w, c.y), expected, 1e-9)
        << "axes " << c.ax << "," << c.ay << "," << c.az << " theta " << c.theta << " w " << c.w
        << " y " << c.y;
  }
}

// Rotating a shape by phi about y is the same as tilting by phi more; moving
// it by (cx, cz) shifts its projection by cx cos(theta) - cz sin(theta).
TEST(PhantomModel, RotationAndShiftFollowTheDetectorConvention) {
  for (Shape::Kind kind : {Shape::Ellipsoid, Shape::Box}) {
    const auto make = [kind](double cx, double cz, double phi) {
      return kind == Shape::Ellipsoid ? Shape::ellipsoid(cx, 1.0, cz, 9, 6, 3, phi, 1.0)
                                      : Shape::box(cx, 1.0, cz, 9, 6, 3, phi, 1.0);
    };
    for (double theta : {-60.0, -15.0, 0.0, 40.0}) {
      for (double w : {-7.3, -1.0, 0.4, 5.5}) {
        EXPECT_NEAR(chordAt(make(0, 0, 25.0), theta, w, 2.0),
                    chordAt(make(0, 0, 0), theta + 25.0, w, 2.0), 1e-9);
        const double t = phantom::degreesToRadians(theta);
        const double shift = 4.0 * std::cos(t) - (-2.0) * std::sin(t);
        EXPECT_NEAR(chordAt(make(4.0, -2.0, 0), theta, w + shift, 2.0),
                    chordAt(make(0, 0, 0), theta, w, 2.0), 1e-9);
      }
    }
  }
}

// A box at (cx, cz) = (3, 5) with half-sizes (4, 2, 1.5) along x, y, z: at 0
// degrees the rays run along z (w = x), at +90 degrees along x with w = -z.
TEST(PhantomModel, BoxProjectionAtZeroAndNinetyDegrees) {
  const Shape box = Shape::box(3.0, 0.0, 5.0, 4.0, 2.0, 1.5, 0.0, 1.0);
  struct Case {
    double theta, w, y, chord;
  };
  const Case cases[] = {
      {0, 3.0, 0, 3.0},   {0, -0.9, 1.9, 3.0}, {0, 6.9, 0, 3.0},   {0, -1.1, 0, 0.0},
      {0, 7.1, 0, 0.0},   {0, 3.0, 2.1, 0.0},  {90, -5.0, 0, 8.0}, {90, -3.6, 0, 8.0},
      {90, -6.4, 0, 8.0}, {90, 5.0, 0, 0.0},   {90, -3.4, 0, 0.0}, {-90, 5.0, 0, 8.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(chordAt(box, c.theta, c.w, c.y), c.chord, 1e-9)
        << "theta " << c.theta << " w " << c.w << " y " << c.y;
  // A ray through a tilted cube's diagonal is sqrt(2) times its side.
  const Shape cube = Shape::box(0, 0, 0, 2, 2, 2, 0.0, 1.0);
  EXPECT_NEAR(chordAt(cube, 45.0, 0.0, 0.0), 4.0 * std::sqrt(2.0), 1e-9);
}

// The integral of a projection across the detector is the mass of the
// cross-section, whatever the tilt.
TEST(PhantomModel, ProjectedMassIsTheSameAtEveryTilt) {
  Phantom specimen;
  specimen.shapes.push_back(Shape::ellipsoid(-6, 0, 2, 7, 5, 4, 30.0, 1.5));
  specimen.shapes.push_back(Shape::box(8, 0, -3, 3, 4, 2, -20.0, 0.7));
  const double y = 1.0;
  const double ellipseArea = kPi * 7 * 4 * (1.0 - y * y / 25.0);
  const double expected = 1.5 * ellipseArea + 0.7 * 6 * 4;
  const double step = 0.01;
  for (double theta : {-70.0, -35.0, 0.0, 10.0, 55.0, 80.0}) {
    const double t = phantom::degreesToRadians(theta);
    double mass = 0.0;
    for (double w = -30.0 + step / 2; w < 30.0; w += step)
      mass += specimen.lineIntegral(rayFor(std::cos(t), std::sin(t), w, y)) * step;
    EXPECT_NEAR(mass, expected, 1e-3 * expected) << "theta " << theta;
  }
}

// An unbounded slab is crossed over thickness / cos(theta).
TEST(PhantomModel, ExtendedSlabChordGrowsWithTheTilt) {
  const Shape layer = phantom::slab(20.0, 0.0, 1.0);
  for (double theta : {0.0, 30.0, -60.0, 75.0})
    EXPECT_NEAR(chordAt(layer, theta, 123.0, -50.0),
                20.0 / std::cos(phantom::degreesToRadians(theta)), 1e-9);
  const Shape bounded = phantom::slab(20.0, 100.0, 1.0);
  EXPECT_NEAR(chordAt(bounded, 0.0, 49.0, 0.0), 20.0, 1e-12);
  EXPECT_EQ(chordAt(bounded, 0.0, 51.0, 0.0), 0.0);
}

TEST(PhantomModel, TiltAngles) {
  const std::vector<double> a = phantom::tiltAngles(-60.0, 60.0, 2.0);
  ASSERT_EQ(a.size(), 61u);
  EXPECT_EQ(a.front(), -60.0);
  EXPECT_NEAR(a.back(), 60.0, 1e-12);
  EXPECT_EQ(phantom::tiltAngles(0.0, 1.0, 0.3).size(), 4u);
  EXPECT_EQ(phantom::tiltAngles(0.0, 0.9, 0.3).size(), 4u);  // 0.9 / 0.3 rounds below 3
  EXPECT_EQ(phantom::tiltAngles(5.0, 5.0, 1.0).size(), 1u);
  EXPECT_TRUE(phantom::tiltAngles(0.0, 10.0, 0.0).empty());
  EXPECT_TRUE(phantom::tiltAngles(10.0, 0.0, 1.0).empty());
}

// The ground truth must have the voxel counts of the reconstruction's finest
// level: z extent = stretched thickness rounded to the coarsest grid.
TEST(PhantomModel, ReconstructionGeometryMatchesTheVolumeInitialiser) {
  struct Case {
    int columns, slices;
    double thickness;
    int finalResolution, levels, zStretch;
    int nx, ny, nz;
  };
  const Case cases[] = {
      {128, 32, 32.0, 1, 3, 2, 128, 32, 64},  // grid 4: 64 stays
      {128, 32, 30.0, 1, 3, 2, 128, 32, 60},  // 60 is a multiple of 4
      {128, 32, 31.0, 1, 3, 2, 128, 32, 64},  // 62 / 4 = 15.5 rounds up to 16
      {128, 32, 29.0, 1, 3, 2, 128, 32, 60},  // 58 / 4 = 14.5 rounds up to 15
      {128, 32, 32.0, 2, 2, 2, 64, 16, 32},   // 2 nm voxels
      {1000, 64, 100.0, 4, 1, 2, 250, 16, 50},
  };
  for (const Case& c : cases) {
    const phantom::VolumeGeometry g =
        phantom::reconstructionGeometry(c.columns, c.slices, phantom::pixelSizeAsRead(1.0),
                                        c.thickness, c.finalResolution, c.levels, c.zStretch);
    EXPECT_EQ(g.nx, c.nx) << c.thickness;
    EXPECT_EQ(g.ny, c.ny) << c.thickness;
    EXPECT_EQ(g.nz, c.nz) << c.thickness;
    EXPECT_NEAR(g.z0, -g.lengthZ / 2.0, 1e-12);
  }
}

TEST(PhantomModel, ShapeFileIsParsedAndBadLinesAreNamed) {
  TempDir dir;
  {
    std::ofstream out(dir.file("good.txt"));
    out << "# two shapes\n\nellipsoid 1 2 3 4 5 6 30 0.5\nbox -1 0 0 2 2 2 0 -0.25\n";
    std::ofstream bad(dir.file("bad.txt"));
    bad << "box 0 0 0 1 1 1 0 1\nsphere 0 0 0 1\n";
    std::ofstream flat(dir.file("flat.txt"));
    flat << "box 0 0 0 1 0 1 0 1\n";
  }
  std::vector<Shape> shapes;
  std::string error;
  ASSERT_TRUE(phantom::readShapes(dir.file("good.txt"), &shapes, &error)) << error;
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, Shape::Ellipsoid);
  EXPECT_DOUBLE_EQ(shapes[0].half[2], 6.0);
  EXPECT_NEAR(shapes[0].phi, kPi / 6.0, 1e-15);
  EXPECT_EQ(shapes[1].kind, Shape::Box);
  EXPECT_DOUBLE_EQ(shapes[1].density, -0.25);

  shapes.clear();
  EXPECT_FALSE(phantom::readShapes(dir.file("bad.txt"), &shapes, &error));
  EXPECT_NE(error.find("bad.txt:2"), std::string::npos) << error;
  EXPECT_FALSE(phantom::readShapes(dir.file("flat.txt"), &shapes, &error));
  EXPECT_FALSE(phantom::readShapes(dir.file("missing.txt"), &shapes, &error));
}
