/*
 * Builds boxes of one fixed type and fills them piece by piece, from a byte array or from another
 * box. Both builders create the box first and send its data through AppendBytes. If a step fails
 * they release the half-filled box and leave *out null, so the caller never receives an incomplete
 * one.
 */
#include "pdf/pdf_box_access.h"

namespace {

// Appends length bytes at the end of the box data, in pieces.
int AppendBytes(JPM_Box *box, JPM_Memory_Context *memory, uint32_t offset, const uint8_t *bytes,
                uint32_t length) {
    // 2500 bytes go out as 1024, 1024 and 452. A length of 0 writes nothing and succeeds.
    uint32_t done = 0;
    while (done < length) {
        uint32_t piece = length - done < kJPM_PDF_Piece_Size ? length - done : kJPM_PDF_Piece_Size;
        uint32_t taken = 0;
        int rc =
            JPM_Box_Write_Data(box, memory, nullptr, offset + done, piece, &taken, bytes + done);
        if (rc != 0) return rc;
        // A short write counts as a failure even when the call itself reports success.
        if (taken != piece) return JPM_ERR_WRITE_FAILED;
        done += piece;
    }
    return 0;
}

}  // namespace

int JPM_PDF_Box_From_Bytes(JPM_Box **out, JPM_Memory_Context *memory, const uint8_t *bytes,
                           uint32_t length) {
    *out = nullptr;
    JPM_Box *box = nullptr;
    int rc = JPM_Box_Create(&box, memory, kJPM_PDF_Box_Type);
    if (rc != 0) return rc;
    if (!box) return JPM_ERR_NO_MEMORY;
    rc = AppendBytes(box, memory, 0, bytes, length);
    if (rc != 0) {
        JPM_Box_Release(&box, memory);
        return rc;
    }
    *out = box;
    return 0;
}

int JPM_PDF_Box_Copy(JPM_Box **out, JPM_Memory_Context *memory, JPM_Box *source, uint32_t *copied) {
    *out = nullptr;
    *copied = 0;
    uint32_t length = 0;
    // A null source counts as empty data, so the result is a box without data, not an error.
    int rc = source ? JPM_Box_Get_Data_Length(source, memory, nullptr, &length) : 0;
    if (rc != 0) return rc;
    JPM_Box *box = nullptr;
    rc = JPM_Box_Create(&box, memory, kJPM_PDF_Box_Type);
    if (rc != 0) return rc;
    if (!box) return JPM_ERR_NO_MEMORY;
    uint8_t piece[kJPM_PDF_Piece_Size];
    uint32_t done = 0;
    while (rc == 0 && done < length) {
        uint32_t want = length - done < kJPM_PDF_Piece_Size ? length - done : kJPM_PDF_Piece_Size;
        uint32_t got = 0;
        rc = JPM_Box_Read_Data(source, memory, nullptr, done, want, &got, piece);
        if (rc == 0 && got != want) rc = JPM_ERR_READ_FAILED;
        if (rc == 0) rc = AppendBytes(box, memory, done, piece, want);
        done += want;
    }
    if (rc != 0) {
        JPM_Box_Release(&box, memory);
        return rc;
    }
    *out = box;
    *copied = length;
    return 0;
}
