// The file being written, removed when a signal ends the run.
//
// A renderer reads a cut document without complaint and renders the wrong
// place for hours, and a cut image looks like a finished one in a viewer, so
// a run that is ended by a signal whose default action ends the process
// (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, XCPU, VTALRM, PROF) removes
// the one file it was writing and then dies of that signal, as make does with
// an unfinished target. Every file finished before stays. SIGXFSZ is ignored,
// so that writing past a file size limit fails with EFBIG and takes the
// ordinary write-failure path. wztile (its tile documents), the joiner and the
// demo renderer (their temporary output, document/output_file.h) share this
// one handler.
//
// Any thread may receive the signal: the handler reads only one atomic
// pointer, so it removes the same file whichever thread it runs on.
#pragma once

#include <signal.h>

// Installs the handlers; a signal that is ignored on entry (nohup) stays
// ignored. Call once, before the first file is written and before any other
// thread starts.
void remove_unfinished_file_on_signals();

// From here until clear_unfinished_file, a handled signal unlinks `path`.
// The bytes at `path` must stay unchanged and alive until then: the handler
// reads them at any moment.
void publish_unfinished_file(const char* path);

// The file is finished, or its removal is the caller's: a signal now unlinks
// nothing.
void clear_unfinished_file();

// The same for a folder being filled (a web pyramid's tiles): a handled
// signal removes `path` and everything in it, down to eight levels deep,
// besides the unfinished file, if one is published. Other threads may still
// be adding files meanwhile: the removal goes over the folder again until
// it is gone.
void publish_unfinished_folder(const char* path);
void clear_unfinished_folder();

// While one stands, the ending signals wait: blocked on the thread that
// made it, and kept by the handler on any other thread, which then
// returns. A few renames that must not be cut half way (a pyramid's
// commit) run under one. When it goes, the first signal kept does what it
// would have done: removes the unfinished file and folder published then,
// and ends the run by that signal. One at a time, on one thread.
class ending_signals_held {
 public:
  ending_signals_held();
  ~ending_signals_held();
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;

 private:
  sigset_t mask_;  // the thread's signal mask before
};
