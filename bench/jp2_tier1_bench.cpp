// Coding speed of the JPEG 2000 back end (Tier-1, rate control, packets, markers) on a real
// 300 dpi page, through the test harness: 0 decomposition levels, lossless, one layer, so that
// the code-blocks are the level-shifted pixels and Tier-1 does nearly all the work. The same
// page goes through `opj_compress -n 1 -threads 1` with the same code-block size (and no
// component transform for colour pages, which the harness does not do) for comparison: its own
// reported encode time, and its wall time with file input and output.
//
// Usage: jp2_tier1_bench [page relative to the test data, or a path] [cblk exponent] [repeats]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/jp2/encoder/coding_harness.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of this process, and of its waited-for children, in milliseconds.
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
double ChildrenCpuMs() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    auto ms = [](const timeval &tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Best times of the runs so far.
struct Best {
    double ms = -1;
    void Add(double v) {
        if (v >= 0 && (ms < 0 || v < ms)) ms = v;
    }
};

// One run of the harness; false when coding fails.
bool TimeHarness(const sbtest::Image &img, const jp2harness::CodingOptions &o, Best *best,
                 Best *cpu, size_t *bytes) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = ProcessCpuMs();
    const jp2harness::CodingResult r = jp2harness::Encode(img, o);
    const double ms = Millis(t0, Clock::now());
    cpu->Add(ProcessCpuMs() - c0);
    if (r.rc != 0) {
        std::fprintf(stderr, "coding failed at %s: %d\n", r.stage.c_str(), r.rc);
        return false;
    }
    best->Add(ms);
    *bytes = r.codestream.size();
    return true;
}

// One run of opj_compress on the PNM: its reported encode time, the wall time and the CPU time
// of the whole process (image reading and file writing included); false when it fails.
bool TimeOpenJpeg(const std::string &cmd, Best *reported, Best *wall, Best *cpu) {
    const Clock::time_point t0 = Clock::now();
    const double c0 = ChildrenCpuMs();
    const sbtest::ToolResult r = sbtest::RunTool(cmd);
    const double w = Millis(t0, Clock::now());
    cpu->Add(ChildrenCpuMs() - c0);
    if (r.exit_code != 0) {
        std::fprintf(stderr, "opj_compress failed: %s\n", r.output.c_str());
        return false;
    }
    const size_t at = r.output.find("encode time:");
    reported->Add(at == std::string::npos ? -1 : std::atof(r.output.c_str() + at + 12));
    wall->Add(w);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string page =
        argc > 1 ? argv[1] : "pages/kraken-manuscript-170025120000003_0074.jpg";
    const uint32_t exponent = argc > 2 ? uint32_t(std::atoi(argv[2])) : 6;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string path = page.find('/') == 0 ? page : sbtest::TestDataPath(page);
    sbtest::Image img;
    std::string error;
    if (!sbtest::LoadImageFile(path, img, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::printf("page %s: %u x %u, %u component(s), code-blocks %u x %u\n", page.c_str(), img.width,
                img.height, img.channels, 1u << exponent, 1u << exponent);

    jp2harness::CodingOptions o;
    o.xcb = o.ycb = uint8_t(exponent);
    sbtest::TempDir dir;
    const std::string pnm = dir.File(img.channels == 1 ? "page.pgm" : "page.ppm");
    const std::string out = dir.File("opj.j2k");
    if (!sbtest::WritePnm(pnm, img)) {
        std::fprintf(stderr, "cannot write %s\n", pnm.c_str());
        return 1;
    }
    const bool opj = sbtest::HaveTool("opj_compress");
    const std::string side = std::to_string(1u << exponent);
    const std::string cmd = "opj_compress -i " + sbtest::ShellQuote(pnm) + " -o " +
                            sbtest::ShellQuote(out) + " -n 1 -threads 1 -b " + side + "," + side +
                            (img.channels == 3 ? " -mct 0" : "");
    // The two coders take turns, so that a change of machine load hits both alike.
    Best ours, ours_cpu, reported, wall, opj_cpu;
    size_t bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        if (!TimeHarness(img, o, &ours, &ours_cpu, &bytes)) return 1;
        if (opj && !TimeOpenJpeg(cmd, &reported, &wall, &opj_cpu)) return 1;
    }
    std::printf("sparrowbinder  %9.1f ms  %zu bytes (%.1f ms CPU)\n", ours.ms, bytes, ours_cpu.ms);
    if (!opj || reported.ms < 0) {
        std::printf("opj_compress   not available\n");
        return 0;
    }
    std::printf("opj_compress   %9.1f ms  %zu bytes (its encode time; %.1f ms wall, %.1f ms CPU)\n",
                reported.ms, sbtest::ReadFileBytes(out).size(), wall.ms, opj_cpu.ms);
    std::printf("ratio          %9.2f (goal <= 0.60; %.2f by CPU time)\n", ours.ms / reported.ms,
                ours_cpu.ms / opj_cpu.ms);
    return 0;
}
