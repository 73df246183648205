// The page call of PDF output: validate, make the layers' boxes, run the lines, wrap the page.
#include "mrc/compressor.h"
#include "mrc/page_pipeline.h"
#include "mrc/page_validation.h"
#include "mrc/pdf_page_input.h"
#include "pdf/pdf_document.h"

int32_t JPM_PDF_Compress_Page(JPM_Compressor *handle, JPM_Row_Callback rows, void *row_user,
                              JPM_Row_Callback exclusion, void *exclusion_user,
                              JPM_PDF_Document **document) {
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(handle);
    if (!compressor || !document) return JPM_ERR_BAD_HANDLE;
    *document = nullptr;
    if (!rows) return JPM_ERR_NO_ROW_SOURCE;
    JPM_Compress_Settings *settings = compressor->settings;
    JPM_Memory_Context *context = compressor->context;
    int rc = JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_PDF);
    if (rc != 0) return rc;
    // Boxes left from an earlier page belong to its document, never to this one.
    for (JPM_Layer_Descriptor &layer : settings->layers) layer.box = nullptr;
    rc = JPM_Compress_Create_PDF_Boxes(settings, context);
    if (rc == 0)
        rc = JPM_Compress_Run_Lines(settings, context, rows, row_user, exclusion, exclusion_user);
    if (rc == 0) {
        JPM_PDF_Page_Input input{};
        JPM_Compress_Get_Page_Geometry(settings, &input);
        JPM_Compress_Get_ICC(settings, &input);
        JPM_Compress_Get_Layers(settings, &input);
        rc = JPM_PDF_Document_Create(document, context, &input);
    }
    // The document took the boxes it holds; whatever is left is released here.
    int freed = JPM_Compress_Free_PDF_Boxes(settings, context);
    if (rc == 0 && freed != 0) {
        JPM_PDF_Document_End(document);
        rc = freed;
    }
    for (JPM_Layer_Descriptor &layer : settings->layers) layer.box = nullptr;
    return rc;
}
