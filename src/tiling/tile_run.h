// A run of wztile read back from its documents: the view's location document
// and the tile documents written next to it. Programs that work on a run's
// tiles (the joiner, the preview) never count files to find N: tile (0, 0),
// which every run writes, gives N and the tiling, and then every tile of the
// N × N must carry exactly the Zoom, Re and Im texts that wztile writes for
// this view, N and tiling. Documents of an earlier, larger run (indices of N
// or more) are only counted.
#pragma once

#include "document/key_value_document.h"
#include "numeric/precise.h"
#include "tiling/tile_geometry.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// A run whose documents do not describe one tiling of the view. what() names
// the file first: "view-0001-0002.wzr: Re is not ...".
struct tile_run_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reading a run holds its location document at most this many times at
// once (its bytes, kept, and a tile's location document read and parsed
// beside the view's parsed): a memory budget counts them.
constexpr uint64_t run_reading_copies = 4;

struct tile_run {
  std::string location_path;  // the view's .wzr, as given
  // Its bytes as they were read and checked, which the joiner carries in
  // the print.
  std::string location_document;
  std::string output_base;    // make_output_base(location_path)
  // N, the image size of every tile (tile (0, 0)'s ImageWidth and
  // ImageHeight), the view matrix and the tiling. With N = 1 the tiling
  // is whichever the documents suggest; both give the same single image.
  tile_grid grid;
  zoom_float Zoom;  // the view's, parsed as wztile parses it
  coord_float Re;   // at the working precision that wztile used for N
  coord_float Im;
  // Tile documents (.wzs and .wzr) named like this run's but with a row or
  // column of N or more: left by an earlier run with a larger N.
  std::size_t ignored_documents = 0;
};

// N and the tiling, as tile (0, 0)'s location document tells them for the
// view's (`view`, its Zoom parsed as view_zoom, finite and non-zero): an
// adjacent tile has N times the view's Zoom, a stratified one (and the one
// tile of N = 1) the view's Zoom text and a centre moved by a fraction of a
// pixel, which gives N. Reads no file and sets no precision. Throws
// tile_run_error naming the document that fits no tiling.
struct inferred_tiling {
  tiling_kind tiling;
  int32_t factor;
};

inferred_tiling infer_tiling(const key_value_list& view, const std::string& view_path,
                             const zoom_float& view_zoom, const key_value_list& first,
                             const std::string& first_path, const view_matrix& matrix,
                             int32_t image_height);

// Reads the view's document, tile (0, 0)'s two documents and the location
// document of every tile of the run; counts the documents of other runs.
// Sets working_precision() to the run's. Throws document_error when a
// document cannot be read and tile_run_error when the documents are not one
// run of wztile on this view.
tile_run read_tile_run(const std::string& location_path);

// Regenerates every tile's two documents as wztile writes them for this run
// and compares them with the files key by key: the location documents from
// the view's, the settings documents from tile (0, 0)'s (the view's own is
// not beside the run), which wztile writes alike for every tile but for
// JitterSeed. A key that places or sizes the render (Zoom, Re, Im,
// RotateAngle, StretchAngle, StretchAmount; ImageWidth, ImageHeight,
// JitterScale, JitterSeed) must match byte for byte: else tile_run_error
// names the document and the key. A document that cannot be read (a
// missing .wzs) throws document_error. Returns a note that names the
// documents and the other keys that differ (an artist may raise Iterations
// for one tile on purpose), or an empty string when none do.
std::string check_tile_documents(const tile_run& run);

// "adjacent", "stratified", or "one tile" when N = 1.
std::string tiling_name(const tile_run& run);

// The tiling and N as messages give them: "adjacent tiling, N = 3",
// "stratified tiling, N = 40", or "one tile" when N = 1.
std::string tiling_description(const tile_run& run);

// The path of a tile's file: a document (".wzs", ".wzr") or an image
// (".png", ".exr").
std::string tile_path(const tile_run& run, int32_t row, int32_t column,
                      const std::string& extension);

// (tile − view centre) × Zoom, for Re and Im, as doubles: where a tile
// document puts its centre, in the view's units rotated and stretched by the
// view matrix (tile_offset's result for a tile of this run). The differences
// are taken at enough bits that only the final product is rounded to a
// double. Throws tile_run_error when a text is not a finite number.
tile_offsets measured_offset(const tile_run& run, const key_value_list& tile_location,
                             const std::string& tile_location_path);
