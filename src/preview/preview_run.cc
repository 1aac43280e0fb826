/*
 * Reads a run's grid, then each tile's own document, and carries the offset measured there back to
 * view units through the grid's matrix.
 */
#include "preview/preview_run.h"

#include "document/key_value_document.h"
#include "tiling/tile_run.h"

preview_run read_preview_run(const std::string& location_path) {
  const tile_run run = read_tile_run(location_path);
  preview_run preview;
  static_cast<tile_grid&>(preview) = run.grid;
  preview.location_path = location_path;
  preview.ignored_documents = static_cast<long long>(run.ignored_documents);
  // Widened before multiplying: an int32_t product would overflow from factor 46341.
  preview.tiles.reserve(static_cast<std::size_t>(run.grid.factor) *
                        static_cast<std::size_t>(run.grid.factor));
  // Rows outermost: the margin numbering takes row i's first tile at index i × factor.
  for (int32_t row = 0; row < run.grid.factor; ++row) {
    for (int32_t column = 0; column < run.grid.factor; ++column) {
      const std::string path = tile_path(run, row, column, ".wzr");
      const view_point centre =
          view_units_of(run.grid.matrix, measured_offset(run, read_key_values(path), path));
      preview.tiles.push_back({row, column, centre.x, centre.y});
    }
  }
  return preview;
}
