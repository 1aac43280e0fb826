// The view's rotation and stretch condensed into one 2 × 2 matrix that maps a
// tile offset in view units to an offset in the complex plane.
#pragma once

// Row-major: (x, y) maps to (m00 x + m01 y, m10 x + m11 y), the Re and Im
// offsets.
struct view_matrix {
  double m00;
  double m01;
  double m10;
  double m11;
};

// The double nearest to 180/π. Degrees are divided by it; multiplying by π/180
// instead gives a different last bit for some angles.
constexpr double degrees_per_radian = 57.29577951308232;

// s · R(φ) · diag(k, 1/k) · R(θ − φ), evaluated as three products of 2 × 2
// matrices in doubles in a fixed order (see the .cc): the last bit of every
// element is part of the tile positions. `rotation` θ and `stretch_angle` φ are
// in radians, `stretch` k is the stretch factor.
view_matrix make_view_matrix(double scale, double rotation, double stretch,
                             double stretch_angle);
