/*
 * Carries a batch from one call of RunBatch down to single engine runs. RunBatch fills a
 * BatchContext, ConvertPath walks the input, and Convert names one output, rules out the refused
 * ones, runs the engine and logs the result before FinishInput may move or delete the input. The
 * context is shared by the whole recursion: stop ends the walk at every level, last_result keeps
 * the latest failure, and written and passed_over record what the run made itself. Files are
 * converted one after another, since each reuses the input and output slots of the same argument
 * vector.
 */
#include "app/batch_driver.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/platform.h"
#include "engine/file_paths.h"

namespace {

// Each text starts with a blank because the log line puts it straight after the number: -71 prints
// as "(error -71 cannot write/overwrite output data)".
struct CodeText {
    long code;
    const char *text;
};

constexpr CodeText kResultTexts[] = {
    {-10001, " cannot open image file"},
    {-10005, " cannot read image file"},
    {-10007, " memory allocation failure"},
    {-10009, " image file - wrong filename"},
    {-10011, " image file - invalid page"},
    {-10020, " unsupported image file type"},
    {-10021, " unsupported colorspace (CMYK, Lab, etc.)"},
    {-10022, " palettized images unsupported"},
    {-10050, " cannot open TIFF file"},
    {-10052, " unsupported TIFF compression type"},
    {-10053, " non interleaved TIFF images unsupported"},
    {-10054, " TIFF tiling unsupported"},
    {-10055, " unsupported TIFF colorspace (CMYK, Lab, etc.)"},
    {-10056, " unsupported samples per pixel"},
    {-10057, " unsupported bits per sample"},
    {-10070, " cannot open image file"},
    {-10071, " unsupported samples or bits per pixel"},
    {-10081, " unsupported colorspace (CMYK, Lab, etc.)"},
    {-10082, " unsupported bits per sample"},
    {-10083, " unsupported samples per pixel"},
    {-10091, " unsupported colorspace (CMYK, Lab, etc.)"},
    {-10092, " unsupported bits per sample"},
    {-10093, " unsupported samples per pixel"},
    {-19999, " unspecified error from image reading"},
    {-10, " invalid samples per pixel"},
    {-11, " invalid bits per pixel"},
    {-13, " invalid colorspace"},
    {-18, " invalid ICC color profile"},
    {-50, " error during image segmentation"},
    {-51, " error during compression"},
    {-70, " cannot read from file"},
    {-71, " cannot write/overwrite output data"},
    {-72, " memory allocation failure"},
    {-500, " unspecified error from image compression"},
    {-400, " unspecified error from PDF compression"},
};

void Log(BatchContext *c, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Log(BatchContext *c, const char *format, ...) {
    if (c->log == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(c->log, format, args);
    va_end(args);
    // Flushed after each entry, so the log is current while a long engine run follows and keeps
    // its lines if the process dies.
    std::fflush(c->log);
}

// True when the run is to end: stopped before, or the abort callback reports a stop now.
bool Stopped(BatchContext *c) {
    // A latch: once stop is set, the callback is not asked again and the abort line is not logged
    // a second time.
    if (c->stop) return true;
    if (c->abort_callback == nullptr || c->abort_callback() == 0) return false;
    Log(c, "%s abort (0)\n", TimeStamp().c_str());
    c->stop = true;
    return true;
}

// An empty folder gives the bare name, relative to the current folder; a separator in front would
// make it point at the root.
std::string Join(const std::string &folder, const std::string &name) {
    if (folder.empty() || IsPathSeparator(folder.back())) return folder + name;
    return folder + kPreferredPathSeparator + name;
}

// What the conversion line says of pages "-skip" left out: how many, and whether the input's list
// of pages broke off after the last page listed.
std::string LeftOutText(const EnginePageCounts &pages) {
    // With 3 pages compressed, 2 skipped and a broken list, listed is 5 and the text is ", 2 and
    // any after page 5 left out"; with none skipped it is ", any after page 3 left out".
    const unsigned long listed = static_cast<unsigned long>(pages.compressed) + pages.skipped;
    std::string text;
    if (pages.skipped > 0) text = ", " + std::to_string(pages.skipped);
    if (pages.list_broken)
        text += (text.empty() ? ", any" : " and any") + std::string(" after page ") +
                std::to_string(listed);
    return text.empty() ? text : text + " left out";
}

// The conversion line; an output that was refused gets its reason on a tab-led line after it.
void LogConversion(BatchContext *c, int rc, const EnginePageCounts &pages, const std::string &input,
                   const std::string &output, const char *reason) {
    const std::string stamp = TimeStamp();
    const char *prefix = rc == 0 ? "" : "error ";
    if (rc == 0 && pages.compressed > 0) {
        Log(c, "%s conv (%s%ld%s) %lu pages%s \"%s\" to \"%s\"\n", stamp.c_str(), prefix, long{rc},
            ResultText(rc), static_cast<unsigned long>(pages.compressed),
            LeftOutText(pages).c_str(), input.c_str(), output.c_str());
    } else {
        Log(c, "%s conv (%s%ld%s) \"%s\" to \"%s\"\n", stamp.c_str(), prefix, long{rc},
            ResultText(rc), input.c_str(), output.c_str());
    }
    if (reason != nullptr) Log(c, "\t%s\n", reason);
}

// Compares file identities, not path texts, so two spellings of one path can match. A path that
// cannot be identified counts as not contained.
bool Contains(const std::vector<FileId> &ids, const std::string &path) {
    FileId id;
    return IdentifyPath(path, &id) && std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Remember(std::vector<FileId> *ids, const std::string &path) {
    FileId id;
    if (IdentifyPath(path, &id)) ids->push_back(id);
}

// Moves or deletes a converted input as the mode says. Only an input whose output holds every
// one of its pages goes, and it is moved only into a folder (a link to one counts as one).
int FinishInput(const std::string &input, const std::string &move, const EnginePageCounts &pages,
                BatchContext *c) {
    // The higher bits are the skip flags of the folder walk: mode 0x0102 is a move with TIFF files
    // left out.
    const uint32_t action = c->mode & 0xFF;
    const bool whole = pages.skipped == 0 && !pages.list_broken;
    if (action == kModeMove) {
        const std::string target = Join(move, FileNamePart(input));
        // A move onto the input itself leaves it where it is.
        if (whole && SameFile(input, target)) {
            Log(c, "%s move (0) \"%s\" to \"%s\"\n", TimeStamp().c_str(), input.c_str(),
                target.c_str());
            return 0;
        }
        // The tests run left to right, so MovePath touches the file only when the output is whole
        // and the move folder exists.
        if (!whole || !StatPath(move).names_folder ||
            MovePath(input, target, c->overwrite_move != 0) != 0) {
            Log(c, "%s move (error %d cannot move file \"%s\" to \"%s\")\n", TimeStamp().c_str(),
                kBatchErrMove, input.c_str(), target.c_str());
            return kBatchErrMove;
        }
        Log(c, "%s move (0) \"%s\" to \"%s\"\n", TimeStamp().c_str(), input.c_str(),
            target.c_str());
    } else if (action == kModeDelete) {
        if (!whole || RemovePath(input.c_str()) != 0) {
            Log(c, "%s del  (error %d cannot delete \"%s\")\n", TimeStamp().c_str(),
                kBatchErrDelete, input.c_str());
            return kBatchErrDelete;
        }
        Log(c, "%s del  (0) \"%s\"\n", TimeStamp().c_str(), input.c_str());
    }
    return 0;
}

// The engine removes its own temporary file on an abort; an existing output stays untouched.
int LogAbort(const std::string &output, BatchContext *c) {
    // Ends the walk around this file, while the 0 returned below keeps an abort out of
    // last_result.
    c->stop = true;
    Log(c, "%s del  (0) removed uncomplete output file \"%s\"\n", TimeStamp().c_str(),
        output.c_str());
    Log(c, "%s abort (0)\n", TimeStamp().c_str());
    return 0;
}

}  // namespace

// A code without an entry gives an empty text, not null, because the result goes straight into a
// %s of the log line.
const char *ResultText(long code) {
    for (const CodeText &t : kResultTexts)
        if (t.code == code) return t.text;
    return "";
}

// White space separates tokens and there is no quoting, so an option value cannot contain a blank.
// "  -a  -b " gives "-a" from 2 to 4 and "-b" from 6 to 8; the search from 8 finds nothing more
// and ends the loop.
std::vector<std::string> SplitOptions(const std::string &options) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < options.size()) {
        const size_t start = options.find_first_not_of(" \t\r\n\v\f", at);
        if (start == std::string::npos) break;
        size_t end = options.find_first_of(" \t\r\n\v\f", start);
        if (end == std::string::npos) end = options.size();
        tokens.push_back(options.substr(start, end - start));
        at = end;
    }
    return tokens;
}

// Only a dot after the last separator starts an extension: with jpm set, "out.d" and "a.b.tif"
// give "out.d/a.b.jpm", while "out.d" and "scan" stay "out.d/scan".
std::string MakeOutputName(const std::string &folder, const std::string &name, int jpm) {
    std::string path = Join(folder, name);
    const size_t slash = path.find_last_of(kPathSeparators);
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.replace(dot, std::string::npos, jpm ? ".jpm" : ".pdf");
    return path;
}

// Decides for files met in a folder walk; a single file given as the input does not pass through
// here. With mode 0x0402, move plus kModeSkipJpeg, "a.JPG" gives 0 and "a.TIF" gives 1, as case is
// ignored.
int IsAcceptedInput(const std::string &path, uint32_t mode) {
    const std::string name = FileNamePart(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || name.size() - dot > 5) return 0;
    const char *ext = name.c_str() + dot;
    if (strcasecmp(ext, ".tif") == 0) return (mode & kModeSkipTiff) == 0;
    if (strcasecmp(ext, ".bmp") == 0) return (mode & kModeSkipBmp) == 0;
    if (strcasecmp(ext, ".jpg") == 0) return (mode & kModeSkipJpeg) == 0;
    if (strcasecmp(ext, ".ppm") == 0 || strcasecmp(ext, ".pgm") == 0)
        return (mode & kModeSkipPnm) == 0;
    return 0;
}

namespace {

// Why an output is refused before the engine runs: the reason line of its conversion line.
constexpr const char *kWrittenThisRun = "The output was written from another input in this run.";

// One file of a run. A file of a folder walk (walked) goes into the output folder only: where
// that path names no folder nothing is written.
int Convert(const std::string &input, const std::string &output, const std::string &move,
            bool walked, BatchContext *c) {
    // A stopped run returns 0, so the files it leaves unconverted do not count as failures.
    if (Stopped(c)) return 0;
    const PathInfo in = StatPath(input);
    if (!in.exists || in.names_folder) return kBatchErrInput;
    const PathInfo out_info = StatPath(output);
    // An empty output stands for the current folder. For a single file, an output that names no
    // folder is the file to write.
    const bool into_folder = output.empty() || out_info.names_folder;
    const std::string out_path = into_folder || walked
                                     ? MakeOutputName(output, FileNamePart(input), c->jpm_extension)
                                     : output;
    // The vector ends in "-i", input, "-o", output, so the slots are counted from the end whatever
    // the number of options: without options n is 5 and they are 2 and 4.
    const size_t n = c->args.size();
    c->args[n - 3] = input;
    c->args[n - 1] = out_path;
    int rc = 0;
    const char *reason = nullptr;
    EnginePageCounts pages;
    if (walked && !into_folder) {
        rc = kBatchErrOutput;
        reason = std::strerror(out_info.exists ? ENOTDIR : ENOENT);
    } else if (Contains(c->written, out_path)) {
        rc = kBatchErrOutput;
        reason = kWrittenThisRun;
    } else if (SameFile(input, out_path) || (StatPath(out_path).exists && !c->overwrite_output)) {
        // The input itself is refused even when overwriting is allowed, since writing the output
        // would destroy the source. No reason is set, so the log shows only the text of the code.
        rc = kBatchErrOutput;
    } else if (c->engine == nullptr) {
        rc = kBatchErrInput;
    } else {
        // Rebuilt for each file, because assigning the slots above can move the text these
        // pointers refer to.
        std::vector<const char *> argv;
        for (const std::string &a : c->args) argv.push_back(a.c_str());
        // The engine leaves the system's reason for an output failure in errno.
        errno = 0;
        rc = c->engine(static_cast<int>(argv.size()), argv.data(), c->abort_callback, &pages);
        if (rc == kBatchErrOutput && errno != 0) reason = std::strerror(errno);
        // Recorded only after a success, when there is a file to identify.
        if (rc == 0) Remember(&c->written, out_path);
    }
    // Tested before the conversion line is logged, as an abort gets its own lines instead.
    if (rc == kBatchErrAborted) return LogAbort(out_path, c);
    LogConversion(c, rc, pages, input, out_path, reason);
    // Only a result of 0 lets FinishInput touch the input. An error from there becomes the result
    // of the file although its output was written.
    if (rc != 0) return rc;
    return FinishInput(input, move, pages, c);
}

// Makes a subfolder for the walk; one the run made is never walked into.
void MakeRunFolder(const std::string &path, BatchContext *c) {
    // Only a folder reported as newly made is remembered, so an input subfolder that is also the
    // output folder is still walked. A failure is not reported here; Convert then refuses the
    // files bound for that folder.
    bool made = false;
    if (MakeFolder(path, &made) && made) Remember(&c->passed_over, path);
}

}  // namespace

int ConvertOneFile(const std::string &input, const std::string &output, const std::string &move,
                   BatchContext *c) {
    return Convert(input, output, move, false, c);
}

int ConvertPath(const std::string &input_path, const std::string &output_folder,
                const std::string &move_folder, BatchContext *c) {
    if (Stopped(c)) return 0;
    std::string input = input_path;
    // "in/" becomes "in", but a lone separator stays, since stripping it would turn the root into
    // an empty path.
    if (input.size() > 1 && IsPathSeparator(input.back())) input.pop_back();
    const PathInfo info = StatPath(input);
    if (!info.exists) return kBatchErrInput;
    if (info.hidden) return 0;
    if (!info.is_folder) {
        const int rc = ConvertOneFile(input, output_folder, move_folder, c);
        if (rc != 0) c->last_result = rc;
        return c->last_result;
    }
    std::vector<std::string> names;
    // The names are collected before the first conversion, so files this loop writes into the same
    // folder are not taken as inputs.
    if (!ListFolder(input, &names)) return kBatchErrInput;
    for (const std::string &name : names) {
        const std::string path = Join(input, name);
        const PathInfo entry = StatPath(path);
        if (entry.hidden) continue;
        int rc = 0;
        if (entry.is_folder && c->recurse) {
            // Tested before the subfolders are made, so a folder passed over gets no counterpart
            // in the output tree.
            if (Contains(c->passed_over, path)) continue;
            const std::string out_sub = Join(output_folder, name);
            const std::string move_sub = Join(move_folder, name);
            // Has to come before the descent, as a walked file is refused where its output folder
            // does not exist. The trees mirror the input: "in/a/x.tif" is written into "out/a".
            MakeRunFolder(out_sub, c);
            if ((c->mode & 0xFF) == kModeMove) MakeRunFolder(move_sub, c);
            rc = ConvertPath(path, out_sub, move_sub, c);
        } else if (entry.is_regular && IsAcceptedInput(path, c->mode)) {
            rc = Convert(path, output_folder, move_folder, true, c);
        }
        // A success does not clear an earlier failure, so the run returns its latest nonzero
        // result.
        if (rc != 0) c->last_result = rc;
        if (c->stop) break;
    }
    return c->last_result;
}

int RunBatch(const std::string &input, const std::string &output_folder,
             const std::string &move_folder, const std::string &options, uint32_t mode, int recurse,
             int overwrite_output, int overwrite_move, int outputs_beside_inputs,
             int (*abort_callback)(void), FILE *log, EngineEntry engine) {
    BatchContext c;
    c.args.push_back("korvane");
    for (std::string &t : SplitOptions(options)) {
        // Matches a prefix, so longer options that begin with "-pdf" choose the ".pdf" extension
        // too. The check precedes the push because the move leaves the token without its text.
        if (t.compare(0, 4, "-pdf") == 0) c.jpm_extension = 0;
        c.args.push_back(std::move(t));
    }
    c.args.insert(c.args.end(), {"-i", "", "-o", ""});
    c.mode = mode;
    c.recurse = recurse;
    c.overwrite_output = overwrite_output;
    c.overwrite_move = overwrite_move;
    c.log = log;
    c.abort_callback = abort_callback;
    c.engine = engine;
    std::string out = output_folder;
    if (outputs_beside_inputs) {
        const PathInfo info = StatPath(input);
        const size_t slash = input.find_last_of(kPathSeparators);
        // An input without a folder part gets its output in the current folder.
        out = info.is_folder ? input : slash == std::string::npos ? "" : input.substr(0, slash);
    }
    // With a folder input and outputs beside the inputs, this is the input folder itself. The walk
    // still runs, because ConvertPath tests passed_over for the entries it finds, not for the path
    // it is given.
    Remember(&c.passed_over, out);
    if ((mode & 0xFF) == kModeMove) Remember(&c.passed_over, move_folder);
    return ConvertPath(input, out, move_folder, &c);
}
