// The buffered, positioned output stream: call traces of the write callback with offsets and
// counts, patches at earlier offsets, flushes and callback errors.
#include "jp2/encoder/output_stream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "compressor_fixture.h"
#include "jp2/encoder/compressor.h"

namespace {

struct Call {
    uint32_t offset, count;
    bool operator==(const Call &o) const { return offset == o.offset && count == o.count; }
};

// Records every write and keeps a picture of the file it builds; can fail the n-th write.
struct Sink {
    std::vector<Call> calls;
    std::vector<uint8_t> file;
    int fail_at = 0;
    int32_t fail_result = -1000;

    static int32_t Write(const void *bytes, uint32_t offset, uint32_t count, JP2_Value user) {
        auto *s = reinterpret_cast<Sink *>(user);
        s->calls.push_back({offset, count});
        if (int(s->calls.size()) == s->fail_at) return s->fail_result;
        if (s->file.size() < size_t(offset) + count) s->file.resize(size_t(offset) + count);
        std::copy_n(static_cast<const uint8_t *>(bytes), count, s->file.begin() + offset);
        return 0;
    }
};

class OutputStream : public ::testing::Test {
  protected:
    void SetUp() override { Attach(16); }
    void Attach(uint32_t size) {
        stream_ = c_.h->stream;
        stream_->buffer_size = size;
        uint64_t need = 0;
        JP2_Stream_BufferSize(c_.h, &need);
        buffer_.assign(need, 0);
        uint64_t used = 0;
        JP2_Stream_AttachBuffer(c_.h, buffer_.data(), &used);
        EXPECT_EQ(used, need);
        stream_->write_callback = Sink::Write;
        stream_->write_user = reinterpret_cast<JP2_Value>(&sink_);
    }
    static std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
        std::vector<uint8_t> v(n);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    int32_t Write(const std::vector<uint8_t> &b, uint32_t at) {
        return JP2_Stream_Write(stream_, b.data(), at, uint32_t(b.size()));
    }

    jp2test::Compressor c_{1};
    JP2_Stream *stream_ = nullptr;
    std::vector<uint8_t> buffer_;
    Sink sink_;
};

TEST_F(OutputStream, SmallWritesGatherInTheBuffer) {
    EXPECT_EQ(Write(Bytes(5), 0), 0);
    EXPECT_EQ(Write(Bytes(5, 5), 5), 0);
    EXPECT_TRUE(sink_.calls.empty());
    EXPECT_EQ(stream_->buffered, 10u);
    EXPECT_EQ(stream_->end_position, 10u);
    EXPECT_EQ(JP2_Stream_Flush(stream_), 0);
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 10}}));
    EXPECT_EQ(sink_.file, Bytes(10));
    // The position is not advanced: the next write restarts the buffer at its own offset.
    EXPECT_EQ(stream_->buffer_position, 0u);
    EXPECT_EQ(Write(Bytes(2), 10), 0);
    EXPECT_EQ(stream_->buffer_position, 10u);
    EXPECT_EQ(stream_->buffered, 2u);
}

TEST_F(OutputStream, ExactFitFlushesAtOnce) {
    EXPECT_EQ(Write(Bytes(6), 0), 0);
    EXPECT_EQ(Write(Bytes(10, 6), 6), 0);
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 16}}));
    EXPECT_EQ(stream_->buffered, 0u);
    EXPECT_EQ(stream_->buffer_position, 16u);
    EXPECT_EQ(stream_->end_position, 16u);
}

TEST_F(OutputStream, LargeWriteGoesOutInBufferSizedPieces) {
    const auto data = Bytes(16 * 3 + 5 - 3, 0);
    EXPECT_EQ(Write(Bytes(3), 0), 0);
    EXPECT_EQ(JP2_Stream_Write(stream_, data.data() + 3, 3, uint32_t(data.size() - 3)), 0);
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 16}, {16, 16}, {32, 16}}));
    EXPECT_EQ(stream_->buffered, 2u);
    EXPECT_EQ(stream_->end_position, 50u);
    EXPECT_EQ(JP2_Stream_Flush(stream_), 0);
    EXPECT_EQ(sink_.calls.back(), (Call{48, 2}));
}

// A patch at an earlier offset hands over the buffered tail, is buffered at its own offset and
// leaves with the next write at the end; the end position does not move back.
TEST_F(OutputStream, PatchAtAnEarlierOffset) {
    Attach(256);
    EXPECT_EQ(Write(Bytes(100), 0), 0);
    EXPECT_EQ(JP2_Stream_WriteU32(stream_, 0xA1B2C3D4u, 20), 0);
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 100}}));
    EXPECT_EQ(stream_->end_position, 100u);
    EXPECT_EQ(Write(Bytes(4, 100), 100), 0);
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 100}, {20, 4}}));
    EXPECT_EQ(JP2_Stream_Flush(stream_), 0);
    EXPECT_EQ(sink_.calls.back(), (Call{100, 4}));
    EXPECT_EQ(stream_->end_position, 104u);
    std::vector<uint8_t> want = Bytes(104);
    want[20] = 0xA1, want[21] = 0xB2, want[22] = 0xC3, want[23] = 0xD4;
    EXPECT_EQ(sink_.file, want);
}

TEST_F(OutputStream, FlushWithoutCallback) {
    stream_->write_callback = nullptr;
    EXPECT_EQ(JP2_Stream_Flush(stream_), 0);  // nothing buffered
    EXPECT_EQ(Write(Bytes(3), 0), 0);
    EXPECT_EQ(JP2_Stream_Flush(stream_), JP2_ERR_NO_WRITE_CALLBACK);
    EXPECT_EQ(stream_->buffered, 0u);  // the bytes are dropped
    EXPECT_EQ(Write(Bytes(16), 3), JP2_ERR_NO_WRITE_CALLBACK);
    EXPECT_EQ(Write(Bytes(2), 100), 0);
    EXPECT_EQ(Write(Bytes(2), 0), JP2_ERR_NO_WRITE_CALLBACK);  // discontinuity hands over 2
}

// A callback error stops the write at once and comes back unchanged; what was handed over
// stays written and the rest of the request is not buffered.
TEST_F(OutputStream, CallbackErrorsPassUp) {
    sink_.fail_at = 2;
    const auto data = Bytes(40);
    EXPECT_EQ(Write(data, 0), -1000);
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 16}, {16, 16}}));
    EXPECT_EQ(stream_->buffered, 0u);
    EXPECT_EQ(stream_->buffer_position, 32u);

    sink_ = Sink();
    sink_.fail_at = 1;
    sink_.fail_result = 7;
    EXPECT_EQ(Write(Bytes(5), 32), 0);
    EXPECT_EQ(JP2_Stream_WriteU16(stream_, 0xBEEF, 0), 7);  // the patch flushes the 5 bytes
    EXPECT_EQ(stream_->buffer_position, 0u);
    EXPECT_EQ(stream_->buffered, 0u);
}

TEST_F(OutputStream, BigEndianFields) {
    uint8_t b[4];
    JP2_Stream_StoreU32(0x01020304u, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    JP2_Stream_StoreU16(0xFF91u, b);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0x91);
    EXPECT_EQ(JP2_Stream_WriteU16(stream_, 0x1234, 0), 0);
    EXPECT_EQ(JP2_Stream_WriteU32(stream_, 0x56789ABCu, 2), 0);
    EXPECT_EQ(JP2_Stream_Flush(stream_), 0);
    EXPECT_EQ(sink_.file, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
}

// Offsets are 32 bits: a write that would end past the last offset is refused whole, where it
// once wrapped to the start of the file.
TEST_F(OutputStream, WritesEndingPast4GiBAreRefused) {
    static std::vector<Call> calls;
    calls.clear();
    stream_->write_callback = [](const void *, uint32_t offset, uint32_t count, JP2_Value) {
        calls.push_back({offset, count});
        return int32_t(0);
    };
    EXPECT_EQ(Write(Bytes(3), UINT32_MAX - 3), 0);
    EXPECT_EQ(stream_->end_position, UINT32_MAX);
    for (uint32_t at : {UINT32_MAX - 3, UINT32_MAX, UINT32_MAX - 20}) {
        EXPECT_EQ(Write(Bytes(at == UINT32_MAX - 20 ? 40 : 4), at), JP2_ERR_LIMIT) << at;
    }
    EXPECT_EQ(JP2_Stream_WriteU16(stream_, 0xFFD9, stream_->end_position), JP2_ERR_LIMIT);
    EXPECT_TRUE(calls.empty()) << "nothing handed over for a refused write";
    EXPECT_EQ(stream_->buffered, 3u);
    EXPECT_EQ(JP2_Stream_Flush(stream_), 0);
    EXPECT_EQ(calls, (std::vector<Call>{{UINT32_MAX - 3, 3}}));
}

TEST_F(OutputStream, NoBufferIsAnInternalError) {
    stream_->buffer = nullptr;
    EXPECT_EQ(Write(Bytes(1), 0), JP2_ERR_INTERNAL);
    EXPECT_EQ(JP2_Stream_Write(stream_, nullptr, 0, 0), 0);
}

}  // namespace
