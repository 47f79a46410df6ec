// nitf_header_fuzz.cpp - libFuzzer target over the NITF open: the file header,
// every segment subheader (image subheaders with their mask tables and JPEG
// marker scans included) and the header's metadata (security, extension
// areas, overflowed extensions) with the six extension decoders run over the
// header's records, all from a memory stream. Each image segment then writes
// its metadata (BLOCKA corners included), fits its corners before and after,
// walks its block offsets and reads the start of its data; the first few
// segments get their reader, which decodes small scenes whole and a window.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIImageStage.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfDataSegment.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfTextSegment.h"

namespace {

void exerciseImage(Nitf::ImageSegment& image, QXIMetadataDatabase& db) {
    QXIGeoCoord before;
    image.computeGeoCoord(before);
    image.addMetadata(db);
    QXIGeoCoord after;
    image.computeGeoCoord(after);
    const uint64_t blocks = image.getLayout().blockOffsets.blockCount();
    uint64_t next = 0;
    for (uint64_t i = 0; i <= blocks && i < 4096; ++i) {
        (void)image.getBlockOffset(i);
        image.findNextBlockOffset(i, next);
    }
    if (image.getStatus() != 0) return;
    std::unique_ptr<QXIOStreamInf> data;
    if (image.openImageData(data) == 0) {
        uint8_t head[64];
        data->read(head, sizeof head);
    }
}

// Scenes above this many bytes (the whole image, or a row of blocks) are
// left undecoded to keep each input quick.
constexpr uint64_t kMaxSceneBytes = 4u << 20;

void decodeImage(NITFReaderManager& manager, uint32_t number) {
    QXIImageStage* stage = nullptr;
    if (manager.createImageReader(stage, number) != 0) return;
    const Nitf::ImageSegment* image = manager.getImageSegment(number);
    const uint64_t width = stage->getWidth(), height = stage->getHeight();
    const uint64_t pixelBytes = stage->getPixelProps()->getNumBytes();
    const uint64_t blockRow = uint64_t(image->getBlocksPerRow()) * uint64_t(image->getBlockWidth()) *
                              uint64_t(image->getBlockHeight()) * pixelBytes;
    if (width * height * pixelBytes <= kMaxSceneBytes && blockRow <= kMaxSceneBytes) {
        try {
            QXISceneBuffer whole(*stage->getPixelProps(), uint32_t(width), uint32_t(height));
            stage->read(QXIScene(0, 0, double(width), double(height), 1.0), whole);
            QXISceneBuffer part(*stage->getPixelProps(), 3, 2);
            stage->read(QXIScene(double(width / 2), double(height / 2), 3, 2, 1.0), part);
        } catch (const QXUtilException&) {
        }
    }
    stage->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    QXIODynamicMemStream* stream = createDynamicMemStream();
    if (!stream) return 0;
    if (size) stream->write(data, static_cast<uint32_t>(size));
    stream->seek(0, QXIOSeekBegin);
    NITFReaderManager* manager = NITFReaderManager::create();
    if (manager->initializeFromStream(stream) == 0) {
        QXIMetadataDatabase db;
        Nitf::FileHeader* header = manager->getFileHeader();
        if (header->addMetadata(db) == 0) {
            Nitf::MetadataWriter writer(header->getMetadataPrefix(), false);
            std::string a, b, c, d;
            writer.addJ2KLRA(db);
            writer.addUSE00A(db);
            writer.addSTDIDC(db);
            writer.addPIAIMC(db);
            writer.addRPC00(db);
            writer.addBLOCKA(db, a, b, c, d);
        }
        for (const auto& image : manager->getSegments().images) exerciseImage(*image, db);
        for (const auto& text : manager->getSegments().texts) text->addMetadata(db);
        for (const auto& des : manager->getSegments().dataExtensions) des->addMetadata(db);
        const uint32_t images = uint32_t(manager->getSegments().images.size());
        for (uint32_t i = 1; i <= images && i <= 3; ++i) decodeImage(*manager, i);
    }
    manager->release();
    delete stream;
    return 0;
}
