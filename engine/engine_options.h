// The conversion engine's option record, its defaults and the argument parser.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/image_source.h"
#include "jpm_document.h"
#include "jpm_pdf.h"
#include "jpm_resolution.h"

// Layer coders as the page compressor names them.
inline constexpr uint32_t kCoderOff = 0;
inline constexpr uint32_t kCoderT6 = 3;
inline constexpr uint32_t kCoderJpeg = 6;
inline constexpr uint32_t kCoderJpeg2000 = 9;

// Segmentation modes.
inline constexpr int32_t kSegInverse = 1;
inline constexpr int32_t kSegAuto = 2;
inline constexpr int32_t kSegText = 3;
inline constexpr int32_t kSegImage = 4;

// Output kinds held in pdf_version.
inline constexpr int32_t kOutputJpm = 0;
inline constexpr int32_t kOutputPdf14 = 5;
inline constexpr int32_t kOutputPdf15 = 6;

inline constexpr uint32_t kThresholdAdaptive = 256;
inline constexpr size_t kLabelSize = 256;
// Paths: room for what Linux allows (PATH_MAX 4096 with its terminator); longer ones are refused.
inline constexpr size_t kPathSize = 4096;
inline constexpr size_t kMessageSize = 2048;

// Result of every option failure: the message buffer says why.
inline constexpr int kEngineErrOptions = -500;

// One conversion's settings and the objects of the running conversion.
struct EngineOptions {
    JPM_Resolution resolution;  // capture resolution of the current page, filled per page
    uint32_t default_dpi;       // "-dpi": where a page states none
    char label[kLabelSize];     // "-label": label box text of JPM pages
    int32_t quality;            // "-q": 1..10
    uint32_t preview_size;      // "-p": pixels, 0 none
    uint32_t preview_coder;
    uint32_t thumbnail_size;  // "-t": pixels, 0 none
    uint32_t thumbnail_coder;
    uint32_t mask_coder;
    uint32_t background_coder;
    int32_t background_factor;  // 0: chosen by quality
    uint32_t background_budget;
    uint32_t foreground_coder;
    int32_t foreground_factor;
    uint32_t foreground_budget;
    uint32_t threshold;         // "-quant": 0..255, 256 adaptive
    int32_t segmentation_mode;  // "-s"
    uint32_t sensitivity;       // "-k": 0..100, 0 chosen by quality
    char input_path[kPathSize];
    char output_path[kPathSize];
    int32_t pdf_version;  // kOutputJpm, kOutputPdf14 or kOutputPdf15
    int32_t append;       // "-a"
    int32_t skip;         // "-skip"
    int32_t quiet;        // "-quiet"
    int32_t ocr;          // "-ocr": recorded only
    ImageSource *image_source;
    JPM_Document *jpm_document;      // output document of JPM output, from the first page on
    JPM_PDF_Document *pdf_document;  // output document of PDF output, from the first page on
    FILE *output_file;               // with "-a": the existing JPM file the document reads
    uint32_t pdf_page_count;
};

// Heap callbacks of the SDK's allocation shapes over the C heap.
void *EngineDefaultAlloc(int size, void *user);
int EngineDefaultFree(void *block, void *user);

// Sets every default and creates the (empty) image source. 0 or kEngineErrOptions.
int InitOptions(EngineOptions *options);

// Calls InitOptions, reads argv[1..argc-1] and checks the combination. On failure one message is
// formatted into message (kMessageSize bytes) and kEngineErrOptions is returned; the image source
// made by InitOptions stays in the record for the caller to close.
int ParseOptions(EngineOptions *options, int argc, const char *const *argv, char *message);

// Fills sensitivity and reduction factors chosen by quality (kept for later pages) and the two
// JPEG 2000 budgets of the current page.
void DeriveLayerBudgets(EngineOptions *options);
