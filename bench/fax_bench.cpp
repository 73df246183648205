// T.6 coding speed against libtiff: every bitonal 300 dpi page of the shared test pages is coded
// and decoded by the fax codec and by libtiff's Group 4 codec (in memory, same process), best
// of several runs each. Decoding is timed to run lists and to packed rows (the runs painted,
// with the caller's bit arrangement of the stream), the form libtiff delivers.
//
// Usage: fax_bench [repeats]
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mrc/fax/fax_decoder.h"
#include "mrc/fax/fax_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Page {
    std::string name;
    uint32_t width = 0, height = 0, stride = 0;
    Bytes bits;  // 1 = black, rows of stride bytes
};

// ------------------------------------------------------------------------------------------
// libtiff on memory buffers

struct MemFile {
    Bytes data;
    // Next byte to read or write. A seek may put it past the end; a later write then fills the gap
    // with zeros.
    uint64_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
    auto *f = static_cast<MemFile *>(h);
    // The test keeps the unsigned subtraction from wrapping when the position lies past the end.
    const uint64_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const uint64_t k = std::min<uint64_t>(avail, uint64_t(n));
    std::memcpy(buf, f->data.data() + f->pos, k);
    f->pos += k;
    return tmsize_t(k);
}
tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
    auto *f = static_cast<MemFile *>(h);
    // Grows only when the write passes the end, so going back to patch an earlier offset keeps the
    // data after it. With 10 bytes held, 4 bytes written at position 8 make the size 12.
    if (f->pos + uint64_t(n) > f->data.size()) f->data.resize(f->pos + uint64_t(n));
    std::memcpy(f->data.data() + f->pos, buf, size_t(n));
    f->pos += uint64_t(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto *f = static_cast<MemFile *>(h);
    if (whence == SEEK_SET) f->pos = off;
    if (whence == SEEK_CUR) f->pos += off;
    // The offset is unsigned; a negative one arrives as a huge value and wraps round to the
    // intended position.
    if (whence == SEEK_END) f->pos = f->data.size() + off;
    return f->pos;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemFile *>(h)->data.size();
}
int MemMap(thandle_t, void **, toff_t *) {
    // Zero says that the data cannot be mapped, so libtiff reads through MemRead instead.
    return 0;
}
void MemUnmap(thandle_t, void *, toff_t) {}

TIFF *OpenMem(MemFile &f, const char *mode) {
    // The MemFile just written by the encoder is handed to the decoder, so each opening has to
    // start from the beginning.
    f.pos = 0;
    return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                          MemUnmap);
}

void LibtiffEncode(const Page &p, MemFile &out) {
    // Clearing keeps the capacity, so later repeats can write into memory the first one obtained.
    out.data.clear();
    TIFF *t = OpenMem(out, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Min-is-white agrees with Page, where 1 is black, so the bits go in without inversion.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The whole page is one strip, which lets a single call write it and a single call read it
    // back.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(p.bits.data()), tmsize_t(p.bits.size()));
    TIFFClose(t);
}

void LibtiffDecode(MemFile &in, Bytes &rows) {
    TIFF *t = OpenMem(in, "r");
    TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size()));
    TIFFClose(t);
}

// Succeeds only for an existing directory with one bit, one sample and about 300 dpi. The caller
// takes the first false as the end of the file's pages.
bool LoadPage(const std::string &path, int dir, Page &p) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    bool ok = TIFFSetDirectory(t, tdir_t(dir)) != 0;
    uint16_t bps = 0, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
    float xres = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    // A missing resolution tag leaves xres at 0 and so rejects the page; the half-unit margin
    // admits values such as 299.99.
    ok = ok && bps == 1 && spp == 1 && unit == RESUNIT_INCH && xres > 299.5f && xres < 300.5f;
    if (ok) {
        // Rows are rounded up to whole bytes: a width of 2550 gives 2557 / 8 = 319.
        p.stride = (p.width + 7) / 8;
        p.bits.assign(size_t(p.stride) * p.height, 0);
        Bytes line(size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; ok && y < p.height; ++y) {
            ok = TIFFReadScanline(t, line.data(), y, 0) >= 0;
            uint8_t *row = p.bits.data() + size_t(p.stride) * y;
            for (uint32_t i = 0; i < p.stride; ++i)
                row[i] = photometric == PHOTOMETRIC_MINISBLACK ? uint8_t(~line[i]) : line[i];
            // Clears the padding bits, which the inversion above may have set; main compares whole
            // bytes, so they must be zero. For width 2550 the last byte holds 6 pixels and the
            // mask is 0xFC.
            if (p.width & 7) row[p.stride - 1] &= uint8_t(0xFF << (8 - (p.width & 7)));
        }
    }
    TIFFClose(t);
    return ok;
}

// ------------------------------------------------------------------------------------------
// The fax codec

void *Alloc(uint32_t size, void *) {
    return std::malloc(size);
}
void Free(void *block, void *) {
    std::free(block);
}

int PageRow(uint8_t *row, uint32_t y, uint32_t, void *user) {
    const Page *p = static_cast<const Page *>(user);
    // Copies a full stride, so the row buffer passed in must hold at least that many bytes.
    std::memcpy(row, p->bits.data() + size_t(p->stride) * y, p->stride);
    return 0;
}

int AppendBytes(const uint8_t *bytes, uint32_t, uint32_t count, void *user) {
    auto *out = static_cast<Bytes *>(user);
    out->insert(out->end(), bytes, bytes + count);
    return 0;
}

int FaxEncode(const Page &p, Bytes &out) {
    out.clear();
    JPM_Fax_Encoder e{};
    e.width = p.width;
    e.height = p.height;
    e.resolution = 300;
    e.buffer_size = 2048;
    e.mode = JPM_FAX_MODE_T6;
    e.row_callback = PageRow;
    // The cast only fits the pointer to the field's type; PageRow turns it back to const and does
    // not write to the page.
    e.row_user = const_cast<Page *>(&p);
    e.write_callback = AppendBytes;
    e.write_user = &out;
    e.alloc = Alloc;
    e.free = Free;
    return JPM_Fax_Encode_Page(&e);
}

struct RowSink {
    uint32_t width, stride;
    // Borrowed from the caller, who must keep stride times height bytes in place while decoding.
    uint8_t *rows;
};

// Takes the runs and drops them, so that decoding can be timed without the cost of painting.
int IgnoreRuns(const int32_t *, uint32_t, void *) {
    return 0;
}

// Paints the black runs into the packed row (which starts all white).
int PaintRuns(const int32_t *runs, uint32_t y, void *user) {
    auto *s = static_cast<RowSink *>(user);
    uint8_t *row = s->rows + size_t(s->stride) * y;
    // The buffer is reused across repeats and black is only ORed in, so old pixels would otherwise
    // remain.
    std::memset(row, 0, s->stride);
    uint32_t x = 0;
    // Runs alternate from white, so odd entries are black, and a row that begins black needs a
    // white run of 0. Nothing but x reaching the width ends the loop, so the runs must add up to
    // at least the width.
    for (uint32_t i = 0; x < s->width; ++i) {
        const uint32_t end = x + uint32_t(runs[i]);
        // An empty black run is skipped, because end - 1 would then lie before x, or wrap when x
        // is 0.
        if (i & 1 && end > x) {
            // A black run of 14 from x = 5 ends at 19 and touches bytes 0 to 2: head 0x07 sets 3
            // pixels, the middle byte 8 and tail 0xE0 the last 3.
            const uint32_t b0 = x >> 3, b1 = (end - 1) >> 3;
            const uint8_t head = uint8_t(0xFF >> (x & 7)),
                          tail = uint8_t(0xFF << (7 - ((end - 1) & 7)));
            if (b0 == b1) {
                // Both ends share a byte, so the masks are intersected: pixels 2 to 4 give 0x3F &
                // 0xF8 = 0x38.
                row[b0] |= head & tail;
            } else {
                row[b0] |= head;
                std::memset(row + b0 + 1, 0xFF, b1 - b0 - 1);
                row[b1] |= tail;
            }
        }
        x = end;
    }
    return 0;
}

// Each byte value with its bits in opposite order; main fills it before the first decode.
uint8_t kReversed[256];

// Expects the coded stream with the bits of each byte already reversed. The callers do that inside
// the timed section, so its cost counts as decoding.
int FaxDecode(const Bytes &arranged, const Page &p, JPM_Fax_Runs_Callback cb, void *user) {
    JPM_Fax_Decoder d{};
    d.coded_length = uint32_t(arranged.size());
    d.coded_data = arranged.data();
    d.width = p.width;
    d.height = p.height;
    d.mode = JPM_FAX_MODE_T6;
    d.row_callback = cb;
    d.row_user = user;
    d.alloc = Alloc;
    d.free = Free;
    return JPM_Fax_Decode_Page(&d);
}

template <typename F>
double Ms(F &&f) {
    // A steady clock cannot jump when the system time is adjusted. The callable runs once and its
    // result is dropped.
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    // Text that is not a number gives 0 and is raised to one run, so the minimum times are always
    // measured.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    for (int b = 0; b < 256; ++b) {
        uint8_t r = 0;
        // Bit i moves to bit 7 - i: 0x01 becomes 0x80 and 0x16 becomes 0x68.
        for (int i = 0; i < 8; ++i) r |= uint8_t(((b >> i) & 1) << (7 - i));
        kReversed[b] = r;
    }
    // LoadPage probes directories until one fails, and libtiff's messages about that would break
    // up the table.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);

    std::vector<std::string> files;
    const std::string folder = std::string(SB_TESTDATA_DIR) + "/pages";
    if (!std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "no test pages in %s\n", folder.c_str());
        return 1;
    }
    for (auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tif" || e.path().extension() == ".tiff")
            files.push_back(e.path().string());
    // Directory iteration has no fixed order; sorting keeps the rows comparable between runs.
    std::sort(files.begin(), files.end());

    std::printf("T.6 per page, best of %d, milliseconds\n", repeats);
    std::printf("%-44s %9s %8s %8s %8s | %8s %8s | %6s %6s\n", "page", "pixels", "encode", "runs",
                "rows", "lt enc", "lt dec", "enc x", "dec x");
    double sum_enc = 0, sum_runs = 0, sum_rows = 0, sum_lenc = 0, sum_ldec = 0;
    int pages = 0, mismatches = 0;
    for (const std::string &path : files) {
        for (int dir = 0; dir < 16; ++dir) {
            Page p;
            if (!LoadPage(path, dir, p)) break;
            p.name = std::filesystem::path(path).filename().string() + ":" + std::to_string(dir);
            // Both row buffers need their full size now: the sink keeps a pointer into one, and
            // libtiff is told the other's size as its limit.
            Bytes coded, arranged, rows(p.bits.size()), lrows(p.bits.size());
            MemFile ltiff;
            RowSink sink{p.width, p.stride, rows.data()};

            // The five measurements take turns, so that a change in the machine's load falls
            // on all of them alike; the best time of each counts.
            double enc = 1e30, runs = 1e30, to_rows = 1e30, lenc = 1e30, ldec = 1e30;
            for (int i = 0; i < repeats; ++i) {
                enc = std::min(enc, Ms([&] { FaxEncode(p, coded); }));
                // Sized outside the timing, so a possible allocation is not charged to the
                // decoder.
                arranged.resize(coded.size());
                runs = std::min(runs, Ms([&] {
                                    for (size_t k = 0; k < coded.size(); ++k)
                                        arranged[k] = kReversed[coded[k]];
                                    FaxDecode(arranged, p, IgnoreRuns, nullptr);
                                }));
                to_rows = std::min(to_rows, Ms([&] {
                                       for (size_t k = 0; k < coded.size(); ++k)
                                           arranged[k] = kReversed[coded[k]];
                                       FaxDecode(arranged, p, PaintRuns, &sink);
                                   }));
                lenc = std::min(lenc, Ms([&] { LibtiffEncode(p, ltiff); }));
                ldec = std::min(ldec, Ms([&] { LibtiffDecode(ltiff, lrows); }));
            }
            // Checks what the last repeat left in the buffers. A page counts once, even if both
            // decoders differ from the source.
            if (rows != p.bits || lrows != p.bits) ++mismatches;

            // Libtiff's decode is set against the painted rows, since both deliver packed pixels;
            // a ratio above 1 means the codec is faster.
            std::printf("%-44s %9.1fM %8.2f %8.2f %8.2f | %8.2f %8.2f | %6.2f %6.2f\n",
                        p.name.c_str(), double(p.width) * p.height / 1e6, enc, runs, to_rows, lenc,
                        ldec, lenc / enc, ldec / to_rows);
            sum_enc += enc, sum_runs += runs, sum_rows += to_rows, sum_lenc += lenc,
                sum_ldec += ldec;
            ++pages;
        }
    }
    if (pages == 0) return 1;
    // The last two columns divide the sums, so slow pages weigh more: 30 and 2 ms against 10 and 2
    // ms give 32 / 12 = 2.67, not the mean ratio of 2.
    std::printf("%-44s %10s %8.2f %8.2f %8.2f | %8.2f %8.2f | %6.2f %6.2f\n", "mean per page", "",
                sum_enc / pages, sum_runs / pages, sum_rows / pages, sum_lenc / pages,
                sum_ldec / pages, sum_lenc / sum_enc, sum_ldec / sum_rows);
    std::printf("%d pages; speed-up columns are libtiff time / codec time; %d pixel mismatches\n",
                pages, mismatches);
    // Exit status 2 marks wrong pixels, apart from the 1 given when there was nothing to measure.
    return mismatches == 0 ? 0 : 2;
}
