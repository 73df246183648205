// Modes, callback shapes and code tables of the T.4/T.6 fax codec. The run-length and mode codes
// are those of ITU-T T.4 (Tables 1 to 4); the encoder writes them from the code tables below and
// the decoder looks them up in three tables indexed by the next 7, 12 or 13 stream bits. Every
// table is built at compile time and is never written.
#pragma once

#include <array>
#include <cstdint>

// Coding modes; the JPM coder types 3 (T.6), 2 (T.4 two-dimensional) and 1 (T.4 one-dimensional)
// map onto 1, 2 and 3.
constexpr uint32_t JPM_FAX_MODE_T6 = 1;
constexpr uint32_t JPM_FAX_MODE_T4_2D = 2;
constexpr uint32_t JPM_FAX_MODE_T4_1D = 3;
// One-dimensional rows without EOL, each starting on a byte boundary (decoder only).
constexpr uint32_t JPM_FAX_MODE_T4_1D_NO_EOL = 4;

// Memory of the codec: every block comes from the caller.
using JPM_Fax_Alloc_Callback = void *(*)(uint32_t size, void *user);
using JPM_Fax_Free_Callback = void (*)(void *block, void *user);

// One code of T.4: the run length (or mode value) it stands for, its length in bits and its bits,
// the first transmitted bit being the most significant of `bits`.
struct JPM_Fax_Code {
    uint16_t value;
    uint8_t length;
    uint16_t bits;
};

// Run codes of one colour for the encoder: terminating codes 0..63 by run, then make-up codes by
// run / 64 (index 1 = 64 ... 27 = 1728, then the shared codes 28 = 1792 ... 40 = 2560).
constexpr uint32_t kJPM_FaxMaxMakeUp = 2560;
struct JPM_Fax_Run_Codes {
    std::array<JPM_Fax_Code, 64> terminating;
    std::array<JPM_Fax_Code, kJPM_FaxMaxMakeUp / 64 + 1> make_up;  // entry 0 unused
};
extern const JPM_Fax_Run_Codes JPM_FaxWhiteCodes;
extern const JPM_Fax_Run_Codes JPM_FaxBlackCodes;

// Two-dimensional mode codes (T.4 Table 4) and EOL.
extern const JPM_Fax_Code JPM_FaxPassCode;
extern const JPM_Fax_Code JPM_FaxHorizontalCode;
// Vertical codes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
extern const std::array<JPM_Fax_Code, 7> JPM_FaxVerticalCodes;
constexpr uint32_t kJPM_FaxEolBits = 0x001;  // eleven 0 bits and a 1
constexpr uint32_t kJPM_FaxEolLength = 12;

// States of the decoder's lookup entries.
enum JPM_Fax_State : uint8_t {
    JPM_FAX_STATE_NONE = 0,  // no code begins with these bits
    JPM_FAX_STATE_PASS = 1,
    JPM_FAX_STATE_HORIZONTAL = 2,
    JPM_FAX_STATE_V0 = 3,
    JPM_FAX_STATE_VR = 4,  // value 1..3
    JPM_FAX_STATE_VL = 5,  // value 1..3
    JPM_FAX_STATE_EXTENSION = 6,
    JPM_FAX_STATE_WHITE_TERMINATING = 7,
    JPM_FAX_STATE_BLACK_TERMINATING = 8,
    JPM_FAX_STATE_WHITE_MAKE_UP = 9,
    JPM_FAX_STATE_BLACK_MAKE_UP = 10,
    JPM_FAX_STATE_SHARED_MAKE_UP = 11,
    JPM_FAX_STATE_EOL = 12,
};

// One lookup entry: what the next bits of the stream begin with.
struct JPM_Fax_Table_Entry {
    uint8_t state;
    uint8_t length;  // bits the code takes
    uint16_t value;  // run length, or the offset of a vertical code
};
static_assert(sizeof(JPM_Fax_Table_Entry) == 4);

constexpr uint32_t kJPM_FaxModeIndexBits = 7;
constexpr uint32_t kJPM_FaxWhiteIndexBits = 12;
constexpr uint32_t kJPM_FaxBlackIndexBits = 13;

// Indexed by the next stream bits, the first stream bit being the least significant index bit.
struct JPM_Fax_Tables {
    std::array<JPM_Fax_Table_Entry, 1u << kJPM_FaxModeIndexBits> mode;
    std::array<JPM_Fax_Table_Entry, 1u << kJPM_FaxWhiteIndexBits> white;
    std::array<JPM_Fax_Table_Entry, 1u << kJPM_FaxBlackIndexBits> black;
};
extern const JPM_Fax_Tables JPM_FaxTables;
