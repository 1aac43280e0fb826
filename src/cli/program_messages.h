// The messages of wztile-join, wztile-preview and wztile-demo-render, the
// programs that follow GNU habits: every line on standard error begins with
// the program's name, and a wrong command line is followed by a pointer to
// --help, in the same words for all three.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// "PROGRAM: TEXT" and a line end on standard error, flushed at once so that
// it lands in order with whatever else reaches the terminal. TEXT is written
// as it is (wztile's fixed messages, one of which ends in an empty line).
void print_message(const char* program, const std::string& text);

// The same for the programs with GNU habits, with control characters in
// TEXT shown as escapes (shown_text): a file name or a document's value can
// hold a line feed, and a message must stay one line. Then each of `lines` (a
// list under the message, such as the files to make again) on a line of its
// own, indented by two blanks and escaped alike.
void print_shown_message(const char* program, const std::string& text,
                         const std::vector<std::string>& lines = {});

// The message (shown), then "Try 'PROGRAM --help' for more information."; returns 1,
// the exit status of a wrong command line.
int usage_error(const char* program, const std::string& text);

// "unrecognized option 'OPTION'".
std::string unrecognized_option(const std::string& option);

// "expected EXPECTED, got no operands" / "got 1 operand" / "got K operands".
std::string wrong_operand_count(const std::string& expected, std::size_t got);

// Runs `program_body` (the whole program, returning its exit status) and
// reports whatever it throws as one line "PROGRAM: WHAT" (shown) on standard error,
// "PROGRAM: out of memory" for std::bad_alloc, with exit status 1: the one
// catch at the entry of each program that follows GNU habits.
int run_reporting_failures(const char* program, const std::function<int()>& program_body);
