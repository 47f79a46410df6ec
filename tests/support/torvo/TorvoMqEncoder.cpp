// TorvoMqEncoder.cpp - INITENC, ENCODE, RENORME, BYTEOUT and FLUSH of the MQ
// coder, with carry propagation and bit stuffing after 0xFF bytes.
#include "support/torvo/TorvoMqEncoder.h"

TorvoMqEncoder::TorvoMqEncoder() : out_(1, 0) {}

void TorvoMqEncoder::encode(TG3MQContext& cx, uint32_t decision) {
    const TG3MQState& st = kTG3MQStates[cx.state];
    const uint32_t qe = st.qe;
    a_ -= qe;
    if (decision == cx.mps) {
        if ((a_ & 0x8000u) == 0) {
            if (a_ < qe)
                a_ = qe;
            else
                c_ += qe;
            cx.toState(st.nextMps);
            renormalize();
        } else {
            c_ += qe;
        }
    } else {
        if (a_ < qe)
            c_ += qe;
        else
            a_ = qe;
        if (st.switchMps) cx.mps ^= 1u;
        cx.toState(st.nextLps);
        renormalize();
    }
}

void TorvoMqEncoder::renormalize() {
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0) byteOut();
    } while ((a_ & 0x8000u) == 0);
}

void TorvoMqEncoder::byteOut() {
    if (current() == 0xFF) {
        out_.push_back(static_cast<uint8_t>(c_ >> 20));
        ++bp_;
        c_ &= 0xFFFFFu;
        ct_ = 7;
        return;
    }
    if (c_ < 0x8000000u) {
        out_.push_back(static_cast<uint8_t>(c_ >> 19));
        ++bp_;
        c_ &= 0x7FFFFu;
        ct_ = 8;
        return;
    }
    ++current();  // carry into the byte already written
    if (current() == 0xFF) {
        c_ &= 0x7FFFFFFu;
        out_.push_back(static_cast<uint8_t>(c_ >> 20));
        ++bp_;
        c_ &= 0xFFFFFu;
        ct_ = 7;
    } else {
        out_.push_back(static_cast<uint8_t>(c_ >> 19));
        ++bp_;
        c_ &= 0x7FFFFu;
        ct_ = 8;
    }
}

std::vector<uint8_t> TorvoMqEncoder::finish() {
    const uint32_t temp = c_ + a_;
    c_ |= 0xFFFFu;
    if (c_ >= temp) c_ -= 0x8000u;
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    // A final 0xFF is not written: the decoder supplies 1-bits past the end.
    size_t end = bp_ + 1;
    if (current() == 0xFF) --end;
    return std::vector<uint8_t>(out_.begin() + 1, out_.begin() + static_cast<ptrdiff_t>(end));
}
