/*
 * Decides whether a whole text is a number by scanning it by hand, without calling the parsers it
 * is compared with. After leading blanks and at most one sign, the same remainder goes to the word
 * matcher and then the decimal matcher. Each must account for it to its last byte, so trailing
 * bytes refuse the text.
 */
#include "number_syntax.h"

#include <cstddef>

namespace {

bool is_c_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_tag_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` begins with `word` (lower case), compared without regard to case.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

bool is_tag(std::string_view text) {
  // The size test comes first because front and back need a non-empty view; "()" passes as an
  // empty tag.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  for (const char c : text.substr(1, text.size() - 2)) {
    if (!is_tag_char(c)) return false;
  }
  return true;
}

bool is_word(std::string_view text) {
  for (const std::string_view word : {"inf", "infinity", "@inf@"}) {
    // Equal sizes are required, since a prefix match alone would accept "infx".
    if (text.size() == word.size() && starts_with_word(text, word)) return true;
  }
  for (const std::string_view word : {"nan", "@nan@"}) {
    if (starts_with_word(text, word)) {
      const std::string_view rest = text.substr(word.size());
      if (rest.empty() || is_tag(rest)) return true;
    }
  }
  return false;
}

bool is_decimal(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      // Counted on both sides of the point, so "5." and ".5" pass while "." fails.
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E' && text[i] != '@') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Refuses an exponent without digits, such as "1e+".
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

}  // namespace

bool is_number_syntax(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_blank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  return is_word(rest) || is_decimal(rest);
}
