// Images as streams of rows. The joiner never holds a whole image: it pulls
// rows from one source per tile and pushes the assembled rows into one sink.
//
// Each file format is one whole record (image_format, below) in a folder of
// its own under formats/: its name and extensions, the command-line options
// it takes, its structure walk, its reader and sink, and its share of the
// join's memory. format_registry.cc lists the records, one line each, so that
// another format is one more folder (its files, and a CMakeLists.txt that
// adds them; the build finds the folder) and one more line there, with its
// header's include; the program asks the registry and never names a
// format. A format the joiner only writes has a sink alone.
//
// A row is a row's pixels side by side, each pixel its channels' samples in
// channel order, in the program's own layout: every sample native-endian,
// whatever its file holds (a format's reader and sink convert at their
// edge: PNG's 16-bit samples are big-endian in the file). The joiner only
// moves whole pixels, so it never looks inside one.
#pragma once

#include "imaging/pixel_image.h"
#include "join/formats/print_resolution.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class byte_reader;
class job_pool;

// An image that cannot be read or written. what() names the file first:
// "view-0000-0001.png: not a PNG file".
struct image_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens a tile image for reading, a regular file only: a named pipe or a
// device would hang the join or feed it without end (document/regular_file.h).
// Returns nullptr with `reason` set (the system's words or "not a regular
// file") when it cannot.
std::FILE* open_image_file(const std::string& path, std::string& reason);

// The words of a library's exception for a message: "out of memory" for
// std::bad_alloc, whose what() names only the type.
std::string failure_words(const std::exception& error);

enum class sample_kind { uint8, uint16, half, float32, uint32 };

std::size_t sample_bytes(sample_kind kind);

// "8-bit", "16-bit", "half", "float", "uint".
const char* sample_kind_name(sample_kind kind);

struct channel_description {
  std::string name;  // PNG: "Y", "A", "R", "G", "B"; OpenEXR: as in the file
  sample_kind kind;
};

bool operator==(const channel_description& a, const channel_description& b);

// What a format keeps of tile (0, 0) to describe the whole output: how to
// show its pixels (PNG's gAMA, cHRM, ...; OpenEXR's chromaticities, ...) and
// how it was stored. Only the format that made it reads inside it.
struct display_metadata {
  virtual ~display_metadata() = default;
  // What another tile says differently about how to show its pixels
  // ("gAMA", "chromaticities, whiteLuminance"), or an empty string when it
  // says the same.
  virtual std::string display_difference(const display_metadata& other) const = 0;
  // How large a pixel is in print (PNG's pHYs), when the tile says.
  virtual std::optional<print_resolution> resolution() const { return std::nullopt; }
  // The colour profile's bytes (PNG's iCCP, inflated), or none. Throws
  // image_error (without a file's name) when the tile's profile is damaged.
  virtual std::string icc_profile() const { return {}; }
  // The pixels are marked sRGB without a profile (PNG's sRGB chunk).
  virtual bool marked_srgb() const { return false; }
};

struct image_description {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<channel_description> channels;  // in a pixel's byte order
  // Rows come only after the whole image is decoded (PNG's Adam7): the
  // source then holds the whole image in memory.
  bool interlaced = false;
  // The rows the decoder holds at once (OpenEXR: a line block, or a row of
  // tiles), each as wide as the image: what an open decoder costs.
  int32_t block_rows = 1;
  std::shared_ptr<const display_metadata> display;
  // Display data of the file that its own library finds invalid, left out
  // of `display` and so never copied: "gAMA".
  std::vector<std::string> invalid_display;
};

std::size_t pixel_bytes(const image_description& image);

// Copies `count` pixels of `bytes` each, packed in `from`, to to + x ×
// stride: how a stratified tile's row lands interleaved in an output row.
void scatter_pixels(const unsigned char* from, std::size_t count, std::size_t bytes,
                    unsigned char* to, std::size_t stride);

// "8-bit RGB", "16-bit grey and alpha", "half R, half G, float Z": for
// messages about kinds that differ.
std::string kind_text(const image_description& image);

class row_source {
 public:
  virtual ~row_source() = default;
  virtual const image_description& description() const = 0;
  // Decodes the next row (row 0 is the top) and puts the bytes of pixel x at
  // first + x × pixel_stride, so that a tile's pixels land straight at their
  // places in an output row. Throws image_error (a truncated or corrupt
  // file), naming the file.
  virtual void read_row(unsigned char* first, std::size_t pixel_stride) = 0;
};

class row_sink {
 public:
  virtual ~row_sink() = default;
  // The next `count` rows of the output, packed one after the other.
  // Throws image_error (a write that failed: disk full, ...).
  virtual void write_rows(const unsigned char* rows, std::size_t count) = 0;
  // After the last row: everything the format still has to write.
  virtual void finish() = 0;
  // What the user should know about the file being written, as a note
  // ("view.tif: BigTIFF, ..."), or nothing.
  virtual std::string note() const { return {}; }
};

// Refused before decoding, so that a small header claiming a huge image is
// an error and not an allocation.
struct image_limits {
  int64_t max_width = 1 << 24;
  int64_t max_height = 1 << 24;
  int64_t max_pixels = int64_t{1} << 34;
};

// What was asked of the output in one format's own terms (PNG: the deflate
// level and the row filter). Each format declares its record, derived from
// this, beside its sink.
struct format_options {
  virtual ~format_options() = default;
};

// The print's resolution asked for (--dpi), for every format that can say
// it; without it a sink keeps the tiles' own.
struct print_options : format_options {
  print_resolution resolution;
};

// Whether the print carries the view's location document: as the format
// does by default (a print file does, a web pyramid does not), never
// (--no-location), or always, whatever the format's default (--location).
enum class location_wish { by_default, left_out, asked };

// The records of every format that was asked something; a sink reads only
// its own format's record, and without one takes that format's defaults.
struct sink_options {
  std::vector<std::shared_ptr<format_options>> records;
  // The run's location document: a folder the output replaces must not
  // hold it or its tiles.
  std::string location_path;
  // The view's location document, its bytes as the run was read from them,
  // set by the join for every format alike (not copied: it may be a
  // megabyte or more, and the join's plan outlives the sink), or nullptr.
  const std::string* location = nullptr;
  location_wish location_choice = location_wish::by_default;

  // The location document a sink writes into its output, or nullptr: a
  // format that carries it by default (`carried_by_default`) unless it is
  // left out, any other only when it is asked for.
  const std::string* carried_location(bool carried_by_default) const {
    const bool carried = location_choice == location_wish::asked ||
                         (carried_by_default && location_choice == location_wish::by_default);
    return carried ? location : nullptr;
  }

  // The record of type Record, or nullptr.
  template <class Record>
  const Record* find() const {
    for (const auto& record : records) {
      if (const auto* found = dynamic_cast<const Record*>(record.get())) return found;
    }
    return nullptr;
  }

  // The record of type Record, made with its defaults when there is none:
  // where an option's reader puts what it read.
  template <class Record>
  Record& edit() {
    for (const auto& record : records) {
      if (auto* found = dynamic_cast<Record*>(record.get())) return *found;
    }
    auto made = std::make_shared<Record>();
    Record& kept = *made;
    records.push_back(std::move(made));
    return kept;
  }
};

// How an option's value is read and checked: its kind, in the manner of a
// declared argument with its type and range.
enum class option_kind {
  flag,   // a switch, given or not, no value
  whole,  // a whole decimal number from `low` to `high`
  words,  // one of `words`
  text,   // any text that `check` takes
};

// A word an option takes and what it stands for in the option's own terms
// (an enumerator's value). A word not shown is taken but never listed
// ("jpg" beside "jpeg").
struct option_word {
  const char* word;
  int value;
  bool shown = true;
};

// An option's value once read and checked: the number (whole) or the
// word's value (words), and the text as given.
struct option_value {
  long number = 0;
  std::string text;
};

// One command-line option, declared once: its name, its argument, its
// kind and range, and its help. Plain pointers and numbers, so that a
// declaration is a constant, made while compiling (constexpr), and the
// program runs no code to make it. The reader and its refusal come from the
// declaration (read_option_value), and so does its --help entry.
struct option_declaration {
  const char* name = "";           // without the dashes: "level"
  char short_name = 0;             // 'j', or 0 for a long option only
  const char* argument = nullptr;  // "N" in the help; null for a switch
  option_kind kind = option_kind::flag;
  // What the value is, for the refusal: "invalid deflate level '10' (0 to 9)".
  const char* what = "";
  // A whole number's range, and the words said before it in the refusal
  // ("a whole number from "), or none ("0 to 9").
  long low = 0;
  long high = 0;
  const char* range_words = "";
  // The words it takes, `word_count` of them (an array that outlives it).
  const option_word* words = nullptr;
  std::size_t word_count = 0;
  // A text's check: the whole refusal, or an empty string when taken.
  std::string (*check)(const std::string& value) = nullptr;
  // --help's words after the option's name, one line after another (the
  // lines without their indent), with {low}, {high} and {default} for the
  // declaration's, and, for an option that formats take, {formats} for the
  // formats that take it and {defaults} for their defaults ("6 for a PNG").
  const char* help = "";
  // The value taken when it is not given, as it would be written on the
  // command line, or ""; a format that takes the option may state its own.
  const char* default_value = "";

  // An option that takes one of `list`'s words: its kind, words and their
  // count, the count taken from the list itself.
  template <std::size_t count>
  constexpr void take_words(const option_word (&list)[count]) {
    kind = option_kind::words;
    words = list;
    word_count = count;
  }
};

// Reads `value` as `option` declares into `read`. Returns the refusal
// ("invalid deflate level '10' (0 to 9)"), or an empty string.
std::string read_option_value(const option_declaration& option, const std::string& value,
                              option_value& read);

// A command-line option a format takes, and where its value goes in the
// format's record. Formats may share an option (shared_options.h); each
// stores it in its own record.
struct format_option {
  const option_declaration* declared = nullptr;
  // Puts a value read into the format's record in `options`.
  void (*store)(const option_value& value, sink_options& options) = nullptr;
  // The format's default, as it would be written, stored while the command
  // line is read when the option is not given; empty when it is the
  // declaration's, or when it is known only from the tiles (the sink's).
  const char* default_value = "";
  // How {formats} names this format in the option's help ("JPEG and
  // WebP"); null: the record's name.
  const char* help_name = nullptr;
};

// The entry of `option` in a format's record: `store` puts its value in the
// format's record, `default_value` is the format's own default, if any.
// Constant, so that a format's list of them is data, made by no code.
constexpr format_option taking(const option_declaration& option,
                               void (*store)(const option_value& value, sink_options& options),
                               const char* default_value = "", const char* help_name = nullptr) {
  format_option entry;
  entry.declared = &option;
  entry.store = store;
  entry.default_value = default_value;
  entry.help_name = help_name;
  return entry;
}

// A format's whole record, built in its folder by a function that sets each
// member by name (png_format.cc's png_record()); a member left out keeps
// its default here: null or none, the format does not do that.
struct image_format {
  const char* name = "";  // "PNG"
  // Its file names' endings, lower case: ".tif", ".tiff".
  std::vector<const char*> extensions;
  // The extension of the format of the tiles this output is joined from.
  const char* tile_extension = "";
  // The options it takes, in the order its help lists those no format
  // before it took; a format that takes none is asked none.
  std::vector<format_option> options;
  // The reason a file's bytes are no whole, well-formed file of this
  // format, told from its structure alone (image_structure.h), or an empty
  // string. Null for a format the joiner writes only.
  std::string (*structure_problem)(byte_reader& file) = nullptr;
  // Opens the file and reads its header. Throws image_error: missing,
  // unreadable, not this format, or a kind the joiner cannot assemble.
  // Null for a format the joiner writes only.
  std::unique_ptr<row_source> (*open_source)(const std::string& path,
                                             const image_limits& limits) = nullptr;
  // Writes the output into `fd` (left open). `path` is for messages only.
  // `output` has the output's size and the tiles' channels and display.
  // The sink may queue its jobs on `pool` (the join's threads, -j), beside
  // the tiles' decoding; the pool outlives the sink.
  std::unique_ptr<row_sink> (*create_sink)(int fd, const std::string& path,
                                           const image_description& output,
                                           const sink_options& options,
                                           job_pool& pool) = nullptr;
  // Its share of a join's peak memory, worked out from the headers alone
  // (join_memory.h adds the shares up): its library loaded, once a join;
  uint64_t library_bytes = 0;
  // one open decoder of `tile`, its state and row buffers (null for a
  // format the joiner writes only);
  uint64_t (*decoder_bytes)(const image_description& tile) = nullptr;
  // the sink of `output` on `threads` threads, with the options asked of
  // it: what it holds in flight and its encoders' state.
  uint64_t (*encoder_bytes)(const image_description& output, unsigned threads,
                            const sink_options& options) = nullptr;
  // What --help says of it besides its options: `usage` its operand in the
  // usage line ("output.png"), or null when `usage_line` gives a line of
  // its own; `paragraph` a closing paragraph, or null.
  const char* usage = nullptr;
  const char* usage_line = nullptr;
  const char* paragraph = nullptr;
  // The refusal of options read that don't go together, or with the
  // output `path` (a name the format takes in part only), or an empty
  // string. Null when the options always go.
  std::string (*options_problem)(const std::string& path, const sink_options& options) = nullptr;
  // The output is a folder of files that the sink writes and puts in place
  // itself when it finishes: it gets no file, fd is -1.
  bool writes_folder = false;
  // It is joined from tiles of any format the joiner reads (--tiles), not
  // only from those of tile_extension, its default.
  bool joined_from_any = false;
  // Examines what stands at the names the output writes besides `path`
  // (which the join examines itself) before any document or tile is read,
  // and refuses it (image_error naming `path`); `location_path` is the
  // run's location document. Null when the output is one file.
  void (*check_target)(const std::string& path, const std::string& location_path) = nullptr;
  // Stores the defaults that depend on the output `path` (a pyramid's tile
  // size) for the options not given, once, while the command line is read
  // and after options_problem. Null when there are none.
  void (*resolve_defaults)(const std::string& path, sink_options& options) = nullptr;
  // The image as this format's file in memory, for the formats whose
  // outputs hold other images' files (the pyramid's tiles). Throws
  // image_error (without a file's name) when it cannot. Null for a format
  // that does not encode to memory.
  std::string (*encode_image)(const pixel_image& image) = nullptr;
};

// The format of files ending in `extension` (".png") that encodes images to
// memory, or nullptr: how one format's output holds another's files without
// naming its folder. The registry (format_registry.cc) answers it.
const image_format* memory_encoder_for(const char* extension);

// Whether the format takes the command-line option `name` ("level").
bool takes_option(const image_format& format, const std::string& name);

// The ending of `path` that names `format`, as written there (".PNG" for
// a.PNG), or an empty string when none does.
std::string extension_in(const std::string& path, const image_format& format);

// "a", "a or b", "a, b or c": a list in a message.
std::string or_list(const std::vector<std::string>& items);
