// A test harness for the encoder's back end: codes an image with 0 decomposition levels, so that
// code-blocks are filled straight from level-shifted pixels, through Tier-1, rate control,
// packet headers, the marker writer and the progression walks into a bare codestream. Also a
// small codestream splitter and OpenJPEG helpers for checking what comes out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/images.h"

struct JP2_Compressor;

namespace jp2harness {

// How an image is coded. Every tile and component gets the same values unless a per-tile list
// below overrides them.
struct CodingOptions {
    uint32_t tile_width = 0, tile_height = 0;         // 0: one tile
    uint32_t image_offset_x = 0, image_offset_y = 0;  // XOsiz, YOsiz
    uint32_t tile_offset_x = 0, tile_offset_y = 0;    // XTOsiz, YTOsiz
    // Sub-sampling factor of components 1 and up in both directions; their samples are every
    // factor-th pixel of the image (ComponentPlane).
    uint32_t chroma_factor = 1;
    uint8_t xcb = 6, ycb = 6;  // code-block exponents
    uint8_t cblk_style = 0;    // code-block style bits
    uint8_t progression = 0;   // JP2_PROG_*
    uint8_t sop_eph = 0;       // bit 0 SOP, bit 1 EPH
    uint8_t guard_bits = 2;
    uint8_t precinct_exp = 15;  // PPx = PPy of resolution 0
    uint32_t layers = 1;
    // Layer budgets in bytes for JP2_Rate_AllocateLayers; empty with one layer: IncludeAll.
    std::vector<uint32_t> layer_budgets;
    // Per tile (index = tile): guard bits overriding guard_bits; shorter lists leave the rest.
    std::vector<uint8_t> tile_guard_bits;
    // Per tile: code-block style overriding cblk_style.
    std::vector<int> tile_cblk_style;
    // Region of interest in component samples (x0, y0, x1, y1); empty: none. Coefficients inside
    // are up-shifted by the tile-component's roi_shift, which is the largest Mb of the tile-
    // component (the maximum-shift method), or roi_shift_override when not 0.
    std::vector<uint32_t> roi;
    uint8_t roi_shift_override = 0;
    // Called for every tile after its packets are written and before its coding buffers are
    // freed, with the tree still holding the tile's coding state.
    std::function<void(JP2_Compressor *, uint32_t tile)> after_tile;
    // Bytes of the output stream's write buffer; 0 keeps the default.
    uint32_t output_buffer_size = 0;
    // Failure injection: the n-th allocation of the whole encode fails (0: none), and with
    // fail_later_allocations every one after it too; the n-th call of the write callback
    // returns write_error (0: none).
    uint64_t fail_allocation = 0;
    bool fail_later_allocations = false;
    uint64_t fail_write = 0;
    int32_t write_error = -1000;

    // The line pipeline: with levels above 0, the 9/7 filter, the component transform or
    // take_lines, every row of every tile goes through JP2_Compress_TakeLine (the library's
    // unpacking, component transforms, line transforms and code-block feeds) instead of the
    // direct 0-level fill above; roi then becomes the image's one region of interest (its
    // bounds taken on the reference grid, which the library maps onto each component's grid).
    uint8_t levels = 0;
    bool irreversible = false;         // 9/7 with expounded quantisation
    bool component_transform = false;  // sRGB, so that three like components use the RCT/ICT
    bool take_lines = false;
    bool is_signed = false;         // samples are d-bit two's complement patterns
    bool big_endian_input = false;  // two-byte containers in big-endian order (default: host)
    // Precinct exponents (PPx = PPy) by resolution, overriding precinct_exp where given.
    std::vector<uint8_t> precinct_exps;
    // Called for every tile once its line states and coding buffers exist, before its first row.
    std::function<void(JP2_Compressor *, uint32_t tile)> before_rows;
    // Called after every JP2_Compress_TakeLine that succeeded.
    std::function<void(JP2_Compressor *, uint32_t tile, uint32_t component, uint32_t y)> after_take;
};

struct CodingResult {
    int32_t rc = 0;     // 0, or the first error of a stage
    std::string stage;  // the stage that failed
    std::vector<uint8_t> codestream;
    uint32_t main_header_length = 0;
    std::vector<uint32_t> tile_header_lengths;  // by tile
    std::vector<uint32_t> tile_packet_bytes;    // by tile
    int64_t leaked_blocks = 0;                  // allocator blocks alive after the release
    uint64_t allocations = 0;                   // allocation calls, refused ones included
    uint64_t failed_allocations = 0;            // allocations refused by injection
    uint64_t writes = 0;                        // write callback calls
};

// Codes a grey (1 channel) or colour (3 channels, coded as three components, no component
// transform unless asked for) image of img.depth bits, unsigned unless options.is_signed.
CodingResult Encode(const sbtest::Image &img, const CodingOptions &options);

// True when the options send the rows through the library's line pipeline.
bool UsesLinePipeline(const CodingOptions &options);

// Decodes a codestream file with grk_decompress -H 1 into a PNM or PGX file (by extension).
// Returns "" or the tool's complaint.
std::string GrkDecode(const std::string &j2k_path, const std::string &out_path);

// What component c of a coded image holds: the image's channel c, every factor-th sample in
// both directions for c >= 1 (the image offset decides how many samples the component has).
sbtest::Image ComponentPlane(const sbtest::Image &img, uint32_t c, const CodingOptions &options);

// Decodes a codestream file with opj_decompress into a PGM/PPM; layers 0 = all. With split,
// every component goes to a PGM of its own, <stem>_<c>.pgm. Returns "" or the tool's complaint.
std::string OpjDecode(const std::string &j2k_path, const std::string &pnm_path, uint32_t layers = 0,
                      bool split = false);
// opj_dump's output for a codestream file.
std::string OpjDump(const std::string &j2k_path);

// Test images: a crop of a page of the shared test data (grey or colour as stored, 8 bits),
// and a synthetic image of smooth gradients, noise and flat areas.
bool LoadPageCrop(const std::string &relative, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                  sbtest::Image &img, std::string *error);
sbtest::Image SyntheticImage(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth,
                             uint32_t seed);

// One marker segment of a codestream: the marker and the bytes after its length field.
struct Segment {
    uint16_t marker = 0;
    uint32_t offset = 0;  // of the marker
    std::vector<uint8_t> body;
    uint32_t U8(size_t i) const { return body.at(i); }
    uint32_t U16(size_t i) const { return uint32_t(body.at(i)) << 8 | body.at(i + 1); }
    uint32_t U32(size_t i) const { return U16(i) << 16 | U16(i + 2); }
};

struct TilePart {
    uint32_t offset = 0;  // of SOT
    uint32_t isot = 0, psot = 0, tpsot = 0, tnsot = 0;
    std::vector<Segment> segments;  // between SOT and SOD
    uint32_t header_length = 0;     // SOT to SOD inclusive
    uint32_t data_offset = 0;       // first byte after SOD
};

struct ParsedCodestream {
    std::string error;             // empty when the structure is sound
    std::vector<Segment> main;     // SIZ .. COM, in order
    uint32_t main_header_end = 0;  // offset of the first SOT
    std::vector<TilePart> tiles;
    bool eoc = false;  // the stream ends with EOC right after the last tile-part

    const Segment *Find(uint16_t marker, size_t nth = 0) const {
        for (const Segment &s : main) {
            if (s.marker == marker && nth-- == 0) return &s;
        }
        return nullptr;
    }
    size_t Count(uint16_t marker) const {
        size_t n = 0;
        for (const Segment &s : main) n += s.marker == marker;
        return n;
    }
};

// Splits a codestream into its main-header segments and tile-parts, following every Psot; a
// tile-part that does not end where the next SOT or the EOC begins is an error.
ParsedCodestream ParseCodestream(const std::vector<uint8_t> &cs);

// One decoded component: signed values as a PGX file holds them.
struct Component {
    uint32_t width = 0, height = 0;
    std::vector<int32_t> v;
};
// Reads a PGX file ("PG ML|LM +|- depth width height", then the samples in containers of 1, 2
// or 4 bytes).
bool ReadPgx(const std::string &path, Component &out, std::string *error);
// "" when the components are equal, else the first difference.
std::string CompareComponent(const Component &want, const Component &got);

}  // namespace jp2harness
