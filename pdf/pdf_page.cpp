/*
 * Builds, copies and frees the in-memory record of one compressed page and its coded layers. A
 * table of member pointers pairs each layer's input with its slot in the page, so the same loops
 * serve mask, foreground, background and thumbnail. The geometry has to be set before the layers,
 * because layer sizes are derived from the page size. Layer boxes change owner at the very end of
 * a successful call; records made before a failure stay attached to the page, where
 * JPM_PDF_Page_Free finds them.
 */
#include "pdf/pdf_page.h"

#include <initializer_list>
#include <iterator>

#include "pdf/pdf_box_access.h"
#include "sdk/core/int_math.h"

namespace {

// The page's four image slots in the order the records are made and copied.
struct Layer_Slot {
    // Pointers to members, not to data: the table is constant and is applied to whichever page and
    // input a call works on.
    JPM_PDF_Layer_Image *JPM_PDF_Page::*image;
    const JPM_PDF_Layer_Input JPM_PDF_Page_Input::*input;
    bool is_mask;
};
constexpr Layer_Slot kLayerSlots[] = {
    {&JPM_PDF_Page::mask, &JPM_PDF_Page_Input::mask, true},
    {&JPM_PDF_Page::foreground, &JPM_PDF_Page_Input::foreground, false},
    {&JPM_PDF_Page::background, &JPM_PDF_Page_Input::background, false},
    {&JPM_PDF_Page::thumbnail, &JPM_PDF_Page_Input::thumbnail, false},
};

// A layer counts as on when it has a coder and a box to take. The foreground is drawn through
// the mask, so without a mask it stays off (and its box with the caller), as the compressor
// makes no foreground box then.
bool LayerIsOn(const JPM_PDF_Layer_Input &layer) {
    return layer.compression != JPM_CODER_NONE && layer.box && *layer.box;
}
// Compares member pointers to recognise the foreground slot, then asks for the mask as well. The
// answer changes once the mask's box has been taken.
bool LayerIsOn(const JPM_PDF_Page_Input &input, const Layer_Slot &slot) {
    if (slot.input == &JPM_PDF_Page_Input::foreground && !LayerIsOn(input.mask)) return false;
    return LayerIsOn(input.*slot.input);
}

// Rounds up, so a partly covered last pixel counts: 2480 pixels at factor 3 give 827. The factor
// must be above 0; a negative one would become a huge divisor in the cast.
uint32_t ReducedSize(uint32_t size, int factor) {
    return uint32_t(JPM_Ceil_Div(size, uint64_t(factor)));
}

// Size, resolution and samples from a page description or another page (same field names).
template <typename From>
void CopyGeometry(JPM_PDF_Page *page, const From &from) {
    page->width = from.width;
    page->height = from.height;
    page->horizontal_dpi = from.horizontal_dpi;
    page->vertical_dpi = from.vertical_dpi;
    page->bits = from.bits;
    page->components = from.components;
    page->color = from.color;
}

// An absent image is no error. The box goes before the record that points to it, and the record is
// freed even when the box release fails; the box's error takes precedence.
int FreeImage(JPM_PDF_Layer_Image **image, JPM_Memory_Context *memory) {
    if (!*image) return 0;
    int rc = (*image)->box ? JPM_Box_Release(&(*image)->box, memory) : 0;
    int freed = JPM_Memory_Free(memory, image);
    return rc != 0 ? rc : freed;
}

}  // namespace

int JPM_PDF_Page_Create(JPM_PDF_Page **out, JPM_Memory_Context *memory) {
    *out = JPM_Memory_New<JPM_PDF_Page>(memory);
    return *out ? 0 : JPM_ERR_NO_MEMORY;
}

int JPM_PDF_Page_Set_Geometry(JPM_PDF_Page *page, const JPM_PDF_Page_Input *input) {
    if (!page) return 0;
    // Tested before anything is copied, so a refused input leaves the page as it was.
    if (input->width == 0 || input->height == 0) return JPM_ERR_BAD_VALUE;
    CopyGeometry(page, *input);
    return 0;
}

// Expects JPM_PDF_Page_Set_Geometry to have run and the image slots to be empty: a record already
// in a slot would be overwritten, not freed.
int JPM_PDF_Page_Set_Layers(JPM_PDF_Page *page, const JPM_PDF_Page_Input *input,
                            JPM_Memory_Context *memory) {
    if (!page) return 0;
    // Decided once: taking the mask's box below must not switch the foreground off.
    bool on[std::size(kLayerSlots)];
    for (size_t i = 0; i < std::size(kLayerSlots); ++i) {
        on[i] = LayerIsOn(*input, kLayerSlots[i]);
        // Checked for all the layers before the first allocation, so a bad factor leaves the page
        // untouched and ReducedSize never divides by 0.
        if (on[i] && (input->*kLayerSlots[i].input).factor <= 0) return JPM_ERR_BAD_VALUE;
    }
    for (size_t i = 0; i < std::size(kLayerSlots); ++i) {
        if (!on[i]) continue;
        const Layer_Slot &slot = kLayerSlots[i];
        const JPM_PDF_Layer_Input &layer = input->*slot.input;
        JPM_PDF_Layer_Image *image = JPM_Memory_New<JPM_PDF_Layer_Image>(memory);
        if (!image) return JPM_ERR_NO_MEMORY;
        // Attached before the steps that can still fail, so that freeing the page also frees this
        // record. Its box stays null until the last loop.
        page->*slot.image = image;
        image->width = ReducedSize(page->width, layer.factor);
        image->height = ReducedSize(page->height, layer.factor);
        image->bits = slot.is_mask || layer.color == JPM_COLOR_BITONAL ? 1 : 8;
        image->compression = layer.compression;
        image->color = layer.color;
        image->factor = layer.factor;
        // Measured while the box still belongs to the caller; the number is what the image object
        // later states as its length.
        int rc = JPM_Box_Get_Data_Length(*layer.box, memory, nullptr, &image->coded_length);
        if (rc != 0) return rc;
    }
    if (input->icc && input->icc_length > 0) {
        int rc = JPM_PDF_Box_From_Bytes(&page->icc, memory, input->icc, input->icc_length);
        if (rc != 0) return rc;
    }
    // Nothing can fail from here on, so a failed call leaves every box with the caller.
    for (size_t i = 0; i < std::size(kLayerSlots); ++i) {
        if (!on[i]) continue;
        JPM_Box **box = (input->*kLayerSlots[i].input).box;
        (page->*kLayerSlots[i].image)->box = *box;
        *box = nullptr;
    }
    return 0;
}

// Null and an already cleared page count as success, so a second call does no harm.
int JPM_PDF_Page_Free(JPM_PDF_Page **page, JPM_Memory_Context *memory) {
    if (!page || !*page) return 0;
    JPM_PDF_Page *p = *page;
    int first = 0;
    for (JPM_PDF_Layer_Image **image : {&p->background, &p->foreground, &p->mask, &p->thumbnail})
        first = JPM_First_Error(first, FreeImage(image, memory));
    if (p->icc) first = JPM_First_Error(first, JPM_Box_Release(&p->icc, memory));
    first = JPM_First_Error(first, JPM_Memory_Free(memory, page));
    *page = nullptr;
    return first;
}

// Expects an empty copy, since slots are filled without freeing what they held. Each image record
// is attached before its box is copied, which keeps a partial copy reachable for freeing.
int JPM_PDF_Page_Copy(JPM_PDF_Page *copy, const JPM_PDF_Page *source, JPM_Memory_Context *memory) {
    CopyGeometry(copy, *source);
    copy->rotation = source->rotation;
    for (const Layer_Slot &slot : kLayerSlots) {
        const JPM_PDF_Layer_Image *from = source->*slot.image;
        if (!from) continue;
        JPM_PDF_Layer_Image *image = JPM_Memory_New<JPM_PDF_Layer_Image>(memory);
        if (!image) return JPM_ERR_NO_MEMORY;
        copy->*slot.image = image;
        uint32_t copied = 0;
        int rc = JPM_PDF_Box_Copy(&image->box, memory, from->box, &copied);
        if (rc != 0) return rc;
        image->compression = from->compression;
        image->factor = from->factor;
        image->width = from->width;
        image->height = from->height;
        image->bits = from->bits;
        image->color = from->color;
        // Takes the length reported by the box copy, not the source's field, so a source length
        // recorded as 0 does not carry over as such.
        image->coded_length = copied;
    }
    if (source->icc) {
        uint32_t copied = 0;
        return JPM_PDF_Box_Copy(&copy->icc, memory, source->icc, &copied);
    }
    return 0;
}
