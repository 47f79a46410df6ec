// torvo_container_fuzz.cpp - libFuzzer target over the generation-3/4
// container open path: the packet database's read (with header tables),
// the image list and overview lookup, then every image's header packet,
// metadata blob, supplementary record and embedded window, all from memory.
// Not part of the CMake build; build the library with clang and link, e.g.:
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQXI_BUILD_BENCH=OFF \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//   cmake --build build-fuzz --target qxi_static
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/torvo_container_fuzz.cpp build-fuzz/src/libqxi_static.a \
//     $(pkg-config --libs gdal tbb) -o torvo_container_fuzz
//   ./torvo_container_fuzz -max_total_time=60 corpus/
// Seeds: files written by build/tests/torvo-encode.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3ImageExtras.h"
#include "torvo/TG3MetadataSupport.h"

namespace {

void readImage(TG3FileSimpleContainer& container, const TG3ImageDesc& desc) {
    if (desc.kind == TG3ImageDescKindTG2) {
        QXIOStreamInf* window = nullptr;
        if (container.openTG2SubStream(desc.imageId, window) == 0) {
            std::unique_ptr<QXIOStreamInf> owned(window);
            uint8_t buffer[64];
            if (window->open() == 0) window->read(buffer, sizeof buffer);
        }
        return;
    }
    constexpr uint32_t kAny = TG3PacketType::kAnyKey;
    DBObject* object = nullptr;
    container.findObject(TG3PacketType(1, kAny, kAny, desc.imageId, 255, 255), object);
    const auto* header = dynamic_cast<const TG3HeaderPacket*>(object);
    uint32_t colorCode = 0;
    uint16_t bands = 1;
    if (header && header->getImageInfo()) {
        try {
            const TG3ImageInfo copy(*header->getImageInfo());
            colorCode = copy.colorCode;
            bands = copy.bands;
        } catch (const QXUtilException&) {
        }
    }
    QXIMetadataDatabase db;
    tg3LoadImageMetadata(*container.getMetadataSupport(), desc.imageId, db);
    TG3ImageExtras extras;
    tg3LoadImageExtras(*container.getMetadataSupport(), desc.imageId, colorCode, bands, extras);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    if (!stream) return 0;
    if (size && stream->write(data, static_cast<uint32_t>(size)) != size) return 0;
    stream->seek(0, QXIOSeekBegin);
    TG3FileSimpleContainer container(stream.get(), false);
    if (container.open() != 0) return 0;
    for (const TG3ImageDesc& desc : *container.getImageList()) readImage(container, desc);
    return 0;
}
