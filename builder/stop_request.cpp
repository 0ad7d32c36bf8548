#include "builder/stop_request.h"

#include <csignal>
#include <signal.h>

namespace builder {
namespace {

volatile std::sig_atomic_t stop_flag = 0;

extern "C" void note_stop(int) { stop_flag = 1; }

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  // Reads and writes in progress go on: the run stops between users.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A run started to outlive its terminal (nohup) keeps ignoring the hangup.
  struct sigaction hangup {};
  sigaction(SIGHUP, nullptr, &hangup);
  if (hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

bool stop_requested() { return stop_flag != 0; }

}  // namespace builder
