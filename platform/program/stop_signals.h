// Ctrl-C, SIGTERM and a hangup ask a program of the set to stop at its next
// safe point: the builder after the user in hand, the editor at the key it
// waits for. This module alone takes those signals and keeps what arrived;
// the builder and the window kit ask it.
#pragma once

namespace stop {

// Takes SIGINT, SIGTERM and SIGHUP until the matching release; a hangup
// stays ignored when the program was started with it ignored (nohup). The
// first of them is only recorded. Holds nest: the builder holds the signals
// for its whole run and the window kit for the life of its screen, and the
// handlers found by the first hold are given back when the last is
// released, so a program past its last safe point ends on a signal as it
// would without them.
void catch_stop_signals();
void release_stop_signals();

// The signal that asked for the stop, or 0.
int stop_signal();
inline bool stop_requested() { return stop_signal() != 0; }

// Records a stop as if `sig` had arrived: a terminal that hung up without
// the signal reaching the program.
void request_stop(int sig);

// While set, a second stop signal that comes before the program has stopped
// runs `action` in the signal handler (it must be async-signal-safe: the
// window kit writes the sequences that give the terminal back) and ends the
// process at once with stopped_exit_status. nullptr: a second signal changes
// nothing; stop_signal() keeps the first.
using SecondSignalAction = void (*)();
void on_second_signal(SecondSignalAction action);

// The exit status of a run ended by a stop: 128 + SIGINT, as shells report.
constexpr int stopped_exit_status = 130;

}  // namespace stop
