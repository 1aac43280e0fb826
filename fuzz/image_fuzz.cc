// The tile image readers (PNG and OpenEXR) on arbitrary bytes, each input
// given to both as a file. Properties: opening and reading every row either
// succeeds or throws image_error, nothing else; an image that opens is
// within the limits set before decoding, so a small header claiming a huge
// image is refused instead of allocated; an OpenEXR file opens only when the
// joiner's header check passed it; nothing leaks past libpng's long jumps
// (the leak checker of the fuzz build would report it).
#include "fuzz_support.h"
#include "join/formats/exr/exr_format.h"
#include "join/formats/format_registry.h"
#include "join/formats/image_format.h"
#include "join/formats/image_structure.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Small, so that every input decodes in a few milliseconds.
image_limits fuzz_limits() {
  image_limits limits;
  limits.max_width = 1024;
  limits.max_height = 1024;
  limits.max_pixels = 1 << 18;
  return limits;
}

void read_whole(const image_format& format, const std::string& path, std::string_view input) {
  // The joiner and --missing give a reader only files whose structure walk
  // passed (every chunk inside the file, and so on): libpng itself would
  // churn through gigabytes on a chunk that claims more bytes than the file
  // holds before it meets the end.
  if (!image_structure_problem(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                               format)
           .empty()) {
    return;
  }
  const image_limits limits = fuzz_limits();
  try {
    const std::unique_ptr<row_source> source = format.open_source(path, limits);
    // The OpenEXR library only ever sees files whose header passed the
    // joiner's own check.
    if (&format == &exr_format_record &&
        !check_exr_header(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                          limits)
             .empty()) {
      property_failed("an OpenEXR file opened although its header check failed", input);
    }
    const image_description& image = source->description();
    if (image.width < 1 || image.height < 1 || image.width > limits.max_width ||
        image.height > limits.max_height ||
        int64_t{image.width} * image.height > limits.max_pixels || pixel_bytes(image) == 0) {
      property_failed(std::string(format.name) + " opened an image outside the limits", input);
    }
    // Every other row spread out, as stratified tiling reads them.
    const std::size_t bytes = pixel_bytes(image);
    std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * bytes * 2);
    for (int32_t y = 0; y < image.height; ++y) {
      source->read_row(row.data(), y % 2 == 0 ? bytes : 2 * bytes);
    }
  } catch (const image_error&) {
    // A clean refusal.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A file in memory: the readers open paths, as the joiner gives them.
  const int fd = memfd_create("tile", MFD_CLOEXEC);
  if (fd < 0) property_failed("memfd_create failed", input);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) property_failed("writing the input failed", input);
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (const char* extension : {".png", ".exr"}) {
    read_whole(*format_for_path(extension), path, input);
  }
  close(fd);
  return 0;
}
