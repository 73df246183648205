// What the PDF page record reads of the compressor's settings: the layers' coded-data boxes,
// made and released per page, and the page description handed to the PDF document.
#pragma once

#include "mrc/compress_settings.h"
#include "pdf/pdf_page.h"

// An empty memory 'jp2c' box for the thumbnail and the background when they are on and, when
// the mask is on, for the foreground (when on) and the mask; never for the preview. On a
// failure the boxes made so far stay in the descriptors for JPM_Compress_Free_PDF_Boxes.
int JPM_Compress_Create_PDF_Boxes(JPM_Compress_Settings *settings, JPM_Memory_Context *context);
// Releases the boxes the descriptors still hold (thumbnail, background, foreground, mask) and
// clears them; every release is tried, the first failure returned.
int JPM_Compress_Free_PDF_Boxes(JPM_Compress_Settings *settings, JPM_Memory_Context *context);
// The mask, foreground, background and thumbnail of the page description, each pointing at its
// descriptor's box variable so that the page can take the box over.
void JPM_Compress_Get_Layers(JPM_Compress_Settings *settings, JPM_PDF_Page_Input *input);
// Width, height, bits, components, colour and both dpi: from the capture resolution when both
// its numerators are set, else from the display resolution likewise, else 0.
void JPM_Compress_Get_Page_Geometry(const JPM_Compress_Settings *settings,
                                    JPM_PDF_Page_Input *input);
// The profile copy and its length; null and 0 without one.
void JPM_Compress_Get_ICC(const JPM_Compress_Settings *settings, JPM_PDF_Page_Input *input);
