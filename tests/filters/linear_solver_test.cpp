// linear_solver_test.cpp - the SVD least-squares solver on systems with known
// answers: exact systems, least-squares problems checked against the normal
// equations solved in long double, rank-deficient and ill-conditioned
// matrices (negligible singular values dropped), the corner-fit sizes, the
// table growth rule and the failure statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filters/QXILinearSolver.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

std::vector<double> solveWith(const Matrix& a, const std::vector<double>& b, QXStatusCode* status = nullptr) {
    QXIDenseLinearSystemSolver solver;
    const int n = static_cast<int>(a.at(0).size());
    EXPECT_EQ(0, solver.reset(n, static_cast<int32_t>(a.size())));
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(0, solver.addEquation(a[i].data(), b[i]));
    std::vector<double> x(static_cast<size_t>(n), -12345.0);
    const QXStatusCode st = solver.solve(x.data());
    if (status) *status = st;
    else EXPECT_EQ(0, st);
    return x;
}

// Least squares through the normal equations, Gaussian elimination with
// partial pivoting in long double.
std::vector<double> normalEquations(const Matrix& a, const std::vector<double>& b) {
    const size_t n = a[0].size();
    std::vector<std::vector<long double>> m(n, std::vector<long double>(n + 1, 0.0L));
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t r = 0; r < n; ++r) {
            for (size_t c = 0; c < n; ++c) m[r][c] += static_cast<long double>(a[i][r]) * a[i][c];
            m[r][n] += static_cast<long double>(a[i][r]) * b[i];
        }
    for (size_t col = 0; col < n; ++col) {
        size_t piv = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
        std::swap(m[col], m[piv]);
        for (size_t r = 0; r < n; ++r) {
            if (r == col) continue;
            const long double f = m[r][col] / m[col][col];
            for (size_t c = col; c <= n; ++c) m[r][c] -= f * m[col][c];
        }
    }
    std::vector<double> x(n);
    for (size_t r = 0; r < n; ++r) x[r] = static_cast<double>(m[r][n] / m[r][r]);
    return x;
}

void expectNear(const std::vector<double>& want, const std::vector<double>& got, double tol, const char* what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(want[i], got[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " x" << i;
}

// Rows [c, r, 1, 0, 0, 0] = X and [0, 0, 0, c, r, 1] = Y for the four corners.
void cornerFit(double w, double h, const double t[6], Matrix& a, std::vector<double>& b) {
    const double corners[4][2] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    for (const auto& cr : corners) {
        a.push_back({cr[0], cr[1], 1, 0, 0, 0});
        b.push_back(t[0] * cr[0] + t[1] * cr[1] + t[2]);
        a.push_back({0, 0, 0, cr[0], cr[1], 1});
        b.push_back(t[3] * cr[0] + t[4] * cr[1] + t[5]);
    }
}

struct ExactCase {
    const char* name;
    Matrix a;
    std::vector<double> b;
    std::vector<double> x;
    double tol;
};

TEST(DenseLinearSystemSolver, SolvesSystemsWithKnownAnswers) {
    std::vector<ExactCase> cases = {
        {"two equations in one unknown", {{1}, {1}}, {1, 3}, {2}, 1e-14},
        {"square 3x3", {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}, {8, -11, -3}, {2, 3, -1}, 1e-12},
        {"repeated column shares", {{1, 1, 0}, {2, 2, 1}, {3, 3, -1}, {1, 1, 2}}, {}, {}, 1e-12},
        {"zero column gets zero", {{1, 0, 2}, {0, 0, 1}, {3, 0, 1}, {1, 0, 1}}, {}, {}, 1e-12},
        {"all zeros", {{0, 0}, {0, 0}, {0, 0}}, {1, 2, 3}, {0, 0}, 0},
        {"under-determined min norm", {{1, 1}}, {2}, {1, 1}, 1e-14},
    };
    // Repeated column: 4 x0' + ... with x0 = x1 = 1.5 (sum 3), x2 = -2.
    for (auto& row : cases[2].a) cases[2].b.push_back(row[0] * 3 + row[2] * -2);
    cases[2].x = {1.5, 1.5, -2};
    for (auto& row : cases[3].a) cases[3].b.push_back(row[0] * 4 + row[2] * 0.5);
    cases[3].x = {4, 0, 0.5};

    ExactCase corners{"corner fit 100x100", {}, {}, {0.5, 0, 10, 0, -0.5, 20}, 1e-12};
    const double t[6] = {0.5, 0, 10, 0, -0.5, 20};
    // The edge case maps the corners (0,0), (100,0), (100,100), (0,100).
    cornerFit(101, 101, t, corners.a, corners.b);
    cases.push_back(corners);

    ExactCase geo{"corner fit of a large geographic image", {}, {}, {}, 1e-9};
    const double g[6] = {2.7e-6, 1.1e-7, -122.41, -3.0e-8, -2.7e-6, 37.77};
    cornerFit(60000, 45000, g, geo.a, geo.b);
    geo.x.assign(g, g + 6);
    cases.push_back(geo);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    ExactCase tall{"tall 40x7 consistent", {}, {}, {}, 1e-10};
    for (int j = 0; j < 7; ++j) tall.x.push_back(u(rng));
    for (int i = 0; i < 40; ++i) {
        std::vector<double> row;
        double s = 0;
        for (int j = 0; j < 7; ++j) {
            row.push_back(u(rng));
            s += row.back() * tall.x[static_cast<size_t>(j)];
        }
        tall.a.push_back(row);
        tall.b.push_back(s);
    }
    cases.push_back(tall);

    for (const ExactCase& c : cases) expectNear(c.x, solveWith(c.a, c.b), c.tol, c.name);
}

TEST(DenseLinearSystemSolver, LeastSquaresMatchesNormalEquations) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const int shapes[][2] = {{8, 6}, {12, 3}, {50, 10}, {7, 7}, {100, 2}};
    for (const auto& shape : shapes) {
        Matrix a;
        std::vector<double> b;
        for (int i = 0; i < shape[0]; ++i) {
            std::vector<double> row;
            for (int j = 0; j < shape[1]; ++j) row.push_back(u(rng) * (j + 1));
            a.push_back(row);
            b.push_back(u(rng) * 5);
        }
        expectNear(normalEquations(a, b), solveWith(a, b), 1e-9, "random least squares");
    }
    // Mildly ill-conditioned (condition about 1e4): still above the threshold.
    Matrix a;
    std::vector<double> b;
    for (int i = 0; i < 10; ++i) {
        const double t = 1.0 + 0.1 * i;
        a.push_back({1, t, t * t, t * t * t});
        b.push_back(std::sin(t));
    }
    expectNear(normalEquations(a, b), solveWith(a, b), 1e-7, "cubic fit");
}

// A = U diag(s) V^T with one singular value below 1e-5 of the largest: the
// answer is x* projected on the right singular vectors that are kept.
TEST(DenseLinearSystemSolver, DropsNegligibleSingularValues) {
    const double s[3] = {2.0, 0.5e-2, 1e-7};
    const double ca = std::cos(0.3), sa = std::sin(0.3), cb = std::cos(1.1), sb = std::sin(1.1);
    // V: rotation about z by 0.3 then about x by 1.1 (columns orthonormal).
    const double v[3][3] = {{ca, -sa * cb, sa * sb}, {sa, ca * cb, -ca * sb}, {0, sb, cb}};
    // U: the first three columns of the reflection I - 2 q q^T / q^T q.
    const double q[5] = {1, -2, 0.5, 3, 1};
    double qq = 0;
    for (double e : q) qq += e * e;
    double uMat[5][3];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) uMat[i][j] = (i == j ? 1.0 : 0.0) - 2 * q[i] * q[j] / qq;
    Matrix a(5, std::vector<double>(3, 0.0));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) a[i][j] += uMat[i][k] * s[k] * v[j][k];
    const double xs[3] = {1, -2, 3};
    std::vector<double> b(5, 0.0);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) b[i] += a[i][j] * xs[j];
    std::vector<double> want(3, 0.0);
    for (int k = 0; k < 2; ++k) {
        double proj = 0;
        for (int j = 0; j < 3; ++j) proj += v[j][k] * xs[j];
        for (int j = 0; j < 3; ++j) want[j] += proj * v[j][k];
    }
    expectNear(want, solveWith(a, b), 1e-8, "truncated");
}

TEST(DenseLinearSystemSolver, TablesGrowInSteps) {
    QXIDenseLinearSystemSolver solver;
    EXPECT_EQ(0, solver.capacity());
    ASSERT_EQ(0, solver.reset(6, 8));
    EXPECT_EQ(32, solver.capacity());
    const double row[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 32; ++i) ASSERT_EQ(0, solver.addEquation(row, i));
    EXPECT_EQ(32, solver.capacity());
    ASSERT_EQ(0, solver.addEquation(row, 32));
    EXPECT_EQ(64, solver.capacity());
    EXPECT_EQ(33, solver.equationCount());
    ASSERT_EQ(0, solver.reset(3, -1));
    EXPECT_EQ(32, solver.capacity());
    EXPECT_EQ(0, solver.equationCount());
    ASSERT_EQ(0, solver.reset(3, 32));
    EXPECT_EQ(64, solver.capacity());
}

TEST(DenseLinearSystemSolver, SolvingAgainNeedsTheEquationsAgain) {
    QXIDenseLinearSystemSolver solver;
    const double rows[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    const double rhs[3] = {1, 2, 3};
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(0, solver.reset(2, -1));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(0, solver.addEquation(rows[i], rhs[i]));
        double x[2] = {};
        ASSERT_EQ(0, solver.solve(x));
        EXPECT_NEAR(1.0, x[0], 1e-14);
        EXPECT_NEAR(2.0, x[1], 1e-14);
    }
}

TEST(DenseLinearSystemSolver, BadArgumentsAndFailures) {
    QXIDenseLinearSystemSolver solver;
    double x[3] = {7, 7, 7};
    const double row[3] = {1, 2, 3};
    EXPECT_EQ(3, solver.addEquation(row, 1));  // before reset
    EXPECT_EQ(3, solver.solve(x));
    EXPECT_EQ(3, solver.reset(0, -1));
    EXPECT_EQ(3, solver.reset(-4, 10));
    EXPECT_EQ(3, solver.reset(3, -2));
    EXPECT_EQ(8, solver.reset(3, std::numeric_limits<int32_t>::max()));
    ASSERT_EQ(0, solver.reset(3, -1));
    EXPECT_EQ(3, solver.addEquation(nullptr, 1));
    EXPECT_EQ(3, solver.solve(nullptr));
    EXPECT_EQ(0, solver.equationCount());

    // No equations at all: every singular value is 0 and x is all zeros.
    ASSERT_EQ(0, solver.solve(x));
    EXPECT_EQ(0.0, x[0]);

    // Values that never converge: 50114 and x untouched; no read outside.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Matrix a = {{1, nan, 2}, {3, 4, 5}, {nan, 1, 1}, {2, 2, 2}};
    QXStatusCode status = 0;
    const std::vector<double> got = solveWith(a, {1, 2, 3, 4}, &status);
    EXPECT_EQ(qxs::kSvdIterations, status);
    EXPECT_EQ(-12345.0, got[0]);

    const double inf = std::numeric_limits<double>::infinity();
    Matrix b = {{inf, 1}, {1, 1}, {2, -inf}};
    solveWith(b, {1, 2, 3}, &status);
    EXPECT_TRUE(status == 0 || status == qxs::kSvdIterations) << status;
}

}  // namespace
