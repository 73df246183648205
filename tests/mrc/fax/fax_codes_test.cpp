// The compile-time code tables against entries of the printed T.4 Tables 1 to 4, for the
// encoder's codes and the decoder's lookups.
#include "mrc/fax/fax_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the fax code tables in both directions against codes written out as strings of 0 and 1.
// Encoder entries are turned into such strings and compared as text, while decoder entries are
// found by turning the string into a table index. The two helpers use opposite bit orders: an
// encoder code has its first printed bit as the highest of its length bits, a lookup index has it
// as bit 0. The decoder test also varies the bits after each code, since a short code has to fill
// every index that begins with it.
std::string Bits(const JPM_Fax_Code &c) {
    std::string s;
    // Going down from length - 1 keeps the leading zeros, which are part of a code: length 3 with
    // bits 1 gives "001", not "1".
    for (int i = c.length - 1; i >= 0; --i) s += char('0' + ((c.bits >> i) & 1));
    return s;
}

// The lookup index of a code given as printed: the first bit is the least significant.
uint32_t Index(const std::string &printed) {
    uint32_t index = 0;
    // Character i lands in bit i, so "011" sets bits 1 and 2 and gives index 6.
    for (size_t i = 0; i < printed.size(); ++i) index |= uint32_t(printed[i] == '1') << i;
    return index;
}

TEST(FaxCodes, EncoderCodesAsPrinted) {
    struct Case {
        const JPM_Fax_Code &code;
        const char *printed;
    } cases[] = {
        {JPM_FaxWhiteCodes.terminating[0], "00110101"},
        {JPM_FaxWhiteCodes.terminating[1], "000111"},
        {JPM_FaxWhiteCodes.terminating[29], "00000010"},
        {JPM_FaxWhiteCodes.terminating[63], "00110100"},
        {JPM_FaxBlackCodes.terminating[0], "0000110111"},
        {JPM_FaxBlackCodes.terminating[2], "11"},
        {JPM_FaxBlackCodes.terminating[18], "0000001000"},
        {JPM_FaxBlackCodes.terminating[63], "000001100111"},
        {JPM_FaxWhiteCodes.make_up[1], "11011"},           // 64
        {JPM_FaxWhiteCodes.make_up[26], "011000"},         // 1664
        {JPM_FaxWhiteCodes.make_up[27], "010011011"},      // 1728
        {JPM_FaxBlackCodes.make_up[1], "0000001111"},      // 64
        {JPM_FaxBlackCodes.make_up[27], "0000001100101"},  // 1728
        {JPM_FaxWhiteCodes.make_up[28], "00000001000"},    // 1792, shared
        {JPM_FaxBlackCodes.make_up[32], "000000010011"},   // 2048, shared
        {JPM_FaxBlackCodes.make_up[40], "000000011111"},   // 2560, shared
        {JPM_FaxPassCode, "0001"},
        {JPM_FaxHorizontalCode, "001"},
        {JPM_FaxVerticalCodes[0], "0000010"},  // VL3
        {JPM_FaxVerticalCodes[2], "010"},      // VL1
        {JPM_FaxVerticalCodes[3], "1"},        // V0
        {JPM_FaxVerticalCodes[5], "000011"},   // VR2
        {JPM_FaxVerticalCodes[6], "0000011"},  // VR3
    };
    // Comparing text checks length and bits together, as a wrong length adds or drops leading
    // characters.
    for (const Case &c : cases) EXPECT_EQ(Bits(c.code), c.printed);
    // A make-up entry's value is its run length, 64 times its index: 27 * 64 = 1728 here and 40 *
    // 64 = 2560 below.
    EXPECT_EQ(JPM_FaxWhiteCodes.make_up[27].value, 1728);
    EXPECT_EQ(JPM_FaxBlackCodes.make_up[40].value, 2560);
}

TEST(FaxCodes, DecoderLookupsAsPrinted) {
    struct Case {
        const char *table;
        std::string printed;
        uint8_t state;
        // A run length for terminating and make-up codes, the distance for VR and VL, and 0 for
        // the other states.
        uint16_t value;
    } cases[] = {
        {"white", "0111", JPM_FAX_STATE_WHITE_TERMINATING, 2},
        {"white", "00110101", JPM_FAX_STATE_WHITE_TERMINATING, 0},
        {"white", "00110100", JPM_FAX_STATE_WHITE_TERMINATING, 63},
        {"white", "010011011", JPM_FAX_STATE_WHITE_MAKE_UP, 1728},
        {"white", "000000011111", JPM_FAX_STATE_SHARED_MAKE_UP, 2560},
        {"white", "000000001", JPM_FAX_STATE_EXTENSION, 0},
        {"white", "00000000000", JPM_FAX_STATE_EOL, 0},
        {"white", "0000000001", JPM_FAX_STATE_NONE, 0},
        {"white", "00000000001", JPM_FAX_STATE_NONE, 0},
        {"black", "11", JPM_FAX_STATE_BLACK_TERMINATING, 2},
        {"black", "0000110111", JPM_FAX_STATE_BLACK_TERMINATING, 0},
        {"black", "000001100111", JPM_FAX_STATE_BLACK_TERMINATING, 63},
        {"black", "0000001100101", JPM_FAX_STATE_BLACK_MAKE_UP, 1728},
        {"black", "00000001101", JPM_FAX_STATE_SHARED_MAKE_UP, 1920},
        {"black", "00000000000", JPM_FAX_STATE_EOL, 0},
        {"black", "0000000001", JPM_FAX_STATE_NONE, 0},
        {"mode", "1", JPM_FAX_STATE_V0, 0},
        {"mode", "011", JPM_FAX_STATE_VR, 1},
        {"mode", "0000011", JPM_FAX_STATE_VR, 3},
        {"mode", "000010", JPM_FAX_STATE_VL, 2},
        {"mode", "0001", JPM_FAX_STATE_PASS, 0},
        {"mode", "001", JPM_FAX_STATE_HORIZONTAL, 0},
        {"mode", "0000001", JPM_FAX_STATE_EXTENSION, 0},
        {"mode", "0000000", JPM_FAX_STATE_EOL, 0},
    };
    for (const Case &c : cases) {
        // Held as a std::string so that == below compares characters, not pointers.
        const std::string table = c.table;
        // data() gives all three arms one pointer type even where the table sizes differ. A name
        // other than "white" or "black" selects the mode table.
        const auto &entries = table == "white"   ? JPM_FaxTables.white.data()
                              : table == "black" ? JPM_FaxTables.black.data()
                                                 : JPM_FaxTables.mode.data();
        // No printed code may be longer than this, or the unsigned subtraction in the loop bound
        // wraps. At equal length only tail 0 is tried.
        const uint32_t bits = table == "white"   ? kJPM_FaxWhiteIndexBits
                              : table == "black" ? kJPM_FaxBlackIndexBits
                                                 : kJPM_FaxModeIndexBits;
        // Whatever bits follow the code, the lookup finds it.
        for (uint32_t tail = 0; tail < (1u << (bits - c.printed.size())); tail += 7) {
            // The shift binds tighter than the |, so the tail sits above the code: "011" with tail
            // 7 gives 6 | 56 = 62.
            const uint32_t index = Index(c.printed) | tail << c.printed.size();
            const JPM_Fax_Table_Entry &e = entries[index];
            EXPECT_EQ(e.state, c.state) << c.table << " " << c.printed;
            // For bit patterns that are no code, only the state is compared.
            if (c.state == JPM_FAX_STATE_NONE) continue;
            // The length must leave out the tail bits. For the EOL state it covers just the zeros
            // listed, not the 1 that closes an EOL.
            EXPECT_EQ(e.length, c.printed.size()) << c.table << " " << c.printed;
            EXPECT_EQ(e.value, c.value) << c.table << " " << c.printed;
        }
    }
}

}  // namespace
