// JPEG layer coder over libjpeg. Every library call runs inside a small function that sets the
// exit point first and holds no object with a destructor, so that the exit handler's longjmp
// skips nothing that needs to run.
#include "mrc/jpeg_layer_coder.h"

#include <jerror.h>

#include "sdk/core/int_math.h"

namespace {

// Codes a grey or RGB layer with libjpeg, gathering the output in a fixed buffer that goes to the
// layer's box each time it fills. Create attaches the sink and calls Start, Put_Line hands each
// expected row to WriteRow, and Free calls Finish, which flushes the rest, before it destroys the
// library object. The destination callbacks find the shared state through client_data. Library
// errors and failed box writes both return by longjmp to the exit point that Start, WriteRow or
// Finish has set.
constexpr int kBaselineOnly = TRUE;

JPM_JPEG_Coder *CoderOf(j_common_ptr cinfo) {
    return static_cast<JPM_JPEG_Coder *>(cinfo->client_data);
}

// libjpeg must not get control back from its exit handler: return to the operation in progress.
void ErrorExit(j_common_ptr cinfo) {
    auto *error = reinterpret_cast<JPM_JPEG_Coder_Error *>(cinfo->err);
    // The jump is valid only while the function that called setjmp is still running, which is why
    // each entry into the library sets the exit point anew.
    std::longjmp(error->exit_point, 1);
}

// Replaces libjpeg's default handler, which prints to stderr.
void SilentMessage(j_common_ptr) {}

// Writes count bytes of the buffer at the box offset; a short write stops the library.
void Flush(JPM_JPEG_Coder *coder, uint32_t count) {
    // Nothing is left at the end of a stream whose last byte just filled the buffer.
    if (count == 0) return;
    if (JPM_Layer_Write(coder->layer, coder->offset, coder->buffer, count) != 0) {
        coder->cinfo.err->msg_code = JERR_FILE_WRITE;
        ErrorExit(reinterpret_cast<j_common_ptr>(&coder->cinfo));
    }
    coder->offset += count;
}

void InitDestination(j_compress_ptr cinfo) {
    JPM_JPEG_Coder *coder = CoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    coder->destination.next_output_byte = coder->buffer;
    coder->destination.free_in_buffer = JPM_JPEG_CODER_BUFFER;
    coder->offset = 0;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    JPM_JPEG_Coder *coder = CoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    // The whole buffer is written, whatever free_in_buffer says, as libjpeg calls this only when
    // it is full.
    Flush(coder, JPM_JPEG_CODER_BUFFER);
    coder->destination.next_output_byte = coder->buffer;
    coder->destination.free_in_buffer = JPM_JPEG_CODER_BUFFER;
    // TRUE says the buffer was emptied; FALSE would suspend the compressor.
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    JPM_JPEG_Coder *coder = CoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    // Only the used part is written: with 4000 bytes free, 4095 - 4000 = 95 go out.
    Flush(coder, uint32_t(JPM_JPEG_CODER_BUFFER - coder->destination.free_in_buffer));
}

// Makes the library object and starts the stream; 0 or JPM_ERR_ENCODER_FAILED.
int Start(JPM_JPEG_Coder *coder, J_COLOR_SPACE space) {
    jpeg_compress_struct *cinfo = &coder->cinfo;
    cinfo->err = jpeg_std_error(&coder->error.manager);
    coder->error.manager.error_exit = ErrorExit;
    coder->error.manager.output_message = SilentMessage;
    // An error in the calls below lands here. Clearing created makes Put_Line refuse rows and
    // keeps Free from finishing a destroyed object.
    if (setjmp(coder->error.exit_point)) {
        jpeg_destroy_compress(cinfo);
        coder->created = 0;
        return JPM_ERR_ENCODER_FAILED;
    }
    jpeg_create_compress(cinfo);
    coder->created = 1;
    // Set before jpeg_start_compress, which calls InitDestination and so already needs the coder.
    cinfo->client_data = coder;
    coder->destination.init_destination = InitDestination;
    coder->destination.empty_output_buffer = EmptyOutputBuffer;
    coder->destination.term_destination = TermDestination;
    cinfo->dest = &coder->destination;
    cinfo->image_width = coder->width;
    cinfo->image_height = coder->height;
    cinfo->input_components = int(coder->components);
    cinfo->in_color_space = space;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // jpeg_set_quality comes after.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, int(coder->layer->quality), kBaselineOnly);
    jpeg_start_compress(cinfo, TRUE);
    return 0;
}

int WriteRow(JPM_JPEG_Coder *coder, uint8_t *line) {
    if (setjmp(coder->error.exit_point)) return JPM_ERR_ENCODER_FAILED;
    JSAMPROW rows[1] = {line};
    if (jpeg_write_scanlines(&coder->cinfo, rows, 1) != 1) return JPM_ERR_ENCODER_FAILED;
    return 0;
}

int Finish(JPM_JPEG_Coder *coder) {
    // Missing rows make jpeg_finish_compress raise an error, which arrives here.
    if (setjmp(coder->error.exit_point)) return JPM_ERR_ENCODER_FAILED;
    jpeg_finish_compress(&coder->cinfo);
    return 0;
}

}  // namespace

int JPM_JPEG_Coder_Create(JPM_Coder *coder, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                          JPM_Memory_Context *context) {
    const int32_t color_class = JPM_Layer_Color_Class(seg, layer);
    const uint32_t components = color_class == JPM_COLOR_GREY ? 1 : 3;
    const uint32_t width = JPM_Layer_Size(JPM_Seg_Get_Width(seg), layer->factor);
    uint32_t row_size = 0;
    if (JPM_Layer_Row_Size(components, width, &row_size) != 0) return JPM_ERR_NO_MEMORY;
    auto *state = JPM_Memory_New<JPM_JPEG_Coder>(context);
    if (!state) return JPM_ERR_NO_MEMORY;
    JPM_Coder_Set_State(coder, state);
    state->context = context;
    state->layer = layer;
    state->width = width;
    state->height = JPM_Layer_Size(JPM_Seg_Get_Height(seg), layer->factor);
    state->components = components;
    state->row_size = row_size;
    int result = JPM_Seg_Set_Sink(seg, layer->channel, JPM_JPEG_Coder_Put_Line, state);
    if (result != 0) return result;
    if (color_class != JPM_COLOR_GREY && color_class != JPM_COLOR_SRGB)
        return JPM_ERR_ENCODER_FAILED;
    return Start(state, color_class == JPM_COLOR_GREY ? JCS_GRAYSCALE : JCS_RGB);
}

int JPM_JPEG_Coder_Put_Line(uint8_t *line, uint32_t, uint32_t, uint32_t row, uint32_t first_column,
                            uint32_t width, void *state_v) {
    auto *coder = static_cast<JPM_JPEG_Coder *>(state_v);
    // A repeated or skipped row is dropped without an error; the missing rows then show up when
    // Free finishes the stream.
    if (!coder || first_column != 0 || width != coder->width || row != coder->next_row) return 0;
    if (!coder->created || row >= coder->height || row != coder->cinfo.next_scanline)
        return JPM_ERR_ENCODER_FAILED;
    int result = WriteRow(coder, line);
    if (result != 0) return result;
    // Advanced only once the library has taken the row, which keeps it level with next_scanline.
    ++coder->next_row;
    return 0;
}

int JPM_JPEG_Coder_Free(JPM_Coder *coder, JPM_Memory_Context *context) {
    auto *state = static_cast<JPM_JPEG_Coder *>(coder->state);
    if (!state) return 0;
    int result = 0;
    if (state->created) {
        result = Finish(state);
        jpeg_destroy_compress(&state->cinfo);
    }
    coder->state = nullptr;
    // The state is freed whatever Finish returned, since the call is evaluated as an argument.
    return JPM_First_Error(result, JPM_Memory_Free(context, &state));
}
