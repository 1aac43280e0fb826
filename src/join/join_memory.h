// The peak memory of a join, worked out from the headers before the first
// row is decoded, so that a tile claiming a huge image (or a tiling that
// keeps too many decoders open) is refused with figures instead of running
// the machine out of memory part way. The figures follow the pipeline's
// buffers one by one; the constants beside them were measured (bench/).
#pragma once

#include "tiling/tile_geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct join_memory_inputs {
  tiling_kind tiling = tiling_kind::adjacent;
  int32_t factor = 1;  // N
  int64_t tile_width = 0;
  int64_t tile_height = 0;
  std::size_t pixel_bytes = 0;  // a decoded pixel, as the output holds it
  bool tiles_png = true;        // else OpenEXR
  // OpenEXR tiles: the rows the library decodes at once (a line block, or
  // a row of tiles).
  int64_t tile_block_rows = 1;
  // Adjacent tiling: the most interlaced PNG tiles in one row of tiles (each
  // is decoded whole while its row of tiles is open). Stratified tiling
  // refuses interlaced tiles.
  int32_t interlaced_in_a_row = 0;
  bool output_png = true;        // else OpenEXR
  int64_t output_block_rows = 16;  // OpenEXR output: lines per block
  unsigned threads = 1;
  std::size_t band_bytes = std::size_t{32} << 20;
};

struct join_memory {
  uint64_t base = 0;         // the program and its libraries
  uint64_t decoders = 0;     // the open decoders' states and row buffers
  uint64_t whole_tiles = 0;  // interlaced tiles decoded whole
  uint64_t band = 0;         // the output rows filled at once
  uint64_t output = 0;       // the output's encoder: strips in flight, tables
  uint64_t total() const;
};

join_memory estimate_join_memory(const join_memory_inputs& inputs);

// Decoders open at once: one row of tiles (adjacent) or all N × N
// (stratified).
uint64_t open_decoders(const join_memory_inputs& inputs);

// "12 KiB", "3.4 MiB", "1.6 GiB": binary units, as --memory reads them.
std::string memory_text(uint64_t bytes);

// A size as --memory takes it: a number of bytes, whole or with decimals,
// with K, M, G or T (powers of 1024) after it, alone or as KB, KiB...
// False when the text is no such size, or 0.
bool parse_memory_size(const std::string& text, uint64_t& bytes);

// Half the physical memory: the default budget.
uint64_t default_memory_budget();
