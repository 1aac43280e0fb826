#include "preview/backdrop.h"

#include "document/regular_file.h"
#include "document/text_coding.h"
#include "preview/picture_file.h"
#include "preview/picture_resize.h"
#include "preview/preview_error.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Larger files are refused unread: a picture of 2^26 pixels compresses to
// far less.
constexpr off_t largest_file = off_t{1} << 28;

std::string read_picture_file(const std::string& path) {
  std::string reason;
  struct stat status {};
  const int fd = open_regular_file(path, reason, &status);
  if (fd < 0) throw preview_error(path + ": " + reason);
  if (status.st_size > largest_file) {
    ::close(fd);
    throw preview_error(path + ": larger than 256 MiB, too large for a preview");
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, &bytes[done], bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const std::string why = got < 0 ? std::strerror(errno) : "the file shrank while read";
      ::close(fd);
      throw preview_error(path + ": " + why);
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

// A picture has the view's aspect when one of its sides is the other's at
// the view's aspect, rounded to a whole pixel either way: a 1920 × 1080
// view's picture may be 100 × 56 (56.25).
bool same_aspect(int64_t width, int64_t height, int64_t view_width, int64_t view_height) {
  const double height_at_aspect = static_cast<double>(width) * view_height / view_width;
  const double width_at_aspect = static_cast<double>(height) * view_width / view_height;
  return std::fabs(height_at_aspect - height) < 1.0 || std::fabs(width_at_aspect - width) < 1.0;
}

}  // namespace

picture_size backdrop_size(view_frame frame) {
  return {std::max<int32_t>(1, static_cast<int32_t>(std::lround(frame.width))),
          std::max<int32_t>(1, static_cast<int32_t>(std::lround(frame.height)))};
}

std::string data_uri(const char* media_type, const std::string& bytes) {
  return std::string("data:") + media_type + ";base64," + base64_text(bytes);
}

std::string backdrop_from_file(const std::string& path, int32_t view_width, int32_t view_height,
                               picture_size size) {
  const std::string bytes = read_picture_file(path);
  const picture_kind kind = picture_kind_of(bytes, path);
  const rgba_picture picture = decode_picture(bytes, kind, path);
  if (!same_aspect(picture.width, picture.height, view_width, view_height)) {
    throw preview_error(path + ": " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels, not the aspect of the view (" +
                        std::to_string(view_width) + " x " + std::to_string(view_height) +
                        "): give a picture of the whole view");
  }
  if (picture.width <= size.width && picture.height <= size.height) {
    if (picture.converted) return data_uri("image/png", encode_png(picture));
    return data_uri(media_type(kind), bytes);
  }
  // Larger on either side: shrunk to the frame, a side already no larger
  // kept (they differ by a pixel's rounding at most).
  return data_uri("image/png",
                  encode_png(shrink_picture(picture, std::min(size.width, picture.width),
                                            std::min(size.height, picture.height))));
}
