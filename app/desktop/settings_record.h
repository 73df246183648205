// The desktop settings, their stored names and defaults, loading, saving, the status word and
// the engine option string built from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/platform/settings_store.h"

// The longest path text the settings and the path fields take, in bytes without a terminator.
inline constexpr size_t kMaxPathText = 4095;

struct SettingsRecord {
    int32_t quality = 6;  // 1..10, "-q"
    int32_t quant = -1;   // constant threshold 0..255; negative: adaptive
    int32_t seg = 0;      // 0 automatic, 1 inverse, 2 image only, 3 text only
    int32_t sens = 50;    // text sensitivity 0..100, "-k"
    int32_t bitonal = 0;  // set by the profiles, not passed on
    int32_t back = 1;     // set by the profiles, not passed on
    int32_t fore = 1;     // set by the profiles, not passed on
    int32_t bsample = 3;  // background reduction, "-b"
    int32_t fsample = 3;  // foreground reduction, "-f"
    int32_t pscale = 0;   // preview scale, stored only
    int32_t tscale = 0;   // thumbnail step 0..5, "-t"
    std::string in;       // input file or folder
    std::string out;      // output folder
    std::string move;     // folder inputs are moved into
    std::string log;      // log file
    int32_t mode = 0;     // low byte keep/delete/move; bits 8..11 kinds left out of a walk
    int32_t recurse = 1;
    int32_t overwrite_out = 0;
    int32_t overwrite_move = 0;
    int32_t timer_sec = 20;  // periodic scan period, 10..2500000 s
    int32_t timer_use = 0;
    int32_t same_out = 1;        // outputs beside the inputs
    int32_t jpm_out = 0;         // 1 JPM output, 0 PDF
    int32_t profile = 0;         // document profile 0..4
    int32_t compatibility = 50;  // 50 PDF 1.4 readers, 60 PDF 1.5
    int32_t skip = 0;            // never stored; "-skip"
    int32_t dpi = 300;           // default resolution, "-dpi"
    int32_t ocr = 0;             // " -ocr"
};

inline constexpr int32_t kCompatibilityPdf14 = 50;
inline constexpr int32_t kCompatibilityPdf15 = 60;

// Every default; log is the given path, or empty for none.
void DefaultSettings(SettingsRecord *record, const char *log_path);
// 1 when every stored value was read and sound; else 0 with every default (log empty).
int LoadSettings(SettingsStore &store, SettingsRecord *record);
// 1 when every value was written and the key closed; every value is attempted.
int SaveSettings(SettingsStore &store, const SettingsRecord &record);
// The status word; 1 on success.
int ReadRunningStat(SettingsStore &store, uint32_t *value);
int WriteRunningStat(SettingsStore &store, uint32_t value);
// Reads the status word and writes back change(word) when it differs, in one session that no
// other store call can interleave with. 1 when both succeeded (or nothing had to be written);
// *before is the word read, 0 when it could not be.
int UpdateRunningStat(SettingsStore &store, const std::function<uint32_t(uint32_t)> &change,
                      uint32_t *before);
// The engine option string; a seg outside 0..3 is set to 0 in the record first.
std::string BuildEngineOptions(SettingsRecord *record);
// Empties the four paths.
void FreeSettingsStrings(SettingsRecord *record);

// Whether a path text is one the settings keep: at most kMaxPathText bytes of UTF-8 without
// control characters (a NUL inside would make it name another path).
bool IsValidPathText(std::string_view text);
