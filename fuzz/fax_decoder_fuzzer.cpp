// Fuzz target of the fax decoder, all four modes. Input: mode byte, width (16 bits, little
// endian), height (16 bits; 0 asks for the EOL count), then the coded stream in the decoder's
// arrangement. Every run list is checked; a page that decodes is coded again as T.6 and must
// decode to the same pixels.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mrc/fax/fax_decoder.h"
#include "mrc/fax/fax_encoder.h"

namespace {

// Size and time caps: the work of one input is bounded by its bits and by rows x runs.
constexpr size_t kMaxInput = 1 << 16;
constexpr uint32_t kMaxWidth = 1 << 14;
constexpr uint32_t kMaxHeight = 1 << 12;
constexpr uint64_t kMaxRoundTripPixels = uint64_t(1) << 22;

void *Alloc(uint32_t size, void *) {
    return std::malloc(size);
}
void Free(void *block, void *) {
    std::free(block);
}

struct Page {
    uint32_t width = 0;
    uint32_t stride = 0;
    uint32_t rows = 0;
    bool keep = false;  // small enough to be coded again
    std::vector<uint8_t> bits;
};

void PaintBlack(uint8_t *row, uint32_t x0, uint32_t x1) {
    for (uint32_t x = x0; x < x1; ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Rows arrive in order, once each, as runs that add up to exactly the width.
int CheckRow(const int32_t *runs, uint32_t y, void *user) {
    Page *p = static_cast<Page *>(user);
    if (y != p->rows) __builtin_trap();
    uint8_t *row = nullptr;
    if (p->keep) {
        p->bits.resize(size_t(p->stride) * (p->rows + 1), 0);
        row = p->bits.data() + size_t(p->stride) * p->rows;
    }
    uint64_t x = 0;
    for (uint32_t i = 0; x < p->width; ++i) {
        if (i > p->width + 1 || runs[i] < 0 || x + uint64_t(runs[i]) > p->width) __builtin_trap();
        if (row && (i & 1)) PaintBlack(row, uint32_t(x), uint32_t(x + runs[i]));
        x += uint64_t(runs[i]);
    }
    ++p->rows;
    return 0;
}

struct Coded {
    const Page *page;
    std::vector<uint8_t> bytes;
};

int PageRow(uint8_t *row, uint32_t y, uint32_t, void *user) {
    const Coded *c = static_cast<Coded *>(user);
    std::memcpy(row, c->page->bits.data() + size_t(c->page->stride) * y, c->page->stride);
    return 0;
}

int Collect(const uint8_t *bytes, uint32_t, uint32_t count, void *user) {
    auto *c = static_cast<Coded *>(user);
    c->bytes.insert(c->bytes.end(), bytes, bytes + count);
    return 0;
}

uint8_t Reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint8_t(((b >> i) & 1) << (7 - i));
    return r;
}

JPM_Fax_Decoder DecoderFor(const uint8_t *data, size_t size, uint32_t width, uint32_t height,
                           uint32_t mode, Page *page) {
    JPM_Fax_Decoder d{};
    d.coded_length = uint32_t(size);
    d.coded_data = data;
    d.width = width;
    d.height = height;
    d.mode = mode;
    d.row_callback = CheckRow;
    d.row_user = page;
    d.alloc = Alloc;
    d.free = Free;
    return d;
}

// Codes the decoded page as T.6 and decodes it again: the pixels must not change.
void RoundTrip(const Page &page) {
    Coded coded{&page, {}};
    JPM_Fax_Encoder e{};
    e.width = page.width;
    e.height = page.rows;
    e.resolution = 300;
    e.mode = JPM_FAX_MODE_T6;
    e.row_callback = PageRow;
    e.row_user = &coded;
    e.write_callback = Collect;
    e.write_user = &coded;
    e.alloc = Alloc;
    e.free = Free;
    if (JPM_Fax_Encode_Page(&e) != 0) __builtin_trap();
    for (uint8_t &b : coded.bytes) b = Reversed(b);  // little-endian arrangement
    Page again;
    again.width = page.width;
    again.stride = page.stride;
    again.keep = true;
    JPM_Fax_Decoder d =
        DecoderFor(coded.bytes.data(), coded.bytes.size(), page.width, page.rows, 1, &again);
    if (JPM_Fax_Decode_Page(&d) != 0 || again.rows != page.rows || again.bits != page.bits)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > kMaxInput) return 0;
    const uint32_t mode = data[0] % 5;
    const uint32_t width = uint32_t(data[1] | data[2] << 8) % (kMaxWidth + 1);
    const uint32_t height = uint32_t(data[3] | data[4] << 8) % (kMaxHeight + 1);
    // An exact-size copy, so that the sanitizer sees any read past the stream.
    std::vector<uint8_t> stream(data + 5, data + size);

    Page page;
    page.width = width == 0 ? 1728 : width;
    page.stride = (page.width + 7) / 8;
    const uint64_t rows_bound = height == 0 ? uint64_t(stream.size()) * 8 : height;
    page.keep = uint64_t(page.width) * rows_bound <= kMaxRoundTripPixels;
    JPM_Fax_Decoder d = DecoderFor(stream.data(), stream.size(), width, height, mode, &page);
    const int rc = JPM_Fax_Decode_Page(&d);
    switch (rc) {
        case 0:
        case kJPM_FaxDecNoRows:
        case kJPM_FaxDecNoData:
        case kJPM_FaxDecBadMode:
        case kJPM_FaxDecBadCode:
            break;
        default:
            __builtin_trap();
    }
    if (d.height > (height == 0 ? rows_bound : height) || page.rows > d.height) __builtin_trap();
    if (rc == 0 && page.keep && page.rows > 0 && std::endian::native == std::endian::little)
        RoundTrip(page);
    return 0;
}
