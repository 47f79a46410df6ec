// QXIMetadataReader.h - fills a metadata database from some source. The one
// implementation, QXIMetadataClassicalReader, parses the classical metadata
// blob that Torvo files and JPEG 2000 UUID boxes carry: a short header, then
// typed, named, shaped records, all big-endian.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIMetadataDataType.h"
#include "framework/QXStatusCode.h"

class QXIMetadataDatabase;
class QXIOBigEndianAdapter;
class QXIOStreamInf;

class QXIMetadataReader {
public:
    // The database is borrowed and must outlive the reader.
    explicit QXIMetadataReader(QXIMetadataDatabase* target) : target_(target) {}
    QXIMetadataReader(const QXIMetadataReader&) = delete;
    QXIMetadataReader& operator=(const QXIMetadataReader&) = delete;
    virtual ~QXIMetadataReader();
    virtual QXStatusCode read() = 0;

protected:
    QXIMetadataDatabase* target_;
};

class QXIMetadataClassicalReader : public QXIMetadataReader {
public:
    // Reads from the stream's current position; the stream is borrowed and
    // neither opened, closed nor deleted.
    QXIMetadataClassicalReader(QXIMetadataDatabase* target, QXIOStreamInf* source)
        : QXIMetadataReader(target), source_(source)
    {
    }
    ~QXIMetadataClassicalReader() override;

    // Parses one blob into the database: 0 when it ended properly, 50505 for
    // malformed or short input, or the status of storing a record. Records
    // stored before a failure stay; a later record of a name replaces an
    // earlier one. Counts and shapes are checked against the bytes left in the
    // stream before anything is allocated for them.
    QXStatusCode read() override;

private:
    QXIOStreamInf* source_;
};

// The metadata type of a classical type code: 1->1, 2->3, 3->5, 5->11, 6->9,
// 7->10, 8->2, 9->4, 10->6; 0 for every other code.
QXIMetadataDataType classicalTypeToDataType(uint32_t code);

// One NUL-terminated text read a byte at a time; null when the stream ends or
// fails before the NUL, or when memory runs out.
std::unique_ptr<char[]> readClassicalText(QXIOBigEndianAdapter& in);
