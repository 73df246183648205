// Whole-page MRC figures: every JPEG and TIFF page of the test set compressed to PDF 1.4, PDF 1.5
// and JPM with the desktop's quality-6 defaults, each compression in a child process of its own,
// timed from spawn to exit, median of the runs. For each output: bytes, time, and the PSNR and text
// PSNR of what a reader shows against the input (PDF rendered by pdftocairo at 300 dpi, JPM
// composed from its layers as decoded by OpenJPEG and libtiff). Beside them, at the PDF 1.5 size:
// DjVu (c44 -size, or cjb2 for bitonal pages, shown by ddjvu) and a plain JPEG 2000 file
// (opj_compress -I). A second pass scales both PDF 1.5 targets until the file lands within 2 % of
// an MRC peer's published size and reports the quality there, against the goals.
//
// Quality-6 defaults: factors 3, sensitivity 50, T.6 mask, background target P / 499 + 200 and
// foreground target P / 2000 + 200 bytes (P = width x height x samples per pixel); PDF 1.4 codes
// the colour layers as JPEG at qualities 48 and 20. Bitonal pages go in text mode.
//
// Text PSNR: over the pixels at or below the Otsu threshold of the input's luma that have more
// than half of their 31 x 31 neighbours above it (dark pixels on light paper).
//
// Against c44: every grey and colour page of at least 1 Mpixel is written as PNM and converted by
// korvane (PDF 1.5) and by c44 (at korvane's size) in turns, each as a process of its own; the
// ratio of their processor times (user and system, the least of the runs: on a shared machine the
// other runs carry time of the neighbours' cache and core sharing; both are single-threaded) is
// reported per page, with the median and the worst page and the full-page colour scan's time
// against the goals.
//
// Needs pdftocairo (poppler-utils), opj_compress, opj_decompress (libopenjp2-tools) and c44, cjb2,
// ddjvu (djvulibre-bin: apt-get install --no-install-recommends djvulibre-bin).
//
// Usage: mrc_page_bench [runs (5)] [page name filter]
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_launch.h"
#include "jpm_compress.h"
#include "mrc/jpm_page_fixture.h"
#include "mrc/seg_harness.h"
#include "support/images.h"
#include "support/tools.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;
using sbtest::Image;

constexpr uint32_t kDpi = 300;
constexpr uint32_t kFactor = 3;
constexpr uint32_t kSensitivity = 50;
constexpr uint32_t kBackgroundDivisor = 499, kForegroundDivisor = 2000, kTargetExtra = 200;
constexpr uint32_t kJpegBackgroundQuality = 48, kJpegForegroundQuality = 20;
constexpr double kPeerTolerance = 0.02;
constexpr int kPeerIterations = 16;
constexpr double kGoalMedianSeconds = 0.18, kGoalA4Seconds = 0.3;
constexpr uint64_t kRacePixels = 1000000;  // pages from this size on are timed against c44
constexpr double kGoalMedianRatio = 1.0, kGoalWorstRatio = 1.2;
constexpr double kGoalPsnr = 28.4, kGoalTextPsnr = 22.3;
// The full-page 300 dpi colour scan of the set (letter size, 2550 x 3300), timed against the
// goal for an A4 page at 300 dpi.
constexpr const char *kFullPageColour = "twelvemonkeys-scan-lzw-8bit-colormap.tiff";

enum class Format { Pdf14, Pdf15, Jpm };
const char *Name(Format f) {
    return f == Format::Pdf14 ? "pdf14" : f == Format::Pdf15 ? "pdf15" : "jpm";
}

// An MRC peer's published size for a page of the set, in bytes.
struct Peer {
    const char *page;
    double bytes;
};
const Peer kPeers[] = {{"leptonica-breviar.38.150.jpg", 27300},
                       {"leptonica-lucasta.047.jpg", 45000},
                       {"leptonica-wet-day.jpg", 29100},
                       {"ocrd-kant_aufklaerung_1784-INPUT_0017.tif", 58900},
                       {"ocrd-scribo-test-orig.tif", 131600},
                       {"kraken-manuscript-170025120000003_0074.jpg", 132500}};

bool IsBitonalTiff(const std::string &path) {
    const std::string ext = std::filesystem::path(path).extension();
    if (ext != ".tif" && ext != ".tiff") return false;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    uint16_t bits = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tiff);
    return bits == 1;
}

bool LoadPage(const std::string &path, Image &page, bool *bitonal) {
    *bitonal = false;
    std::string error;
    if (!sbtest::LoadImageFile(path, page, &error)) return false;
    *bitonal = IsBitonalTiff(path);
    return true;
}

// ---- child: one compression, its output written to a file ----

void *Allocate(int size, void *) {
    return size > 0 ? malloc(size_t(size)) : nullptr;
}
int Release(void *block, void *) {
    free(block);
    return 0;
}

int WriteFile(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    FILE *f = static_cast<FILE *>(user);
    if (location || fseek(f, long(offset), SEEK_SET) != 0) return 0;
    return int(fwrite(buffer, 1, size, f));
}

struct ChildPage {
    const Image *image;
    bool bitonal;
};

int ChildRows(uint8_t *buffer, uint32_t, uint32_t, uint32_t row, uint32_t, uint32_t width,
              void *user) {
    const auto *p = static_cast<const ChildPage *>(user);
    const uint32_t n = width * p->image->channels;
    const uint16_t *in = p->image->samples.data() + size_t(row) * n;
    for (uint32_t i = 0; i < n; ++i)
        buffer[i] = p->bitonal ? (in[i] < 128 ? 1 : 0) : uint8_t(in[i]);
    return 0;
}

int Configure(JPM_Compressor *h, const Image &page, bool bitonal, Format format, uint32_t bg_target,
              uint32_t fg_target) {
    const int32_t color = bitonal              ? JPM_COLOR_BITONAL
                          : page.channels == 1 ? JPM_COLOR_GREY
                                               : JPM_COLOR_SRGB;
    const uint32_t coder = format == Format::Pdf14 ? JPM_CODER_JPEG : JPM_CODER_JPEG2000;
    std::vector<std::pair<int32_t, uint32_t>> props = {
        {JPM_COMPRESS_PROP_WIDTH, page.width},
        {JPM_COMPRESS_PROP_HEIGHT, page.height},
        {JPM_COMPRESS_PROP_COLOR, uint32_t(color)},
        {JPM_COMPRESS_PROP_BITS, bitonal ? 1u : 8u},
        {JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_MMR},
        {JPM_COMPRESS_PROP_SENSITIVITY, kSensitivity},
        {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, kFactor},
        {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, kFactor},
        {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, coder},
        {JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, coder},
        {JPM_COMPRESS_PROP_BACKGROUND_TARGET, bg_target},
        {JPM_COMPRESS_PROP_FOREGROUND_TARGET, fg_target},
        {JPM_COMPRESS_PROP_BACKGROUND_QUALITY, kJpegBackgroundQuality},
        {JPM_COMPRESS_PROP_FOREGROUND_QUALITY, kJpegForegroundQuality}};
    if (bitonal) props.push_back({JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_TEXT});
    for (const auto &p : props)
        if (int rc = JPM_Compress_Set_Property(h, p.first, p.second)) return rc;
    return 0;
}

int Child(Format format, const std::string &path, const std::string &out, uint32_t bg_target,
          uint32_t fg_target) {
    Image page;
    bool bitonal = false;
    if (!LoadPage(path, page, &bitonal)) return 2;
    JPM_Compressor *h = nullptr;
    int rc = JPM_Compress_Start(&h, Allocate, nullptr, Release, nullptr, nullptr, nullptr);
    if (rc == 0) rc = Configure(h, page, bitonal, format, bg_target, fg_target);
    FILE *f = fopen(out.c_str(), "wb");
    if (!f) rc = 3;
    ChildPage source{&page, bitonal};
    if (rc == 0 && format == Format::Jpm) {
        JPM_Document *d = nullptr;
        rc = JPM_Compress_Page(h, ChildRows, &source, nullptr, nullptr, &d);
        if (rc == 0) rc = JPM_Document_Export_Document(d, WriteFile, f);
        if (d) JPM_Document_End(&d);
    } else if (rc == 0) {
        JPM_PDF_Document *d = nullptr;
        rc = JPM_PDF_Compress_Page(h, ChildRows, &source, nullptr, nullptr, &d);
        if (rc == 0) rc = JPM_PDF_Document_Export_Document(d, WriteFile, f);
        if (d) JPM_PDF_Document_End(&d);
    }
    if (f) fclose(f);
    if (h) JPM_Compress_End(&h);
    if (rc != 0) fprintf(stderr, "%s %s: %d\n", Name(format), path.c_str(), rc);
    return rc == 0 ? 0 : 1;
}

// ---- parent: spawning, measuring, rendering ----

std::string g_self;

// Runs one child and gives its wall time from spawn to exit; negative when it failed.
double Spawn(Format format, const std::string &page, const std::string &out, uint32_t bg,
             uint32_t fg) {
    std::vector<std::string> args = {g_self, "--child",          Name(format),      page,
                                     out,    std::to_string(bg), std::to_string(fg)};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// An image in the reference's size and channel count: renderers may add an edge pixel, and a
// grey page may come back in colour.
Image Fit(const Image &img, const Image &ref) {
    Image out;
    out.Resize(ref.width, ref.height, ref.channels);
    if (img.width == 0 || img.height == 0) return out;
    for (uint32_t y = 0; y < ref.height; ++y)
        for (uint32_t x = 0; x < ref.width; ++x) {
            const uint32_t sx = std::min(x, img.width - 1), sy = std::min(y, img.height - 1);
            for (uint32_t c = 0; c < ref.channels; ++c)
                out.at(x, y, c) =
                    img.channels == ref.channels
                        ? img.at(sx, sy, c)
                        : uint16_t((img.at(sx, sy, 0) + img.at(sx, sy, 1 % img.channels) +
                                    img.at(sx, sy, 2 % img.channels)) /
                                   3);
        }
    return out;
}

bool Run(const std::string &command) {
    return sbtest::RunTool(command).exit_code == 0;
}

std::string Q(const std::string &s) {
    return sbtest::ShellQuote(s);
}

bool ReadShown(const std::string &pnm, const Image &input, Image &shown) {
    Image img;
    std::string error;
    if (!sbtest::ReadPnm(pnm, img, &error)) return false;
    shown = Fit(img, input);
    return true;
}

bool RenderPdf(const sbtest::TempDir &dir, const std::string &pdf, const Image &input,
               Image &shown) {
    const std::string base = dir.File("render");
    if (!Run("pdftocairo -singlefile -tiff " + std::string(input.channels == 1 ? "-gray " : "") +
             "-r " + std::to_string(kDpi) + " " + Q(pdf) + " " + Q(base)))
        return false;
    Image img;
    std::string error;
    if (!sbtest::LoadImageFile(base + ".tif", img, &error)) return false;
    shown = Fit(img, input);
    return true;
}

bool ShowJpm(const sbtest::TempDir &dir, const std::string &path, const Image &input,
             Image &shown) {
    jpmtest::Node root;
    std::string error, dump;
    if (!jpmtest::ReadTree(sbtest::ReadFileBytes(path), root, &error)) return false;
    const jpmtest::PageLayers layers = jpmtest::Layers(root, false);
    Image mask, bg, fg;
    if (!jpmtest::DecodeMask(dir, layers.mask, input.width, input.height, mask, &dump))
        return false;
    const bool has_bg = layers.background.codestream, has_fg = layers.foreground.codestream;
    if (has_bg && !jpmtest::DecodeJ2k(dir, *layers.background.codestream, bg, &dump)) return false;
    if (has_fg && !jpmtest::DecodeJ2k(dir, *layers.foreground.codestream, fg, &dump)) return false;
    shown = jpmtest::Compose(mask, has_bg ? &bg : nullptr, kFactor, has_fg ? &fg : nullptr, kFactor,
                             input.channels);
    return true;
}

bool WritePbm(const std::string &path, const Image &img) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P4\n%u %u\n", img.width, img.height);
    std::vector<uint8_t> row((img.width + 7) / 8);
    for (uint32_t y = 0; y < img.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < img.width; ++x)
            if (img.at(x, y) < 128) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        fwrite(row.data(), 1, row.size(), f);
    }
    return fclose(f) == 0;
}

// DjVu at about the given size: c44 for grey and colour, cjb2 (lossless) for bitonal pages.
bool Djvu(const sbtest::TempDir &dir, const Image &input, bool bitonal, uint64_t bytes,
          uint64_t *size, Image &shown) {
    const std::string in = dir.File(bitonal ? "in.pbm" : "in.pnm"), djvu = dir.File("page.djvu");
    const std::string out = dir.File("djvu.pnm");
    if (bitonal ? !WritePbm(in, input) : !sbtest::WritePnm(in, input)) return false;
    const std::string coder =
        bitonal ? "cjb2 -dpi " + std::to_string(kDpi) + " "
                : "c44 -dpi " + std::to_string(kDpi) + " -size " + std::to_string(bytes) + " ";
    if (!Run(coder + Q(in) + " " + Q(djvu))) return false;
    *size = std::filesystem::file_size(djvu);
    const std::string format = input.channels == 1 ? "-format=pgm " : "-format=ppm ";
    return Run("ddjvu " + format + Q(djvu) + " " + Q(out)) && ReadShown(out, input, shown);
}

// A plain irreversible JPEG 2000 file at the compression ratio that gives the size.
bool PlainJ2k(const sbtest::TempDir &dir, const Image &input, uint64_t bytes, uint64_t *size,
              Image &shown) {
    const std::string in = dir.File("plain.pnm"), j2k = dir.File("plain.j2k");
    const std::string out = dir.File("plain_out.pnm");
    if (!sbtest::WritePnm(in, input)) return false;
    const double ratio = double(input.samples.size()) / double(std::max<uint64_t>(bytes, 1));
    char r[32];
    snprintf(r, sizeof r, "%.3f", std::max(1.0, ratio));
    if (!Run("opj_compress -I -r " + std::string(r) + " -i " + Q(in) + " -o " + Q(j2k)))
        return false;
    *size = std::filesystem::file_size(j2k);
    return Run("opj_decompress -i " + Q(j2k) + " -o " + Q(out)) && ReadShown(out, input, shown);
}

// Processor time (user and system) and wall time of one process; negative when it failed.
struct Times {
    double cpu = -1, wall = -1;
};

Times TimeProcess(std::vector<std::string> args, const std::string &log) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    const int status = sbbench::Spawn(argv.data(), log.c_str(), &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) return {};
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), wall};
}

// korvane and c44 on the same PNM file, in turns: the least processor time and the median wall
// time of each.
struct Race {
    Times korvane, c44;
    bool ok = false;
};

Race RaceC44(const sbtest::TempDir &dir, const Image &input, uint64_t bytes, int runs) {
    Race race;
#ifdef SB_KORVANE
    const std::string in = dir.File(input.channels == 1 ? "race.pgm" : "race.ppm");
    if (!sbtest::WritePnm(in, input)) return race;
    const std::vector<std::string> ours = {SB_KORVANE,          "-quiet", "-pdf6", "-i", in, "-o",
                                           dir.File("race.pdf")};
    const std::vector<std::string> c44 = {"c44",
                                          "-dpi",
                                          std::to_string(kDpi),
                                          "-size",
                                          std::to_string(bytes),
                                          in,
                                          dir.File("race.djvu")};
    std::vector<double> cpu[2], wall[2];
    for (int i = 0; i < runs; ++i) {
        const Times t[2] = {TimeProcess(ours, dir.File("korvane.log")),
                            TimeProcess(c44, dir.File("c44.log"))};
        for (int k = 0; k < 2; ++k) {
            if (t[k].cpu < 0) return race;
            cpu[k].push_back(t[k].cpu);
            wall[k].push_back(t[k].wall);
        }
    }
    auto least = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    race.korvane = {least(cpu[0]), Median(wall[0])};
    race.c44 = {least(cpu[1]), Median(wall[1])};
    race.ok = true;
#else
    (void)dir, (void)input, (void)bytes, (void)runs;
#endif
    return race;
}

struct Measure {
    uint64_t bytes = 0;
    double seconds = 0, psnr = 0, text_psnr = 0;
    bool ok = false;
};

void Print(const char *page, const char *what, const Measure &m) {
    if (!m.ok) {
        printf("%-44s %-6s failed\n", page, what);
        return;
    }
    printf("%-44s %-6s %9llu B %7.3f s %6.2f dB text %6.2f dB\n", page, what,
           static_cast<unsigned long long>(m.bytes), m.seconds, m.psnr, m.text_psnr);
}

struct PageRun {
    std::string name, path;
    Image input;
    bool bitonal = false;
    std::vector<uint8_t> text;
    uint32_t bg_target = 0, fg_target = 0;
};

// Compresses the page `runs` times in children; the median time, the output and its quality.
Measure Compress(const sbtest::TempDir &dir, const PageRun &p, Format format, int runs,
                 double scale = 1.0) {
    Measure m;
    const std::string out = dir.File(std::string("out.") + (format == Format::Jpm ? "jpm" : "pdf"));
    const uint32_t bg = uint32_t(std::lround(p.bg_target * scale));
    const uint32_t fg = uint32_t(std::lround(p.fg_target * scale));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double s = Spawn(format, p.path, out, bg, fg);
        if (s < 0) return m;
        times.push_back(s);
    }
    m.seconds = Median(times);
    m.bytes = std::filesystem::file_size(out);
    Image shown;
    const bool shown_ok = format == Format::Jpm ? ShowJpm(dir, out, p.input, shown)
                                                : RenderPdf(dir, out, p.input, shown);
    if (!shown_ok) return m;
    m.psnr = sbtest::Psnr(shown, p.input);
    m.text_psnr = segtest::PsnrOver(shown, p.input, p.text);
    m.ok = true;
    return m;
}

template <typename F>
Measure MeasurePeer(const PageRun &p, F make) {
    Measure m;
    Image shown;
    if (!make(&m.bytes, shown)) return m;
    m.psnr = sbtest::Psnr(shown, p.input);
    m.text_psnr = segtest::PsnrOver(shown, p.input, p.text);
    m.ok = true;
    return m;
}

// Scales both targets until the PDF 1.5 file is within the tolerance of the peer's size: by the
// size ratio until the peer's size is bracketed, then halving the bracket in log scale (the mask
// and headers do not scale, so the ratio alone may never settle).
Measure AtPeerSize(const sbtest::TempDir &dir, const PageRun &p, double peer_bytes, int runs) {
    double scale = 1.0, below = 0, above = 0;
    for (int i = 0; i < kPeerIterations; ++i) {
        const Measure m = Compress(dir, p, Format::Pdf15, 1, scale);
        if (!m.ok) return m;
        const double bytes = double(m.bytes);
        if (std::fabs(bytes - peer_bytes) <= kPeerTolerance * peer_bytes) break;
        (bytes < peer_bytes ? below : above) = scale;
        scale = below > 0 && above > 0 ? std::sqrt(below * above) : scale * peer_bytes / bytes;
    }
    const Measure timed = Compress(dir, p, Format::Pdf15, runs, scale);
    printf("%-44s target scale %.3f\n", p.name.c_str(), scale);
    return timed;
}

std::vector<std::string> Pages(const std::string &filter) {
    std::vector<std::string> out;
    const std::string dir = sbtest::TestDataPath("pages");
    if (!sbtest::TestDataDir().empty())
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            const std::string ext = e.path().extension();
            if (ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff")
                out.push_back(e.path().string());
        }
    std::sort(out.begin(), out.end());
    if (!filter.empty())
        out.erase(std::remove_if(
                      out.begin(), out.end(),
                      [&](const std::string &s) { return s.find(filter) == std::string::npos; }),
                  out.end());
    return out;
}

void Goal(const char *what, double value, double goal, bool at_most) {
    const bool met = at_most ? value <= goal : value >= goal;
    printf("%-40s %8.3f (goal %s %.3f): %s\n", what, value, at_most ? "<=" : ">=", goal,
           met ? "met" : "missed");
}

int Parent(int runs, const std::string &filter) {
    std::vector<double> times, peer_psnr, peer_text, ratios;
    double a4_seconds = 0;
    Race a4_race;
    for (const std::string &path : Pages(filter)) {
        PageRun p;
        p.path = path;
        p.name = std::filesystem::path(path).filename();
        if (!LoadPage(path, p.input, &p.bitonal)) {
            printf("%-44s not loaded\n", p.name.c_str());
            continue;
        }
        if (p.bitonal)
            for (uint16_t &s : p.input.samples) s = s < 128 ? 0 : 255;
        const uint64_t samples = uint64_t(p.input.width) * p.input.height * p.input.channels;
        p.bg_target = uint32_t(samples / kBackgroundDivisor + kTargetExtra);
        p.fg_target = uint32_t(samples / kForegroundDivisor + kTargetExtra);
        p.text = segtest::InkPixels(p.input);
        printf("%s: %u x %u x %u%s\n", p.name.c_str(), p.input.width, p.input.height,
               p.input.channels, p.bitonal ? " bitonal" : "");
        sbtest::TempDir dir;
        Measure pdf15;
        for (Format f : {Format::Pdf14, Format::Pdf15, Format::Jpm}) {
            const Measure m = Compress(dir, p, f, runs);
            Print(p.name.c_str(), Name(f), m);
            if (m.ok) times.push_back(m.seconds);
            if (f == Format::Pdf15) pdf15 = m;
            if (f == Format::Pdf15 && p.name == kFullPageColour) a4_seconds = m.seconds;
        }
        if (!pdf15.ok) continue;
        Print(p.name.c_str(), "djvu", MeasurePeer(p, [&](uint64_t *size, Image &shown) {
                  return Djvu(dir, p.input, p.bitonal, pdf15.bytes, size, shown);
              }));
        Print(p.name.c_str(), "j2k", MeasurePeer(p, [&](uint64_t *size, Image &shown) {
                  return PlainJ2k(dir, p.input, pdf15.bytes, size, shown);
              }));
        if (!p.bitonal && uint64_t(p.input.width) * p.input.height >= kRacePixels) {
            const Race race = RaceC44(dir, p.input, pdf15.bytes, runs);
            if (race.ok) {
                const double ratio = race.korvane.cpu / race.c44.cpu;
                printf(
                    "%-44s korvane %6.3f s (wall %6.3f)  c44 %6.3f s (wall %6.3f)  ratio %5.2f\n",
                    p.name.c_str(), race.korvane.cpu, race.korvane.wall, race.c44.cpu,
                    race.c44.wall, ratio);
                ratios.push_back(ratio);
                if (p.name == kFullPageColour) a4_race = race;
            } else {
                printf("%-44s korvane against c44 failed\n", p.name.c_str());
            }
        }
        for (const Peer &peer : kPeers) {
            if (p.name != peer.page) continue;
            const Measure m = AtPeerSize(dir, p, peer.bytes, runs);
            Print(p.name.c_str(), "peer", m);
            if (m.ok) peer_psnr.push_back(m.psnr), peer_text.push_back(m.text_psnr);
        }
        fflush(stdout);
    }
    printf("\n");
    Goal("median page time, s", Median(times), kGoalMedianSeconds, true);
    if (a4_seconds > 0)
        Goal("300 dpi colour full page (PDF 1.5), s", a4_seconds, kGoalA4Seconds, true);
    if (!ratios.empty()) {
        printf("korvane against c44 over %zu pages of at least %.0f Mpixel (processor time)\n",
               ratios.size(), kRacePixels / 1e6);
        Goal("median korvane / c44", Median(ratios), kGoalMedianRatio, true);
        Goal("worst korvane / c44", *std::max_element(ratios.begin(), ratios.end()),
             kGoalWorstRatio, true);
    }
    if (a4_race.ok) {
        printf("full page colour: korvane / c44 %.2f\n", a4_race.korvane.cpu / a4_race.c44.cpu);
        Goal("full page colour through korvane, s", a4_race.korvane.cpu, kGoalA4Seconds, true);
    }
    if (!peer_psnr.empty()) {
        Goal("median PSNR at the peer's sizes, dB", Median(peer_psnr), kGoalPsnr, false);
        Goal("median text PSNR at the peer's sizes, dB", Median(peer_text), kGoalTextPsnr, false);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    g_self = std::filesystem::canonical("/proc/self/exe");
    if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
        const std::string f = argv[2];
        const Format format = f == "pdf14"   ? Format::Pdf14
                              : f == "pdf15" ? Format::Pdf15
                                             : Format::Jpm;
        return Child(format, argv[3], argv[4], uint32_t(std::strtoul(argv[5], nullptr, 10)),
                     uint32_t(std::strtoul(argv[6], nullptr, 10)));
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    sbbench::PinAndSay();
    return Parent(runs, argc > 2 ? argv[2] : "");
}
