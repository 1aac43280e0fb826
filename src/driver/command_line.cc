// The entry of the tool: the command line, the two documents and the views
// that cannot be tiled. Every failure of a run is printed here, once.
#include "driver/command_line.h"

#include "cli/program_messages.h"
#include "document/key_value_document.h"
#include "driver/tile_job_setup.h"
#include "tiling/view_refusals.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Standard error is the tool's only output; each message is flushed whole.
void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// One message line: the text, a line feed, a flush.
void write_line(const std::string& text) { write_stderr(text + "\n"); }

struct factor_reading {
  bool in_range;
  int32_t value;  // as atoi gives it, when in_range
};

// The factor as atoi converts it. atoi leaves values outside int undefined, so
// the leading number is read with strtol and its range tested.
factor_reading read_factor(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    return {false, 0};
  }
  return {true, static_cast<int32_t>(value)};
}

bool read_mode_switch(const std::string& text, tiling_mode& mode) {
  if (text == "--auto") {
    mode = tiling_mode::automatic;
  } else if (text == "--adjacent") {
    mode = tiling_mode::adjacent;
  } else if (text == "--stratify") {
    mode = tiling_mode::stratified;
  } else {
    return false;
  }
  return true;
}

// Loads both documents, refuses the views whose fields the tiler cannot
// carry over into tiles, and runs the tiling. Every failure is thrown and
// printed by the caller.
void load_and_tile(const std::string& settings_path, const std::string& location_path,
                   int32_t factor, tiling_mode mode) {
  constexpr tiling_error::ending blank_line = tiling_error::ending::blank_line;
  key_value_list settings = read_key_values(settings_path);
  // Checked before the location document is even opened.
  const std::string settings_reason = settings_refusal(settings);
  if (!settings_reason.empty()) throw tiling_error(settings_reason, blank_line);
  key_value_list location = read_key_values(location_path);
  const std::string location_reason = location_refusal(location);
  if (!location_reason.empty()) throw tiling_error(location_reason, blank_line);
  run_tiling(settings, location, factor, mode, location_path);
}

}  // namespace

int run_command_line(int argc, char** argv) {
  if (argc < 1) {
    write_stderr("usage: ");
    return 1;
  }
  const std::string program = argv[0];
  if (argc != 4 && argc != 5) {
    write_line("usage: " + program +
               " settings.wzs parameter.wzr factor "
               "[--auto|--adjacent|--stratify]");
    return 1;
  }
  factor_reading factor = read_factor(argv[3]);
  if (!factor.in_range) {
    print_message(program.c_str(), std::string("factor out of range (got `") + argv[3] + "')");
    return 1;
  }
  if (factor.value <= 0) {
    print_message(program.c_str(),
                  "factor must be > 0 (got `" + std::to_string(factor.value) + "')");
    return 1;
  }
  tiling_mode mode = tiling_mode::automatic;
  if (argc == 5 && !read_mode_switch(argv[4], mode)) {
    print_message(program.c_str(), "unknown mode switch");
    return 1;
  }
  try {
    load_and_tile(argv[1], argv[2], factor.value, mode);
    return 0;
  } catch (const number_parse_error& error) {
    write_line(error.message());
  } catch (const document_error& error) {
    print_message(program.c_str(), error.what());
  } catch (const tiling_error& error) {
    print_message(program.c_str(), error.what());
  } catch (const std::bad_alloc&) {
    print_message(program.c_str(), "out of memory");
  } catch (const std::length_error&) {
    // A text longer than a string or MPFR's printf can hold.
    print_message(program.c_str(), "out of memory");
  }
  return 1;
}
