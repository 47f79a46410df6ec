// QXStatusCode.h - the status code type, the library's one exception type and
// named constants for the status codes that the library's own code returns.
// The texts of the codes live in the status table (QXStatusTable).
#pragma once

#include <cstdint>

using QXStatusCode = int32_t;

// Thrown where no status can be returned (constructors, allocation sites);
// caught at the exported entry points and turned back into its code.
class QXUtilException {
public:
    explicit QXUtilException(QXStatusCode c) : code(c) {}
    QXUtilException(const QXUtilException&) = default;
    QXUtilException& operator=(const QXUtilException&) = default;
    virtual ~QXUtilException() = default;

    QXStatusCode code;
};

// Status codes by family. Add a constant here when code starts returning it.
namespace qxs {
// Generic.
inline constexpr QXStatusCode kSuccess = 0;
inline constexpr QXStatusCode kFailure = 1;
inline constexpr QXStatusCode kBadParameter = 3;
inline constexpr QXStatusCode kBadContext = 4;
inline constexpr QXStatusCode kThirdPartyError = 5;
inline constexpr QXStatusCode kUnreachable = 6;
inline constexpr QXStatusCode kNullPointer = 7;
inline constexpr QXStatusCode kOutOfMemory = 8;
inline constexpr QXStatusCode kNotImplemented = 9;

// Torvo kernel.
inline constexpr QXStatusCode kTorvoReadError = 2001;
inline constexpr QXStatusCode kTorvoWriteError = 2002;
inline constexpr QXStatusCode kTorvoIOError = 2004;
inline constexpr QXStatusCode kTorvoFormatError = 2005;
inline constexpr QXStatusCode kTorvoBadVersion = 2006;
inline constexpr QXStatusCode kTorvoBadArgument = 2009;
inline constexpr QXStatusCode kTorvoBadContext = 2010;
inline constexpr QXStatusCode kTorvoOutOfMemory = 2012;
inline constexpr QXStatusCode kTorvoNotReached = 2014;
inline constexpr QXStatusCode kTorvoStatusInvalid = 2015;
inline constexpr QXStatusCode kTorvoIntegerOverflow = 2020;
inline constexpr QXStatusCode kTorvoNeedsRewrite = 2025;
inline constexpr QXStatusCode kTorvoBadBandSelection = 2026;
inline constexpr QXStatusCode kTorvoBadLevelCount = 2027;
inline constexpr QXStatusCode kTorvoCorruptFile = 2028;

// Torvo generation-2 decoder.
inline constexpr QXStatusCode kTG2TreeRegion = 8008;
inline constexpr QXStatusCode kTG2TreeLevel = 8009;
inline constexpr QXStatusCode kTG2TreeShape = 8011;
inline constexpr QXStatusCode kTG2TreeBandCount = 8012;
inline constexpr QXStatusCode kTG2OverlapShape = 8013;
inline constexpr QXStatusCode kTG2OverlapRegion = 8014;
inline constexpr QXStatusCode kTG2RemainderBandCount = 8015;
inline constexpr QXStatusCode kTG2RemainderShape = 8016;
inline constexpr QXStatusCode kTG2PlacementOutside = 8018;
inline constexpr QXStatusCode kTG2PlacementBands = 8019;
inline constexpr QXStatusCode kTG2BadBlockStart = 8021;
inline constexpr QXStatusCode kTG2DecodeError = 8022;
inline constexpr QXStatusCode kTG2CopyRegion = 8023;
inline constexpr QXStatusCode kTG2SynthesisColumns = 8024;
inline constexpr QXStatusCode kTG2SynthesisWidths = 8025;
inline constexpr QXStatusCode kTG2SynthesisHighColumns = 8026;
inline constexpr QXStatusCode kTG2SynthesisHighWidths = 8027;
inline constexpr QXStatusCode kTG2SynthesisRows = 8028;
inline constexpr QXStatusCode kTG2Interrupt = 8040;
inline constexpr QXStatusCode kTG2ReadError = 8101;
inline constexpr QXStatusCode kTG2IOError = 8103;
inline constexpr QXStatusCode kTG2NotTG2File = 8104;
inline constexpr QXStatusCode kTG2UnsupportedVersion = 8105;
inline constexpr QXStatusCode kTG2BadMarker = 8106;
inline constexpr QXStatusCode kTG2BlockSizeTooLarge = 8107;
inline constexpr QXStatusCode kTG2BlockSizeTooSmall = 8108;
inline constexpr QXStatusCode kTG2UnknownException = 8114;
inline constexpr QXStatusCode kTG2SupportTooLarge = 8117;
inline constexpr QXStatusCode kTG2BadColorConversion = 8118;
inline constexpr QXStatusCode kTG2MemAlloc = 9014;

// Utilities.
inline constexpr QXStatusCode kUtilNullPointer = 3001;
inline constexpr QXStatusCode kCriticalSectionInit = 3010;
inline constexpr QXStatusCode kMutexLock = 3021;
inline constexpr QXStatusCode kMutexUnlock = 3022;
inline constexpr QXStatusCode kFileNotFound = 3035;
inline constexpr QXStatusCode kDirectoryNotFound = 3036;
inline constexpr QXStatusCode kStatError = 3038;
inline constexpr QXStatusCode kStatusDataInit = 3070;
inline constexpr QXStatusCode kLocaleNotSet = 3100;

// Framework core.
inline constexpr QXStatusCode kUnsupportedDataType = 50001;
inline constexpr QXStatusCode kOperationNotSupported = 50002;
inline constexpr QXStatusCode kInvalidArgument = 50003;
inline constexpr QXStatusCode kFileOpen = 50004;
inline constexpr QXStatusCode kFileWrite = 50005;
inline constexpr QXStatusCode kFileRead = 50006;
inline constexpr QXStatusCode kInternal = 50007;
inline constexpr QXStatusCode kAllocationFailed = 50008;
inline constexpr QXStatusCode kWorldFileName = 50010;
inline constexpr QXStatusCode kNoOutputTarget = 50011;
inline constexpr QXStatusCode kSceneTooLarge = 50012;
inline constexpr QXStatusCode kInvalidScene = 50013;
inline constexpr QXStatusCode kSceneOutOfRange = 50014;
inline constexpr QXStatusCode kMagOutOfRange = 50015;
inline constexpr QXStatusCode kDataTypeMismatchImpedance = 50016;
inline constexpr QXStatusCode kColorSpaceMismatchImpedance = 50017;
inline constexpr QXStatusCode kBandCountMismatch = 50018;
inline constexpr QXStatusCode kUnsupportedColorSpace = 50019;
inline constexpr QXStatusCode kUnsupportedBandCount = 50020;
inline constexpr QXStatusCode kDataTypeMismatch = 50021;
inline constexpr QXStatusCode kRawSizeMismatch = 50025;
inline constexpr QXStatusCode kMetadataRead = 50026;
inline constexpr QXStatusCode kSceneBufferSizeMismatch = 50027;
inline constexpr QXStatusCode kMetadataFormat = 50028;
inline constexpr QXStatusCode kMetadataValueCount = 50029;
inline constexpr QXStatusCode kMetadataKeyValue = 50030;
inline constexpr QXStatusCode kRawIncorrectLayout = 50110;
inline constexpr QXStatusCode kSvdIterations = 50114;
inline constexpr QXStatusCode kIntegerOverflow = 50115;

// Image filters.
inline constexpr QXStatusCode kFilterInvalidArgument = 50203;
inline constexpr QXStatusCode kFilterIncompatibleXResolution = 50206;
inline constexpr QXStatusCode kFilterIncompatibleYResolution = 50207;
inline constexpr QXStatusCode kFilterAllocationFailed = 50216;
inline constexpr QXStatusCode kFilterInvalidScene = 50232;

// Metadata.
inline constexpr QXStatusCode kMetadataInternal = 50501;
inline constexpr QXStatusCode kMetadataUnsupportedDataType = 50502;
inline constexpr QXStatusCode kTagNotFound = 50503;
inline constexpr QXStatusCode kDuplicateTag = 50504;
inline constexpr QXStatusCode kMetadataOldFormat = 50505;
inline constexpr QXStatusCode kMetadataScalarAsciiOnly = 50506;
inline constexpr QXStatusCode kMetadataBadTagFormat = 50507;

// Torvo reader.
inline constexpr QXStatusCode kTorvoUnsupportedColorSpace = 50601;
inline constexpr QXStatusCode kTorvoUnsupportedDataType = 50602;
inline constexpr QXStatusCode kTorvoInvalidMemoryModel = 50603;
inline constexpr QXStatusCode kTorvoMetadataRead = 50605;
inline constexpr QXStatusCode kTorvoInvalidFormat = 50607;
inline constexpr QXStatusCode kTorvoInitError = 50608;
inline constexpr QXStatusCode kTorvoUnknownTileFormat = 50612;
inline constexpr QXStatusCode kTorvoCantOpenFile = 50613;
inline constexpr QXStatusCode kTorvoUnsupportedVersion = 50614;
inline constexpr QXStatusCode kTorvoLidarData = 50617;

// JPEG 2000 reader.
inline constexpr QXStatusCode kJp2UnsupportedColorSpace = 50902;
inline constexpr QXStatusCode kJp2UnsupportedDataType = 50903;
inline constexpr QXStatusCode kJp2Internal = 50904;
inline constexpr QXStatusCode kJp2CodecError = 50905;
inline constexpr QXStatusCode kJp2InvalidRegion = 50906;
inline constexpr QXStatusCode kJp2MetadataRead = 50910;
inline constexpr QXStatusCode kJp2UuidNotFound = 50911;
inline constexpr QXStatusCode kJp2BadProgressionOrder = 50920;
inline constexpr QXStatusCode kJp2IrregularBands = 50926;
inline constexpr QXStatusCode kJp2FileNotFound = 50950;
inline constexpr QXStatusCode kJp2FileRead = 50951;
inline constexpr QXStatusCode kJp2NotJpeg2000 = 50952;
inline constexpr QXStatusCode kJp2SecondDecode = 50953;
inline constexpr QXStatusCode kJp2BadCodestreamIndex = 50954;
inline constexpr QXStatusCode kJp2Internal4 = 50983;

// JPEG data.
inline constexpr QXStatusCode kJpegUnknownColorSpace = 7251;
inline constexpr QXStatusCode kJpegInternalError = 7252;

// NITF reader.
inline constexpr QXStatusCode kNitfUnsupportedDataType = 51201;
inline constexpr QXStatusCode kNitfUnsupportedColorSpace = 51202;
inline constexpr QXStatusCode kNitfOpenError = 51203;
inline constexpr QXStatusCode kNitfReadError = 51204;
inline constexpr QXStatusCode kNitfLutUnsupported = 51205;
inline constexpr QXStatusCode kNitfBadImageSegmentNumber = 51206;
inline constexpr QXStatusCode kNitfAllocationFailed = 51207;
inline constexpr QXStatusCode kNitfNotValid = 51210;
inline constexpr QXStatusCode kNitfEncrypted = 51211;
inline constexpr QXStatusCode kNitfStreaming = 51212;
inline constexpr QXStatusCode kNitfVersion11 = 51213;
inline constexpr QXStatusCode kNitfCompressionUnsupported = 51214;
inline constexpr QXStatusCode kNitfBilevel = 51215;
inline constexpr QXStatusCode kNitfJpegMode = 51216;
inline constexpr QXStatusCode kNitfVectorQuantized = 51217;
inline constexpr QXStatusCode kNitfLosslessJpeg = 51218;
inline constexpr QXStatusCode kNitfDownsampledJpeg = 51219;
inline constexpr QXStatusCode kNitfGraphicVersion = 51220;
inline constexpr QXStatusCode kNitfNonByteAligned = 51221;
inline constexpr QXStatusCode kNitfJpegParse = 51222;
inline constexpr QXStatusCode kNitfBadString = 51223;
inline constexpr QXStatusCode kNitfPjustLeft = 51225;
inline constexpr QXStatusCode kNitfStreamDuplicate = 51230;

// Geographic metadata.
inline constexpr QXStatusCode kBadTiffIfdRead = 51301;
inline constexpr QXStatusCode kBadTiffIfdWrite = 51302;
inline constexpr QXStatusCode kBadGeoTiffDirectory = 51303;
inline constexpr QXStatusCode kInvalidSrs = 51304;
inline constexpr QXStatusCode kInvalidDoqMetadata = 51305;
inline constexpr QXStatusCode kGdalDataNotSet = 51306;
inline constexpr QXStatusCode kMgrsConversion = 51308;
inline constexpr QXStatusCode kUnsupportedIgeolo = 51309;
inline constexpr QXStatusCode kCoordinateReprojection = 51311;
inline constexpr QXStatusCode kInvalidWkt = 51312;

// C interface: a required pointer argument is null (no row in the table).
inline constexpr QXStatusCode kNullArgument = 52001;

// Streams.
inline constexpr QXStatusCode kStreamNotInitialized = 145003;
inline constexpr QXStatusCode kStreamUnsupported = 145010;
inline constexpr QXStatusCode kStreamInvalidArguments = 145011;
inline constexpr QXStatusCode kStreamInvalidState = 145012;
inline constexpr QXStatusCode kStreamOutOfMemory = 145013;
inline constexpr QXStatusCode kStreamFileLock = 145014;
inline constexpr QXStatusCode kStreamFileUnlock = 145015;
}  // namespace qxs
