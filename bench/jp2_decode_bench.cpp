// Speed and memory of the decoder on whole 300 dpi pages. First the stream side alone: open
// (boxes and main header), read-in and one packet pass. Then whole decodes, each decoder in a
// child process of its own, each writing PNM: ours as a user runs it, the C99 tool jp2topnm on
// the public calls; opj_decompress -threads 1; grk_decompress -H 1. A fourth row decodes
// through the public calls in this program run again with --decode, writing nothing. The rows
// give wall time, the decode time each reports, and peak RSS from wait4, and the summary the
// median and worst of our tool's wall time, reported decode time and memory against OpenJPEG's
// and Grok's beside the goals (half OpenJPEG's wall time, at most 0.6 of its reported decode
// time and below Grok's, a quarter of its memory). The reported times leave out what each
// writes after decoding (OpenJPEG's PNM writer is slow, which flatters us in wall time); ours
// includes jp2topnm's rows. A child forked from this program would count this program's
// own pages (the loaded pages) in its peak, so each decoder is started by a small launcher
// (this program run again with --measure) that forks before it holds anything and reports
// wait4's figure. The pages are coded at run time by opj_compress, lossless and with -I -r 20,
// untiled and in 1024 x 1024 tiles; the shared jpylyzer-reference.jp2 is measured as it is.
// The grey and the colour page are also coded in small code-blocks (4 x 4 to 16 x 16, lossless
// and at 1:20 to 1:100), by opj_compress and by our own compressor, where the decoder's
// records per code-block weigh most against the input, and so are blank pages in 4 x 4 blocks (a
// white 2048 x 2048 grey page, a white A4 colour page at 300 dpi), a few bytes for hundreds of
// thousands of code-blocks; the summary names the file whose memory against OpenJPEG's is worst.
//
// Usage: jp2_decode_bench [repeats] | --decode <file> | --measure <program> <arguments>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/child_launch.h"
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/handle_lifecycle.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_reader.h"
#include "jp2_decompress.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/counting_allocator.cpp"
#include "tests/support/images.cpp"
#include "tests/support/memory_files.cpp"
#include "tests/support/tools.cpp"

namespace {

using Clock = std::chrono::steady_clock;

// Our tool's wall time, reported decode time and peak memory as fractions of OpenJPEG's, and
// its reported decode time as a fraction of Grok's.
constexpr double kTimeGoal = 0.5, kDecodeGoal = 0.6, kGrokDecodeGoal = 1.0, kMemoryGoal = 0.25;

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

// One whole decode in a child: wall and reported milliseconds, peak RSS in KiB.
struct ChildResult {
    double wall = -1, reported = -1;
    long rss_kib = 0;
    int status = -1;
};

constexpr char kPeakKey[] = "peak-rss-kib:";

// The launcher side: runs the program, then appends its peak RSS to the output it shares.
int Measure(char **argv) {
    rusage usage{};
    const int status = sbbench::Spawn(argv, nullptr, &usage);
    std::printf("\n%s %ld\n", kPeakKey, usage.ru_maxrss);
    return status;
}

double NumberAfter(const std::string &text, const char *key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(key));
}

// Runs args through the launcher with its output in `log`; the reported time is the first
// number after `key` there.
ChildResult RunChild(const std::vector<std::string> &args, const std::string &log,
                     const char *key) {
    ChildResult r;
    std::vector<std::string> all = {sbbench::SelfPath(), "--measure"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (const std::string &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    rusage usage{};
    r.status = sbbench::Spawn(argv.data(), log.c_str(), &usage);
    r.wall = Millis(start, Clock::now());
    const std::vector<uint8_t> out = sbtest::ReadFileBytes(log);
    const std::string text(out.begin(), out.end());
    r.reported = NumberAfter(text, key);
    r.rss_kib = long(NumberAfter(text, kPeakKey));
    return r;
}

ChildResult Best(const std::vector<std::string> &args, const std::string &log, const char *key,
                 int repeats) {
    ChildResult best;
    for (int i = 0; i < repeats; ++i) {
        const ChildResult r = RunChild(args, log, key);
        if (r.status != 0) return r;
        if (best.wall < 0 || r.wall < best.wall) best = r;
    }
    return best;
}

void Row(const char *who, const ChildResult &r, const ChildResult &ours) {
    if (r.status != 0) {
        std::printf("    %-16s %s\n", who,
                    r.status == sbbench::kMissingProgram ? "missing" : "failed");
        return;
    }
    std::printf("    %-16s wall %8.1f ms  decode %8.1f ms  peak %8.1f MiB", who, r.wall, r.reported,
                double(r.rss_kib) / 1024);
    if (&r != &ours && ours.status == 0)
        std::printf("   ours/this: time %.2f, memory %.2f", ours.wall / r.wall,
                    double(ours.rss_kib) / double(r.rss_kib));
    std::printf("\n");
}

// Our tool's figures over the peers', one entry per file each.
struct Ratios {
    std::vector<double> time, memory;          // against OpenJPEG: wall time, peak RSS
    std::vector<std::string> names;            // the file of each memory entry
    std::vector<double> decode, grk_decode;    // reported decode time
    std::vector<double> grk_time, grk_memory;  // against Grok: wall time, peak RSS
};

void WholeDecodes(const std::string &name, const std::string &path, bool colour,
                  const sbtest::TempDir &dir, int repeats, Ratios *ratios) {
    const std::string log = dir.File("child.log");
    const std::string ext = colour ? ".ppm" : ".pgm";
    const ChildResult tool =
        Best({SB_JP2TOPNM, "-t", path, dir.File("ours" + ext)}, log, "decode time:", repeats);
    const ChildResult calls =
        Best({sbbench::SelfPath(), "--decode", path}, log, "decode time:", repeats);
    const ChildResult opj =
        Best({"opj_decompress", "-threads", "1", "-i", path, "-o", dir.File("opj" + ext)}, log,
             "decode time:", repeats);
    const ChildResult grk =
        Best({"grk_decompress", "-H", "1", "-v", "-i", path, "-o", dir.File("grk" + ext)}, log,
             "decompress time:", repeats);
    Row("jp2topnm", tool, tool);
    Row("ours, no output", calls, tool);
    Row("opj_decompress", opj, tool);
    Row("grk_decompress", grk, tool);
    if (tool.status == 0 && opj.status == 0) {
        ratios->time.push_back(tool.wall / opj.wall);
        if (tool.reported > 0 && opj.reported > 0)
            ratios->decode.push_back(tool.reported / opj.reported);
        ratios->memory.push_back(double(tool.rss_kib) / double(opj.rss_kib));
        ratios->names.push_back(name);
    }
    if (tool.status == 0 && grk.status == 0) {
        ratios->grk_time.push_back(tool.wall / grk.wall);
        if (tool.reported > 0 && grk.reported > 0)
            ratios->grk_decode.push_back(tool.reported / grk.reported);
        ratios->grk_memory.push_back(double(tool.rss_kib) / double(grk.rss_kib));
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One summary line: median and worst of the ratios, and the goal for the worst when there is
// one (a goal of 1 asks for less than the peer, the others for at most the goal).
void Line(const char *what, const std::vector<double> &v, double goal) {
    if (v.empty()) return;
    const double worst = *std::max_element(v.begin(), v.end());
    std::printf("  %-20s median %.2f, worst %.2f", what, Median(v), worst);
    if (goal > 0) {
        const bool met = goal >= 1.0 ? worst < goal : worst <= goal;
        std::printf(" (goal %s%.2f: %s)", goal >= 1.0 ? "below " : "", goal,
                    met ? "met" : "missed");
    }
    std::printf("\n");
}

void Summary(const Ratios &r) {
    if (!r.time.empty()) {
        std::printf("\njp2topnm against opj_decompress -threads 1 over %zu files:\n",
                    r.time.size());
        Line("wall time:", r.time, kTimeGoal);
        Line("decode (reported):", r.decode, kDecodeGoal);
        Line("peak RSS:", r.memory, kMemoryGoal);
        const size_t worst =
            size_t(std::max_element(r.memory.begin(), r.memory.end()) - r.memory.begin());
        std::printf("  worst memory:        %s (%.2f)\n", r.names[worst].c_str(), r.memory[worst]);
    }
    if (!r.grk_time.empty()) {
        std::printf("jp2topnm against grk_decompress -H 1 over %zu files:\n", r.grk_time.size());
        Line("wall time:", r.grk_time, 0);
        Line("decode (reported):", r.grk_decode, kGrokDecodeGoal);
        Line("peak RSS:", r.grk_memory, 0);
    }
}

// Positioned reads from an open file, as a caller decoding a file would give them.
int32_t ReadFile(void *buffer, uint32_t offset, uint32_t count, JP2_Value user) {
    const ssize_t n = pread(int(user), buffer, count, off_t(offset));
    return n < 0 ? 0 : int32_t(n);
}

int32_t Discard(void *, uint32_t, uint32_t, uint32_t, uint32_t, JP2_Value user) {
    ++*reinterpret_cast<uint64_t *>(user);
    return 0;
}

// The child side: the whole image through Start, Image and End on the C heap; prints the
// decode time and answers the decoder's code.
int DecodeFile(const char *path) {
    const auto start = Clock::now();
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return 2;
    JP2_Decompressor *d = nullptr;
    int32_t rc = JP2_Decompress_Start(&d, nullptr, 0, nullptr, 0, ReadFile, JP2_Value(fd));
    uint64_t rows = 0;
    if (rc == 0) {
        JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_CALLBACK, reinterpret_cast<JP2_Value>(Discard));
        JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_USER, reinterpret_cast<JP2_Value>(&rows));
        rc = JP2_Decompress_Image(d);
    }
    if (d) JP2_Decompress_End(d);
    close(fd);
    std::printf("rows %llu rc %d\ndecode time: %.1f ms\n", static_cast<unsigned long long>(rows),
                rc, Millis(start, Clock::now()));
    return rc == 0 ? 0 : 1;
}

// Whether the file decodes to three or more channels (a PPM), as the public calls see it.
bool Colour(const std::vector<uint8_t> &bytes) {
    sbtest::MemoryFiles files;
    files.File() = bytes;
    JP2_Decompressor *d = nullptr;
    JP2_Value components = 0;
    if (JP2_Decompress_Start(&d, nullptr, 0, nullptr, 0, sbtest::MemoryFiles::Jp2Read,
                             files.jp2_user()) == 0)
        JP2_Decompress_GetProp(d, JP2_PROP_COMPONENTS, &components, 0, 0);
    if (d) JP2_Decompress_End(d);
    return components >= 3;
}

void Report(const std::string &name, const std::string &path, const sbtest::TempDir &dir,
            int repeats, Ratios *ratios) {
    const std::vector<uint8_t> bytes = sbtest::ReadFileBytes(path);
    const Result r = Measure(bytes, repeats);
    const double opj = OpjMillis(path, dir.File("out.pgx"), repeats);
    std::printf("%-34s %9zu B  rc %4d  pass %8.2f ms  peak %8.2f MiB  opj %9.1f ms  %6.2f %%\n",
                name.c_str(), bytes.size(), r.rc, r.ms, double(r.peak) / (1 << 20), opj,
                opj > 0 ? 100.0 * r.ms / opj : 0.0);
    WholeDecodes(name, path, Colour(bytes), dir, repeats, ratios);
}

// Our compressor's codestream of an image in code-blocks of `side`: 5/3 lossless, or 9/7 at
// 1:ratio; empty when it fails.
std::vector<uint8_t> OurCodestream(const sbtest::Image &img, uint32_t side, uint32_t ratio) {
    jp2test::Session s(img.channels);
    const uint64_t raw = uint64_t(img.width) * img.height * img.channels;
    int32_t rc = s.start_rc;
    if (rc == 0) rc = s.Describe(img, JP2_FORMAT_CODESTREAM);
    const struct {
        int32_t id;
        JP2_Value value;
    } props[] = {
        {JP2_PROP_COLOR_SPACE, JP2_Value(img.channels == 3 ? JP2_COLOR_SRGB : JP2_COLOR_GREY)},
        {JP2_PROP_CBLK_WIDTH, side},
        {JP2_PROP_CBLK_HEIGHT, side},
        {JP2_PROP_REVERSIBLE, ratio == 0 ? 1u : 0u},
        {JP2_PROP_TARGET_SIZE, ratio == 0 ? 0 : JP2_Value(raw / ratio)},
    };
    for (const auto &p : props)
        if (rc == 0) rc = s.Set(p.id, p.value);
    if (rc == 0) rc = JP2_Compress_Image(s.h);
    if (s.End() != 0 || rc != 0) return {};
    return s.Output();
}

// The page in small code-blocks, by opj_compress and by our compressor.
void SmallBlocks(const sbtest::Image &img, const std::string &pnm, const std::string &stem,
                 const sbtest::TempDir &dir, int repeats, Ratios *ratios) {
    struct Coding {
        const char *name, *options;
        bool colour;  // also for a colour page
    } codings[] = {
        {"b4_lossless", "-b 4,4", true},    {"b4_r100", "-b 4,4 -r 100", false},
        {"b8_lossless", "-b 8,8", true},    {"b8_r20", "-b 8,8 -r 20", true},
        {"b8_r100", "-b 8,8 -r 100", true}, {"b16_lossy_r20", "-b 16,16 -I -r 20", true}};
    for (const Coding &c : codings) {
        if (img.channels != 1 && !c.colour) continue;
        const std::string j2k = dir.File(std::string(c.name) + ".j2k");
        const std::string cmd = "opj_compress -i " + sbtest::ShellQuote(pnm) + " -o " +
                                sbtest::ShellQuote(j2k) + " " + c.options + " > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) continue;
        Report(stem + " " + c.name, j2k, dir, repeats, ratios);
    }
    const struct {
        const char *name;
        uint32_t side, ratio;
    } ours[] = {{"ours_b8_lossless", 8, 0}, {"ours_b16_lossy_r20", 16, 20}};
    for (const auto &o : ours) {
        const std::vector<uint8_t> bytes = OurCodestream(img, o.side, o.ratio);
        const std::string j2k = dir.File(std::string(o.name) + ".j2k");
        if (bytes.empty() || !sbtest::WriteFileBytes(j2k, bytes)) continue;
        Report(stem + " " + o.name, j2k, dir, repeats, ratios);
    }
}

// White pages in 4 x 4 code-blocks by opj_compress, lossless.
void BlankPages(const sbtest::TempDir &dir, int repeats, Ratios *ratios) {
    constexpr uint16_t kWhite = 255;
    const struct {
        const char *name;
        uint32_t width, height, channels;
    } pages[] = {{"blank 2048x2048 grey b4", 2048, 2048, 1}, {"blank A4 colour b4", 2480, 3508, 3}};
    for (const auto &p : pages) {
        sbtest::Image img;
        img.Resize(p.width, p.height, p.channels);
        std::fill(img.samples.begin(), img.samples.end(), kWhite);
        const std::string pnm = dir.File(p.channels == 1 ? "blank.pgm" : "blank.ppm");
        const std::string j2k = dir.File("blank.j2k");
        if (!sbtest::WritePnm(pnm, img)) continue;
        const std::string cmd = "opj_compress -i " + sbtest::ShellQuote(pnm) + " -o " +
                                sbtest::ShellQuote(j2k) + " -b 4,4 > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) continue;
        Report(p.name, j2k, dir, repeats, ratios);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") return DecodeFile(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--measure") return Measure(argv + 2);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    sbbench::PinAndSay();
    if (sbtest::TestDataDir().empty() || !sbtest::HaveTool("opj_compress") ||
        !sbtest::HaveTool("opj_decompress")) {
        std::fprintf(stderr, "needs the shared test data, opj_compress and opj_decompress\n");
        return 1;
    }
    sbtest::TempDir dir;
    Ratios ratios;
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
            Report(stem + " " + c.name, j2k, dir, repeats, &ratios);
        }
        if (img.depth == 8 && std::string(page).find("feyn") == std::string::npos)
            SmallBlocks(img, pnm, stem, dir, repeats, &ratios);
    }
    BlankPages(dir, repeats, &ratios);
    Report("jpylyzer-reference.jp2", sbtest::TestDataPath("j2k/files/jpylyzer-reference.jp2"), dir,
           repeats, &ratios);
    Summary(ratios);
    return 0;
}
