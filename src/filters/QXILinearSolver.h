// QXILinearSolver.h - least-squares solution of a dense over-determined
// linear system A x = b, fed one equation at a time and solved through the
// singular value decomposition of A; singular values negligible against the
// largest are dropped, so a rank-deficient system still gets the
// minimum-norm solution of its well-determined part. Used to fit an affine
// transform to an image's corner coordinates.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

class QXIDenseLinearSystemSolver {
public:
    QXIDenseLinearSystemSolver();
    virtual ~QXIDenseLinearSystemSolver();
    QXIDenseLinearSystemSolver(const QXIDenseLinearSystemSolver&) = delete;
    QXIDenseLinearSystemSolver& operator=(const QXIDenseLinearSystemSolver&) = delete;

    // Empties the system for n unknowns; expected equations -1 means n.
    QXStatusCode reset(int32_t unknownCount, int32_t expectedEquations);
    // Appends one equation of unknownCount() coefficients.
    QXStatusCode addEquation(const double* coefficients, double rightHandSide);
    // Writes unknownCount() values to x. Consumes the coefficients: give the
    // equations again (after reset) before solving once more.
    QXStatusCode solve(double* x);

    int32_t unknownCount() const { return n_; }
    int32_t equationCount() const { return m_; }
    int32_t capacity() const { return capacity_; }

private:
    using Row = std::unique_ptr<double[]>;
    using Matrix = std::unique_ptr<Row[]>;

    static Matrix allocateMatrix(int32_t rows, int32_t columns);
    static void freeMatrix(Matrix& table, int32_t rows);
    static QXStatusCode decompose(Row* a, int32_t m, int32_t n, double* w, Row* v);
    static QXStatusCode backSubstitute(const Row* u, const double* w, const Row* v, int32_t m, int32_t n,
                                       const double* b, double* x);
    QXStatusCode growTables();

    int32_t n_ = 0;
    int32_t m_ = 0;
    int32_t capacity_ = 0;
    Matrix rows_;
    std::unique_ptr<double[]> rhs_;
};
