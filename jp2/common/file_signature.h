// The signature box that opens every JP2 and JPX file, written by the encoder and looked for
// by the decoder.
#pragma once

#include <cstdint>

// Length 12, type "jP  " and the bytes CR LF 0x87 LF, which show a file damaged by a text-mode
// transfer.
constexpr uint32_t kJP2_SignatureBoxBytes = 12;
constexpr uint8_t kJP2_SignatureBox[kJP2_SignatureBoxBytes] = {0,    0,    0,    12,   0x6A, 0x50,
                                                               0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
