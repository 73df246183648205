// Fuzzes the JPM file layer: loads the input as a JPM file, calls every getter of the header,
// image header, colour, file-index, page, layout-object, object and page-collection boxes and
// the native and stored sizes on every box, reads the data of every box,
// exports the tree to memory and loads the output again, which must succeed. Every allocation
// is capped at 64 times the input size plus 1 MiB, so a size taken from an unchecked count or
// length aborts; every block must be freed at the end. Other files named by a data reference
// are refused, as every read callback of the project refuses them unless allowed.
#include <cstdint>
#include <vector>

#include "jpm_fuzz_support.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/ftyp_box.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/page_boxes.h"

namespace {

// Inputs above 1 MiB return at once, which also bounds the allocation cap of the first load: 64 *
// 1 MiB + 1 MiB is 65 MiB, well within the int that Alloc takes as its size.
constexpr size_t kMaxInput = 1u << 20;
constexpr uint32_t kChunk = 4096;

using sbfuzz::Alloc;
using sbfuzz::Allocator;
using sbfuzz::Bytes;
using sbfuzz::Check;
using sbfuzz::Free;
using sbfuzz::Read;
using sbfuzz::Write;

// Reads every leaf's data in chunks; errors are fine, crashes and overruns are not.
void ReadAll(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    // Static, so one buffer serves every level of the recursion instead of adding 4 KiB to each
    // stack frame. Sharing it is harmless because the bytes read are never looked at.
    static uint8_t buffer[kChunk];
    for (uint32_t i = 0; i < box->child_count; ++i) {
        JPM_Box *child = box->children[i];
        ReadAll(child, context, read);
        uint32_t length = 0;
        // The recursion above has already covered a superbox's children, so only leaves are read
        // here. A leaf whose length cannot be had is passed over, and its siblings are still read.
        if (child->is_superbox || JPM_Box_Get_Data_Length(child, context, read, &length)) continue;
        // A reported length of 0 gives no bound, so full chunks are requested until a read fails;
        // the failing read is then the only way out of the loop. With a known length the last
        // request is cut to fit: 10000 bytes are read as 4096, 4096 and 1808.
        for (uint32_t at = 0; length == 0 || at < length; at += kChunk) {
            const uint32_t ask = length == 0 || length - at > kChunk ? kChunk : length - at;
            uint32_t got = 0;
            if (JPM_Box_Read_Data(child, context, read, at, ask, &got, buffer) != 0) break;
        }
    }
}

// The record and the page collection box are borrowed: nothing here frees them, and the check for
// live blocks at the end of Run would abort if releasing the file and the context left them
// behind.
void ProbeMhdr(JPM_Box *box, JPM_Memory_Context *c, const JPM_IO_Object *r) {
    JPM_Mhdr_Contents *record = nullptr;
    JPM_Box *pcol = nullptr;
    uint32_t u = 0;
    int v = 0;
    JPM_Mhdr_Parse(box, c, r, &record);
    JPM_Mhdr_Get_Page_Count(box, c, r, &u);
    JPM_Mhdr_Get_Mask_Coders(box, c, r, &u);
    JPM_Mhdr_Get_Image_Coders(box, c, r, &u);
    JPM_Mhdr_Get_Page_Collection(box, c, r, &pcol);
    for (uint32_t id = 71; id <= 75; ++id) JPM_Mhdr_Get_Property(box, c, r, id, &v);
}

// At most one branch runs, and a type not listed here falls through without a call, so Probe can
// pass every box without sorting them first.
void ProbeImageBoxes(JPM_Box *box, uint32_t type, JPM_Memory_Context *c, const JPM_IO_Object *r) {
    uint32_t u = 0;
    uint16_t s = 0;
    uint8_t b = 0, color[3] = {};
    int v = 0;
    JPM_Box *child = nullptr;
    if (type == JPM_Fourcc("ihdr")) {
        JPM_Ihdr_Check(box, c, r);
        JPM_Ihdr_Get_Height(box, c, r, &u);
        JPM_Ihdr_Get_Width(box, c, r, &u);
        JPM_Ihdr_Get_Component_Count(box, c, r, &s);
        JPM_Ihdr_Get_Bits(box, c, r, &b);
        JPM_Ihdr_Get_Compression(box, c, r, &b);
    } else if (type == JPM_Fourcc("colr")) {
        JPM_Colr_Record *record = nullptr;
        JPM_Colr_Get_Contents(box, c, r, &record);
        JPM_Colr_Check(box, c, r);
        JPM_Colr_Get_Method(box, c, r, &b);
        JPM_Colr_Get_EnumCS(box, c, r, &u);
        JPM_Colr_Get_Profile_Length(box, c, r, &u);
        JPM_Colr_Get_Channel_Count(box, c, r, &v);
        JPM_Colr_Get_Color(box, c, r, &v);
    } else if (type == JPM_Fourcc("bclr")) {
        JPM_Bclr_Index_Parse(box, c, r);
        // Four components are requested whatever the box declares, so a box with fewer also gets
        // indexes past its own count.
        for (uint16_t i = 0; i < 4; ++i) JPM_Bclr_Get_Component_Bits(box, c, r, i, &v);
        JPM_Bclr_Get_Pixel_Type(box, c, r, &v);
        // Every colour type writes into the same three-byte array, so three bytes are the most a
        // getter may store, whichever type is asked for.
        for (int t : {JPM_COLOR_BITONAL, JPM_COLOR_GREY, JPM_COLOR_SRGB, JPM_COLOR_LAB})
            JPM_Bclr_Get_Base_Color(box, c, r, t, color);
    } else if (type == JPM_Fourcc("jp2h")) {
        JPM_Jp2h_Index *index = nullptr;
        JPM_Jp2h_Index_Parse(box, c, r, &index);
        JPM_Jp2h_Get_Ihdr(box, c, r, &child);
        JPM_Jp2h_Get_Colr(box, c, r, &child);
        JPM_Jp2h_Get_Component_Count(box, c, r, &s);
        for (uint16_t i = 0; i < 4; ++i) JPM_Jp2h_Get_Bit_Depth(box, c, r, i, &v);
        JPM_Jp2h_Get_Pixel_Type(box, c, r, &v);
    }
}

// The output variables are scratch space reused from call to call; no branch reads a value back,
// so a getter that fails and leaves an old value there does no harm.
void ProbePageBoxes(JPM_Box *box, uint32_t type, JPM_Memory_Context *c, const JPM_IO_Object *r) {
    uint32_t u = 0, w = 0;
    uint16_t s = 0;
    uint64_t total = 0;
    int v = 0, m = 0;
    JPM_Box *child = nullptr;
    JPM_Resolution res{};
    if (type == JPM_Fourcc("phdr")) {
        JPM_Phdr_Parse(box, c, r);
        JPM_Phdr_Get_Height(box, c, r, &u);
        JPM_Phdr_Get_Width(box, c, r, &u);
        JPM_Phdr_Get_Orientation(box, c, r, &s);
        JPM_Phdr_Get_Color(box, c, r, &s);
        for (uint32_t id : {10u, 11u, 100u, 104u}) JPM_Phdr_Get_Property(box, c, r, id, &u);
    } else if (type == JPM_Fourcc("page")) {
        JPM_Page_Index *index = nullptr;
        JPM_Page_Index_Get(box, c, r, &index);
        JPM_Page_Index_Get_Phdr(box, c, r, &child);
        JPM_Page_Index_Get_Ppcl(box, c, r, &child);
        JPM_Page_Index_Get_Bclr(box, c, r, &child);
        JPM_Page_Index_Get_Lobj_Count(box, c, r, &u);
        // The same n serves as layout-object number, metadata number and resolution selector, so
        // both 0 and 1 are tried for each.
        for (uint32_t n = 0; n < 2; ++n) {
            JPM_Page_Index_Get_Lobj(box, c, r, n, &child);
            // The loop counts from the first metadata kind to the last, so a new kind is covered
            // only if its value lies between these two.
            for (int32_t kind = JPM_META_XML; kind <= JPM_META_IPTC; ++kind) {
                for (auto how : {JPM_Metadata_Search::kList, JPM_Metadata_Search::kChildren})
                    JPM_Page_Find_Metadata(box, c, r, kind, n, how, &child);
            }
            JPM_Page_Get_Resolution(box, c, r, &res, int(n));
        }
        JPM_Page_Get_Pixel_Type(box, c, r, &v);
        JPM_Page_Get_Coder_Masks(box, c, r, &v, &m);
        for (uint32_t id : {12u, 13u, 105u, 120u, 121u, 122u, 123u, 124u})
            JPM_Page_Get_Property(box, c, r, id, &u);
    } else if (type == JPM_Fourcc("lobj")) {
        JPM_Lobj_Index_Parse(box, c, r);
        JPM_Lobj_Index_Get_Lhdr(box, c, r, &child);
        JPM_Lobj_Index_Get_Object_Count(box, c, r, &u);
        for (uint32_t n = 0; n < 3; ++n) JPM_Lobj_Index_Get_Object(box, c, r, n, &child);
        JPM_Lobj_Get_Pixel_Type(box, c, r, &v);
        JPM_Lobj_Get_Coder_Masks(box, c, r, &v, &m);
        JPM_Lobj_Get_Thumbnail_Flag(box, c, r, 101, &u);
        JPM_Lobj_Get_Native_Size(box, c, r, &u, &w);
    } else if (type == JPM_Fourcc("objc")) {
        JPM_Objc_Index_Parse(box, c, r);
        JPM_Objc_Get_Ohdr(box, c, r, &child);
        JPM_Objc_Get_Scal(box, c, r, &child);
        JPM_Objc_Get_Jp2h(box, c, r, &child);
        JPM_Objc_Is_Decodable(box, c, r, &v);
        JPM_Objc_Get_Coder_Masks(box, c, r, &v, &m);
        JPM_Objc_Get_Pixel_Type(box, c, r, &v);
    } else if (type == JPM_Fourcc("pcol")) {
        JPM_Pcol_Index_Parse(box, c, r);
        JPM_Pcol_Get_Pagt(box, c, r, &child);
        JPM_Pcol_Get_Visiting(box, c, r, &v);
    } else if (type == JPM_Fourcc("lhdr")) {
        uint8_t b = 0;
        JPM_Lhdr_Check(box, c, r);
        JPM_Lhdr_Get_Offset1(box, c, r, &u);
        JPM_Lhdr_Get_Offset2(box, c, r, &u);
        JPM_Lhdr_Get_Style(box, c, r, &b);
    } else if (type == JPM_Fourcc("resc") || type == JPM_Fourcc("resd")) {
        JPM_Res_Check(box, c, r);
        JPM_Res_Read_Record(box, c, r, &res);
    } else if (type == JPM_Fourcc("res ")) {
        for (int n = 0; n < 3; ++n) JPM_Res_Get_Record(box, c, r, &res, n);
    }
    // Outside the type chain on purpose of coverage: every box that reaches this function is asked
    // for its stored size, not just pages.
    JPM_Page_Get_Stored_Size(box, c, r, &total);
}

// Probe hands only children to the typed getters, never the root itself, so the lookups that start
// from the root need this separate pass.
void ProbeRoot(JPM_Box *root, JPM_Memory_Context *c, const JPM_IO_Object *r) {
    JPM_File_Index *index = nullptr;
    JPM_Box *box = nullptr;
    uint32_t u = 0;
    JPM_File_Index_Get(root, c, r, &index);
    JPM_File_Index_Get_Mhdr(root, c, r, &box);
    JPM_File_Index_Get_Ftyp(root, c, r, &box);
    JPM_File_Index_Get_Dtbl(root, c, r, &box);
    JPM_File_Index_Get_Preview_Header(root, c, r, &box);
    for (uint32_t n = 0; n < 2; ++n) {
        JPM_File_Index_Get_Page_Collection(root, c, r, n, &box);
        JPM_File_Index_Get_Codestream(root, c, r, n, &box);
        for (int32_t kind = JPM_META_XML; kind <= JPM_META_IPTC; ++kind) {
            for (auto how : {JPM_Metadata_Search::kList, JPM_Metadata_Search::kChildren})
                JPM_File_Find_Metadata(root, c, r, kind, n, how, &box);
        }
    }
    for (uint32_t id : {77u, 80u, 81u, 82u, 83u, 120u, 121u, 122u, 123u, 124u})
        JPM_File_Get_Preview_Property(root, c, r, id, &u);
}

// Calls the getters of each box's type on the box and its children; results are ignored.
void Probe(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    for (uint32_t i = 0; i < box->child_count; ++i) {
        JPM_Box *child = box->children[i];
        uint32_t type = 0;
        int v = 0;
        // A box whose type cannot be read is skipped with everything below it; ReadAll does not
        // ask for types and still descends into it.
        if (JPM_Box_Get_Type(child, context, read, &type) != 0) continue;
        if (type == JPM_Fourcc("mhdr")) ProbeMhdr(child, context, read);
        if (type == JPM_Fourcc("ftyp")) {
            JPM_Ftyp_Contents *record = nullptr;
            JPM_Ftyp_Parse(child, context, read, &record);
            JPM_Ftyp_Get_Brand_Mask(child, context, read, 76, &v);
            JPM_Ftyp_Validate(child, context, read);
        }
        if (type == JPM_Fourcc("jP  ")) JPM_Signature_Check(child, context, read);
        // Both helpers get every box and choose by type themselves. Their type lists do not
        // overlap, so a box is handled by one of them at most, apart from the stored-size call.
        ProbeImageBoxes(child, type, context, read);
        ProbePageBoxes(child, type, context, read);
        Probe(child, context, read);
    }
}

// Loads (and with `everything`, reads and exports) bytes; returns the load code.
int Run(Allocator &alloc, const Bytes &in, Bytes *out) {
    JPM_Memory_Context *context = nullptr;
    JPM_IO_Object *read = nullptr, *write = nullptr;
    Check(JPM_Memory_Create_Context(&context, Alloc, &alloc, Free, &alloc) == 0);
    // The cast only fits the untyped user pointer; Read turns it back into a const Bytes, so the
    // input is not modified.
    Check(JPM_IO_Create_Read_Object(&read, context, Read, const_cast<Bytes *>(&in)) == 0);
    if (out) Check(JPM_IO_Create_Write_Object(&write, context, Write, out) == 0);
    JPM_File *file = nullptr;
    Check(JPM_File_Create(&file, context) == 0);
    JPM_Box *root = nullptr;
    // The load code is kept, not checked, because arbitrary input may be refused. The probes below
    // run even then, on whatever tree was built, so file->root must be a valid box after a failed
    // load too: Probe reads its child_count without a null test.
    const int rc = JPM_File_Load(file, context, read, &root);
    if (out) {
        Probe(file->root, context, read);
        ProbeRoot(file->root, context, read);
        ReadAll(file->root, context, read);
        // A failed export may already have written some bytes. Clearing them makes the caller's
        // empty test skip the reload, so only complete exports are held to the rule that they must
        // load.
        if (JPM_File_Export(file, context, read, write) != 0) out->data.clear();
    }
    // The file and both I/O objects are released through the context, so it has to go last. On a
    // reload no write object was made, and its release call receives a null pointer.
    Check(JPM_File_Release(&file, context) == 0);
    JPM_IO_Release_Object(&write, context);
    JPM_IO_Release_Object(&read, context);
    JPM_Memory_Release_Context(&context);
    // Meaningful only after the context is released. It also leaves the allocator empty, which
    // lets the caller use it again for the second run.
    Check(alloc.live.empty());
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    Allocator alloc;
    // The cap applies to each single block, not to the total: a 1000-byte input allows blocks up
    // to 64000 + 1048576 = 1112576 bytes, and a larger request aborts in Alloc instead of
    // returning null.
    alloc.cap = 64 * size + (1u << 20);
    Bytes in{std::vector<uint8_t>(data, data + size)}, out;
    Run(alloc, in, &out);
    if (!out.data.empty()) {
        // What the library wrote, it must be able to load.
        alloc.cap = 64 * out.data.size() + (1u << 20);
        // Without an output vector Run only loads and releases, so the export is neither probed
        // nor exported again. The cap was recomputed first because the export's size can differ
        // from the input's.
        Check(Run(alloc, out, nullptr) == 0);
    }
    return 0;
}
