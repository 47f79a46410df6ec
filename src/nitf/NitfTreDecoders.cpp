// NitfTreDecoders.cpp - field-by-field decoding of the tagged record
// extensions the library reports: J2KLRA, USE00A, STDIDC, PIAIMC, RPC00A/B
// and BLOCKA. Each reads the extension's record (already written by the
// extension walk) through a memory field reader, so an extension shorter
// than its layout reads blanks, never bytes beyond its record.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "framework/QXIMetadataDatabase.h"
#include "nitf/NitfFieldReader.h"
#include "nitf/NitfMetadataWriter.h"

namespace Nitf {
namespace {

// Int and Real parse the characters into a number and Text keeps them as a string; Skip only
// advances past them and adds no key.
enum class Kind { Int, Real, Text, Skip };

// Tables list fields in record order, so a field's offset is the sum of the widths before it: in
// kUse00a, DYNAMIC_RANGE starts at 3 + 5 + 1 = 9.
struct TreField {
    const char* name;  // key suffix; null for skipped characters
    uint32_t width;
    Kind kind;
};

// Widths total 107 characters; the unnamed entries are passed over.
constexpr TreField kUse00a[] = {
    {"ANGLE_TO_NORTH", 3, Kind::Int}, {"MEAN_GSD", 5, Kind::Real},   {nullptr, 1, Kind::Skip},
    {"DYNAMIC_RANGE", 5, Kind::Int},  {nullptr, 7, Kind::Skip},      {"OBL_ANG", 5, Kind::Real},
    {"ROLL_ANG", 6, Kind::Real},      {nullptr, 37, Kind::Skip},     {"N_REF", 2, Kind::Int},
    {"REV_NUM", 5, Kind::Int},        {"N_SEG", 3, Kind::Int},       {"MAX_LP_SEG", 6, Kind::Int},
    {nullptr, 12, Kind::Skip},        {"SUN_EL", 5, Kind::Real},     {"SUN_AZ", 5, Kind::Real},
};

constexpr TreField kStdidc[] = {
    {"ACQUISITION_DATE", 14, Kind::Text}, {"MISSION", 14, Kind::Text},
    {"PASS", 2, Kind::Text},              {"OP_NUM", 3, Kind::Int},
    {"START_SEGMENT", 2, Kind::Text},     {"REPRO_NUM", 2, Kind::Int},
    {"REPLAY_RGEN", 3, Kind::Text},       {nullptr, 1, Kind::Skip},
    {"START_COLUMN", 3, Kind::Int},       {"START_ROW", 5, Kind::Int},
    {"END_SEGMENT", 2, Kind::Text},       {"END_COLUMN", 3, Kind::Int},
    {"END_ROW", 5, Kind::Int},            {"COUNTRY", 2, Kind::Text},
    {"WAC", 4, Kind::Int},                {"LOCATION", 11, Kind::Text},
    {nullptr, 13, Kind::Skip},
};

constexpr TreField kPiaimc[] = {
    {"CLOUDCVR", 3, Kind::Int},       {"SRP", 1, Kind::Text},         {"SENSMODE", 12, Kind::Text},
    {"SENSNAME", 18, Kind::Text},     {"SOURCE", 255, Kind::Text},    {"COMGEN", 2, Kind::Int},
    {"SUBQUAL", 1, Kind::Text},       {"PIAMSNNUM", 7, Kind::Text},   {"CAMSPECS", 32, Kind::Text},
    {"PROJID", 2, Kind::Text},        {"GENERATION", 1, Kind::Int},   {"ESD", 1, Kind::Text},
    {"OTHERCOND", 2, Kind::Text},     {"MEANGSD", 7, Kind::Real},     {"IDATUM", 3, Kind::Text},
    {"IELLIP", 3, Kind::Text},        {"PREPROC", 2, Kind::Text},     {"IPROJ", 2, Kind::Text},
    {"SATTRACK_PATH", 4, Kind::Int},  {"SATTRACK_ROW", 4, Kind::Int},
};

// The head shared by RPC00A and RPC00B: 81 characters, followed by the four coefficient arrays
// that addRPC00 reads itself.
constexpr TreField kRpcHead[] = {
    {"SUCCESS", 1, Kind::Int},     {"ERR_BIAS", 7, Kind::Real},   {"ERR_RAND", 7, Kind::Real},
    {"LINE_OFF", 6, Kind::Int},    {"SAMP_OFF", 5, Kind::Int},    {"LAT_OFF", 8, Kind::Real},
    {"LONG_OFF", 9, Kind::Real},   {"HEIGHT_OFF", 5, Kind::Int},  {"LINE_SCALE", 6, Kind::Int},
    {"SAMP_SCALE", 5, Kind::Int},  {"LAT_SCALE", 8, Kind::Real},  {"LONG_SCALE", 9, Kind::Real},
    {"HEIGHT_SCALE", 5, Kind::Int},
};

// The decoded record of one extension: its bytes in a memory reader, and the
// key stem "TRE_<tag>_".
class TreRecord {
public:
    // The stem starts as "TRE_<tag>", the key under which findRecordData looks the record up; open
    // adds the underscore only once the record is found.
    TreRecord(const MetadataWriter& writer, QXIMetadataDatabase& db, const char* tag)
        : m_writer(writer), m_db(db), m_stem(std::string("TRE_") + tag) {}

    // 0 with found false when the extension is absent.
    QXStatusCode open(bool& found) {
        const void* data = nullptr;
        uint32_t count = 0;
        found = false;
        QXStatusCode status = m_writer.findRecordData(m_stem, m_db, data, count);
        // An absent extension is not an error: success with found false, so the caller adds
        // nothing; any other failure is passed on.
        if (status == qxs::kTagNotFound) return qxs::kSuccess;
        if (status != qxs::kSuccess) return status;
        // The memory reader spans exactly count bytes, and load makes all of them readable from
        // offset 0.
        m_reader.emplace(static_cast<const uint8_t*>(data), count);
        status = m_reader->load(0, count);
        if (status != qxs::kSuccess) return status;
        // From here on every key is "TRE_<tag>_<field>", as in TRE_USE00A_MEAN_GSD.
        m_stem += '_';
        found = true;
        return qxs::kSuccess;
    }

    FieldReader& reader() { return *m_reader; }

    // Stops at the first field whose add fails; the keys of the fields before it remain.
    QXStatusCode decode(const TreField* fields, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            QXStatusCode status = decodeOne(fields[i]);
            if (status != qxs::kSuccess) return status;
        }
        return qxs::kSuccess;
    }

    QXStatusCode decodeOne(const TreField& field) {
        switch (field.kind) {
            case Kind::Skip:
                m_reader->skip(field.width);
                return qxs::kSuccess;
            case Kind::Int: {
                int32_t value = 0;
                // Only the add's status decides the result; the read's status is not checked.
                m_reader->readInt(value, field.width);
                return m_writer.addInt(m_db, m_stem + field.name, value);
            }
            case Kind::Real: {
                double value = 0.0;
                m_reader->readReal(value, field.width);
                return m_writer.addDouble(m_db, m_stem + field.name, value);
            }
            case Kind::Text:
                return m_writer.addString(m_db, m_stem + field.name, m_reader->readString(field.width));
        }
        // Reached only for a kind outside the four listed.
        return qxs::kSuccess;
    }

    QXStatusCode addInt(const char* name, int32_t value) {
        return m_writer.addInt(m_db, m_stem + name, value);
    }
    QXStatusCode addDoubles(const char* name, const double* values, uint32_t count) {
        return m_writer.addDoubleArray(m_db, m_stem + name, values, count);
    }

private:
    const MetadataWriter& m_writer;
    QXIMetadataDatabase& m_db;
    std::string m_stem;
    std::optional<FieldReader> m_reader;
};

// N is deduced from the array, so the count passed to decode always matches the table.
template <size_t N>
QXStatusCode decodeTable(const MetadataWriter& writer, QXIMetadataDatabase& db, const char* tag,
                         const TreField (&fields)[N]) {
    TreRecord tre(writer, db, tag);
    bool found = false;
    QXStatusCode status = tre.open(found);
    if (status != qxs::kSuccess || !found) return status;
    return tre.decode(fields, N);
}

}  // namespace

QXStatusCode MetadataWriter::addUSE00A(QXIMetadataDatabase& db) const {
    return decodeTable(*this, db, "USE00A", kUse00a);
}

QXStatusCode MetadataWriter::addSTDIDC(QXIMetadataDatabase& db) const {
    return decodeTable(*this, db, "STDIDC", kStdidc);
}

QXStatusCode MetadataWriter::addPIAIMC(QXIMetadataDatabase& db) const {
    return decodeTable(*this, db, "PIAIMC", kPiaimc);
}

// Fixed head of ORIG 1, NLEVELS_O 2, NBANDS_O 5 and NLAYERS_O 3 characters, then the per-layer
// entries, then the input-side fields when ORIG is odd.
QXStatusCode MetadataWriter::addJ2KLRA(QXIMetadataDatabase& db) const {
    TreRecord tre(*this, db, "J2KLRA");
    bool found = false;
    QXStatusCode status = tre.open(found);
    if (status != qxs::kSuccess || !found) return status;
    FieldReader& in = tre.reader();
    int32_t orig = 0, levels = 0, bands = 0, layers = 0;
    in.readInt1(orig);
    in.readInt2(levels);
    in.readInt5(bands);
    in.readInt3(layers);
    for (auto [name, value] : {std::pair{"ORIG", orig}, {"NLEVELS_O", levels},
                               {"NBANDS_O", bands}, {"NLAYERS_O", layers}}) {
        if ((status = tre.addInt(name, value)) != qxs::kSuccess) return status;
    }
    // Each layer is an id of 3 and a bit rate of 9; a count beyond the
    // record only walks blanks, so clamp it to what the record can hold.
    const uint64_t layerBytes = layers > 0 ? uint64_t(layers) * 12 : 0;
    // For example, 3 layers skip 36 characters; zero or negative layers skip nothing; with a
    // 100-byte record and 1000 layers the skip is held to 112.
    in.skip(std::min<uint64_t>(layerBytes, in.getLength() + 12));
    // Only odd ORIG values carry NLEVELS_I, NBANDS_I and NLAYERS_I: 1 reads them, 0 does not, and
    // a negative odd value gives -1 here and reads none.
    if (orig % 2 == 1) {
        int32_t levelsI = 0, bandsI = 0, layersI = 0;
        in.readInt2(levelsI);
        in.readInt5(bandsI);
        in.readInt3(layersI);
        for (auto [name, value] : {std::pair{"NLEVELS_I", levelsI}, {"NBANDS_I", bandsI},
                                   {"NLAYERS_I", layersI}}) {
            if ((status = tre.addInt(name, value)) != qxs::kSuccess) return status;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode MetadataWriter::addRPC00(QXIMetadataDatabase& db) const {
    const void* data = nullptr;
    uint32_t count = 0;
    // The tag is chosen by probing for RPC00A; when that record is missing RPC00B is used, and if
    // it is missing too, open reports not found and nothing is added.
    const char* tag = findRecordData("TRE_RPC00A", db, data, count) == qxs::kSuccess ? "RPC00A" : "RPC00B";
    TreRecord tre(*this, db, tag);
    bool found = false;
    QXStatusCode status = tre.open(found);
    if (status != qxs::kSuccess || !found) return status;
    if ((status = tre.decode(kRpcHead, std::size(kRpcHead))) != qxs::kSuccess) return status;
    // Each array is 20 reals of 12 characters, so the four take 960 characters after the 81 of the
    // head.
    for (const char* name : {"LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF", "SAMP_DEN_COEFF"}) {
        // Zero-initialised, so every element has a defined value before it is read.
        std::array<double, 20> coeffs{};
        for (double& c : coeffs) tre.reader().readReal12(c);
        if ((status = tre.addDoubles(name, coeffs.data(), 20)) != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode MetadataWriter::addBLOCKA(QXIMetadataDatabase& db, std::string& frlc,
                                       std::string& lrlc, std::string& lrfc,
                                       std::string& frfc) const {
    // The outputs are cleared first, so a caller sees empty corner strings when the extension is
    // absent or decoding stops early.
    frlc.clear();
    lrlc.clear();
    lrfc.clear();
    frfc.clear();
    TreRecord tre(*this, db, "BLOCKA");
    bool found = false;
    QXStatusCode status = tre.open(found);
    if (status != qxs::kSuccess || !found) return status;
    // The head spans 2 + 5 + 5 + 3 + 3 + 16 = 34 characters; the last 16 are passed over.
    static constexpr TreField kHead[] = {
        {"BLOCK_INSTANCE", 2, Kind::Int}, {"N_GRAY", 5, Kind::Int},
        {"L_LINES", 5, Kind::Int},        {"LAYOVER_ANGLE", 3, Kind::Text},
        {"SHADOW_ANGLE", 3, Kind::Text},  {nullptr, 16, Kind::Skip},
    };
    if ((status = tre.decode(kHead, std::size(kHead))) != qxs::kSuccess) return status;
    FieldReader& in = tre.reader();
    // The four corner fields, 21 characters each, are returned to the caller as read, besides
    // being added as keys.
    frlc = in.readString(21);
    lrlc = in.readString(21);
    lrfc = in.readString(21);
    frfc = in.readString(21);
    for (auto [name, text] : {std::pair<const char*, const std::string*>{"FRLC_LOC", &frlc},
                              {"LRLC_LOC", &lrlc},
                              {"LRFC_LOC", &lrfc},
                              {"FRFC_LOC", &frfc}}) {
        // These keys are spelled out in full; they match the stem that open built.
        if ((status = addString(db, std::string("TRE_BLOCKA_") + name, *text)) != qxs::kSuccess)
            return status;
    }
    // Moves past the 5 characters after the corners; nothing is added for them.
    in.skip(5);
    return qxs::kSuccess;
}

}  // namespace Nitf
