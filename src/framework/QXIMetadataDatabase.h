// QXIMetadataDatabase.h - the ordered set of metadata records of one image
// stage. A plain container: insertion order is kept, names are unique and
// compared exactly (case-sensitive). Records handed out stay owned by the
// database. Names are also indexed, so that filling a database from a file of
// many records takes linear, not quadratic, time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/QXIMetadataRecord.h"
#include "framework/QXIMetadataTag.h"
#include "framework/QXStatusCode.h"

class QXIMetadataDatabase {
public:
    QXIMetadataDatabase();
    // An empty database into which every record of the other is copied.
    QXIMetadataDatabase(const QXIMetadataDatabase& other);
    QXIMetadataDatabase& operator=(const QXIMetadataDatabase&) = delete;
    virtual ~QXIMetadataDatabase();

    uint32_t getRecordCount() const { return static_cast<uint32_t>(records_.size()); }

    // 50503 (and null) when index is not below the count.
    QXStatusCode getRecordByIndex(uint32_t index, const QXIMetadataRecord*& record) const;
    // 50503 (and null) when no record has that name, or for a null name.
    QXStatusCode getRecordByName(const char* name, const QXIMetadataRecord*& record) const;
    bool containsName(const char* name) const;
    // Deletes the record; later records move up one position. 50503 when absent.
    QXStatusCode removeByName(const char* name);

    // The same by standard tag number (50503 for a number without a name).
    QXStatusCode getRecordByNumber(int32_t tag, const QXIMetadataRecord*& record) const;
    bool containsNumber(int32_t tag) const;
    QXStatusCode removeByNumber(int32_t tag);

    QXStatusCode removeAll();

    // Appends a deep copy; 50504 when the name is present (nothing changes),
    // 8 when the copy cannot be made.
    QXStatusCode addRecord(const QXIMetadataRecord& record);

    // Appends copies of the other's records in order. 50504 when any name is
    // already present, before anything is added.
    QXStatusCode mergeDatabase(const QXIMetadataDatabase& other);

private:
    using Records = std::vector<std::unique_ptr<QXIMetadataRecord>>;
    const QXIMetadataRecord* find(const char* name) const;

    Records records_;
    // Name -> record; the keys view the names the records own.
    std::unordered_map<std::string_view, const QXIMetadataRecord*> byName_;
};
