// Opening and releasing a decoder: counting the components in the first bytes, sizing and laying
// out the handle block whose records jp2/decoder/decompressor.h holds, walking the JP2 boxes and
// reading the main header, and releasing what the readers made. It sits above the box, marker,
// input-cache and packet readers, whose set-up and release steps it runs, so that none of them
// needs it.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Bytes read at start and held as the first cache block.
constexpr uint32_t kJP2_StartBytes = 65536;

// Whether 'ihdr' was found in the first bytes: 1 with its NC, else 0. Where the walk reaches past
// the bytes held it continues through the read callback (null: the scan ends there).
int32_t JP2_Box_ScanIhdrComponents(const uint8_t *bytes, uint32_t count, uint32_t *nc,
                                   JP2_ReadCallback read, JP2_Value read_user);
// The component count from the 'ihdr' of a JP2 file, else from the Csiz of a bare codestream's
// SIZ: 0, JP2_ERR_SHORT_STREAM or JP2_ERR_COMPONENT_COUNT.
int32_t JP2_Decompress_CountComponents(const uint8_t *bytes, uint32_t count, uint32_t *components,
                                       JP2_ReadCallback read, JP2_Value read_user);
int32_t JP2_Decompress_SizeHandle(uint64_t *size, uint32_t *components, const uint8_t *bytes,
                                  uint32_t count, JP2_ReadCallback read, JP2_Value read_user);
int32_t JP2_Decompress_InitHandle(uint8_t *block, uint64_t size, uint32_t components,
                                  JP2_Decompressor **decoder);

// Opens a decoder on the caller's callbacks: reads the first 64 KiB, counts the components,
// lays out the handle, walks the JP2 boxes and reads the main header, and keeps the main-header
// state that packet passes restore. 0 or a negative code; from the point the handle exists a
// failure leaves it in *handle_out for JP2_Decompress_Release.
int32_t JP2_Decompress_Open(JP2_Decompressor **handle_out, JP2_AllocCallback alloc_func,
                            JP2_Value alloc_user, JP2_FreeCallback free_func, JP2_Value free_user,
                            JP2_ReadCallback read_func, JP2_Value read_user);
// The same with another ceiling of live bytes (tests lower it).
int32_t JP2_Decompress_OpenLimited(JP2_Decompressor **handle_out, JP2_AllocCallback alloc_func,
                                   JP2_Value alloc_user, JP2_FreeCallback free_func,
                                   JP2_Value free_user, JP2_ReadCallback read_func,
                                   JP2_Value read_user, uint64_t ceiling);
// Releases every block the decoder holds except its handle block; each release clears what it
// freed, so a second run releases nothing twice.
void JP2_Decompress_ReleaseContents(JP2_Decompressor *decoder);
// Releases everything the decoder holds and its handle block.
int32_t JP2_Decompress_Release(JP2_Decompressor *decoder);
