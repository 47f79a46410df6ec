// QXStatusTable.h - the status table: every status code the library knows with
// its text, as constant rows in their fixed order. Where a code has two rows
// the first one wins. Texts may hold the placeholders %d %u %f %F %s, which
// getLastStatusString fills from the status detail.
#pragma once

#include <cstdint>
#include <span>

#include "framework/QXStatusCode.h"

struct QXStatusTableRow {
    QXStatusCode code;
    const char* text;  // constant, NUL-terminated
};

class QXStatusTable {
public:
    // Text for a code that has no row.
    static constexpr const char* kUnknownStatus = "unknown status";

    // The rows in table order (duplicates included).
    static std::span<const QXStatusTableRow> rows() noexcept;
    // The count word: number of rows.
    static uint32_t count() noexcept;
    // Text of the first row with the code; kUnknownStatus when none. Never null.
    static const char* getRawStatusString(QXStatusCode code) noexcept;
};
