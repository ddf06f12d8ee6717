// Display matrices as containers store them, reduced to the nearest of the eight orientations:
// scaled matrices, turns between quarters, and matrices that say nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "media/orientation.h"

namespace vodu::media {
namespace {

constexpr double One = 65536; // 1.0 in the matrix's 16.16 fixed point

struct MatrixCase {
  const char* what;
  double a, b, c, d; // the source point (x, y) shows at (a x + c y, b x + d y), y down
  Orientation expected;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.what; }

class OrientationOfMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(OrientationOfMatrix, IsTheNearestOfTheEight) {
  const MatrixCase& c = GetParam();
  const std::int32_t matrix[9] = {std::int32_t(std::lround(c.a * One)),
                                  std::int32_t(std::lround(c.b * One)),
                                  0,
                                  std::int32_t(std::lround(c.c * One)),
                                  std::int32_t(std::lround(c.d * One)),
                                  0,
                                  0,
                                  0,
                                  1 << 30};
  const Orientation got = OrientationOf(matrix);
  EXPECT_EQ(got.turn, c.expected.turn);
  EXPECT_EQ(got.mirror, c.expected.mirror);
}

const double Cos100 = std::cos(100 * M_PI / 180), Sin100 = std::sin(100 * M_PI / 180);
const double Cos30 = std::cos(30 * M_PI / 180), Sin30 = std::sin(30 * M_PI / 180);

INSTANTIATE_TEST_SUITE_P(
    Matrices, OrientationOfMatrix,
    ::testing::Values(MatrixCase{"identity", 1, 0, 0, 1, {0, false}},
                      MatrixCase{"quarter_turn_scaled_twice", 0, 2, -2, 0, {90, false}},
                      MatrixCase{"half_turn", -1, 0, 0, -1, {180, false}},
                      MatrixCase{"three_quarters", 0, -1, 1, 0, {270, false}},
                      MatrixCase{"mirror", -1, 0, 0, 1, {0, true}},
                      MatrixCase{"upside_down_mirror", 1, 0, 0, -1, {180, true}},
                      MatrixCase{"transposed_scaled_half", 0, 0.5, 0.5, 0, {90, true}},
                      MatrixCase{"anti_transposed", 0, -1, -1, 0, {270, true}},
                      MatrixCase{
                          "turned_100_degrees", Cos100, Sin100, -Sin100, Cos100, {90, false}},
                      MatrixCase{"turned_30_degrees", Cos30, Sin30, -Sin30, Cos30, {0, false}},
                      MatrixCase{"all_zero", 0, 0, 0, 0, {0, false}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(OrientationOfMatrix, NoMatrixIsShownAsStored) {
  EXPECT_EQ(OrientationOf(nullptr), Orientation{});
}

} // namespace
} // namespace vodu::media
