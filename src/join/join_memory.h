// The peak memory of a join, worked out from the headers before the first
// row is decoded, so that a tile claiming a huge image (or a tiling that
// keeps too many decoders open) is refused with figures instead of running
// the machine out of memory part way. The figures follow the pipeline's
// buffers one by one; each format gives its own share (image_format), and
// the constants beside them were measured (bench/).
#pragma once

#include "join/formats/image_format.h"
#include "tiling/tile_geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct join_memory_inputs {
  tiling_kind tiling = tiling_kind::adjacent;
  int32_t factor = 1;  // N
  // Tile (0, 0) as its reader describes it (size, channels, the rows its
  // decoder holds at once), and the output as its sink is given it.
  image_description tile;
  image_description output;
  // Each gives its own share: the tiles' reader, the output's sink.
  const image_format* tile_format = nullptr;
  const image_format* output_format = nullptr;
  // Adjacent tiling: the most interlaced PNG tiles in one row of tiles (each
  // is decoded whole while its row of tiles is open). Stratified tiling
  // refuses interlaced tiles.
  int32_t interlaced_in_a_row = 0;
  unsigned threads = 1;
  // What was asked of the output (its tile size, ...), and the view's
  // location document (options.location) that the output may carry.
  sink_options options;
  int32_t shrink = 1;  // --shrink; `output` is the shrunk print
  std::size_t band_bytes = std::size_t{32} << 20;
};

struct join_memory {
  uint64_t base = 0;         // the program and its libraries
  uint64_t decoders = 0;     // the open decoders' states and row buffers
  uint64_t whole_tiles = 0;  // interlaced tiles decoded whole
  uint64_t band = 0;         // the output rows filled at once, two bands
  uint64_t output = 0;       // the output's encoder: strips in flight, tables
  uint64_t shrink = 0;       // --shrink's joined rows held and shrunk rows
  // The location document's copies at once, the most of: while the run's
  // documents are read (run_reading_copies, and below 32 MiB one the
  // allocator keeps resident), or while the output is written
  // (the join's own bytes, and the output format's copies, its share with
  // the document less its share without).
  uint64_t location = 0;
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
