// nitf_header_fuzz.cpp - libFuzzer target over the NITF open: the file header,
// every segment subheader and the header's metadata (security, extension
// areas, overflowed extensions) with the six extension decoders run over the
// header's records, all from a memory stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfDataSegment.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfTextSegment.h"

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
        for (const auto& text : manager->getSegments().texts) text->addMetadata(db);
        for (const auto& des : manager->getSegments().dataExtensions) des->addMetadata(db);
    }
    manager->release();
    delete stream;
    return 0;
}
