/*
 * Turns each option declaration into one line of roff, picking the macro by whether the option has
 * a short name and an argument.
 */
#include "join/join_command_line.h"

#include "join/formats/image_format.h"

#include <string>

std::string manual_option_list() {
  const auto roff = [](const char* name) {
    std::string text;
    // A bare - may be typeset as a hyphen, which breaks searching for or copying an option.
    for (const char* c = name; *c != '\0'; ++c) text += *c == '-' ? std::string("\\-") : std::string(1, *c);
    return text;
  };
  std::string list;
  for (const option_declaration* option : join_option_declarations()) {
    const std::string name = "\\-\\-" + roff(option->name);
    if (option->short_name != 0) {
      list += std::string(".BR \\-") + option->short_name + " \", \" " + name;
      // .BR alternates bold and roman only, so the argument, falling on a roman turn, switches to
      // italic itself: .BR \-o ", " \-\-output " \fIFILE\fP".
      if (option->argument != nullptr) list += std::string(" \" \\fI") + option->argument + "\\fP\"";
    } else if (option->argument != nullptr) {
      list += ".BI " + name + " \" " + option->argument + "\"";
    } else {
      list += ".B " + name;
    }
    list += "\n";
  }
  return list;
}
