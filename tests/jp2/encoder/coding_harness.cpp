/*
 * Runs the encoder's back end over an image held in memory, and reads codestreams back. Encode
 * drives a Session that sets the handle's parameters, writes the main header, codes tile after
 * tile and ends with EOC, with the output collected in memory. UsesLinePipeline decides how a tile
 * gets its samples: copied straight into code-blocks, or pushed row by row through the library's
 * line intake. A failing step leaves its code and stage name in the CodingResult, and the handle
 * is released in either case. ParseCodestream splits finished bytes without calling the library;
 * the other functions run external decoders and make, load and compare images.
 */
#include "tests/jp2/encoder/coding_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "jp2/common/codec_memory.h"
#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/coding_tree_build.h"
#include "jp2/encoder/component_transform.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/dwt53_forward.h"
#include "jp2/encoder/dwt97_forward.h"
#include "jp2/encoder/handle_layout.h"
#include "jp2/encoder/image_pipeline.h"
#include "jp2/encoder/markers.h"
#include "jp2/encoder/packet_header_encoder.h"
#include "jp2/encoder/packet_writer.h"
#include "jp2/encoder/param_setup.h"
#include "jp2/encoder/quant_setup.h"
#include "jp2/encoder/rate_control.h"
#include "jp2/encoder/tier1_coder.h"
#include "jp2/encoder/tile_buffers.h"
#include "jp2_compress.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/memory_files.h"
#include "tests/support/tools.h"

namespace jp2harness {

namespace {

// Big-endian, with no bounds check of its own: the caller makes sure that i + 1 lies inside b.
uint32_t Be16(const std::vector<uint8_t> &b, size_t i) {
    return uint32_t(b[i]) << 8 | b[i + 1];
}

// Reads the marker segment at pos into seg; false (with the error set) when it runs off the
// end or is not a marker.
bool ReadSegment(const std::vector<uint8_t> &cs, size_t pos, Segment &seg, std::string &error) {
    // Marker and length together take four bytes. SOD has no length field, which is why
    // ReadTilePart stops at it before calling here.
    if (pos + 4 > cs.size() || cs[pos] != 0xFF) {
        error = "no marker segment at " + std::to_string(pos);
        return false;
    }
    seg.marker = uint16_t(Be16(cs, pos));
    seg.offset = uint32_t(pos);
    const uint32_t length = Be16(cs, pos + 2);
    // The length counts its own two bytes but not the marker's, so it is at least 2 and the
    // segment ends at pos + 2 + length. With length 10 at pos 100 the body is bytes 104 to 111.
    if (length < 2 || pos + 2 + length > cs.size()) {
        error = "bad length of marker segment at " + std::to_string(pos);
        return false;
    }
    // The body leaves out marker and length, so callers step over a segment by 4 + body.size().
    seg.body.assign(cs.begin() + pos + 4, cs.begin() + pos + 2 + length);
    return true;
}

// One tile-part from its SOT at pos; returns the offset after it (SOT + Psot) or 0.
size_t ReadTilePart(const std::vector<uint8_t> &cs, size_t pos, TilePart &tp, std::string &error) {
    Segment sot;
    // Returning 0 can mean failure because a tile-part that was read ends after its start, so 0 is
    // no possible end.
    if (!ReadSegment(cs, pos, sot, error)) return 0;
    // Lsot is 10 with its own two bytes, which leaves 8: Isot (2), Psot (4), TPsot (1) and TNsot
    // (1), read at those offsets below.
    if (sot.body.size() != 8) {
        error = "Lsot is not 10";
        return 0;
    }
    tp.offset = uint32_t(pos);
    tp.isot = sot.U16(0);
    tp.psot = sot.U32(2);
    tp.tpsot = sot.U8(6);
    tp.tnsot = sot.U8(7);
    // The SOT segment takes 12 bytes: the marker's 2 and the 10 that Lsot counts.
    size_t at = pos + 12;
    while (at + 2 <= cs.size() && Be16(cs, at) != 0xFF93) {
        Segment seg;
        if (!ReadSegment(cs, at, seg, error)) return 0;
        at += 4 + seg.body.size();
        tp.segments.push_back(std::move(seg));
    }
    if (at + 2 > cs.size()) {
        error = "tile-part without SOD";
        return 0;
    }
    // The header runs from SOT through the two bytes of SOD: 14 bytes when no other segment stands
    // between them.
    tp.header_length = uint32_t(at + 2 - pos);
    tp.data_offset = uint32_t(at + 2);
    // Psot counts from the first byte of SOT, so it can't be below the header length. A Psot of 0
    // is therefore refused here too.
    if (tp.psot < tp.header_length || pos + tp.psot > cs.size()) {
        error = "Psot " + std::to_string(tp.psot) + " does not fit the tile-part at " +
                std::to_string(pos);
        return 0;
    }
    return pos + tp.psot;
}

// Rounds the quotient up; the 64-bit sum keeps a + b - 1 from wrapping for large a.
uint32_t Ceil(uint32_t a, uint32_t b) {
    return uint32_t((uint64_t(a) + b - 1) / b);
}

// Samples of component c across and down: those of the image's grid columns and rows that the
// component's factor divides.
void ComponentSize(const sbtest::Image &img, uint32_t c, const CodingOptions &o, uint32_t *w,
                   uint32_t *h) {
    // Both edges are rounded up before subtracting, so the offset matters: 211 columns from offset
    // 3 with factor 2 give Ceil(214, 2) - Ceil(3, 2) = 107 - 2 = 105 samples, while offset 0 would
    // give 106.
    const uint32_t f = c == 0 ? 1 : o.chroma_factor;
    *w = Ceil(o.image_offset_x + img.width, f) - Ceil(o.image_offset_x, f);
    *h = Ceil(o.image_offset_y + img.height, f) - Ceil(o.image_offset_y, f);
}

// One image on its way through the back end: the handle over a counting allocator, writing into
// memory.
struct Session {
    Session(const sbtest::Image &image, const CodingOptions &options, CodingResult &result)
        : img(image), o(options), res(result) {}

    // Held by reference: image, options and result must outlive the session.
    const sbtest::Image &img;
    const CodingOptions &o;
    CodingResult &res;
    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles files;
    // Null until Run has created the handle; image() and params() dereference it unchecked, so
    // they are for use after that only.
    JP2_Compressor *h = nullptr;

    // Returns true when rc is an error, and then records it. A second error would overwrite the
    // first, so callers stop at the first one or test ok or res.rc before calling again.
    bool Fail(int32_t rc, const char *stage) {
        if (rc == 0) return false;
        res.rc = rc;
        res.stage = stage;
        return true;
    }
    JP2_Image &image() { return *h->image; }
    JP2_Params &params() { return *h->params; }

    template <typename T>
    T PerTile(const std::vector<T> &list, uint32_t t, T fallback) {
        // A list shorter than the tile count leaves the later tiles on the fallback. Both
        // arguments deduce T and have to agree on it, hence the int cast where the code-block
        // style is passed.
        return t < list.size() ? list[t] : fallback;
    }

    // Geometry and every tile's coding choices, as the property setters leave them.
    int32_t SetProperties() {
        const uint32_t n = img.channels;
        image().XOsiz = o.image_offset_x;
        image().YOsiz = o.image_offset_y;
        image().XTOsiz = o.tile_offset_x;
        image().YTOsiz = o.tile_offset_y;
        for (uint32_t c = 0; c < n; ++c) {
            ComponentSize(img, c, o, &params().component_width[c], &params().component_height[c]);
            // The sign of the depth carries the signedness: 8-bit samples are stored as 8 when
            // unsigned and as -8 when signed.
            image().depth[c] = int8_t(o.is_signed ? -int32_t(img.depth) : int32_t(img.depth));
            params().component_signed[c] = o.is_signed ? 1 : 0;
        }
        if (o.component_transform) params().color_space = JP2_COLOR_SRGB;
        if (o.big_endian_input) params().input_byte_order = kJP2_BigEndian;
        int32_t rc = JP2_Params_DeriveSampling(h);
        if (rc != 0) return rc;
        // The harness never sets the sampling factors itself. If the derived ones differed from
        // chroma_factor, ComponentSize, CodeBlock and FillRow would pick samples on another grid
        // than the one the handle holds, so the run stops.
        for (uint32_t c = 1; c < n; ++c) {
            if (image().XRsiz[c] != o.chroma_factor || image().YRsiz[c] != o.chroma_factor) {
                return JP2_ERR_IMAGE_SIZE;
            }
        }
        image().XTsiz = o.tile_width;
        image().YTsiz = o.tile_height;
        rc = JP2_Params_Retile(h);
        if (rc != 0) return rc;
        if (!o.layer_budgets.empty()) params().rate_mode = 2;
        // Tile size and offsets decide how many tiles there are, so the per-tile choices are
        // filled in only after the retiling above.
        for (uint32_t t = 0; t < image().tile_count; ++t) {
            params().sop_eph[t] = o.sop_eph;
            params().progression[t] = o.progression;
            params().layers[t] = o.layers;
            for (uint32_t c = 0; c < n; ++c) {
                params().levels[t][c] = o.levels;
                // These two change together: reversible coding goes with quantisation style 0,
                // irreversible with style 2.
                params().reversible[t][c] = o.irreversible ? 0 : 1;
                params().quant_style[t][c] = o.irreversible ? 2 : 0;
                for (uint32_t r = 0; r < o.precinct_exps.size() && r < kJP2_PrecinctResolutions;
                     ++r) {
                    params().precinct_width_exp[t][c][r] = o.precinct_exps[r];
                    params().precinct_height_exp[t][c][r] = o.precinct_exps[r];
                }
                params().cblk_width_exp[t][c] = o.xcb;
                params().cblk_height_exp[t][c] = o.ycb;
                params().cblk_style[t][c] =
                    uint8_t(PerTile(o.tile_cblk_style, t, int(o.cblk_style)));
                params().guard_bits[t][c] = PerTile(o.tile_guard_bits, t, o.guard_bits);
                // Comes after the precinct_exps loop, so resolution 0 takes precinct_exp even when
                // precinct_exps has an entry for it.
                params().precinct_width_exp[t][c][0] = o.precinct_exp;
                params().precinct_height_exp[t][c][0] = o.precinct_exp;
            }
        }
        h->row_callback_record->callback = JP2_PushedRowsMarker();
        h->stream->write_callback = sbtest::MemoryFiles::Jp2Write;
        h->stream->write_user = files.jp2_user();
        // An option of 0 keeps the buffer size the stream already has.
        if (o.output_buffer_size != 0) h->stream->buffer_size = o.output_buffer_size;
        return 0;
    }

    // The image workspace as the library starts it: row buffers, coding tree, write buffer.
    int32_t StartImage() { return JP2_Compress_StartWorkspace(h); }

    // The maximum-shift ROI: the largest Mb of the tile-component's bands, unless overridden.
    void SetRoiShifts() {
        // With a shift of at least Mb, a non-zero ROI magnitude lies above any background
        // magnitude, so a decoder can tell them apart by size alone. 8-bit samples with 2 guard
        // bits have Mb = 2 + 8 - 1 = 9 and get shift 9. Run calls this once the bands are set up
        // and before the main header is written.
        for (uint32_t t = 0; t < image().tile_count; ++t) {
            for (uint32_t c = 0; c < image().Csiz; ++c) {
                JP2_TileComponent &tc = image().tiles[t].components[c];
                int32_t shift = 0;
                for (uint32_t r = 0; r <= tc.levels; ++r) {
                    const JP2_Resolution &rr = tc.resolutions[r];
                    for (uint32_t p = 0; p < rr.precincts_across * rr.precincts_down; ++p) {
                        for (uint32_t b = 0; b < rr.band_count; ++b)
                            shift = std::max(shift, rr.precincts[p].bands[b].Mb);
                    }
                }
                tc.roi_shift = uint8_t(o.roi_shift_override != 0 ? o.roi_shift_override : shift);
            }
        }
    }

    // The right and bottom bounds are exclusive: with {100, 100, 300, 260}, column 299 is inside
    // and column 300 is not. A list that doesn't hold four values matches no sample.
    bool InRoi(uint32_t x, uint32_t y) const {
        return o.roi.size() == 4 && x >= o.roi[0] && y >= o.roi[1] && x < o.roi[2] && y < o.roi[3];
    }

    // Fills one code-block of a 0-level tile-component with level-shifted (and ROI up-shifted)
    // samples straight from the image and codes it.
    int32_t CodeBlock(const JP2_Tile &tile, JP2_TileComponent &tc, uint32_t c, JP2_Band &band,
                      uint32_t index) {
        JP2_CodeBlock &cblk = band.cblks[index];
        const uint32_t f = c == 0 ? 1 : o.chroma_factor;
        // Code-block positions are absolute in the component's grid, so the component's own origin
        // is subtracted to get image positions. With image offset 3 and factor 2 the origin is 2,
        // and a block at x0 = 2 starts at image column 0. ComponentPlane picks the same samples,
        // which the comparison with the decoder's output relies on.
        const uint32_t cx0 = Ceil(image().XOsiz, f), cy0 = Ceil(image().YOsiz, f);
        // The level shift centres the samples on zero: at depth 8, half is 128 and 0 to 255
        // becomes -128 to 127.
        const int32_t half = 1 << (img.depth - 1);
        // Samples are interleaved by channel, so the next one of this component is f pixels
        // further on: 8 entries for factor 2 and four channels.
        const size_t step = size_t(f) * img.channels;
        for (uint32_t y = 0; y < cblk.height; ++y) {
            const uint32_t px0 = cblk.x0 - cx0, py = cblk.y0 + y - cy0;
            const uint16_t *in =
                &img.samples[(size_t(py) * f * img.width + px0 * f) * img.channels + c];
            int32_t *out = cblk.int_samples + size_t(y) * cblk.width;
            for (uint32_t x = 0; x < cblk.width; ++x, in += step) {
                int32_t v = int32_t(*in) - half;
                if (tc.roi_shift != 0 && InRoi(px0 + x, py)) {
                    // The magnitude is shifted and the sign put back, since shifting a negative
                    // value left is undefined before C++20. With shift 9, -5 becomes -(5 << 9) =
                    // -2560.
                    v = v < 0 ? -(-v << tc.roi_shift) : v << tc.roi_shift;
                }
                out[x] = v;
            }
        }
        return JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, index, image().zero_coding_tables[0]);
    }

    int32_t CodeTile(uint32_t t) {
        JP2_Tile &tile = image().tiles[t];
        for (uint32_t c = 0; c < image().Csiz; ++c) {
            JP2_TileComponent &tc = tile.components[c];
            // Resolution 0 and its single band hold the whole component here, because
            // UsesLinePipeline sends images with levels above 0 the other way.
            JP2_Resolution &res = tc.resolutions[0];
            for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
                JP2_Band &band = res.precincts[p].bands[0];
                for (uint32_t k = 0; k < band.cblks_across * band.cblks_down; ++k) {
                    const int32_t rc = CodeBlock(tile, tc, c, band, k);
                    if (rc != 0) return rc;
                }
            }
        }
        return 0;
    }

    // Rate allocation, as the pipeline chooses it.
    int32_t Allocate(uint32_t t) {
        JP2_Tile &tile = image().tiles[t];
        // One layer without a budget needs no choice of passes. Otherwise the allocator runs, and
        // layers beyond the end of the budget list get 2147483647, in effect no limit.
        if (o.layer_budgets.empty() && tile.layers == 1) return JP2_Rate_IncludeAll(h->image, t);
        for (uint32_t l = 0; l < tile.layers; ++l) {
            tile.layer_budgets[l] =
                l < o.layer_budgets.size() ? o.layer_budgets[l] : UINT32_MAX / 2;
        }
        return JP2_Rate_AllocateLayers(h, t);
    }

    // The container bytes of one sample of component c.
    uint32_t SampleBytes() const { return img.depth <= 8 ? 1 : 2; }

    // Packs row `row` of component c from column `col` on, `width` samples, into the row buffer
    // as the caller of the library would.
    void FillRow(uint32_t c, uint32_t row, uint32_t col, uint32_t width) {
        // row and col count component samples from the component's first one, not from the grid's
        // origin. They are multiplied by the factor to find the image pixel, while the output
        // starts at the front of the row buffer.
        const uint32_t f = c == 0 ? 1 : o.chroma_factor;
        uint8_t *out = params().row_buffer;
        const bool big = params().input_byte_order == kJP2_BigEndian;
        for (uint32_t j = 0; j < width; ++j) {
            const uint16_t v = img.at((col + j) * f, row * f, c);
            if (SampleBytes() == 1) {
                out[j] = uint8_t(v);
            } else {
                // Samples deeper than 8 bits fill two bytes in the declared order: 0x0ABC is
                // stored as 0A BC when big-endian and as BC 0A otherwise.
                out[2 * j] = uint8_t(big ? v >> 8 : v);
                out[2 * j + 1] = uint8_t(big ? v : v >> 8);
            }
        }
    }

    // Every row of the tile in the pipeline's order: reference-grid rows, then components.
    int32_t TakeRows(uint32_t t) {
        const JP2_Tile &tile = image().tiles[t];
        for (uint32_t y = tile.ty0; y < tile.ty1; ++y) {
            for (uint32_t k = 0; k < image().Csiz; ++k) {
                const uint32_t yr = image().YRsiz[k], xr = image().XRsiz[k];
                // A sub-sampled component has samples only on grid rows its factor divides; on the
                // other rows it is skipped.
                if (y % yr != 0) continue;
                // Turns the absolute grid row into a row of the component. With image offset 7 and
                // factor 2 the first row taken is y = 8, which gives 8 / 2 - Ceil(7, 2) = 4 - 4 =
                // 0.
                const uint32_t row = y / yr - Ceil(image().YOsiz, yr);
                // The tile's first column, counted from the component's: tx0 = 100, image offset 3
                // and factor 2 give 50 - 2 = 48.
                const uint32_t col = Ceil(tile.tx0, xr) - Ceil(image().XOsiz, xr);
                FillRow(k, row, col, Ceil(tile.tx1, xr) - Ceil(tile.tx0, xr));
                // The components share one row buffer, so a row has to be taken before the next
                // FillRow overwrites it. The call gets the absolute grid row y, not the
                // component's row.
                const int32_t rc = JP2_Compress_TakeLine(h, t, k, y);
                if (rc != 0) return rc;
                if (o.after_take) o.after_take(h, t, k, y);
            }
        }
        return 0;
    }

    bool CodeLines(uint32_t t) {
        if (Fail(JP2_Compress_OpenTile(h, t), "tile buffers")) return false;
        // The hook sees the tile opened but without any row taken yet.
        if (o.before_rows) o.before_rows(h, t);
        return !Fail(TakeRows(t), "rows");
    }

    // The library's tile stages around the harness's own row intake and layer budgets.
    bool Tile(uint32_t t) {
        // After the buffers are there, a failure only clears ok: the later stages are skipped, but
        // JP2_Compress_CloseTile still runs.
        bool ok = true;
        if (UsesLinePipeline(o)) {
            ok = CodeLines(t);
        } else {
            if (Fail(JP2_Tile_AllocBuffers(h, t), "tile buffers")) return false;
            ok = !Fail(CodeTile(t), "tier-1");
        }
        ok = ok && !Fail(Allocate(t), "rate control");
        // The library's tile emission (JP2_Compress_EmitTile) step by step, so that a failure
        // names the step it came from.
        uint64_t packet_bytes = 0;
        // The packet headers are built before any byte of the tile is written, because Psot in the
        // tile header needs the size of the packets that follow it.
        ok = ok && !Fail(JP2_Packet_BuildHeaders(h->image, t, &packet_bytes), "packet headers");
        // Psot is a 32-bit field and the count is narrowed below, so a larger total has to stop
        // here instead of being cut.
        if (ok && packet_bytes > UINT32_MAX) ok = !Fail(JP2_ERR_LIMIT, "packet bytes");
        if (ok) {
            uint32_t length = 0, written = 0;
            // The length is computed before writing and compared with the bytes written
            // afterwards. It is also kept for the tests, which expect Psot to be the sum of both
            // parts: a 14-byte header and 1000 packet bytes make 1014.
            JP2_Marker_TileHeaderLength(h, t, &length);
            res.tile_header_lengths.push_back(length);
            res.tile_packet_bytes.push_back(uint32_t(packet_bytes));
            ok = !Fail(JP2_Marker_WriteTileHeader(h, t, uint32_t(packet_bytes),
                                                  h->stream->end_position, &written),
                       "tile header");
            if (ok && written != length) ok = !Fail(JP2_ERR_INTERNAL, "tile header length");
        }
        // SOP segments are numbered from 0 in each tile, so the counter is reset before the
        // packets go out.
        image().tiles[t].sop_sequence = 0;
        ok = ok && !Fail(JP2_Packet_WriteTile(h, t), "packets");
        // Runs before the tile is closed, while the hook can still look at its coded state.
        if (ok && o.after_tile) o.after_tile(h, t);
        const int32_t rc = JP2_Compress_CloseTile(h, t);
        // The result of closing is recorded only when the stages before it succeeded, so it can't
        // hide the step that failed first.
        return ok && !Fail(rc, "free tile buffers");
    }

    void Run() {
        // The faults are armed before the handle exists, so that allocations made while creating
        // it can be made to fail as well.
        alloc.FailAt(o.fail_allocation, o.fail_later_allocations);
        files.error_code = o.write_error;
        if (o.fail_write != 0) files.FailWrite(sbtest::MemoryFiles::Fault::Error, o.fail_write);
        if (Fail(JP2_Compress_CreateHandle(sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                           sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(),
                                           img.channels, &h),
                 "handle")) {
            return;
        }
        if (Fail(SetProperties(), "properties") || Fail(StartImage(), "image start")) return;
        // Handles the tiles in a pass of their own before any header is written, since the main
        // header and the ROI shifts depend on the quantisation set-up.
        for (uint32_t t = 0; t < image().tile_count; ++t) {
            if (Fail(JP2_Quant_SetupEncoderTile(h, 1.0, t), "quantisation")) return;
        }
        // Any non-empty list sets the shifts, but only one of four values marks a region. Another
        // length thus gives shifted components in which no sample counts as ROI.
        if (!o.roi.empty()) SetRoiShifts();
        if (o.roi.size() == 4 && UsesLinePipeline(o)) {
            // The library's region: bounds inclusive, on the reference grid.
            image().roi_count = 1;
            // The option's right and bottom bounds are exclusive, hence the - 1: {100, 100, 300,
            // 260} becomes 100 to 299 across and 100 to 259 down. The direct path doesn't need
            // this, as CodeBlock tests InRoi itself.
            image().roi_x0[0] = o.roi[0];
            image().roi_y0[0] = o.roi[1];
            image().roi_x1[0] = o.roi[2] - 1;
            image().roi_y1[0] = o.roi[3] - 1;
        }
        uint32_t position = 0;
        if (Fail(JP2_Marker_WriteMainHeader(h, &position), "main header")) return;
        res.main_header_length = position;
        for (uint32_t t = 0; t < image().tile_count; ++t) {
            if (!Tile(t)) return;
        }
        uint32_t eoc = 0;
        if (Fail(JP2_Marker_WriteEOC(h, &eoc), "EOC")) return;
        // The stream buffers its output, so it has to be flushed before the bytes are copied. A
        // run that failed earlier returns before the copy and leaves the codestream as it was in
        // the result.
        if (Fail(JP2_Stream_Flush(h->stream), "flush")) return;
        res.codestream = files.File();
    }

    void Release() {
        // The counters are copied before JP2_Compress_End, so what the teardown does isn't counted
        // in them.
        res.allocations = alloc.allocations();
        res.failed_allocations = alloc.failures();
        res.writes = files.writes();
        if (!h) return;
        const int32_t rc = JP2_Compress_End(h);
        // An error from ending the handle is reported only if the run itself had none.
        if (res.rc == 0) Fail(rc, "end");
        h = nullptr;
        // Read after the handle has been ended: blocks still live at this point were not given
        // back.
        res.leaked_blocks = int64_t(alloc.live_blocks());
    }
};

}  // namespace

// Follows Psot from one tile-part to the next instead of searching for markers, so a wrong Psot
// shows as an error where the next SOT or EOC should stand. On an error the result keeps what was
// read up to there.
ParsedCodestream ParseCodestream(const std::vector<uint8_t> &cs) {
    ParsedCodestream p;
    if (cs.size() < 2 || Be16(cs, 0) != 0xFF4F) {
        p.error = "no SOC";
        return p;
    }
    size_t pos = 2;
    while (pos + 2 <= cs.size() && Be16(cs, pos) != 0xFF90) {
        Segment seg;
        if (!ReadSegment(cs, pos, seg, p.error)) return p;
        pos += 4 + seg.body.size();
        p.main.push_back(std::move(seg));
    }
    // The offset of the first SOT, which is also the length of the main header, SOC included.
    p.main_header_end = uint32_t(pos);
    while (pos + 2 <= cs.size()) {
        const uint32_t marker = Be16(cs, pos);
        if (marker == 0xFFD9) {
            // EOC counts only as the last two bytes; anything behind it is an error.
            p.eoc = pos + 2 == cs.size();
            if (!p.eoc) p.error = "bytes after EOC";
            return p;
        }
        if (marker != 0xFF90) {
            p.error = "tile-part does not end at the next SOT or EOC (offset " +
                      std::to_string(pos) + ")";
            return p;
        }
        TilePart tp;
        pos = ReadTilePart(cs, pos, tp, p.error);
        if (pos == 0) return p;
        p.tiles.push_back(std::move(tp));
    }
    p.error = "no EOC";
    return p;
}

// The plane a decoder should return for component c. It takes one sample out of f in both
// directions without averaging, as CodeBlock and FillRow do: with factor 2, plane sample (3, 1) is
// image sample (6, 2).
sbtest::Image ComponentPlane(const sbtest::Image &img, uint32_t c, const CodingOptions &o) {
    const uint32_t f = c == 0 ? 1 : o.chroma_factor;
    uint32_t w = 0, h = 0;
    ComponentSize(img, c, o, &w, &h);
    sbtest::Image plane;
    plane.Resize(w, h, 1, img.depth);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) plane.at(x, y) = img.at(x * f, y * f, c);
    }
    return plane;
}

// The direct path puts level-shifted samples into code-blocks without any transform, so wavelet
// levels, irreversible coding or a component transform need the library's line intake. take_lines
// selects that way for images that could go either way.
bool UsesLinePipeline(const CodingOptions &o) {
    return o.levels > 0 || o.irreversible || o.component_transform || o.take_lines;
}

std::string GrkDecode(const std::string &j2k_path, const std::string &out_path) {
    // Grok's multi-threaded decoder has returned wrong pixels with status 0; one thread is exact.
    const std::string cmd = "grk_decompress -H 1 -i " + sbtest::ShellQuote(j2k_path) + " -o " +
                            sbtest::ShellQuote(out_path);
    sbtest::ToolResult r = sbtest::RunTool(cmd);
    if (r.exit_code != 0) return "grk_decompress failed: " + r.output;
    // A run that ends with status 0 but prints an error or a warning counts as failed.
    if (r.output.find("[ERROR]") != std::string::npos ||
        r.output.find("[WARNING]") != std::string::npos)
        return "grk_decompress complained: " + r.output;
    return "";
}

CodingResult Encode(const sbtest::Image &img, const CodingOptions &options) {
    CodingResult res;
    Session session(img, options, res);
    session.Run();
    // Session has no destructor that frees the handle, so this call is needed after a failed run
    // too; it also fills in the counters and the leak check.
    session.Release();
    return res;
}

std::string OpjDecode(const std::string &j2k_path, const std::string &pnm_path, uint32_t layers,
                      bool split) {
    std::string cmd = "opj_decompress -threads 1 -i " + sbtest::ShellQuote(j2k_path) + " -o " +
                      sbtest::ShellQuote(pnm_path);
    // Without -l the decoder uses all layers, so 0 means no limit.
    if (layers != 0) cmd += " -l " + std::to_string(layers);
    // Writes one file per component, with the component number added to the name: out.ppm leads to
    // out_0.pgm, out_1.pgm and so on.
    if (split) cmd += " -split-pnm";
    sbtest::ToolResult r = sbtest::RunTool(cmd);
    if (r.exit_code != 0) return "opj_decompress failed: " + r.output;
    // OpenJPEG reports many stream faults as warnings and decodes on.
    for (const char *w : {"[WARNING]", "[ERROR]"}) {
        if (r.output.find(w) != std::string::npos) return "opj_decompress complained: " + r.output;
    }
    return "";
}

std::string OpjDump(const std::string &j2k_path) {
    return sbtest::RunTool("opj_dump -i " + sbtest::ShellQuote(j2k_path)).output;
}

bool LoadPageCrop(const std::string &relative, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                  sbtest::Image &img, std::string *error) {
    // Pages are decoded once per test program.
    static std::map<std::string, sbtest::Image> pages;
    auto it = pages.find(relative);
    // Only pages that loaded are stored, so a failed load is tried again at the next call.
    if (it == pages.end()) {
        sbtest::Image page;
        if (!sbtest::LoadImageFile(sbtest::TestDataPath(relative), page, error)) return false;
        it = pages.emplace(relative, std::move(page)).first;
    }
    const sbtest::Image &page = it->second;
    // A width or height of 0 means the rest of the page from x0 or y0 on.
    if (w == 0) w = page.width - x0;
    if (h == 0) h = page.height - y0;
    if (x0 + w > page.width || y0 + h > page.height) {
        if (error) *error = "crop outside the page";
        return false;
    }
    img = sbtest::Crop(page, x0, y0, w, h);
    return true;
}

sbtest::Image SyntheticImage(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth,
                             uint32_t seed) {
    sbtest::Image img;
    img.Resize(width, height, channels, depth);
    // The C++ standard fixes the output of mt19937, so a seed gives the same image on any
    // platform.
    std::mt19937 rng(seed);
    const uint32_t max = (1u << depth) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t v;
                // Three areas give the coder different work: a smooth ramp in the left third,
                // noise at the upper right, and a full-range checkerboard of 16 x 16 squares at
                // the lower right.
                if (x < width / 3) {
                    // Scaled to stay below max for up to four channels. In a 300 x 200 image of
                    // depth 8, x = 50, y = 100, c = 1 gives 700 * 255 / 2850 = 62.
                    v = (x * 7 + y * 3 + c * 50) * max / (width * 7 + height * 3 + 150);
                } else if (y < height / 2) {
                    // max has its low depth bits set and no others, so the mask keeps the value in
                    // range.
                    v = rng() & max;
                } else {
                    // Adding c inverts the pattern from one component to the next.
                    v = ((x / 16 + y / 16 + c) & 1) ? max : 0;
                }
                img.at(x, y, c) = uint16_t(v);
            }
        }
    }
    return img;
}

bool ReadPgx(const std::string &path, Component &out, std::string *error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    std::string magic, order, sign;
    uint32_t depth = 0;
    f >> magic >> order;
    // The sign is optional and may stand right before the depth or apart from it, so it is taken
    // as a character of its own before the number is read.
    f >> std::ws;
    if (f.peek() == '+' || f.peek() == '-') sign = std::string(1, char(f.get()));
    f >> depth >> out.width >> out.height;
    // Exactly one byte separates the header from the data. Skipping whitespace here would also
    // swallow first samples that happen to be 0x20 or 0x0A.
    f.get();
    if (magic != "PG" || depth == 0 || depth > 32) {
        *error = "bad PGX header in " + path;
        return false;
    }
    // Samples sit in containers of 1, 2 or 4 bytes: 12 bits take 2, and 24 bits take 4.
    const uint32_t bytes = depth <= 8 ? 1 : (depth <= 16 ? 2 : 4);
    const bool big = order == "ML";
    std::vector<uint8_t> raw(size_t(out.width) * out.height * bytes);
    f.read(reinterpret_cast<char *>(raw.data()), std::streamsize(raw.size()));
    if (size_t(f.gcount()) != raw.size()) {
        *error = "short PGX data in " + path;
        return false;
    }
    out.v.resize(size_t(out.width) * out.height);
    for (size_t i = 0; i < out.v.size(); ++i) {
        uint32_t u = 0;
        // Bytes 12 34 give 0x1234 with order ML; any other order is read as little-endian and
        // gives 0x3412.
        for (uint32_t b = 0; b < bytes; ++b)
            u |= uint32_t(raw[i * bytes + b]) << (8 * (big ? bytes - 1 - b : b));
        // Signed samples are stored sign-extended to the container.
        const uint32_t bits = 8 * bytes;
        // Done in 64 bits because a 4-byte container needs 2^32 subtracted. In one byte, 0xF8
        // becomes 248 - 256 = -8.
        int64_t s = u;
        if (sign == "-" && (u >> (bits - 1)) & 1) s -= int64_t(1) << bits;
        out.v[i] = int32_t(s);
    }
    return true;
}

std::string CompareComponent(const Component &want, const Component &got) {
    // Sizes are compared first, as the loop below uses one index for both components and turns it
    // into a position with want.width: index 23 at width 10 is reported as 3,2.
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    for (size_t i = 0; i < want.v.size(); ++i) {
        if (want.v[i] != got.v[i])
            return "sample " + std::to_string(i % want.width) + "," +
                   std::to_string(i / want.width) + ": " + std::to_string(got.v[i]) + ", want " +
                   std::to_string(want.v[i]);
    }
    return "";
}

}  // namespace jp2harness
