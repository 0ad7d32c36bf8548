// A run over files served from mappings (file_mapping.h), kept from ending on
// a bare SIGBUS when another program cuts one of them short: a touch of a
// page past the cut jumps back to the guard, and the program ends the run
// with a line that names the file.
//
// The jump skips every frame between the guard and the touch without running
// a destructor, and the run may not go on after it: the program gives the
// terminal back, says what happened and ends by end_run_after_cut. Nothing
// closes the keyed files clean on the way out, so a database a writer had
// changed keeps its update flag on disk and opens as one a run did not
// finish; the frames skipped hold no file of the database to close, only
// memory and read-only handles the process gives up as it ends.
#pragma once

#include <string>
#include <type_traits>

namespace dos {

// Runs `body(context)`: true when it returned; false when a file it had
// mapped was cut short under it, after which cut_file_path() names the file.
// Guards nest: the innermost one armed takes the jump. A SIGBUS that is no
// touch of a mapped file ends the program as it would without the guard.
bool guarded_by_mapping(void (*body)(void*), void* context);

template <typename Body>
bool guarded_by_mapping(Body&& body) {
  using Call = std::remove_reference_t<Body>;
  return guarded_by_mapping([](void* b) { (*static_cast<Call*>(b))(); }, &body);
}

// The host path of the file found cut short, or empty before any was.
std::string cut_file_path();

// Ends the process after a guarded run was stopped by a cut: standard
// streams flushed, the other mapped files cut to their size as at any exit
// (their update flags as they are), and no destructor or exit hook run. The
// caller has given the terminal back and written its line by then.
[[noreturn]] void end_run_after_cut(int status);

}  // namespace dos
