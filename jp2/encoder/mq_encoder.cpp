// MQ encoder procedures on the coder record, and codeword termination (ISO/IEC 15444-1 C.2.9
// and D.4.2).
#include "jp2/encoder/mq_encoder.h"

namespace {

constexpr std::array<uint64_t, kJP2_MQCodingStateCount> BuildSuccessorWords() {
    std::array<uint64_t, kJP2_MQCodingStateCount> t{};
    for (int i = 0; i < kJP2_MQStateCount; ++i) {
        const JP2_MQTableRow &row = kJP2_MQTableC2[i];
        for (int mps = 0; mps < 2; ++mps) {
            const int lps_sense = row.switch_flag ? 1 - mps : mps;
            t[std::size_t(2 * i + mps)] = JP2_MQ_ContextWord(row.nmps, mps) |
                                          uint64_t(JP2_MQ_ContextWord(row.nlps, lps_sense)) << 32;
        }
    }
    return t;
}

}  // namespace

constexpr std::array<uint64_t, kJP2_MQCodingStateCount> kJP2_MQSuccessorWords =
    BuildSuccessorWords();

JP2_MQCode JP2_MQ_ByteOutTo(JP2_MQSink *sink, JP2_MQCode code) {
    if (sink->byte_outs != 0) {
        if (sink->cursor < sink->limit) {
            *sink->cursor++ = static_cast<uint8_t>(sink->b);
        } else {
            sink->overflow = true;
        }
    }
    ++sink->byte_outs;
    if (sink->b == 0xFF) {
        sink->b = code.c >> 20;
        return {code.c & 0xFFFFF, 7};
    }
    if (code.c < 0x8000000) {
        sink->b = code.c >> 19;
        return {code.c & 0x7FFFF, 8};
    }
    // Carry into the byte just written; the first byte-out never meets one.
    ++sink->b;
    if (sink->cursor > sink->output) ++sink->cursor[-1];
    if (sink->b == 0xFF) {
        const uint32_t c = code.c & 0x7FFFFFF;
        sink->b = c >> 20;
        return {c & 0xFFFFF, 7};
    }
    sink->b = (code.c >> 19) & 0xFF;
    return {code.c & 0x7FFFF, 8};
}

namespace {

constexpr uint32_t kInitialA = 0x8000;
constexpr int32_t kInitialCT = 12;

void WritePending(JP2_MQSink &sink) {
    if (sink.cursor < sink.limit) {
        *sink.cursor++ = static_cast<uint8_t>(sink.b);
    } else {
        sink.overflow = true;
    }
}

// FLUSH of C.2.9: SETBITS, then the bytes that hold the code register. The third byte-out
// writes the byte that the standard leaves at BP.
void FlushStandard(JP2_MQRegisters &r, JP2_MQSink &sink) {
    const uint32_t t = r.code.c + r.a;
    r.code.c |= 0xFFFF;
    if (r.code.c >= t) r.code.c -= 0x8000;
    for (int i = 0; i < 3; ++i) {
        r.code.c <<= r.code.ct;
        r.code = JP2_MQ_ByteOutTo(&sink, r.code);
    }
}

// Predictable termination of D.4.2: only the 12 - CT bits of C that the decoder needs are sent,
// followed by the pending byte unless it is 0xFF (the decoder's fill of 1 bits stands for it).
void FlushPredictable(JP2_MQRegisters &r, JP2_MQSink &sink) {
    int32_t k = 12 - r.code.ct;
    while (k > 0) {
        r.code.c <<= r.code.ct;
        r.code = JP2_MQ_ByteOutTo(&sink, r.code);
        k -= r.code.ct;
    }
    if (sink.byte_outs != 0 && sink.b != 0xFF) WritePending(sink);
}

// A codeword that ends in 0xFF, or in 0xFF 0x7F, decodes the same without them: the decoder
// fills with 1 bits.
void Trim(JP2_MQSink &sink, uint8_t *codeword_start) {
    for (;;) {
        const auto length = sink.cursor - codeword_start;
        if (length >= 1 && sink.cursor[-1] == 0xFF) {
            --sink.cursor;
        } else if (length >= 2 && sink.cursor[-2] == 0xFF && sink.cursor[-1] == 0x7F) {
            sink.cursor -= 2;
        } else {
            return;
        }
    }
}

}  // namespace

void JP2_MQ_Init(JP2_MQEncoder *coder, uint8_t *output, uint64_t capacity, bool predictable) {
    if (!coder) return;
    if (!output) {
        output = coder->sink + 1;  // cursor[-1] stays inside the record
        capacity = 0;
    }
    coder->output = output;
    coder->cursor = output;
    coder->limit = output + capacity;
    coder->bytes_written = 0;
    coder->overflow = 0;
    coder->predictable = predictable ? 1 : 0;
    JP2_MQ_Restart(coder);
    JP2_MQ_ResetContexts(coder);
}

void JP2_MQ_Restart(JP2_MQEncoder *coder) {
    coder->A = kInitialA;
    coder->C = 0;
    coder->B = 0;
    coder->CT = kInitialCT;
    coder->byte_outs = 0;
    coder->codeword_start = coder->cursor;
}

bool JP2_MQ_IsInitial(const JP2_MQEncoder *coder) {
    return coder->A == kInitialA && coder->C == 0 && coder->CT == kInitialCT;
}

namespace {

// Runs f on a working copy of the coder and stores it back.
template <typename F>
void WithLocal(JP2_MQEncoder *coder, F f) {
    JP2_MQRegisters r;
    JP2_MQContexts x;
    JP2_MQSink sink;
    JP2_MQLocal_Load(r, x, sink, *coder);
    f(r, x, sink);
    JP2_MQLocal_Store(r, x, sink, *coder);
}

}  // namespace

void JP2_MQ_Encode(JP2_MQEncoder *coder, int cx, uint32_t d) {
    WithLocal(coder, [&](JP2_MQRegisters &r, JP2_MQContexts &x, JP2_MQSink &sink) {
        JP2_MQLocal_Encode(r, x, sink, cx, d);
    });
}

void JP2_MQ_ByteOut(JP2_MQEncoder *coder) {
    WithLocal(coder, [](JP2_MQRegisters &r, JP2_MQContexts &, JP2_MQSink &sink) {
        r.code = JP2_MQ_ByteOutTo(&sink, r.code);
    });
}

void JP2_MQ_RenormE(JP2_MQEncoder *coder) {
    WithLocal(coder, [](JP2_MQRegisters &r, JP2_MQContexts &, JP2_MQSink &sink) {
        while ((r.a & 0x8000) == 0) {
            r.a <<= 1;
            r.code.c <<= 1;
            if (--r.code.ct == 0) r.code = JP2_MQ_ByteOutTo(&sink, r.code);
        }
    });
}

void JP2_MQ_Flush(JP2_MQEncoder *coder) {
    WithLocal(coder, [&](JP2_MQRegisters &r, JP2_MQContexts &, JP2_MQSink &sink) {
        if (coder->predictable) {
            FlushPredictable(r, sink);
        } else {
            FlushStandard(r, sink);
            Trim(sink, coder->codeword_start);
        }
    });
}

void JP2_MQ_ResetContexts(JP2_MQEncoder *coder) {
    for (int i = 0; i < kJP2_MQContextCount; ++i) {
        coder->MPS[i] = 0;
        coder->state[i] = &JP2_MQStates[JP2_MQInitialStates[std::size_t(i)]];
    }
}
