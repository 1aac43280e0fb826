// Opening the files that the joiner and the demo renderer read: documents
// and tile images. They must be regular files. A named pipe with no writer holds an
// ordinary open() until one comes, a pipe or a device such as /dev/zero can
// feed bytes without end, and a directory opens without complaint; each would
// hang a join or fill the memory before anything said what was wrong.
// (wztile itself reads whatever it is given: a shell's process substitution
// hands it pipes.)
#pragma once

#include <sys/stat.h>

#include <string>

// Opens `path` for reading, without waiting on a pipe, and keeps it only when
// it is a regular file. Returns the descriptor (close-on-exec, blocking
// again), with `status` filled in when given; or -1 with `reason` set to the
// system's words ("No such file or directory", "Is a directory") or to
// "not a regular file".
int open_regular_file(const std::string& path, std::string& reason,
                      struct stat* status = nullptr);
