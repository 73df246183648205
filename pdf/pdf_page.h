// PDF page records: one compressed page with its coded layers held in memory boxes, made from
// the compressor's page description or copied from another page.
#pragma once

#include <cstdint>

#include "pdf/pdf_box_access.h"
#include "sdk/core/memory_context.h"

// One coded layer of a page as the compressor hands it over.
struct JPM_PDF_Layer_Input {
    int compression;  // JPM_CODER_*; JPM_CODER_NONE = layer off
    int color;        // JPM_COLOR_* of the coded samples
    int factor;       // reduction factor, not 0 for a layer that is on
    JPM_Box **box;    // the caller's box variable; cleared when the page takes the box
};

// What the compressor knows of a page, so that this folder needs nothing of the compressor.
struct JPM_PDF_Page_Input {
    uint32_t width, height;  // pixels, not 0
    int bits;                // bits per sample of the page
    int components;
    int color;                           // JPM_COLOR_* of the page
    float horizontal_dpi, vertical_dpi;  // 0 when unknown
    const uint8_t *icc;                  // profile bytes, null when none
    uint32_t icc_length;                 // 0 when none
    JPM_PDF_Layer_Input mask, foreground, background, thumbnail;
};

// One layer image of a page; owns its coded-data box.
struct JPM_PDF_Layer_Image {
    uint32_t width, height;  // page size divided by the factor, rounded up
    int bits;                // 1 for the mask and bitonal layers, else 8
    int compression;         // JPM_CODER_*
    int color;               // JPM_COLOR_*
    JPM_Box *box;            // memory 'jp2c' box with the coded data
    uint32_t coded_length;   // box data length when filled; 0 = written with an indirect length
    int factor;
};

struct JPM_PDF_Page {
    JPM_PDF_Page *previous, *next;
    JPM_PDF_Layer_Image *background, *foreground, *mask, *thumbnail;  // null: layer off
    int bits, components, color;
    JPM_Box *icc;  // copy of the page's profile; null when none
    uint32_t width, height;
    float horizontal_dpi, vertical_dpi;  // 0 when unknown
    int rotation;                        // quarter turns, 0..3
    uint32_t object_number;              // of the Page object, set during export
};

// *out receives a cleared record (JPM_ERR_NO_MEMORY).
int JPM_PDF_Page_Create(JPM_PDF_Page **out, JPM_Memory_Context *memory);
// Size, resolution, samples and colour of the page; JPM_ERR_BAD_VALUE for a width or height of
// 0.
int JPM_PDF_Page_Set_Geometry(JPM_PDF_Page *page, const JPM_PDF_Page_Input *input);
// Makes the image record of every layer that is on (mask, foreground, background, thumbnail)
// and the profile copy, then takes over the layers' boxes. JPM_ERR_BAD_VALUE for a layer factor
// of 0, JPM_ERR_NO_MEMORY, or a box error; on failure no box has been taken and the records
// made stay on the page for JPM_PDF_Page_Free.
int JPM_PDF_Page_Set_Layers(JPM_PDF_Page *page, const JPM_PDF_Page_Input *input,
                            JPM_Memory_Context *memory);
// Frees the images with their boxes, the profile box and the record, and clears *page; every
// piece is freed, the first failure returned.
int JPM_PDF_Page_Free(JPM_PDF_Page **page, JPM_Memory_Context *memory);
// Fills the cleared record copy with the source page and copies of all its data (not the links
// and not the object number). On failure what was made stays on copy for JPM_PDF_Page_Free.
int JPM_PDF_Page_Copy(JPM_PDF_Page *copy, const JPM_PDF_Page *source, JPM_Memory_Context *memory);
