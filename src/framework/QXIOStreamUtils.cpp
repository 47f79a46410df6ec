// QXIOStreamUtils.cpp - the stream helpers. Copies go through one 64 KiB
// heap block per call so deep call stacks stay small.
#include "framework/QXIOStreamUtils.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "framework/QXIODynamicMemStream.h"

namespace {

constexpr uint32_t kCopyBlock = 65536;
// Consecutive writes that move nothing before a would-block or interrupted
// destination is given up on, so a stuck destination cannot hang the copy.
constexpr int kMaxIdleRetries = 1000;

std::unique_ptr<uint8_t[]> makeCopyBlock() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kCopyBlock]);
}

// Writes all of n bytes, retrying after would-block or interrupted.
QXStatusCode writeAll(QXIOStreamInf* destination, const uint8_t* block, uint32_t n) {
    uint32_t done = 0;
    int idle = 0;
    while (done < n) {
        const uint32_t put = std::min(destination->write(block + done, n - done), n - done);
        done += put;
        if (done == n) {
            break;
        }
        const int32_t error = destination->getLastError();
        if (error != EAGAIN && error != EINTR) {
            return error != qxs::kSuccess ? error : qxs::kFailure;
        }
        idle = put == 0 ? idle + 1 : 0;
        if (idle >= kMaxIdleRetries) {
            return error;
        }
    }
    return qxs::kSuccess;
}

}  // namespace

QXStatusCode copyStream(QXIOStreamInf* destination, QXIOStreamInf* source) {
    if (destination == nullptr || source == nullptr) {
        return qxs::kStreamInvalidArguments;
    }
    auto block = makeCopyBlock();
    if (!block) {
        return qxs::kOutOfMemory;
    }
    for (;;) {
        const uint32_t got = std::min(source->read(block.get(), kCopyBlock), kCopyBlock);
        if (got == 0) {
            return qxs::kSuccess;
        }
        if (destination->write(block.get(), got) < got) {
            return qxs::kFailure;
        }
    }
}

QXStatusCode copyStreamBytes(QXIOStreamInf* destination, QXIOStreamInf* source, uint64_t count) {
    if (destination == nullptr || source == nullptr) {
        return qxs::kStreamInvalidArguments;
    }
    auto block = makeCopyBlock();
    if (!block) {
        return qxs::kOutOfMemory;
    }
    uint64_t copied = 0;
    while (copied < count) {
        const auto asked = static_cast<uint32_t>(std::min<uint64_t>(kCopyBlock, count - copied));
        const uint32_t got = std::min(source->read(block.get(), asked), asked);
        if (got < asked && !source->isEOF()) {
            // Not the end: an error, never reported as success.
            const int32_t error = source->getLastError();
            return error != qxs::kSuccess ? error : qxs::kFailure;
        }
        if (got == 0) {
            return qxs::kSuccess;
        }
        const QXStatusCode status = writeAll(destination, block.get(), got);
        if (status != qxs::kSuccess) {
            return status;
        }
        copied += got;
    }
    return qxs::kSuccess;
}

QXIODynamicMemStream* createDynamicMemStream() {
    auto stream = std::unique_ptr<QXIODynamicMemStream>(new (std::nothrow) QXIODynamicMemStream());
    if (!stream || stream->initialize(4096, 1.6f) != qxs::kSuccess || stream->open() != qxs::kSuccess) {
        return nullptr;
    }
    return stream.release();
}

int64_t getStreamSize(QXIOStreamInf* stream) {
    if (stream == nullptr) {
        return -1;
    }
    const int64_t first = stream->tell();
    if (first < 0 || stream->seek(0, QXIOSeekEnd) != qxs::kSuccess) {
        return -1;
    }
    const int64_t size = stream->tell();
    if (size < 0 || stream->seek(first, QXIOSeekBegin) != qxs::kSuccess) {
        return -1;
    }
    return size;
}

QXIOStreamInf* duplicateStreamAtPosition(QXIOStreamInf* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    if (!stream->isOpen()) {
        return stream->duplicate();
    }
    const int64_t position = stream->tell();
    if (position < 0) {
        return nullptr;
    }
    std::unique_ptr<QXIOStreamInf> copy(stream->duplicate());
    if (!copy || copy->open() != qxs::kSuccess || copy->seek(position, QXIOSeekBegin) != qxs::kSuccess) {
        return nullptr;
    }
    return copy.release();
}
