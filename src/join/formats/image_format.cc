/*
 * Gives the formats what they share: opening a tile's file, sizing and naming samples, spreading
 * packed pixels over a row, checking option values and wording messages. Nothing is kept between
 * calls. A refusal comes back as text, with an empty string for a value taken, and
 * read_option_value builds its list of words with or_list. The sample kinds' sizes add up to a
 * pixel's size, and their names make up the text that describes an image.
 */
#include "join/formats/image_format.h"

#include "cli/gnu_options.h"
#include "document/path_parts.h"
#include "document/regular_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

std::FILE* open_image_file(const std::string& path, std::string& reason) {
  const int fd = open_regular_file(path, reason);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  // fdopen owns the descriptor only once it succeeds, so a failure leaves it to be closed here.
  // The reason is taken first, because close may change errno.
  if (file == nullptr) {
    reason = std::strerror(errno);
    close(fd);
  }
  return file;
}

// The cast also matches classes derived from std::bad_alloc, such as std::bad_array_new_length.
std::string failure_words(const std::exception& error) {
  return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? "out of memory" : error.what();
}

std::size_t sample_bytes(sample_kind kind) {
  switch (kind) {
    case sample_kind::uint8: return 1;
    case sample_kind::uint16: return 2;
    case sample_kind::half: return 2;
    case sample_kind::float32: return 4;
    case sample_kind::uint32: return 4;
  }
  return 0;
}

const char* sample_kind_name(sample_kind kind) {
  switch (kind) {
    case sample_kind::uint8: return "8-bit";
    case sample_kind::uint16: return "16-bit";
    case sample_kind::half: return "half";
    case sample_kind::float32: return "float";
    case sample_kind::uint32: return "uint";
  }
  return "?";
}

bool operator==(const channel_description& a, const channel_description& b) {
  return a.name == b.name && a.kind == b.kind;
}

namespace {

// A copy of a size known when compiling is a plain load and store, not a
// call: that matters at 350 million pixels.
template <std::size_t Bytes>
void scatter_fixed(const unsigned char* from, std::size_t count, unsigned char* to,
                   std::size_t stride) {
  // With Bytes 3 and a stride of 12, pixel 2 is read at byte 6 and written at byte 24. The 9 bytes
  // between two pixels stay untouched, so other tiles can fill them. The two buffers must not
  // overlap.
  for (std::size_t x = 0; x < count; ++x) std::memcpy(to + x * stride, from + x * Bytes, Bytes);
}

}  // namespace

void scatter_pixels(const unsigned char* from, std::size_t count, std::size_t bytes,
                    unsigned char* to, std::size_t stride) {
  // These sizes cover one to four channels of 8-bit or 16-bit samples; any other, such as 16 bytes
  // for four floats, gives the same result through the general loop.
  switch (bytes) {
    case 1: return scatter_fixed<1>(from, count, to, stride);
    case 2: return scatter_fixed<2>(from, count, to, stride);
    case 3: return scatter_fixed<3>(from, count, to, stride);
    case 4: return scatter_fixed<4>(from, count, to, stride);
    case 6: return scatter_fixed<6>(from, count, to, stride);
    case 8: return scatter_fixed<8>(from, count, to, stride);
    default:
      for (std::size_t x = 0; x < count; ++x) std::memcpy(to + x * stride, from + x * bytes, bytes);
  }
}

// Samples are packed without padding: half R, half G and float Z make 2 + 2 + 4 = 8 bytes.
std::size_t pixel_bytes(const image_description& image) {
  std::size_t bytes = 0;
  for (const channel_description& channel : image.channels) bytes += sample_bytes(channel.kind);
  return bytes;
}

std::string kind_text(const image_description& image) {
  // Integer samples of one depth read as PNG says them: "16-bit RGBA".
  bool integer_samples = !image.channels.empty();
  // One channel of another kind, or with a longer name, rules out the short form: 8-bit R beside
  // 16-bit G reads "8-bit R, 16-bit G".
  for (const channel_description& channel : image.channels) {
    integer_samples = integer_samples && channel.kind == image.channels[0].kind &&
                      (channel.kind == sample_kind::uint8 || channel.kind == sample_kind::uint16) &&
                      channel.name.size() == 1;
  }
  if (integer_samples) {
    std::string names;
    for (const channel_description& channel : image.channels) names += channel.name;
    // PNG's grey images have one channel a user knows as grey, not as Y.
    if (names == "Y") names = "grey";
    if (names == "YA") names = "grey and alpha";
    return std::string(sample_kind_name(image.channels[0].kind)) + " " + names;
  }
  std::string text;
  for (const channel_description& channel : image.channels) {
    if (!text.empty()) text += ", ";
    text += std::string(sample_kind_name(channel.kind)) + " " + channel.name;
  }
  return text.empty() ? "no channels" : text;
}

// The text is stored before the value is judged, so `read` is filled in part even on a refusal:
// look at the returned string first.
std::string read_option_value(const option_declaration& option, const std::string& value,
                              option_value& read) {
  read.text = value;
  const std::string refused = std::string("invalid ") + option.what + " '" + value + "' (";
  switch (option.kind) {
    case option_kind::flag:
      return {};
    case option_kind::whole:
      if (read_whole_number(value, option.low, option.high, read.number)) return {};
      // Closes the parenthesis that `refused` opened: range 0 to 9 with no range words ends in "(0
      // to 9)".
      return refused + option.range_words + std::to_string(option.low) + " to " +
             std::to_string(option.high) + ")";
    case option_kind::words: {
      std::vector<std::string> shown;
      for (std::size_t i = 0; i < option.word_count; ++i) {
        const option_word& word = option.words[i];
        // A word that is not shown still matches here; it is only kept out of the refusal's list.
        if (value == word.word) {
          read.number = word.value;
          return {};
        }
        if (word.shown) shown.push_back(word.word);
      }
      return refused + or_list(shown) + ")";
    }
    case option_kind::text:
      return option.check != nullptr ? option.check(value) : std::string();
  }
  return {};
}

bool takes_option(const image_format& format, const std::string& name) {
  for (const format_option& option : format.options) {
    if (name == option.declared->name) return true;
  }
  return false;
}

std::string extension_in(const std::string& path, const image_format& format) {
  for (const char* extension : format.extensions) {
    // Cut from the path itself to keep its case: for "a.PNG" and ".png", substr(5 - 4) gives
    // ".PNG". The match just made ensures the path is long enough.
    if (ends_with_folded(path, extension)) return path.substr(path.size() - std::strlen(extension));
  }
  return {};
}

std::string or_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Only the last item gets " or ": three items join as "a", ", b", " or c". A single item
    // stands alone, and an empty list gives an empty string.
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

