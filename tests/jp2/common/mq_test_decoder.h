// A plain MQ decoder after ISO/IEC 15444-1 Annex C.3 (INITDEC, DECODE, BYTEIN, RENORMD), for
// tests: it decodes what the encoder wrote without sharing any of its code. It carries its own
// copy of Table C.2, so a wrong entry in the codec's table shows as a decoding mismatch. Bytes
// beyond the end of the codeword read as 0xFF followed by a marker, which feeds 1 bits, as a
// decoder does at the end of a codeword segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sbtest {

class MQTestDecoder {
  public:
    struct Row {
        uint32_t qe;
        int nmps, nlps, sw;
    };

    // Table C.2 as printed in the standard: Qe, NMPS, NLPS, SWITCH.
    static const Row &Table(int i) {
        static const Row rows[47] = {
            {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
            {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
            {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
            {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
            {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
            {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
            {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
            {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
            {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
            {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
            {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
            {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
        };
        return rows[i];
    }

    // Tier-1 initial states (Table D.7): UNIFORM 46, RUN-LENGTH 3, zero-coding context 0 4.
    static int InitialState(int cx) { return cx == 18 ? 46 : cx == 0 ? 3 : cx == 1 ? 4 : 0; }

    MQTestDecoder(const uint8_t *data, size_t length, int contexts = 19)
        : data_(data), length_(length), index_(contexts), mps_(contexts) {
        ResetContexts();
        InitDec();
    }

    void ResetContexts() {
        for (size_t i = 0; i < index_.size(); ++i) {
            index_[i] = InitialState(static_cast<int>(i));
            mps_[i] = 0;
        }
    }

    // Takes over another decoder's context states (codewords whose contexts run on).
    void CopyContexts(const MQTestDecoder &other) {
        index_ = other.index_;
        mps_ = other.mps_;
    }

    // DECODE (C.3.2) of one decision in context cx.
    int Decode(int cx) {
        const Row &r = Table(index_[cx]);
        int d;
        a_ -= r.qe;
        if ((c_ >> 16) < r.qe) {
            d = LpsExchange(cx, r);
            RenormD();
        } else {
            c_ -= r.qe << 16;
            if ((a_ & 0x8000) == 0) {
                d = MpsExchange(cx, r);
                RenormD();
            } else {
                d = mps_[cx];
            }
        }
        return d;
    }

    // Bytes read so far (the position BP has reached).
    size_t position() const { return bp_; }

  private:
    uint32_t Byte(size_t i) const { return i < length_ ? data_[i] : 0xFF; }

    void InitDec() {
        bp_ = 0;
        c_ = Byte(0) << 16;
        ByteIn();
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x8000;
    }

    // BYTEIN (C.3.4); a 0xFF followed by a byte above 0x8F is a marker: 1 bits are fed and BP
    // stays.
    void ByteIn() {
        if (Byte(bp_) == 0xFF) {
            if (Byte(bp_ + 1) > 0x8F) {
                c_ += 0xFF00;
                ct_ = 8;
            } else {
                ++bp_;
                c_ += Byte(bp_) << 9;
                ct_ = 7;
            }
        } else {
            ++bp_;
            c_ += Byte(bp_) << 8;
            ct_ = 8;
        }
    }

    void RenormD() {
        do {
            if (ct_ == 0) ByteIn();
            a_ <<= 1;
            c_ <<= 1;
            --ct_;
        } while ((a_ & 0x8000) == 0);
    }

    int LpsExchange(int cx, const Row &r) {
        int d;
        if (a_ < r.qe) {
            a_ = r.qe;
            d = mps_[cx];
            index_[cx] = r.nmps;
        } else {
            a_ = r.qe;
            d = 1 - mps_[cx];
            if (r.sw) mps_[cx] = 1 - mps_[cx];
            index_[cx] = r.nlps;
        }
        return d;
    }

    int MpsExchange(int cx, const Row &r) {
        int d;
        if (a_ < r.qe) {
            d = 1 - mps_[cx];
            if (r.sw) mps_[cx] = 1 - mps_[cx];
            index_[cx] = r.nlps;
        } else {
            d = mps_[cx];
            index_[cx] = r.nmps;
        }
        return d;
    }

    const uint8_t *data_;
    size_t length_;
    size_t bp_ = 0;
    uint32_t a_ = 0, c_ = 0;
    int ct_ = 0;
    std::vector<int> index_;
    std::vector<int> mps_;
};

}  // namespace sbtest
