#include "numeric/view_transform.h"

#include <cmath>

namespace {

struct matrix2 {
  double a00;
  double a01;
  double a10;
  double a11;
};

// Every element is left[i][0] × right[0][j] + left[i][1] × right[1][j], two
// products and one sum, each rounded to double. Zero entries are multiplied in
// like any other: 0.0 × x is not always +0 (it is −0 for negative x and NaN
// for infinite x), and the last bits of the tile positions depend on it.
matrix2 multiply(const matrix2& left, const matrix2& right) {
  return {left.a00 * right.a00 + left.a01 * right.a10,
          left.a00 * right.a01 + left.a01 * right.a11,
          left.a10 * right.a00 + left.a11 * right.a10,
          left.a10 * right.a01 + left.a11 * right.a11};
}

}  // namespace

view_matrix make_view_matrix(double scale, double rotation, double stretch,
                             double stretch_angle) {
  const double cos_rotation = std::cos(rotation);
  const double sin_rotation = std::sin(rotation);
  const double cos_stretch = std::cos(stretch_angle);
  // sin(−φ) itself, not −sin φ: nothing obliges the C library's sine to be
  // exactly odd, and the positions were defined with this one.
  const double u = std::sin(-stretch_angle);
  const double w = -u;
  const double inverse_stretch = 1.0 / stretch;

  // The grouping is C · (D · (A · B)), then × s; another grouping of the same
  // product rounds differently.
  const matrix2 to_stretch_axis{cos_stretch, w, u, cos_stretch};  // R(−φ)
  const matrix2 rotate{cos_rotation, -sin_rotation, sin_rotation,
                       cos_rotation};  // R(θ)
  const matrix2 stretch_diagonal{stretch, 0.0, 0.0, inverse_stretch};
  const matrix2 from_stretch_axis{cos_stretch, u, w, cos_stretch};  // R(φ)

  const matrix2 g = multiply(to_stretch_axis, rotate);
  const matrix2 h = multiply(stretch_diagonal, g);
  const matrix2 p = multiply(from_stretch_axis, h);
  return {p.a00 * scale, p.a01 * scale, p.a10 * scale, p.a11 * scale};
}
