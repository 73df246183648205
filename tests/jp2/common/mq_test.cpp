// MQ state tables against ISO/IEC 15444-1 Table C.2, and the MQ encoder against the Annex C
// test decoder: random decision streams, both terminations, restarts and the output limit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jp2/common/mq_tables.h"
#include "jp2/encoder/mq_encoder.h"
#include "mq_test_decoder.h"

namespace {

// Checks each state's probability, switch flag and both successors against the table built into
// the test decoder. Successors are pointers into JP2_MQStates, so subtracting the table's base
// turns them into the row numbers that the standard prints.
TEST(MQTables, MatchTableC2) {
    for (int i = 0; i < kJP2_MQStateCount; ++i) {
        const auto &row = sbtest::MQTestDecoder::Table(i);
        const JP2_MQState *s = &JP2_MQStates[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(JP2_MQ_Qe(s), row.qe);
        EXPECT_EQ(JP2_MQ_Switches(s), row.sw != 0);
        EXPECT_EQ(JP2_MQ_NextMps(s) - &JP2_MQStates[0], row.nmps);
        EXPECT_EQ(JP2_MQ_NextLps(s) - &JP2_MQStates[0], row.nlps);
    }
    // A few entries as printed in the standard.
    EXPECT_EQ(JP2_MQStates[0].qe_switch, 0x5601 | kJP2_MQSwitchFlag);
    EXPECT_EQ(JP2_MQ_Qe(&JP2_MQStates[20]), 0x3001u);
    EXPECT_EQ(JP2_MQ_NextLps(&JP2_MQStates[5]) - &JP2_MQStates[0], 33);
    EXPECT_EQ(JP2_MQ_Qe(&JP2_MQStates[45]), 0x0001u);
    // State 46 is its own MPS successor, so a context that starts there stays there as long as
    // only MPS decisions arrive.
    EXPECT_EQ(JP2_MQ_NextMps(&JP2_MQStates[46]), &JP2_MQStates[46]);
    EXPECT_EQ(JP2_MQInitialStates[0], 3u);
    EXPECT_EQ(JP2_MQInitialStates[1], 4u);
    EXPECT_EQ(JP2_MQInitialStates[18], 46u);
    // Contexts 2 to 17 start in state 0; only 0, 1 and 18 have the special starting states checked
    // above.
    for (int cx = 2; cx < 18; ++cx) EXPECT_EQ(JP2_MQInitialStates[cx], 0u);
}

struct Decision {
    int cx;
    uint32_t d;
};

// Random decisions: a few contexts strongly skewed (long MPS runs, rare LPS), others even.
std::vector<Decision> RandomDecisions(std::mt19937 &rng, size_t count) {
    // One probability of a 1 per context, fixed for the whole stream so that the adaptive states
    // have something to settle on. Each draw gives 0.5, 0.02, 0.98 or a value from 0 to 0.999 in
    // steps of 0.001, with equal chance.
    std::vector<double> p_one(kJP2_MQContextCount);
    for (auto &p : p_one) {
        const int kind = int(rng() % 4);
        p = kind == 0 ? 0.5 : kind == 1 ? 0.02 : kind == 2 ? 0.98 : double(rng() % 1000) / 1000;
    }
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Decision> out(count);
    for (auto &dec : out) {
        dec.cx = int(rng() % kJP2_MQContextCount);
        // u lies in [0, 1), so a context whose probability came out as 0 yields only 0 decisions.
        dec.d = u(rng) < p_one[dec.cx] ? 1 : 0;
    }
    return out;
}

// Area with guard bytes after the limit that must stay untouched.
struct Output {
    std::vector<uint8_t> bytes;
    size_t capacity;
    // The 64 extra bytes also keep the data pointer non-null when the capacity is 0.
    explicit Output(size_t cap) : bytes(cap + 64, 0xA5), capacity(cap) {}
    bool GuardIntact() const {
        for (size_t i = capacity; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
};

class MQRoundTrip : public ::testing::TestWithParam<bool> {};  // predictable termination

// The generator is seeded inside the test, so both terminations encode the same 200 streams. Some
// may be empty.
TEST_P(MQRoundTrip, RandomStreamsDecode) {
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 200; ++trial) {
        const auto decisions = RandomDecisions(rng, size_t(rng() % 3000));
        // Two bytes per decision plus 16 leaves ample room: 2999 decisions, the largest count, get
        // 6014 bytes. The overflow check below depends on this.
        Output out(decisions.size() * 2 + 16);
        JP2_MQEncoder enc;
        JP2_MQ_Init(&enc, out.bytes.data(), out.capacity, GetParam());
        for (const Decision &d : decisions) JP2_MQ_Encode(&enc, d.cx, d.d);
        JP2_MQ_Flush(&enc);
        ASSERT_FALSE(enc.overflow);
        ASSERT_TRUE(out.GuardIntact());
        const uint32_t n = enc.bytes_written;
        // Without predictable termination, a trailing 0xFF or 0xFF 0x7F pair must have been
        // dropped. Both hold only 1 bits, which an Annex C decoder supplies itself once the data
        // has run out.
        if (!GetParam() && n > 0) {
            EXPECT_NE(out.bytes[n - 1], 0xFF);
            if (n >= 2) {
                EXPECT_FALSE(out.bytes[n - 2] == 0xFF && out.bytes[n - 1] == 0x7F);
            }
        }
        // A byte above 0x8F after 0xFF would read as a marker code. The bound is written i + 1 < n
        // because n is unsigned and may be 0, where n - 1 would wrap.
        for (uint32_t i = 0; i + 1 < n; ++i)
            ASSERT_FALSE(out.bytes[i] == 0xFF && out.bytes[i + 1] > 0x8F) << "marker at " << i;
        sbtest::MQTestDecoder dec(out.bytes.data(), n);
        for (size_t i = 0; i < decisions.size(); ++i)
            ASSERT_EQ(dec.Decode(decisions[i].cx), int(decisions[i].d)) << trial << " " << i;
        if (GetParam()) {
            EXPECT_LE(dec.position(), n + 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terminations, MQRoundTrip, ::testing::Values(false, true));

TEST(MQEncoder, UntouchedCoderFlushesToNothing) {
    for (bool predictable : {false, true}) {
        Output out(16);
        JP2_MQEncoder enc;
        JP2_MQ_Init(&enc, out.bytes.data(), out.capacity, predictable);
        EXPECT_TRUE(JP2_MQ_IsInitial(&enc));
        JP2_MQ_Flush(&enc);
        EXPECT_EQ(enc.bytes_written, 0u);
    }
}

// Several codewords in one area, each flushed and restarted, contexts running on (the
// terminate-every-pass pattern): each codeword decodes on its own.
TEST(MQEncoder, RestartedCodewordsDecodeSeparately) {
    std::mt19937 rng(99);
    for (bool predictable : {false, true}) {
        Output out(20000);
        JP2_MQEncoder enc;
        JP2_MQ_Init(&enc, out.bytes.data(), out.capacity, predictable);
        std::vector<std::vector<Decision>> words;
        std::vector<uint32_t> ends;
        for (int w = 0; w < 30; ++w) {
            words.push_back(RandomDecisions(rng, size_t(rng() % 200)));
            for (const Decision &d : words.back()) JP2_MQ_Encode(&enc, d.cx, d.d);
            // A word may have no decisions, which leaves the coder initial and needs no flush. Its
            // end then equals the previous end, giving a zero-length codeword.
            if (!JP2_MQ_IsInitial(&enc)) JP2_MQ_Flush(&enc);
            JP2_MQ_Restart(&enc);
            // bytes_written keeps counting across restarts, so these are cumulative offsets: word
            // w occupies the bytes from ends[w - 1] up to ends[w].
            ends.push_back(enc.bytes_written);
        }
        // One decoder per codeword, each inheriting the context states of the one before.
        uint32_t start = 0;
        sbtest::MQTestDecoder *prev = nullptr;
        std::vector<sbtest::MQTestDecoder> decoders;
        // prev points into this vector, so the reservation is required: a reallocation in
        // emplace_back would leave prev dangling before CopyContexts reads it.
        decoders.reserve(words.size());
        for (size_t w = 0; w < words.size(); ++w) {
            decoders.emplace_back(out.bytes.data() + start, ends[w] - start);
            // The encoder's context states survive a restart, so a decoder starting from the
            // initial states would go out of step. Empty words still pass the states on.
            if (prev) decoders.back().CopyContexts(*prev);
            for (const Decision &d : words[w])
                ASSERT_EQ(decoders.back().Decode(d.cx), int(d.d)) << predictable << " " << w;
            prev = &decoders.back();
            start = ends[w];
        }
    }
}

TEST(MQEncoder, OverflowIsRecordedAndNothingPassesTheLimit) {
    std::mt19937 rng(5);
    const auto decisions = RandomDecisions(rng, 5000);
    for (size_t cap : {size_t(0), size_t(1), size_t(7), size_t(100)}) {
        Output out(cap);
        JP2_MQEncoder enc;
        JP2_MQ_Init(&enc, out.bytes.data(), cap, false);
        // Encoding carries on long after the area is full, so every later byte must be refused as
        // well, not just the first one over the limit.
        for (const Decision &d : decisions) JP2_MQ_Encode(&enc, d.cx, d.d);
        JP2_MQ_Flush(&enc);
        EXPECT_TRUE(enc.overflow) << cap;
        EXPECT_LE(enc.bytes_written, cap);
        EXPECT_TRUE(out.GuardIntact()) << cap;
    }
    JP2_MQEncoder enc;
    // A null area counts as having no room, whatever capacity is claimed: overflow is recorded and
    // the byte count stays 0.
    JP2_MQ_Init(&enc, nullptr, 100, false);
    for (const Decision &d : decisions) JP2_MQ_Encode(&enc, d.cx, d.d);
    JP2_MQ_Flush(&enc);
    EXPECT_TRUE(enc.overflow);
    EXPECT_EQ(enc.bytes_written, 0u);
}

}  // namespace
