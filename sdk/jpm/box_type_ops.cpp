/*
 * Connects a box type to the functions that handle it, so that general box code needs no switch
 * over types. The rows are compile-time constants, searched from first to last by the one public
 * function; nothing here calls the operations. A caller looks up the row, tests it for null, then
 * tests the single operation for null before calling it.
 */
#include "sdk/jpm/box_type_ops.h"

#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/dtbl_box.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/ftyp_box.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/pagt_box.h"
#include "sdk/jpm/ppcl_box.h"

namespace {

// One row per type; later box types add theirs here.
constexpr JPM_Box_Type_Ops kTypeOps[] = {
    {JPM_Fourcc("dtbl"), JPM_Dtbl_Check, JPM_Dtbl_Write, nullptr, nullptr, nullptr,
     JPM_Dtbl_Release, false},
    {JPM_Fourcc("ohdr"), JPM_Ohdr_Check, JPM_Ohdr_Write, JPM_Ohdr_Update_Locator, JPM_Ohdr_Resolve,
     nullptr, nullptr, false},
    {JPM_Fourcc("pagt"), JPM_Pagt_Check, JPM_Pagt_Write, JPM_Pagt_Update_Locators, JPM_Pagt_Resolve,
     JPM_Pagt_Register, nullptr, false},
    {JPM_Fourcc("ppcl"), JPM_Ppcl_Check, JPM_Ppcl_Write, JPM_Ppcl_Update_Locator, JPM_Ppcl_Resolve,
     JPM_Ppcl_Register, nullptr, false},
    {JPM_BOX_ROOT, JPM_File_Index_Check, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("jP  "), JPM_Signature_Check_Op, JPM_Signature_Write, nullptr, nullptr, nullptr,
     nullptr, false},
    {JPM_Fourcc("ftyp"), JPM_Ftyp_Check, JPM_Ftyp_Write, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("mhdr"), JPM_Mhdr_Check, JPM_Mhdr_Write, JPM_Mhdr_Update_Locator,
     JPM_Mhdr_Resolve_Locator, nullptr, nullptr, false},
    {JPM_Fourcc("ihdr"), JPM_Ihdr_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("colr"), JPM_Colr_Check_Op, JPM_Colr_Write, nullptr, nullptr, nullptr, nullptr,
     false},
    {JPM_Fourcc("bclr"), JPM_Bclr_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("jp2h"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {JPM_Fourcc("page"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {JPM_Fourcc("phdr"), JPM_Phdr_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("lobj"), JPM_Lobj_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("lhdr"), JPM_Lhdr_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("pcol"), JPM_Pcol_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("objc"), JPM_Objc_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("resc"), JPM_Res_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {JPM_Fourcc("resd"), JPM_Res_Check_Op, nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// Each row is compared with the whole table, itself included, so a type used once gives a count of
// exactly 1 and a repeated type gives 2 or more.
constexpr bool TypesAreUnique() {
    for (const auto &a : kTypeOps) {
        int seen = 0;
        // The comparison adds 0 or 1; only the type is compared, so rows may share functions, as
        // resc and resd do.
        for (const auto &b : kTypeOps) seen += a.type == b.type;
        if (seen != 1) return false;
    }
    return true;
}
// The lookup stops at the first match, so a second row of the same type would never be reached;
// this makes the build fail instead.
static_assert(TypesAreUnique(), "one row per box type");

}  // namespace

// The returned row has static storage: it stays valid for the whole run and must not be freed.
const JPM_Box_Type_Ops *JPM_Box_Type_Find_Ops(uint32_t type) {
    for (const auto &row : kTypeOps)
        if (row.type == type) return &row;
    return nullptr;
}
