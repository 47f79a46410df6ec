// MQ arithmetic coder: the published known answer of the JBIG2 test sequence
// (same coder as JPEG 2000) for both our test encoder and the library decoder,
// round trips, and the decoder's behaviour on short, empty and truncated data.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/MqKnownAnswer.h"
#include "support/torvo/TorvoMqEncoder.h"
#include "torvo/TG3MQCoder.h"

namespace {

using mq_known_answer::kH2Code;
using mq_known_answer::kH2Decisions;

std::vector<uint32_t> bitsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> bits;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1u);
    return bits;
}

// Decodes n decisions in one context from an exactly sized heap copy, so that
// the address sanitizer sees any read past the data.
std::vector<uint32_t> decodeOneContext(const std::vector<uint8_t>& code, size_t n) {
    std::unique_ptr<uint8_t[]> copy(code.empty() ? nullptr : new uint8_t[code.size()]);
    std::copy(code.begin(), code.end(), copy.get());
    TG3MQDecoder dec(copy.get(), code.size());
    TG3MQContext cx;
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(dec.decode(cx));
    EXPECT_LE(dec.consumed(copy.get()), code.size());
    return out;
}

TEST(MqCoderKnownAnswer, EncoderWritesThePublishedBytes) {
    TorvoMqEncoder enc;
    TG3MQContext cx;
    for (uint32_t d : bitsOf(kH2Decisions)) enc.encode(cx, d);
    const std::vector<uint8_t> code = enc.finish();
    const std::vector<uint8_t> expected(kH2Code.begin(), kH2Code.end() - 2);
    EXPECT_EQ(code, expected);
}

TEST(MqCoderKnownAnswer, DecoderReadsThePublishedDecisions) {
    const std::vector<uint32_t> expected = bitsOf(kH2Decisions);
    const std::vector<uint8_t> withoutMarker(kH2Code.begin(), kH2Code.end() - 2);
    EXPECT_EQ(decodeOneContext(withoutMarker, expected.size()), expected);
    // The published bytes with their marker: the 256 decisions end before the
    // decoder would meet it.
    EXPECT_EQ(decodeOneContext(kH2Code, expected.size()), expected);
}

TEST(MqCoderRoundTrip, RandomDecisionsInSeveralContexts) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 2u, 7u, 100u, 1000u, 20000u}) {
        for (double p1 : {0.02, 0.5, 0.97}) {
            std::bernoulli_distribution bit(p1);
            std::vector<uint32_t> ctxOf(n), dec(n);
            for (size_t i = 0; i < n; ++i) {
                ctxOf[i] = rng() % 5;
                dec[i] = bit(rng) ? 1u : 0u;
            }
            TorvoMqEncoder enc;
            TG3MQContext cx[5];
            cx[0].reset(4);
            for (size_t i = 0; i < n; ++i) enc.encode(cx[ctxOf[i]], dec[i]);
            std::vector<uint8_t> code = enc.finish();
            ASSERT_FALSE(code.empty());

            std::unique_ptr<uint8_t[]> copy(new uint8_t[code.size()]);
            std::copy(code.begin(), code.end(), copy.get());
            TG3MQDecoder d(copy.get(), code.size());
            TG3MQContext dx[5];
            dx[0].reset(4);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(d.decode(dx[ctxOf[i]]), dec[i]) << "n=" << n << " p=" << p1 << " i=" << i;
            // No bit stuffing leaves a byte of 0x90 or more after 0xFF, so the
            // decoder's no-marker reading matches the standard's.
            for (size_t i = 0; i + 1 < code.size(); ++i)
                if (code[i] == 0xFF) {
                    EXPECT_LT(code[i + 1], 0x90);
                }
        }
    }
}

// A plane's data runs out: the decoder continues on 0xFF after a non-0xFF byte
// and 0x7F after 0xFF, i.e. 1-bits, without reading past the data.
TEST(MqDecoderShortData, OneBytePlaneReadsFillerAsItsSecondByte) {
    const size_t n = 600;
    for (uint8_t b : {uint8_t{0x00}, uint8_t{0x5A}, uint8_t{0xFE}}) {
        EXPECT_EQ(decodeOneContext({b}, n), decodeOneContext({b, 0xFF}, n)) << int(b);
        EXPECT_EQ(decodeOneContext({b}, n), decodeOneContext({b, 0xFF, 0x7F, 0xFF, 0x7F}, n));
    }
    EXPECT_EQ(decodeOneContext({0xFF}, n), decodeOneContext({0xFF, 0x7F}, n));
    EXPECT_EQ(decodeOneContext({0xFF}, n), decodeOneContext({0xFF, 0x7F, 0xFF, 0x7F, 0xFF}, n));
}

TEST(MqDecoderShortData, ZeroLengthPlaneDecodesAsAllFiller) {
    const size_t n = 600;
    const std::vector<uint32_t> empty = decodeOneContext({}, n);
    EXPECT_EQ(empty, decodeOneContext({0xFF}, n));
    EXPECT_EQ(empty, decodeOneContext({0xFF, 0x7F, 0xFF}, n));
    // The same answer again: nothing depends on memory beyond the data.
    EXPECT_EQ(empty, decodeOneContext({}, n));
}

TEST(MqDecoderShortData, EveryTruncationOfACodeDecodesWithoutOverread) {
    std::mt19937 rng(11);
    TorvoMqEncoder enc;
    TG3MQContext cx[3];
    std::vector<uint32_t> ctxOf(3000), dec(3000);
    for (size_t i = 0; i < dec.size(); ++i) {
        ctxOf[i] = rng() % 3;
        dec[i] = (rng() % 7 == 0) ? 1u : 0u;
        enc.encode(cx[ctxOf[i]], dec[i]);
    }
    const std::vector<uint8_t> code = enc.finish();
    for (size_t len = 0; len <= code.size(); ++len) {
        std::vector<uint8_t> prefix(code.begin(), code.begin() + static_cast<ptrdiff_t>(len));
        std::unique_ptr<uint8_t[]> copy(new uint8_t[len + 1]);  // never empty new[]
        std::copy(prefix.begin(), prefix.end(), copy.get());
        TG3MQDecoder d(copy.get(), len);
        TG3MQContext dx[3];
        size_t agree = 0;
        for (size_t i = 0; i < dec.size(); ++i)
            if (d.decode(dx[ctxOf[i]]) == dec[i] && agree == i) ++agree;
        ASSERT_LE(d.consumed(copy.get()), len);
        if (len == code.size()) {
            EXPECT_EQ(agree, dec.size());
        }
    }
}

TEST(MqDecoderGarbage, BytesAfter0xFFAboveThe0x8FRangeAreReadAsData) {
    // Not a marker: such a byte brings its top bit in as a carry. Decoding must
    // stay defined and inside the data whatever the bytes.
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> junk(1 + rng() % 40);
        for (auto& b : junk) b = (rng() % 3 == 0) ? 0xFF : static_cast<uint8_t>(rng());
        const std::vector<uint32_t> a = decodeOneContext(junk, 2000);
        EXPECT_EQ(a, decodeOneContext(junk, 2000));
    }
}

}  // namespace
