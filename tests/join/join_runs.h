// Running the built wztile-join on runs that the built wztile made, for the
// joiner's end-to-end tests of every format.
#pragma once

#include "run_tool.h"
#include "tile_documents.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

enum class tiles { adjacent, stratified };

// Where pixel (y, x) of tile (r, c) belongs in the final image: the output
// pixel that samples the same point of the view, from the renderer's
// sampling convention (sampling_convention.h, independent of the joiner's
// code).
std::pair<int64_t, int64_t> final_place(tiles t, int n, int w, int h, int r, int c, int y,
                                        int x);

// wztile-join with these arguments in `dir`.
run_result join(const std::filesystem::path& dir, const std::vector<std::string>& args,
                rlim_t file_size_limit = RLIM_INFINITY);

// Runs wztile-join with `args` in `dir` and expects it refused: status 1,
// `message` its whole standard error, nothing on standard output, and
// every file in `dir` as it was before, byte for byte.
void expect_join_refused(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::string& message);

// The path of the built wztile-join.
const std::string& join_binary();

// Runs the built wztile on view.wzs (tiles of w × h) and view.wzr in `dir`.
void make_documents(const std::filesystem::path& dir, int w, int h, const pairs& location,
                    int n, tiles t);

// Nothing but these names in the directory: no temporary file left.
void expect_only(const std::filesystem::path& dir, std::vector<std::string> names);

// view.wzs, view.wzr and every tile's file with each extension.
std::vector<std::string> run_files(int n, const std::vector<const char*>& extensions);
