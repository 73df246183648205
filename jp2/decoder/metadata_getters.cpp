// The metadata getters: COM segments of the main and tile-part headers, and the 'xml ', 'jp2i',
// 'uuid' and 'uinf' boxes, each counted and returned by index through one scratch buffer that
// is sized from the bytes the input really holds.
#include <cstring>

#include "jp2/decoder/box_reader.h"
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/input_cache.h"
#include "jp2_decompress.h"
#include "sdk/core/big_endian.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kMarkerSOC = 0xFF4F, kMarkerSOT = 0xFF90, kMarkerSOD = 0xFF93,
                   kMarkerEOC = 0xFFD9, kMarkerCOM = 0xFF64;
// Markers in this range, like SOC, have no length field after them. ScanCOM leaves their length at
// 0 and so steps over just the two marker bytes.
constexpr uint32_t kMarkerNoSegmentFirst = 0xFF30, kMarkerNoSegmentLast = 0xFF3F;
constexpr uint64_t kBoxHeader = 8;
constexpr uint32_t kUuidBytes = 16;
// 'uinf' contents: the 'ulst' header, then NU (16 bits) and the identifiers; the 'url ' box's
// header, version and flags lie between them and the location.
constexpr uint64_t kUlstCount = 8, kUlstIds = 10, kUrlPrefix = 12;
constexpr uint8_t kIptcId[kUuidBytes] = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                                         0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};

// The scratch buffer with room for `size` bytes (a new block when the old one is too small).
int32_t Scratch(JP2_Decompressor *d, uint64_t size) {
    // The decoder holds one scratch block, so pointers handed out by an earlier getter stay good
    // only until the next getter that reads: it overwrites the block or replaces it with a larger
    // one. Old contents are not carried over.
    if (d->scratch && d->scratch_size >= size) return 0;
    JP2_Decompress_FreeBlock(d, d->scratch, d->scratch_size, true);
    // Cleared before the limit check and the allocation, either of which can fail, so that a
    // failure leaves no pointer to the freed block and the next call starts from an empty state.
    d->scratch = nullptr;
    d->scratch_size = 0;
    if (!JP2_Memory_Fits32(size)) return JP2_ERR_LIMIT;
    int32_t rc = 0;
    // A request for 0 bytes still gets a 1-byte block, so a null pointer here can only mean that
    // the allocation failed.
    d->scratch = static_cast<uint8_t *>(JP2_Decompress_AllocBlock(d, size ? size : 1, true, &rc));
    if (!d->scratch) return rc;
    d->scratch_size = uint32_t(size ? size : 1);
    return 0;
}

// Reads `want` bytes at `offset` (fewer when the input ends first) into the scratch buffer,
// which gets `extra` bytes more; *got receives the bytes read. JP2_WARN_TRUNCATED when fewer
// than wanted came and `known` says the length was declared.
int32_t ReadInto(JP2_Decompressor *d, uint64_t offset, uint64_t want, bool known, uint64_t extra,
                 uint64_t *got) {
    *got = 0;
    uint64_t length = 0;
    int32_t rc = JP2_InputCache_Length(d->input, &length);
    if (rc != 0) return rc;
    // An offset at or past the input end gives 0 rather than a wrapped difference. With 1000 bytes
    // of input, offset 950 and want 100, held and n are 50, *got is at most 50, and a declared
    // length yields JP2_WARN_TRUNCATED.
    const uint64_t held = length > offset ? length - offset : 0;
    const uint64_t n = want < held ? want : held;
    if ((rc = Scratch(d, n + extra)) != 0) return rc;
    // The cache returns the number of bytes it could not deliver, or a negative error. The
    // narrowing of n is sound because Scratch has already refused sizes that do not fit 32 bits.
    const int64_t missing = n ? JP2_InputCache_Read(d->input, d->scratch, offset, uint32_t(n)) : 0;
    if (missing < 0) return int32_t(missing);
    *got = n - uint64_t(missing);
    return known && *got < want ? JP2_WARN_TRUNCATED : 0;
}

// Box k of a list read whole into the scratch buffer; a box of length 0 runs to the input end.
int32_t ReadBox(JP2_Decompressor *d, const JP2_BoxList &list, uint32_t k, uint64_t extra,
                uint64_t *got) {
    const uint64_t length = list.lengths[k];
    const bool known = length != 0;
    // A declared length includes the 8 header bytes, so 108 asks for 100 bytes and anything up to
    // 8 asks for none. For length 0 the largest value serves as "no limit": ReadInto cuts it to
    // what the input holds before it does any sum with it, and known being false keeps the warning
    // away.
    const uint64_t want = known ? (length > kBoxHeader ? length - kBoxHeader : 0) : ~uint64_t(0);
    return ReadInto(d, list.positions[k] + kBoxHeader, want, known, extra, got);
}

// Identifiers lie packed, 16 bytes per entry in list order, so this may only be used on a list
// that stores them. The widening keeps k * 16 from wrapping at 32 bits.
bool IsIptc(const JP2_BoxList &list, uint32_t k) {
    return std::memcmp(list.identifiers + uint64_t(k) * kUuidBytes, kIptcId, kUuidBytes) == 0;
}

// The list index of the n-th IPTC 'uuid' box, or -1.
int64_t IptcIndex(const JP2_BoxList &list, uint32_t n) {
    for (uint32_t k = 0; k < list.count; ++k)
        if (IsIptc(list, k) && n-- == 0) return k;
    return -1;
}

// The list comes by reference because the scan below may fill it: its count is meaningful only
// after JP2_Box_ScanMetadata has returned 0. On failure *count stays 0.
int32_t BoxCount(JP2_Decompressor *d, const JP2_BoxList &list, uint32_t *count) {
    if (!count) return JP2_ERR_NULL_POINTER;
    *count = 0;
    const int32_t rc = JP2_Box_ScanMetadata(d);
    if (rc != 0) return rc;
    *count = list.count;
    return 0;
}

// Returns the contents of one box from the scratch buffer, leaving out the first skip bytes. With
// skip 16, 116 bytes read give a length of 100, and 16 or fewer give 0.
int32_t BoxData(JP2_Decompressor *d, const JP2_BoxList &list, uint32_t index, uint8_t **data,
                uint32_t *length, uint32_t skip) {
    if (!data || !length) return JP2_ERR_NULL_POINTER;
    *data = nullptr;
    *length = 0;
    int32_t rc = JP2_Box_ScanMetadata(d);
    if (rc != 0) return rc;
    if (index >= list.count) return JP2_ERR_METADATA_INDEX;
    uint64_t got = 0;
    rc = ReadBox(d, list, index, 0, &got);
    // Only negative codes stop here, so JP2_WARN_TRUNCATED reaches the caller along with the bytes
    // that did arrive.
    if (rc < 0) return rc;
    *data = d->scratch + skip;
    *length = got > skip ? uint32_t(got - skip) : 0;
    return rc;
}

}  // namespace

// Walks the codestream marker by marker and adds the COM segments it meets to d->com. The walk can
// be resumed: com_position and com_length describe the last segment passed, and com_done ends it
// for good. When a marker or length cannot be read it returns 0 without com_done, so the list
// holds what was found so far and a later call tries the same place again.
int32_t JP2_Marker_ScanCOM(JP2_Decompressor *decoder) {
    JP2_Decompressor *d = decoder;
    JP2_InputCache *in = d->input;
    while (!d->com_done) {
        // A segment's length counts its own two bytes but not the marker's, so a COM at 100 with
        // length 20 puts the next marker at 122.
        const uint64_t p = d->com_position + 2 + d->com_length;
        uint32_t m = 0, length = 0;
        if (JP2_InputCache_ReadU16(in, &m, p) != 0) return 0;
        if (m == kMarkerSOD) {
            // The packet data after SOD can only be jumped when the tile-part's end is known. A
            // Psot of 0 leaves com_tile_end at the SOT itself, before this SOD, and so ends the
            // walk here.
            if (d->com_tile_end == 0 || d->com_tile_end < p + 2) {
                d->com_done = 1;
                return 0;
            }
            // The packet data is treated as the segment of SOD, so the usual step lands on the
            // tile-part's end. For an SOT at 1000 with Psot 500 and SOD at 1012, length is 486 and
            // the next marker is read at 1012 + 2 + 486 = 1500.
            length = uint32_t(d->com_tile_end - p - 2);
        } else if (m == kMarkerEOC) {
            d->com_done = 1;
            return 0;
        } else if (m != kMarkerSOC && (m < kMarkerNoSegmentFirst || m > kMarkerNoSegmentLast)) {
            if (JP2_InputCache_ReadU16(in, &length, p + 2) != 0) return 0;
            if (length == 0) {
                d->com_done = 1;
                return 0;
            }
            if (m == kMarkerSOT) {
                uint32_t psot = 0;
                // Psot follows the marker, Lsot and Isot, two bytes each. It counts from the SOT
                // marker, hence the sum with p below.
                if (JP2_InputCache_ReadU32(in, &psot, p + 6) != 0) return 0;
                d->com_tile_end = p + psot;
            } else if (m == kMarkerCOM) {
                // The main header's segments are listed already: only later ones join.
                const JP2_BoxList &l = d->com;
                // Positions in the list ascend, so comparing with the last one is enough to keep a
                // segment from being listed twice.
                if (l.count == 0 || l.positions[l.count - 1] < p) {
                    const int32_t rc = JP2_List_Append(d, &d->com, p, length, nullptr);
                    if (rc != 0) return rc;
                }
            }
        }
        // Stored only once the segment is fully handled. Every earlier return leaves the old
        // position, so a failed read or append is repeated on the next call and no segment is
        // lost.
        d->com_position = p;
        d->com_length = length;
    }
    return 0;
}

extern "C" {

// The count covers the part of the codestream walked so far and can grow between calls until
// com_done is set.
JPM_EXPORT int32_t JP2_Decompress_GetCOM_Num(JP2_Decompressor *handle, uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!count) return JP2_ERR_NULL_POINTER;
    *count = 0;
    const int32_t rc = JP2_Marker_ScanCOM(handle);
    if (rc != 0) return rc;
    *count = handle->com.count;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetCOM_Data(JP2_Decompressor *handle, uint32_t index,
                                              uint16_t *rcom, uint8_t **data, uint32_t *length) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!rcom || !data || !length) return JP2_ERR_NULL_POINTER;
    *rcom = 0;
    *data = nullptr;
    *length = 0;
    int32_t rc = JP2_Marker_ScanCOM(handle);
    if (rc != 0) return rc;
    if (index >= handle->com.count) return JP2_ERR_METADATA_INDEX;
    const uint64_t lcom = handle->com.lengths[index];
    // Lcom includes itself, and the read starts after marker and Lcom. An Lcom of 20 therefore
    // asks for 18 bytes: 2 of Rcom and 16 of comment data.
    const uint64_t want = lcom > 2 ? lcom - 2 : 0;
    uint64_t got = 0;
    rc = ReadInto(handle, handle->com.positions[index] + 4, want, true, 0, &got);
    if (rc < 0) return rc;
    *data = handle->scratch + 2;
    // With fewer than two bytes Rcom is incomplete, so *rcom and *length keep their zeros.
    if (got >= 2) {
        *rcom = uint16_t(JPM_BE_Get16(handle->scratch));
        *length = uint32_t(got - 2);
    }
    return rc;
}

JPM_EXPORT int32_t JP2_Decompress_GetXML_Num(JP2_Decompressor *handle, uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxCount(handle, handle->xml, count);
}

// No terminating zero is added to the text; the caller must go by *length.
JPM_EXPORT int32_t JP2_Decompress_GetXML_Data(JP2_Decompressor *handle, uint32_t index,
                                              uint8_t **data, uint32_t *length) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxData(handle, handle->xml, index, data, length, 0);
}

JPM_EXPORT int32_t JP2_Decompress_GetIP_Num(JP2_Decompressor *handle, uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxCount(handle, handle->jp2i, count);
}

JPM_EXPORT int32_t JP2_Decompress_GetIP_Data(JP2_Decompressor *handle, uint32_t index,
                                             uint8_t **data, uint32_t *length) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxData(handle, handle->jp2i, index, data, length, 0);
}

// Counts every 'uuid' box, the IPTC ones included; the index of the two getters below runs over
// the same list.
JPM_EXPORT int32_t JP2_Decompress_GetUUID_Num(JP2_Decompressor *handle, uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxCount(handle, handle->uuid, count);
}

JPM_EXPORT int32_t JP2_Decompress_GetUUID_Id(JP2_Decompressor *handle, uint32_t index,
                                             uint8_t *identifier) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    const int32_t rc = JP2_Box_ScanMetadata(handle);
    if (rc != 0) return rc;
    if (index >= handle->uuid.count) return JP2_ERR_METADATA_INDEX;
    if (!identifier) return JP2_ERR_NULL_POINTER;
    // Copied from the list into the caller's 16 bytes without touching the scratch buffer, so
    // pointers from earlier getters survive this call.
    std::memcpy(identifier, handle->uuid.identifiers + uint64_t(index) * kUuidBytes, kUuidBytes);
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetUUID_Data(JP2_Decompressor *handle, uint32_t index,
                                               uint8_t **data, uint32_t *length) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxData(handle, handle->uuid, index, data, length, kUuidBytes);
}

JPM_EXPORT int32_t JP2_Decompress_GetUUID_Info_Num(JP2_Decompressor *handle, uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    return BoxCount(handle, handle->uinf, count);
}

JPM_EXPORT int32_t JP2_Decompress_GetUUID_Info_Data(JP2_Decompressor *handle, uint32_t index,
                                                    uint8_t **identifiers, uint16_t *nu,
                                                    uint8_t **url, uint32_t *url_length) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!identifiers || !nu || !url || !url_length) return JP2_ERR_NULL_POINTER;
    *identifiers = nullptr;
    *nu = 0;
    *url = nullptr;
    *url_length = 0;
    int32_t rc = JP2_Box_ScanMetadata(handle);
    if (rc != 0) return rc;
    if (index >= handle->uinf.count) return JP2_ERR_METADATA_INDEX;
    // Room after the contents for the identifiers, which never exceed the contents.
    const uint64_t declared = handle->uinf.lengths[index];
    const uint64_t held = declared > kBoxHeader ? declared - kBoxHeader : 0;
    uint64_t got = 0;
    rc = ReadBox(handle, handle->uinf, index, declared ? held : 0, &got);
    if (rc < 0) return rc;
    // The size is unknown until the contents have been read once, so the first read only measures.
    // The second may replace the block, which is why no pointer into scratch is taken before it.
    if (declared == 0) {
        // A box that runs to the input end: read again with room for the identifiers.
        rc = ReadBox(handle, handle->uinf, index, got, &got);
        if (rc < 0) return rc;
    }
    const uint8_t *c = handle->scratch;
    const uint64_t count = got >= kUlstIds ? JPM_BE_Get16(c + kUlstCount) : 0;
    // Whole identifiers that the bytes read can hold, whatever NU claims. With got = 80 and NU =
    // 3, fit is 4 and copied is 3.
    const uint64_t fit = got > kUlstIds ? (got - kUlstIds) / kUuidBytes : 0;
    const uint64_t copied = count < fit ? count : fit;
    uint8_t *ids = handle->scratch + got;
    // Source and target cannot overlap: the copied identifiers end at or before got, where the
    // target begins.
    std::memcpy(ids, c + kUlstIds, copied * kUuidBytes);
    *identifiers = ids;
    *nu = uint16_t(copied);
    // Uses the declared count, not the copied one, since the location lies behind all declared
    // identifiers. With got = 80 and NU = 3 it starts at 10 + 48 + 12 = 70 and has 10 bytes. If
    // the identifiers themselves are cut short, it falls past got and the URL is returned empty.
    const uint64_t location = kUlstIds + kUuidBytes * count + kUrlPrefix;
    *url = handle->scratch + (location < got ? location : got);
    *url_length = location < got ? uint32_t(got - location) : 0;
    return rc;
}

JPM_EXPORT int32_t JP2_Decompress_GetIPTC_Num(JP2_Decompressor *handle, uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    // Runs the scan and the null check; the total of all 'uuid' boxes it writes to *count is
    // replaced below by the IPTC count.
    const int32_t rc = BoxCount(handle, handle->uuid, count);
    if (rc != 0) return rc;
    uint32_t n = 0;
    for (uint32_t k = 0; k < handle->uuid.count; ++k) n += IsIptc(handle->uuid, k);
    *count = n;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetIPTC_Data(JP2_Decompressor *handle, uint32_t n, uint8_t **data,
                                               uint32_t *length) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!data || !length) return JP2_ERR_NULL_POINTER;
    *data = nullptr;
    *length = 0;
    const int32_t rc = JP2_Box_ScanMetadata(handle);
    if (rc != 0) return rc;
    // n counts IPTC boxes only and is turned into a position among all 'uuid' boxes. The scan has
    // to come first, as the search looks only at boxes already listed.
    const int64_t k = IptcIndex(handle->uuid, n);
    if (k < 0) return JP2_ERR_METADATA_INDEX;
    return BoxData(handle, handle->uuid, uint32_t(k), data, length, kUuidBytes);
}

}  // extern "C"
