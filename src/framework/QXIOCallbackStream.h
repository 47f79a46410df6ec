// QXIOCallbackStream.h - a stream made of a caller's nine callbacks and one
// user-data word, so that image data kept outside files (memory, databases,
// network protocols) can be read like any other stream. It keeps no state of
// its own: open, end and position are whatever the callbacks answer.
#pragma once

#include <cstdint>

#include "framework/QXIOStreamInf.h"
#include "qxi/qxic.h"

class QXIOCallbackStream : public QXIOStreamInf {
public:
    QXIOCallbackStream() = default;
    // Calls the close callback when the stream reports itself open.
    ~QXIOCallbackStream() override;

    // True only when the callback answers exactly 1.
    bool isEOF() override;
    bool isOpen() override;
    // 0 without a call when already open; else the open callback's status.
    QXStatusCode open() override;
    // 0 without a call when already closed; else the close callback's status.
    QXStatusCode close() override;
    // The callbacks' answers, never more than count. No state check, so a
    // caller's stream can be read and positioned before it is opened.
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // Offset and origin pass unchanged.
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override;
    int64_t tell() override;
    // The same callbacks over the user data the duplicate callback answers.
    QXIOStreamInf* duplicate() override;
    int32_t getLastError() override { return 1; }
    const char* getURI() override { return "qx_cbStream:"; }

    // Stores the ten values as they come; always 0.
    QXStatusCode initialize(QXIOOpenCallback openFn, QXIOCloseCallback closeFn, QXIOReadCallback readFn,
                            QXIOWriteCallback writeFn, QXIOSeekCallback seekFn, QXIOTellCallback tellFn,
                            QXIOIsEOFCallback isEOFFn, QXIOIsOpenCallback isOpenFn,
                            QXIODuplicateCallback duplicateFn, void* user);

    void* userData() const noexcept { return m_user; }

private:
    QXIOOpenCallback m_open = nullptr;
    QXIOCloseCallback m_close = nullptr;
    QXIOReadCallback m_read = nullptr;
    QXIOWriteCallback m_write = nullptr;
    QXIOSeekCallback m_seek = nullptr;
    QXIOTellCallback m_tell = nullptr;
    QXIOIsEOFCallback m_isEOF = nullptr;
    QXIOIsOpenCallback m_isOpen = nullptr;
    QXIODuplicateCallback m_duplicate = nullptr;
    void* m_user = nullptr;
};
