#include "platform/program/stop_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs `body` in a child process (the handlers are the process's for good)
// and returns its exit status, or 128 + the signal that ended it.
template <typename Body>
int in_child(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int written_fd = -1;
void write_mark() {
  [[maybe_unused]] ssize_t n = ::write(written_fd, "R", 1);
}

TEST(StopSignals, FirstSignalIsRecordedAndTheRunGoesOn) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(in_child([sig] {
                stop::catch_stop_signals();
                if (stop::stop_requested()) return 1;
                ::raise(sig);
                ::raise(sig == SIGINT ? SIGTERM : SIGINT);  // no action set: only recorded
                return stop::stop_signal() == sig ? 0 : 2;
              }),
              0)
        << "signal " << sig;
  }
}

TEST(StopSignals, SecondSignalRunsTheActionAndEndsTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int status = in_child([&fds] {
    written_fd = fds[1];
    stop::catch_stop_signals();
    stop::on_second_signal(write_mark);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    return 0;  // not reached
  });
  ::close(fds[1]);
  char mark = 0;
  EXPECT_EQ(::read(fds[0], &mark, 1), 1);
  ::close(fds[0]);
  EXPECT_EQ(mark, 'R');
  EXPECT_EQ(status, stop::stopped_exit_status);
}

TEST(StopSignals, IgnoredHangupStaysIgnoredAndAStopCanBeRequested) {
  EXPECT_EQ(in_child([] {
              ::signal(SIGHUP, SIG_IGN);
              stop::catch_stop_signals();
              ::raise(SIGHUP);
              if (stop::stop_requested()) return 1;
              stop::request_stop(SIGHUP);
              stop::request_stop(SIGINT);  // the first stays
              return stop::stop_signal() == SIGHUP ? 0 : 2;
            }),
            0);
}

// The builder holds the signals for its run, the kit for its screen: the
// handlers found first come back only when the last hold ends.
TEST(StopSignals, HoldsNestAndTheLastReleaseGivesBackWhatWasFound) {
  EXPECT_EQ(in_child([] {
              ::signal(SIGTERM, SIG_DFL);
              stop::catch_stop_signals();
              stop::catch_stop_signals();
              stop::release_stop_signals();
              struct sigaction now {};
              sigaction(SIGTERM, nullptr, &now);
              if (now.sa_handler == SIG_DFL) return 1;
              stop::release_stop_signals();
              sigaction(SIGTERM, nullptr, &now);
              if (now.sa_handler != SIG_DFL) return 2;
              ::raise(SIGTERM);  // ends the child as if never caught
              return 3;
            }),
            128 + SIGTERM);
}

}  // namespace
