#include "platform/program/stop_signals.h"

#include <csignal>
#include <signal.h>
#include <unistd.h>

namespace stop {
namespace {

volatile std::sig_atomic_t received = 0;
int holds = 0;
struct sigaction previous_int {};
struct sigaction previous_term {};
struct sigaction previous_hup {};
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
  if (holds++ > 0) return;
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  // Reads and writes in progress go on; a wait for a key (poll) still ends,
  // as poll is never restarted.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
  sigaction(SIGHUP, nullptr, &previous_hup);
  if (previous_hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

void release_stop_signals() {
  if (holds == 0 || --holds > 0) return;
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  sigaction(SIGHUP, &previous_hup, nullptr);
}

int stop_signal() { return received; }

void request_stop(int sig) {
  if (received == 0) received = sig;
}

void on_second_signal(SecondSignalAction action) { second_action = action; }

}  // namespace stop
