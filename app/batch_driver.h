// Runs the conversion engine over a file or a folder, names the outputs, logs every action and
// deletes or moves the inputs afterwards. An input is deleted or moved only once its output is
// a whole document with every page of it; a run never replaces an output it wrote itself, and
// a recursive walk never enters its own output or move folders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/platform.h"
#include "engine/page_counts.h"

// The engine's entry: argument vector, abort callback, out: what became of the input's pages
// (pages compressed, pages "-skip" passed over, a list of pages that broke off). A result of
// kBatchErrOutput comes back with errno holding the system's reason (0 for none); the log line
// gives it.
typedef int (*EngineEntry)(int argc, const char *const *argv, int (*abort_callback)(void),
                           EnginePageCounts *pages);

inline constexpr int kBatchErrInput = -70;  // input missing, or a folder for a file
// The output exists, is the input itself, was written earlier in the same run, or would go
// into a folder that is not there.
inline constexpr int kBatchErrOutput = -71;
inline constexpr int kBatchErrMemory = -72;
inline constexpr int kBatchErrAborted = -84;      // the engine saw the abort flag
inline constexpr int kBatchErrCannotRemove = -1;  // an aborted output could not be removed
// The input was not deleted, or not moved: the system refused, the move path names no folder,
// or the output lacks pages of the input.
inline constexpr int kBatchErrDelete = -5003;
inline constexpr int kBatchErrMove = -5004;

// Low byte of the mode: what happens to a converted input.
inline constexpr uint32_t kModeKeep = 0;
inline constexpr uint32_t kModeDelete = 1;
inline constexpr uint32_t kModeMove = 2;
// Kinds left out of a folder walk.
inline constexpr uint32_t kModeSkipTiff = 1u << 8;
inline constexpr uint32_t kModeSkipBmp = 1u << 9;
inline constexpr uint32_t kModeSkipJpeg = 1u << 10;
inline constexpr uint32_t kModeSkipPnm = 1u << 11;

struct BatchContext {
    std::vector<std::string> args;  // "korvane", options, "-i", input, "-o", output
    uint32_t mode = 0;
    int recurse = 0;
    int overwrite_output = 0;
    int overwrite_move = 0;
    int jpm_extension = 1;  // 1 ".jpm", 0 ".pdf"
    FILE *log = nullptr;
    int (*abort_callback)(void) = nullptr;
    EngineEntry engine = nullptr;
    bool stop = false;
    int last_result = 0;
    // Outputs this run wrote: a later input that maps onto one of them is refused, whatever
    // the overwrite setting says, since its input may be gone already.
    std::vector<FileId> written;
    // Folders a recursive walk passes over: the output and move folders given and every folder
    // the run made, so that a walk never converts its own outputs or moved inputs.
    std::vector<FileId> passed_over;
};

int RunBatch(const std::string &input, const std::string &output_folder,
             const std::string &move_folder, const std::string &options, uint32_t mode, int recurse,
             int overwrite_output, int overwrite_move, int outputs_beside_inputs,
             int (*abort_callback)(void), FILE *log, EngineEntry engine);
int ConvertPath(const std::string &input, const std::string &output_folder,
                const std::string &move_folder, BatchContext *context);
// Converts one file into output (a folder, or the output file itself) and then deletes it or
// moves it into the folder move as the mode says.
int ConvertOneFile(const std::string &input, const std::string &output, const std::string &move,
                   BatchContext *context);
// Folder + '/' + name, its extension (after the last '/') replaced by ".jpm" or ".pdf".
std::string MakeOutputName(const std::string &folder, const std::string &name, int jpm);
int IsAcceptedInput(const std::string &path, uint32_t mode);
const char *ResultText(long code);
// Splits an option string at white space into the engine's argument vector.
std::vector<std::string> SplitOptions(const std::string &options);
