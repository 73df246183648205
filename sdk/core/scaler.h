// The raster scaler: delivers one output row at a time of a rectangle of a source rotated by 0 to
// 3 quarter turns clockwise and scaled by numerator / denominator. A factor of 1 copies (rotation
// and cropping only); above 1 it interpolates linearly between neighbouring source pixels and
// lines; below 1 it first averages boxes of o x o source pixels, o = floor(denominator /
// numerator), and then interpolates between boxes by the remaining factor. All arithmetic is
// integer: positions are phases, and weights come from tables of precomputed products.
#pragma once

#include <cstdint>

#include "sdk/core/memory_context.h"
#include "sdk/core/row_fetch.h"

// An output rectangle: columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of the scaled, rotated image.
// x0 and y0 may be negative: edge pixels then repeat.
struct JPM_Rect {
    int32_t x0, x1, y0, y1;
};

struct JPM_Scaler;
typedef int (*JPM_Scaler_Producer)(JPM_Scaler *scaler, int32_t row);
typedef void (*JPM_Scaler_Pass)(const JPM_Scaler *scaler, const uint8_t *units, uint8_t *out);
typedef void (*JPM_Scaler_Line_Getter)(JPM_Scaler *scaler, int64_t line, uint8_t *slot);
typedef void (*JPM_Scaler_Box_Reducer)(const JPM_Scaler *scaler, uint8_t *line);

// One zeroed allocation; owns its work buffer, tables and per-column arrays, not its source.
// Notation of the comments: m / l is the reduced factor, W' x H' the source extent along the
// output's axes, SW x SH the whole scaled image, N the output width, B the bytes per pixel.
struct JPM_Scaler {
    JPM_Scaler_Producer row_producer;  // null until a set-up succeeded
    JPM_Scaler_Row_Source row_source;
    JPM_Scaler_Pass horizontal_pass;
    JPM_Scaler_Line_Getter line_getter;
    JPM_Scaler_Box_Reducer box_reducer;
    int rotation;    // quarter turns clockwise, 0 .. 3
    int pixel_type;  // JPM_COLOR_BITONAL, _GREY, _SRGB or _LAB
    uint32_t m, l;   // numerator and denominator over their greatest common divisor
    void *source;    // the row source's value (a const JPM_Raster * for the library's fetchers)
    uint32_t bytes_per_pixel;    // B: 1 for bitonal and grey, 3 for colour
    uint32_t stride;             // source row bytes
    int64_t source_w, source_h;  // W', H'
    int64_t scaled_w, scaled_h;  // SW = m W' / l, SH = m H' / l
    JPM_Rect rect;
    int64_t width;                     // N = x1 - x0
    int64_t first_column, end_column;  // window [first, end) of every fetched source line
    int64_t first_line;                // where the vertical walk starts
    int64_t fetch_width;               // F = end_column - first_column
    int64_t units;                     // units across: F pixels, or boxes on the reducing path
    uint8_t *fetch;                    // B x (F + 1) bytes: one spare unit after the window
    uint8_t *ring[2];                  // the two slots of resampled lines, B x N bytes each
    uint32_t ring_slots;               // R: 2 on the scaling paths, 0 when copying
    uint8_t *output;                   // B x N bytes
    int64_t period;                    // p: m enlarging, M reducing
    int32_t table_max;                 // P: the highest table index
    int16_t *tables;                   // P + 1 tables of 1024 entries in one block
    const int16_t **column_tables;     // per output column: its table, at entry 256
    const uint8_t **column_sources;    // per output column: its first unit in the fetch buffer
    int64_t column_capacity;           // entries of the two per-column arrays
    int phase_shift;                   // a phase selects table phase >> phase_shift
    const uint8_t *row_a, *row_b;      // the two ring slots being interpolated
    int64_t walk_line;                 // V
    int64_t last_line;                 // L: H' - 1, or Hb - 1 on the reducing path
    uint32_t box;                      // o: 1 unless reducing
    int64_t box_period;                // M = m x o
    int box_shift;                     // log2 o when o is a power of two while reducing
    int box_power_of_two;              // 1 then, else 0
    uint8_t *box_rows;                 // K rows of B x N bytes
    uint32_t box_row_count;            // K: o on the reducing path, else 0
    uint8_t **box_row_pointers;        // K entries
    int64_t box_lines;                 // Hb: box lines down the source
    int64_t last_box_width;            // source pixels of the last box of a line
    int64_t column_phase_start;
    int64_t line_phase_start;  // the walk's line phase at row 0
    int64_t line_phase;        // the walk's current line phase
    int64_t boxes_per_line;
    int64_t rows_done;  // rows produced since row 0
    uint8_t *work;      // the one block of fetch buffer, box rows, ring, output
};

// A zeroed scaler; JPM_ERR_NO_MEMORY with *out null when it cannot be allocated.
int JPM_Scaler_Create(JPM_Scaler **out, JPM_Memory_Context *context);

// Prepares the rows of rect of `source` (width x height pixels of pixel_type, read through the
// fetcher of the type and rotation) turned by `rotation` quarter turns and scaled by numerator /
// denominator. JPM_ERR_BAD_REGION, before anything changes, for a numerator or denominator of 0,
// a rotation above 3, a pixel type other than 20, 30, 40 and 70, an empty source, an empty
// rectangle or one reaching past the scaled image (x1 > SW, y1 > SH), and sizes or positions
// beyond 32 bits. JPM_ERR_NO_MEMORY when a table, a per-column array or the work buffer cannot
// be allocated; a failing free of the previous work buffer is returned as it is. After a failure
// the scaler produces no rows until it is set up again. A null scaler is left alone (0).
int JPM_Scaler_Setup(JPM_Scaler *scaler, JPM_Memory_Context *context, void *source, uint32_t width,
                     uint32_t height, int rotation, int pixel_type, uint32_t numerator,
                     uint32_t denominator, JPM_Rect rect);

// Replaces the row source installed by the set-up; a null source is ignored. Always 0.
int JPM_Scaler_Set_Row_Source(JPM_Scaler *scaler, JPM_Scaler_Row_Source row_source);

// The next output row, row indices 0, 1, ... y1 - y0 - 1 in order (row 0 starts over): N pixels
// of B bytes, valid until the next call. JPM_ERR_BAD_REGION, *row null and nothing read, for a
// scaler that is not set up and for a row past the rectangle's last.
int JPM_Scaler_Get_Row(JPM_Scaler *scaler, int32_t row_index, uint8_t **row);

// 1 when rows are plain copies of whole source bytes: factor 1, no rotation, and a first column
// that is 0 or above and a multiple of 8. Always 0.
int JPM_Scaler_Is_Straight_Copy(const JPM_Scaler *scaler, int *flag);

// Source row y0 + row_index of a bitonal raster within the scaler's column window, every bit
// inverted, into destination (see JPM_Row_Copy_Inverted_Bits). Returns the bytes written.
int JPM_Raster_Fetch_Inverted_Bits(const JPM_Scaler *scaler, int32_t row_index,
                                   uint8_t *destination);

// The source rows of a straight copy of a bitonal raster, read in place: output row i takes the
// bytes at base + stride x clamp(first_line + i, 0, last_line), uninverted, the first of them
// holding the window's first column. base is null when rows cannot be read in place: the scaler
// is no straight copy, the source has no bitonal pixels, or the window reaches past a row.
struct JPM_Straight_Rows {
    const uint8_t *base;
    uint64_t stride;
    int64_t first_line, last_line;
};

// Fills *rows as above (cleared when rows cannot be read in place). Always 0.
int JPM_Scaler_Get_Straight_Rows(const JPM_Scaler *scaler, JPM_Straight_Rows *rows);

// Row i of *rows; rows->base must be set.
inline const uint8_t *JPM_Straight_Row(const JPM_Straight_Rows &rows, int32_t i) {
    const int64_t line = rows.first_line + i;
    const int64_t clamped = line < 0 ? 0 : (line > rows.last_line ? rows.last_line : line);
    return rows.base + rows.stride * uint64_t(clamped);
}

// Frees everything the scaler owns and the scaler, and clears *scaler; the first failing free is
// returned, and every block is still handed to its free.
int JPM_Scaler_Destroy(JPM_Scaler **scaler, JPM_Memory_Context *context);

// The internal steps, named so that tests and the renderer's notes can refer to them.
int JPM_Scaler_Build_Tables(JPM_Scaler *scaler, JPM_Memory_Context *context, int64_t period,
                            int64_t denominator);
void JPM_Scaler_Layout_Buffer(JPM_Scaler *scaler);
