// Crafted codestreams and JP2 files, one fault each, against the exact code the decoder gives
// (in the main header at open, or in the tile-part header of a pass); and the complements that
// show the same streams open once the fault is removed.
#include <gtest/gtest.h>

#include <functional>

#include "decoder_fixture.h"
#include "jp2/decoder/marker_reader.h"

namespace {

using jp2test::Bytes;
using jp2test::Codestream;
using jp2test::Jp2;
using jp2test::OpenedDecoder;

// A row expects one refusal or none. When open is non-zero the test stops there, so part is never
// compared and such rows leave it 0.
struct Case {
    const char *name;
    // Called inside the test body, so each stream is built only when its own case runs.
    std::function<std::vector<uint8_t>()> make;
    int32_t open;  // expected result of the open
    int32_t part;  // expected result of the first tile-part header (when the open succeeds)
};

// Wraps the callback's markers as SOC, main header, SOT for tile 0, optional tile-part markers,
// SOD with one zero byte, EOC. main_header is called without a check and must be set; tile_part
// may be null.
std::vector<uint8_t> Stream(const std::function<void(Codestream &)> &main_header,
                            const std::function<void(Codestream &)> &tile_part = nullptr) {
    Codestream cs;
    cs.Soc();
    main_header(cs);
    cs.Sot(0);
    if (tile_part) tile_part(cs);
    cs.Sod({0x00}).Eoc();
    return cs.bytes;
}

// Main header SIZ, COD, QCD with one change.
std::vector<uint8_t> Usual(const std::function<void(Codestream &)> &extra = nullptr) {
    // The extra segment comes after SIZ, COD and QCD, so a component index in it is judged against
    // a component count already read.
    return Stream([&](Codestream &cs) {
        cs.Siz(16, 16).Cod().Qcd();
        if (extra) extra(cs);
    });
}

// Lets edit change the boxes before they are put around a codestream that is itself valid, so a
// refusal comes from the box layer. Rows add to children for the inside of 'jp2h' and to boxes for
// the file level.
std::vector<uint8_t> WithJp2(const std::function<void(Jp2 &)> &edit) {
    Jp2 j;
    edit(j);
    return j.Make(Codestream::Minimal().bytes);
}

// Each row names the rule it covers.
const Case kCases[] = {
    {"valid_codestream", [] { return Usual(); }, 0, 0},
    {"valid_jp2", [] { return WithJp2([](Jp2 &) {}); }, 0, 0},
    {"second_marker_not_siz",
     [] { return Stream([](Codestream &cs) { cs.Cod().Siz(16, 16).Qcd(); }); }, JP2_ERR_SYNTAX, 0},
    {"grid_end_at_origin",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16, 1, 8, 16, 16, 16, 0).Cod().Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"tile_width_zero",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16);
         // XTsiz is bytes 24 to 27: 4 for the SOC and SIZ markers, 2 for Lsiz, 2 for Rsiz, 16 for
         // the image size and offset fields.
         cs.bytes[4 + 2 + 2 + 16] = cs.bytes[4 + 2 + 2 + 17] = cs.bytes[4 + 2 + 2 + 18] =
             cs.bytes[4 + 2 + 2 + 19] = 0;
         cs.Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_SYNTAX, 0},
    {"sub_sampling_zero",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16);
         // SIZ ends with the vertical sub-sampling of its last component. The patch has to come
         // before Cod() appends, or back() would be a byte of another segment.
         cs.bytes.back() = 0;
         cs.Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_SYNTAX, 0},
    {"tile_origin_right_of_image_origin",
     [] {
         // The tile grid starts at x = 3 and the image at x = 2, leaving a column of the image
         // outside every tile.
         return Stream([](Codestream &cs) { cs.Siz(16, 16, 1, 8, 8, 8, 2, 0, 3, 0).Cod().Qcd(); });
     },
     JP2_ERR_ORIGIN, 0},
    {"image_origin_past_first_tile",
     [] {
         // Tile 0 covers x = 0 to 7 while the image starts at x = 9, so the first tile would hold
         // no samples.
         return Stream([](Codestream &cs) { cs.Siz(40, 16, 1, 8, 8, 8, 9, 0, 0, 0).Cod().Qcd(); });
     },
     JP2_ERR_ORIGIN, 0},
    {"too_many_tiles",
     [] { return Stream([](Codestream &cs) { cs.Siz(65536, 1, 1, 8, 1, 1).Cod().Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"second_siz",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Siz(16, 16).Cod().Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"depth_33", [] { return Stream([](Codestream &cs) { cs.Siz(16, 16, 1, 33).Cod().Qcd(); }); },
     JP2_ERR_BIT_DEPTH, 0},
    {"csiz_above_ihdr_count",
     [] {
         Jp2 j;
         // 'ihdr' declares one component and the SIZ below declares three.
         j.nc = 1;
         Codestream cs;
         cs.Soc().Siz(16, 16, 3).Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return j.Make(cs.bytes);
     },
     JP2_ERR_COMPONENT_COUNT, 0},
    {"siz_length_wrong",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16, 3);
         // Byte 5 is the low byte of Lsiz. Three components need 38 + 3 * 3 = 47, so 46 disagrees
         // with Csiz.
         cs.bytes[5] = 46;
         cs.Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_SYNTAX, 0},
    {"csiz_16385",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16, 1);
         // Csiz sits at bytes 40 and 41, and 0x4001 is 16385, one above the limit of 16384. Lsiz
         // still fits one component, so the expected code also requires the count to be judged
         // before the length.
         cs.bytes[40] = 0x40, cs.bytes[41] = 0x01;
         return cs.bytes;
     },
     JP2_ERR_COMPONENT_COUNT, 0},
    {"cod_zero_layers",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(0, 0).Qcd(); }); }, JP2_ERR_SYNTAX,
     0},
    {"cod_33_levels",
     [] {
         return Stream([](Codestream &cs) {
             // The 34 precinct bytes cover resolutions 0 to 33, so the segment is consistent with
             // its level count and only the count, above the maximum of 32, is at fault.
             cs.Siz(16, 16).Cod(0, 1, 33, 4, 4, 0, 1, 1, std::vector<uint8_t>(34, 0x55)).Qcd(32);
         });
     },
     JP2_ERR_SYNTAX, 0},
    {"cblk_exponent_11",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(0, 1, 0, 9, 0).Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"cblk_area_above_4096",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(0, 1, 0, 6, 5).Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"cblk_style_bit_6",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(0, 1, 0, 4, 4, 0x40).Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"transform_2",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(0, 1, 0, 4, 4, 0, 2).Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"progression_5", [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(5).Qcd(); }); },
     JP2_ERR_SYNTAX, 0},
    {"precinct_zero_above_resolution_0",
     [] {
         return Stream([](Codestream &cs) {
             // One byte per resolution, width exponent in the low four bits. 0x50 gives resolution
             // 1 a width exponent of 0, which cannot be halved for its sub-bands.
             cs.Siz(16, 16).Cod(0, 1, 1, 4, 4, 0, 1, 1, {0x00, 0x50}).Qcd(1);
         });
     },
     JP2_ERR_PRECINCT_SIZE, 0},
    {"precinct_zero_at_resolution_0",
     [] {
         return Stream([](Codestream &cs) {
             // The complement: an exponent of 0 is legal at resolution 0, where the precinct is
             // not split between sub-bands.
             cs.Siz(16, 16).Cod(0, 1, 1, 4, 4, 0, 1, 1, {0x00, 0x55}).Qcd(1);
         });
     },
     0, 0},
    {"coc_index_past_csiz",
     [] { return Usual([](Codestream &cs) {
              // The first byte is the component index. With a single component only index 0
              // exists; the rest of the body is well formed.
              cs.Segment(0xFF53, Bytes({1, 0, 0, 4, 4, 0, 1}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"qcc_index_past_csiz",
     [] { return Usual([](Codestream &cs) {
              cs.Segment(0xFF5D, Bytes({1, 0x40, 0x48}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"rgn_index_past_csiz",
     [] { return Usual([](Codestream &cs) {
              cs.Segment(0xFF5E, Bytes({1, 0, 3}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"rgn_shift_32",
     [] { return Usual([](Codestream &cs) {
              // The bytes are component, style and shift; a shift of 32 is refused on its own,
              // before any bit depth is known to matter.
              cs.Segment(0xFF5E, Bytes({0, 0, 32}));
          }); },
     JP2_ERR_ROI_SHIFT, 0},
    {"rgn_style_1",
     [] { return Usual([](Codestream &cs) {
              // Only style 0, the implicit region of interest, is accepted; another style gives
              // the limit code rather than a syntax error.
              cs.Segment(0xFF5E, Bytes({0, 1, 3}));
          }); },
     JP2_ERR_LIMIT, 0},
    {"rgn_two_byte_index",
     [] { return Usual([](Codestream &cs) {
              // Four body bytes instead of three: the index is written in two bytes although the
              // component count calls for one. The decoder accepts this form.
              cs.Segment(0xFF5E, Bytes({0, 0, 0, 3}));
          }); }, 0, 0},
    {"qcd_100_steps",
     [] {
         // One style byte and 100 steps. The largest legal count is 3 * 32 + 1 = 97, for 32
         // decomposition levels.
         std::vector<uint8_t> body(101, 0x48);
         body[0] = 0x40;
         return Stream([&](Codestream &cs) { cs.Siz(16, 16).Cod().Segment(0xFF5C, body); });
     },
     JP2_ERR_SYNTAX, 0},
    {"qcd_style_1_length_6",
     [] {
         return Stream([](Codestream &cs) {
             // The low five bits of 0x41 select style 1, which carries a single two-byte step, so
             // the length has to be 5. Four body bytes make it 6.
             cs.Siz(16, 16).Cod().Segment(0xFF5C, Bytes({0x41, 0x48, 0, 0}));
         });
     },
     JP2_ERR_SYNTAX, 0},
    {"qcd_style_3",
     [] {
         return Stream([](Codestream &cs) {
             cs.Siz(16, 16).Cod().Segment(0xFF5C, Bytes({0x43, 0x48}));
         });
     },
     JP2_ERR_SYNTAX, 0},
    {"qcc_length_200",
     [] { return Usual([](Codestream &cs) { cs.Segment(0xFF5D, std::vector<uint8_t>(198, 0)); }); },
     JP2_ERR_SYNTAX, 0},
    {"com_of_length_2_is_empty",
     [] { return Usual([](Codestream &cs) { cs.Marker(0xFF64).U16(2); }); }, 0, 0},
    {"com_registration_2_is_kept",
     [] { return Usual([](Codestream &cs) {
              cs.Segment(0xFF64, Bytes({0, 2, 'a'}));
          }); }, 0, 0},
    {"skipped_segment_length_1",
     [] { return Usual([](Codestream &cs) { cs.Marker(0xFF70).U16(1); }); }, JP2_ERR_SYNTAX, 0},
    {"tlm_plm_crg_skipped",
     [] {
         return Usual([](Codestream &cs) {
             cs.Segment(0xFF55, Bytes({0, 0}))
                 .Segment(0xFF57, Bytes({0}))
                 .Segment(0xFF63, Bytes({0, 1, 0, 1}));
         });
     },
     0, 0},
    {"plt_in_main_header",
     [] { return Usual([](Codestream &cs) { cs.Segment(0xFF58, Bytes({0})); }); }, JP2_ERR_SYNTAX,
     0},
    {"no_qcd",
     [] {
         return Stream([](Codestream &cs) {
             // A QCC for the only component does not stand in for the missing QCD.
             cs.Siz(16, 16).Cod().Segment(0xFF5D, Bytes({0, 0x40, 0x48}));
         });
     },
     JP2_ERR_SYNTAX, 0},
    // Tile-part headers.
    {"psot_below_14",
     [] {
         Codestream cs;
         // The smallest tile-part is 14 bytes: 12 for the SOT segment and 2 for the SOD marker.
         // Rows that give Sot its own Psot also pass false to Sod.
         cs.Soc().Siz(16, 16).Cod().Qcd().Sot(0, 13).Sod({0}, false).Eoc();
         return cs.bytes;
     },
     0, JP2_ERR_SYNTAX},
    {"psot_wraps",
     [] {
         Codestream cs;
         // Added to the SOT offset in 32 bits this length would wrap to a position before the
         // tile-part, so it has to be compared without overflow.
         cs.Soc().Siz(16, 16).Cod().Qcd().Sot(0, 0xFFFFFFF0u).Sod({0}, false).Eoc();
         return cs.bytes;
     },
     0, JP2_ERR_SYNTAX},
    {"header_ends_past_psot",
     [] {
         // Psot leaves room for SOT and SOD only, but the COM segment adds 2 + 2 + 3 = 7 bytes, so
         // the header runs to 21 bytes.
         Codestream cs;
         cs.Soc()
             .Siz(16, 16)
             .Cod()
             .Qcd()
             .Sot(0, 14)
             .Segment(0xFF64, Bytes({0, 1, 'a'}))
             .Sod({0}, false)
             .Eoc();
         return cs.bytes;
     },
     0, JP2_ERR_SYNTAX},
    {"sot_names_tile_past_last",
     [] {
         Codestream cs;
         // The open succeeds all the same; the tile index is judged when the tile-part header is
         // read.
         cs.Soc().Siz(16, 16).Cod().Qcd().Sot(1).Sod({0}).Eoc();
         return cs.bytes;
     },
     0, JP2_ERR_SYNTAX},
    {"mb_plus_roi_past_31",
     [] { return Usual([](Codestream &cs) {
              // A shift of 30 passes the check that stops 32 at open. The sum with a band's
              // bit-plane count is refused only at the tile-part header.
              cs.Segment(0xFF5E, Bytes({0, 0, 30}));
          }); }, 0,
     JP2_ERR_ROI_SHIFT},
    {"too_few_step_entries",
     [] { return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod(0, 1, 1).Qcd(0); }); }, 0,
     JP2_ERR_SYNTAX},
    {"ppt_in_main_header",
     [] { return Usual([](Codestream &cs) {
              cs.Segment(0xFF61, Bytes({0, 0}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"ppm_in_tile_part",
     [] {
         return Stream([](Codestream &cs) { cs.Siz(16, 16).Cod().Qcd(); },
                       [](Codestream &cs) {
                           // A well-formed PPM body (index 0, a four-byte count of 1, one data
                           // byte), so only its place is wrong.
                           cs.Segment(0xFF60, Bytes({0, 0, 0, 0, 1, 0}));
                       });
     },
     0, JP2_ERR_SYNTAX},
    // Boxes.
    {"lbox_5", [] { return WithJp2([](Jp2 &j) { Jp2::Box(j.boxes, "free", {}, 5); }); },
     JP2_ERR_SYNTAX, 0},
    {"xlbox_below_16",
     [] {
         return WithJp2([](Jp2 &j) {
             // A length field of 1 means that an eight-byte length follows. The header is then 16
             // bytes, so a total of 10 is impossible.
             Jp2::Box(j.boxes, "free", Bytes({0, 0, 0, 0, 0, 0, 0, 10}), 1);
         });
     },
     JP2_ERR_SYNTAX, 0},
    {"xlbox_of_4_gib",
     [] {
         return WithJp2([](Jp2 &j) {
             // The high word is 1, giving 4 GiB + 16. The form is legal, hence the limit code and
             // not a syntax error.
             Jp2::Box(j.boxes, "free", Bytes({0, 0, 0, 1, 0, 0, 0, 16}), 1);
         });
     },
     JP2_ERR_LIMIT, 0},
    {"xlbox_16",
     [] {
         return WithJp2([](Jp2 &j) {
             // The smallest legal extended length: a box with a header and no content.
             Jp2::Box(j.boxes, "free", Bytes({0, 0, 0, 0, 0, 0, 0, 16}), 1);
         });
     },
     0, 0},
    {"jp2h_inside_jp2h", [] { return WithJp2([](Jp2 &j) { Jp2::Box(j.children, "jp2h", {}); }); },
     JP2_ERR_SYNTAX, 0},
    {"length_0_box_before_jp2c",
     [] { return WithJp2([](Jp2 &j) { Jp2::Box(j.boxes, "free", {}, 0); }); }, JP2_ERR_SYNTAX, 0},
    {"pclr_no_entries",
     [] { return WithJp2([](Jp2 &j) {
              Jp2::Box(j.children, "pclr", Bytes({0, 0, 1, 7}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"pclr_1025_entries",
     [] {
         return WithJp2([](Jp2 &j) {
             // 0x0401 is 1025 entries, one above the maximum of 1024. The entries are all
             // supplied, so the box is not short as well.
             std::vector<uint8_t> b = Bytes({0x04, 0x01, 1, 7});
             b.resize(b.size() + 1025, 0);
             Jp2::Box(j.children, "pclr", b);
         });
     },
     JP2_ERR_SYNTAX, 0},
    {"pclr_no_columns",
     [] { return WithJp2([](Jp2 &j) {
              Jp2::Box(j.children, "pclr", Bytes({0, 1, 0}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"pclr_33_bits",
     [] {
         return WithJp2([](Jp2 &j) {
             // The depth byte holds bits minus one, so 0x20 is 33 bits, and the entry has the five
             // bytes that needs.
             Jp2::Box(j.children, "pclr", Bytes({0, 1, 1, 0x20, 0, 0, 0, 0, 0}));
         });
     },
     JP2_ERR_LIMIT, 0},
    {"pclr_signed_32_bits",
     [] {
         return WithJp2([](Jp2 &j) {
             // 0x9F is the sign bit plus 31, a signed depth of 32 bits: the widest entry shown to
             // be accepted.
             Jp2::Box(j.children, "pclr", Bytes({0, 1, 1, 0x9F, 1, 2, 3, 4}));
         });
     },
     0, 0},
    {"pclr_entries_past_box",
     [] { return WithJp2([](Jp2 &j) {
              // Two one-byte entries are declared and one is present.
              Jp2::Box(j.children, "pclr", Bytes({0, 2, 1, 7, 1}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"res_of_19_bytes",
     [] {
         return WithJp2([](Jp2 &j) {
             // A 'resc' box is 8 header bytes and 10 of content, 18 in all. Here both the sub-box
             // length and the content supplied are 19.
             Jp2::Box(j.children, "res ",
                      Bytes({0, 0, 0, 19, 'r', 'e', 's', 'c', 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0}));
         });
     },
     JP2_ERR_RES_BOX, 0},
    {"resc_sub_box_of_wrong_length",
     [] {
         return WithJp2([](Jp2 &j) {
             // The content is the right 18 bytes but the sub-box declares 17, so its own length
             // has to be checked, not just the size of the parent.
             Jp2::Box(j.children, "res ",
                      Bytes({0, 0, 0, 17, 'r', 'e', 's', 'c', 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}));
         });
     },
     JP2_ERR_RES_BOX, 0},
    {"colr_fields_past_box",
     [] { return WithJp2([](Jp2 &j) {
              Jp2::Box(j.children, "colr", Bytes({2, 0}));
          }); },
     JP2_ERR_SYNTAX, 0},
    {"colr_two_enumerated",
     [] {
         return WithJp2([](Jp2 &j) {
             // A second colour specification does not make the file fail, even though it names a
             // different colour space.
             Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 16}));
             Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 17}));
         });
     },
     0, 0},
    {"colr_icc_not_a_profile",
     [] {
         // Method 2 announces an ICC profile, and the three bytes left after the method,
         // precedence and approximation fields are far short of a profile header.
         return WithJp2([](Jp2 &j) { Jp2::Box(j.children, "colr", Bytes({2, 0, 0, 1, 2, 3})); });
     },
     JP2_ERR_ICC_PROFILE, 0},
    {"uuid_cut_before_jp2c",
     [] {
         Jp2 j;
         // The box declares 100 bytes and the file ends long before that, which is reported as
         // truncation.
         Jp2::Box(j.boxes, "uuid", Bytes({1, 2, 3}), 100);
         return j.Make({});
     },
     JP2_ERR_TRUNCATED, 0},
    {"child_past_parent",
     [] { return WithJp2([](Jp2 &j) {
              // The child runs past the end of 'jp2h', a contradiction between two lengths, so the
              // code is syntax and not truncation.
              Jp2::Box(j.children, "cmap", Bytes({0, 0, 0, 0}), 400);
          }); },
     JP2_ERR_SYNTAX, 0},
    {"cmap_past_input",
     [] {
         // 'jp2h' and its last child 'cmap' both declare 400 bytes more than the input holds.
         Jp2 j;
         Jp2::Box(j.children, "cmap", Bytes({0, 0, 0, 0}), 408);
         std::vector<uint8_t> f = j.Make({});
         // 12 bytes of signature box, then 20 of 'ftyp': an 8-byte header, brand, minor version
         // and one compatibility entry.
         const size_t at = 12 + 20;  // the 'jp2h' length field
         // The parent has to be stretched too. With its true length the child would overrun it and
         // give the syntax code of the row above.
         const uint32_t n = uint32_t(f.size() - at + 400);
         // Box lengths are big-endian, so i = 0 writes the top byte.
         for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(n >> (24 - 8 * i));
         return f;
     },
     JP2_ERR_TRUNCATED, 0},
    {"jpm_brand_with_jp2_compatibility",
     [] {
         Jp2 j;
         // The value spells 'jpm '. Only the brand changes; the compatibility list still names
         // JP2, and that is enough to open.
         j.brand = 0x6A706D20;
         return j.Make(Codestream::Minimal().bytes);
     },
     0, 0},
    {"only_jpm_brand",
     [] {
         Jp2 j;
         // With the compatibility entry replaced as well, nothing in 'ftyp' names JP2 any more.
         j.brand = j.compat = 0x6A706D20;
         return j.Make(Codestream::Minimal().bytes);
     },
     JP2_ERR_SYNTAX, 0},
};

class HeaderRefusal : public ::testing::TestWithParam<Case> {};

// Opens the stream, then reads the first tile-part header directly, because the pass returns 0
// even for a bad tile-part and would hide the code.
TEST_P(HeaderRefusal, GivesItsCode) {
    const Case &c = GetParam();
    OpenedDecoder dec(c.make());
    ASSERT_EQ(dec.rc(), c.open);
    // After a refused open there is no tile-part to read, so the row is finished once its code
    // matches.
    if (c.open != 0) return;
    uint64_t end = 0;
    uint32_t t = 0;
    // first_sot is the position the open recorded for the first SOT marker, so this call depends
    // on the open having succeeded.
    EXPECT_EQ(JP2_Marker_ReadTilePartHeader(dec.d(), dec.d()->input->first_sot, &end, &t), c.part);
    EXPECT_EQ(dec.Pass(), 0) << "the pass never fails as a whole";
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderRefusal, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
