// Jpeg2000ReaderStreamSource.h - the JPEG 2000 reader source over one
// framework stream: a file it opens itself or a caller's stream. It tells a
// raw code-stream from a JP2-family file by the first bytes, wraps the stream
// for the codec and, for the JP2 family, opens the family and JPX sources.
// The stream is closed between accesses and never deleted unless the source
// opened it.
#pragma once

#include <string>

#include "framework/QXFileSpec.h"
#include "jpeg2000/reader/Jpeg2000ReaderSource.h"

class QXIOStreamInf;

enum Jpeg2000StreamKind : int32_t {
    Jpeg2000StreamNeither = 0,
    Jpeg2000StreamCodestream = 1,
    Jpeg2000StreamJp2Family = 2,
};

// Looks at the first bytes and puts the stream back where it was. 0 with the
// kind; 50952 when the data is too short to tell; 50951 when a read or a
// seek fails.
QXStatusCode sniffJpeg2000Stream(QXIOStreamInf& stream, Jpeg2000StreamKind& kind);

class Jpeg2000ReaderStreamSource : public Jpeg2000ReaderSource {
public:
    Jpeg2000ReaderStreamSource() = default;
    ~Jpeg2000ReaderStreamSource() override;

    // Opens the file (and its world file when asked) and initialises.
    // 50950 when it does not exist, 50951 when it cannot be opened.
    QXStatusCode initializeFromFile(const QXFileSpec& file, bool useWorldFile);
    // The stream must be open at the data's first byte, which is its offset
    // 0. It is closed when this returns 0.
    QXStatusCode initialize(QXIOStreamInf* stream, QXIOStreamInf* worldFileStream);

    // The world file beside the image, initialised but not opened; null when
    // not asked for or absent.
    static QXIOStreamInf* openWorldFile(const QXFileSpec& file, bool useWorldFile);

    const char* getStreamURI() const override;
    int64_t getLength() const override { return m_length; }
    QXStatusCode openCodestream(int32_t index) override;

    bool isJp2Family() const { return m_jp2Family; }

private:
    QXStatusCode initializeOpen(QXIOStreamInf* stream, QXIOStreamInf* worldFileStream);

    QXIOStreamInf* m_stream = nullptr;
    bool m_ownsStreams = false;
    bool m_jp2Family = false;
    QXIOStreamInf* m_worldFileToDelete = nullptr;
    int64_t m_length = -1;
    // Directory of the opened file (fragment files live beside it).
    std::string m_directory;
};
