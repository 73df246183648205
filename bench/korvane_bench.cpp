// korvane's throughput: the shared JPEG and TIFF pages converted as one korvane process per file
// and as one batch run in process, for PDF 1.4, PDF 1.5 and JPM output (pages per second, the
// whole run, the median page); then one page copied into a 100-page TIFF with tiffcp against
// 100 runs of the single page, for PDF and JPM output (the goal is at most 5 % more); last, TIFFs
// of 1,000 and 10,000 one-pixel pages, walked page by page through the image source (median and
// worst page) and converted whole, where ten times the pages should take at most 12 times as long.
//
//   korvane_bench [folder of pages]   (default: the shared test data's pages)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tiffio.h>

#include "app/batch_driver.h"
#include "engine/compress_main.h"
#include "engine/image_source.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLongDocumentPages = 100;
constexpr double kLongDocumentGoal = 1.05;
constexpr double kMedianPageGoal = 0.18;
constexpr uint32_t kShortTiffPages = 1000;
constexpr uint32_t kLongTiffPages = 10000;
constexpr double kLongTiffGoal = 12.0;
// Each long-TIFF figure is the best of this many runs, so that a first run's cold caches do not
// weigh on the short file alone.
constexpr int kLongTiffRuns = 3;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs korvane as its own process; its exit status.
int RunProcess(const std::vector<std::string> &args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(SB_KORVANE));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(SB_KORVANE, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pages in a file as the engine counts them: the pages of a run that converted it.
uint32_t RunInProcess(const std::vector<std::string> &args) {
    std::vector<const char *> argv = {"korvane"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    uint32_t pages = 0;
    if (CompressMain(static_cast<int>(argv.size()), argv.data(), nullptr, &pages) != 0) return 0;
    return pages;
}

struct Output {
    const char *name;
    std::vector<std::string> options;
    const char *extension;
};

const Output kOutputs[] = {
    {"PDF 1.4", {"-pdf5"}, ".pdf"}, {"PDF 1.5", {"-pdf6"}, ".pdf"}, {"JPM", {}, ".jpm"}};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The inputs the engine converts: JPEG and TIFF files, linked into one folder under names it
// takes (".tiff" becomes ".tif").
std::vector<std::string> Inputs(const std::string &pages, const std::string &folder) {
    std::vector<std::string> inputs;
    fs::create_directories(folder);
    for (const auto &e : fs::directory_iterator(pages)) {
        std::string ext = e.path().extension().string();
        if (ext != ".jpg" && ext != ".tif" && ext != ".tiff") continue;
        if (ext == ".tiff") ext = ".tif";
        const std::string link = folder + "/" + e.path().stem().string() + ext;
        fs::create_symlink(fs::absolute(e.path()), link);
        inputs.push_back(link);
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void SharedPages(const std::vector<std::string> &inputs, const std::string &work) {
    std::printf("%-8s %-10s %6s %6s %9s %10s %12s\n", "output", "mode", "files", "pages", "seconds",
                "pages/s", "median page");
    for (const Output &out : kOutputs) {
        // One process per file, each timed; the median page is a file's time over its pages.
        const std::string folder = work + "/process";
        fs::create_directories(folder);
        std::vector<double> per_page;
        uint32_t pages = 0;
        size_t files = 0;
        double process_seconds = 0;
        for (const std::string &in : inputs) {
            std::vector<std::string> args = out.options;
            const std::string target = folder + "/" + fs::path(in).stem().string() + out.extension;
            args.insert(args.end(), {"-quiet", "-i", in, "-o", target});
            const auto one = Clock::now();
            if (RunProcess(args) != 0) continue;
            const double seconds = Seconds(one);
            // The page count comes from a second, untimed run in process.
            const uint32_t n = RunInProcess(args);
            if (n == 0) continue;
            ++files;
            pages += n;
            process_seconds += seconds;
            per_page.push_back(seconds / n);
        }
        fs::remove_all(folder);

        // One batch over the folder, in process.
        const std::string batch_out = work + "/batch";
        fs::create_directories(batch_out);
        std::string options;
        for (const std::string &o : out.options) options += o + " ";
        options += "-quiet";
        const auto batch_start = Clock::now();
        RunBatch(fs::path(inputs.front()).parent_path().string(), batch_out, "", options, kModeKeep,
                 0, 1, 0, 0, nullptr, nullptr, CompressMainCounted);
        const double batch_seconds = Seconds(batch_start);
        fs::remove_all(batch_out);

        std::printf("%-8s %-10s %6zu %6u %9.2f %10.2f %10.3f s\n", out.name, "process", files,
                    pages, process_seconds, pages / process_seconds, Median(per_page));
        std::printf("%-8s %-10s %6zu %6u %9.2f %10.2f %12s\n", out.name, "batch", files, pages,
                    batch_seconds, pages / batch_seconds, "");
    }
    std::printf("median page goal: %.2f s\n\n", kMedianPageGoal);
}

void LongDocument(const std::string &pages, const std::string &work) {
    const std::string single = work + "/one.tif", long_tiff = work + "/hundred.tif";
    const std::string source = pages + "/leptonica-breviar.38.150.jpg";
    std::string command = "convert '" + source + "' -compress lzw '" + single + "' && tiffcp";
    for (int i = 0; i < kLongDocumentPages; ++i) command += " '" + single + "'";
    command += " '" + long_tiff + "'";
    if (std::system(command.c_str()) != 0) {
        std::printf("long document: convert or tiffcp failed\n");
        return;
    }
    std::printf("%-8s %14s %14s %8s\n", "output", "100 x 1 page", "100-page file", "ratio");
    for (const Output &out : kOutputs) {
        const std::string target = work + "/long" + out.extension;
        std::vector<std::string> one = out.options, hundred = out.options;
        one.insert(one.end(), {"-quiet", "-i", single, "-o", target});
        hundred.insert(hundred.end(), {"-quiet", "-i", long_tiff, "-o", target});
        auto start = Clock::now();
        for (int i = 0; i < kLongDocumentPages; ++i) RunInProcess(one);
        const double singles = Seconds(start);
        start = Clock::now();
        const uint32_t n = RunInProcess(hundred);
        const double whole = Seconds(start);
        std::printf("%-8s %12.2f s %12.2f s %8.3f%s\n", out.name, singles, whole, whole / singles,
                    n == kLongDocumentPages ? "" : " (run failed)");
    }
    std::printf("goal: ratio at most %.2f\n", kLongDocumentGoal);
}

// A TIFF of the given number of one-pixel grey pages, written with libtiff.
bool WriteOnePixelPages(const std::string &path, uint32_t pages) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) return false;
    uint8_t pixel = 0x80;
    bool ok = true;
    for (uint32_t i = 0; i < pages && ok; ++i) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        ok = TIFFWriteScanline(t, &pixel, 0, 0) == 1 && TIFFWriteDirectory(t) == 1;
    }
    TIFFClose(t);
    return ok;
}

struct Walk {
    double seconds = 0, median = 0, worst = 0;
    bool ok = false;
};

// Opens the TIFF in the image source and selects every page in order, reading its rows: the
// whole time, and the median and worst time of one page.
Walk WalkPages(const std::string &path) {
    Walk w;
    ImageSource *s = nullptr;
    if (CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 0) != 0) return w;
    std::vector<double> per_page;
    const auto start = Clock::now();
    w.ok = OpenImageSource(s, path.c_str()) == 0;
    for (uint32_t page = 0; w.ok && page < s->page_count; ++page) {
        const auto one = Clock::now();
        w.ok = SelectTiffPage(s, page) == 0;
        for (uint32_t y = 0; w.ok && y < s->height; ++y) w.ok = ReadImageRow(s, y) == 0;
        per_page.push_back(Seconds(one));
    }
    w.seconds = Seconds(start);
    CloseImageSource(&s);
    w.median = Median(per_page);
    w.worst = per_page.empty() ? 0 : *std::max_element(per_page.begin(), per_page.end());
    return w;
}

void LongTiff(const std::string &work) {
    const std::string short_tiff = work + "/pages-1000.tif", long_tiff = work + "/pages-10000.tif";
    if (!WriteOnePixelPages(short_tiff, kShortTiffPages) ||
        !WriteOnePixelPages(long_tiff, kLongTiffPages)) {
        std::printf("long TIFF: libtiff could not write the files\n");
        return;
    }
    const auto best_walk = [](const std::string &path) {
        Walk best = WalkPages(path);
        for (int i = 1; i < kLongTiffRuns; ++i) {
            const Walk w = WalkPages(path);
            if (w.seconds < best.seconds) best = w;
        }
        return best;
    };
    const Walk a = best_walk(short_tiff), b = best_walk(long_tiff);
    std::printf("\n%-14s %12s %12s %8s %14s %14s\n", "pages of 1x1", "1,000", "10,000", "ratio",
                "median page", "worst page");
    std::printf("%-14s %10.3f s %10.3f s %8.2f %9.1f/%.1f us %9.1f/%.1f us%s\n", "image source",
                a.seconds, b.seconds, b.seconds / a.seconds, a.median * 1e6, b.median * 1e6,
                a.worst * 1e6, b.worst * 1e6, a.ok && b.ok ? "" : " (a page failed)");
    for (const Output &out : kOutputs) {
        const std::string target = work + "/pages" + out.extension;
        std::vector<std::string> one = out.options, ten = out.options;
        one.insert(one.end(), {"-quiet", "-i", short_tiff, "-o", target});
        ten.insert(ten.end(), {"-quiet", "-i", long_tiff, "-o", target});
        double t1 = 0, t10 = 0;
        bool ok = true;
        for (int i = 0; i < kLongTiffRuns; ++i) {
            auto start = Clock::now();
            ok = RunInProcess(one) == kShortTiffPages && ok;
            const double s1 = Seconds(start);
            start = Clock::now();
            ok = RunInProcess(ten) == kLongTiffPages && ok;
            const double s10 = Seconds(start);
            t1 = i == 0 ? s1 : std::min(t1, s1);
            t10 = i == 0 ? s10 : std::min(t10, s10);
        }
        std::printf("%-14s %10.3f s %10.3f s %8.2f%s\n", out.name, t1, t10, t10 / t1,
                    ok ? "" : " (run failed)");
    }
    std::printf("goal: ratio at most %.0f\n", kLongTiffGoal);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string pages = argc > 1 ? argv[1] : SB_TESTDATA_DIR "/pages";
    if (!fs::is_directory(pages)) {
        std::fprintf(stderr, "no pages folder %s\n", pages.c_str());
        return 1;
    }
    char work_template[] = "/tmp/korvane_bench_XXXXXX";
    const char *work = mkdtemp(work_template);
    if (work == nullptr) return 1;
    const std::vector<std::string> inputs = Inputs(pages, std::string(work) + "/in");
    SharedPages(inputs, work);
    LongDocument(pages, work);
    LongTiff(work);
    fs::remove_all(work);
    return 0;
}
