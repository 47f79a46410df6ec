// NITFReaderManager.h - the image-stage manager of one NITF or NSIF file. At
// open it reads the file header and every segment subheader of the file and
// keeps them; the segments find the data extension segments that hold their
// overflowed extensions through it.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXFileSpec.h"
#include "framework/QXIImageStageManager.h"
#include "nitf/NitfFileHeader.h"
#include "nitf/NitfOverflowLookup.h"

class QXIOStreamInf;

class NITFReaderManager : public QXIImageStageManager, public Nitf::OverflowLookup {
public:
    // A new manager with one reference, or null when out of memory.
    static NITFReaderManager* create() noexcept;

    // Opens the file and reads it as initializeFromStream does; the stream is
    // owned by the manager whatever the outcome.
    QXStatusCode initialize(const QXFileSpec& file, bool useWorldFile) noexcept;
    // Reads the header and every segment subheader from an open stream at
    // its first byte (not owned). 51203 for a null stream; a file shorter
    // than 25 bytes answers the stream's error (51204 when it has none).
    QXStatusCode initializeFromStream(QXIOStreamInf* stream) noexcept;

    // Null before a successful header parse.
    Nitf::FileHeader* getFileHeader() const noexcept { return m_fileHeader.get(); }
    // Segments by 1-based number; null outside 1..count.
    Nitf::ImageSegment* getImageSegment(uint32_t number) const noexcept;
    Nitf::GraphicSegment* getGraphicSegment(uint32_t number) const noexcept;
    Nitf::LabelSegment* getLabelSegment(uint32_t number) const noexcept;
    Nitf::TextSegment* getTextSegment(uint32_t number) const noexcept;
    Nitf::DataSegment* getDataSegment(uint32_t number) const noexcept;
    Nitf::ReservedSegment* getReservedSegment(uint32_t number) const noexcept;
    // The extensions of data extension segment number, for the segments.
    QXStatusCode addOverflowMetadata(uint32_t number, QXIMetadataDatabase& db,
                                     const std::string& prefix) const override;
    const Nitf::SegmentLists& getSegments() const noexcept { return m_segments; }
    int64_t getFileLength() const noexcept { return m_fileLength; }
    // The file's path when opened from a file, else null.
    const QXFileSpec* getFileSpec() const noexcept { return m_fileSpec.get(); }
    bool getUseWorldFile() const noexcept { return m_useWorldFile; }

    // A new reader of image segment number (1-based) with the file header's
    // and the segment's metadata; the caller owns the one reference in
    // stage. 51206 for a number outside the image segments, the segment's
    // own verdict when its image was refused, 51214 for a kind without a
    // reader, else the reader's initialisation status. A JPEG 2000 segment,
    // blocked or not, is read as one code-stream.
    QXStatusCode createImageReader(QXIImageStage*& stage, uint32_t number) noexcept;
    // createImageReader of segment index + 1.
    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override;

protected:
    ~NITFReaderManager() override;

private:
    NITFReaderManager() = default;
    QXStatusCode readFile();
    QXStatusCode makeReader(QXIImageStage*& stage, uint32_t number);

    std::unique_ptr<QXFileSpec> m_fileSpec;
    QXIOStreamInf* m_stream = nullptr;
    bool m_ownsStream = false;
    int64_t m_fileLength = 0;
    bool m_useWorldFile = false;
    std::unique_ptr<Nitf::FileHeader> m_fileHeader;
    Nitf::SegmentLists m_segments;
};
