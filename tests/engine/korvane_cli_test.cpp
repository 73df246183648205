// The korvane command line: help and version, the run's message on stderr, exit statuses.
#include "engine/korvane_cli.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/compress_main.h"
#include "engine/engine_options.h"
#include "engine/raster_file.h"
#include "support/folder_listing.h"
#include "support/tools.h"

namespace {

// Captures what a run writes to its two streams.
struct Streams {
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    ~Streams() {
        std::fclose(out);
        std::fclose(err);
    }
    static std::string Text(FILE *f) {
        std::string text;
        std::rewind(f);
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
        return text;
    }
};

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

RunResult RunKorvane(const std::vector<const char *> &args, KorvaneEngine engine,
                     int (*abort_callback)(void) = nullptr) {
    Streams s;
    std::vector<const char *> argv = {"korvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = KorvaneRun(static_cast<int>(argv.size()), argv.data(), engine,
                                  abort_callback, s.out, s.err);
    return {status, Streams::Text(s.out), Streams::Text(s.err)};
}

// The engine's own option parser, stopping before any input is opened.
int ParseOnly(int argc, const char *const *argv, int (*)(void), uint32_t *, char *message) {
    EngineOptions options;
    const int rc = ParseOptions(&options, argc, argv, message);
    CloseImageSource(&options.image_source);
    return rc;
}

int g_engine_calls = 0;
int CountCalls(int, const char *const *, int (*)(void), uint32_t *, char *) {
    ++g_engine_calls;
    return 0;
}

TEST(KorvaneCli, ExitStatusByClass) {
    const struct {
        int result;
        int status;
    } cases[] = {
        {0, kExitSuccess},
        {kEngineErrOptions, kExitOptions},
        {kEngineErrInput, kExitInput},
        // Image-source codes after the offset, both ends of the range and the colour refusal.
        {kEngineSourceHighest, kExitInput},
        {kSrcErrUnknownType - kEngineSourceOffset, kExitInput},
        {kEngineErrColour, kExitInput},
        {kEngineSourceLowest, kExitInput},
        // Just outside the range: not input failures.
        {-kEngineSourceOffset, kExitOther},
        {kEngineSourceLowest - 1, kExitOther},
        {kEngineErrOutput, kExitOutput},
        {kEngineErrAborted, kExitInterrupted},
        {-1, kExitOther},
        {-501, kExitOther},
    };
    for (const auto &c : cases) EXPECT_EQ(KorvaneExitStatus(c.result), c.status) << c.result;
}

TEST(KorvaneCli, HelpAndVersionGoToStdoutWithoutRunning) {
    g_engine_calls = 0;
    for (const char *arg : {"--help", "-h"}) {
        const RunResult r = RunKorvane({arg}, CountCalls);
        EXPECT_EQ(r.status, kExitSuccess) << arg;
        EXPECT_EQ(r.out.rfind("Usage: korvane", 0), 0u) << arg;
        EXPECT_NE(r.out.find("-pdf6"), std::string::npos) << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
    const RunResult v = RunKorvane({"--version"}, CountCalls);
    EXPECT_EQ(v.status, kExitSuccess);
    EXPECT_EQ(v.out.rfind("korvane ", 0), 0u);
    EXPECT_EQ(v.out.back(), '\n');
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(g_engine_calls, 0);
    // Only the first argument asks for them: elsewhere the token belongs to the engine.
    RunKorvane({"-label", "-h"}, CountCalls);
    EXPECT_EQ(g_engine_calls, 1);
}

TEST(KorvaneCli, OptionErrorsPrintTheParsersMessageOnStderr) {
    const struct {
        std::vector<const char *> args;
        const char *message;
    } cases[] = {
        {{}, "\tPlease specify an input file using the -i option\n"},
        {{"-i", "in.tif"}, "\tPlease specify an output file using the -o option\n"},
        {{"-x"}, "\tUnrecognised option \"-x\".\n"},
        {{"--HELP"}, "\tUnrecognised option \"--HELP\".\n"},
        {{"-i", "a.tif", "-o", "b.pdf", "-dpi", "50"},
         "\tThe option -dpi must be followed by an integer between 75 and 1200.\n"},
        {{"-i", "a.tif", "-o"}, "\tThe option -o must be followed by the output file name.\n"},
    };
    for (const auto &c : cases) {
        const RunResult r = RunKorvane(c.args, ParseOnly);
        EXPECT_EQ(r.status, kExitOptions) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// "-s image" keeps a page's background alone, so beside an option that switches the background
// off it would leave a page no layer: the real engine refuses the pair with the other options,
// naming it, before the input is opened or the output touched.
TEST(KorvaneCli, ImageSegmentationWithoutABackgroundIsRefusedFirst) {
    sbtest::TempDir dir;
    const std::string input = dir.File("never-opened.pgm"), output = dir.File("old.jpm");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(sbtest::WriteFileBytes(output, old));
    const struct {
        std::vector<const char *> pair;
        std::string named;
    } cases[] = {
        {{"-c", "text", "-s", "image"}, "-c text"},
        {{"-s", "image", "-c", "ctext"}, "-c ctext"},
        {{"-s", "image", "-b", "0"}, "-b 0"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> args = {"-i", input.c_str(), "-o", output.c_str()};
        args.insert(args.end(), c.pair.begin(), c.pair.end());
        const RunResult r = RunKorvane(args, CompressMainWithMessage);
        EXPECT_EQ(r.status, kExitOptions) << c.named;
        EXPECT_EQ(r.err, "\tThe option -s image cannot be used with " + c.named +
                             ":\n\timage segmentation keeps only the background, which " + c.named +
                             " switches off.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(sbtest::ReadFileBytes(output), old);
        EXPECT_EQ(sbtest::Listing(dir.path()), std::vector<std::string>{"old.jpm"});
    }
}

int g_abort_calls = 0;
int AbortNow() {
    ++g_abort_calls;
    return 1;
}

// Polls the abort callback once per page as the page loop does.
int TwoPages(int, const char *const *, int (*abort_callback)(void), uint32_t *pages,
             char *message) {
    for (uint32_t page = 1; page <= 2; ++page) {
        if (abort_callback != nullptr && abort_callback() != 0) return kEngineErrAborted;
        *pages = page;
    }
    std::snprintf(message, kMessageSize, "never shown on success\n");
    return 0;
}

int FailsWithMessage(int, const char *const *, int (*)(void), uint32_t *, char *message) {
    std::snprintf(message, kMessageSize, "\tCan not open input file  %s.\n", "x.tif");
    return -kEngineSourceOffset - 2;
}

TEST(KorvaneCli, RunResultsAndMessages) {
    RunResult r = RunKorvane({"-i", "a", "-o", "b"}, TwoPages);
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.err, "");

    g_abort_calls = 0;
    r = RunKorvane({"-i", "a", "-o", "b"}, TwoPages, AbortNow);
    EXPECT_EQ(r.status, kExitInterrupted);
    EXPECT_EQ(g_abort_calls, 1);
    EXPECT_EQ(r.err, "");

    r = RunKorvane({"-i", "x.tif", "-o", "b"}, FailsWithMessage);
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.err, "\tCan not open input file  x.tif.\n");
}

// The manual page names every option the help text lists, and groff renders it without a
// warning.
TEST(KorvaneCli, ManualPageCoversTheHelp) {
    const std::string page_path = std::string(SB_SOURCE_DIR) + "/engine/korvane.1";
    const auto bytes = sbtest::ReadFileBytes(page_path);
    ASSERT_FALSE(bytes.empty());
    // The page's text with its escaped hyphens and font changes taken out.
    std::string page;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 1 < bytes.size() && bytes[i + 1] == '-') continue;
        if (bytes[i] == '\\' && i + 2 < bytes.size() && bytes[i + 1] == 'f') {
            i += 2;
            continue;
        }
        page += static_cast<char>(bytes[i]);
    }
    Streams s;
    PrintKorvaneHelp(s.out);
    std::vector<std::string> options;
    std::istringstream help(Streams::Text(s.out));
    for (std::string line; std::getline(help, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        // "  -pdf5, -pdf        ...": the names before the first value or description.
        std::istringstream words(line);
        for (std::string w; words >> w && w[0] == '-';) {
            if (w.back() == ',') w.pop_back();
            options.push_back(w);
        }
    }
    EXPECT_GT(options.size(), 20u);
    for (const std::string &o : options) {
        bool found = false;
        for (size_t at = page.find(o); at != std::string::npos && !found; at = page.find(o, at + 1))
            found = at + o.size() == page.size() ||
                    !std::isalnum(static_cast<unsigned char>(page[at + o.size()]));
        EXPECT_TRUE(found) << o << " is missing from the manual page";
    }
    if (!sbtest::HaveTool("groff")) {
        if (sbtest::UnderCi()) FAIL() << "missing tool under CI: groff";
        return;
    }
    const sbtest::ToolResult r =
        sbtest::RunTool("groff -ww -man -z " + sbtest::ShellQuote(page_path));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "");
}

}  // namespace
