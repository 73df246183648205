// The box tree of a one-page JPM file for a validated page, built before any row is read: the
// file-level boxes, the page with its header, locator, resolution and layout objects, and one
// empty 'jp2c' box per coded layer, which the layer's descriptor receives for its coder.
#pragma once

#include <cstdint>

#include "mrc/compress_settings.h"
#include "sdk/core/external_cache.h"
#include "sdk/jpm/file_layer.h"

// Values of the page header and layout objects the compressor writes.
constexpr uint16_t JPM_PAGE_ORIENTATION_UPRIGHT = 1;
constexpr uint16_t JPM_PAGE_COLOR_DEFAULT = 1;
constexpr uint16_t JPM_LAYOUT_ID_THUMBNAIL = 0;
constexpr uint8_t JPM_LAYOUT_STYLE_MASK_AND_IMAGE = 0;  // a mask object, then an image object
constexpr uint8_t JPM_LAYOUT_STYLE_IMAGE = 2;           // one image object
constexpr uint8_t JPM_LAYOUT_STYLE_MASK = 3;            // one mask object
constexpr uint8_t JPM_OBJECT_TYPE_MASK = 0;
constexpr uint8_t JPM_OBJECT_TYPE_IMAGE = 1;
constexpr uint8_t JPM_PAGT_KIND_PAGE = 1;
constexpr uint8_t JPM_PAGT_KIND_PAGE_WITH_THUMBNAIL = 3;

// The image header of a layer as child `index` of jp2h: its coded size (page size over the
// factor, rounded up), components, depth, compression byte, UnkC and IPR 0.
int JPM_Compress_Build_Ihdr(const JPM_Compress_Settings *settings,
                            const JPM_Layer_Descriptor *layer, JPM_Box *jp2h, uint32_t index,
                            JPM_Memory_Context *context, JPM_External_Cache *cache);
// The colour specification of a layer as child `index` of jp2h: an ICC profile (method 2) or an
// enumerated space, with the Lab parameters for Lab. A bitonal layer coded as JPEG 2000 is
// described as grey. JPM_ERR_WRITE_FAILED when the box takes fewer bytes than given.
int JPM_Compress_Build_Colr(const JPM_Compress_Settings *settings,
                            const JPM_Layer_Descriptor *layer, JPM_Box *jp2h, uint32_t index,
                            JPM_Memory_Context *context, JPM_External_Cache *cache);
// ihdr then colr into an existing jp2h.
int JPM_Compress_Build_Jp2h_Contents(const JPM_Compress_Settings *settings,
                                     const JPM_Layer_Descriptor *layer, JPM_Box *jp2h,
                                     JPM_Memory_Context *context, JPM_External_Cache *cache);
// A new jp2h at `index` of parent with the layer's ihdr and colr; *jp2h is borrowed.
int JPM_Compress_Build_Jp2h(const JPM_Compress_Settings *settings,
                            const JPM_Layer_Descriptor *layer, JPM_Box *parent, uint32_t index,
                            JPM_Memory_Context *context, JPM_External_Cache *cache, JPM_Box **jp2h);

// The root's children up to the page: 'jP  ', 'ftyp', 'mhdr', with a preview its 'jp2h',
// 'pcol' with its 'pagt', with a preview its 'jp2c' (the preview's coded-data box), and the
// empty 'page', given in *page (borrowed).
int JPM_Compress_Build_File_Boxes(JPM_Compress_Settings *settings, JPM_File *file,
                                  JPM_Memory_Context *context, JPM_External_Cache *cache,
                                  JPM_Box **page);
// The page's entry in the page table, 'ppcl', 'res ', 'phdr' and the layout objects:
// thumbnail, background, then the mask with or without the foreground.
int JPM_Compress_Build_Page_Boxes(JPM_Compress_Settings *settings, JPM_File *file,
                                  JPM_Memory_Context *context, JPM_External_Cache *cache,
                                  JPM_Box *page);

// Each adds its 'lobj' at `index` of the page with layout id `id`, appends the coded-data
// box(es) of its layer(s) at the end of the root (mask before foreground), hands them to the
// descriptors and fills the objects.
int JPM_Compress_Build_Thumbnail_Object(JPM_Compress_Settings *settings, JPM_File *file,
                                        JPM_Box *page, uint32_t index, uint16_t id,
                                        JPM_Memory_Context *context, JPM_External_Cache *cache);
int JPM_Compress_Build_Background_Object(JPM_Compress_Settings *settings, JPM_File *file,
                                         JPM_Box *page, uint32_t index, uint16_t id,
                                         JPM_Memory_Context *context, JPM_External_Cache *cache);
int JPM_Compress_Build_Mask_Foreground_Object(JPM_Compress_Settings *settings, JPM_File *file,
                                              JPM_Box *page, uint32_t index, uint16_t id,
                                              JPM_Memory_Context *context,
                                              JPM_External_Cache *cache);
int JPM_Compress_Build_Mask_Object(JPM_Compress_Settings *settings, JPM_File *file, JPM_Box *page,
                                   uint32_t index, uint16_t id, JPM_Memory_Context *context,
                                   JPM_External_Cache *cache);

// The whole JPM road of a validated page up to its file: a new file (its data moved into the
// cache when one is given), its boxes, and the rows run through the coders into them. On
// success *out holds the file; on failure nothing is kept. Either way no descriptor keeps a
// box of the file.
int JPM_Compress_Build_Page_File(JPM_Compress_Settings *settings, JPM_Memory_Context *context,
                                 JPM_External_Cache *cache, JPM_Row_Callback rows, void *row_user,
                                 JPM_Row_Callback exclusion, void *exclusion_user, JPM_File **out);
