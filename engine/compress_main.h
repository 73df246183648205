// The conversion engine's entry: parse the arguments, open the input, compress every page into
// the output document and write it.
#pragma once

#include <cstdint>

#include "engine/engine_options.h"
#include "engine/output_file.h"
#include "engine/page_counts.h"
#include "jpm_document.h"
#include "jpm_pdf.h"

// The output is refused (the input and the output are one file, or the file cannot be written).
inline constexpr int kEngineErrWrite = -71;
// The colour of a page cannot be compressed (Lab, CMYK, anything else but bitonal, grey, RGB).
inline constexpr int kEngineErrColour = -10021;

// Runs one conversion: argv as korvane takes it, abort_callback polled before the input opens,
// before every row, before the output replaces its target and after a call that a signal cut
// short (null: never stopped); a failure met once it reports a stop is the interruption. Stores
// the number of pages compressed in *pages. The run's first failure message goes into message
// (kMessageSize bytes, cleared first). 0 or a negative code; an aborted run leaves no output
// file behind, and so does one that skipped every page (kEngineErrInput). The output is written
// as output_file.h describes; a kEngineErrWrite result returns with errno set to the system's
// reason (0 where there is none, as for an output that is the input), any other result with
// errno 0.
int CompressMainWithMessage(int argc, const char *const *argv, int (*abort_callback)(void),
                            uint32_t *pages, char *message);

// The same with a message buffer of its own, for callers that report by result code only.
int CompressMain(int argc, const char *const *argv, int (*abort_callback)(void), uint32_t *pages);

// CompressMain for the batch driver: besides the pages compressed it reports the pages that
// "-skip" passed over and a list of pages that broke off, so that an input whose output lacks
// pages is neither deleted nor moved.
int CompressMainCounted(int argc, const char *const *argv, int (*abort_callback)(void),
                        EnginePageCounts *pages);

// Compresses the image source's current page with a fresh page compressor configured from the
// option record and adds it to the output document. 0 or the failing call's code.
int CompressPage(EngineOptions *options, char *message);

// Adds a one-page document (exactly one of the two is given) to the run's output document of
// its kind; the page document is taken over: it becomes the output document or is ended here.
// For JPM output the run's label goes onto the page first; with "-a" the output document is the
// existing file, opened with the other output checks before the first page.
int AddPageToDocument(EngineOptions *options, JPM_Document *jpm_page, JPM_PDF_Document *pdf_page,
                      char *message);

// Closes the image source and exports the output document into the prepared output, which
// replaces its target only when every byte is written and no abort was requested. On failure
// the output is discarded and the target untouched (a FIFO or device keeps what it was sent).
int WriteOutputDocument(EngineOptions *options, OutputFile *output, int (*abort_callback)(void),
                        char *message);
