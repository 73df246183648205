/*
 * Writes a PDF front to back through an I/O object and remembers where its objects start. Text is
 * formatted by JPM_PDF_Print and handed to JPM_PDF_Put, which advances file_offset;
 * cross-reference entries take their offset from that field, so an entry has to be set before the
 * first byte of its object goes out. New objects are numbered upwards from 3, while catalog and
 * page tree own 1 and 2 from the start and can be referred to before they are written. The
 * cross-reference table and trailer come last because they need the final object count.
 */
#include "pdf/pdf_writer.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sdk/core/int_math.h"

namespace {

// The largest magnitude the writer prints; a bigger media box or matrix means broken input.
constexpr double kMaxPrintable = 1e15;
// The comment line after the version: binary bytes that tell transfer programs the file is not
// text. Any bytes with the high bit set do.
constexpr uint8_t kBinaryComment[12] = {'%',  0xE2, 0xE3, 0xCF, 0xD3, 0xB2,
                                        0xB5, 0xB0, 0xB4, 0xB1, 0xB9, '\n'};
constexpr char kProducerVersion[] = "v1.03 (February, 2004)";
// The generation the file format prescribes for object 0, the head of the free list.
constexpr uint32_t kFreeGeneration = 65535;

// Fills one 20-byte entry: ten-digit offset, five-digit generation, type letter.
void FormatEntry(char *entry, uint64_t offset, uint32_t generation, char type) {
    // One byte more than an entry, for the terminator that snprintf adds and memcpy leaves out.
    // The fields add up to 20 bytes: 10 + 1 + 5 + 1 + 1 and the two-byte line end of space and
    // newline. Offsets fit ten digits because JPM_PDF_Put stops the file at 4294967295 bytes.
    char text[kJPM_PDF_Xref_Entry_Size + 1];
    snprintf(text, sizeof text, "%010" PRIu64 " %05" PRIu32 " %c \n", offset, generation, type);
    memcpy(entry, text, kJPM_PDF_Xref_Entry_Size);
}

constexpr long kSecondsPerMinute = 60;
constexpr long kMinutesPerHour = 60;
constexpr long kHoursPerDay = 24;

// Seconds by which the broken-down time a is ahead of b, for two readings of one instant (an
// offset from UTC is less than a day, so their dates differ by at most one day).
long SecondsAhead(const struct tm &a, const struct tm &b) {
    long days = a.tm_yday - b.tm_yday;
    // Across a year's end the day numbers are useless (0 against 364 or 365), so the year decides.
    // Local 1 January 01:00 against UTC 31 December 23:00 gives days = 1 and (24 + 1 - 23) hours,
    // 7200 seconds.
    if (a.tm_year != b.tm_year) days = a.tm_year > b.tm_year ? 1 : -1;
    return ((days * kHoursPerDay + a.tm_hour - b.tm_hour) * kMinutesPerHour + a.tm_min - b.tm_min) *
               kSecondsPerMinute +
           a.tm_sec - b.tm_sec;
}

// The local time of `now` and its offset from UTC in seconds, from the C runtime's reentrant
// conversions (which the Windows runtime names and orders differently). False when the instant
// has no broken-down form.
bool LocalTime(int64_t now, struct tm *local, long *offset) {
    const time_t t = time_t(now);
    struct tm utc;
#ifdef _WIN32
    if (localtime_s(local, &t) != 0 || gmtime_s(&utc, &t) != 0) return false;
#else
    if (!localtime_r(&t, local) || !gmtime_r(&t, &utc)) return false;
#endif
    *offset = SecondsAhead(*local, utc);
    return true;
}

int NewBlock(JPM_PDF_Xref_Block **out, JPM_Memory_Context *memory, uint32_t first) {
    *out = JPM_Memory_New<JPM_PDF_Xref_Block>(memory);
    if (!*out) return JPM_ERR_NO_MEMORY;
    (*out)->first = first;
    return 0;
}

// Starts at current_block, not at the first one: blocks are appended at the end, so the last is
// always reachable from there.
JPM_PDF_Xref_Block *LastBlock(JPM_PDF_Writer *writer) {
    JPM_PDF_Xref_Block *block = writer->current_block;
    while (block->next) block = block->next;
    return block;
}

}  // namespace

int JPM_PDF_Reserve_Xref(JPM_PDF_Writer *writer, JPM_Memory_Context *memory) {
    JPM_PDF_Xref_Block *last = LastBlock(writer);
    // Compared in 64 bits so that the sums cannot wrap. In the first block, next_object 107 still
    // passes (127 < 128), while 108 appends the block that starts at 128. If a spare block is
    // already linked, LastBlock returns it and nothing is added.
    if (uint64_t(writer->next_object) + kJPM_PDF_Xref_Reserve <
        uint64_t(last->first) + kJPM_PDF_Xref_Block_Entries)
        return 0;
    return NewBlock(&last->next, memory, last->first + kJPM_PDF_Xref_Block_Entries);
}

int JPM_PDF_Put(JPM_PDF_Writer *writer, const JPM_IO_Object *io, const void *bytes,
                uint32_t count) {
    if (count == 0) return 0;
    // The transfer takes a 32-bit offset, so the limit is tested before any byte of the piece is
    // handed over. The sum is 64 bits wide and cannot wrap.
    if (writer->file_offset + count > UINT32_MAX) return JPM_ERR_WRITE_FAILED;
    int moved = JPM_IO_Transfer(io, const_cast<void *>(bytes), uint32_t(writer->file_offset), count,
                                nullptr);
    // A negative result is an error code, not a byte count. After a short transfer the offset
    // still advances by what was taken, and the call fails.
    if (moved < 0) moved = 0;
    writer->file_offset += uint32_t(moved);
    return uint32_t(moved) == count ? 0 : JPM_ERR_WRITE_FAILED;
}

// The text must stay below 512 bytes with its terminator. An overlong piece is refused before
// output, so a truncated one never reaches the file. Arguments must not point into writer->text,
// which is being overwritten.
int JPM_PDF_Print(JPM_PDF_Writer *writer, const JPM_IO_Object *io, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(writer->text, sizeof writer->text, format, args);
    va_end(args);
    if (length < 0 || uint32_t(length) >= sizeof writer->text) return JPM_ERR_INTERNAL;
    return JPM_PDF_Put(writer, io, writer->text, uint32_t(length));
}

// Copies through a stack buffer, so memory use does not grow with the length. A read that delivers
// less than asked ends in an error instead of a shorter stream; pieces already written stay in the
// output.
int JPM_PDF_Put_Box_Data(JPM_PDF_Writer *writer, JPM_Memory_Context *memory,
                         const JPM_IO_Object *io, JPM_Box *box, uint32_t length) {
    uint8_t piece[kJPM_PDF_Piece_Size];
    for (uint32_t done = 0; done < length;) {
        uint32_t want = length - done < kJPM_PDF_Piece_Size ? length - done : kJPM_PDF_Piece_Size;
        uint32_t got = 0;
        int rc = JPM_Box_Read_Data(box, memory, nullptr, done, want, &got, piece);
        if (rc != 0) return rc;
        if (got != want) return JPM_ERR_READ_FAILED;
        rc = JPM_PDF_Put(writer, io, piece, want);
        if (rc != 0) return rc;
        done += want;
    }
    return 0;
}

int JPM_PDF_Format_Fixed(char *out, double value) {
    if (!std::isfinite(value) || std::fabs(value) > kMaxPrintable) return JPM_ERR_INTERNAL;
    if (std::fabs(value) < 0.005) value = 0;  // never "-0.00"
    // std::to_chars ignores the locale, unlike printf, which could write a decimal comma. One byte
    // of the buffer is held back for the terminator, which to_chars does not add.
    std::to_chars_result r =
        std::to_chars(out, out + kJPM_PDF_Number_Size - 1, value, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return JPM_ERR_INTERNAL;
    *r.ptr = 0;
    return 0;
}

int JPM_PDF_Format_Date(char *out, int64_t now) {
    struct tm local;
    long offset = 0;
    if (!LocalTime(now, &local, &offset)) return JPM_ERR_INTERNAL;
    // Whole minutes decide the sign, so an offset of less than a minute counts as UTC. An offset
    // of -12600 seconds gives -210 minutes, then '-' with 210 / 60 and 210 % 60: -03'30'.
    long minutes = offset / kSecondsPerMinute;
    char sign = minutes > 0 ? '+' : minutes < 0 ? '-' : 'Z';
    if (minutes < 0) minutes = -minutes;
    int n =
        snprintf(out, kJPM_PDF_Number_Size, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, sign, minutes / kMinutesPerHour, minutes % kMinutesPerHour);
    return n > 0 && n < int(kJPM_PDF_Number_Size) ? 0 : JPM_ERR_INTERNAL;
}

// Numbers below 128 go straight to the first block, so objects 1 and 2 can still be filled in
// after current_block has moved on. Higher numbers are searched from current_block forwards; one
// that lies before it is refused, so objects have to be entered in rising order from block to
// block.
int JPM_PDF_Set_Xref_Entry(JPM_PDF_Writer *writer, uint32_t number, uint32_t generation,
                           char type) {
    JPM_PDF_Xref_Block *block = writer->first_block;
    if (number >= kJPM_PDF_Xref_Block_Entries) {
        block = writer->current_block;
        if (number < block->first) return JPM_ERR_INTERNAL;
        while (number - block->first >= kJPM_PDF_Xref_Block_Entries && block->next)
            block = block->next;
        if (number - block->first >= kJPM_PDF_Xref_Block_Entries) return JPM_ERR_INTERNAL;
        writer->current_block = block;
    }
    // The first field of a free entry is the number of the next free object, not an offset; 0
    // closes the list.
    uint64_t offset = type == 'f' ? 0 : writer->file_offset;
    // Object 300 falls into the block whose first is 256, at index 44 and thus byte 880.
    FormatEntry(block->entries + (number - block->first) * kJPM_PDF_Xref_Entry_Size, offset,
                generation, type);
    return 0;
}

// The entry is set before the object line is printed, while file_offset still marks the object's
// start. The number is used up only once the entry exists; a failure of the print leaves it used.
int JPM_PDF_Begin_Object(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t *number) {
    *number = writer->next_object;
    int rc = JPM_PDF_Set_Xref_Entry(writer, *number, 0, 'n');
    if (rc != 0) return rc;
    ++writer->next_object;
    return JPM_PDF_Print(writer, io, "%" PRIu32 " 0 obj\n", *number);
}

int JPM_PDF_Write_Header(JPM_PDF_Writer *writer, const JPM_IO_Object *io, int version_15) {
    // Optional-content groups belong to PDF 1.5, so a document with layers needs version_15 set.
    int rc = JPM_PDF_Print(writer, io, "%%PDF-%s\n", version_15 ? "1.5" : "1.4");
    return rc != 0 ? rc : JPM_PDF_Put(writer, io, kBinaryComment, sizeof kBinaryComment);
}

int JPM_PDF_Write_Info(JPM_PDF_Writer *writer, const JPM_IO_Object *io) {
    char date[kJPM_PDF_Number_Size];
    // The date is made first, so a clock value that cannot be converted leaves no half-written
    // object. Storing the number in writer->info is also what makes the trailer refer to it.
    int rc = JPM_PDF_Format_Date(date, writer->clock ? writer->clock() : int64_t(time(nullptr)));
    if (rc == 0) rc = JPM_PDF_Begin_Object(writer, io, &writer->info);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io,
                         "<</Producer (Tamsindorell.jpm %s)\n/CreationDate (%s)\n/ModDate (%s)\n"
                         ">>\nendobj\n",
                         kProducerVersion, date, date);
}

// Prints its own object line with the reserved number and sets no cross-reference entry, so
// JPM_PDF_Set_Xref_Entry has to be called for writer->catalog at the same file offset. The group
// numbers must be final by now.
int JPM_PDF_Write_Catalog(JPM_PDF_Writer *writer, const JPM_IO_Object *io) {
    int rc = JPM_PDF_Print(writer, io,
                           "%" PRIu32 " 0 obj\n<</Type /Catalog\n/Pages %" PRIu32
                           " 0 R\n/PageMode/UseThumbs\n",
                           writer->catalog, writer->pages);
    if (rc != 0) return rc;
    uint32_t background = writer->background_group, text = writer->text_group;
    if (background != 0 || text != 0) {
        char groups[64] = "";
        int n = 0;
        if (background != 0) n = snprintf(groups, sizeof groups, " %" PRIu32 " 0 R ", background);
        if (text != 0) snprintf(groups + n, sizeof groups - size_t(n), " %" PRIu32 " 0 R ", text);
        rc = JPM_PDF_Print(writer, io,
                           "/OCProperties <<\n/OCGs [%s]\n/D <<\n/Name (Ebenen)\n/Order [%" PRIu32
                           " 0 R %" PRIu32 " 0 R] >>\n>>\n",
                           groups, background, text);
        if (rc != 0) return rc;
    }
    return JPM_PDF_Print(writer, io, ">>\nendobj\n");
}

// Needs the pages written first, since their object numbers are set during export. Like the
// catalog, it leaves its cross-reference entry to a separate call. The count comes from
// pages_written, not from the list, so the two have to agree.
int JPM_PDF_Write_Pages(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t parent,
                        const JPM_PDF_Page *first_page) {
    int rc = JPM_PDF_Print(writer, io, "%" PRIu32 " 0 obj\n<</Type /Pages\n", writer->pages);
    if (rc == 0 && parent != 0) rc = JPM_PDF_Print(writer, io, "/Parent %" PRIu32 " 0 R\n", parent);
    if (rc == 0) rc = JPM_PDF_Print(writer, io, "/Kids [ ");
    for (const JPM_PDF_Page *page = first_page; rc == 0 && page; page = page->next)
        rc = JPM_PDF_Print(writer, io, "%" PRIu32 " 0 R\n", page->object_number);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io, "]\n/Count %" PRIu32 "\n>>\nendobj\n", writer->pages_written);
}

// Writes a single section from object 0 to next_object - 1. Entries are copied as stored, so each
// number handed out, 1 and 2 included, must have had its entry set before.
int JPM_PDF_Write_Xref(JPM_PDF_Writer *writer, const JPM_IO_Object *io) {
    uint32_t count = writer->next_object;
    if (count == 0) return JPM_ERR_NO_PDF_OBJECTS;
    int rc = JPM_PDF_Print(writer, io, "xref\n0 %" PRIu32 "\n", count);
    for (const JPM_PDF_Xref_Block *block = writer->first_block;
         rc == 0 && block && block->first < count; block = block->next) {
        // The last block goes out only as far as it is used: 300 objects give 128, 128 and 44
        // entries.
        uint32_t entries = count - block->first < kJPM_PDF_Xref_Block_Entries
                               ? count - block->first
                               : kJPM_PDF_Xref_Block_Entries;
        rc = JPM_PDF_Put(writer, io, block->entries, entries * kJPM_PDF_Xref_Entry_Size);
    }
    return rc;
}

int JPM_PDF_Write_Trailer(JPM_PDF_Writer *writer, const JPM_IO_Object *io) {
    int rc = JPM_PDF_Print(writer, io, "trailer\n<</Size %" PRIu32 "\n/Root %" PRIu32 " 0 R\n",
                           writer->next_object, writer->catalog);
    if (rc == 0 && writer->info != 0)
        rc = JPM_PDF_Print(writer, io, "/Info %" PRIu32 " 0 R\n", writer->info);
    if (rc != 0) return rc;
    // The offset printed is the caller's to record: startxref must hold the file offset from just
    // before JPM_PDF_Write_Xref ran.
    return JPM_PDF_Print(writer, io, ">>\nstartxref\n%" PRIu64 "\n%%%%EOF\n", writer->startxref);
}

int JPM_PDF_Export_Free(JPM_PDF_Writer **writer, JPM_Memory_Context *memory) {
    if (!writer || !*writer) return 0;
    int first = 0;
    for (JPM_PDF_Xref_Block *block = (*writer)->first_block; block;) {
        // Read before the block is freed, as the link lives inside it. The loop goes on after a
        // failed free, so one failure does not leak the rest.
        JPM_PDF_Xref_Block *next = block->next;
        first = JPM_First_Error(first, JPM_Memory_Free(memory, &block));
        block = next;
    }
    first = JPM_First_Error(first, JPM_Memory_Free(memory, writer));
    *writer = nullptr;
    return first != 0 ? JPM_ERR_FREE_FAILED : 0;
}

int JPM_PDF_Writer_Create(JPM_PDF_Writer **out, JPM_Memory_Context *memory) {
    *out = nullptr;
    JPM_PDF_Writer *writer = JPM_Memory_New<JPM_PDF_Writer>(memory);
    if (!writer) return JPM_ERR_NO_MEMORY;
    // The first block has to exist before entry 0 can be set, and Set_Xref_Entry relies on
    // first_block being there.
    if (int rc = NewBlock(&writer->first_block, memory, 0)) {
        JPM_Memory_Free(memory, &writer);
        return rc;
    }
    writer->current_block = writer->first_block;
    // The result needs no check: number 0 lies in the first block, where the lookup cannot fail.
    JPM_PDF_Set_Xref_Entry(writer, 0, kFreeGeneration, 'f');
    writer->next_object = kJPM_PDF_First_Free_Object;
    writer->catalog = kJPM_PDF_Catalog_Object;
    writer->pages = kJPM_PDF_Pages_Object;
    *out = writer;
    return 0;
}
