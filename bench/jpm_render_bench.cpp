// Speed and memory of rendering a compressed page. Three 300 dpi single-page scans of the shared
// test data, a bitonal, a grey and a colour one, each the page of its kind nearest to A4 that
// korvane takes, are compressed once by the korvane program at its defaults into JPM and into a
// PDF 1.5 twin of the same layers. Each renderer then draws the page in a child process of its own,
// at full size and at a sixteenth: jpmtopnm (1:1 and -s 1/16) beside mutool draw and pdftocairo at
// 300 and 18.75 dpi. mutool writes PNM; pdftocairo writes no PNM, so it writes uncompressed TIFF,
// the nearest raw raster it has. Each row gives the median of the runs' wall time and peak RSS, and
// the summary our wall time over each other renderer's, worst and median, against the goal
// (below 1: faster than both at both sizes). A child forked from this program would count this
// program's own pages in its peak, so each renderer is started by a small launcher (this program
// run again with --measure) that forks before it holds anything and reports wait4's figures.
//
// Usage: jpm_render_bench [runs] | --measure <program> <arguments>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_launch.h"
#include "tests/support/images.cpp"
#include "tests/support/tools.cpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 5;
constexpr double kPageDpi = 300;
constexpr double kSmallDpi = kPageDpi / 16;
constexpr double kCentimetresPerInch = 2.54;
// A4 at 300 dpi, in pixels.
constexpr long kA4Width = 2480, kA4Height = 3508;
constexpr uint16_t kWhite = 255;
// Our wall time over each other renderer's must stay below this.
constexpr double kGoal = 1.0;

constexpr char kWallKey[] = "wall-ms:";
constexpr char kPeakKey[] = "peak-rss-kib:";

// JFIF header fields: the APP0 marker right after SOI, then its identifier and density.
constexpr size_t kJfifId = 6, kJfifUnits = 13, kJfifXDensity = 14, kJfifHeaderEnd = 18;
constexpr uint8_t kJfifDotsPerInch = 1, kJfifDotsPerCm = 2;

// The launcher side: runs the program and appends its wall time and peak RSS to its output.
int Measure(char **argv) {
    rusage usage{};
    const auto start = Clock::now();
    const int status = sbbench::Spawn(argv, nullptr, &usage);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("\n%s %.3f\n%s %ld\n", kWallKey, ms, kPeakKey, usage.ru_maxrss);
    return status;
}

double NumberAfter(const std::string &text, const char *key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(key));
}

struct Run {
    double ms = -1;
    double rss_kib = -1;
    int status = -1;
};

// One run of args through the launcher, its output kept in `log`.
Run RunOnce(const std::vector<std::string> &args, const std::string &log) {
    std::vector<std::string> all = {sbbench::SelfPath(), "--measure"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (const std::string &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    rusage usage{};
    Run r;
    r.status = sbbench::Spawn(argv.data(), log.c_str(), &usage);
    const std::vector<uint8_t> out = sbtest::ReadFileBytes(log);
    const std::string text(out.begin(), out.end());
    r.ms = NumberAfter(text, kWallKey);
    r.rss_kib = NumberAfter(text, kPeakKey);
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median wall time and peak RSS of `runs` runs; the first failing run's status otherwise.
Run MedianRun(const std::vector<std::string> &args, const std::string &log, int runs) {
    std::vector<double> ms, rss;
    for (int i = 0; i < runs; ++i) {
        const Run r = RunOnce(args, log);
        if (r.status != 0) return r;
        ms.push_back(r.ms);
        rss.push_back(r.rss_kib);
    }
    Run m;
    m.status = 0;
    m.ms = Median(ms);
    m.rss_kib = Median(rss);
    return m;
}

// The stated resolution of a TIFF or JFIF file in dots per inch, 0 when it states none or
// holds more than one page (korvane would make a document of several).
double FileDpi(const std::string &path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".tif" || ext == ".tiff") {
        TIFF *t = TIFFOpen(path.c_str(), "r");
        if (!t) return 0;
        float x = 0;
        uint16_t unit = RESUNIT_INCH;
        double dpi = 0;
        if (TIFFNumberOfDirectories(t) == 1 && TIFFGetField(t, TIFFTAG_XRESOLUTION, &x)) {
            TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
            dpi = unit == RESUNIT_CENTIMETER ? x * kCentimetresPerInch
                  : unit == RESUNIT_INCH     ? x
                                             : 0;
        }
        TIFFClose(t);
        return dpi;
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        const std::vector<uint8_t> b = sbtest::ReadFileBytes(path);
        if (b.size() < kJfifHeaderEnd || std::memcmp(&b[kJfifId], "JFIF", 5) != 0) return 0;
        const double x = (b[kJfifXDensity] << 8) | b[kJfifXDensity + 1];
        return b[kJfifUnits] == kJfifDotsPerInch ? x
               : b[kJfifUnits] == kJfifDotsPerCm ? x * kCentimetresPerInch
                                                 : 0;
    }
    return 0;
}

enum Kind { kBitonal, kGrey, kColour, kKinds };
const char *const kKindNames[kKinds] = {"bitonal", "grey", "colour"};

// What the page's pixels hold: colour when any pixel's channels differ, bitonal when every
// sample is black or white, grey otherwise.
Kind Classify(const sbtest::Image &img) {
    if (img.channels == 3) {
        for (size_t i = 0; i + 2 < img.samples.size(); i += 3)
            if (img.samples[i] != img.samples[i + 1] || img.samples[i + 1] != img.samples[i + 2])
                return kColour;
    }
    for (size_t i = 0; i < img.samples.size(); i += img.channels)
        if (img.samples[i] != 0 && img.samples[i] != kWhite) return kGrey;
    return kBitonal;
}

struct Page {
    std::string path;
    uint32_t width = 0, height = 0;
    long distance = 0;  // from A4 in pixels, width and height together
};

// The 300 dpi single-page scans of each kind, nearest to A4 first.
void FindPages(std::vector<Page> pages[kKinds]) {
    for (const auto &e : fs::directory_iterator(sbtest::TestDataPath("pages"))) {
        const std::string file = e.path().string();
        if (std::lround(FileDpi(file)) != long(kPageDpi)) continue;
        sbtest::Image img;
        if (!sbtest::LoadImageFile(file, img)) continue;
        const long distance =
            std::labs(long(img.width) - kA4Width) + std::labs(long(img.height) - kA4Height);
        pages[Classify(img)].push_back({file, img.width, img.height, distance});
    }
    for (int k = 0; k < kKinds; ++k)
        std::sort(pages[k].begin(), pages[k].end(), [](const Page &a, const Page &b) {
            return a.distance != b.distance ? a.distance < b.distance : a.path < b.path;
        });
}

std::string Dpi(double dpi) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", dpi);
    return text;
}

void Row(const char *who, const Run &r) {
    if (r.status != 0)
        std::printf("    %-22s %s\n", who,
                    r.status == sbbench::kMissingProgram ? "missing" : "failed");
    else
        std::printf("    %-22s wall %9.1f ms   peak %8.1f MiB\n", who, r.ms, r.rss_kib / 1024);
}

// Our wall time over each other renderer's, one entry per page and size.
struct Ratios {
    std::vector<double> mutool, cairo;
};

void AddRatio(const Run &ours, const Run &other, std::vector<double> *ratios) {
    if (ours.status == 0 && other.status == 0 && other.ms > 0)
        ratios->push_back(ours.ms / other.ms);
}

void Summary(const char *who, const std::vector<double> &r) {
    if (r.empty()) return;
    const double worst = *std::max_element(r.begin(), r.end());
    std::printf(
        "  jpmtopnm / %-11s over %zu renders: median %.2f, worst %.2f (goal below %.2f: %s)\n", who,
        r.size(), Median(r), worst, kGoal, worst < kGoal ? "met" : "missed");
}

void RenderPage(const std::string &jpm, const std::string &pdf, const sbtest::TempDir &dir,
                int runs, Ratios *ratios) {
    const std::string log = dir.File("child.log");
    struct Size {
        const char *name, *scale;
        double dpi;
    } sizes[] = {{"1:1", "1/1", kPageDpi}, {"1/16", "1/16", kSmallDpi}};
    for (const Size &s : sizes) {
        std::printf("  %s (%s dpi)\n", s.name, Dpi(s.dpi).c_str());
        const Run ours =
            MedianRun({SB_JPMTOPNM, "-s", s.scale, jpm, dir.File("ours.pnm")}, log, runs);
        const Run mutool = MedianRun(
            {"mutool", "draw", "-q", "-r", Dpi(s.dpi), "-o", dir.File("mutool.pnm"), pdf, "1"}, log,
            runs);
        const Run cairo = MedianRun({"pdftocairo", "-r", Dpi(s.dpi), "-tiff", "-tiffcompression",
                                     "none", "-singlefile", pdf, dir.File("cairo")},
                                    log, runs);
        Row("jpmtopnm", ours);
        Row("mutool draw", mutool);
        Row("pdftocairo (TIFF)", cairo);
        if (ours.status == 0 && mutool.status == 0 && cairo.status == 0)
            std::printf("    jpmtopnm / mutool %.2f, jpmtopnm / pdftocairo %.2f\n",
                        ours.ms / mutool.ms, ours.ms / cairo.ms);
        AddRatio(ours, mutool, &ratios->mutool);
        AddRatio(ours, cairo, &ratios->cairo);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::string(argv[1]) == "--measure") return Measure(argv + 2);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    if (sbtest::TestDataDir().empty()) {
        std::fprintf(stderr, "needs the shared test data\n");
        return 1;
    }
    std::vector<Page> pages[kKinds];
    FindPages(pages);
    sbtest::TempDir dir;
    Ratios ratios;
    const std::string log = dir.File("korvane.log");
    std::printf("median of %d runs per renderer\n", runs);
    for (int k = 0; k < kKinds; ++k) {
        const std::string jpm = dir.File(std::string(kKindNames[k]) + ".jpm");
        const std::string pdf = dir.File(std::string(kKindNames[k]) + ".pdf");
        // The nearest page korvane takes; pages it refuses (such as palette images) are named.
        const Page *chosen = nullptr;
        for (const Page &page : pages[k]) {
            if (RunOnce({SB_KORVANE, "-quiet", "-i", page.path, "-o", jpm}, log).status == 0 &&
                RunOnce({SB_KORVANE, "-quiet", "-pdf6", "-i", page.path, "-o", pdf}, log).status ==
                    0) {
                chosen = &page;
                break;
            }
            std::printf("\n%s: korvane refuses %s\n", kKindNames[k],
                        fs::path(page.path).filename().c_str());
        }
        if (!chosen) {
            std::printf("\n%s: no 300 dpi page of this kind that korvane takes\n", kKindNames[k]);
            continue;
        }
        std::printf("\n%s: %s, %u x %u\n", kKindNames[k], fs::path(chosen->path).filename().c_str(),
                    chosen->width, chosen->height);
        std::printf("  JPM %ju B, PDF 1.5 %ju B\n", uintmax_t(fs::file_size(jpm)),
                    uintmax_t(fs::file_size(pdf)));
        RenderPage(jpm, pdf, dir, runs, &ratios);
    }
    std::printf("\nwall time, ours over theirs:\n");
    Summary("mutool", ratios.mutool);
    Summary("pdftocairo", ratios.cairo);
    return 0;
}
