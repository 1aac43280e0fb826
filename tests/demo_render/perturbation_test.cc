// Deep renders against the truth: the perturbed escape counts of small
// views at Zoom 1e20 to 1e1000, straight and turned and stretched, compared
// pixel by pixel with every pixel iterated directly in MPFR (mpfr_truth.h).
// A render matches when at least 99.9 % of its escape counts equal the
// truth's and no two differing pixels touch (side by side or corner to
// corner): a glitch is a blob, a boundary pixel reached by another rounding
// stands alone.
#include "demo_render/perturbation.h"
#include "mpfr_truth.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sanitized builds run the same depths on fewer pixels.
#if defined(__SANITIZE_ADDRESS__)
constexpr int size_divisor = 2;
#else
constexpr int size_divisor = 1;
#endif

struct deep_case {
  const char* name;
  const char* zoom;
  // The centre: the point (re, im), given by its text, moved by
  // (u_re, u_im) view units (u / Zoom), so that it carries the Zoom's digits
  // and more.
  const char* re;
  const char* im;
  double u_re;
  double u_im;
  int32_t width;
  int32_t height;
  int32_t iterations;
  double rotate = 0;
  double stretch_angle = 0;
  double stretch_amount = 0;
};

void PrintTo(const deep_case& c, std::ostream* os) { *os << c.name; }

demo_view deep_view(const deep_case& c) {
  demo_view view;
  view.ImageWidth = c.width / size_divisor;
  view.ImageHeight = c.height / size_divisor;
  view.Iterations = c.iterations;
  view.Zoom = parse_zoom(c.zoom);
  choose_working_precision(view.Zoom, 1);
  const unsigned long bits =
      static_cast<unsigned long>(mpfr_get_exp(view.Zoom.backend().data())) + 100;
  view.Re = parse_coord_with_bits(c.re, bits);
  view.Im = parse_coord_with_bits(c.im, bits);
  MPFR_DECL_INIT(shift, 200);
  for (int axis = 0; axis < 2; ++axis) {
    mpfr_set_d(shift, axis == 0 ? c.u_re : c.u_im, MPFR_RNDN);
    mpfr_div(shift, shift, view.Zoom.backend().data(), MPFR_RNDN);
    mpfr_ptr centre = (axis == 0 ? view.Re : view.Im).backend().data();
    mpfr_add(centre, centre, shift, MPFR_RNDN);
  }
  view.matrix = make_view_matrix(1.0, c.rotate / degrees_per_radian, std::exp2(c.stretch_amount),
                                 c.stretch_angle / degrees_per_radian);
  return view;
}

std::vector<uint32_t> perturbed_counts(const demo_view& view, perturbation_switches switches = {}) {
  const deep_renderer renderer(view, switches);
  std::vector<uint32_t> counts;
  for (int32_t row = 0; row < view.ImageHeight; ++row) {
    for (int32_t column = 0; column < view.ImageWidth; ++column) {
      counts.push_back(renderer.pixel(row, column).count);
    }
  }
  return counts;
}

struct comparison {
  int differing = 0;
  int adjacent_pairs = 0;  // differing pixels side by side or corner to corner
};

comparison compare(const demo_view& view, const std::vector<uint32_t>& a,
                   const std::vector<uint32_t>& b) {
  comparison result;
  const auto differs = [&](int32_t row, int32_t column) {
    if (row < 0 || column < 0 || row >= view.ImageHeight || column >= view.ImageWidth) return false;
    const std::size_t i = static_cast<std::size_t>(row) * view.ImageWidth + column;
    return a[i] != b[i];
  };
  for (int32_t row = 0; row < view.ImageHeight; ++row) {
    for (int32_t column = 0; column < view.ImageWidth; ++column) {
      if (!differs(row, column)) continue;
      ++result.differing;
      // Each pair counted once, from its first pixel in reading order.
      result.adjacent_pairs += differs(row, column + 1) + differs(row + 1, column - 1) +
                               differs(row + 1, column) + differs(row + 1, column + 1);
    }
  }
  return result;
}

unsigned test_threads() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

class DeepRender : public ::testing::TestWithParam<deep_case> {};

TEST_P(DeepRender, EscapeCountsMatchTheDirectMpfrIteration) {
  const demo_view view = deep_view(GetParam());
  const std::vector<uint32_t> truth = mpfr_escape_counts(view, test_threads());
  const std::vector<uint32_t> counts = perturbed_counts(view);
  const comparison c = compare(view, truth, counts);
  const std::set<uint32_t> distinct(truth.begin(), truth.end());
  // Varied counts, so that a slip shows: 12 to 26 distinct ones here, 9 or
  // more at the sanitized builds' half size.
  EXPECT_GE(distinct.size(), 8u);
  EXPECT_LE(c.differing * 1000, static_cast<int>(truth.size())) << c.differing << " differ";
  EXPECT_EQ(0, c.adjacent_pairs);
}

// (0, 1) is a Misiurewicz point: 0, i, −1 + i, −i, −1 + i, −i, …; around
// it the set winds in at every scale, so pixels escape after ever more
// iterations nearer it (about 2.7 more per decade). −2 is another, the tip
// of the antenna, where the counts grow with nearness to the real axis.
INSTANTIATE_TEST_SUITE_P(
    Depths, DeepRender,
    ::testing::Values(
        deep_case{"misiurewicz_1e20", "1e20", "0", "1", 0.31, -0.27, 48, 27, 3000},
        deep_case{"misiurewicz_1e50_turned", "1e50", "0", "1", -0.42, 0.17, 48, 27, 3000, 33},
        deep_case{"tip_1e50_stretched", "2.5e50", "-2", "0", 0.9, 0.05, 48, 27, 3000, 10, 20, 0.5},
        // The deepest view held in doubles, and the shallowest past them.
        deep_case{"misiurewicz_1e290", "1e290", "0", "1", -0.2, 0.6, 48, 27, 3000, 200},
        deep_case{"misiurewicz_1e300", "1e300", "0", "1", 0.12, 0.35, 48, 27, 3000, -75},
        deep_case{"misiurewicz_1e1000", "1e1000", "0", "1", 0.31, -0.27, 32, 18, 5000},
        deep_case{"tip_1e1000_turned", "3e1000", "-2", "0", 0.5, 0.1, 32, 18, 5000, 120, 60, -0.3}),
    [](const auto& info) { return std::string(info.param.name); });

// A period-31 minibrot near (0, 1), about 1e-22 across, its nucleus found
// by tests/demo_render/tools/minibrot_nucleus.cc (Newton's method in MPFR at
// 200 bits from 1e-11 + 1.0000000000003i), seen from a centre beside it:
// the nucleus lies at (−1.5, −0.8) view units. The pixels around it come
// nearer 0 every 31 steps than the reference does, and their difference
// from it holds the small full value only to the reference's size: without
// rebasing they go wrong.
const deep_case minibrot{"minibrot_2e22",
                         "2e22",
                         "0.00000000000652574137684419463492018318368224340857478952186016",
                         "0.99999999999674373308783653781501405951823448381110376550891488",
                         1.5,
                         0.8,
                         48,
                         27,
                         3000};

// The same minibrot's view centred on its nucleus, at `iterations`.
deep_case centred_minibrot(int32_t iterations) {
  deep_case centred = minibrot;
  centred.u_re = 0;
  centred.u_im = 0;
  centred.iterations = iterations;
  return centred;
}

TEST(DeepRender, RebasingMendsTheGlitchesNearAMinibrot) {
  const demo_view view = deep_view(minibrot);
  const std::vector<uint32_t> truth = mpfr_escape_counts(view, test_threads());
  const std::set<uint32_t> distinct(truth.begin(), truth.end());
  const comparison rebased = compare(view, truth, perturbed_counts(view));
  perturbation_switches plain;
  plain.rebase = false;
  const comparison glitched = compare(view, truth, perturbed_counts(view, plain));
  // Escapes after 166 to 3,000 iterations, and the minibrot's inside.
  EXPECT_GE(distinct.size(), 100u);
  EXPECT_EQ(3000u, *distinct.rbegin());
  EXPECT_LE(rebased.differing * 1000, static_cast<int>(truth.size()));
  EXPECT_EQ(0, rebased.adjacent_pairs);
  // 259 of 1,296 when this was written, in blobs around the minibrot.
  EXPECT_GE(glitched.differing * 10, static_cast<int>(truth.size()));
  EXPECT_GE(glitched.adjacent_pairs, glitched.differing);
}

// Centred on the nucleus, the reference never escapes: it settles on the
// minibrot's cycle of 31, which the pixels then go round again instead of
// following the orbit to its end, and the pixels inside are found in their
// own cycles long before Iterations.
TEST(DeepRender, ReferenceOnItsCycleIsGoneRoundAgain) {
  const demo_view view = deep_view(centred_minibrot(20000));
  const deep_renderer renderer(view);
  EXPECT_EQ(20000, renderer.orbit().end());
  EXPECT_EQ(31, renderer.orbit().cycle_length);
  EXPECT_LT(renderer.orbit().cycle_start, 200);
  const std::vector<uint32_t> truth = mpfr_escape_counts(view, test_threads());
  const std::vector<uint32_t> counts = perturbed_counts(view);
  const comparison c = compare(view, truth, counts);
  EXPECT_LE(c.differing * 1000, static_cast<int>(truth.size())) << c.differing << " differ";
  EXPECT_EQ(0, c.adjacent_pairs);
  // The minibrot fills a few dozen pixels.
  EXPECT_GE(std::count(truth.begin(), truth.end(), 20000u), 20);
}

// The steps' squared bounds decide as the radii did: for every x, x below
// the bound exactly when its rounded square root is below the radius, the
// bound the least value that is not. Radii over the whole range, among them
// ones whose squares fall among the subnormals or below them, and
// extended_float radii far past a double's range.
double next_toward_zero(double value) { return std::nextafter(value, 0.0); }
double next_away(double value) { return std::nextafter(value, INFINITY); }
extended_float next_toward_zero(extended_float value) {
  return normalized(std::nextafter(value.mantissa, 0.0), value.exponent);
}
extended_float next_away(extended_float value) {
  return normalized(std::nextafter(value.mantissa, INFINITY), value.exponent);
}

// Returns whether the bound differs from radius², rounded.
template <class real>
bool check_squared_bound(real radius) {
  using std::sqrt;
  const real bound = squared_bound(radius);
  EXPECT_FALSE(sqrt(bound) < radius);
  const real below = next_toward_zero(bound);
  if (real{} < below) {
    EXPECT_TRUE(sqrt(below) < radius);
  }
  const real square = radius * radius;
  for (real x : {bound, below, next_away(bound), square, next_toward_zero(square),
                 next_away(square)}) {
    EXPECT_EQ(sqrt(x) < radius, x < bound);
  }
  return square < bound || bound < square;
}

TEST(DeepStepBounds, SquaredBoundDecidesAsTheRadius) {
  std::mt19937_64 random(34);
  std::uniform_real_distribution<double> significand(0.5, 1.0);
  std::uniform_int_distribution<int> exponent(-1074, 500);
  int moved = 0;  // bounds that are not radius² rounded
  for (int i = 0; i < 20000; ++i) {
    moved += check_squared_bound(std::ldexp(significand(random), exponent(random)));
  }
  for (double radius : {0x1p-40, 1e-200, 3e-170, 1e-162, 4.9e-324, 1.3e154}) {
    check_squared_bound(radius);
  }
  std::uniform_int_distribution<int64_t> wide_exponent(-4'000'000, 4'000'000);
  for (int i = 0; i < 20000; ++i) {
    moved += check_squared_bound(extended_float{significand(random), wide_exponent(random)});
  }
  // Enough radii where radius² alone would decide differently now and then.
  EXPECT_GT(moved, 1000);
  EXPECT_EQ(0.0, squared_bound(0.0));
  EXPECT_EQ(0.0, squared_bound(extended_float{}).mantissa);
}

// The tables made on a pool's threads are the ones made on one, bit for
// bit: a reference on its cycle for 100,000 iterations gives levels long
// enough to be shared out.
template <class real>
void expect_same_tables(const step_tables<real>& a, const step_tables<real>& b) {
  ASSERT_EQ(a.levels.size(), b.levels.size());
  for (std::size_t j = 0; j < a.levels.size(); ++j) {
    const step_level<real>& x = a.levels[j];
    const step_level<real>& y = b.levels[j];
    ASSERT_EQ(x.bound.size(), y.bound.size());
    ASSERT_EQ(x.steps.size(), y.steps.size());
    EXPECT_EQ(0, std::memcmp(x.bound.data(), y.bound.data(), x.bound.size() * sizeof(real)))
        << "level " << j + 1;
    EXPECT_EQ(0, std::memcmp(x.steps.data(), y.steps.data(),
                             x.steps.size() * sizeof(step_entry<real>)))
        << "level " << j + 1;
  }
}

TEST(DeepStepBounds, TablesMadeOnThreadsAreTheSame) {
  const reference_orbit orbit = compute_reference_orbit(deep_view(centred_minibrot(100000)));
  ASSERT_EQ(100000, orbit.end());
  job_pool pool(4);
  const extended_float c_max = to_extended(3e-22);
  const step_tables<double> alone = build_step_tables<double>(orbit, c_max);
  EXPECT_GE(alone.levels.front().steps.size(), 40000u);
  expect_same_tables(alone, build_step_tables<double>(orbit, c_max, &pool));
  expect_same_tables(build_step_tables<extended_float>(orbit, c_max),
                     build_step_tables<extended_float>(orbit, c_max, &pool));
}

}  // namespace
