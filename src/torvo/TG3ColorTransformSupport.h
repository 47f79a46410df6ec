// TG3ColorTransformSupport.h - the exact integer colour transform between the
// stored luma/chroma space and RGB of a generation-3/4 colour image. Decoding
// applies it to every subblock's coefficients of bands 0, 1 and 2 right after
// entropy decoding; the forward direction is its exact inverse. Both work on
// whole rows of a block, keep no state and may serve many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TG3ImageInfo;

class TG3ColorTransformSupport {
public:
    class Transformer {
    public:
        virtual ~Transformer() = default;
        // Converts in place rows 0 to height - 1, columns columnOffset to
        // columnOffset + width - 1 of bandRows[0], [1] and [2].
        virtual void transform(int32_t* const* bandRows, size_t rowStride, size_t columnOffset,
                               uint32_t width, uint32_t height) const = 0;
    };

    // Luma/chroma to RGB (decoding).
    class YIQ2RGB final : public Transformer {
    public:
        void transform(int32_t* const* bandRows, size_t rowStride, size_t columnOffset,
                       uint32_t width, uint32_t height) const override;
        static void row(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width);
    };

    // RGB to luma/chroma, the exact inverse of YIQ2RGB.
    class RGB2YIQ final : public Transformer {
    public:
        void transform(int32_t* const* bandRows, size_t rowStride, size_t columnOffset,
                       uint32_t width, uint32_t height) const override;
        static void row(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width);
    };

    // Whether an image's transform code names this transform.
    static bool isTransformCode(uint32_t code);

    // The transform of an image with this transform code and band count, for
    // a decode of selectedCount bands (selectsFirstThree: bands 0, 1 and 2
    // are all selected). A non-zero direction gives YIQ2RGB, 0 gives RGB2YIQ.
    // Null when the image has none, when the selection leaves out one of
    // bands 0-2 while not selecting every band, or when memory is short.
    static std::unique_ptr<Transformer> create(uint32_t transformCode, uint32_t imageBandCount,
                                               int direction, uint32_t selectedCount,
                                               bool selectsFirstThree);
    // The same for a decode of all bands.
    static std::unique_ptr<Transformer> create(uint32_t transformCode, uint32_t imageBandCount,
                                               int direction) {
        return create(transformCode, imageBandCount, direction, imageBandCount, imageBandCount >= 3);
    }
    // The same from an image's information.
    static std::unique_ptr<Transformer> create(const TG3ImageInfo& info, int direction,
                                               uint32_t selectedCount, bool selectsFirstThree);
};
