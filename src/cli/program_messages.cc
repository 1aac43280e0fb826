#include "cli/program_messages.h"

#include "cli/shown_text.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

void print_message(const char* program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  std::fflush(stderr);
}

void print_shown_message(const char* program, const std::string& text,
                         const std::vector<std::string>& lines) {
  try {
    std::string all = std::string(program) + ": " + shown_text(text) + "\n";
    for (const std::string& line : lines) all += "  " + shown_text(line) + "\n";
    // One write, so that the lines stay together beside another program's.
    std::fputs(all.c_str(), stderr);
  } catch (const std::bad_alloc&) {
    // The message may be "out of memory" itself: said as it is, unescaped,
    // rather than not at all.
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  }
  std::fflush(stderr);
}

int usage_error(const char* program, const std::string& text) {
  print_shown_message(program, text);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
  std::fflush(stderr);
  return 1;
}

std::string unrecognized_option(const std::string& option) {
  return "unrecognized option '" + option + "'";
}

std::string wrong_operand_count(const std::string& expected, std::size_t got) {
  const std::string count = got == 0   ? "no operands"
                            : got == 1 ? "1 operand"
                                       : std::to_string(got) + " operands";
  return "expected " + expected + ", got " + count;
}

std::string refused_option(int optopt, const char* argument, const char* short_options,
                           bool missing_value) {
  const bool short_letter =
      missing_value ? optopt < 256 && std::strncmp(argument, "--", 2) != 0
                    // glibc gives an unknown long option optopt 0, and a long
                    // option given a value it does not take its own code.
                    : optopt > 0 && optopt < 256 &&
                          std::strchr(short_options + 1, optopt) == nullptr;
  return short_letter ? std::string("-") + static_cast<char>(optopt) : std::string(argument);
}

int run_reporting_failures(const char* program, const std::function<int()>& program_body) {
  try {
    return program_body();
  } catch (const std::bad_alloc&) {
    print_shown_message(program, "out of memory");
  } catch (const std::exception& error) {
    print_shown_message(program, error.what());
  }
  return 1;
}
