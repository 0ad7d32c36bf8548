// BUILD.LOG: one line for every user the database refused, each ending in
// CR LF as on the BBS's own machine. A run that logs nothing leaves no log.
#pragma once

#include <string>

namespace builder {

// Creates the log, or empties one left by an earlier run. False when it
// cannot be created.
bool open_duplicate_log(const std::string& log_path);

// Writes `line` and CR LF.
void log_line(const std::string& line);

// Closes the log and deletes it when nothing was logged. False when a line
// written could not be stored.
bool close_duplicate_log();

}  // namespace builder
