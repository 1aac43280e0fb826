/*
 * Formats and prints the programs' standard-error messages. usage_error and run_reporting_failures
 * both go through print_shown_message, which escapes control characters, while print_message
 * writes its text untouched. The two string builders print nothing themselves; the option parser
 * hands unrecognized_option's result to usage_error.
 */
#include "cli/program_messages.h"

#include "cli/shown_text.h"

#include <cstdio>
#include <exception>
#include <new>

void print_message(const char* program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  std::fflush(stderr);
}

void print_shown_message(const char* program, const std::string& text,
                         const std::vector<std::string>& lines) {
  // Building the string allocates and may throw. Nothing is written until it is complete, so the
  // fallback never follows half a message; it does leave out `lines`.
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

int run_reporting_failures(const char* program, const std::function<int()>& program_body) {
  try {
    return program_body();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it and print
    // what() instead.
    print_shown_message(program, "out of memory");
  } catch (const std::exception& error) {
    print_shown_message(program, error.what());
  }
  // Reached only after a catch. Something thrown that is not a std::exception passes through.
  return 1;
}
