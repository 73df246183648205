// Whole-page JPEG 2000 encoding against OpenJPEG and Grok: wall time, CPU time and peak memory
// of three child processes coding the same PNM file in turns, best of N, in three cases with the
// same settings for every coder (one tile, 5 levels, 64 x 64 code-blocks, default precincts):
// lossless 5/3 (RCT on colour pages), 9/7 at ratio 40 in one layer (ICT on colour pages), and
// 9/7 at ratio 40 in 5 layers. Our coder runs as this program in child mode, through the public
// Start, SetProp, Image and End calls only, reading each row from the PNM file when asked and
// writing the codestream to a file. Lossy outputs are decoded with opj_decompress for their PSNR;
// our lossless output is checked to decode exactly.
//
// Usage: jp2_encode_bench [-n repeats] [--all | page ...]
//   Pages are paths or relative to the shared test data; the default is the grey manuscript and
//   the colour scan the goals were set on, --all takes every page of the test data's pages
//   folder. Per page and case it prints each coder's figures and our ratios against the goals,
//   then per case the median and the worst page of every ratio.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/child_launch.h"
#include "jp2_compress.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Cases and goals

enum Case { kLossless, kRatio40, kLayers5, kCaseCount };
const char *const kCaseNames[kCaseCount] = {"lossless", "ratio40", "5 layers"};

constexpr uint32_t kLevels = 5;
constexpr uint32_t kCblkSide = 64;
constexpr uint32_t kRatio = 40;
constexpr uint32_t kLayers = 5;

// Goals: wall time at most half of OpenJPEG's and below Grok's, peak memory at most a quarter
// of OpenJPEG's, lossless size within 1 % of OpenJPEG's, lossy PSNR at least OpenJPEG's.
constexpr double kWallGoalOpj = 0.5;
constexpr double kWallGoalGrk = 1.0;
constexpr double kRssGoalOpj = 0.25;
constexpr double kSizeGoalOpj = 1.01;
constexpr double kPsnrGoal = 0.0;
// PSNRs are compared only between outputs of about the same size: a page that needs less than
// the target is coded smaller by one coder and at the full target by another.
constexpr double kSameSize = 0.02;

// The peers' options for the same settings.
std::string PeerOptions(Case c) {
    std::string o = "-n " + std::to_string(kLevels + 1) + " -b " + std::to_string(kCblkSide) + "," +
                    std::to_string(kCblkSide);
    if (c == kRatio40) o += " -I -r " + std::to_string(kRatio);
    if (c == kLayers5) {
        o += " -I -r ";
        for (uint32_t l = 0; l < kLayers; ++l)
            o += std::to_string(kRatio << (kLayers - 1 - l)) + (l + 1 < kLayers ? "," : "");
    }
    return o;
}

// ---------------------------------------------------------------------------------------------
// Child mode: our coder on a PNM file, row by row

// A P5 or P6 file of 8-bit samples read one row at a time.
struct PnmRows {
    int fd = -1;
    uint32_t width = 0, height = 0, channels = 0;
    uint64_t data_offset = 0;
    std::vector<uint8_t> row;  // one row of interleaved samples
    int64_t row_y = -1;        // the row it holds
    int32_t error = 0;
};

// Reads the header (comments included, as netpbm has them) and opens the file for the rows.
bool OpenPnm(const char *path, PnmRows *p) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    sbtest::PnmHeader head;
    const bool read = sbtest::ReadPnmHeader(f, &head);
    std::fclose(f);
    if (!read || head.maxval != 255 || head.width == 0 || head.height == 0) return false;
    p->fd = open(path, O_RDONLY);
    if (p->fd < 0) return false;
    p->channels = head.channels;
    p->width = head.width;
    p->height = head.height;
    p->data_offset = uint64_t(head.data_offset);
    p->row.resize(size_t(p->width) * p->channels);
    return true;
}

int32_t Rows(void *row, uint32_t component, uint32_t y, uint32_t x, uint32_t width,
             JP2_Value user) {
    auto *p = reinterpret_cast<PnmRows *>(user);
    if (p->row_y != int64_t(y)) {
        const uint64_t at = p->data_offset + uint64_t(y) * p->row.size();
        if (pread(p->fd, p->row.data(), p->row.size(), off_t(at)) != ssize_t(p->row.size()))
            return p->error = -1;
        p->row_y = y;
    }
    uint8_t *out = static_cast<uint8_t *>(row);
    const uint8_t *in = p->row.data() + size_t(x) * p->channels + component;
    if (p->channels == 1) {
        std::memcpy(out, in, width);
    } else {
        for (uint32_t i = 0; i < width; ++i) out[i] = in[size_t(i) * 3];
    }
    return 0;
}

int32_t Write(const void *bytes, uint32_t offset, uint32_t count, JP2_Value user) {
    const int fd = int(user);
    return pwrite(fd, bytes, count, off_t(offset)) == ssize_t(count) ? 0 : -1;
}

int32_t SetAll(JP2_Compressor *h, int32_t id, JP2_Value v) {
    return JP2_Compress_SetProp(h, id, v, -1, -1);
}

// Codes the PNM into a bare codestream; 0 or the failing call's code.
int RunChild(Case c, const char *in, const char *out) {
    PnmRows src;
    if (!OpenPnm(in, &src)) return 2;
    const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 2;
    JP2_Compressor *h = nullptr;
    int32_t rc = JP2_Compress_Start(&h, nullptr, 0, nullptr, 0, int32_t(src.channels));
    const uint64_t raw = uint64_t(src.width) * src.height * src.channels;
    for (uint32_t k = 0; rc == 0 && k < src.channels; ++k) {
        rc = JP2_Compress_SetProp(h, JP2_PROP_WIDTH, src.width, -1, int32_t(k));
        if (rc == 0) rc = JP2_Compress_SetProp(h, JP2_PROP_HEIGHT, src.height, -1, int32_t(k));
    }
    const JP2_Value colour = src.channels == 3 ? JP2_COLOR_SRGB : JP2_COLOR_GREY;
    const struct {
        int32_t id;
        JP2_Value value;
    } props[] = {
        {JP2_PROP_BITDEPTH, 8},
        {JP2_PROP_FILE_FORMAT, JP2_FORMAT_CODESTREAM},
        {JP2_PROP_COLOR_SPACE, colour},
        {JP2_PROP_LEVELS, kLevels},
        {JP2_PROP_CBLK_WIDTH, kCblkSide},
        {JP2_PROP_CBLK_HEIGHT, kCblkSide},
        {JP2_PROP_REVERSIBLE, c == kLossless ? 1u : 0u},
        {JP2_PROP_TARGET_SIZE, c == kLossless ? 0 : JP2_Value(raw / kRatio)},
        {JP2_PROP_LAYERS, c == kLayers5 ? kLayers : 1u},
        {JP2_PROP_INPUT_CALLBACK, reinterpret_cast<JP2_Value>(&Rows)},
        {JP2_PROP_INPUT_USER, reinterpret_cast<JP2_Value>(&src)},
        {JP2_PROP_WRITE_CALLBACK, reinterpret_cast<JP2_Value>(&Write)},
        {JP2_PROP_WRITE_USER, JP2_Value(fd)},
    };
    for (const auto &p : props) {
        if (rc != 0) break;
        rc = SetAll(h, p.id, p.value);
        if (rc != 0) std::fprintf(stderr, "property %d: %d\n", p.id, rc);
    }
    if (rc == 0) rc = JP2_Compress_Image(h);
    const int32_t end = h ? JP2_Compress_End(h) : 0;
    if (rc == 0) rc = end;
    close(fd);
    close(src.fd);
    if (rc != 0) std::fprintf(stderr, "coding failed: %d\n", rc);
    return rc == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Parent: child processes timed by wait4

struct Run {
    double wall = 0, cpu = 0;  // seconds
    double rss = 0;            // MB
};

// Linux carries a process's peak RSS across exec, and a child forked from a large process
// starts with that process's pages, so the coders are not started from this program once it
// holds page images: a launcher forked at start-up, while it is small, runs them and reports.
struct Launcher {
    int requests = -1, replies = -1;
};

bool ReadAll(int fd, void *data, size_t n) {
    auto *p = static_cast<uint8_t *>(data);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool WriteAll(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Runs one command line (NUL-separated arguments) with its output to /dev/null; false on
// failure.
bool RunCommand(const std::vector<char> &line, Run *run) {
    std::vector<char *> argv;
    for (size_t at = 0; at < line.size(); at += std::strlen(&line[at]) + 1)
        argv.push_back(const_cast<char *>(&line[at]));
    argv.push_back(nullptr);
    rusage ru{};
    const auto t0 = std::chrono::steady_clock::now();
    const int status = sbbench::Spawn(argv.data(), "/dev/null", &ru);
    run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto secs = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    run->cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
    run->rss = double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return status == 0;
}

// The launcher's loop: a length, the command line, then the reply of a status and a Run.
[[noreturn]] void LauncherLoop(int requests, int replies) {
    for (;;) {
        uint32_t length = 0;
        if (!ReadAll(requests, &length, sizeof length)) _exit(0);
        std::vector<char> line(length);
        if (!ReadAll(requests, line.data(), length)) _exit(0);
        Run run;
        const uint8_t ok = RunCommand(line, &run) ? 1 : 0;
        if (!WriteAll(replies, &ok, 1) || !WriteAll(replies, &run, sizeof run)) _exit(0);
    }
}

bool StartLauncher(Launcher *l) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        LauncherLoop(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    l->requests = down[1];
    l->replies = up[0];
    return true;
}

bool Spawn(const Launcher &l, const std::vector<std::string> &args, Run *run) {
    std::vector<char> line;
    for (const std::string &a : args) line.insert(line.end(), a.c_str(), a.c_str() + a.size() + 1);
    const uint32_t length = uint32_t(line.size());
    uint8_t ok = 0;
    return WriteAll(l.requests, &length, sizeof length) &&
           WriteAll(l.requests, line.data(), line.size()) && ReadAll(l.replies, &ok, 1) &&
           ReadAll(l.replies, run, sizeof *run) && ok == 1;
}

enum Coder { kOurs, kOpj, kGrk, kCoderCount };
const char *const kCoderNames[kCoderCount] = {"ours", "opj_compress", "grk_compress"};

struct CoderResult {
    bool ok = false;
    Run best{1e30, 1e30, 1e30};  // each figure's best over the runs
    uint64_t size = 0;
    double psnr = 0;  // lossy cases; lossless: 1 when the output decodes exactly
};

std::vector<std::string> CoderArgs(Coder coder, Case c, const std::string &self,
                                   const std::string &in, const std::string &out) {
    if (coder == kOurs) return {self, "--child", std::to_string(int(c)), in, out};
    std::vector<std::string> args{coder == kOpj ? "opj_compress" : "grk_compress",
                                  "-i",
                                  in,
                                  "-o",
                                  out,
                                  coder == kOpj ? "-threads" : "-H",
                                  "1"};
    const std::string options = PeerOptions(c);
    size_t at = 0;
    while (at < options.size()) {
        const size_t end = options.find(' ', at);
        args.push_back(options.substr(at, end - at));
        at = end == std::string::npos ? options.size() : end + 1;
    }
    return args;
}

// The decoded output against the input: PSNR, or for lossless 1 when exact.
double Quality(const std::string &j2k, const sbtest::Image &img, const sbtest::TempDir &dir,
               bool lossless) {
    const std::string out = dir.File(img.channels == 1 ? "decoded.pgm" : "decoded.ppm");
    const sbtest::ToolResult r =
        sbtest::RunTool("opj_decompress -threads 1 -i " + sbtest::ShellQuote(j2k) + " -o " +
                        sbtest::ShellQuote(out));
    sbtest::Image decoded;
    if (r.exit_code != 0 || !sbtest::ReadPnm(out, decoded)) return -1;
    if (lossless) return sbtest::CompareExact(img, decoded).empty() ? 1 : 0;
    return sbtest::Psnr(img, decoded);
}

// Every coder on one page and case, taking turns, best of `repeats`.
void Measure(const Launcher &launcher, Case c, const std::string &self, const std::string &pnm,
             const sbtest::Image &img, const sbtest::TempDir &dir, int repeats,
             CoderResult results[kCoderCount]) {
    for (int i = 0; i < kCoderCount; ++i) results[i] = CoderResult{};
    bool failed[kCoderCount] = {};
    for (int r = 0; r < repeats; ++r) {
        for (int k = 0; k < kCoderCount; ++k) {
            if (failed[k]) continue;
            const std::string out = dir.File(std::string(kCoderNames[k]) + ".j2k");
            Run run;
            if (!Spawn(launcher, CoderArgs(Coder(k), c, self, pnm, out), &run)) {
                failed[k] = true;
                results[k].ok = false;
                continue;
            }
            CoderResult &res = results[k];
            res.ok = true;
            res.best.wall = std::min(res.best.wall, run.wall);
            res.best.cpu = std::min(res.best.cpu, run.cpu);
            res.best.rss = std::min(res.best.rss, run.rss);
            if (r + 1 == repeats) {
                res.size = sbtest::ReadFileBytes(out).size();
                if (k != kGrk && (c != kLossless || k == kOurs))
                    res.psnr = Quality(out, img, dir, c == kLossless);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Ratios against the goals

enum Ratio { kWallOpj, kWallGrk, kRssOpj, kSizeOpj, kPsnrGain, kRatioCount };
const char *const kRatioNames[kRatioCount] = {"wall/opj", "wall/grk", "rss/opj", "size/opj",
                                              "dPSNR dB"};
const double kGoals[kRatioCount] = {kWallGoalOpj, kWallGoalGrk, kRssGoalOpj, kSizeGoalOpj,
                                    kPsnrGoal};
// For all ratios but the PSNR gain smaller is better.
bool Better(Ratio r, double a, double b) {
    return r == kPsnrGain ? a > b : a < b;
}
bool Meets(Ratio r, double v) {
    if (r == kWallGrk) return v < kGoals[r];
    return r == kPsnrGain ? v >= kGoals[r] : v <= kGoals[r];
}

struct Ratios {
    bool have[kRatioCount] = {};
    double v[kRatioCount] = {};
};

Ratios RatiosOf(Case c, const CoderResult res[kCoderCount]) {
    Ratios q;
    const CoderResult &o = res[kOurs], &opj = res[kOpj], &grk = res[kGrk];
    if (!o.ok) return q;
    auto set = [&q](Ratio r, bool have, double v) {
        q.have[r] = have;
        q.v[r] = v;
    };
    set(kWallOpj, opj.ok, o.best.wall / opj.best.wall);
    set(kWallGrk, grk.ok, o.best.wall / grk.best.wall);
    set(kRssOpj, opj.ok, o.best.rss / opj.best.rss);
    set(kSizeOpj, opj.ok && c == kLossless, double(o.size) / double(opj.size));
    const bool same_size = opj.ok && std::fabs(double(o.size) / double(opj.size) - 1) <= kSameSize;
    set(kPsnrGain, same_size && c != kLossless && o.psnr > 0 && opj.psnr > 0, o.psnr - opj.psnr);
    return q;
}

void PrintPage(Case c, const std::string &name, const CoderResult res[kCoderCount],
               const Ratios &q) {
    std::printf("%-28s %-9s", name.substr(0, 28).c_str(), kCaseNames[c]);
    for (int k = 0; k < kCoderCount; ++k) {
        const CoderResult &r = res[k];
        if (!r.ok) {
            std::printf(" | %s failed", kCoderNames[k]);
            continue;
        }
        std::printf(" | %s %.2fs cpu %.2fs %.0fMB %.0fkB",
                    k == kOurs  ? "ours"
                    : k == kOpj ? "opj"
                                : "grk",
                    r.best.wall, r.best.cpu, r.best.rss, double(r.size) / 1000.0);
        if (c != kLossless && k != kGrk) std::printf(" %.2fdB", r.psnr);
        if (c == kLossless && k == kOurs) std::printf(" %s", r.psnr == 1 ? "exact" : "NOT EXACT");
    }
    std::printf("\n%38s", "");
    for (int r = 0; r < kRatioCount; ++r) {
        if (!q.have[r]) continue;
        std::printf(" %s %.3f %s", kRatioNames[r], q.v[r], Meets(Ratio(r), q.v[r]) ? "ok" : "MISS");
    }
    if (c != kLossless && !q.have[kPsnrGain]) std::printf(" dPSNR n/a (sizes differ)");
    std::printf("\n");
}

// Median and worst page of every ratio for one case.
void PrintSummary(Case c, const std::vector<Ratios> &all, const std::vector<std::string> &names) {
    std::printf("== %s over %zu pages\n", kCaseNames[c], all.size());
    for (int r = 0; r < kRatioCount; ++r) {
        std::vector<std::pair<double, size_t>> v;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].have[r]) v.push_back({all[i].v[r], i});
        if (v.empty()) continue;
        std::sort(v.begin(), v.end(),
                  [r](const auto &a, const auto &b) { return Better(Ratio(r), a.first, b.first); });
        const double median = v.size() % 2
                                  ? v[v.size() / 2].first
                                  : (v[v.size() / 2 - 1].first + v[v.size() / 2].first) / 2;
        const auto &worst = v.back();
        std::printf("   %-9s goal %s%.2f  median %.3f  worst %.3f (%s) %s\n", kRatioNames[r],
                    r == kPsnrGain  ? ">="
                    : r == kWallGrk ? "<"
                                    : "<=",
                    kGoals[r], median, worst.first, names[worst.second].c_str(),
                    Meets(Ratio(r), worst.first) ? "ok" : "MISS");
    }
}

std::vector<std::string> AllPages() {
    std::vector<std::string> pages;
    const std::string dir = sbtest::TestDataPath("pages");
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') pages.push_back("pages/" + std::string(e->d_name));
        closedir(d);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string Resolve(const std::string &page) {
    return access(page.c_str(), R_OK) == 0 ? page : sbtest::TestDataPath(page);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const int c = std::atoi(argv[2]);
        if (c < 0 || c >= kCaseCount) return 2;
        return RunChild(Case(c), argv[3], argv[4]);
    }
    sbbench::PinAndSay();
    Launcher launcher;
    if (!StartLauncher(&launcher)) return 1;
    int repeats = 3;
    std::vector<std::string> pages;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--all") == 0) {
            pages = AllPages();
        } else {
            pages.push_back(argv[i]);
        }
    }
    if (pages.empty())
        pages = {"pages/kraken-manuscript-170025120000003_0074.jpg",
                 "pages/ocrd-scribo-test-orig.tif"};
    for (const char *tool : {"opj_compress", "grk_compress", "opj_decompress"})
        if (!sbtest::HaveTool(tool)) std::fprintf(stderr, "%s is missing\n", tool);
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    sbtest::TempDir dir;
    std::vector<Ratios> ratios[kCaseCount];
    std::vector<std::string> names;
    for (const std::string &page : pages) {
        sbtest::Image img;
        std::string error;
        if (!sbtest::LoadImageFile(Resolve(page), img, &error) || img.depth != 8 ||
            (img.channels != 1 && img.channels != 3)) {
            std::fprintf(stderr, "%s: skipped %s\n", page.c_str(), error.c_str());
            continue;
        }
        const std::string pnm = dir.File(img.channels == 1 ? "page.pgm" : "page.ppm");
        if (!sbtest::WritePnm(pnm, img)) return 1;
        std::string name = page.substr(page.rfind('/') + 1);
        names.push_back(name);
        std::printf("%s: %u x %u, %s\n", name.c_str(), img.width, img.height,
                    img.channels == 1 ? "grey" : "colour");
        for (int c = 0; c < kCaseCount; ++c) {
            CoderResult res[kCoderCount];
            Measure(launcher, Case(c), self, pnm, img, dir, repeats, res);
            const Ratios q = RatiosOf(Case(c), res);
            ratios[c].push_back(q);
            PrintPage(Case(c), name, res, q);
            std::fflush(stdout);
        }
    }
    for (int c = 0; c < kCaseCount; ++c) PrintSummary(Case(c), ratios[c], names);
    return 0;
}
