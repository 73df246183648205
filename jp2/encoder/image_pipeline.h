// One image through the encoder: the image workspace (row buffers, coding tree, write buffer),
// the size and layer budgets, and the tile driver that pulls a tile's rows, codes them, shapes
// its layers and writes its tile-part. JP2_Compress_Image and the line drivers are built from
// these stages; the coding harness of the tests drives the same stages.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Bytes of the image workspace: validation and row buffers, coding tree, write buffer. Returns
// 0 or the first validation or sizing error.
int32_t JP2_Compress_SizeWorkspace(JP2_Compressor *compressor, uint64_t *size);
// Lays out a zeroed workspace block of the size above: row buffers, coding tree, write buffer.
int32_t JP2_Compress_InitWorkspace(JP2_Compressor *compressor, void *block);
// Sizes, allocates, zeroes and lays out the workspace and gives it to the handle.
int32_t JP2_Compress_StartWorkspace(JP2_Compressor *compressor);
// Releases the line states and coding buffers of every tile, the coded-byte pool and the
// workspace; the stream then holds no buffer and nothing buffered. The first free status.
int32_t JP2_Compress_ReleaseWorkspace(JP2_Compressor *compressor);

// Sets the ROI up-shift of every tile-component to its largest Mb; JP2_ERR_ROI_SHIFT above 15.
int32_t JP2_Compress_SetRoiShifts(JP2_Compressor *compressor);
// The size target: every tile's byte budget from the target, the main header length M and
// the tile-part header lengths. *last_header receives the header length of the last tile.
// JP2_ERR_TARGET_TOO_SMALL when the target cannot hold the headers and one byte per non-empty
// precinct and layer.
int32_t JP2_Compress_SizeBudgets(JP2_Compressor *compressor, uint32_t main_length,
                                 uint32_t *last_header);
// The layer budgets of tile t from its byte budget and the tile-part header length H.
void JP2_Compress_LayerBudgets(JP2_Compressor *compressor, uint32_t t, uint32_t header_length);
// Non-empty precincts of tile t over all components and resolutions.
uint64_t JP2_Compress_CountPrecincts(const JP2_Image *image, uint32_t t);

// Stages of one tile. Open: line states of every component, then coding buffers (on failure
// what was made is released). PullRows: every row of the tile through the row callback and
// JP2_Compress_TakeLine. Allocate: clears layers 1.. of every code-block and runs rate
// control; without a size target the last layer then holds every pass. Emit: packet headers,
// tile-part header at the end of the output, packets; *header receives the tile-part header
// length. Close: releases the tile's line states and buffers.
int32_t JP2_Compress_OpenTile(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Compress_PullRows(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Compress_AllocateTile(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Compress_EmitTile(JP2_Compressor *compressor, uint32_t t, uint32_t *header);
int32_t JP2_Compress_CloseTile(JP2_Compressor *compressor, uint32_t t);
// All stages of tile t with the layer budgets in between; H is the previous tile-part header
// length and receives this tile's. On any error the tile is closed and the error returned.
int32_t JP2_Compress_CodeTile(JP2_Compressor *compressor, uint32_t t, uint32_t *header_length);

// The work of JP2_Compress_Image after the handle check.
int32_t JP2_Compress_RunImage(JP2_Compressor *compressor);
// The line drivers after the handle check.
int32_t JP2_Compress_RunBeginLines(JP2_Compressor *compressor);
int32_t JP2_Compress_RunPushLine(JP2_Compressor *compressor, const void *row, int32_t component,
                                 uint32_t y);
int32_t JP2_Compress_RunFinishLines(JP2_Compressor *compressor);
