/*
 * Turns a conversion engine, passed in as a function pointer, into a command with texts, messages
 * and a process exit status. A first argument asking for help or the version is answered here and
 * the engine never starts. Otherwise the engine runs once, and its result goes to
 * KorvaneExitStatus unless a late signal decides the status first. No state is kept between calls:
 * signals are learned through two callbacks, and at most one of them is asked in a run.
 */
#include "engine/korvane_cli.h"

#include <cstring>

#include "engine/engine_options.h"

#ifndef SB_VERSION
// Must be a string literal, quotes included, because PrintKorvaneVersion joins it to its
// neighbours at compile time.
#define SB_VERSION "unknown"
#endif

namespace {

// Whether an exit status can carry signal_number above kExitSignalBase.
bool Carried(int signal_number) {
    // The sum with the base stays within 255, the most that an eight-bit exit status holds; zero
    // and negative values mean no signal.
    return signal_number > 0 && signal_number <= kExitSignalHighest;
}

}  // namespace

int KorvaneExitStatus(int result, int stop_signal) {
    if (result == 0) return kExitSuccess;
    if (result == kEngineErrOptions) return kExitOptions;
    if (result == kEngineErrInput) return kExitInput;
    // Both ends belong to the range, -19999 to -10001: -10020 gives kExitInput, while -10000 and
    // -20000 fall through to kExitOther.
    if (result <= kEngineSourceHighest && result >= kEngineSourceLowest) return kExitInput;
    if (result == kEngineErrOutput) return kExitOutput;
    if (result == kEngineErrAborted)
        return Carried(stop_signal) ? kExitSignalBase + stop_signal : kExitInterrupted;
    return kExitOther;
}

namespace {

// The statuses at the end repeat the kExit constants by hand, so a change to either must be made
// in both.
constexpr const char kHelpText[] =
    "Usage: korvane [options] -i <input> -o <output>\n"
    "Compresses a scanned page image (TIFF, JPEG, BMP, PGM, PPM) into a JPM or PDF document.\n"
    "Without -pdf5 or -pdf6 the output is JPM.\n"
    "Option names and word values are read in any case.\n"
    "\n"
    "  -i <file>          input image (required)\n"
    "  -o <file>          output document (required); an existing file is replaced\n"
    "  -pdf5, -pdf        PDF 1.4 output, JPEG layers\n"
    "  -pdf6              PDF 1.5 output, JPEG 2000 layers\n"
    "  -q <1..10>         quality\n"
    "  -c <mode>          layers: all, image, ctext or text\n"
    "  -s <mode>          segmentation: auto, inv, text or image\n"
    "  -k <0..100>        text sensitivity, 0 chosen by quality\n"
    "  -quant <n|adapt>   constant threshold 0..255, or adaptive\n"
    "  -b <n>             background reduction factor, 0 or less: no background\n"
    "  -f <n>             foreground reduction factor, 0 or less: no foreground\n"
    "  -bi <fax|jp2>      text mask coder\n"
    "  -p <0..5>          preview size class, 0 none\n"
    "  -t <0..5>          thumbnail size class, 0 none\n"
    "  -label <text>      label of every page (JPM output)\n"
    "  -dpi <75..1200>    resolution of pages that state none\n"
    "  -skip              skip pages that cannot be read\n"
    "  -a                 add the pages to an existing JPM document\n"
    "  -quiet             no progress lines\n"
    "  -ocr               accepted, has no effect\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n"
    "\n"
    "Exit status: 0 success, 1 options refused, 2 input not readable or not supported,\n"
    "5 output not writable, 128 + n stopped by signal n (130 SIGINT, 143 SIGTERM, 129 SIGHUP),\n"
    "15 any other failure.\n";

// Looks at the first argument only, so a later "--help" goes to the engine with the rest.
bool IsArgument(int argc, const char *const *argv, const char *name) {
    return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], name) == 0;
}

}  // namespace

void PrintKorvaneHelp(FILE *out) {
    std::fputs(kHelpText, out);
}

void PrintKorvaneVersion(FILE *out) {
    std::fputs("korvane " SB_VERSION "\n", out);
}

int KorvaneRun(int argc, const char *const *argv, KorvaneEngine engine, int (*abort_callback)(void),
               FILE *out, FILE *err, int (*stop_signal)(void), int (*end_signal)(void)) {
    if (IsArgument(argc, argv, "--help") || IsArgument(argc, argv, "-h")) {
        PrintKorvaneHelp(out);
        std::fflush(out);
        return kExitSuccess;
    }
    if (IsArgument(argc, argv, "--version")) {
        PrintKorvaneVersion(out);
        std::fflush(out);
        return kExitSuccess;
    }
    char message[kMessageSize];
    // An engine that writes no message leaves an empty string, which the test after the run relies
    // on.
    message[0] = '\0';
    uint32_t pages = 0;
    const int result = engine(argc, argv, abort_callback, &pages, message);
    // Flushed before the message is written, so buffered output comes ahead of it where both
    // streams share a terminal.
    std::fflush(out);
    if (result != 0 && message[0] != '\0') std::fputs(message, err);
    // A signal held back while the output was made ends the run now that the output is whole.
    const int ending = result == 0 && end_signal != nullptr ? end_signal() : 0;
    if (Carried(ending)) std::fputs(kMsgEndedAfterOutput, err);
    std::fflush(err);
    // Returns here because result is 0 and KorvaneExitStatus would report plain success; with
    // ending 15 the status is 143.
    if (Carried(ending)) return kExitSignalBase + ending;
    const int signal_number =
        result == kEngineErrAborted && stop_signal != nullptr ? stop_signal() : 0;
    return KorvaneExitStatus(result, signal_number);
}
