// The code definitions of ITU-T T.4 Tables 1 to 4, and the encoder and decoder tables built from
// them at compile time.
#include "mrc/fax/fax_codes.h"

#include <span>

namespace {

// T.4 Table 1: white terminating codes, runs 0..63.
constexpr JPM_Fax_Code kWhiteTerminating[] = {
    {0, 8, 0b00110101},  {1, 6, 0b000111},    {2, 4, 0b0111},      {3, 4, 0b1000},
    {4, 4, 0b1011},      {5, 4, 0b1100},      {6, 4, 0b1110},      {7, 4, 0b1111},
    {8, 5, 0b10011},     {9, 5, 0b10100},     {10, 5, 0b00111},    {11, 5, 0b01000},
    {12, 6, 0b001000},   {13, 6, 0b000011},   {14, 6, 0b110100},   {15, 6, 0b110101},
    {16, 6, 0b101010},   {17, 6, 0b101011},   {18, 7, 0b0100111},  {19, 7, 0b0001100},
    {20, 7, 0b0001000},  {21, 7, 0b0010111},  {22, 7, 0b0000011},  {23, 7, 0b0000100},
    {24, 7, 0b0101000},  {25, 7, 0b0101011},  {26, 7, 0b0010011},  {27, 7, 0b0100100},
    {28, 7, 0b0011000},  {29, 8, 0b00000010}, {30, 8, 0b00000011}, {31, 8, 0b00011010},
    {32, 8, 0b00011011}, {33, 8, 0b00010010}, {34, 8, 0b00010011}, {35, 8, 0b00010100},
    {36, 8, 0b00010101}, {37, 8, 0b00010110}, {38, 8, 0b00010111}, {39, 8, 0b00101000},
    {40, 8, 0b00101001}, {41, 8, 0b00101010}, {42, 8, 0b00101011}, {43, 8, 0b00101100},
    {44, 8, 0b00101101}, {45, 8, 0b00000100}, {46, 8, 0b00000101}, {47, 8, 0b00001010},
    {48, 8, 0b00001011}, {49, 8, 0b01010010}, {50, 8, 0b01010011}, {51, 8, 0b01010100},
    {52, 8, 0b01010101}, {53, 8, 0b00100100}, {54, 8, 0b00100101}, {55, 8, 0b01011000},
    {56, 8, 0b01011001}, {57, 8, 0b01011010}, {58, 8, 0b01011011}, {59, 8, 0b01001010},
    {60, 8, 0b01001011}, {61, 8, 0b00110010}, {62, 8, 0b00110011}, {63, 8, 0b00110100},
};

// T.4 Table 1: black terminating codes, runs 0..63.
constexpr JPM_Fax_Code kBlackTerminating[] = {
    {0, 10, 0b0000110111},
    {1, 3, 0b010},
    {2, 2, 0b11},
    {3, 2, 0b10},
    {4, 3, 0b011},
    {5, 4, 0b0011},
    {6, 4, 0b0010},
    {7, 5, 0b00011},
    {8, 6, 0b000101},
    {9, 6, 0b000100},
    {10, 7, 0b0000100},
    {11, 7, 0b0000101},
    {12, 7, 0b0000111},
    {13, 8, 0b00000100},
    {14, 8, 0b00000111},
    {15, 9, 0b000011000},
    {16, 10, 0b0000010111},
    {17, 10, 0b0000011000},
    {18, 10, 0b0000001000},
    {19, 11, 0b00001100111},
    {20, 11, 0b00001101000},
    {21, 11, 0b00001101100},
    {22, 11, 0b00000110111},
    {23, 11, 0b00000101000},
    {24, 11, 0b00000010111},
    {25, 11, 0b00000011000},
    {26, 12, 0b000011001010},
    {27, 12, 0b000011001011},
    {28, 12, 0b000011001100},
    {29, 12, 0b000011001101},
    {30, 12, 0b000001101000},
    {31, 12, 0b000001101001},
    {32, 12, 0b000001101010},
    {33, 12, 0b000001101011},
    {34, 12, 0b000011010010},
    {35, 12, 0b000011010011},
    {36, 12, 0b000011010100},
    {37, 12, 0b000011010101},
    {38, 12, 0b000011010110},
    {39, 12, 0b000011010111},
    {40, 12, 0b000001101100},
    {41, 12, 0b000001101101},
    {42, 12, 0b000011011010},
    {43, 12, 0b000011011011},
    {44, 12, 0b000001010100},
    {45, 12, 0b000001010101},
    {46, 12, 0b000001010110},
    {47, 12, 0b000001010111},
    {48, 12, 0b000001100100},
    {49, 12, 0b000001100101},
    {50, 12, 0b000001010010},
    {51, 12, 0b000001010011},
    {52, 12, 0b000000100100},
    {53, 12, 0b000000110111},
    {54, 12, 0b000000111000},
    {55, 12, 0b000000100111},
    {56, 12, 0b000000101000},
    {57, 12, 0b000001011000},
    {58, 12, 0b000001011001},
    {59, 12, 0b000000101011},
    {60, 12, 0b000000101100},
    {61, 12, 0b000001011010},
    {62, 12, 0b000001100110},
    {63, 12, 0b000001100111},
};

// T.4 Table 2: white make-up codes, runs 64..1728.
constexpr JPM_Fax_Code kWhiteMakeUp[] = {
    {64, 5, 0b11011},       {128, 5, 0b10010},      {192, 6, 0b010111},     {256, 7, 0b0110111},
    {320, 8, 0b00110110},   {384, 8, 0b00110111},   {448, 8, 0b01100100},   {512, 8, 0b01100101},
    {576, 8, 0b01101000},   {640, 8, 0b01100111},   {704, 9, 0b011001100},  {768, 9, 0b011001101},
    {832, 9, 0b011010010},  {896, 9, 0b011010011},  {960, 9, 0b011010100},  {1024, 9, 0b011010101},
    {1088, 9, 0b011010110}, {1152, 9, 0b011010111}, {1216, 9, 0b011011000}, {1280, 9, 0b011011001},
    {1344, 9, 0b011011010}, {1408, 9, 0b011011011}, {1472, 9, 0b010011000}, {1536, 9, 0b010011001},
    {1600, 9, 0b010011010}, {1664, 6, 0b011000},    {1728, 9, 0b010011011},
};

// T.4 Table 2: black make-up codes, runs 64..1728.
constexpr JPM_Fax_Code kBlackMakeUp[] = {
    {64, 10, 0b0000001111},      {128, 12, 0b000011001000},   {192, 12, 0b000011001001},
    {256, 12, 0b000001011011},   {320, 12, 0b000000110011},   {384, 12, 0b000000110100},
    {448, 12, 0b000000110101},   {512, 13, 0b0000001101100},  {576, 13, 0b0000001101101},
    {640, 13, 0b0000001001010},  {704, 13, 0b0000001001011},  {768, 13, 0b0000001001100},
    {832, 13, 0b0000001001101},  {896, 13, 0b0000001110010},  {960, 13, 0b0000001110011},
    {1024, 13, 0b0000001110100}, {1088, 13, 0b0000001110101}, {1152, 13, 0b0000001110110},
    {1216, 13, 0b0000001110111}, {1280, 13, 0b0000001010010}, {1344, 13, 0b0000001010011},
    {1408, 13, 0b0000001010100}, {1472, 13, 0b0000001010101}, {1536, 13, 0b0000001011010},
    {1600, 13, 0b0000001011011}, {1664, 13, 0b0000001100100}, {1728, 13, 0b0000001100101},
};

// T.4 Table 3: make-up codes shared by both colours, runs 1792..2560.
constexpr JPM_Fax_Code kSharedMakeUp[] = {
    {1792, 11, 0b00000001000},  {1856, 11, 0b00000001100},  {1920, 11, 0b00000001101},
    {1984, 12, 0b000000010010}, {2048, 12, 0b000000010011}, {2112, 12, 0b000000010100},
    {2176, 12, 0b000000010101}, {2240, 12, 0b000000010110}, {2304, 12, 0b000000010111},
    {2368, 12, 0b000000011100}, {2432, 12, 0b000000011101}, {2496, 12, 0b000000011110},
    {2560, 12, 0b000000011111},
};

// T.4 Table 4: two-dimensional mode codes; a vertical code's value is its offset |a1 - b1|.
constexpr JPM_Fax_Code kPass[] = {{0, 4, 0b0001}};
// Pass and horizontal carry no offset, so their value is simply 0.
constexpr JPM_Fax_Code kHorizontal[] = {{0, 3, 0b001}};
constexpr JPM_Fax_Code kV0[] = {{0, 1, 0b1}};
// Right and left codes of the same offset differ only in their last bit, 011 against 010 for
// offset 1, so the direction is kept in the decoder state and not in the value.
constexpr JPM_Fax_Code kVR[] = {{1, 3, 0b011}, {2, 6, 0b000011}, {3, 7, 0b0000011}};
constexpr JPM_Fax_Code kVL[] = {{1, 3, 0b010}, {2, 6, 0b000010}, {3, 7, 0b0000010}};

// The prefixes that the decoder recognises besides the codes: the two-dimensional extension
// (0000001), the one-dimensional extension (000000001) and EOL, of which a mode lookup sees the
// first seven 0 bits and a run lookup the first eleven.
constexpr JPM_Fax_Code kModeExtension[] = {{0, 7, 0b0000001}};
// Every mode code has a 1 within its first seven bits, so seven 0 bits cannot be mistaken for one.
constexpr JPM_Fax_Code kModeEol[] = {{0, 7, 0b0000000}};
constexpr JPM_Fax_Code kRunExtension[] = {{0, 9, 0b000000001}};
// The entry's length covers the 0 bits alone; the 1 that ends an EOL lies outside this pattern and
// has not been checked when the entry is found.
constexpr JPM_Fax_Code kRunEol[] = {{0, 11, 0b00000000000}};

// The bits of a code as a table index: the first transmitted bit is the least significant.
constexpr uint32_t ReversedBits(const JPM_Fax_Code &c) {
    // Walks the code from its first transmitted bit and puts bit i of the transmission at weight
    // 2^i. The horizontal code 001 has its 1 in third place and so gives 4, not 1.
    uint32_t r = 0;
    for (uint32_t i = 0; i < c.length; ++i) r |= ((c.bits >> (c.length - 1 - i)) & 1u) << i;
    return r;
}

// A table under construction and the number of entries that two codes claimed.
template <size_t N>
struct TableBuild {
    // Value-initialised entries have to read as JPM_FAX_STATE_NONE, since both the overlap count
    // and Unclaimed use that state to recognise a free index.
    std::array<JPM_Fax_Table_Entry, N> entries{};
    uint32_t overlaps = 0;
};

// Gives every index whose low `length` bits are a code's bits that code's entry.
template <size_t N>
constexpr void JPM_Fax_Add_Table_Code(TableBuild<N> &table, uint32_t index_bits,
                                      std::span<const JPM_Fax_Code> codes, JPM_Fax_State state) {
    // The bits above a code's length belong to whatever follows it in the stream, so every
    // combination of them must lead to the same entry. The horizontal code in the 7-bit table
    // starts at index 4 and steps by 8: 4, 12, 20 up to 124, which is 16 entries. A code must not
    // be longer than index_bits, or a lookup could not tell it apart.
    for (const JPM_Fax_Code &c : codes) {
        const uint32_t step = 1u << c.length;
        for (uint32_t i = ReversedBits(c); i < (1u << index_bits); i += step) {
            // A second claim overwrites the first, which is acceptable only because the build is
            // rejected when the count is not 0.
            if (table.entries[i].state != JPM_FAX_STATE_NONE) ++table.overlaps;
            // The entry tells the decoder what was found, how many bits to consume and the run
            // length or offset.
            table.entries[i] = {uint8_t(state), c.length, c.value};
        }
    }
}

// The longest mode pattern has 7 bits, hence 128 entries. They are used up exactly: pass takes 8,
// horizontal 16, V0 64, the right and left codes 16 + 2 + 1 = 19 each, and the extension and EOL
// one each, 128 in total.
constexpr TableBuild<128> BuildModeTable() {
    TableBuild<128> t;
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kPass, JPM_FAX_STATE_PASS);
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kHorizontal, JPM_FAX_STATE_HORIZONTAL);
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kV0, JPM_FAX_STATE_V0);
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kVR, JPM_FAX_STATE_VR);
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kVL, JPM_FAX_STATE_VL);
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kModeExtension, JPM_FAX_STATE_EXTENSION);
    JPM_Fax_Add_Table_Code(t, kJPM_FaxModeIndexBits, kModeEol, JPM_FAX_STATE_EOL);
    return t;
}

// Builds the table of one colour. The two colours need separate tables because the same bits can
// mean different runs: 0111 is a white run of 2, while a black code 0000111 or 00000111 only ends
// that way.
template <size_t N>
constexpr TableBuild<N> BuildRunTable(uint32_t index_bits, std::span<const JPM_Fax_Code> term,
                                      std::span<const JPM_Fax_Code> make_up, JPM_Fax_State t_state,
                                      JPM_Fax_State m_state) {
    TableBuild<N> t;
    JPM_Fax_Add_Table_Code(t, index_bits, term, t_state);
    JPM_Fax_Add_Table_Code(t, index_bits, make_up, m_state);
    // The long make-up codes go into both tables under a state of their own, which names no
    // colour; the decoder has to know the colour from the table it used.
    JPM_Fax_Add_Table_Code(t, index_bits, kSharedMakeUp, JPM_FAX_STATE_SHARED_MAKE_UP);
    JPM_Fax_Add_Table_Code(t, index_bits, kRunExtension, JPM_FAX_STATE_EXTENSION);
    JPM_Fax_Add_Table_Code(t, index_bits, kRunEol, JPM_FAX_STATE_EOL);
    return t;
}

// Kept as a constant together with its overlap count, so that the assertions below can inspect the
// finished table during compilation.
constexpr auto kModeBuild = BuildModeTable();
// 4096 entries are 12 index bits, the length of the longest codes in this table, which are the
// shared make-up codes; the white codes themselves end at 9 bits.
constexpr auto kWhiteBuild =
    BuildRunTable<4096>(kJPM_FaxWhiteIndexBits, kWhiteTerminating, kWhiteMakeUp,
                        JPM_FAX_STATE_WHITE_TERMINATING, JPM_FAX_STATE_WHITE_MAKE_UP);
// Black make-up codes reach 13 bits, so this table needs 8192 entries, and each of those longest
// codes fills just one.
constexpr auto kBlackBuild =
    BuildRunTable<8192>(kJPM_FaxBlackIndexBits, kBlackTerminating, kBlackMakeUp,
                        JPM_FAX_STATE_BLACK_TERMINATING, JPM_FAX_STATE_BLACK_MAKE_UP);

// The code sets are prefix-free: no index was claimed twice.
static_assert(kModeBuild.overlaps == 0 && kWhiteBuild.overlaps == 0 && kBlackBuild.overlaps == 0);

// Counts the indexes that no code or prefix reached; a decoder that lands on one has read bits
// that cannot start a valid run.
template <size_t N>
constexpr uint32_t Unclaimed(const TableBuild<N> &t) {
    uint32_t n = 0;
    for (const auto &e : t.entries) n += e.state == JPM_FAX_STATE_NONE;
    return n;
}
// Every mode index is a code; the run tables leave only the patterns 0000000001 and 00000000001
// (nine or ten 0 bits and a 1), which no code begins with.
static_assert(Unclaimed(kModeBuild) == 0);
// With 12 index bits the 10-bit pattern leaves 2 bits free and the 11-bit pattern 1, so 4 + 2 = 6
// entries stay empty.
static_assert(Unclaimed(kWhiteBuild) == (1u << 2) + (1u << 1));
// One more index bit doubles both groups: 8 + 4 = 12 entries.
static_assert(Unclaimed(kBlackBuild) == (1u << 3) + (1u << 2));

constexpr JPM_Fax_Tables JPM_Fax_Build_Tables() {
    // Passes on the entries only; the overlap counts have done their work in the assertions.
    return {kModeBuild.entries, kWhiteBuild.entries, kBlackBuild.entries};
}

// Turns the lists into arrays the encoder can index directly: terminating codes by run length,
// make-up codes by run / 64. Run 64 lands in slot 1, 1728 in slot 27, and the shared codes carry
// on without a gap from 1792 in slot 28 to 2560 in slot 40. Make-up slot 0 stays empty, since a
// run below 64 has no make-up code.
constexpr JPM_Fax_Run_Codes BuildRunCodes(std::span<const JPM_Fax_Code> term,
                                          std::span<const JPM_Fax_Code> make_up) {
    // Starting from zero leaves length 0 in each slot that no code fills, which Complete relies
    // on.
    JPM_Fax_Run_Codes r{};
    for (const JPM_Fax_Code &c : term) r.terminating[c.value] = c;
    for (const JPM_Fax_Code &c : make_up) r.make_up[c.value / 64] = c;
    for (const JPM_Fax_Code &c : kSharedMakeUp) r.make_up[c.value / 64] = c;
    return r;
}

// Checks that each slot holds the code of its own run, so a missing, repeated or mistyped run
// length in the lists stops the build. The length test is needed besides the value test because an
// unfilled terminating slot 0 would hold the expected value 0. The make-up loop begins at 1 to
// pass over the empty slot. The bit patterns themselves are not checked here.
constexpr bool Complete(const JPM_Fax_Run_Codes &r) {
    for (uint32_t i = 0; i < 64; ++i)
        if (r.terminating[i].value != i || r.terminating[i].length == 0) return false;
    for (uint32_t i = 1; i < r.make_up.size(); ++i)
        if (r.make_up[i].value != 64 * i || r.make_up[i].length == 0) return false;
    return true;
}

}  // namespace

constexpr JPM_Fax_Tables JPM_FaxTables = JPM_Fax_Build_Tables();

// A white run of 200 is made of make-up slot 3 for 192, code 010111, and terminating slot 8 for
// the remaining 8, code 10011.
constexpr JPM_Fax_Run_Codes JPM_FaxWhiteCodes = BuildRunCodes(kWhiteTerminating, kWhiteMakeUp);
constexpr JPM_Fax_Run_Codes JPM_FaxBlackCodes = BuildRunCodes(kBlackTerminating, kBlackMakeUp);
// Guarantees that a lookup for any run of 0 to 63 and any multiple of 64 up to 2560 finds a code
// with a length above 0, in both colours.
static_assert(Complete(JPM_FaxWhiteCodes) && Complete(JPM_FaxBlackCodes));

constexpr JPM_Fax_Code JPM_FaxPassCode = kPass[0];
constexpr JPM_Fax_Code JPM_FaxHorizontalCode = kHorizontal[0];
// Ordered by the signed offset a1 - b1 from -3 to 3, so the index is the offset plus 3. An offset
// of -2 gives index 1, the left code 000010, and offset 0 gives index 3, the single bit 1. The
// order must stay in step with that sum.
constexpr std::array<JPM_Fax_Code, 7> JPM_FaxVerticalCodes = {kVL[2], kVL[1], kVL[0], kV0[0],
                                                              kVR[0], kVR[1], kVR[2]};
