#include "sdk/jpm/box_type_ops.h"

#include "sdk/jpm/box_tree.h"

namespace {

// One row per type; later box types add theirs here.
constexpr JPM_Box_Type_Ops kTypeOps[] = {
    {JPM_Fourcc("jp2h"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {JPM_Fourcc("page"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
};

constexpr bool TypesAreUnique() {
    for (const auto &a : kTypeOps) {
        int seen = 0;
        for (const auto &b : kTypeOps) seen += a.type == b.type;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(TypesAreUnique(), "one row per box type");

}  // namespace

const JPM_Box_Type_Ops *JPM_Box_Type_Find_Ops(uint32_t type) {
    for (const auto &row : kTypeOps)
        if (row.type == type) return &row;
    return nullptr;
}
