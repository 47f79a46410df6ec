// JPCReader.cpp - opening one code-stream as an image: parameters, checks,
// pixel properties, colour space, magnification range and position.
#include "jpeg2000/reader/JPCReader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "framework/QXIColorSpace.h"
#include "framework/QXIDataType.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXMagnification.h"
#include "jpeg2000/reader/Jpeg2000CodecGuard.h"
#include "jpeg2000/reader/Jpeg2000ManagerLink.h"
#include "jpeg2000/reader/Jpeg2000ReaderSource.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "jpeg2000/reader/Jpeg2000CompressedSourceControl.h"
#include "framework/QXISceneBuffer.h"
#include "jpeg2000/jp2/jpx_source.h"

namespace {

// Discarded levels the image keeps a region for: 0 to the codec's most.
constexpr int32_t kLevelEntries = VNU_MAX_DISCARD_LEVELS + 1;

// Keeps a level index between 0 and 62, so negative or huge nearest-level answers still index
// safely; levelRegion clamps again to the table's size.
int32_t clampLevel(int32_t level) { return level < 0 ? 0 : (level > 62 ? 62 : level); }

// Whether every colour channel takes its opacity (or premultiplied opacity)
// from one and the same component of this code-stream.
bool commonOpacity(const jp2_channels& channels, int32_t codestream, int32_t numComponents,
                   bool premultiplied) {
    // Colour 0 sets the reference (its opacity component, lookup table and code-stream), and every
    // other colour must match all three.
    int comp0 = -1, lut0 = -1, stream0 = -1;
    auto source = [&](int colour, int& comp, int& lut, int& stream) {
        return premultiplied ? channels.get_premult_source(colour, comp, lut, stream)
                             : channels.get_opacity_source(colour, comp, lut, stream);
    };
    // False when colour 0 has no such source, or takes it from another code-stream.
    if (!source(0, comp0, lut0, stream0) || stream0 != codestream) return false;
    // The opacity band must be one the code-stream delivers.
    if (comp0 < 0 || comp0 >= numComponents) return false;
    // With a single colour the loop body never runs, so a matching colour 0 is enough.
    for (int j = 1; j < channels.get_num_colours(); ++j) {
        int comp = -1, lut = -1, stream = -1;
        if (!source(j, comp, lut, stream) || stream != codestream || comp != comp0 || lut != lut0)
            return false;
    }
    return true;
}

}  // namespace

// Codec calls run with this image's message handlers, and what they throw
// comes back as a status.
template <class Fn>
QXStatusCode JPCReader::guarded(Fn&& fn) const noexcept {
    return runJpeg2000Guarded(jpeg2000WarningHandler(m_manager), jpeg2000ErrorHandler(m_manager),
                              std::forward<Fn>(fn));
}

JPCReader* JPCReader::create() { return new (std::nothrow) JPCReader(); }

JPCReader::JPCReader() : QXIImageReader(true) {}

// The source first forgets any held decode that points at this reader. The decompressor is then
// destroyed and the code-stream closed, both under this image's handlers. The manager reference
// goes last, because those guarded calls use its handlers.
JPCReader::~JPCReader() {
    if (m_source) m_source->forgetHeldDecode(this);
    if (m_decompressor)
        guarded([&] {
            m_decompressor.reset();
            return qxs::kSuccess;
        });
    if (m_source) guarded([&] { return m_source->closeCodestream(m_index); });
    if (m_manager) releaseJpeg2000Manager(m_manager);
}

const char* JPCReader::getSourceName() const { return m_source ? m_source->getStreamURI() : nullptr; }

QXStatusCode JPCReader::initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source,
                                   int32_t index, bool isPersistent, float rate,
                                   const QXIMetadataDatabase& database) {
    // The reference is taken before anything can fail, so the destructor's release stays balanced
    // even when initialisation returns an error.
    retainJpeg2000Manager(manager);
    m_manager = manager;
    return guarded([&] {
        const QXStatusCode status = readCodestreamParameters(source, index, isPersistent, rate);
        if (status != qxs::kSuccess) return status;
        return initializeMetadata(database);
    });
}

QXStatusCode JPCReader::readCodestreamParameters(Jpeg2000ReaderSource* source, int32_t index,
                                                 bool isPersistent, float rate) {
    m_source = source;
    m_index = index;
    // The source must open the code-stream before any pointer is taken from it. The compressed
    // source and its control are fetched even when the code-stream comes back null, which then
    // fails as an internal error.
    QXStatusCode status = source->openCodestream(index);
    if (status != qxs::kSuccess) return status;
    m_codestream = source->getCodestream(index);
    m_compressedSource = source->getCompressedSource();
    m_control = source->getSourceControl();
    m_isPersistent = isPersistent;
    if (!m_codestream) return qxs::kJp2Internal;

    // The decode delivers output components, so they are what the image is.
    const int32_t n = m_codestream->get_num_components(true);
    // The pixel built later counts bands in 16 bits, so more than 65535 output components are
    // refused; zero components count as irregular bands.
    if (n > 65535) return qxs::kJp2UnsupportedColorSpace;
    if (n < 1) return qxs::kJp2IrregularBands;
    m_numComponents = n;

    siz_params* siz = m_codestream->get_siz_params();
    int32_t y = 0, x = 0;
    // The origin is taken only when both coordinates are present; otherwise the origin members
    // keep their previous values.
    if (siz->get("Sorigin", 0, 0, y) && siz->get("Sorigin", 0, 1, x)) {
        m_yOrigin = uint32_t(y);
        m_xOrigin = uint32_t(x);
    }

    m_codestream->set_resilient_mode(false);
    // Only persistent readers may decode more than once (beginDecode refuses a second decode
    // otherwise), so only they put the code-stream in persistent mode.
    if (isPersistent) m_codestream->set_persistent_mode();

    try {
        m_precisions.assign(size_t(n), 0);
        m_signed.assign(size_t(n), 0);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    // Every output component must share component 0's bit depth and signedness; depths 8, 8 and
    // 12, for example, fail as irregular bands. The per-component arrays get that common value.
    m_bitDepth = m_codestream->get_bit_depth(0, true);
    const bool sign0 = m_codestream->get_signed(0, true);
    for (int32_t k = 0; k < n; ++k) {
        if (m_codestream->get_bit_depth(k, true) != m_bitDepth ||
            m_codestream->get_signed(k, true) != sign0)
            return qxs::kJp2IrregularBands;
        m_precisions[size_t(k)] = m_bitDepth;
        m_signed[size_t(k)] = sign0 ? 1 : 0;
    }

    // The layer count caps the quality layers decoded in beginDecode, and a progression order
    // outside 0 to 4 is refused.
    if (vnu_params* cod = siz->find_cluster("COD")) {
        int32_t layers = 0, order = 0;
        if (cod->get("Clayers", 0, 0, layers)) m_maxLayers = layers;
        if (cod->get("Corder", 0, 0, order) && (order < 0 || order > 4))
            return qxs::kJp2BadProgressionOrder;
    }

    // A positive rate caps the bytes read at widest width times tallest height times rate over 8
    // bits. For example, 1000 by 800 at rate 2 gives 800000 × 0.25 = 200000 bytes. A product too
    // large for int64 sets no cap, and a NaN or non-positive rate reads everything.
    if (rate > 0.0f && !std::isnan(rate)) {
        int32_t components = 0;
        siz->get("Scomponents", 0, 0, components);
        int64_t maxWidth = 0, maxHeight = 0;
        for (int32_t c = 0; c < components; ++c) {
            int32_t h = 0, w = 0;
            if (siz->get("Sdims", c, 0, h) && h > maxHeight) maxHeight = h;
            if (siz->get("Sdims", c, 1, w) && w > maxWidth) maxWidth = w;
        }
        const double bytes = double(maxWidth * maxHeight) * (double(rate) / 8.0);
        if (bytes < 9.2e18) m_codestream->set_max_bytes(int64_t(bytes), false, true);
    }
    return qxs::kSuccess;
}

QXStatusCode JPCReader::computeColorSpace(uint32_t& colorSpace) const {
    const int32_t n = m_numComponents;
    jpx_source* jpx = m_source->getJpxSource();
    const jp2_colour* colour = nullptr;
    const jp2_channels* channels = nullptr;
    if (jpx) {
        jpx_compositing_layer layer = jpx->get_compositing_layer(0, true);
        if (layer.exists()) {
            colour = layer.get_colour(0);
            channels = layer.get_channels();
        }
    }
    // Without a JPX source, or without layer 0's colour and channels, the component count alone
    // decides: 1 gives grayscale, 3 gives RGB, anything else multispectral.
    if (!colour || !channels) {
        colorSpace = n == 1 ? QXI_COLORSPACE_GRAYSCALE
                            : (n == 3 ? QXI_COLORSPACE_RGB : QXI_COLORSPACE_MULTISPECTRAL);
        return qxs::kSuccess;
    }
    const int32_t c = colour->get_num_colours();
    uint32_t alpha = 0;
    int32_t m = n;
    // When the component count differs from the colour count, the extra component must be one
    // opacity shared by all colours. Premultiplied wins when both tests hold, since it is tested
    // second. One component is then set aside, e.g. 4 components and 3 colours leave m = 3.
    if (n != c) {
        if (commonOpacity(*channels, m_index, n, false)) alpha = QXI_COLORSPACE_ALPHA_FLAG;
        if (commonOpacity(*channels, m_index, n, true)) alpha = QXI_COLORSPACE_ALPHA_FLAGS;
        if (alpha == 0) {
            colorSpace = QXI_COLORSPACE_MULTISPECTRAL;
            return qxs::kSuccess;
        }
        m = n - 1;
    }
    // The space must also match m; sRGB with m = 2, for example, stays multispectral. The alpha
    // flags are added either way.
    uint32_t space = QXI_COLORSPACE_MULTISPECTRAL;
    switch (colour->get_space()) {
    case JP2_CMY_SPACE:
        if (m == 3) space = QXI_COLORSPACE_CMY;
        break;
    case JP2_CMYK_SPACE:
        if (m == 4) space = QXI_COLORSPACE_CMYK;
        break;
    case JP2_sRGB_SPACE:
    case JP2_esRGB_SPACE:
    case JP2_ROMMRGB_SPACE:
    case JP2_iccRGB_SPACE:
        if (m == 3) space = QXI_COLORSPACE_RGB;
        break;
    case JP2_sLUM_SPACE:
    case JP2_iccLUM_SPACE:
        if (m == 1) space = QXI_COLORSPACE_GRAYSCALE;
        break;
    default:
        break;
    }
    colorSpace = space | alpha;
    return qxs::kSuccess;
}

// Steps run in order: base initialisation and metadata merge, level regions (which give the
// full-size dimensions), colour space and sample type for the pixel, metadata-driven setup, the
// magnification range, and finally any world-file georeferencing.
QXStatusCode JPCReader::initializeMetadata(const QXIMetadataDatabase& database) {
    QXStatusCode status = QXIImageReader::initialize(nullptr);
    if (status != qxs::kSuccess) return status;
    status = getMetadataForEdit()->mergeDatabase(database);
    if (status != qxs::kSuccess) return status;

    int32_t deepestCommon = 0;
    status = computeLevelRegions(deepestCommon);
    if (status != qxs::kSuccess) return status;
    const vnu_rect& full = m_levelRegions[0];
    status = setDimensions(uint32_t(full.size.x), uint32_t(full.size.y));
    if (status != qxs::kSuccess) return status;

    uint32_t colorSpace = QXI_COLORSPACE_MULTISPECTRAL;
    status = computeColorSpace(colorSpace);
    if (status != qxs::kSuccess) return status;

    QXIDataType type;
    const bool isSigned = m_signed[0] != 0;
    // Only depths up to 16 bits map to a data type; a 12-bit unsigned image, for example, becomes
    // UINT16 with sample precision 12.
    if (m_bitDepth <= 8)
        type = isSigned ? QXI_DATATYPE_SINT8 : QXI_DATATYPE_UINT8;
    else if (m_bitDepth <= 16)
        type = isSigned ? QXI_DATATYPE_SINT16 : QXI_DATATYPE_UINT16;
    else
        return qxs::kJp2UnsupportedDataType;

    const int32_t n = m_numComponents;
    QXIPixel pixel(QXIColorSpace(colorSpace), uint16_t(n), type);
    for (int32_t k = 0; k < n; ++k) pixel.getSample(uint16_t(k)).setPrecision(uint32_t(m_precisions[size_t(k)]));
    status = setPixelProps(pixel);
    if (status != qxs::kSuccess) return status;
    status = initializeFromMetadata(database, pixel, false, true);
    if (status != qxs::kSuccess) return status;

    status = setMagnificationRange(deepestCommon);
    if (status != qxs::kSuccess) return status;

    // A world file, when the source has one, replaces the georeferencing, starting from whatever
    // the metadata already gave. The stream is closed whether or not the read succeeds.
    if (QXIOStreamInf* world = m_source->getWorldFileStream()) {
        status = world->open();
        if (status != qxs::kSuccess) return status;
        QXIGeoCoord geo;
        if (const QXIGeoCoord* current = getGeoCoord()) geo = *current;
        status = geo.readWorldFile(*world);
        if (status == qxs::kSuccess) status = QXIOverrideGeoCoordData::setGeoCoord(geo);
        world->close();
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode JPCReader::computeLevelRegions(int32_t& deepestCommon) {
    try {
        // One region per discard level, 0 to the codec's maximum, indexed by level.
        m_levelRegions.assign(kLevelEntries, vnu_rect());
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    // Each band is written at its component's own size, so a magnification
    // serves only while every component keeps the region of component 0.
    deepestCommon = kLevelEntries - 1;
    // For each level r, the code-stream is restricted to discard r levels and component 0's region
    // is recorded. deepestCommon drops to r - 1 at the first level where another component
    // differs, and later levels stop comparing. If levels 0 to 2 match but level 3 differs,
    // deepestCommon is 2.
    for (int32_t r = 0; r < kLevelEntries; ++r) {
        m_codestream->apply_input_restrictions(0, 0, r, 0, nullptr, 0);
        vnu_rect& region = m_levelRegions[size_t(r)];
        m_codestream->get_dims(0, region, true);
        for (int32_t k = 1; k < m_numComponents && deepestCommon >= r; ++k) {
            vnu_rect dims;
            m_codestream->get_dims(k, dims, true);
            if (!(dims == region)) deepestCommon = r - 1;
        }
    }
    // Restrictions are reset to full resolution, so later queries see the whole image.
    m_codestream->apply_input_restrictions(0, 0, 0, 0, nullptr, 0);
    const vnu_rect& full = m_levelRegions[0];
    // Fails when even level 0 differs (deepestCommon is -1) or the full image is empty.
    if (deepestCommon < 0 || full.size.x <= 0 || full.size.y <= 0) return qxs::kJp2IrregularBands;
    return qxs::kSuccess;
}

QXStatusCode JPCReader::setMagnificationRange(int32_t deepestCommon) {
    // A tile-part header may give a tile fewer levels than the main header:
    // look through them now, so that no announced magnification fails. A
    // tile beyond the look's reach that has fewer levels still fails its
    // decode with the codec's sentence, never delivers a partial scene.
    QXStatusCode status = m_control->openStream();
    if (status != qxs::kSuccess) return status;
    // The scan reads tile-part headers, so it runs between opening and closing the stream.
    m_codestream->scan_tile_part_levels();
    status = m_control->closeStream();
    if (status != qxs::kSuccess) return status;

    // The deepest usable level is the fewest DWT levels, capped by deepestCommon and the codec's
    // limit. The code then backs off while either side is under 16 pixels, stopping at level 1.
    // For a 100 by 60 image with 3 levels: level 3 is roughly 13 by 8 and level 2 roughly 25 by
    // 15, both too small, so level 1 (50 by 30) is used.
    const int32_t levels = std::min(m_codestream->get_fewest_dwt_levels(), deepestCommon);
    int32_t k = std::clamp(levels, 0, VNU_MAX_DISCARD_LEVELS);
    uint32_t w = 0, h = 0;
    computeDimsAtMag(levelToMag(k), w, h);
    while (k > 1 && (w < 16 || h < 16)) {
        --k;
        computeDimsAtMag(levelToMag(k), w, h);
    }
    // The range runs from that level's magnification to 1.0.
    return setMagnification(levelToMag(k), 1.0);
}

const vnu_rect& JPCReader::levelRegion(int32_t level) const {
    static const vnu_rect none;
    // An empty table (before computeLevelRegions) yields an empty region.
    if (m_levelRegions.empty()) return none;
    // Beyond the last entry the codec discards no further levels.
    return m_levelRegions[size_t(std::min<int32_t>(level, int32_t(m_levelRegions.size()) - 1))];
}

void JPCReader::computeDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
    // Magnification becomes the nearest discard level, clamped, and the size is that level's
    // recorded region.
    const vnu_rect& region = levelRegion(clampLevel(magToNearestLevel(magnification)));
    width = uint32_t(region.size.x);
    height = uint32_t(region.size.y);
}

QXStatusCode JPCReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
    // Written as a negated range test, so a NaN magnification is also refused.
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return qxs::kMagOutOfRange;
    computeDimsAtMag(magnification, width, height);
    return qxs::kSuccess;
}

QXStatusCode JPCReader::setBlankedTiles(const uint32_t* tiles, uint32_t count) {
    // Before a code-stream is open there is nothing to blank, and the call reports success.
    if (!m_codestream) return qxs::kSuccess;
    // A held decode's rows were produced before the new list, so it is dropped. The window is
    // invalidated so the next read starts afresh.
    if (m_held) {
        m_source->forgetHeldDecode(this);
        dropHeldDecode();
    }
    m_windowValid = false;
    return guarded([&] {
        // The count is capped at INT32_MAX for the codec's signed parameter.
        m_codestream->set_blanked_tiles(tiles, int32_t(count > uint32_t(INT32_MAX) ? INT32_MAX : count));
        return qxs::kSuccess;
    });
}

void JPCReader::dropHeldDecode() noexcept {
    // Cleared first, so the reader no longer counts as holding a decode even if destroying the
    // decompressor throws.
    m_held = false;
    if (!m_decompressor) return;
    guarded([&] {
        m_decompressor.reset();
        return qxs::kSuccess;
    });
    m_decompressor.reset();
}

QXStatusCode JPCReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    // A non-persistent reader decodes exactly once, and any later begin is refused.
    if (m_decodeCount > 0 && !m_isPersistent) return qxs::kJp2SecondDecode;
    ++m_decodeCount;
    m_stripFailed = false;
    // Another reader's held decode of this source keeps tiles open.
    m_source->takeDecodeTurn(this);
    return guarded([&] {
        // The level comes from the scene's magnification; the components are the band indices of
        // the wanted pixel, in order.
        const int32_t level = clampLevel(magToNearestLevel(scene.getMagnification()));
        std::vector<int32_t> components;
        try {
            components.reserve(wanted.getNumBands());
            for (uint16_t i = 0; i < wanted.getNumBands(); ++i)
                components.push_back(int32_t(wanted.getSample(i).getBandIndex()));
        } catch (const std::bad_alloc&) {
            return qxs::kOutOfMemory;
        }
        m_source->beginCodestreamDecode(m_index);
        // The scene on the code-stream's grid at that level, in 64 bits: the
        // image may start near 2^31.
        const vnu_rect& image = levelRegion(level);
        const int64_t x = int64_t(scene.getFirstColumn()) + image.pos.x;
        const int64_t y = int64_t(scene.getFirstRow()) + image.pos.y;
        const int64_t w = scene.getColumnCount(), h = scene.getRowCount();
        // The same grid means a valid window at the same level with the same component list.
        const bool sameGrid = m_windowValid && level == m_window.level && components == m_window.components;
        if (m_held && m_decompressor && sameGrid) {
            // The held decode serves a read of its columns from its next row on.
            const int64_t x0 = std::max(x, m_window.imageX), y0 = std::max(y, m_window.imageY);
            const int64_t x1 = std::min(x + w, m_window.imageX + m_window.imageWidth);
            const int64_t y1 = std::min(y + h, m_window.imageY + m_window.imageHeight);
            // The held decode is resumed only when the clipped request has the same columns,
            // starts at the next undecoded row, and ends no lower than the decoded bottom. With x0
            // = 0, x1 = 512, nextRow = 256 and bottom = 1024, a read of rows 256 to 511 resumes,
            // while one starting at row 300 restarts. The window stays invalid until endDecode
            // revalidates it.
            if (x0 == m_window.x0 && x1 == m_window.x1 && y0 == m_window.nextRow && y1 > y0 &&
                y1 <= m_window.bottom) {
                m_held = false;
                m_windowValid = false;
                return qxs::kSuccess;
            }
        }
        // Otherwise the source stops recording this reader's held decode, and a fresh decompressor
        // is built.
        if (m_held) {
            m_source->forgetHeldDecode(this);
            m_held = false;
        }
        m_decompressor.reset();
        // This first restriction, without a region, only serves to read the level's image
        // dimensions.
        m_codestream->apply_input_restrictions(int32_t(components.size()), components.data(), level,
                                               m_maxLayers, nullptr, 0);
        vnu_rect dims;
        m_codestream->get_dims(0, dims, true);
        // The request is clipped to the image at this level; nothing left means an invalid region.
        const int64_t x0 = std::max<int64_t>(x, dims.pos.x), y0 = std::max<int64_t>(y, dims.pos.y);
        const int64_t x1 = std::min<int64_t>(x + w, int64_t(dims.pos.x) + dims.size.x);
        const int64_t imageBottom = int64_t(dims.pos.y) + dims.size.y;
        int64_t y1 = std::min<int64_t>(y + h, imageBottom);
        if (x1 <= x0 || y1 <= y0) return qxs::kJp2InvalidRegion;
        // A read that continues the previous one is likely one of a run of
        // bands: decode on to the bottom, so that the next band finds its
        // code-blocks decoded.
        if (sameGrid && m_isPersistent && x0 == m_window.x0 && x1 == m_window.x1 && y0 == m_window.nextRow)
            y1 = imageBottom;
        // The window is invalid until endDecode confirms that every strip succeeded.
        m_windowValid = false;
        m_window.level = level;
        m_window.components = components;
        m_window.x0 = x0;
        m_window.x1 = x1;
        m_window.nextRow = y0;
        m_window.bottom = y1;
        m_window.imageX = dims.pos.x;
        m_window.imageY = dims.pos.y;
        m_window.imageWidth = dims.size.x;
        m_window.imageHeight = dims.size.y;
        // The arguments are given row first: y0, x0, height, width.
        const vnu_rect region(int32_t(y0), int32_t(x0), int32_t(y1 - y0), int32_t(x1 - x0));
        vnu_rect canvas;
        m_codestream->map_region_to_canvas(0, region, canvas, true);
        // The decode is restricted again, now to the requested region mapped onto the canvas, so
        // only the tiles and code-blocks it touches are read.
        m_codestream->apply_input_restrictions(int32_t(components.size()), components.data(), level,
                                               m_maxLayers, &canvas, 0);
        m_decompressor.reset(new (std::nothrow) vnu_stripe_decompressor);
        if (!m_decompressor) return qxs::kOutOfMemory;
        // Output is pulled strip by strip by decodeStrip, and ended or held by endDecode.
        m_decompressor->begin(*m_codestream, false, false, nullptr, nullptr, 0);
        return qxs::kSuccess;
    });
}

// Without a begun decode there is nothing to pull from.
QXStatusCode JPCReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!m_decompressor) return qxs::kJp2Internal;
    const QXStatusCode status = guarded([&] {
        // The stream is opened for each strip and closed after it, so it stays closed between
        // strips.
        QXStatusCode status = m_control->openStream();
        if (status != qxs::kSuccess) return status;
        // A codec error must not leave the stream open between strips.
        struct CloseOnThrow {
            Jpeg2000CompressedSourceControl* control;
            bool armed = true;
            ~CloseOnThrow() {
                if (armed) control->closeStream();
            }
        } guard{m_control};
        const int32_t bands = strip.getNumBands();
        const int32_t rows = stripScene.getRowCount();
        // Every band gets the strip's row count, its row stride as the gap between rows, and the
        // common bit depth as precision.
        std::vector<int32_t> heights(size_t(bands), rows), gaps(size_t(bands), int32_t(strip.getRowStride()));
        std::vector<int32_t> precisions(size_t(bands), m_bitDepth);
        const QXIDataType type = strip.getPixelProps().getDataType();
        // 8-bit types decode into byte planes, and 16-bit types into int16 planes with per-band
        // sign flags. Other types leave the strip unwritten.
        if (type == QXI_DATATYPE_UINT8 || type == QXI_DATATYPE_SINT8) {
            std::vector<uint8_t*> planes(static_cast<size_t>(bands));
            for (int32_t b = 0; b < bands; ++b) planes[size_t(b)] = static_cast<uint8_t*>(strip.getBandData(uint16_t(b)));
            m_decompressor->decode_stripes(planes.data(), heights.data(), nullptr, gaps.data(), precisions.data());
            if (type == QXI_DATATYPE_SINT8) {
                // The 8-bit output is offset by half the range: back to two's complement.
                const uint8_t offset = uint8_t(1u << (m_bitDepth - 1));
                for (int32_t b = 0; b < bands; ++b)
                    for (int32_t r = 0; r < rows; ++r) {
                        uint8_t* row = planes[size_t(b)] + size_t(r) * strip.getRowStride();
                        for (uint32_t c = 0; c < strip.getNumColumns(); ++c) row[c] = uint8_t(row[c] - offset);
                    }
            }
        } else if (type == QXI_DATATYPE_UINT16 || type == QXI_DATATYPE_SINT16) {
            std::vector<int16_t*> planes(static_cast<size_t>(bands));
            for (int32_t b = 0; b < bands; ++b) planes[size_t(b)] = static_cast<int16_t*>(strip.getBandData(uint16_t(b)));
            std::unique_ptr<bool[]> signs(new bool[size_t(bands)]);
            for (int32_t b = 0; b < bands; ++b) signs[size_t(b)] = type == QXI_DATATYPE_SINT16;
            m_decompressor->decode_stripes(planes.data(), heights.data(), nullptr, gaps.data(), precisions.data(), signs.get());
        }
        // Disarmed on success so the stream is closed once, below. nextRow advances so the next
        // band can continue this decode.
        guard.armed = false;
        m_window.nextRow += rows;
        return m_control->closeStream();
    });
    // A failed strip keeps endDecode from holding this decode for a later read.
    if (status != qxs::kSuccess) m_stripFailed = true;
    return status;
}

QXStatusCode JPCReader::endDecode() {
    if (!m_decompressor) return qxs::kSuccess;
    // The window becomes reusable only if no strip failed, which is what lets beginDecode find the
    // same grid next time.
    m_windowValid = !m_stripFailed;
    // A persistent reader with rows still to decode below keeps its decompressor and registers it
    // with the source. Otherwise the decompression ends and is destroyed under this image's
    // handlers.
    if (m_windowValid && m_isPersistent && m_window.nextRow < m_window.bottom) {
        m_held = true;
        m_source->holdDecode(this);
        return qxs::kSuccess;
    }
    return guarded([&] {
        m_decompressor->end();
        m_decompressor.reset();
        return qxs::kSuccess;
    });
}
