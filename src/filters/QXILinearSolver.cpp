// QXILinearSolver.cpp - Golub-Reinsch singular value decomposition
// (Householder bidiagonalisation, then implicit shifted QR sweeps) and the
// back-substitution that yields the least-squares solution.
#include "filters/QXILinearSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

constexpr int kMaxSweeps = 30;
constexpr double kRelativeThreshold = 0.00001;
constexpr int32_t kTableStep = 32;

double pythag(double a, double b) {
    const double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb) return absa * std::sqrt(1.0 + (absb / absa) * (absb / absa));
    if (absa < absb) return absb * std::sqrt(1.0 + (absa / absb) * (absa / absb));
    return absa * std::sqrt(2.0);
}

double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// The convergence tests compare the sum as computed, in extended precision.
bool negligible(double value, double anorm) {
    return static_cast<long double>(std::fabs(value)) + static_cast<long double>(anorm) ==
           static_cast<long double>(anorm);
}

std::unique_ptr<double[]> zeroedDoubles(int32_t count) {
    return std::unique_ptr<double[]>(new (std::nothrow) double[static_cast<size_t>(std::max(count, 1))]());
}

}  // namespace

QXIDenseLinearSystemSolver::QXIDenseLinearSystemSolver() = default;

QXIDenseLinearSystemSolver::~QXIDenseLinearSystemSolver() { freeMatrix(rows_, m_); }

QXIDenseLinearSystemSolver::Matrix QXIDenseLinearSystemSolver::allocateMatrix(int32_t rows, int32_t columns) {
    if (rows < 0 || columns < 0) return nullptr;
    Matrix table(new (std::nothrow) Row[static_cast<size_t>(std::max(rows, 1))]);
    if (!table) return nullptr;
    for (int32_t i = 0; i < rows; ++i) {
        table[i] = zeroedDoubles(columns);
        if (!table[i]) return nullptr;  // the rows made so far go with the table
    }
    return table;
}

void QXIDenseLinearSystemSolver::freeMatrix(Matrix& table, int32_t rows) {
    if (!table) return;
    for (int32_t i = 0; i < rows; ++i) table[i].reset();
    table.reset();
}

QXStatusCode QXIDenseLinearSystemSolver::reset(int32_t unknownCount, int32_t expectedEquations) {
    if (unknownCount < 1 || expectedEquations < -1) return qxs::kBadParameter;
    freeMatrix(rows_, m_);
    rhs_.reset();
    m_ = 0;
    capacity_ = 0;
    n_ = unknownCount;
    const int64_t expected = expectedEquations == -1 ? unknownCount : expectedEquations;
    const int64_t capacity = (expected + kTableStep) / kTableStep * kTableStep;
    if (capacity > std::numeric_limits<int32_t>::max()) return qxs::kOutOfMemory;
    Matrix rows(new (std::nothrow) Row[static_cast<size_t>(capacity)]);
    std::unique_ptr<double[]> rhs = zeroedDoubles(static_cast<int32_t>(capacity));
    if (!rows || !rhs) return qxs::kOutOfMemory;
    rows_ = std::move(rows);
    rhs_ = std::move(rhs);
    capacity_ = static_cast<int32_t>(capacity);
    return qxs::kSuccess;
}

QXStatusCode QXIDenseLinearSystemSolver::growTables() {
    const int64_t capacity = (int64_t{capacity_} + kTableStep + 1) / kTableStep * kTableStep;
    if (capacity > std::numeric_limits<int32_t>::max()) return qxs::kOutOfMemory;
    Matrix rows(new (std::nothrow) Row[static_cast<size_t>(capacity)]);
    std::unique_ptr<double[]> rhs = zeroedDoubles(static_cast<int32_t>(capacity));
    if (!rows || !rhs) return qxs::kOutOfMemory;
    for (int32_t i = 0; i < m_; ++i) {
        rows[i] = std::move(rows_[i]);
        rhs[i] = rhs_[i];
    }
    rows_ = std::move(rows);
    rhs_ = std::move(rhs);
    capacity_ = static_cast<int32_t>(capacity);
    return qxs::kSuccess;
}

QXStatusCode QXIDenseLinearSystemSolver::addEquation(const double* coefficients, double rightHandSide) {
    if (n_ < 1 || !coefficients) return qxs::kBadParameter;
    if (m_ >= capacity_) {
        const QXStatusCode status = growTables();
        if (status != qxs::kSuccess) return status;
    }
    Row row = zeroedDoubles(n_);
    if (!row) return qxs::kOutOfMemory;
    std::copy(coefficients, coefficients + n_, row.get());
    rows_[m_] = std::move(row);
    rhs_[m_] = rightHandSide;
    ++m_;
    return qxs::kSuccess;
}

QXStatusCode QXIDenseLinearSystemSolver::solve(double* x) {
    if (n_ < 1 || !x) return qxs::kBadParameter;
    std::unique_ptr<double[]> w = zeroedDoubles(n_);
    Matrix v = allocateMatrix(n_, n_);
    if (!w || !v) return qxs::kOutOfMemory;
    QXStatusCode status = decompose(rows_.get(), m_, n_, w.get(), v.get());
    if (status == qxs::kSuccess) {
        double wmax = 0.0;
        for (int32_t j = 0; j < n_; ++j) wmax = std::max(wmax, std::fabs(w[j]));
        if (wmax > 0.0) {
            for (int32_t j = 0; j < n_; ++j)
                if (std::fabs(w[j]) / wmax < kRelativeThreshold) w[j] = 0.0;
        }
        status = backSubstitute(rows_.get(), w.get(), v.get(), m_, n_, rhs_.get(), x);
    }
    freeMatrix(v, n_);
    return status;
}

QXStatusCode QXIDenseLinearSystemSolver::backSubstitute(const Row* u, const double* w, const Row* v, int32_t m,
                                                        int32_t n, const double* b, double* x) {
    std::unique_ptr<double[]> t = zeroedDoubles(n);
    if (!t) return qxs::kOutOfMemory;
    for (int32_t j = 0; j < n; ++j) {
        if (w[j] == 0.0) continue;
        double s = 0.0;
        for (int32_t i = 0; i < m; ++i) s += u[i][j] * b[i];
        t[j] = s / w[j];
    }
    for (int32_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (int32_t j = 0; j < n; ++j) s += v[k][j] * t[j];
        x[k] = s;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIDenseLinearSystemSolver::decompose(Row* a, int32_t m, int32_t n, double* w, Row* v) {
    std::unique_ptr<double[]> rv1 = zeroedDoubles(n);
    if (!rv1) return qxs::kOutOfMemory;
    double g = 0.0, scale = 0.0, anorm = 0.0, s = 0.0, f = 0.0, h = 0.0;
    int32_t l = 0;

    // Householder reduction to upper bidiagonal form.
    for (int32_t i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m) {
            for (int32_t k = i; k < m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (int32_t k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                f = a[i][i];
                g = -sign(std::sqrt(s), f);
                h = f * g - s;
                a[i][i] = f - g;
                for (int32_t j = l; j < n; ++j) {
                    s = 0.0;
                    for (int32_t k = i; k < m; ++k) s += a[k][i] * a[k][j];
                    f = s / h;
                    for (int32_t k = i; k < m; ++k) a[k][j] += f * a[k][i];
                }
                for (int32_t k = i; k < m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m && i != n - 1) {
            for (int32_t k = l; k < n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (int32_t k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                f = a[i][l];
                g = -sign(std::sqrt(s), f);
                h = f * g - s;
                a[i][l] = f - g;
                for (int32_t k = l; k < n; ++k) rv1[k] = a[i][k] / h;
                for (int32_t j = l; j < m; ++j) {
                    s = 0.0;
                    for (int32_t k = l; k < n; ++k) s += a[j][k] * a[i][k];
                    for (int32_t k = l; k < n; ++k) a[j][k] += s * rv1[k];
                }
                for (int32_t k = l; k < n; ++k) a[i][k] *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }

    // Right-hand transformations into V. Rows of A exist only below m.
    for (int32_t i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0 && i < m) {
                for (int32_t j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int32_t j = l; j < n; ++j) {
                    s = 0.0;
                    for (int32_t k = l; k < n; ++k) s += a[i][k] * v[k][j];
                    for (int32_t k = l; k < n; ++k) v[k][j] += s * v[k][i];
                }
            }
            for (int32_t j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }

    // Left-hand transformations into U (in A).
    for (int32_t i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int32_t j = l; j < n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int32_t j = l; j < n; ++j) {
                s = 0.0;
                for (int32_t k = l; k < m; ++k) s += a[k][i] * a[k][j];
                f = (s / a[i][i]) * g;
                for (int32_t k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (int32_t j = i; j < m; ++j) a[j][i] *= g;
        } else {
            for (int32_t j = i; j < m; ++j) a[j][i] = 0.0;
        }
        a[i][i] += 1.0;
    }

    // Diagonalisation of the bidiagonal form.
    for (int32_t k = n - 1; k >= 0; --k) {
        for (int its = 1; its <= kMaxSweeps; ++its) {
            bool cancel = true;
            int32_t nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                // rv1[0] is 0, which ends the search at l = 0; NaN input
                // would not, so the search stops there explicitly.
                if (l == 0 || negligible(rv1[l], anorm)) {
                    cancel = false;
                    break;
                }
                if (negligible(w[nm], anorm)) break;
            }
            if (cancel) {
                double c = 0.0;
                s = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (negligible(f, anorm)) break;
                    g = w[i];
                    h = pythag(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int32_t j = 0; j < m; ++j) {
                        const double y = a[j][nm], z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int32_t j = 0; j < n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (its == kMaxSweeps) return qxs::kSvdIterations;
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
            double c = 1.0;
            s = 1.0;
            for (int32_t j = l; j <= nm; ++j) {
                const int32_t i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int32_t jj = 0; jj < n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = pythag(f, h);
                w[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int32_t jj = 0; jj < m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return qxs::kSuccess;
}
