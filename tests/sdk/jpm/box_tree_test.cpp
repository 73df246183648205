// The box node and tree: header rules, the lazy child scan, insertion and removal, references,
// data and release.
#include "sdk/jpm/box_tree.h"

#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"

namespace sbtest {
namespace {

// Opens a box over the source at offset (not owned by any tree).
JPM_Box *OpenAt(JpmEnv &env, uint32_t offset) {
    JPM_Box *box = nullptr;
    // Uses EXPECT because ASSERT macros return without a value and so do not compile in a function
    // that returns one. A failed open therefore still hands the pointer back to the test.
    EXPECT_EQ(JPM_Box_Open(&box, env.context, nullptr, offset, 0), 0);
    return box;
}

// The last argument, 1 here and 0 in OpenAt, makes the result the parent of the file's top-level
// boxes: the box at offset 0 becomes child 0 instead of being read as this box's own header.
JPM_Box *OpenRoot(JpmEnv &env) {
    JPM_Box *root = nullptr;
    EXPECT_EQ(JPM_Box_Open(&root, env.context, nullptr, 0, 1), 0);
    return root;
}

// One row of the table: the bytes of a source and what reading the header at offset 0 must give.
// The fields after rc are compared just for rc 0, so their zeros in refused rows carry no meaning.
struct HeaderCase {
    const char *name;
    std::vector<uint8_t> bytes;
    int rc;
    int empty, long_header;
    uint32_t length;  // data window length
};

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRules, ReadsOrRefusesEveryTime) {
    const HeaderCase &c = GetParam();
    JpmEnv env;
    env.Source() = c.bytes;
    JPM_Box *box = OpenAt(env, 0);
    // The second attempt proves that the result is repeatable: a refused header gives the same
    // code again instead of passing as already read, and an accepted one can be read again without
    // error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(JPM_Box_Read_Header(box, env.context, env.read), c.rc) << c.name;
        if (c.rc) {
            EXPECT_EQ(box->type, JPM_BOX_UNREAD) << "a refused header stays unread";
        }
    }
    // The data window is looked at just after success. Its length is the one the header states, so
    // a box that runs to the end shows 0 here, although JPM_Box_Get_Data_Length can later work out
    // a real length.
    if (c.rc == 0) {
        EXPECT_EQ(box->empty, c.empty);
        EXPECT_EQ(box->long_header, c.long_header);
        EXPECT_EQ(box->data_window->length, c.length);
        // A short header is 4 bytes of LBox and 4 of type, so data starts at 8. A long one adds
        // the 8-byte XLBox, which moves the start to 16.
        EXPECT_EQ(box->data_window->start, c.long_header ? 16u : 8u);
    }
    EXPECT_EQ(JPM_Box_Release(&box, env.context), 0);
}

// Filler payload of n equal bytes; the rows that use it depend on the length, not on the content.
std::vector<uint8_t> Bytes(size_t n) {
    return std::vector<uint8_t>(n, 0x11);
}

// The rows walk the length fields to their limits. LBox 2 and 5 cannot cover the 8-byte header,
// and XLBox 12 cannot cover its 16 bytes, while XLBox 24 leaves 24 - 16 = 8 bytes of data. A high
// word of 1 with low word 24 means 2^32 + 24; cut to 32 bits it would look just like the valid
// XLBox 24 row. The later rows check the lengths that particular types allow.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRules,
    ::testing::Values(
        HeaderCase{"empty free", Box("free", {}, 8), 0, 1, 0, 0},
        HeaderCase{"empty mhdr breaks its length rule", Box("mhdr", {}, 8), JPM_ERR_BAD_BOX_LENGTH,
                   0, 0, 0},
        HeaderCase{"LBox 5", Box("free", Bytes(8), 5), JPM_ERR_BAD_BOX_LENGTH_FIELD, 0, 0, 0},
        HeaderCase{"LBox 2", Box("free", Bytes(8), 2), JPM_ERR_BAD_BOX_LENGTH_FIELD, 0, 0, 0},
        HeaderCase{"XLBox high word 2", LongBox("free", Bytes(8), 2, 24), JPM_ERR_BOX_TOO_LARGE, 0,
                   0, 0},
        HeaderCase{"XLBox high word 1 is not cut to its low word", LongBox("free", Bytes(8), 1, 24),
                   JPM_ERR_BOX_TOO_LARGE, 0, 0, 0},
        HeaderCase{"XLBox 12", LongBox("free", Bytes(8), 0, 12), JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        HeaderCase{"XLBox 16 is empty", LongBox("free", {}, 0, 16), 0, 1, 1, 0},
        HeaderCase{"XLBox 0 runs to the end", LongBox("free", Bytes(8), 0, 0), 0, 0, 1, 0},
        HeaderCase{"XLBox 24", LongBox("free", Bytes(8), 0, 24), 0, 0, 1, 8},
        HeaderCase{"LBox 0 runs to the end", Box("free", Bytes(8), 0), 0, 0, 0, 0},
        HeaderCase{"signature of length 5", Box("jP  ", Bytes(5)), JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        HeaderCase{"signature of length 4", Box("jP  ", Bytes(4)), 0, 0, 0, 4},
        HeaderCase{"ftyp of length 10", Box("ftyp", Bytes(10)), JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        HeaderCase{"ppcl of length 17", Box("ppcl", Bytes(17)), JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        HeaderCase{"mhdr of length 20", Box("mhdr", Bytes(20)), JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        HeaderCase{"unknown type", Box("abcd", Bytes(4)), JPM_ERR_UNKNOWN_BOX, 0, 0, 0},
        HeaderCase{"ulst is a leaf", Box("ulst", Bytes(4)), 0, 0, 0, 4},
        HeaderCase{"sdat is a leaf", Box("sdat", Bytes(4)), 0, 0, 0, 4},
        HeaderCase{"header cut short", {0, 0, 0, 12, 'f', 'r'}, JPM_ERR_READ_FAILED, 0, 0, 0},
        HeaderCase{"XLBox cut short",
                   {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0},
                   JPM_ERR_READ_FAILED,
                   0,
                   0,
                   0}),
    [](const auto &p) {
        // GoogleTest wants unique test names without spaces or punctuation, so "LBox 5" becomes
        // "LBox_5". Two rows whose names differ just in such characters would collide. The cast to
        // uint8_t keeps a negative char away from isalnum, where it would be undefined behaviour.
        std::string s = p.param.name;
        for (char &ch : s)
            if (!isalnum(uint8_t(ch))) ch = '_';
        return s;
    });

TEST(BoxTree, BoxEndingPast2To32IsRefused) {
    JpmEnv env;
    env.Source().assign(100, 0);
    // The box starts at 100 and claims 0xFFFFFFF0 bytes, so it ends 84 bytes past 2^32. A 32-bit
    // sum would wrap to 84, which lies before the box's own start and could pass for a small end
    // offset.
    Append(env.Source(), Box("free", Bytes(4), 0xFFFFFFF0));
    JPM_Box *box = OpenAt(env, 100);
    EXPECT_EQ(JPM_Box_Read_Header(box, env.context, env.read), JPM_ERR_BAD_BOX_LENGTH);
    JPM_Box_Release(&box, env.context);
    // Nor can a box be opened where no header fits below 2^32.
    EXPECT_EQ(JPM_Box_Open(&box, env.context, nullptr, 0xFFFFFFFC, 0), JPM_ERR_BAD_BOX_LENGTH);
    EXPECT_EQ(box, nullptr);
}

TEST(BoxTree, EmptyBoxHasNoChildrenAndNoData) {
    JpmEnv env;
    env.Source() = Box("page", {}, 8);
    JPM_Box *box = OpenAt(env, 0);
    // Starts at a wrong value, so the 0 expected below must have been written by the call.
    uint32_t count = 1;
    EXPECT_EQ(JPM_Box_Get_Child_Count(box, env.context, env.read, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box->children_complete, 1);
    JPM_Box_Release(&box, env.context);

    env.Source() = Box("free", {}, 8);
    // A second box follows directly, so a read that strays past the empty box would find real
    // bytes and succeed instead of failing.
    Append(env.Source(), Box("free", {1, 2, 3, 4}));
    box = OpenAt(env, 0);
    uint8_t b[4];
    uint32_t got = 9;
    EXPECT_EQ(JPM_Box_Read_Data(box, env.context, env.read, 0, 1, &got, b), JPM_ERR_READ_FAILED);
    EXPECT_EQ(got, 0u);
    // Written into, it holds just what was written: the next box's bytes are never fetched.
    env.files.ClearTrace();
    const uint8_t two[2] = {7, 8};
    EXPECT_EQ(JPM_Box_Write_Data(box, env.context, env.read, 0, 2, &got, two), 0);
    EXPECT_EQ(JPM_Box_Read_Data(box, env.context, env.read, 0, 2, &got, b), 0);
    // The box holds two bytes and four are asked for: the call fails, yet got reports the two that
    // were available.
    EXPECT_EQ(JPM_Box_Read_Data(box, env.context, env.read, 0, 4, &got, b), JPM_ERR_READ_FAILED);
    EXPECT_EQ(got, 2u);
    // The trace was cleared after the header had been read, so it covers the write and both reads,
    // including the one that ran past the end.
    EXPECT_TRUE(env.files.trace().empty());
    uint32_t length = 0;
    EXPECT_EQ(JPM_Box_Get_Data_Length(box, env.context, env.read, &length), 0);
    EXPECT_EQ(length, 2u);
    // The written size counts the header too: 8 + 2 = 10.
    EXPECT_EQ(JPM_Box_Written_Length(box, length), 10u);
    JPM_Box_Release(&box, env.context);
}

// A superbox of the given type holding the given children.
std::vector<uint8_t> Super(const char (&type)[5], const std::vector<std::vector<uint8_t>> &kids) {
    std::vector<uint8_t> data;
    for (const auto &k : kids) Append(data, k);
    return Box(type, data);
}

TEST(BoxTree, ChildRunningPastItsParentIsRefused) {
    JpmEnv env;
    std::vector<uint8_t> page = Box("page", std::vector<uint8_t>(100, 0));
    std::vector<uint8_t> child = Box("free", std::vector<uint8_t>(112, 0));  // 120 bytes
    // Copies just the first 100 of the child's 120 bytes, which fills the page's data exactly. The
    // child's header still claims 120, so it ends at 8 + 120 = 128 while the page ends at 108.
    std::copy(child.begin(), child.begin() + 100, page.begin() + 8);
    env.Source() = page;
    // Extends the file to 148 bytes, so the child's end at 128 lies inside it. The refusal must
    // then come from the parent's bound and not from a file that is too short.
    Append(env.Source(), std::vector<uint8_t>(40, 0));
    JPM_Box *box = OpenAt(env, 0);
    uint32_t count = 0;
    EXPECT_EQ(JPM_Box_Get_Child_Count(box, env.context, env.read, &count), JPM_ERR_BOX_OVERRUN);
    EXPECT_EQ(count, 1u) << "the first child was read before the overrun showed";
    JPM_Box_Release(&box, env.context);
}

TEST(BoxTree, ScanStopsAtRunToEndChildAndRetriesCutHeaders) {
    JpmEnv env;
    env.Source() = Box("free", {1});
    Append(env.Source(), Box("free", {2, 3}, 0));
    JPM_Box *root = OpenRoot(env);
    uint32_t count = 0;
    // The second box has LBox 0 and reaches the end of the file, so nothing can follow it and the
    // scan is complete with two children.
    EXPECT_EQ(JPM_Box_Get_Child_Count(root, env.context, env.read, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(root->children_complete, 1);
    JPM_Box_Release(&root, env.context);

    // A file that ends inside the second header: one child, no error, and a retry later.
    env.Source() = Box("free", {1});
    env.Source().insert(env.Source().end(), {0, 0, 0, 9, 'f'});
    root = OpenRoot(env);
    EXPECT_EQ(JPM_Box_Get_Child_Count(root, env.context, env.read, &count), 0);
    EXPECT_EQ(count, 1u);
    // The scan must stay marked as unfinished; otherwise the next count would return 1 without
    // looking at the source again.
    EXPECT_EQ(root->children_complete, 0);
    // Supplies the other three bytes of the header and one data byte, which makes a whole box of
    // the 9 bytes its LBox states. The same root then finds it without being reopened.
    env.Source().insert(env.Source().end(), {'r', 'e', 'e', 4});
    EXPECT_EQ(JPM_Box_Get_Child_Count(root, env.context, env.read, &count), 0);
    EXPECT_EQ(count, 2u);
    JPM_Box_Release(&root, env.context);
}

TEST(BoxTree, RunToEndChildOfBoundedParentEndsAtParentEnd) {
    JpmEnv env;
    // The page is 8 + 9 + 11 = 28 bytes long. Its last child starts at 17 and its data at 25, so
    // the data ends after 3 bytes at the page's end; measured to the end of the 40-byte file it
    // would be 15.
    env.Source() = Super("page", {Box("free", {1}), Box("free", {5, 6, 7}, 0)});
    Append(env.Source(), Box("free", {9, 9, 9, 9}));
    JPM_Box *root = OpenRoot(env);
    JPM_Box *page = nullptr, *last = nullptr;
    ASSERT_EQ(JPM_Box_Get_Child(root, env.context, env.read, 0, &page), 0);
    ASSERT_EQ(JPM_Box_Get_Child(page, env.context, env.read, 1, &last), 0);
    uint32_t length = 0;
    EXPECT_EQ(JPM_Box_Get_Data_Length(last, env.context, env.read, &length), 0);
    EXPECT_EQ(length, 3u);
    uint32_t count = 0;
    EXPECT_EQ(JPM_Box_Get_Child_Count(root, env.context, env.read, &count), 0);
    EXPECT_EQ(count, 2u) << "the box after the page is still a child of the root";
    JPM_Box_Release(&root, env.context);
}

// pcol boxes nested depth deep, with a free box in the innermost.
std::vector<uint8_t> Nested(int depth) {
    // Built from the inside out: each round wraps the bytes so far in one more pcol, so depth
    // counts the superboxes and not the free box.
    std::vector<uint8_t> b = Box("free", {1});
    for (int i = 0; i < depth; ++i) b = Box("pcol", b);
    return b;
}

TEST(BoxTree, NestingDeeperThanTheLimitIsRefused) {
    // Tries the deepest nesting allowed and one level more, so a limit that is off by one in
    // either direction fails.
    for (int depth : {int(JPM_MAX_SUPERBOX_DEPTH), int(JPM_MAX_SUPERBOX_DEPTH) + 1}) {
        JpmEnv env;
        env.Source() = Nested(depth);
        JPM_Box *root = OpenRoot(env);
        JPM_Box *top = nullptr;
        // Fetching the outermost box must succeed at both depths; the limit is met when the whole
        // subtree is loaded below.
        ASSERT_EQ(JPM_Box_Get_Child(root, env.context, env.read, 0, &top), 0);
        const int expect = depth > int(JPM_MAX_SUPERBOX_DEPTH) ? JPM_ERR_BOX_OVERRUN : 0;
        EXPECT_EQ(JPM_Box_Load_Subtree(top, env.context, env.read, 1), expect) << depth;
        JPM_Box_Release(&root, env.context);
    }
}

TEST(BoxTree, InsertionRulesAndParsedFlags) {
    JpmEnv env;
    JPM_Box *page = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(JPM_Box_Create(&page, env.context, JPM_Fourcc("page")), 0);
    ASSERT_EQ(JPM_Box_Create(&a, env.context, JPM_Fourcc("free")), 0);
    ASSERT_EQ(JPM_Box_Create(&b, env.context, JPM_Fourcc("free")), 0);
    ASSERT_EQ(JPM_Box_Create(&c, env.context, JPM_Fourcc("free")), 0);
    EXPECT_EQ(JPM_Box_Insert_Child(page, env.context, env.read, a, 0), 0);
    EXPECT_EQ(JPM_Box_Insert_Child(page, env.context, env.read, b, 1), 0);
    // The flags are set by hand, and dirty is cleared, so that the checks after the insertion show
    // what the insertion itself changed.
    a->parsed = b->parsed = 1;
    page->dirty = 0;
    // With two children, index 2 appends and index 3 would leave a gap. The refusal leaves the
    // page as it was and c with the caller, which is why c can be inserted next.
    EXPECT_EQ(JPM_Box_Insert_Child(page, env.context, env.read, c, 3), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(page->child_count, 2u);
    EXPECT_EQ(JPM_Box_Insert_Child(page, env.context, env.read, c, 2), 0);
    EXPECT_EQ(page->children[2], c);
    EXPECT_EQ(page->dirty, 1);
    // Inserting one child clears the parsed flag of its siblings too, not just that of the new
    // box.
    EXPECT_EQ(a->parsed + b->parsed, 0);

    // A leaf takes no child and keeps nothing: the caller still holds its box.
    JPM_Box *d = nullptr;
    ASSERT_EQ(JPM_Box_Create(&d, env.context, JPM_Fourcc("free")), 0);
    EXPECT_EQ(JPM_Box_Insert_Child(a, env.context, env.read, d, 0), JPM_ERR_INTERNAL);
    EXPECT_EQ(a->child_count, 0u);
    EXPECT_EQ(JPM_Box_Release(&d, env.context), 0);

    // Removing at an index past the end reports success and removes nothing. The count of 2 below,
    // down from 3, comes from the removal at index 0 alone, which moves b to the front.
    EXPECT_EQ(JPM_Box_Remove_Child(page, env.context, env.read, 5), 0);
    EXPECT_EQ(JPM_Box_Remove_Child(page, env.context, env.read, 0), 0);
    EXPECT_EQ(page->child_count, 2u);
    EXPECT_EQ(page->children[0], b);
    EXPECT_EQ(JPM_Box_Release(&page, env.context), 0);
    EXPECT_EQ(page, nullptr);
}

TEST(BoxTree, DataWritesAndLengthChanges) {
    JpmEnv env;
    JPM_Box *page = nullptr, *box = nullptr;
    ASSERT_EQ(JPM_Box_Create(&page, env.context, JPM_Fourcc("page")), 0);
    uint32_t n = 0;
    // A superbox's content is its children, so raw data cannot be written into it.
    EXPECT_EQ(JPM_Box_Write_Data(page, env.context, env.read, 0, 1, &n, "x"),
              JPM_ERR_SUPERBOX_DATA);
    ASSERT_EQ(JPM_Box_Create(&box, env.context, JPM_Fourcc("free")), 0);
    box->dirty = 0;
    // No read function is passed: a box made with JPM_Box_Create has no source bytes to fetch, so
    // its data can be written, sized and read without one.
    EXPECT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, 4, &n, "abcd"), 0);
    EXPECT_EQ(box->empty, 0);
    EXPECT_EQ(box->dirty, 1);
    JPM_Box_Release(&box, env.context);

    ASSERT_EQ(JPM_Box_Create(&box, env.context, JPM_Fourcc("free")), 0);
    EXPECT_EQ(JPM_Box_Set_Data_Length(box, env.context, nullptr, 0), 0);
    EXPECT_EQ(JPM_Box_Get_Held_Size(box, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(JPM_Box_Set_Data_Length(box, env.context, nullptr, 10), 0);
    EXPECT_EQ(JPM_Box_Get_Held_Size(box, &n), 0);
    EXPECT_EQ(n, 10u);
    // Preset to a nonzero value, so the 0 read from index 9, the last of the ten bytes, shows that
    // growing fills the new space with zeros.
    uint8_t last = 0xEE;
    EXPECT_EQ(JPM_Box_Read_UInt8(box, env.context, nullptr, 9, &last), 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(JPM_Box_Set_Data_Length(box, env.context, nullptr, 4), 0);
    EXPECT_EQ(JPM_Box_Get_Data_Length(box, env.context, nullptr, &n), 0);
    EXPECT_EQ(n, 4u);
    JPM_Box_Release(&box, env.context);
    JPM_Box_Release(&page, env.context);
}

TEST(BoxTree, PageCollectionLetsGoOfItsChildrenAtTheFirstRelease) {
    JpmEnv env;
    JPM_Box *root = nullptr, *pcol = nullptr, *pagt = nullptr, *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(JPM_Box_Create(&root, env.context, JPM_Fourcc("page")), 0);
    ASSERT_EQ(JPM_Box_Add_Child(root, env.context, nullptr, nullptr, 0, JPM_Fourcc("pcol"), &pcol),
              0);
    ASSERT_EQ(JPM_Box_Add_Child(pcol, env.context, nullptr, nullptr, 0, JPM_Fourcc("pagt"), &pagt),
              0);
    ASSERT_EQ(JPM_Box_Create(&p1, env.context, JPM_Fourcc("ppcl")), 0);
    ASSERT_EQ(JPM_Box_Create(&p2, env.context, JPM_Fourcc("ppcl")), 0);
    // Each ppcl gets one slot that refers to pcol. Together with the parent's hold this makes the
    // count of 3 checked below; the pointer that JPM_Box_Add_Child returned adds nothing to it.
    for (JPM_Box *ppcl : {p1, p2}) {
        ASSERT_EQ(JPM_Box_Grow_References(ppcl, env.context, 1), 0);
        ASSERT_EQ(JPM_Box_Set_Reference(ppcl, env.context, 0, pcol), 0);
    }
    int count = 0;
    JPM_Box_Get_Reference_Count(pcol, &count);
    EXPECT_EQ(count, 3);
    // Takes away the parent's reference, 3 to 2. The two slots keep pcol alive, so its child_count
    // may still be read on the next line, but its children are already gone.
    EXPECT_EQ(JPM_Box_Release(&root, env.context), 0);
    EXPECT_EQ(pcol->child_count, 0u) << "children detached at the first release";
    EXPECT_EQ(JPM_Box_Release(&p1, env.context), 0);
    JPM_Box_Get_Reference_Count(pcol, &count);
    // Releasing p1 gives up the reference in its slot, 2 to 1. The release of p2 then drops the
    // last one, so pcol must not be used after that.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(JPM_Box_Release(&p2, env.context), 0);
}

TEST(BoxTree, ReferenceSlots) {
    JpmEnv env;
    JPM_Box *colr = nullptr, *ohdr = nullptr, *a = nullptr, *b = nullptr;
    ASSERT_EQ(JPM_Box_Create(&colr, env.context, JPM_Fourcc("colr")), 0);
    ASSERT_EQ(JPM_Box_Create(&ohdr, env.context, JPM_Fourcc("ohdr")), 0);
    int state = -1;
    // Follows the states: a colr without slots is complete at once, a new ohdr has nothing
    // resolved, two empty slots make it wait, and filling both makes it complete.
    EXPECT_EQ(JPM_Box_Get_Reference_State(colr, env.context, env.read, &state), 0);
    EXPECT_EQ(state, JPM_REFS_COMPLETE);
    EXPECT_EQ(JPM_Box_Get_Reference_State(ohdr, env.context, env.read, &state), 0);
    EXPECT_EQ(state, JPM_REFS_NONE_RESOLVED);
    ASSERT_EQ(JPM_Box_Grow_References(ohdr, env.context, 2), 0);
    EXPECT_EQ(JPM_Box_Get_Reference_State(ohdr, env.context, env.read, &state), 0);
    EXPECT_EQ(state, JPM_REFS_WAITING);

    ASSERT_EQ(JPM_Box_Create(&a, env.context, JPM_Fourcc("jp2c")), 0);
    ASSERT_EQ(JPM_Box_Create(&b, env.context, JPM_Fourcc("jp2c")), 0);
    EXPECT_EQ(JPM_Box_Set_Reference(ohdr, env.context, 0, a), 0);
    EXPECT_EQ(JPM_Box_Release(&a, env.context), 0);  // the slot now holds the only reference
    JPM_Box *held = nullptr;
    JPM_Box_Get_Reference(ohdr, 0, &held);
    // Setting the box already held changes nothing, so it is not freed in passing.
    EXPECT_EQ(JPM_Box_Set_Reference(ohdr, env.context, 0, held), 0);
    int count = 0;
    JPM_Box_Get_Reference_Count(held, &count);
    // The count stays 1: fetching a reference does not add one, and neither does setting the same
    // box again.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(JPM_Box_Set_Reference(ohdr, env.context, 1, b), 0);
    EXPECT_EQ(JPM_Box_Get_Reference_State(ohdr, env.context, env.read, &state), 0);
    EXPECT_EQ(state, JPM_REFS_COMPLETE);

    JPM_Box *taken = nullptr;
    int remaining = -1;
    // The test still holds its own reference to b, so the box outlives the slot and is handed
    // back. One filled slot, slot 0, remains.
    EXPECT_EQ(JPM_Box_Take_Reference(ohdr, env.context, 1, &taken, &remaining), 0);
    EXPECT_EQ(taken, b);
    EXPECT_EQ(remaining, 1);
    // No one else holds this box, so it goes away with its slot and a null comes back in place of
    // a dangling pointer. The pointer in held is stale from here until it is fetched anew.
    EXPECT_EQ(JPM_Box_Take_Reference(ohdr, env.context, 0, &taken, &remaining), 0);
    EXPECT_EQ(taken, nullptr) << "the slot held the last reference";
    EXPECT_EQ(remaining, 0);
    // An emptied slot takes nothing more: nothing waits for it.
    EXPECT_EQ(JPM_Box_Set_Reference(ohdr, env.context, 1, b), 0);
    JPM_Box_Get_Reference(ohdr, 1, &held);
    EXPECT_EQ(held, nullptr);
    // The set above succeeded without storing b, so the reference from its creation is still the
    // test's to release.
    JPM_Box_Release(&b, env.context);
    JPM_Box_Release(&ohdr, env.context);
    JPM_Box_Release(&colr, env.context);
}

TEST(BoxTree, TypeRulesNeedAResultPointer) {
    EXPECT_EQ(JPM_Box_Classify_Type(JPM_Fourcc("page"), nullptr), JPM_ERR_NULL_OUTPUT);
    EXPECT_EQ(JPM_Box_Type_Holds_Locators(JPM_Fourcc("pagt"), nullptr), JPM_ERR_NULL_OUTPUT);
    int flag = 0;
    EXPECT_EQ(JPM_Box_Type_Holds_Locators(JPM_Fourcc("flst"), &flag), 0);
    EXPECT_EQ(flag, 1);
    // The type code needs all four characters, so the trailing space belongs to the name.
    EXPECT_EQ(JPM_Box_Classify_Type(JPM_Fourcc("res "), &flag), 0);
    EXPECT_EQ(flag, 1);
    JPM_Box *box = nullptr;
    CountingAllocator alloc;
    JPM_Memory_Context *context = nullptr;
    JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                              CountingAllocator::JpmFree, &alloc);
    // Creation refuses an unknown type with the same code as reading its header does. No box is
    // left behind, so the context is all there is to release.
    EXPECT_EQ(JPM_Box_Create(&box, context, JPM_Fourcc("abcd")), JPM_ERR_UNKNOWN_BOX);
    EXPECT_EQ(box, nullptr);
    JPM_Memory_Release_Context(&context);
}

}  // namespace
}  // namespace sbtest
