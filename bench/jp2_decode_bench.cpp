// Speed and memory of the decoder's stream side on whole 300 dpi pages: open (boxes and main
// header), read-in and one packet pass, beside opj_decompress -threads 1 decoding the same file
// completely (its wall time, which includes writing the output). The pages are coded at run
// time by opj_compress, lossless and with -I -r 20, untiled and in 1024 x 1024 tiles; the
// shared jpylyzer-reference.jp2 is measured as it is.
//
// Usage: jp2_decode_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/packet_reader.h"
#include "tests/support/counting_allocator.cpp"
#include "tests/support/images.cpp"
#include "tests/support/memory_files.cpp"
#include "tests/support/tools.cpp"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Result {
    double ms = 1e30;
    size_t peak = 0;
    uint64_t bodies = 0;
    int32_t rc = 0;
};

// Best of `repeats` runs of open, read-in and pass over the bytes.
Result Measure(const std::vector<uint8_t> &bytes, int repeats) {
    Result best;
    for (int i = 0; i < repeats; ++i) {
        sbtest::MemoryFiles files;
        files.File() = bytes;
        sbtest::CountingAllocator alloc;
        const auto start = Clock::now();
        JP2_Decompressor *d = nullptr;
        int32_t rc = JP2_Decompress_Open(&d, sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                         sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(),
                                         sbtest::MemoryFiles::Jp2Read, files.jp2_user());
        if (rc == 0) rc = JP2_InputCache_ReadAll(d);
        if (rc == 0) rc = JP2_Decompress_PacketPass(d);
        const double ms = Millis(start, Clock::now());
        uint64_t bodies = 0;
        if (rc == 0)
            for (uint32_t t = 0; t < d->image->tile_count; ++t)
                bodies += d->image->tiles[t].body_total;
        if (d) JP2_Decompress_Release(d);
        best.rc = rc;
        best.bodies = bodies;
        best.ms = std::min(best.ms, ms);
        best.peak = std::max(best.peak, alloc.peak_bytes());
    }
    return best;
}

double OpjMillis(const std::string &path, const std::string &out, int repeats) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        const std::string cmd = "opj_decompress -threads 1 -i " + sbtest::ShellQuote(path) +
                                " -o " + sbtest::ShellQuote(out) + " > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, Millis(start, Clock::now()));
    }
    return best;
}

void Report(const std::string &name, const std::string &path, const sbtest::TempDir &dir,
            int repeats) {
    const std::vector<uint8_t> bytes = sbtest::ReadFileBytes(path);
    const Result r = Measure(bytes, repeats);
    const double opj = OpjMillis(path, dir.File("out.pgx"), repeats);
    std::printf("%-34s %9zu B  rc %4d  pass %8.2f ms  peak %8.2f MiB  opj %9.1f ms  %6.2f %%\n",
                name.c_str(), bytes.size(), r.rc, r.ms, double(r.peak) / (1 << 20), opj,
                opj > 0 ? 100.0 * r.ms / opj : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (sbtest::TestDataDir().empty() || !sbtest::HaveTool("opj_compress") ||
        !sbtest::HaveTool("opj_decompress")) {
        std::fprintf(stderr, "needs the shared test data, opj_compress and opj_decompress\n");
        return 1;
    }
    sbtest::TempDir dir;
    const char *pages[] = {"pages/kraken-manuscript-170025120000003_0074.jpg",
                           "pages/ocrd-scribo-test-orig.tif", "pages/leptonica-feyn.tif"};
    struct Coding {
        const char *name, *options;
    } codings[] = {{"lossless", ""},
                   {"lossy", "-I -r 20"},
                   {"lossless_tiled", "-t 1024,1024"},
                   {"lossy_tiled", "-I -r 20 -t 1024,1024"}};
    for (const char *page : pages) {
        sbtest::Image img;
        std::string error;
        if (!sbtest::LoadImageFile(sbtest::TestDataPath(page), img, &error)) {
            std::fprintf(stderr, "%s: %s\n", page, error.c_str());
            continue;
        }
        const std::string pnm = dir.File(img.channels == 1 ? "page.pgm" : "page.ppm");
        sbtest::WritePnm(pnm, img);
        std::string stem = page;
        stem = stem.substr(stem.find('/') + 1, 18);
        for (const Coding &c : codings) {
            const std::string j2k = dir.File(std::string(c.name) + ".j2k");
            const std::string cmd = "opj_compress -i " + sbtest::ShellQuote(pnm) + " -o " +
                                    sbtest::ShellQuote(j2k) + " " + c.options + " > /dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) continue;
            Report(stem + " " + c.name, j2k, dir, repeats);
        }
    }
    Report("jpylyzer-reference.jp2", sbtest::TestDataPath("j2k/files/jpylyzer-reference.jp2"), dir,
           repeats);
    return 0;
}
