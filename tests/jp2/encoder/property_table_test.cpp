// The property table's rows carry the members their scopes use: SetProp stores through every
// row it accepts values for and compares the confirmed one, GetProp reads every row it addresses
// without a tile. A row without them would call through a null pointer.
#include <gtest/gtest.h>

#include <cstdint>

#include "jp2/encoder/property_table.h"

namespace {

// Past the highest property id.
constexpr int32_t kFirstId = -1, kLastId = 80;

TEST(PropertyTable, RowsHaveTheMembersTheirScopesUse) {
    for (int32_t id = kFirstId; id <= kLastId; ++id) {
        SCOPED_TRACE(id);
        const JP2_PropRow &row = JP2_Prop_Find(id);
        if (row.set == JP2_SetScope::kUnknown) continue;
        EXPECT_EQ(row.id, id);
        const bool stored = row.set == JP2_SetScope::kTileComponent ||
                            row.set == JP2_SetScope::kComponent || row.set == JP2_SetScope::kHandle;
        const bool read = row.set == JP2_SetScope::kConfirm || row.get == JP2_GetScope::kHandle ||
                          row.get == JP2_GetScope::kComponent;
        EXPECT_TRUE(!stored || row.member.write != nullptr);
        EXPECT_TRUE(!read || row.member.read != nullptr);
        // A row that checks its value has a range to check it against.
        EXPECT_TRUE(!row.check || (row.low <= row.high && row.code < 0));
    }
    EXPECT_EQ(JP2_Prop_Find(kLastId + 1).set, JP2_SetScope::kUnknown);
}

}  // namespace
