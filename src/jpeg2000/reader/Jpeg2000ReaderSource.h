// Jpeg2000ReaderSource.h - what the JPEG 2000 reader knows of its data: how
// many code-streams it holds, the codec code-stream of each (opened on
// demand, closed by its reader), the top-level metadata boxes of a JP2-family
// file kept as a box tree, and the UUID boxes found by their identifier.
// Jpeg2000ReaderStreamSource fills it from a framework stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXStatusCode.h"
#include "jpeg2000/reader/JPXList.h"

class JPXBox;
class Jpeg2000CompressedSource;
class Jpeg2000CompressedSourceControl;
class QXIOStreamInf;
class jp2_family_src;
class jp2_input_box;
class jpx_codestream_source;
class jpx_input_box;
class jpx_source;
class vnu_codestream;

class Jpeg2000ReaderSource {
public:
    // Association boxes nested deeper than this keep no children.
    static constexpr int kMaxAssociationDepth = 64;

    Jpeg2000ReaderSource();
    virtual ~Jpeg2000ReaderSource();
    Jpeg2000ReaderSource(const Jpeg2000ReaderSource&) = delete;
    Jpeg2000ReaderSource& operator=(const Jpeg2000ReaderSource&) = delete;

    virtual const char* getStreamURI() const = 0;
    virtual int64_t getLength() const { return 0; }
    virtual QXIOStreamInf* getWorldFileStream() const { return m_worldFileStream; }
    // Opens code-stream i for reading (0 when it is open already). Every
    // successful open is matched by one close; the code-stream goes when its
    // last user closes it, so two readers of one code-stream never pull it
    // from under each other.
    virtual QXStatusCode openCodestream(int32_t index) = 0;
    virtual QXStatusCode closeCodestream(int32_t index);
    virtual void beginCodestreamDecode(int32_t /*index*/) {}

    // A decode that a reader keeps open between reads of successive bands,
    // so that code-blocks straddling two bands are decoded once. Its tiles
    // stay open in the codec, so any other decode of this source must end it
    // first: takeDecodeTurn does that for every holder but the caller.
    class HeldDecode {
    public:
        virtual void dropHeldDecode() noexcept = 0;

    protected:
        ~HeldDecode() = default;
    };
    void takeDecodeTurn(const HeldDecode* caller) noexcept;
    void holdDecode(HeldDecode* holder) noexcept;
    void forgetHeldDecode(const HeldDecode* holder) noexcept {
        if (m_heldDecode == holder) m_heldDecode = nullptr;
    }

    int32_t getNumCodestreams() const { return m_numCodestreams; }
    // The open code-stream i, or null.
    vnu_codestream* getCodestream(int32_t index) const;
    Jpeg2000CompressedSource* getCompressedSource() const { return m_compressedSource.get(); }
    Jpeg2000CompressedSourceControl* getSourceControl() const { return m_control.get(); }
    // JP2 family only; null for a raw code-stream.
    jpx_source* getJpxSource() const { return m_jpxSource.get(); }
    jp2_family_src* getFamilySource() const { return m_familySource.get(); }

    uint32_t getNumMetadataBoxes() const { return m_metadataBoxes ? m_metadataBoxes->getCount() : 0; }
    JPXBox* getMetadataBox(uint32_t index) const;

    // The payload after the identifier of the first top-level UUID box with
    // that identifier, read with the stream reopened for the walk. 50911
    // when there is none (or the data is a raw code-stream).
    QXStatusCode readUUIDBox(const uint8_t uuid[16], std::vector<uint8_t>& payload);
    // The same payload written to a stream.
    QXStatusCode copyUUIDBoxToStream(const uint8_t uuid[16], QXIOStreamInf& stream);

    // One kept box for an open box (null for kinds that are not kept);
    // associations recurse into their sub-boxes down to the depth limit.
    QXStatusCode readMetadataBox(jp2_input_box& box, JPXBox*& result, int depth = 0);

protected:
    struct CodestreamEntry;
    void closeEntry(CodestreamEntry& entry) noexcept;

    // Counts the code-streams, makes the tables and, for the JP2 family,
    // reads the top-level metadata boxes; the stream is closed on success.
    QXStatusCode initializeCodestreams();
    QXStatusCode readMetadataBoxes();

    // Table entries of code-stream i.
    struct CodestreamEntry {
        std::unique_ptr<vnu_codestream> codestream;
        std::unique_ptr<jpx_codestream_source> jpxCodestream;
        jpx_input_box* box = nullptr;
        int32_t users = 0;
    };

    QXIOStreamInf* m_worldFileStream = nullptr;
    std::unique_ptr<Jpeg2000CompressedSource> m_compressedSource;
    std::unique_ptr<Jpeg2000CompressedSourceControl> m_control;
    std::unique_ptr<jp2_family_src> m_familySource;
    std::unique_ptr<jpx_source> m_jpxSource;
    std::vector<CodestreamEntry> m_codestreams;
    int32_t m_numCodestreams = 0;
    std::unique_ptr<JPXList> m_metadataBoxes;
    HeldDecode* m_heldDecode = nullptr;
};
