// Helpers of the fax codec tests: coding a bitmap through the encoder, decoding a stream into a
// bitmap with every run list checked, bit strings, and TIFF wrapping and reading with libtiff.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mrc/fax/fax_decoder.h"
#include "mrc/fax/fax_encoder.h"
#include "support/counting_allocator.h"
#include "support/images.h"

namespace faxtest {

using Bytes = std::vector<uint8_t>;

inline void *Alloc(uint32_t size, void *user) {
    return static_cast<sbtest::CountingAllocator *>(user)->Allocate(size);
}
inline void Free(void *block, void *user) {
    static_cast<sbtest::CountingAllocator *>(user)->Free(block);
}

inline uint8_t ReverseBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Puts T.4 bytes (most significant bit first) into the decoder's stream arrangement.
inline Bytes Arrange(const Bytes &msb_first) {
    Bytes out(msb_first.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = ReverseBits(msb_first[i]);
    if constexpr (std::endian::native == std::endian::big) {
        if (out.size() & 1) out.push_back(0);
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    }
    return out;
}

// "0"/"1" characters, most significant bit of each byte first.
inline std::string BitString(const Bytes &bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += char('0' + ((b >> i) & 1));
    return s;
}

// Bytes from a bit string, the last byte completed with 0 bits.
inline Bytes FromBits(const std::string &bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

struct EncodeRun {
    int rc = 0;
    Bytes bytes;
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // offset, count of each write
    std::vector<uint32_t> rows_requested;
    int fail_row = -1, row_result = 0;      // the row callback fails on this row
    int fail_write = -1, write_result = 0;  // the write callback fails on this call (0-based)
    const sbtest::Bitmap *page = nullptr;
};

inline int RowFromPage(uint8_t *row, uint32_t y, uint32_t width, void *user) {
    auto *run = static_cast<EncodeRun *>(user);
    run->rows_requested.push_back(y);
    if (int(y) == run->fail_row) return run->row_result;
    EXPECT_EQ(width, run->page->width);
    std::memcpy(row, run->page->row(y), run->page->stride());
    return 0;
}

inline int CollectBytes(const uint8_t *bytes, uint32_t offset, uint32_t count, void *user) {
    auto *run = static_cast<EncodeRun *>(user);
    if (int(run->pieces.size()) == run->fail_write) {
        run->pieces.emplace_back(offset, count);
        return run->write_result;
    }
    EXPECT_EQ(offset, run->bytes.size()) << "pieces must follow each other without gaps";
    run->pieces.emplace_back(offset, count);
    run->bytes.insert(run->bytes.end(), bytes, bytes + count);
    return 0;
}

inline JPM_Fax_Encoder EncoderFor(EncodeRun &run, sbtest::CountingAllocator &alloc, uint32_t mode,
                                  uint32_t resolution, uint32_t buffer_size) {
    JPM_Fax_Encoder p{};
    p.width = run.page->width;
    p.height = run.page->height;
    p.resolution = resolution;
    p.buffer_size = buffer_size;
    p.mode = mode;
    p.row_callback = RowFromPage;
    p.row_user = &run;
    p.write_callback = CollectBytes;
    p.write_user = &run;
    p.alloc = Alloc;
    p.alloc_user = &alloc;
    p.free = Free;
    p.free_user = &alloc;
    return p;
}

// Codes a page; the allocator must balance whatever the result.
inline EncodeRun Encode(const sbtest::Bitmap &page, uint32_t mode, uint32_t resolution = 300,
                        uint32_t buffer_size = 2048) {
    EncodeRun run;
    run.page = &page;
    sbtest::CountingAllocator alloc;
    JPM_Fax_Encoder p = EncoderFor(run, alloc, mode, resolution, buffer_size);
    run.rc = JPM_Fax_Encode_Page(&p);
    EXPECT_EQ(alloc.live_blocks(), 0u);
    return run;
}

struct DecodeRun {
    int rc = 0;
    sbtest::Bitmap page;  // rows painted from the run lists; height grows as rows arrive
    uint32_t height = 0;  // the record's height after the call
    uint32_t width = 0;   // the record's width after the call
    std::vector<uint32_t> rows_delivered;
    bool runs_ok = true;
    int stop_row = -1, stop_result = 0;  // the row callback returns stop_result on this row
};

// Paints a run list into the next bitmap row after checking it: no run negative, the runs add up
// to exactly the width.
inline int PaintRuns(const int32_t *runs, uint32_t y, void *user) {
    auto *run = static_cast<DecodeRun *>(user);
    run->rows_delivered.push_back(y);
    const uint32_t w = run->page.width;
    sbtest::Bitmap &bm = run->page;
    bm.height += 1;
    bm.bits.resize(size_t(bm.stride()) * bm.height, 0);
    uint8_t *row = bm.row(bm.height - 1);
    uint64_t x = 0;
    bool black = false;
    for (size_t i = 0; x < w; ++i, black = !black) {
        if (runs[i] < 0 || x + uint64_t(runs[i]) > w) {
            run->runs_ok = false;
            ADD_FAILURE() << "row " << y << ": run " << i << " = " << runs[i] << " at " << x;
            break;
        }
        if (black)
            for (uint64_t p = x; p < x + uint64_t(runs[i]); ++p)
                row[p >> 3] |= uint8_t(0x80 >> (p & 7));
        x += uint64_t(runs[i]);
        if (i > w + 2) {
            run->runs_ok = false;
            ADD_FAILURE() << "row " << y << ": more runs than the list holds";
            break;
        }
    }
    return int(y) == run->stop_row ? run->stop_result : 0;
}

inline JPM_Fax_Decoder DecoderFor(const Bytes &arranged, uint32_t width, uint32_t height,
                                  uint32_t mode, DecodeRun &run, sbtest::CountingAllocator &alloc) {
    JPM_Fax_Decoder d{};
    d.coded_length = uint32_t(arranged.size());
    d.coded_data = arranged.data();
    d.width = width;
    d.height = height;
    d.mode = mode;
    d.row_callback = PaintRuns;
    d.row_user = &run;
    d.alloc = Alloc;
    d.alloc_user = &alloc;
    d.free = Free;
    d.free_user = &alloc;
    return d;
}

// Decodes an arranged stream; the allocator must balance whatever the result.
inline DecodeRun Decode(const Bytes &arranged, uint32_t width, uint32_t height, uint32_t mode,
                        int stop_row = -1, int stop_result = 0) {
    DecodeRun run;
    run.stop_row = stop_row;
    run.stop_result = stop_result;
    run.page.width = width == 0 ? 1728 : width;
    sbtest::CountingAllocator alloc;
    JPM_Fax_Decoder d = DecoderFor(arranged, width, height, mode, run, alloc);
    d.rows_delivered = 0xDEAD;  // the decoder must set it on every path
    run.rc = JPM_Fax_Decode_Page(&d);
    run.height = d.height;
    run.width = d.width;
    EXPECT_EQ(d.rows_delivered, run.rows_delivered.size()) << "record's count of rows";
    EXPECT_EQ(alloc.live_blocks(), 0u);
    return run;
}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Writes coded data as the single strip of a bitonal TIFF (Photometric 0: 1 = black).
inline bool WriteCodedTiff(const std::string &path, uint32_t width, uint32_t height,
                           uint16_t compression, uint32_t t4options, const Bytes &coded) {
    TiffPtr t(TIFFOpen(path.c_str(), "w"));
    if (!t) return false;
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(t.get(), TIFFTAG_GROUP3OPTIONS, t4options);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t.get(), TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    return TIFFWriteRawStrip(t.get(), 0, const_cast<uint8_t *>(coded.data()),
                             tmsize_t(coded.size())) == tmsize_t(coded.size());
}

// Rows as libtiff decodes them, bits as stored (no photometric inversion), padding bits cleared.
inline bool ReadTiffRows(TIFF *t, sbtest::Bitmap &bm, std::string *error) {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    bm.Resize(w, h);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)) + 8);
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
            *error = "libtiff cannot read row " + std::to_string(y);
            return false;
        }
        std::memcpy(bm.row(y), line.data(), bm.stride());
        if (w & 7) bm.row(y)[bm.stride() - 1] &= uint8_t(0xFF << (8 - (w & 7)));
    }
    return true;
}

// Silences libtiff's warnings and errors for the scope (deliberately odd files talk a lot).
class QuietTiff {
  public:
    QuietTiff() : e_(TIFFSetErrorHandler(nullptr)), w_(TIFFSetWarningHandler(nullptr)) {}
    ~QuietTiff() {
        TIFFSetErrorHandler(e_);
        TIFFSetWarningHandler(w_);
    }

  private:
    TIFFErrorHandler e_, w_;
};

}  // namespace faxtest
