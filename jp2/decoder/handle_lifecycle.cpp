/*
 * Opens a decoder in stages and takes it down again. The first bytes of the input go into a
 * temporary block, the component count found there fixes the size of the handle block, and the
 * records are laid out in that block behind the handle. The bytes are then copied into the input
 * cache, after which the box and marker readers can run on the finished handle. Release goes the
 * other way: what the readers made is freed through the handle's own callbacks, and the handle
 * block goes last.
 */
#include "jp2/decoder/handle_lifecycle.h"

#include <cstring>
#include <initializer_list>

#include "jp2/common/file_signature.h"
#include "jp2/decoder/box_reader.h"
#include "jp2/decoder/channel_map.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/marker_reader.h"
#include "jp2/decoder/packet_reader.h"
#include "sdk/core/big_endian.h"

namespace {

// Box types are the big-endian value of their four ASCII letters ('j' is 0x6A, 'p' 0x70), so they
// compare directly with what U32 reads.
constexpr uint32_t kJp2h = 0x6A703268, kIhdr = 0x69686472;
// In front of it stand SOC, the SIZ marker, Lsiz and Rsiz (2 bytes each) and eight 4-byte size and
// offset fields: 8 + 32 = 40.
constexpr uint32_t kSizCsizOffset = 40;  // Csiz of a SIZ right after SOC at offset 0

// Bytes at an offset: from those held at start, else through the read callback.
struct StartReader {
    const uint8_t *bytes;
    uint32_t count;
    JP2_ReadCallback read;
    JP2_Value user;

    // A range comes whole from one source. With 65536 bytes held, 4 bytes at 65532 are copied,
    // while 4 bytes at 65534 are all asked of the callback, including the two already held.
    bool Get(uint64_t offset, uint8_t *out, uint32_t n) const {
        if (offset + n <= count) {
            std::memcpy(out, bytes + offset, n);
            return true;
        }
        // The limit is tested before the cast below, which would otherwise cut a large offset down
        // to 32 bits.
        if (!read || offset + n > kJP2_InputLimit) return false;
        return read(out, uint32_t(offset), n, user) == int32_t(n);
    }
    bool U32(uint64_t offset, uint32_t *v) const {
        uint8_t b[4];
        if (!Get(offset, b, 4)) return false;
        *v = JPM_BE_Get32(b);
        return true;
    }
};

// One box of the quick scan: its type and end; false when the scan must stop.
bool ScanBox(const StartReader &in, uint64_t p, uint32_t *type, uint64_t *content, uint64_t *end) {
    // A length of 0 means that the box runs to the end of the file, so there is no next box to
    // step to and the scan stops.
    uint32_t lbox = 0, high = 0, low = 0;
    if (!in.U32(p, &lbox) || !in.U32(p + 4, type) || lbox == 0) return false;
    *content = p + 8;
    *end = p + lbox;
    // A length of 1 announces a 64-bit length after the type. Only values whose high half is 0 are
    // taken, and fewer than 16 bytes would end the box inside its own header.
    if (lbox == 1) {
        if (!in.U32(p + 8, &high) || !in.U32(p + 12, &low) || high != 0 || low < 16) return false;
        *content = p + 16;
        *end = p + low;
    } else if (lbox < 8) {
        // Lengths 2 to 7 are shorter than the 8-byte header. Refusing them means that a successful
        // call puts end at least 8 bytes past p, so the loops that step to end always advance.
        return false;
    }
    return true;
}

void InitDefaults(JP2_Decompressor *d) {
    for (JP2_ResolutionSpec *spec : {&d->params->capture, &d->params->display})
        *spec = {0, 1, 0, 0, 1, 0};
    JP2_List_Init(&d->xml, 0);
    JP2_List_Init(&d->jp2i, 0);
    JP2_List_Init(&d->uuid, 1);
    JP2_List_Init(&d->uinf, 0);
    JP2_List_Init(&d->com, 0);
    JP2_List_InitColorSpecs(&d->colors);
}

// The caller's callbacks, with the C heap's where the caller gave no allocation ones.
struct StartCallbacks {
    // These are held apart from the handle because the first block has to be allocated, and on
    // failure released, before a handle exists to store them.
    JP2_AllocCallback alloc;
    JP2_Value alloc_user;
    JP2_FreeCallback release;
    JP2_Value release_user;
    JP2_ReadCallback read;
    JP2_Value read_user;
};

// A laid-out handle takes the callbacks, what the first `held` bytes say of the input, its
// empty lists and its ceiling.
void SetUpHandle(JP2_Decompressor *d, const StartCallbacks &cb, uint32_t held, uint64_t ceiling) {
    // The callbacks must be in the handle before JP2_InputCache_Begin runs, since the cache takes
    // its blocks through the decoder.
    d->alloc = cb.alloc, d->alloc_user = cb.alloc_user;
    d->release = cb.release, d->release_user = cb.release_user;
    d->input->read = cb.read;
    d->input->read_user = cb.read_user;
    d->input->highest = held;
    // A first read that falls short of the full 65536 bytes is taken to have met the end of the
    // input: 1000 bytes held give a known length of 1000. A full read leaves the length open.
    if (held < kJP2_StartBytes) {
        d->input->length_known = 1;
        d->input->length = held;
    }
    InitDefaults(d);
    d->ceiling = ceiling;
}

// Sizes and lays out the handle for the `held` bytes at `first` and makes them its first cache
// block; the block at `first` is released on every path. 0 with *decoder set, or the code of
// the failing step with nothing left allocated.
int32_t CreateHandle(const StartCallbacks &cb, uint8_t *first, uint32_t held, uint64_t ceiling,
                     JP2_Decompressor **decoder) {
    uint64_t size = 0;
    uint32_t components = 0;
    int32_t rc = JP2_Decompress_SizeHandle(&size, &components, first, held, cb.read, cb.read_user);
    uint8_t *block = nullptr;
    // The allocation callback takes a 32-bit size, so a larger one is reported as lack of memory
    // before the cast could shorten it.
    if (rc == 0 && !JP2_Memory_Fits32(size)) rc = JP2_ERR_NO_MEMORY;
    if (rc == 0 && !(block = static_cast<uint8_t *>(cb.alloc(uint32_t(size), cb.alloc_user))))
        rc = JP2_ERR_NO_MEMORY;
    // No handle exists yet on this path, so the first block is the only thing to give back,
    // directly through the caller's callback.
    if (rc != 0) {
        cb.release(first, cb.release_user);
        return rc;
    }
    JP2_Decompressor *d = nullptr;
    JP2_Decompress_InitHandle(block, size, components, &d);
    SetUpHandle(d, cb, held, ceiling);
    rc = JP2_InputCache_Begin(d->input, first, held);
    if (rc != 0) {
        // The cache goes before the handle block, because its release reads the cache record and
        // the callbacks that lie inside that block.
        JP2_InputCache_Release(d->input);
        cb.release(block, cb.release_user);
        cb.release(first, cb.release_user);
        return rc;
    }
    // The cache has its own copy by now, so the temporary block can go. If the callback reports an
    // error the open fails as well, and the block is not released a second time.
    rc = cb.release(first, cb.release_user);
    if (rc != 0) {
        JP2_InputCache_Release(d->input);
        cb.release(block, cb.release_user);
        return rc;
    }
    *decoder = d;
    return 0;
}

// Walks the JP2 boxes up to the codestream (a bare codestream has none) and reads the main
// header, then keeps the main-header state that every packet pass starts from.
int32_t ReadHeaders(JP2_Decompressor *d) {
    int32_t rc = 0;
    uint64_t after = 0, codestream = 0;
    // For a bare codestream the start offset keeps its initial 0.
    if (JP2_Box_DetectJP2(d, &after, 0) == 1) {
        d->image->file_format = JP2_FORMAT_JP2;
        if ((rc = JP2_Box_ReadHeaderBoxes(d, &codestream, after)) != 0) return rc;
    } else {
        d->image->file_format = JP2_FORMAT_CODESTREAM;
    }
    d->codestream_start = codestream;
    d->com_position = codestream;
    uint64_t sot = 0;
    if ((rc = JP2_Marker_ReadMainHeader(d, codestream, &sot)) != 0) return rc;
    // This has to follow the main header, because the Lab defaults may be waiting for the
    // component depths in SIZ.
    JP2_Box_ApplyLabDefaults(d);
    d->input->first_sot = sot;
    JP2_Decompress_SaveMainHeaderState(d);
    return 0;
}

}  // namespace

// The count is needed to size the handle, so this walk works on raw bytes and the callback,
// without any decoder state. It goes over the top-level boxes to 'jp2h', then over its children to
// 'ihdr'.
int32_t JP2_Box_ScanIhdrComponents(const uint8_t *bytes, uint32_t count, uint32_t *nc,
                                   JP2_ReadCallback read, JP2_Value read_user) {
    const StartReader in{bytes, count, read, read_user};
    if (count < kJP2_SignatureBoxBytes ||
        std::memcmp(bytes, kJP2_SignatureBox, kJP2_SignatureBoxBytes) != 0)
        return 0;
    for (uint64_t p = kJP2_SignatureBoxBytes; p < kJP2_InputLimit;) {
        uint32_t type = 0;
        uint64_t content = 0, end = 0;
        if (!ScanBox(in, p, &type, &content, &end)) return 0;
        if (type == kJp2h) {
            for (uint64_t q = content; q < end;) {
                uint32_t child = 0;
                uint64_t child_content = 0, child_end = 0;
                if (!ScanBox(in, q, &child, &child_content, &child_end)) return 0;
                if (child == kIhdr) {
                    uint8_t b[2];
                    // NC follows the 4-byte height and the 4-byte width, hence content offset 8.
                    if (!in.Get(child_content + 8, b, 2)) return 0;
                    *nc = JPM_BE_Get16(b);
                    return 1;
                }
                q = child_end;
            }
            // The first 'jp2h' decides: without an 'ihdr' in it, no later box is looked at.
            return 0;
        }
        p = end;
    }
    return 0;
}

int32_t JP2_Decompress_CountComponents(const uint8_t *bytes, uint32_t count, uint32_t *components,
                                       JP2_ReadCallback read, JP2_Value read_user) {
    uint32_t nc = 0;
    if (JP2_Box_ScanIhdrComponents(bytes, count, &nc, read, read_user) == 1) {
        *components = nc;
        return 0;
    }
    // The two Csiz bytes lie at 40 and 41, so at least 42 bytes must be held; the callback is not
    // asked for more here.
    if (count < kSizCsizOffset + 2) return JP2_ERR_SHORT_STREAM;
    nc = JPM_BE_Get16(bytes + kSizCsizOffset);
    if (nc == 0 || nc > kJP2_MaxComponents) return JP2_ERR_COMPONENT_COUNT;
    *components = nc;
    return 0;
}

// The sum must cover the same records that JP2_Decompress_InitHandle lays out, so a record added
// to one has to be added to the other. The slack pays for moving the start up to a 16-byte
// boundary.
int32_t JP2_Decompress_SizeHandle(uint64_t *size, uint32_t *components, const uint8_t *bytes,
                                  uint32_t count, JP2_ReadCallback read, JP2_Value read_user) {
    int32_t rc = JP2_Decompress_CountComponents(bytes, count, components, read, read_user);
    if (rc != 0) return rc;
    uint64_t input = 0, params = 0, image = 0, output = 0, scaling = 0;
    JP2_Decompress_SizeInput(&input);
    JP2_Decompress_SizeParams(&params, *components);
    JP2_Decompress_SizeImage(&image, *components);
    JP2_Callback_SizeRecord(&output);
    JP2_Decompress_SizeScaling(&scaling);
    *size = JP2_Round16(sizeof(JP2_Decompressor)) + input + params + image + output + scaling +
            kJP2_AllocSlack;
    return 0;
}

int32_t JP2_Decompress_InitHandle(uint8_t *block, uint64_t size, uint32_t components,
                                  JP2_Decompressor **decoder) {
    // The later steps count on zeros: JP2_Decompress_InitInput, for one, sets only the owner and
    // the enabled flag and leaves the block counts and pointers as they are.
    std::memset(block, 0, size_t(size));
    uint8_t *p = JP2_Memory_Align16(block);
    JP2_Decompressor *d = reinterpret_cast<JP2_Decompressor *>(p);
    p += JP2_Round16(sizeof(JP2_Decompressor));
    uint64_t used = 0;
    // Each step reports its own size in used, which moves p to the next record.
    JP2_Decompress_InitInput(d, p, &used);
    p += used;
    JP2_Decompress_InitParams(d, p, &used, components);
    p += used;
    JP2_Decompress_InitImage(d, p, &used, components);
    p += used;
    JP2_Callback_InitOutputRecord(d, p, &used);
    p += used;
    JP2_Decompress_InitScaling(d, p, &used);
    d->component_count = components;
    // The address as allocated is kept beside the aligned one, since the release callback must get
    // back exactly what the allocation callback returned.
    d->block = block;
    d->magic = JP2_DECOMPRESSOR_MAGIC;
    *decoder = d;
    return 0;
}

int32_t JP2_Decompress_Open(JP2_Decompressor **handle_out, JP2_AllocCallback alloc_func,
                            JP2_Value alloc_user, JP2_FreeCallback free_func, JP2_Value free_user,
                            JP2_ReadCallback read_func, JP2_Value read_user) {
    return JP2_Decompress_OpenLimited(handle_out, alloc_func, alloc_user, free_func, free_user,
                                      read_func, read_user, kJP2_DecoderCeiling);
}

int32_t JP2_Decompress_OpenLimited(JP2_Decompressor **handle_out, JP2_AllocCallback alloc_func,
                                   JP2_Value alloc_user, JP2_FreeCallback free_func,
                                   JP2_Value free_user, JP2_ReadCallback read_func,
                                   JP2_Value read_user, uint64_t ceiling) {
    if (!handle_out) return JP2_ERR_NULL_POINTER;
    *handle_out = nullptr;
    if (!read_func) return JP2_ERR_NO_READ_CALLBACK;
    // The user value belongs to the caller's own function, so it is dropped together with it.
    if (!alloc_func) alloc_func = JP2_Memory_DefaultAlloc, alloc_user = 0;
    if (!free_func) free_func = JP2_Memory_DefaultFree, free_user = 0;
    const StartCallbacks callbacks{alloc_func, alloc_user, free_func,
                                   free_user,  read_func,  read_user};
    uint8_t *first = static_cast<uint8_t *>(alloc_func(kJP2_StartBytes, alloc_user));
    if (!first) return JP2_ERR_NO_MEMORY;
    int32_t got = read_func(first, 0, kJP2_StartBytes, read_user);
    // A count of 70000 is held as 65536 and a negative one as 0; the latter then ends in
    // JP2_ERR_SHORT_STREAM from the component count.
    const uint32_t held =
        got < 0 ? 0 : (uint32_t(got) > kJP2_StartBytes ? kJP2_StartBytes : uint32_t(got));
    JP2_Decompressor *d = nullptr;
    const int32_t rc = CreateHandle(callbacks, first, held, ceiling, &d);
    if (rc != 0) return rc;
    *handle_out = d;
    return ReadHeaders(d);
}

// The handle block must stay alive throughout, because each step finds its records, sizes and
// callbacks there.
void JP2_Decompress_ReleaseContents(JP2_Decompressor *decoder) {
    JP2_Decompressor *d = decoder;
    JP2_Decompress_FreeChannelMap(d);
    // Size and flag must match those of the allocation, so that the count of live bytes comes down
    // by what it went up.
    JP2_Decompress_FreeBlock(d, d->row_block, d->row_bytes, true);
    d->row_block = nullptr;
    d->row_bytes = 0;
    d->params->work_row = nullptr;
    JP2_Decompress_FreeBlock(d, d->scratch, d->scratch_size, true);
    d->scratch = nullptr;
    d->scratch_size = 0;
    JP2_Decompress_ResetPackets(d);
    JP2_Decompress_FreeInformation(d, true);
    JP2_Marker_FreeAll(d);
    for (JP2_BoxList *list : {&d->xml, &d->jp2i, &d->uuid, &d->uinf, &d->com})
        JP2_List_Free(d, list);
    JP2_List_FreeColorSpecs(d, &d->colors);
    JP2_Box_FreeTables(d);
    JP2_InputCache_Release(d->input);
}

int32_t JP2_Decompress_Release(JP2_Decompressor *decoder) {
    if (!JP2_Decompress_IsHandle(decoder)) return JP2_ERR_BAD_HANDLE;
    JP2_Decompressor *d = decoder;
    JP2_Decompress_ReleaseContents(d);
    d->magic = 0;
    // The callback and its user value are copied out first, as they lie in the block being
    // released. Its result is the one returned; those of the earlier releases are not passed on.
    JP2_FreeCallback release = d->release;
    const JP2_Value user = d->release_user;
    return release(d->block, user);
}
