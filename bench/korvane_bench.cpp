// korvane's throughput: the shared JPEG and TIFF pages converted as one korvane process per file
// and as one batch run in process, for PDF 1.4, PDF 1.5 and JPM output (pages per second, the
// whole run, the median page); then one page copied into a 100-page TIFF with tiffcp against
// 100 runs of the single page, for PDF and JPM output (the goal is at most 5 % more).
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

#include "app/batch_driver.h"
#include "engine/compress_main.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLongDocumentPages = 100;
constexpr double kLongDocumentGoal = 1.05;
constexpr double kMedianPageGoal = 0.18;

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
                 0, 1, 0, 0, nullptr, nullptr, CompressMain);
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
    fs::remove_all(work);
    return 0;
}
