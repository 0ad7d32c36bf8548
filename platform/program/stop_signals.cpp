#include "platform/program/stop_signals.h"

#include <csignal>
#include <signal.h>
#include <unistd.h>

namespace stop {
namespace {

volatile std::sig_atomic_t received = 0;
volatile std::sig_atomic_t caught = 0;
// Read in the handler: a plain pointer written only outside it, with the
// signals it concerns taken by then.
SecondSignalAction volatile second_action = nullptr;

extern "C" void note_stop(int sig) {
  if (received != 0 && second_action != nullptr) {
    second_action();
    ::_exit(stopped_exit_status);
  }
  if (received == 0) received = sig;
}

}  // namespace

void catch_stop_signals() {
  if (caught != 0) return;
  caught = 1;
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  // Reads and writes in progress go on; a wait for a key (poll) still ends,
  // as poll is never restarted.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction hangup {};
  sigaction(SIGHUP, nullptr, &hangup);
  if (hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

int stop_signal() { return received; }

void request_stop(int sig) {
  if (received == 0) received = sig;
}

void on_second_signal(SecondSignalAction action) { second_action = action; }

}  // namespace stop
