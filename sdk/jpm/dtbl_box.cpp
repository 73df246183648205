/*
 * Reads, extends and writes back a table made of a 16-bit count and the 'url ' entries that follow
 * it. JPM_Dtbl_Get_Contents ties a record to the box, filled by ReadTable or, for a new box, with
 * an empty list, and the reading, adding and writing calls work on that record. Additions only
 * change the record and mark it dirty; the bytes of the box change when JPM_Dtbl_Write runs. An
 * entry's number is its place in the list, counted from 1 and kept in its stream, so entries must
 * stay in order.
 */
#include "sdk/jpm/dtbl_box.h"

#include "sdk/core/big_endian.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/data_stream.h"

namespace {

constexpr uint32_t kEntriesAt = 2;
constexpr uint32_t kUrlMinimum = 12;    // header and FullBox word
constexpr uint32_t kTextOnStack = 256;  // texts below this length need no heap buffer
constexpr uint32_t kLBoxExtended = 1;

// One 'url ' entry as laid out at pos: where its text lies and how far the entry reaches.
struct UrlEntry {
    uint32_t word_at;      // the FullBox word
    uint32_t text_length;  // location text, zero byte included
    uint64_t end;          // the byte after the entry
};

int ReadEntryHeader(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                    uint32_t pos, uint32_t data_length, UrlEntry *e) {
    uint32_t lbox = 0, type = 0;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, pos, &lbox)) return rc;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, pos + 4, &type)) return rc;
    if (type != JPM_Fourcc("url ")) return JPM_ERR_BOX_OVERRUN;
    uint64_t length = lbox, header = 8;
    // The extended form is brought down to the plain one so that one set of sums serves both. With
    // low = 30, length is 22, the FullBox word lies at pos + 16, the text takes 10 bytes from pos
    // + 20, and the end is pos + 30.
    if (lbox == kLBoxExtended) {
        uint32_t high = 0, low = 0;
        if (int rc = JPM_Box_Read_UInt32(box, context, read, pos + 8, &high)) return rc;
        if (high != 0) return JPM_ERR_BOX_TOO_LARGE;
        if (int rc = JPM_Box_Read_UInt32(box, context, read, pos + 12, &low)) return rc;
        if (low < 8) return JPM_ERR_BAD_BOX_LENGTH;
        length = low - 8;  // the extended length less the 8 bytes that XLBox adds
        header = 16;
    }
    // Also refuses an lbox of 0. A plain entry at pos 2 with an lbox of 20 has its word at 10, 8
    // bytes of text from 14, and ends at 22.
    if (length < kUrlMinimum) return JPM_ERR_BAD_BOX_LENGTH;
    e->word_at = uint32_t(pos + header);
    e->text_length = uint32_t(length - kUrlMinimum);
    e->end = uint64_t(pos) + length + (header - 8);
    // An entry that reaches past its table would take bytes of the boxes after it.
    if (e->end > UINT32_MAX || (data_length != 0 && e->end > data_length))
        return JPM_ERR_BAD_BOX_LENGTH;
    return 0;
}

// Reads the entry's text (its last byte first, so that no buffer is sized by a length whose
// bytes are not there) and makes the stream over it.
int ReadEntry(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
              const UrlEntry &e, JPM_Data_Stream **out) {
    uint32_t word = 0;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, e.word_at, &word)) return rc;
    const uint32_t text_at = e.word_at + 4;
    if (e.text_length) {
        if (int rc =
                JPM_Box_Check_Data_Reach(box, context, read, uint64_t(text_at) + e.text_length - 1))
            return rc;
    }
    char small[kTextOnStack];
    char *text = small;
    // One byte is kept for the zero added below: a text of 255 bytes still fits on the stack with
    // its terminator at index 255, and one of 256 goes to the heap.
    if (e.text_length >= kTextOnStack) {
        text = static_cast<char *>(JPM_Memory_Alloc(context, int64_t(e.text_length) + 1));
        if (!text) return JPM_ERR_NO_MEMORY;
    }
    uint32_t got = 0;
    int rc = e.text_length
                 ? JPM_Box_Read_Data(box, context, read, text_at, e.text_length, &got, text)
                 : 0;
    text[e.text_length] = 0;
    JPM_Url_Record *url = nullptr;
    if (!rc) rc = JPM_Url_Create(&url, context, text);
    // The buffer is given up whether or not the record was made, and the small one ends with this
    // call, so the record must not point into either.
    if (text != small) JPM_Memory_Free(context, &text);
    if (!rc) rc = JPM_Url_Set_Version_Flags(url, context, word);
    if (!rc) rc = JPM_Stream_Create(out, context, url);
    if (rc) JPM_Url_Free(&url, context);
    return rc;
}

int ReadTable(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
              JPM_Dtbl_Entry_List **out) {
    uint16_t count = 0;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, 0, &count)) return rc;
    uint32_t data_length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &data_length)) return rc;
    // Every entry takes at least kUrlMinimum bytes: the list is sized once they are shown.
    if (count) {
        // For a count of 3 the entries end at byte 38 at the earliest, so byte 37 must be readable
        // before a list of 3 is allocated.
        const uint64_t least_end = kEntriesAt + uint64_t(kUrlMinimum) * count;
        if (int rc = JPM_Box_Check_Data_Reach(box, context, read, least_end - 1)) return rc;
    }
    if (int rc = JPM_Dtbl_Create_Entries(out, count, context)) return rc;
    uint32_t pos = kEntriesAt;
    for (uint32_t i = 0; i < count; ++i) {
        UrlEntry e{};
        JPM_Data_Stream *stream = nullptr;
        int rc = ReadEntryHeader(box, context, read, pos, data_length, &e);
        if (!rc) rc = ReadEntry(box, context, read, e, &stream);
        if (!rc) rc = JPM_Dtbl_Grow_Entries(*out, context, stream);
        // A stream joins the list only when the last step succeeds, so here it is still outside
        // and is freed apart from the list, without being freed twice.
        if (rc) {
            JPM_Stream_Free(&stream, context);
            JPM_Dtbl_Free_Entries(out, context);
            return rc;
        }
        // The count already includes this entry, so the first one gets number 1.
        JPM_Stream_Set_Reference_Index(stream, (*out)->count);
        pos = uint32_t(e.end);
    }
    return 0;
}

// Turns success without a record into an error, so that callers can use *out without a null test.
int Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_Dtbl_Contents **out) {
    *out = nullptr;
    if (int rc = JPM_Dtbl_Get_Contents(box, context, read, out)) return rc;
    return *out ? 0 : JPM_ERR_BOX_OVERRUN;
}

int WriteEntry(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
               const JPM_Data_Stream *stream, uint32_t *pos) {
    const char *text = JPM_Stream_Get_Location_Name(stream);
    const uint32_t length = JPM_Url_Get_Name_Length(stream ? stream->location : nullptr);
    // The length covers the zero byte: a name of 7 characters gives 20. Only the 32-bit length
    // form is written, so an entry read in the extended form comes out 8 bytes shorter.
    const uint64_t lbox = uint64_t(kUrlMinimum) + length + 1;
    if (*pos + lbox > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    uint8_t head[kUrlMinimum];
    JPM_BE_Put32(head, uint32_t(lbox));
    JPM_BE_Put32(head + 4, JPM_Fourcc("url "));
    JPM_BE_Put32(head + 8, JPM_Url_Get_Flags(stream ? stream->location : nullptr));
    if (int rc = JPM_Box_Write_Bytes(box, context, read, *pos, kUrlMinimum, head)) return rc;
    if (length) {
        if (int rc = JPM_Box_Write_Bytes(box, context, read, *pos + kUrlMinimum, length, text))
            return rc;
    }
    if (int rc = JPM_Box_Write_UInt8(box, context, read, *pos + kUrlMinimum + length, 0)) return rc;
    *pos = uint32_t(*pos + lbox);
    return 0;
}

// Appends stream to the table and numbers it.
int Append(JPM_Dtbl_Contents *r, JPM_Memory_Context *context, JPM_Data_Stream *stream) {
    if (int rc = JPM_Dtbl_Grow_Entries(r->entries, context, stream)) return rc;
    JPM_Stream_Set_Reference_Index(stream, r->entries->count);
    r->dirty = 1;
    return 0;
}

}  // namespace

int JPM_Dtbl_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Dtbl_Contents **out) {
    return JPM_Box_Cached_Record(box, context, read, out, [&](int is_new, JPM_Dtbl_Contents *r) {
        // A new table starts dirty, so it is written even if it stays empty; one read from the box
        // starts unchanged.
        r->dirty = is_new;
        return is_new ? JPM_Dtbl_Create_Entries(&r->entries, 0, context)
                      : ReadTable(box, context, read, &r->entries);
    });
}

int JPM_Dtbl_Get_Contents_Checked(JPM_Box *box, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, JPM_Dtbl_Entry_List **entries) {
    // With a null box this reports success and leaves *entries untouched, so the caller must set
    // it beforehand. The list handed out still belongs to the box's record.
    if (!box || !entries) return 0;
    *entries = nullptr;
    JPM_Dtbl_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    *entries = r->entries;
    return 0;
}

int JPM_Dtbl_Check(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                   const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Dtbl_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    box->parsed = 1;
    return 0;
}

int JPM_Dtbl_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Dtbl_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    if (!r->dirty) return 0;
    const uint16_t count = JPM_Dtbl_Get_Entry_Count(r->entries);
    if (int rc = JPM_Box_Write_UInt16(box, context, read, 0, count)) return rc;
    uint32_t pos = kEntriesAt;
    for (uint32_t n = 1; n <= count; ++n) {
        JPM_Data_Stream *stream = nullptr;
        JPM_Dtbl_Get_Entry(r->entries, n, &stream);
        if (int rc = WriteEntry(box, context, read, stream, &pos)) return rc;
    }
    if (int rc = JPM_Box_Set_Data_Length(box, context, read, pos)) return rc;
    // Cleared only after the last write has succeeded, so a failed attempt leaves the record dirty
    // and a later call writes the whole table again.
    r->dirty = 0;
    return 0;
}

int JPM_Dtbl_Add_Location(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Data_Stream *stream) {
    if (!box || !stream) return 0;
    JPM_Dtbl_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    JPM_Url_Record *url = nullptr;
    JPM_Data_Stream *entry = nullptr;
    // There is no search for an equal name: adding the same location twice makes two entries with
    // different numbers.
    int rc = JPM_Url_Create(&url, context, JPM_Stream_Get_Location_Name(stream));
    if (!rc) rc = JPM_Stream_Create(&entry, context, url);
    if (!rc) rc = Append(r, context, entry);
    if (rc) {
        // Once the entry exists it holds the URL record, so freeing both would release the record
        // twice.
        if (entry)
            JPM_Stream_Free(&entry, context);
        else
            JPM_Url_Free(&url, context);
        return rc;
    }
    JPM_Stream_Set_Reference_Index(stream, entry->reference_index);
    return 0;
}

int JPM_Dtbl_Add_Entry(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Data_Stream *stream) {
    // A stream without a location is skipped with a return of 0. It is then not in the table, and
    // the caller still has to free it.
    if (!box || !stream || !stream->location) return 0;
    JPM_Dtbl_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    return Append(r, context, stream);
}

int JPM_Dtbl_Release(JPM_Box *box, JPM_Memory_Context *context) {
    if (!box || !box->contents) return 0;
    return JPM_Dtbl_Free_Entries(&static_cast<JPM_Dtbl_Contents *>(box->contents)->entries,
                                 context);
}
