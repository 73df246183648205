// A plain Tier-1 decoder after ISO/IEC 15444-1 Annex D for tests: it works on a row-major
// block with its own significance and context logic, written from Tables D.1 to D.4, and
// decodes through the Annex C test decoder. It shares nothing with the encoder but the layout
// of the result (sign-magnitude values), so it checks the encoder's passes, contexts and
// terminations independently.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../common/mq_test_decoder.h"

namespace sbtest {

struct Tier1Styles {
    bool reset = false, terminate_all = false, vertically_causal = false, segmentation = false;
};

class Tier1TestDecoder {
  public:
    // orientation: 0 LL or LH, 1 HL, 2 HH.
    Tier1TestDecoder(uint32_t width, uint32_t height, int orientation, Tier1Styles styles)
        : w_(width),
          h_(height),
          orientation_(orientation),
          styles_(styles),
          mag_(size_t(width) * height),
          neg_(mag_.size()),
          sig_(mag_.size()),
          visited_(mag_.size()),
          refined_(mag_.size()) {}

    // Decodes `passes` coding passes of a block with `planes` bit-planes. Without
    // terminate-every-pass the bytes are one codeword; with it, segment_lengths gives each
    // pass's codeword. Returns false when a segmentation symbol came out wrong.
    bool Decode(uint32_t planes, uint32_t passes, const uint8_t *data, size_t length,
                const std::vector<uint32_t> &segment_lengths = {}) {
        size_t offset = 0;
        uint32_t pass = 0;
        auto next_codeword = [&]() {
            if (!styles_.terminate_all) {
                if (!mq_) mq_ = std::make_unique<MQTestDecoder>(data, length);
                return;
            }
            const size_t len = segment_lengths.at(pass);
            auto fresh = std::make_unique<MQTestDecoder>(data + offset, len);
            if (mq_) fresh->CopyContexts(*mq_);
            mq_ = std::move(fresh);
            offset += len;
        };
        bool symbols_ok = true;
        for (int p = int(planes) - 1; p >= 0 && pass < passes; --p) {
            std::fill(visited_.begin(), visited_.end(), 0);
            for (int kind = (p == int(planes) - 1) ? 2 : 0; kind < 3 && pass < passes; ++kind) {
                next_codeword();
                if (kind == 0) Significance(p);
                if (kind == 1) Refinement(p);
                if (kind == 2) {
                    Cleanup(p);
                    if (styles_.segmentation) {
                        int s = 0;
                        for (int i = 0; i < 4; ++i) s = (s << 1) | mq_->Decode(18);
                        symbols_ok = symbols_ok && s == 0xA;
                    }
                }
                if (styles_.reset) mq_->ResetContexts();
                ++pass;
            }
        }
        return symbols_ok;
    }

    // The decoded value of (x, y) as a signed integer.
    int64_t Value(uint32_t x, uint32_t y) const {
        const size_t i = size_t(y) * w_ + x;
        return neg_[i] ? -int64_t(mag_[i]) : int64_t(mag_[i]);
    }

  private:
    bool Sig(int x, int y, int from_y) const {
        if (x < 0 || y < 0 || x >= int(w_) || y >= int(h_)) return false;
        // Vertically causal: the stripe below the current one counts as insignificant.
        if (styles_.vertically_causal && y > from_y && y / 4 != from_y / 4) return false;
        return sig_[size_t(y) * w_ + x] != 0;
    }
    int SignOf(int x, int y, int from_y) const {
        if (!Sig(x, y, from_y)) return 0;
        return neg_[size_t(y) * w_ + x] ? -1 : 1;
    }

    // Table D.1.
    int ZeroContext(int x, int y) const {
        const int h = Sig(x - 1, y, y) + Sig(x + 1, y, y);
        const int v = Sig(x, y - 1, y) + Sig(x, y + 1, y);
        const int d = Sig(x - 1, y - 1, y) + Sig(x + 1, y - 1, y) + Sig(x - 1, y + 1, y) +
                      Sig(x + 1, y + 1, y);
        if (orientation_ == 2) {
            const int hv = h + v;
            if (d >= 3) return 8;
            if (d == 2) return hv >= 1 ? 7 : 6;
            if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
            return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
        }
        const int a = orientation_ == 1 ? v : h, b = orientation_ == 1 ? h : v;
        if (a == 2) return 8;
        if (a == 1) return b >= 1 ? 7 : d >= 1 ? 6 : 5;
        if (b == 2) return 4;
        if (b == 1) return 3;
        return d >= 2 ? 2 : d == 1 ? 1 : 0;
    }

    bool AnyNeighbour(int x, int y) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy) && Sig(x + dx, y + dy, y)) return true;
        return false;
    }

    static int Clamp(int v) { return v > 1 ? 1 : v < -1 ? -1 : v; }

    // Table D.3, then the sign decision.
    void DecodeSign(int x, int y) {
        const int hc = Clamp(SignOf(x - 1, y, y) + SignOf(x + 1, y, y));
        const int vc = Clamp(SignOf(x, y - 1, y) + SignOf(x, y + 1, y));
        int label, xor_bit;
        if (hc == 1)
            label = 12 + vc, xor_bit = 0;
        else if (hc == -1)
            label = 12 - vc, xor_bit = 1;
        else
            label = vc == 0 ? 9 : 10, xor_bit = vc < 0;
        const int bit = mq_->Decode(label + 1) ^ xor_bit;
        neg_[size_t(y) * w_ + x] = uint8_t(bit);
    }

    void BecomeSignificant(int x, int y, int p) {
        const size_t i = size_t(y) * w_ + x;
        mag_[i] |= uint32_t(1) << p;
        DecodeSign(x, y);
        sig_[i] = 1;
    }

    template <typename F>
    void Scan(F f) {
        for (uint32_t y0 = 0; y0 < h_; y0 += 4)
            for (uint32_t x = 0; x < w_; ++x)
                for (uint32_t y = y0; y < y0 + 4 && y < h_; ++y) f(int(x), int(y), y0);
    }

    void Significance(int p) {
        Scan([&](int x, int y, uint32_t) {
            const size_t i = size_t(y) * w_ + x;
            if (sig_[i] || !AnyNeighbour(x, y)) return;
            visited_[i] = 1;
            if (mq_->Decode(ZeroContext(x, y) + 1)) BecomeSignificant(x, y, p);
        });
    }

    void Refinement(int p) {
        Scan([&](int x, int y, uint32_t) {
            const size_t i = size_t(y) * w_ + x;
            if (!sig_[i] || visited_[i]) return;  // significant before this plane
            const int cx = refined_[i] ? 17 : (AnyNeighbour(x, y) ? 16 : 15);
            if (mq_->Decode(cx)) mag_[i] |= uint32_t(1) << p;
            refined_[i] = 1;
        });
    }

    void Cleanup(int p) {
        for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
            for (uint32_t x = 0; x < w_; ++x) {
                uint32_t y = y0;
                if (y0 + 4 <= h_ && RunEligible(int(x), y0)) {
                    if (!mq_->Decode(0)) continue;
                    const int r = (mq_->Decode(18) << 1) | mq_->Decode(18);
                    y = y0 + r;
                    BecomeSignificant(int(x), int(y), p);
                    ++y;
                }
                for (; y < y0 + 4 && y < h_; ++y) {
                    const size_t i = size_t(y) * w_ + x;
                    if (sig_[i] || visited_[i]) continue;
                    if (mq_->Decode(ZeroContext(int(x), int(y)) + 1))
                        BecomeSignificant(int(x), int(y), p);
                }
            }
        }
        // Samples that became significant in this plane are refined from the next one on;
        // mark this plane's newcomers as visited so that the next refinement skips none.
        for (size_t i = 0; i < sig_.size(); ++i) visited_[i] = 0;
    }

    bool RunEligible(int x, uint32_t y0) const {
        for (uint32_t y = y0; y < y0 + 4; ++y) {
            const size_t i = size_t(y) * w_ + x;
            if (sig_[i] || visited_[i] || AnyNeighbour(x, int(y))) return false;
        }
        return true;
    }

    uint32_t w_, h_;
    int orientation_;
    Tier1Styles styles_;
    std::vector<uint32_t> mag_;
    std::vector<uint8_t> neg_, sig_, visited_, refined_;
    std::unique_ptr<MQTestDecoder> mq_;
};

}  // namespace sbtest
