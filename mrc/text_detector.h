// Text detection: gives every pixel the class text (128) or other (32) and marks with 0x40 the
// one-pixel edge band between them. In the automatic and inverse modes it grows connected
// components of equal pre-pass value through a window of rows below the current one and judges
// each by its size, by what it touches and by the strength of the edges along its boundary; in
// the text mode every dark pixel is text and in the image mode nothing is. Four thinning passes
// over the last class rows then lay the edge band.
#pragma once

#include <cstdint>

#include "mrc/segmenter.h"

// Label bytes of the component growth.
constexpr uint8_t JPM_LABEL_BORDER = 0x02;
constexpr uint8_t JPM_LABEL_QUEUED = 0x04;
constexpr uint8_t JPM_LABEL_ODD = 0x01;  // odd count of differing neighbours, or continuation
constexpr uint8_t JPM_LABEL_CONTINUATION = 0x21;
constexpr uint8_t JPM_MARK_TEXT = 0x80;
constexpr uint8_t JPM_MARK_TEXT_TOUCHED = 0x90;
constexpr uint8_t JPM_MARK_OTHER = 0x20;
constexpr uint8_t JPM_MARK_OTHER_SMALL = 0x30;
constexpr uint8_t JPM_CLASS_STOPPED = 0x21;

constexpr uint32_t JPM_TEXT_CLASS_ROWS = 20;
constexpr uint32_t JPM_TEXT_PASS_LAG = 2;
constexpr uint32_t JPM_TEXT_PASSES = 4;
constexpr uint32_t JPM_TEXT_STATE_ROWS = 7;  // one plane in the first pass, two in the others

// One grown component.
struct JPM_Text_Component {
    uint64_t n;   // pixels
    uint8_t v;    // value: 0 dark, 252 light
    uint8_t cls;  // JPM_CLASS_OTHER, JPM_CLASS_STOPPED or JPM_CLASS_TEXT
    uint8_t stopped, touches_other, touches_text;
};

// Neighbour steps in the order N, S, E, W, NW, NE, SE, SW.
constexpr uint32_t JPM_TEXT_NEIGHBOURS = 8;
enum JPM_Text_Ring_Case : uint32_t { JPM_RING_PLAIN, JPM_RING_TOP, JPM_RING_BOTTOM };

struct JPM_Text_Detector {
    uint8_t *value_ring;
    uint32_t value_rows;
    uint8_t *contrast_ring;
    uint32_t contrast_rows;
    uint32_t w, h, components;
    uint8_t inverse;  // light components are tested too and the span is not limited
    uint32_t mode;
    uint32_t connectivity;   // 8 up to 150 dpi, else 4
    uint64_t touch_limit;    // Nt
    uint64_t max_component;  // M
    uint64_t span_limit;     // e
    uint64_t small_limit;    // Sc
    uint64_t edge_limit;     // K
    uint64_t window;         // e rows
    uint32_t latency;
    int64_t steps[3][JPM_TEXT_NEIGHBOURS];  // label ring offsets per ring case
    // max_component + 1 label-ring positions; the ring lies in one block below 2^31 bytes.
    uint32_t *queue;
    uint64_t queue_capacity;
    uint64_t column_magic;  // ceil(2^64 / w): a position's row by one multiplication
    uint8_t *value_above;   // w bytes
    uint8_t *labels;        // label ring, value_rows rows of w
    uint32_t label_rows;
    uint8_t *classes;  // class ring, 20 rows of w
    uint32_t class_rows;
    uint32_t pass_lag[JPM_TEXT_PASSES];
    uint8_t *pass_state[JPM_TEXT_STATE_ROWS];
    uint8_t *work;
};

// 512 entries indexed by a 3 x 3 neighbourhood, bits 8 NW, 7 N, 6 NE, 5 W, 4 centre, 3 E, 2 SW,
// 1 S, 0 SE: 1 for a set centre whose removal keeps the 8-connectivity (Yokoi's number 1) and
// that has two or more set neighbours, or whose four direct neighbours are all set.
struct JPM_Simple_Point_Table {
    uint8_t entry[512];
};
extern const JPM_Simple_Point_Table JPM_SIMPLE_POINTS;

// Reads the page and the parameters through the segmenter's getters; the rings have the given
// row counts. JPM_ERR_NO_MEMORY with nothing left allocated.
int JPM_Text_Create(JPM_Text_Detector **out, JPM_Memory_Context *memory, const JPM_Segmenter *seg,
                    uint8_t *value_ring, uint32_t value_rows, uint8_t *contrast_ring,
                    uint32_t contrast_rows);
uint32_t JPM_Text_Get_Latency(const JPM_Text_Detector *text);
// Row a of the pre-pass is complete; once a >= latency the classes of row a - latency are in
// class_line. Always 0.
int JPM_Text_Put_Line(JPM_Text_Detector *text, uint64_t a, const uint8_t *input_ring,
                      uint32_t input_rows, uint8_t *class_line);
int JPM_Text_Free(JPM_Text_Detector **text, JPM_Memory_Context *memory);

// Steps of the automatic and inverse modes.
void JPM_Text_Init_Offsets(JPM_Text_Detector *text);
void JPM_Text_Init_Window(JPM_Text_Detector *text, uint64_t f);
void JPM_Text_Grow_Component(JPM_Text_Detector *text, JPM_Text_Component *comp, uint64_t seed,
                             uint32_t column, uint64_t *count);
void JPM_Text_Test_Component(const JPM_Text_Detector *text, JPM_Text_Component *comp,
                             uint64_t count, const uint8_t *input_ring);
void JPM_Text_Mark_Component(JPM_Text_Detector *text, const JPM_Text_Component *comp,
                             uint64_t count);
void JPM_Text_Output_Row(JPM_Text_Detector *text, uint64_t y);
// The thinning passes on class row r: the first over the complement of the text bit, the
// others (pass 1..3) over the text and the other plane.
void JPM_Text_Mark_Pattern(JPM_Text_Detector *text, int64_t r);
void JPM_Text_Mark_Pattern_Pair(JPM_Text_Detector *text, uint32_t pass, int64_t r);
