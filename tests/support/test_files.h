// Whole files as bytes, for tests and fuzz targets alike.
#pragma once

#include <filesystem>
#include <string>

// The bytes of the file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Creates or truncates the file with exactly these bytes; throws
// std::runtime_error when it cannot be written.
void write_file(const std::filesystem::path& path, const std::string& bytes);
