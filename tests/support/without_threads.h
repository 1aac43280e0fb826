// Code that must cope with a system that starts no thread: run in a child
// of the test under a limit of no processes, as an ordinary user (root
// ignores the limit).
#pragma once

#include <functional>

// The child's exit status: body's result (0 for success), 10 or 11 when the
// child could not drop to an ordinary user or set the limit, or -1 when it
// could not be started or did not exit.
int exit_status_without_threads(const std::function<int()>& body);
