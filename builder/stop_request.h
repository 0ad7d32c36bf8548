// Ctrl-C, SIGTERM and a hangup ask the builder to stop: the merge ends after
// the user in hand and the run finishes in order, the database closed cleanly.
#pragma once

namespace builder {

// Routes SIGINT, SIGTERM and SIGHUP (unless ignored) to the stop request.
// While the screen is up the window kit holds these signals instead, and
// gives them back when it ends.
void catch_stop_signals();

bool stop_requested();

// The exit status of a run ended by a stop: 128 + SIGINT, as shells report.
constexpr int stopped_exit_status = 130;

}  // namespace builder
