// The compressor's properties as one table: for each id, how JP2_Compress_SetProp and
// JP2_Compress_GetProp address it, where its value lives and which values it accepts.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// How SetProp addresses a property. Every scope but kTileComponent refuses a single tile.
enum class JP2_SetScope : uint8_t {
    kTileComponent,  // one tile or all, one component or all
    kComponent,      // one component or all, in every tile
    kHandle,         // the whole handle: a single component is refused after the value check
    kConfirm,        // fixed by Start: only the current value is accepted
    kReadOnly,       // derived from other properties
    kDecoderOnly,    // a property of the decompressor
    kUnknown,        // no property of the compressor
};

// How GetProp addresses a property.
enum class JP2_GetScope : uint8_t {
    kHandle,         // tile and component ignored
    kComponent,      // a valid component; the tile ignored
    kTileComponent,  // a valid tile and component
    kDecoderOnly,    // a property of the decompressor, refused before the indexes
};

struct JP2_PropRow;

// Reads the value at tile t and component c (0 where the scope ignores them).
using JP2_PropRead = JP2_Value (*)(const JP2_Compressor *h, uint32_t t, uint32_t c);
// Stores a value that passed the row's check at one tile or all (-1) and one component or all
// (-1); 0 or the code of a refusal that depends on other members.
using JP2_PropWrite = int32_t (*)(JP2_Compressor *h, JP2_Value v, int32_t tile, int32_t component);
// The value test of a row: 0, or the code that refuses the value.
using JP2_PropCheck = int32_t (*)(const JP2_PropRow &row, JP2_Value v);

struct JP2_PropMember {
    JP2_PropRead read;    // null: GetProp refuses the id once the indexes are valid
    JP2_PropWrite write;  // null where SetProp stores nothing
};

struct JP2_PropRow {
    int32_t id;  // JP2_PROP_*
    JP2_SetScope set;
    JP2_GetScope get;
    JP2_PropMember member;
    JP2_PropCheck check = nullptr;  // null where SetProp checks no value
    uint32_t low = 0, high = 0;     // the values check accepts, before any rule of its own
    int32_t code = 0;               // the result for a value outside low..high
};

// The row of a property id; for an id the compressor does not know, a row of scope kUnknown
// that GetProp addresses by tile and component and cannot read.
const JP2_PropRow &JP2_Prop_Find(int32_t id);
