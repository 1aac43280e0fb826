// Outside text (a file's name) placed inside HTML or SVG: the characters
// that would end a text or an attribute, as entities.
#pragma once

#include <string>

std::string escape_markup(const std::string& text);
