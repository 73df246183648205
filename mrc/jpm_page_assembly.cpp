// JPM page assembly: the boxes of a one-page file, made in a fixed order so that child indices
// and the order of the codestreams at the end of the root follow from it.
#include "mrc/jpm_page_assembly.h"

#include "mrc/layer_coder.h"
#include "mrc/page_pipeline.h"
#include "sdk/core/box_storage.h"
#include "sdk/core/code_maps.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/pagt_box.h"
#include "sdk/jpm/ppcl_box.h"

namespace {

// Byte values of the image header.
constexpr uint8_t kDepthByte8 = 7;  // 8-bit unsigned samples
constexpr uint8_t kDepthByte1 = 0;  // 1-bit samples

// Colour specification layout: METH, PREC, APPROX, then EnumCS or the profile.
constexpr uint32_t kColrProfileAt = 3;
// The same offset as the profile, since a box holds one or the other after the three single-byte
// fields.
constexpr uint32_t kColrEnumCSAt = 3;
// EnumCS takes four bytes, so the parameters begin at 3 + 4 = 7.
constexpr uint32_t kColrLabParametersAt = 7;
// The Lab parameters: ranges and offsets of L, a and b, and the illuminant D50 as it is coded.
constexpr uint32_t kLabRangeL = 100, kLabOffsetL = 0;
constexpr uint32_t kLabRangeA = 255, kLabOffsetA = 127;
constexpr uint32_t kLabRangeB = 255, kLabOffsetB = 127;
constexpr uint32_t kLabIlluminantD50 = 0x00443530u;
constexpr uint32_t kLabParameters[] = {kLabRangeL, kLabOffsetL, kLabRangeA,       kLabOffsetA,
                                       kLabRangeB, kLabOffsetB, kLabIlluminantD50};

// Scaling box: vertical numerator and denominator, then horizontal.
constexpr uint32_t kScalValues = 4;
constexpr uint16_t kScalDenominator = 1;

// Fixed child positions of the file and page boxes.
constexpr uint32_t kSignatureAt = 0, kFtypAt = 1, kMhdrAt = 2;
// Each position holds at the moment of insertion. In the page, ppcl goes in at 0 and the
// resolution at 1; phdr is then inserted at 0 and moves both along, so the first layout object
// comes at 3. Changing the order of those calls means changing these numbers.
constexpr uint32_t kPpclAt = 0, kPageResAt = 1, kPhdrAt = 0, kFirstLayoutAt = 3;
constexpr uint32_t kFirstObjectAt = 1;  // after the layout object header
constexpr uint32_t kOhdrAt = 0, kScalAt = 1, kObjectJp2hAt = 2;
constexpr uint32_t kIhdrAt = 0, kColrAt = 1, kPreviewResAt = 2;
constexpr uint32_t kPagtAt = 0, kPageTablePosition = 0, kPpclTableIndex = 0;

// A layer without a coder is switched off: it gets no boxes, and the positions of later boxes
// close up.
bool IsOn(const JPM_Layer_Descriptor &layer) {
    return layer.compression != JPM_CODER_NONE;
}

// The array reference accepts only a literal of four characters and its terminator, so a type code
// of another length does not compile.
int Add(JPM_Box *parent, JPM_Memory_Context *context, JPM_External_Cache *cache, uint32_t index,
        const char (&type)[5], JPM_Box **box) {
    return JPM_Box_Add_Child(parent, context, nullptr, cache, index, JPM_Fourcc(type), box);
}

// Writes the bytes at offset; a box that takes fewer is a failed write.
int WriteAll(JPM_Box *box, JPM_Memory_Context *context, uint32_t offset, uint32_t count,
             const void *bytes) {
    uint32_t written = 0;
    int rc = JPM_Box_Write_Data(box, context, nullptr, offset, count, &written, bytes);
    if (rc != 0) return rc;
    return written == count ? 0 : JPM_ERR_WRITE_FAILED;
}

// What a layer's object describes its samples as: a bitonal layer coded as JPEG 2000 is grey.
int32_t DescribedColor(const JPM_Layer_Descriptor *layer) {
    // Only the colour specification uses this. The image header still goes by layer->color, so
    // such a layer is described as one component of 1-bit samples in a grey colour space.
    if (layer->color == JPM_COLOR_BITONAL && layer->compression == JPM_CODER_JPEG2000)
        return JPM_COLOR_GREY;
    return layer->color;
}

int WriteEnumeratedColr(JPM_Box *colr, JPM_Memory_Context *context, int32_t color) {
    const int32_t enumcs = JPM_Map_Color_To_EnumCS(color);
    // A negative value means the colour has no enumerated code. ICC layers never get here, because
    // JPM_Compress_Build_Colr writes their profile instead.
    if (enumcs < 0) return JPM_ERR_INTERNAL;
    if (int rc = JPM_Box_Write_UInt32(colr, context, nullptr, kColrEnumCSAt, uint32_t(enumcs)))
        return rc;
    // Lab alone carries parameters after EnumCS.
    if (color != JPM_COLOR_LAB) return 0;
    // Seven values of four bytes run from offset 7 to 35, each written where the last one ended.
    uint32_t at = kColrLabParametersAt;
    for (uint32_t value : kLabParameters) {
        if (int rc = JPM_Box_Write_UInt32(colr, context, nullptr, at, value)) return rc;
        at += sizeof(uint32_t);
    }
    return 0;
}

// The scaling box of an object: the factor over 1 in both directions. Page validation keeps
// JPM factors within 16 bits.
int BuildScal(JPM_Box *objc, const JPM_Layer_Descriptor *layer, JPM_Memory_Context *context,
              JPM_External_Cache *cache) {
    JPM_Box *scal = nullptr;
    if (int rc = Add(objc, context, cache, kScalAt, "scal", &scal)) return rc;
    const uint16_t factor = uint16_t(layer->factor);
    // The layer was reduced by the factor, so its object is enlarged by the same amount: a factor
    // of 3 writes 3, 1, 3, 1 at offsets 0, 2, 4 and 6.
    const uint16_t values[kScalValues] = {factor, kScalDenominator, factor, kScalDenominator};
    for (uint32_t i = 0; i < kScalValues; ++i)
        if (int rc = JPM_Box_Write_UInt16(scal, context, nullptr, i * sizeof(uint16_t), values[i]))
            return rc;
    return 0;
}

// One object of a layout object: ohdr naming the layer's codestream, scal and jp2h.
int BuildObject(const JPM_Compress_Settings *settings, const JPM_Layer_Descriptor *layer,
                JPM_Box *lobj, uint32_t index, uint8_t object_type, JPM_Memory_Context *context,
                JPM_External_Cache *cache) {
    JPM_Box *objc = nullptr, *jp2h = nullptr;
    if (int rc = Add(lobj, context, cache, index, "objc", &objc)) return rc;
    // The object header refers to the layer's coded-data box, so GiveCodestream must have filled
    // layer->box before this function is called.
    if (int rc = JPM_Box_Add_Ohdr(objc, context, nullptr, cache, kOhdrAt, object_type, layer->box))
        return rc;
    if (int rc = BuildScal(objc, layer, context, cache)) return rc;
    return JPM_Compress_Build_Jp2h(settings, layer, objc, kObjectJp2hAt, context, cache, &jp2h);
}

// A layout object of the page's size with its header.
int BuildLobj(const JPM_Compress_Settings *settings, JPM_Box *page, uint32_t index, uint16_t id,
              uint8_t style, JPM_Memory_Context *context, JPM_External_Cache *cache,
              JPM_Box **lobj) {
    // The layout header becomes the first child, which is why the objects start at kFirstObjectAt.
    // Width and height are those of the full page even when the layers inside are reduced; the
    // scaling box of each object makes up the difference.
    if (int rc = Add(page, context, cache, index, "lobj", lobj)) return rc;
    return JPM_Box_Add_Lhdr(*lobj, context, nullptr, cache, settings->width, settings->height, id,
                            style);
}

// The layer's coded-data box, appended at the end of the root.
int GiveCodestream(JPM_File *file, JPM_Layer_Descriptor *layer, JPM_Memory_Context *context,
                   JPM_External_Cache *cache) {
    // Appending means that the order of calls is the order of the codestreams in the file:
    // thumbnail, background, mask, foreground, as far as each is switched on.
    return JPM_File_Create_Codestream(file->root, context, nullptr, cache, &layer->box);
}

// A layout object of one image layer (thumbnail or background).
int BuildImageObject(JPM_Compress_Settings *settings, JPM_File *file, JPM_Box *page, uint32_t index,
                     uint16_t id, JPM_Layer_Index which, JPM_Memory_Context *context,
                     JPM_External_Cache *cache) {
    JPM_Layer_Descriptor *layer = &settings->layers[which];
    JPM_Box *lobj = nullptr;
    if (int rc =
            BuildLobj(settings, page, index, id, JPM_LAYOUT_STYLE_IMAGE, context, cache, &lobj))
        return rc;
    // The codestream box comes before the object, whose header has to point to it.
    if (int rc = GiveCodestream(file, layer, context, cache)) return rc;
    return BuildObject(settings, layer, lobj, kFirstObjectAt, JPM_OBJECT_TYPE_IMAGE, context,
                       cache);
}

// The preview's header and codestream at the file level, after the mhdr.
int BuildPreviewHeader(JPM_Compress_Settings *settings, JPM_Box *root, uint32_t index,
                       JPM_Memory_Context *context, JPM_External_Cache *cache) {
    const JPM_Layer_Descriptor *preview = &settings->layers[JPM_LAYER_PREVIEW];
    JPM_Box *jp2h = nullptr;
    if (int rc = JPM_Compress_Build_Jp2h(settings, preview, root, index, context, cache, &jp2h))
        return rc;
    // The preview passes its own factor with the capture resolution and has no display resolution,
    // whereas the page passes both with a factor of 1.
    return JPM_Box_Add_Resolution(jp2h, context, nullptr, cache, kPreviewResAt, &settings->capture,
                                  nullptr, preview->factor);
}

// The page collection, through the file's mhdr, and its page table.
int FindPageTable(JPM_File *file, JPM_Memory_Context *context, JPM_Box **pcol, JPM_Box **pagt) {
    // Looks the boxes up in the tree instead of taking them from the caller, so it works only
    // after JPM_Compress_Build_File_Boxes has stored the page collection in the mhdr.
    JPM_Box *mhdr = nullptr;
    if (int rc = JPM_File_Index_Get_Mhdr(file->root, context, nullptr, &mhdr)) return rc;
    if (int rc = JPM_Mhdr_Get_Page_Collection(mhdr, context, nullptr, pcol)) return rc;
    if (int rc = JPM_Pcol_Get_Pagt(*pcol, context, nullptr, pagt)) return rc;
    // A lookup can succeed and still yield no box; that is turned into an error here so that
    // callers may use both pointers unchecked.
    return *pcol && *pagt ? 0 : JPM_ERR_INTERNAL;
}

int BuildPhdr(const JPM_Compress_Settings *settings, JPM_Box *page, JPM_Memory_Context *context,
              JPM_External_Cache *cache) {
    JPM_Box *phdr = nullptr;
    if (int rc = Add(page, context, cache, kPhdrAt, "phdr", &phdr)) return rc;
    // The count comes from the settings and not from BuildLayoutObjects, so the two have to agree.
    // Thumbnail, background and mask with foreground make three objects, because the last two
    // layers share one.
    if (int rc = JPM_Phdr_Set_Object_Count(phdr, context, nullptr, settings->layout_objects))
        return rc;
    if (int rc = JPM_Phdr_Set_Height(phdr, context, nullptr, settings->height)) return rc;
    if (int rc = JPM_Phdr_Set_Width(phdr, context, nullptr, settings->width)) return rc;
    if (int rc = JPM_Phdr_Set_Orientation(phdr, context, nullptr, JPM_PAGE_ORIENTATION_UPRIGHT))
        return rc;
    return JPM_Phdr_Set_Color(phdr, context, nullptr, JPM_PAGE_COLOR_DEFAULT);
}

int BuildLayoutObjects(JPM_Compress_Settings *settings, JPM_File *file, JPM_Box *page,
                       JPM_Memory_Context *context, JPM_External_Cache *cache) {
    const JPM_Layer_Descriptor *layers = settings->layers;
    uint32_t index = kFirstLayoutAt;
    // Position and id advance separately. The index moves only when an object is built, while ids
    // start one past the thumbnail's whether or not there is one. With background and mask only,
    // the background gets index 3 and the mask 4; a thumbnail shifts them to 4 and 5 but leaves
    // their ids as they were.
    uint16_t id = JPM_LAYOUT_ID_THUMBNAIL + 1;
    if (IsOn(layers[JPM_LAYER_THUMBNAIL]))
        if (int rc = JPM_Compress_Build_Thumbnail_Object(settings, file, page, index++,
                                                         JPM_LAYOUT_ID_THUMBNAIL, context, cache))
            return rc;
    if (IsOn(layers[JPM_LAYER_BACKGROUND]))
        if (int rc = JPM_Compress_Build_Background_Object(settings, file, page, index++, id++,
                                                          context, cache))
            return rc;
    // A foreground without a mask gets no object, since the mask decides where it shows.
    if (!IsOn(layers[JPM_LAYER_MASK])) return 0;
    // Mask and foreground go into a single layout object and so use up one index and one id.
    if (IsOn(layers[JPM_LAYER_FOREGROUND]))
        return JPM_Compress_Build_Mask_Foreground_Object(settings, file, page, index, id, context,
                                                         cache);
    return JPM_Compress_Build_Mask_Object(settings, file, page, index, id, context, cache);
}

// A new file whose root takes children built in memory (or in the cache).
int NewFile(JPM_Memory_Context *context, JPM_External_Cache *cache, JPM_File **file) {
    // When a later step fails, *file stays set and the caller has to release it, as
    // JPM_Compress_Build_Page_File does.
    if (int rc = JPM_File_Create(file, context)) return rc;
    int rc = JPM_File_Load(*file, context, nullptr, nullptr);
    // Done after the load and before the first child is added, so that the root counts as complete
    // although nothing was read.
    if (rc == 0) rc = JPM_Box_Set_Children_Complete((*file)->root);
    if (rc == 0 && cache)
        rc = JPM_File_Move_To_Cache(*file, nullptr, context, JPM_STORAGE_CACHE, cache);
    return rc;
}

// Drops the pointers only; the boxes themselves are not freed here.
void ClearBoxes(JPM_Compress_Settings *settings) {
    for (JPM_Layer_Descriptor &layer : settings->layers) layer.box = nullptr;
}

}  // namespace

int JPM_Compress_Build_Ihdr(const JPM_Compress_Settings *settings,
                            const JPM_Layer_Descriptor *layer, JPM_Box *jp2h, uint32_t index,
                            JPM_Memory_Context *context, JPM_External_Cache *cache) {
    JPM_Box *ihdr = nullptr;
    if (int rc = Add(jp2h, context, cache, index, "ihdr", &ihdr)) return rc;
    const bool one_channel = layer->color == JPM_COLOR_BITONAL || layer->color == JPM_COLOR_GREY;
    // Bitonal and grey layers have one component whatever the page has; the others take the page's
    // count.
    const uint16_t components = one_channel ? uint16_t(1) : settings->components;
    const uint8_t depth = layer->color == JPM_COLOR_BITONAL ? kDepthByte1 : kDepthByte8;
    const JPM_IO_Object *none = nullptr;
    // The size comes from JPM_Layer_Size, the same function the layer coders use, so the header
    // and the codestream agree on the rounding when the page is no multiple of the factor.
    if (int rc = JPM_Ihdr_Set_Height(ihdr, context, none,
                                     JPM_Layer_Size(settings->height, layer->factor)))
        return rc;
    if (int rc =
            JPM_Ihdr_Set_Width(ihdr, context, none, JPM_Layer_Size(settings->width, layer->factor)))
        return rc;
    if (int rc = JPM_Ihdr_Set_Component_Count(ihdr, context, none, components)) return rc;
    if (int rc = JPM_Ihdr_Set_Bits(ihdr, context, none, depth)) return rc;
    // Taken from the layer's coder, so this field must follow if a layer's compression is changed.
    if (int rc = JPM_Ihdr_Set_Compression(ihdr, context, none,
                                          JPM_Map_Coder_To_Compression(layer->compression)))
        return rc;
    if (int rc = JPM_Ihdr_Set_UnkC(ihdr, context, none, 0)) return rc;
    return JPM_Ihdr_Set_IPR(ihdr, context, none, 0);
}

int JPM_Compress_Build_Colr(const JPM_Compress_Settings *settings,
                            const JPM_Layer_Descriptor *layer, JPM_Box *jp2h, uint32_t index,
                            JPM_Memory_Context *context, JPM_External_Cache *cache) {
    JPM_Box *colr = nullptr;
    if (int rc = Add(jp2h, context, cache, index, "colr", &colr)) return rc;
    // DescribedColor and not layer->color decides the method and the colour space.
    const int32_t color = DescribedColor(layer);
    const bool icc = color == JPM_COLOR_ICC;
    // METH, PREC and APPROX, written in order so that the data grow without gaps.
    const uint8_t head[kColrProfileAt] = {uint8_t(icc ? JPM_COLR_ICC : JPM_COLR_ENUMERATED), 0, 0};
    if (int rc = WriteAll(colr, context, 0, kColrProfileAt, head)) return rc;
    if (!icc) return WriteEnumeratedColr(colr, context, color);
    // An ICC layer needs a profile with at least one byte; without it the build stops instead of
    // leaving a box that ends after its three head bytes.
    if (!settings->icc || settings->icc_length == 0) return JPM_ERR_INTERNAL;
    return WriteAll(colr, context, kColrProfileAt, settings->icc_length, settings->icc);
}

int JPM_Compress_Build_Jp2h_Contents(const JPM_Compress_Settings *settings,
                                     const JPM_Layer_Descriptor *layer, JPM_Box *jp2h,
                                     JPM_Memory_Context *context, JPM_External_Cache *cache) {
    // The header box goes in first because the colour box takes position 1, right after it.
    if (int rc = JPM_Compress_Build_Ihdr(settings, layer, jp2h, kIhdrAt, context, cache)) return rc;
    return JPM_Compress_Build_Colr(settings, layer, jp2h, kColrAt, context, cache);
}

int JPM_Compress_Build_Jp2h(const JPM_Compress_Settings *settings,
                            const JPM_Layer_Descriptor *layer, JPM_Box *parent, uint32_t index,
                            JPM_Memory_Context *context, JPM_External_Cache *cache,
                            JPM_Box **jp2h) {
    // The new box is also handed back, so that a caller can add more children, as
    // BuildPreviewHeader does with the resolution.
    if (int rc = Add(parent, context, cache, index, "jp2h", jp2h)) return rc;
    return JPM_Compress_Build_Jp2h_Contents(settings, layer, *jp2h, context, cache);
}

int JPM_Compress_Build_File_Boxes(JPM_Compress_Settings *settings, JPM_File *file,
                                  JPM_Memory_Context *context, JPM_External_Cache *cache,
                                  JPM_Box **page) {
    *page = nullptr;
    JPM_Box *root = file->root;
    JPM_Layer_Descriptor *preview = &settings->layers[JPM_LAYER_PREVIEW];
    const bool with_preview = IsOn(*preview);
    JPM_Box *mhdr = nullptr, *pcol = nullptr, *pagt = nullptr;
    // The first three boxes have fixed positions, so they are added in exactly this order; the
    // boxes after them depend on the preview.
    if (int rc = JPM_File_Create_Signature(root, context, nullptr, cache, kSignatureAt)) return rc;
    if (int rc = JPM_File_Create_Ftyp(root, context, nullptr, cache, kFtypAt,
                                      settings->jp2_compatible, settings->jpx_compatible))
        return rc;
    if (int rc =
            JPM_File_Create_Mhdr(root, context, nullptr, cache, kMhdrAt, settings->mask_coder_mask,
                                 settings->image_coder_mask, 0, &mhdr))
        return rc;
    // From here a running index is used, because the preview adds two boxes. Without it pcol is at
    // 3 and page at 4; with it jp2h is at 3, pcol at 4, jp2c at 5 and page at 6.
    uint32_t index = kMhdrAt + 1;
    if (with_preview)
        if (int rc = BuildPreviewHeader(settings, root, index++, context, cache)) return rc;
    if (int rc = Add(root, context, cache, index++, "pcol", &pcol)) return rc;
    // The table is added without entries; JPM_Compress_Build_Page_Boxes enters the page once that
    // box exists.
    if (int rc = Add(pcol, context, cache, kPagtAt, "pagt", &pagt)) return rc;
    // The mhdr was made before the collection, so the reference can only be filled in now.
    // FindPageTable later relies on it.
    if (int rc = JPM_Mhdr_Set_Page_Collection(mhdr, context, nullptr, pcol)) return rc;
    if (with_preview) {
        // The preview's codestream is placed by index and not through GiveCodestream, so that it
        // stands before the page box. Storing it in preview->box gives the layer's coder its place
        // to write.
        if (int rc = Add(root, context, cache, index++, "jp2c", &preview->box)) return rc;
    }
    // The page is the last box so far; the codestreams of its layers are appended behind it later.
    return Add(root, context, cache, index, "page", page);
}

int JPM_Compress_Build_Page_Boxes(JPM_Compress_Settings *settings, JPM_File *file,
                                  JPM_Memory_Context *context, JPM_External_Cache *cache,
                                  JPM_Box *page) {
    JPM_Box *pcol = nullptr, *pagt = nullptr, *ppcl = nullptr;
    // Needs the tree that JPM_Compress_Build_File_Boxes made, including the page passed in.
    if (int rc = FindPageTable(file, context, &pcol, &pagt)) return rc;
    // The kind tells readers of the page table whether the page has a thumbnail, so it follows the
    // same test that BuildLayoutObjects uses to build one.
    const uint8_t kind = IsOn(settings->layers[JPM_LAYER_THUMBNAIL])
                             ? JPM_PAGT_KIND_PAGE_WITH_THUMBNAIL
                             : JPM_PAGT_KIND_PAGE;
    if (int rc =
            JPM_Pagt_Insert_Entry(pagt, file, context, nullptr, kPageTablePosition, page, kind))
        return rc;
    if (int rc = Add(page, context, cache, kPpclAt, "ppcl", &ppcl)) return rc;
    if (int rc = JPM_Ppcl_Set_Value(ppcl, context, nullptr, kPpclTableIndex)) return rc;
    // The page refers back to the collection whose table lists it, so the link can be followed
    // both ways.
    if (int rc = JPM_Ppcl_Set_Target(ppcl, context, nullptr, pcol)) return rc;
    if (int rc = JPM_Box_Add_Resolution(page, context, nullptr, cache, kPageResAt,
                                        &settings->capture, &settings->display, 1))
        return rc;
    // Runs after ppcl and the resolution are in place, because the header is inserted in front of
    // them.
    if (int rc = BuildPhdr(settings, page, context, cache)) return rc;
    // Comes last, as the first layout position counts on the three boxes before it.
    return BuildLayoutObjects(settings, file, page, context, cache);
}

int JPM_Compress_Build_Thumbnail_Object(JPM_Compress_Settings *settings, JPM_File *file,
                                        JPM_Box *page, uint32_t index, uint16_t id,
                                        JPM_Memory_Context *context, JPM_External_Cache *cache) {
    return BuildImageObject(settings, file, page, index, id, JPM_LAYER_THUMBNAIL, context, cache);
}

int JPM_Compress_Build_Background_Object(JPM_Compress_Settings *settings, JPM_File *file,
                                         JPM_Box *page, uint32_t index, uint16_t id,
                                         JPM_Memory_Context *context, JPM_External_Cache *cache) {
    return BuildImageObject(settings, file, page, index, id, JPM_LAYER_BACKGROUND, context, cache);
}

int JPM_Compress_Build_Mask_Foreground_Object(JPM_Compress_Settings *settings, JPM_File *file,
                                              JPM_Box *page, uint32_t index, uint16_t id,
                                              JPM_Memory_Context *context,
                                              JPM_External_Cache *cache) {
    JPM_Layer_Descriptor *mask = &settings->layers[JPM_LAYER_MASK];
    JPM_Layer_Descriptor *foreground = &settings->layers[JPM_LAYER_FOREGROUND];
    JPM_Box *lobj = nullptr;
    if (int rc = BuildLobj(settings, page, index, id, JPM_LAYOUT_STYLE_MASK_AND_IMAGE, context,
                           cache, &lobj))
        return rc;
    // Both codestreams are created before either object, mask first, so they lie side by side at
    // the end of the root in the order of the objects that refer to them.
    if (int rc = GiveCodestream(file, mask, context, cache)) return rc;
    if (int rc = GiveCodestream(file, foreground, context, cache)) return rc;
    if (int rc =
            BuildObject(settings, mask, lobj, kFirstObjectAt, JPM_OBJECT_TYPE_MASK, context, cache))
        return rc;
    // The image follows its mask at position 2 of the layout object, after the header at 0 and the
    // mask at 1.
    return BuildObject(settings, foreground, lobj, kFirstObjectAt + 1, JPM_OBJECT_TYPE_IMAGE,
                       context, cache);
}

int JPM_Compress_Build_Mask_Object(JPM_Compress_Settings *settings, JPM_File *file, JPM_Box *page,
                                   uint32_t index, uint16_t id, JPM_Memory_Context *context,
                                   JPM_External_Cache *cache) {
    JPM_Layer_Descriptor *mask = &settings->layers[JPM_LAYER_MASK];
    JPM_Box *lobj = nullptr;
    // Used when the foreground is off: the style then announces a mask alone, and the layout
    // object holds a single object.
    if (int rc = BuildLobj(settings, page, index, id, JPM_LAYOUT_STYLE_MASK, context, cache, &lobj))
        return rc;
    if (int rc = GiveCodestream(file, mask, context, cache)) return rc;
    return BuildObject(settings, mask, lobj, kFirstObjectAt, JPM_OBJECT_TYPE_MASK, context, cache);
}

int JPM_Compress_Build_Page_File(JPM_Compress_Settings *settings, JPM_Memory_Context *context,
                                 JPM_External_Cache *cache, JPM_Row_Callback rows, void *row_user,
                                 JPM_Row_Callback exclusion, void *exclusion_user, JPM_File **out) {
    *out = nullptr;
    // Boxes left from an earlier page belong to its document, never to this one.
    ClearBoxes(settings);
    JPM_File *file = nullptr;
    JPM_Box *page = nullptr;
    // Each step runs only if the one before succeeded, so page is valid wherever it is used.
    int rc = NewFile(context, cache, &file);
    if (rc == 0) rc = JPM_Compress_Build_File_Boxes(settings, file, context, cache, &page);
    if (rc == 0) rc = JPM_Compress_Build_Page_Boxes(settings, file, context, cache, page);
    // The rows run last because the coders write into the layers' boxes as data arrive, so all of
    // those boxes must already be in the tree.
    if (rc == 0)
        rc = JPM_Compress_Run_Lines(settings, context, rows, row_user, exclusion, exclusion_user);
    // The tree owns the coded-data boxes; the descriptors only lent them to the coders.
    ClearBoxes(settings);
    // On failure the file goes with everything built so far, including codestreams written in
    // part, and *out stays null. NewFile may have failed before making a file, hence the test.
    if (rc != 0) {
        if (file) JPM_File_Release(&file, context);
        return rc;
    }
    *out = file;
    // The finished file now belongs to the caller, who has to release it.
    return 0;
}
