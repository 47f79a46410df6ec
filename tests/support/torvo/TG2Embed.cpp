// TG2Embed.cpp - a container holding one embedded generation-2 image.
#include "support/torvo/TG2Embed.h"

#include "support/torvo/TorvoContainerEncoder.h"
#include "torvo/TG3PacketType.h"

namespace qxtest::torvo {

QXStatusCode embedTG2Image(const std::vector<uint8_t>& tg2, uint32_t imageId, std::vector<uint8_t>& out,
                           uint64_t& payloadOffset) {
    ContainerSpec spec;
    RawPacket packet;
    packet.typeCode = TG3PacketTypeTG2;
    packet.keyC = imageId;
    packet.payload = tg2;
    spec.extraPackets.push_back(std::move(packet));
    EncodedFile file;
    const QXStatusCode status = encodeContainer(spec, file);
    if (status != qxs::kSuccess) return status;
    payloadOffset = 0;
    for (const PacketSpan& span : file.packets)
        if (span.typeCode == TG3PacketTypeTG2) payloadOffset = span.payloadOffset;
    out = std::move(file.bytes);
    return qxs::kSuccess;
}

}  // namespace qxtest::torvo
