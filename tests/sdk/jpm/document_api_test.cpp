// The exported document functions over small made-up files: what each checks first, the
// properties, the metadata kinds and locations, rotation, preview removal and the lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "sdk/jpm/document_handle.h"
#include "support/box_reader.h"

namespace sbtest {
namespace {

using Call = std::function<int(JPM_Document *)>;

// Pairs a name for the failure message with a call that takes just the handle, so that a single
// loop can hand the same null or tampered handle to a whole list of functions.
struct NamedCall {
    const char *name;
    Call call;
};

// A row callback that returns 0, meaning carry on, and ignores the row. The order checks pass it
// where a callback has to be present, so that the call gets past the callback check and reaches
// the scale or preview check behind it.
int NoRows(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *) {
    return 0;
}

// Every exported function that takes a handle, called with every other pointer null.
std::vector<NamedCall> EveryFunctionWithNullArguments() {
    // Many of the other arguments are wrong as well, such as property 99, selector 9 or a null out
    // pointer. A function that looked at one of them before the handle would answer with a
    // different code, and the loop that runs this list would print its name.
    return {
        {"Use_External_Cache",
         [](JPM_Document *d) {
             return JPM_Document_Use_External_Cache(d, nullptr, nullptr, nullptr, nullptr);
         }},
        {"Set_Property", [](JPM_Document *d) { return JPM_Document_Set_Property(d, 99, 0); }},
        {"Get_Property", [](JPM_Document *d) { return JPM_Document_Get_Property(d, 70, nullptr); }},
        {"Get_Page_Property",
         [](JPM_Document *d) { return JPM_Document_Get_Page_Property(d, 10, nullptr); }},
        {"Get_Preview_Property",
         [](JPM_Document *d) { return JPM_Document_Get_Preview_Property(d, 80, nullptr); }},
        {"Get_Layout_Property",
         [](JPM_Document *d) { return JPM_Document_Get_Layout_Property(d, 0, 110, nullptr); }},
        {"Set_Layout_Render_Mode",
         [](JPM_Document *d) { return JPM_Document_Set_Layout_Render_Mode(d, 0, 0); }},
        {"Decompress_Page",
         [](JPM_Document *d) {
             return JPM_Document_Decompress_Page(d, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
         }},
        {"Decompress_Page_Thumbnail",
         [](JPM_Document *d) {
             return JPM_Document_Decompress_Page_Thumbnail(d, nullptr, nullptr);
         }},
        {"Decompress_Preview",
         [](JPM_Document *d) {
             return JPM_Document_Decompress_Preview(d, 0, 0, nullptr, nullptr);
         }},
        {"Get_Page_Resolution",
         [](JPM_Document *d) { return JPM_Document_Get_Page_Resolution(d, nullptr, 9); }},
        {"Get_Preview_Resolution",
         [](JPM_Document *d) { return JPM_Document_Get_Preview_Resolution(d, nullptr, 9); }},
        {"Meta_Data_Get_UUID",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Get_UUID(d, 0, 0, nullptr); }},
        {"Meta_Data_Get_Length",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Get_Length(d, 0, 0, 0, nullptr); }},
        {"Meta_Data_Get",
         [](JPM_Document *d) {
             return JPM_Document_Meta_Data_Get(d, 0, 0, 0, 0, 0, nullptr, nullptr);
         }},
        {"Meta_Data_Add_XML",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Add_XML(d, 0, nullptr, 0); }},
        {"Meta_Data_Add_Label",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Add_Label(d, 0, nullptr, 0); }},
        {"Meta_Data_Add_UUID",
         [](JPM_Document *d) {
             return JPM_Document_Meta_Data_Add_UUID(d, 0, nullptr, nullptr, 0);
         }},
        {"Meta_Data_Add_IPR",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Add_IPR(d, 0, nullptr, 0); }},
        {"Meta_Data_Add_IPTC",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Add_IPTC(d, 0, nullptr, 0); }},
        {"Meta_Data_Delete",
         [](JPM_Document *d) { return JPM_Document_Meta_Data_Delete(d, 0, 0, 0); }},
        {"Set_Page", [](JPM_Document *d) { return JPM_Document_Set_Page(d, 99); }},
        {"Set_Page_To_Next", [](JPM_Document *d) { return JPM_Document_Set_Page_To_Next(d); }},
        {"Set_Page_To_Previous",
         [](JPM_Document *d) { return JPM_Document_Set_Page_To_Previous(d); }},
        {"Delete_Page", [](JPM_Document *d) { return JPM_Document_Delete_Page(d, 99); }},
        {"Rotate_Page", [](JPM_Document *d) { return JPM_Document_Rotate_Page(d, 9); }},
        {"Delete_Preview", [](JPM_Document *d) { return JPM_Document_Delete_Preview(d); }},
        {"Delete_Thumbnail", [](JPM_Document *d) { return JPM_Document_Delete_Thumbnail(d); }},
        {"Add_External_Page_As_Copy",
         [](JPM_Document *d) { return JPM_Document_Add_External_Page_As_Copy(d, nullptr, 0, 0); }},
        {"Add_External_Page_As_Reference",
         [](JPM_Document *d) {
             return JPM_Document_Add_External_Page_As_Reference(d, nullptr, nullptr, 0, 0);
         }},
        {"Export_Document",
         [](JPM_Document *d) { return JPM_Document_Export_Document(d, nullptr, nullptr); }},
        {"Export_Page",
         [](JPM_Document *d) { return JPM_Document_Export_Page(d, 0, nullptr, nullptr); }},
        {"End",
         [](JPM_Document *d) {
             // End takes the address of a handle and clears what it finds there. It gets the
             // address of a local copy, so the pointer held by the test keeps its value and the
             // tag can be put back through it afterwards.
             JPM_Document *copy = d;
             return JPM_Document_End(&copy);
         }},
    };
}

// Runs the whole list twice per function, once with null and once with a real document whose tag
// is wrong. The document has to stay usable throughout, because the same one serves each entry and
// is ended properly at the close.
TEST(DocumentApi, NullOrTamperedHandleIsRefusedBeforeAnythingElse) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm({}));
    ASSERT_NE(doc, nullptr);
    // Taken after the document is open, so it counts the blocks that the document itself holds.
    // The comparison after the loop then shows whether a refused call left something allocated or
    // released something.
    const uint64_t blocks = env.alloc.live_blocks();
    for (const NamedCall &c : EveryFunctionWithNullArguments()) {
        EXPECT_EQ(c.call(nullptr), JPM_ERR_BAD_HANDLE) << c.name << " with a null handle";
        // Flipping one bit is enough to make the tag wrong, and the same XOR after the call flips
        // it back. Without the second flip the next function would meet a tag that is already
        // changed, and its own flip would make it valid.
        doc->magic ^= 1;
        EXPECT_EQ(c.call(doc), JPM_ERR_BAD_HANDLE) << c.name << " with a tampered handle";
        doc->magic ^= 1;
    }
    EXPECT_EQ(env.alloc.live_blocks(), blocks);
    // A good target with a tampered source is refused too.
    JPM_Document *source = env.Open(OnePageJpm({}));
    // The target is in order here, so the refusal can come only from the check on the second
    // handle. This covers what the loop above can't, since there the source is null and the target
    // is refused first.
    source->magic = 0;
    EXPECT_EQ(JPM_Document_Add_External_Page_As_Copy(doc, source, 0, 0), JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_Document_Add_External_Page_As_Reference(doc, source, "x", 0, 0),
              JPM_ERR_BAD_HANDLE);
    // The tag must be restored before the source is ended: End refuses a handle with a wrong tag,
    // and the document would then stay open with its blocks.
    source->magic = JPM_DOCUMENT_MAGIC;
    EXPECT_EQ(JPM_Document_End(nullptr), JPM_ERR_BAD_HANDLE);
    // A null address and a valid address that holds a null handle are two different inputs to End.
    // Both are answered with the same code.
    JPM_Document *none = nullptr;
    EXPECT_EQ(JPM_Document_End(&none), JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_Document_End(&source), 0);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
    EXPECT_EQ(doc, nullptr);
}

// The first call lacks only the place for the handle. The second has that place but no callbacks,
// which shows that the read callback is reported ahead of the other two. The last two calls each
// leave out one memory callback.
TEST(DocumentApi, StartChecksItsArgumentsInOrder) {
    DocEnv env;
    env.files.File("") = OnePageJpm({});
    auto *alloc = CountingAllocator::JpmAlloc;
    auto *free_cb = CountingAllocator::JpmFree;
    auto *read = MemoryFiles::JpmRead;
    // The handle starts as a non-null junk pointer that is not to be followed. Finding it null
    // after a refused start then proves that Start cleared it, which a variable set to null
    // beforehand could not show.
    JPM_Document *doc = reinterpret_cast<JPM_Document *>(&env);
    EXPECT_EQ(JPM_Document_Start(nullptr, alloc, &env.alloc, free_cb, &env.alloc, read, &env.files),
              JPM_ERR_BAD_HANDLE);
    // Alloc and free are missing here too, yet the missing read callback is the one reported. The
    // handle is cleared even though Start gives up at this early check.
    EXPECT_EQ(JPM_Document_Start(&doc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              JPM_ERR_NO_READ_CALLBACK);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(JPM_Document_Start(&doc, nullptr, nullptr, free_cb, nullptr, read, &env.files),
              JPM_ERR_NO_ALLOC_CALLBACK);
    EXPECT_EQ(JPM_Document_Start(&doc, alloc, &env.alloc, nullptr, nullptr, read, &env.files),
              JPM_ERR_NO_FREE_CALLBACK);
    // The refusals come before the allocator is used, so the counter that was passed to some of
    // these calls still stands at zero.
    EXPECT_EQ(env.alloc.allocations(), 0u);
}

// Files that do not open leave the handle null and nothing allocated.
TEST(DocumentApi, StartRefusesFilesThatDoNotOpen) {
    // Starts from a file with a valid label box inside the page and then overwrites the four type
    // bytes in place. Sizes and offsets stay right, so the unknown type is the one thing wrong
    // with the file.
    std::vector<uint8_t> unknown = OnePageJpm({.page_boxes = Box("lbl ", {'x', 'y'})});
    const size_t at = std::string(unknown.begin(), unknown.end()).find("lbl ");
    // Guards the copy below: if the type were not found, the index would be npos and the write
    // would land far outside the vector.
    ASSERT_NE(at, std::string::npos);
    std::memcpy(&unknown[at], "abcd", 4);
    // The signature box is followed by the file-level boxes and then nothing, so no page box
    // exists. The second call is given the number of bytes already written before its boxes.
    std::vector<uint8_t> no_page = Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    Append(no_page, FileLevelBoxes(uint32_t(no_page.size())));
    // A page box last in its file, holding its header (22 bytes) and one layout object: an lhdr
    // (27 bytes) and an object (8 bytes of header and an ohdr of 32).
    const std::vector<uint8_t> page_last =
        OnePageJpm({.page_boxes = {}, .preview = true, .object_on_preview_codestream = true});
    // The sums give 75 bytes for the layout object and 40 for the object inside it. Cutting 75
    // bytes ends the file right after the page header, cutting 71 leaves 4 of the 8 header bytes,
    // and cutting 40 leaves 35, which is the 8-byte header and the 27-byte lhdr.
    constexpr size_t kLayoutObject = 8 + 27 + 8 + 32, kObject = 8 + 32;
    // Copies the first bytes of the intact file and leaves the original alone, so the three cuts
    // in the table are independent of one another. The size must not exceed that of the file.
    auto cut = [&](size_t size) {
        return std::vector<uint8_t>(page_last.begin(), page_last.begin() + int64_t(size));
    };
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int rc;
    } rows[] = {
        {"a page holding a box of an unknown type", unknown, JPM_ERR_UNKNOWN_BOX},
        {"a page collection that lists no page", no_page, JPM_ERR_PAGE_NOT_FOUND},
        {"no bytes at all", {}, JPM_ERR_NO_SIGNATURE},
        // The end of the file cuts the page box short, and nothing is left to say so.
        {"a file that ends after the page header, before the page's layout object",
         cut(page_last.size() - kLayoutObject), JPM_ERR_READ_FAILED},
        {"a file that ends inside the header of the page's layout object",
         cut(page_last.size() - kLayoutObject + 4), JPM_ERR_READ_FAILED},
        {"a file that ends inside the page's layout object, after its lhdr",
         cut(page_last.size() - kObject), JPM_ERR_READ_FAILED},
    };
    // A new environment for each row keeps the allocator and files of one failed start from
    // affecting the next. The handle again begins as junk, so that null afterwards means Start
    // wrote it.
    for (const auto &row : rows) {
        DocEnv env;
        env.files.File("") = row.bytes;
        JPM_Document *doc = reinterpret_cast<JPM_Document *>(&env);
        EXPECT_EQ(env.Start(&doc), row.rc) << row.name;
        EXPECT_EQ(doc, nullptr) << row.name;
    }
}

// Many rows break two rules at once, and the code that comes back tells which rule is looked at
// first. For instance, a null value with layout index 7 must report the null, not the index.
TEST(DocumentApi, EachFunctionChecksInTheStatedOrder) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm({}));
    ASSERT_NE(doc, nullptr);
    // Real variables to point at, so that rows about a later check are not stopped by the
    // null-argument check that comes before it.
    uint64_t value = 0;
    uint32_t length = 0;
    uint8_t byte = 0;
    JPM_Resolution res{};
    const uint8_t id[JPM_UUID_SIZE] = {};
    // The rows share one page without preview, thumbnail or metadata, and run from top to bottom.
    // All but one are refused. Deleting thumbnails is the exception: it returns 0 although there
    // are none, whereas deleting a missing preview is an error.
    const struct {
        const char *name;
        std::function<int()> call;
        int rc;
    } rows[] = {
        {"unknown document property", [&] { return JPM_Document_Get_Property(doc, 99, &value); },
         JPM_ERR_UNKNOWN_PROPERTY},
        {"preview presence cannot be set", [&] { return JPM_Document_Set_Property(doc, 77, 1); },
         JPM_ERR_UNKNOWN_PROPERTY},
        {"output mode above grey", [&] { return JPM_Document_Set_Property(doc, 78, 3); },
         JPM_ERR_BAD_VALUE},
        {"unknown page property", [&] { return JPM_Document_Get_Page_Property(doc, 99, &value); },
         JPM_ERR_UNKNOWN_PROPERTY},
        {"unknown preview property: no preview first",
         [&] { return JPM_Document_Get_Preview_Property(doc, 99, &value); },
         JPM_ERR_UNKNOWN_PROPERTY},
        {"preview property without preview",
         [&] { return JPM_Document_Get_Preview_Property(doc, 81, &value); }, JPM_ERR_NO_PREVIEW},
        {"null layout value before the index",
         [&] { return JPM_Document_Get_Layout_Property(doc, 7, 110, nullptr); },
         JPM_ERR_NULL_ARGUMENT},
        {"row callback before the scale",
         [&] { return JPM_Document_Decompress_Page(doc, 0, 0, 0, 0, 0, 0, nullptr, nullptr); },
         JPM_ERR_NO_ROW_CALLBACK},
        {"zero denominator",
         [&] { return JPM_Document_Decompress_Page(doc, 1, 0, 0, 0, 0, 0, NoRows, nullptr); },
         JPM_ERR_ZERO_SIZE},
        {"zero numerator",
         [&] { return JPM_Document_Decompress_Page(doc, 0, 1, 0, 0, 0, 0, NoRows, nullptr); },
         JPM_ERR_ZERO_SIZE},
        {"thumbnail without callback",
         [&] { return JPM_Document_Decompress_Page_Thumbnail(doc, nullptr, nullptr); },
         JPM_ERR_NO_ROW_CALLBACK},
        {"preview: zero scale before looking for the preview",
         [&] { return JPM_Document_Decompress_Preview(doc, 1, 0, NoRows, nullptr); },
         JPM_ERR_ZERO_SIZE},
        {"preview without preview",
         [&] { return JPM_Document_Decompress_Preview(doc, 1, 1, NoRows, nullptr); },
         JPM_ERR_NO_PREVIEW},
        {"null resolution before the selector",
         [&] { return JPM_Document_Get_Page_Resolution(doc, nullptr, 9); }, JPM_ERR_NULL_ARGUMENT},
        {"resolution selector", [&] { return JPM_Document_Get_Page_Resolution(doc, &res, 2); },
         JPM_ERR_BAD_RESOLUTION_SELECTOR},
        {"preview resolution selector before the preview",
         [&] { return JPM_Document_Get_Preview_Resolution(doc, &res, 2); },
         JPM_ERR_BAD_RESOLUTION_SELECTOR},
        {"preview resolution without preview",
         [&] { return JPM_Document_Get_Preview_Resolution(doc, &res, 1); }, JPM_ERR_NO_PREVIEW},
        {"uuid identifier out pointer",
         [&] { return JPM_Document_Meta_Data_Get_UUID(doc, 9, 0, nullptr); },
         JPM_ERR_NULL_ARGUMENT},
        {"uuid at a bad location",
         [&] {
             // The out pointer is checked before the location, so a real buffer is needed to get
             // as far as location 3. Other rows use locations 1 and 2 without this refusal, which
             // makes 3 the first value above the accepted ones.
             uint8_t out[JPM_UUID_SIZE];
             return JPM_Document_Meta_Data_Get_UUID(doc, 3, 0, out);
         },
         JPM_ERR_BAD_META_LOCATION},
        {"length out pointer",
         [&] { return JPM_Document_Meta_Data_Get_Length(doc, 9, 9, 0, nullptr); },
         JPM_ERR_NULL_ARGUMENT},
        {"length: location before kind",
         [&] { return JPM_Document_Meta_Data_Get_Length(doc, 3, 9, 0, &length); },
         JPM_ERR_BAD_META_LOCATION},
        {"length: bad kind",
         [&] { return JPM_Document_Meta_Data_Get_Length(doc, 1, 6, 0, &length); },
         JPM_ERR_BAD_META_KIND},
        {"length of a box that is not there",
         [&] { return JPM_Document_Meta_Data_Get_Length(doc, 1, JPM_META_XML, 0, &length); },
         JPM_ERR_BAD_INDEX},
        {"get with a null buffer",
         [&] { return JPM_Document_Meta_Data_Get(doc, 1, 1, 0, 0, 1, nullptr, &length); },
         JPM_ERR_NULL_ARGUMENT},
        {"get with a null count",
         [&] { return JPM_Document_Meta_Data_Get(doc, 1, 1, 0, 0, 1, &byte, nullptr); },
         JPM_ERR_NULL_ARGUMENT},
        {"add: null data before the location",
         [&] { return JPM_Document_Meta_Data_Add_XML(doc, 9, nullptr, 1); }, JPM_ERR_NULL_ARGUMENT},
        {"add: bad location", [&] { return JPM_Document_Meta_Data_Add_Label(doc, 3, "a", 1); },
         JPM_ERR_BAD_META_LOCATION},
        {"add uuid: null identifier",
         [&] { return JPM_Document_Meta_Data_Add_UUID(doc, 1, nullptr, &byte, 1); },
         JPM_ERR_NULL_ARGUMENT},
        {"add uuid: null data",
         [&] { return JPM_Document_Meta_Data_Add_UUID(doc, 1, id, nullptr, 1); },
         JPM_ERR_NULL_ARGUMENT},
        {"add IPTC: null data", [&] { return JPM_Document_Meta_Data_Add_IPTC(doc, 1, nullptr, 1); },
         JPM_ERR_NULL_ARGUMENT},
        {"delete IPR data before the location",
         [&] { return JPM_Document_Meta_Data_Delete(doc, 3, JPM_META_IPR, 0); },
         JPM_ERR_META_NOT_DELETABLE},
        {"delete: location before kind",
         [&] { return JPM_Document_Meta_Data_Delete(doc, 3, 6, 0); }, JPM_ERR_BAD_META_LOCATION},
        {"delete: bad kind", [&] { return JPM_Document_Meta_Data_Delete(doc, 1, 6, 0); },
         JPM_ERR_BAD_META_KIND},
        {"delete: number past the count",
         [&] { return JPM_Document_Meta_Data_Delete(doc, 2, JPM_META_LABEL, 0); },
         JPM_ERR_BAD_INDEX},
        {"select a page that does not exist", [&] { return JPM_Document_Set_Page(doc, 1); },
         JPM_ERR_BAD_INDEX},
        {"next at the last page", [&] { return JPM_Document_Set_Page_To_Next(doc); },
         JPM_ERR_NO_NEXT_PAGE},
        {"previous at page 0", [&] { return JPM_Document_Set_Page_To_Previous(doc); },
         JPM_ERR_NO_PREVIOUS_PAGE},
        {"delete the only page", [&] { return JPM_Document_Delete_Page(doc, 0); },
         JPM_ERR_LAST_PAGE},
        {"rotate by four quarter turns", [&] { return JPM_Document_Rotate_Page(doc, 4); },
         JPM_ERR_BAD_VALUE},
        {"delete a preview that is not there", [&] { return JPM_Document_Delete_Preview(doc); },
         JPM_ERR_NO_PREVIEW},
        {"delete thumbnails", [&] { return JPM_Document_Delete_Thumbnail(doc); }, 0},
        {"reference: null location",
         [&] { return JPM_Document_Add_External_Page_As_Reference(doc, doc, nullptr, 0, 0); },
         JPM_ERR_NULL_ARGUMENT},
        {"export without callback",
         [&] { return JPM_Document_Export_Document(doc, nullptr, nullptr); },
         JPM_ERR_NO_WRITE_CALLBACK},
        {"page export without callback",
         [&] { return JPM_Document_Export_Page(doc, 5, nullptr, nullptr); },
         JPM_ERR_NO_WRITE_CALLBACK},
        {"page export of a page that does not exist",
         [&] { return JPM_Document_Export_Page(doc, 5, MemoryFiles::JpmWrite, &env.out); },
         JPM_ERR_BAD_INDEX},
        {"cache: write callback first",
         [&] { return JPM_Document_Use_External_Cache(doc, nullptr, nullptr, nullptr, nullptr); },
         JPM_ERR_NO_WRITE_CALLBACK},
        {"cache: then the read callback",
         [&] {
             // With the write callback present, the missing read callback is the next thing
             // reported. The row before it leaves out both and gets the code for the write
             // callback, which fixes the order of the two checks.
             return JPM_Document_Use_External_Cache(doc, MemoryFiles::JpmWrite, &env.store, nullptr,
                                                    nullptr);
         },
         JPM_ERR_NO_READ_CALLBACK},
    };
    // The lambdas hold references to the document and the out variables, so they must run while
    // these are still in scope. A row that changed the document would also change what the rows
    // after it see.
    for (const auto &row : rows) EXPECT_EQ(row.call(), row.rc) << row.name;
    // Ending the document with success shows that the long run of refused calls has left the
    // handle valid.
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

TEST(DocumentApi, PropertiesOfAMadeUpPage) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm({}));  // 40 x 30
    ASSERT_NE(doc, nullptr);
    const struct {
        int32_t id;
        uint64_t value;
    } page_rows[] = {
        {JPM_PROP_PAGE_WIDTH, 40},
        {JPM_PROP_PAGE_HEIGHT, 30},
        {JPM_PROP_PAGE_PIXEL_TYPE, JPM_COLOR_GREY},
        {JPM_PROP_PAGE_BITS, 8},
        {JPM_PROP_PAGE_RESERVED, 0},
        {JPM_PROP_LAYOUT_COUNT, 0},
        {JPM_PROP_HAS_THUMBNAIL, 0},
        {JPM_PROP_FIRST_OBJECT_WIDTH, 0},
        {JPM_PROP_FIRST_OBJECT_HEIGHT, 0},
        {JPM_PROP_ORIENTATION, 0},
        {JPM_PROP_LABEL_COUNT, 0},
    };
    // The property number is added to the message, because a failure inside the loop would
    // otherwise not tell which row it came from.
    for (const auto &row : page_rows) EXPECT_EQ(PageProperty(doc, row.id), row.value) << row.id;
    const struct {
        int32_t id;
        uint64_t value;
    } doc_rows[] = {
        {JPM_PROP_PAGE_COUNT, 1}, {JPM_PROP_SELF_CONTAINED, 1}, {JPM_PROP_FIXED_BYTE, 1},
        {JPM_PROP_IPR, 0},        {JPM_PROP_HAS_PREVIEW, 0},    {JPM_PROP_OUTPUT_MODE, 0},
        {JPM_PROP_UUID_COUNT, 0},
    };
    for (const auto &row : doc_rows) EXPECT_EQ(DocProperty(doc, row.id), row.value) << row.id;
    EXPECT_EQ(JPM_Document_Set_Property(doc, JPM_PROP_OUTPUT_MODE, JPM_OUTPUT_GREY), 0);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_OUTPUT_MODE), uint64_t(JPM_OUTPUT_GREY));
    // A refused value must leave the stored one alone. The mode is grey before this call, 3 is
    // rejected, and the next read still gives grey.
    EXPECT_EQ(JPM_Document_Set_Property(doc, JPM_PROP_OUTPUT_MODE, 3), JPM_ERR_BAD_VALUE);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_OUTPUT_MODE), uint64_t(JPM_OUTPUT_GREY));
    // Filled with nines so that the values checked below must have been written by the call. The
    // result is 0 over 1, a zero with a denominator that can still be divided by.
    JPM_Resolution res{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(JPM_Document_Get_Page_Resolution(doc, &res, JPM_RESOLUTION_CAPTURE), 0);
    EXPECT_EQ(res.VR_N, 0);
    EXPECT_EQ(res.VR_D, 1);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// Each kind at each location: added, counted, its length and body read back, then deleted.
TEST(DocumentApi, MetadataRoundTripAtBothLocations) {
    const std::vector<uint8_t> body = {'h', 'e', 'l', 'l', 'o'};
    // Sixteen different bytes, so an identifier that is read back shifted, reversed or cut short
    // would not compare equal.
    const uint8_t id[JPM_UUID_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        int32_t kind;
        int32_t count_id;
    } kinds[] = {
        {JPM_META_XML, JPM_PROP_XML_COUNT},     {JPM_META_UUID, JPM_PROP_UUID_COUNT},
        {JPM_META_LABEL, JPM_PROP_LABEL_COUNT}, {JPM_META_IPR, JPM_PROP_IPR_COUNT},
        {JPM_META_IPTC, JPM_PROP_IPTC_COUNT},
    };
    for (int32_t location : {JPM_META_DOCUMENT, JPM_META_PAGE}) {
        for (const auto &k : kinds) {
            SCOPED_TRACE("location " + std::to_string(location) + " kind " +
                         std::to_string(k.kind));
            DocEnv env;
            JPM_Document *doc = env.Open(OnePageJpm({}));
            ASSERT_NE(doc, nullptr);
            // The same count property is read through a different function depending on the
            // location: the document's getter for metadata of the file, the page getter for
            // metadata of the current page.
            auto count = [&](int32_t property) {
                return location == JPM_META_DOCUMENT ? DocProperty(doc, property)
                                                     : PageProperty(doc, property);
            };
            // Something of the same kind first, so the one read back is number 1.
            for (int i = 0; i < 2; ++i) {
                const void *data = body.data();
                // The first box gets 2 bytes and the second all 5. The different lengths tell the
                // two apart later, when the first is deleted and the number 0 has to stand for the
                // 5-byte one.
                const uint32_t size = i == 0 ? 2 : uint32_t(body.size());
                int rc = 0;
                switch (k.kind) {
                    case JPM_META_XML:
                        rc = JPM_Document_Meta_Data_Add_XML(doc, location, data, size);
                        break;
                    case JPM_META_UUID:
                        rc = JPM_Document_Meta_Data_Add_UUID(doc, location, id, data, size);
                        break;
                    case JPM_META_LABEL:
                        // The label is passed as text with an explicit size, which cuts it: the
                        // first one is stored as "he" and the second as "hello", the same bytes as
                        // the body used for the other kinds.
                        rc = JPM_Document_Meta_Data_Add_Label(doc, location, "hello", size);
                        break;
                    case JPM_META_IPR:
                        rc = JPM_Document_Meta_Data_Add_IPR(doc, location, data, size);
                        break;
                    case JPM_META_IPTC:
                        rc = JPM_Document_Meta_Data_Add_IPTC(doc, location, data, size);
                        break;
                }
                ASSERT_EQ(rc, 0);
            }
            EXPECT_EQ(count(k.count_id), 2u);
            uint32_t length = 0;
            ASSERT_EQ(JPM_Document_Meta_Data_Get_Length(doc, location, k.kind, 1, &length), 0);
            // For the two uuid-based kinds a length that included the 16-byte identifier would be
            // 21 rather than 5.
            EXPECT_EQ(length, body.size()) << "the uuid identifier is not part of the body";
            std::vector<uint8_t> got(8, 0);
            uint32_t n = 0;
            // Asks for 8 bytes from offset 1 of a 5-byte body. Only 4 are left, so the call
            // succeeds with a count of 4 and delivers "ello". The caller has to go by the count,
            // not by the size it asked for.
            ASSERT_EQ(JPM_Document_Meta_Data_Get(doc, location, k.kind, 1, 1, 8, got.data(), &n),
                      0);
            EXPECT_EQ(n, body.size() - 1) << "the size is cut at the end of the body";
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n),
                      std::vector<uint8_t>(body.begin() + 1, body.end()));
            // The offset may equal the length, here 5, and gives success with a count of 0. An
            // offset of 6 is past the end and is an error, so a loop that reads in pieces can stop
            // at the zero count.
            EXPECT_EQ(
                JPM_Document_Meta_Data_Get(doc, location, k.kind, 1, length, 8, got.data(), &n), 0);
            EXPECT_EQ(n, 0u) << "an offset at the end reads nothing";
            EXPECT_EQ(
                JPM_Document_Meta_Data_Get(doc, location, k.kind, 1, length + 1, 8, got.data(), &n),
                JPM_ERR_BUFFER_TOO_SMALL);
            // Two boxes were added and numbering starts at 0, so 2 is the first number out of
            // range.
            EXPECT_EQ(JPM_Document_Meta_Data_Get_Length(doc, location, k.kind, 2, &length),
                      JPM_ERR_BAD_INDEX);
            if (k.kind == JPM_META_UUID || k.kind == JPM_META_IPTC) {
                EXPECT_EQ(count(JPM_PROP_UUID_COUNT), 2u) << "IPTC boxes are uuid boxes";
                uint8_t read_id[JPM_UUID_SIZE] = {};
                // Number 1 is the second box added, also for the IPTC kind, because such boxes are
                // numbered among the uuid boxes.
                ASSERT_EQ(JPM_Document_Meta_Data_Get_UUID(doc, location, 1, read_id), 0);
                if (k.kind == JPM_META_UUID) {
                    EXPECT_EQ(std::memcmp(read_id, id, JPM_UUID_SIZE), 0);
                } else {
                    // No identifier was passed when the IPTC box was added, so the library
                    // supplied it. Its first and last bytes are compared, which catches a wrong
                    // start or a cut end.
                    EXPECT_EQ(read_id[0], 0x33);
                    EXPECT_EQ(read_id[15], 0x38);
                }
            }
            if (k.kind == JPM_META_IPR) {
                // Read from the document even when the box was added to a page, since the flag
                // belongs to the file as a whole. Number 0 exists here, so the refusal to delete
                // is about the kind and not about the number.
                EXPECT_EQ(DocProperty(doc, JPM_PROP_IPR), 1u) << "the file's IPR flag is set";
                EXPECT_EQ(JPM_Document_Meta_Data_Delete(doc, location, k.kind, 0),
                          JPM_ERR_META_NOT_DELETABLE);
            } else {
                EXPECT_EQ(JPM_Document_Meta_Data_Delete(doc, location, k.kind, 0), 0);
                EXPECT_EQ(count(k.count_id), 1u);
                // Deleting number 0 moves the later box down by one. Code that deletes several
                // boxes in a loop must allow for this, or go from the highest number to the
                // lowest.
                ASSERT_EQ(JPM_Document_Meta_Data_Get_Length(doc, location, k.kind, 0, &length), 0);
                EXPECT_EQ(length, body.size()) << "the second box is now number 0";
            }
            // What was added survives an export and a new start.
            ASSERT_EQ(env.Export(doc), 0);
            JPM_Document *again = env.Open(env.Output());
            ASSERT_NE(again, nullptr);
            // Number 0 is present for each kind at this point: the remaining 5-byte box, or for
            // IPR the first of the two that could not be deleted.
            EXPECT_EQ(JPM_Document_Meta_Data_Get_Length(again, location, k.kind, 0, &length), 0);
            EXPECT_EQ(JPM_Document_End(&again), 0);
            EXPECT_EQ(JPM_Document_End(&doc), 0);
        }
    }
}

// The order of the two additions matters. The IPTC box becomes uuid number 0 and the plain uuid
// box number 1. If deletion skipped IPTC boxes when counting, number 1 would be out of range.
TEST(DocumentApi, UuidKindCountsIptcBoxesWhenDeleting) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm({}));
    ASSERT_NE(doc, nullptr);
    const uint8_t id[JPM_UUID_SIZE] = {7};
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(JPM_Document_Meta_Data_Add_IPTC(doc, JPM_META_DOCUMENT, data, 3), 0);
    // A size of 0 is accepted and makes a uuid box with an identifier and no body.
    ASSERT_EQ(JPM_Document_Meta_Data_Add_UUID(doc, JPM_META_DOCUMENT, id, data, 0), 0);
    // uuid number 1 is the plain one, added second.
    ASSERT_EQ(JPM_Document_Meta_Data_Delete(doc, JPM_META_DOCUMENT, JPM_META_UUID, 1), 0);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_IPTC_COUNT), 1u);
    // The one uuid still counted is the IPTC box, so both counts are 1 for the same box. Had the
    // wrong box been deleted, the IPTC count would be 0.
    EXPECT_EQ(DocProperty(doc, JPM_PROP_UUID_COUNT), 1u);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

TEST(DocumentApi, UuidBoxShorterThanItsIdentifier) {
    // The box holds 3 bytes where an identifier takes 16. The file still opens: the short box is
    // reported only when its length or identifier is asked for.
    std::vector<uint8_t> file = OnePageJpm({.page_boxes = Box("uuid", {1, 2, 3})});
    DocEnv env;
    JPM_Document *doc = env.Open(file);
    ASSERT_NE(doc, nullptr);
    // Starts at 9 so that the 0 found after the failed call shows that the length is written on
    // this error as well. The two getters answer the same short box with different codes.
    uint32_t length = 9;
    uint8_t id[JPM_UUID_SIZE];
    EXPECT_EQ(JPM_Document_Meta_Data_Get_Length(doc, JPM_META_PAGE, JPM_META_UUID, 0, &length),
              JPM_ERR_SHORT_UUID);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(JPM_Document_Meta_Data_Get_UUID(doc, JPM_META_PAGE, 0, id), JPM_ERR_READ_FAILED);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// Stored orientations count from 1, while the property counts turns from 0, so the result is
// (orientation - 1 + k) modulo 4. Orientation 4 with k = 2 gives 3 + 2 = 5, which wraps to 1.
// Orientation 2 with k = 3 gives 4, which wraps to 0.
TEST(DocumentApi, RotationAddsQuarterTurns) {
    const struct {
        uint16_t orientation;  // as stored
        uint32_t k;
        uint64_t turns;  // property 104 afterwards
    } rows[] = {
        {1, 0, 0}, {2, 0, 1}, {1, 1, 1}, {1, 3, 3}, {2, 3, 0}, {4, 2, 1}, {3, 1, 3},
    };
    for (const auto &row : rows) {
        DocEnv env;
        JPM_Document *doc =
            env.Open(OnePageJpm(OnePage{.orientation = row.orientation, .page_boxes = {}}));
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(JPM_Document_Rotate_Page(doc, row.k), 0);
        EXPECT_EQ(PageProperty(doc, JPM_PROP_ORIENTATION), row.turns)
            << row.orientation << " + " << row.k;
        // An odd number of quarter turns swaps the sides, so the 40 x 30 page reports a width of
        // 30. The reported size follows the turned page, not the stored one.
        const bool sideways = row.turns % 2 == 1;
        EXPECT_EQ(PageProperty(doc, JPM_PROP_PAGE_WIDTH), sideways ? 30u : 40u);
        EXPECT_EQ(JPM_Document_End(&doc), 0);
    }
}

// Counts boxes of one type at depth 0, so a box of the same type nested inside another is left
// out. It also expects the walk to reach the end of the bytes, because a count of 0 from a walk
// that broke off would prove nothing.
size_t CountTopLevel(const std::vector<uint8_t> &bytes, const std::string &type) {
    bool complete = false;
    size_t n = 0;
    for (const BoxInfo &b : WalkBoxes(bytes, &complete)) n += b.depth == 0 && b.type == type;
    EXPECT_TRUE(complete);
    return n;
}

// Runs the same deletion on two files that differ in whether a page object also draws on the
// preview's codestream. Removing a shared codestream would leave that object without its data.
TEST(DocumentApi, DeletePreviewKeepsACodestreamThatAPageUses) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "page object on codestream 0" : "codestream for the preview only");
        DocEnv env;
        JPM_Document *doc = env.Open(OnePageJpm(
            OnePage{.page_boxes = {}, .preview = true, .object_on_preview_codestream = shared}));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(DocProperty(doc, JPM_PROP_HAS_PREVIEW), 1u);
        uint64_t width = 0;
        EXPECT_EQ(JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_WIDTH, &width), 0);
        EXPECT_EQ(width, 3u);
        ASSERT_EQ(JPM_Document_Delete_Preview(doc), 0);
        EXPECT_EQ(DocProperty(doc, JPM_PROP_HAS_PREVIEW), 0u);
        // A second deletion is an error rather than a silent success, so callers need to look at
        // the preview property first or accept this code.
        EXPECT_EQ(JPM_Document_Delete_Preview(doc), JPM_ERR_NO_PREVIEW);
        ASSERT_EQ(env.Export(doc), 0);
        EXPECT_EQ(CountTopLevel(env.Output(), "jp2h"), 0u);
        // The preview's header box is gone in both cases, but its codestream goes only when
        // nothing else uses it: one jp2c box remains for the shared file, none for the other.
        EXPECT_EQ(CountTopLevel(env.Output(), "jp2c"), shared ? 1u : 0u);
        JPM_Document *again = env.Open(env.Output());
        EXPECT_NE(again, nullptr);
        EXPECT_EQ(JPM_Document_End(&again), 0);
        EXPECT_EQ(JPM_Document_End(&doc), 0);
    }
}

TEST(DocumentApi, ExternalCacheHoldsTheBoxesAndIsAttachedOnce) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm({.page_boxes = Box("lbl ", {'a', 'b'})}));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(JPM_Document_Use_External_Cache(doc, MemoryFiles::JpmWrite, &env.store,
                                              MemoryFiles::JpmRead, &env.store),
              0);
    // The arguments are the same as in the accepted call, so the refusal comes from a cache being
    // attached already and not from what is passed.
    EXPECT_EQ(JPM_Document_Use_External_Cache(doc, MemoryFiles::JpmWrite, &env.store,
                                              MemoryFiles::JpmRead, &env.store),
              JPM_ERR_CACHE_PRESENT);
    // The size of 6 leaves out the terminating zero, so the stored label has none.
    ASSERT_EQ(JPM_Document_Meta_Data_Add_Label(doc, JPM_META_PAGE, "cached", 6), 0);
    EXPECT_FALSE(env.store.File("").empty()) << "a new box keeps its data in the store";
    ASSERT_EQ(env.Export(doc), 0);
    JPM_Document *again = env.Open(env.Output());
    ASSERT_NE(again, nullptr);
    char text[8] = {};
    uint32_t n = 0;
    // The page came with a label of its own, which is number 0, so the added one is number 1. The
    // request for 8 bytes brings 6, and the string below is built from that count because no
    // terminator is stored.
    EXPECT_EQ(JPM_Document_Meta_Data_Get(again, JPM_META_PAGE, JPM_META_LABEL, 1, 0, 8, text, &n),
              0);
    EXPECT_EQ(std::string(text, n), "cached");
    EXPECT_EQ(JPM_Document_End(&again), 0);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// Collects what a decompression delivers. Take is the row callback, and it reaches the object
// through the user pointer, so that object must outlive the call.
struct Rows {
    // The last component starts at 9, a value that differs from the 0 expected later, so a
    // callback that never ran can't pass for a grey page.
    uint32_t count = 0, width = 0, last_component = 9;
    std::vector<uint8_t> first;
    int stop_at = -1;  // row index whose callback returns a code
    static int Take(uint8_t *row, uint32_t, uint32_t last, uint32_t index, uint32_t, uint32_t width,
                    void *user) {
        auto *r = static_cast<Rows *>(user);
        // The test comes before the counting, so the refused row is not included: with stop_at =
        // 3, rows 0, 1 and 2 are counted and the count ends at 3. The default of -1 matches no
        // row.
        if (int(index) == r->stop_at) return JPM_ERR_NO_ROW_SOURCE;
        // Takes the number of bytes that a row fills at one bit per pixel, rounded up: a width of
        // 15 gives 22 / 8 = 2. Rows with a byte per pixel are longer, so the same copy stays
        // inside them and keeps their start. The row is copied because the test looks at it after
        // the call.
        if (r->count == 0) r->first.assign(row, row + (width + 7) / 8);
        ++r->count;
        r->width = width;
        r->last_component = last;
        return 0;
    }
};

// A page without layout objects comes out as its white base, shaped by the output mode.
TEST(DocumentApi, DecompressionFollowsTheOutputMode) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm(OnePage{.orientation = 2, .page_boxes = {}}));
    ASSERT_NE(doc, nullptr);
    // The same document is used for the three modes, which shows that the mode can be changed
    // between two decompressions and applies to the next one.
    for (uint64_t mode : {JPM_OUTPUT_COLOR, JPM_OUTPUT_BITONAL, JPM_OUTPUT_GREY}) {
        ASSERT_EQ(JPM_Document_Set_Property(doc, JPM_PROP_OUTPUT_MODE, mode), 0);
        Rows rows;
        // 40 x 30 turned a quarter: 30 x 40, halved.
        ASSERT_EQ(JPM_Document_Decompress_Page(doc, 1, 2, 0, 0, 0, 0, Rows::Take, &rows), 0);
        EXPECT_EQ(rows.count, 20u) << "mode " << mode;
        EXPECT_EQ(rows.width, 15u);
        EXPECT_EQ(rows.last_component, 0u) << "a grey page";
        // White has opposite values in the two forms: a clear bit in the bitonal output, where a
        // set bit is ink, and a full byte in grey or colour.
        EXPECT_EQ(rows.first[0], mode == JPM_OUTPUT_BITONAL ? 0x00 : 0xFF) << "white, no ink";
    }
    Rows rows;
    rows.stop_at = 3;
    // The code returned by the callback ends the decompression and comes back unchanged, so a
    // caller can stop early and recognise its own reason.
    EXPECT_EQ(JPM_Document_Decompress_Page(doc, 1, 1, 0, 0, 0, 0, Rows::Take, &rows),
              JPM_ERR_NO_ROW_SOURCE);
    EXPECT_EQ(rows.count, 3u);
    EXPECT_EQ(JPM_Document_Decompress_Page(doc, 1, 1, 0, 31, 0, 10, Rows::Take, &rows),
              JPM_ERR_BAD_REGION);
    // A callback is given, so the call gets past that check and reports that the page has no
    // thumbnail.
    EXPECT_EQ(JPM_Document_Decompress_Page_Thumbnail(doc, Rows::Take, &rows), JPM_ERR_NO_THUMBNAIL);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// A page added by reference stays in its own file: the export names that file, and a reader
// that serves it finds the page there.
TEST(DocumentApi, PageAddedByReferenceIsReadFromItsFile) {
    DocEnv env;
    MemoryFiles other;
    other.File("") = OnePageJpm(OnePage{.width = 64, .page_boxes = {}});
    JPM_Document *source = nullptr;
    ASSERT_EQ(env.Start(&source, &other), 0);
    // The target reads the page through its own callback, under the location given.
    env.files.File("b.jpm") = other.File("");
    JPM_Document *doc = env.Open(OnePageJpm({}));
    // The last two numbers are the page in the source and the place in the target: page 0 goes in
    // at position 1, after the target's own page.
    ASSERT_EQ(JPM_Document_Add_External_Page_As_Reference(doc, source, "b.jpm", 0, 1), 0);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_PAGE_COUNT), 2u);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_SELF_CONTAINED), 0u);
    ASSERT_EQ(env.Export(doc), 0);
    // Both documents are ended before the export is opened again, so what follows depends on the
    // exported bytes and the served files alone.
    EXPECT_EQ(JPM_Document_End(&doc), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);

    const std::vector<uint8_t> exported = env.Output();
    EXPECT_EQ(CountTopLevel(exported, "page"), 1u) << "the referenced page is not copied";
    const std::string text(exported.begin(), exported.end());
    EXPECT_NE(text.find("b.jpm"), std::string::npos);
    // The export takes the place of the main file, while the file under the other name stays in
    // the same set. Without that second file the reopened document could not reach its page 1.
    env.files.File("") = exported;
    JPM_Document *again = nullptr;
    ASSERT_EQ(env.Start(&again), 0);
    ASSERT_EQ(JPM_Document_Set_Page(again, 1), 0);
    // The width of 64 was chosen to differ from the default of 40, so this proves that the page
    // comes from the other file and is not a repeat of the first.
    EXPECT_EQ(PageProperty(again, JPM_PROP_PAGE_WIDTH), 64u);
    EXPECT_EQ(JPM_Document_End(&again), 0);
}

// Without a renderer there is no preview decoder: the preview is found, then refused.
TEST(DocumentApi, PreviewDecompressionNeedsTheRenderer) {
    DocEnv env;
    JPM_Document *doc = env.Open(OnePageJpm(OnePage{.page_boxes = {}, .preview = true}));
    ASSERT_NE(doc, nullptr);
    Rows rows;
    // A valid scale and callback and a file with a preview bring the call past its earlier checks.
    // A missing preview would have given a different code, and no row is delivered before the
    // refusal.
    EXPECT_EQ(JPM_Document_Decompress_Preview(doc, 1, 1, Rows::Take, &rows), JPM_ERR_INTERNAL);
    EXPECT_EQ(rows.count, 0u);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// A failed free inside End does not stop the releases after it, and its code comes back: the
// navigator's block (the first free) and the memory context's (the last).
TEST(DocumentApi, EndGoesOnPastAFailingRelease) {
    uint64_t end_frees = 0;
    {
        DocEnv env;
        JPM_Document *doc = env.Open(OnePageJpm({}));
        const uint64_t before = env.alloc.frees();
        ASSERT_EQ(JPM_Document_End(&doc), 0);
        end_frees = env.alloc.frees() - before;
    }
    // With at least 3 frees, the positions 1, end_frees - 1 and end_frees are three different
    // ones. With 2 the first two would be the same free.
    ASSERT_GE(end_frees, 3u);
    for (uint64_t n : {uint64_t(1), end_frees - 1, end_frees}) {
        DocEnv env;
        JPM_Document *doc = env.Open(OnePageJpm({}));
        // The position counts from the start of the allocator's life, so the frees made while
        // opening are added first. If opening made 5, failing the first free of End means failing
        // number 6.
        env.alloc.FailFreeAt(env.alloc.frees() + n, JPM_ERR_FREE_FAILED);
        EXPECT_EQ(JPM_Document_End(&doc), JPM_ERR_FREE_FAILED) << "free " << n;
        // The handle is cleared even when a release failed, so the caller can't call End again
        // with it to retry.
        EXPECT_EQ(doc, nullptr);
    }
}

}  // namespace
}  // namespace sbtest
