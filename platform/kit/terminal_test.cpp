#include "platform/kit/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// A pseudo-terminal whose far side nobody reads: enough room for a few
// screens of output.
struct Pty {
  int master = -1;
  std::FILE* slave = nullptr;

  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = std::fopen(::ptsname(master), "r+");
  }
  ~Pty() {
    if (slave != nullptr) std::fclose(slave);
    if (master >= 0) ::close(master);
  }
};

bool pending(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

// A Ctrl-Z that arrives while the screen is being drawn must still stop the
// program once the drawing is done, not be dropped.
TEST(Terminal, CtrlZDuringAScreenUpdateIsKept) {
  Pty pty;
  ASSERT_NE(pty.slave, nullptr);
  ASSERT_TRUE(kit::term::start(pty.slave, pty.slave, "xterm"));

  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &before);
  raise(SIGTSTP);
  ASSERT_TRUE(pending(SIGTSTP));
  mvaddstr(3, 3, "drawn while Ctrl-Z waits");
  refresh();
  EXPECT_TRUE(pending(SIGTSTP));

  // Drops the signal rather than stopping the test.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTSTP, &ignore, &previous);
  sigaction(SIGTSTP, &previous, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  kit::term::stop();
}

// A terminal that goes away (its window closed) ends the wait for a key, as
// a hangup, instead of leaving the program asking for keys for ever.
TEST(Terminal, HangupEndsTheWaitForAKey) {
  Pty pty;
  ASSERT_NE(pty.slave, nullptr);
  ASSERT_TRUE(kit::term::start(pty.slave, pty.slave, "xterm"));
  ::close(pty.master);
  pty.master = -1;
  alarm(10);  // a program that kept waiting ends the test here
  EXPECT_EQ(kit::term::read_key(), kit::term::key::interrupted);
  alarm(0);
  EXPECT_EQ(kit::term::interrupt_signal(), SIGHUP);
  kit::term::stop();
}

TEST(Terminal, StopGivesBackTheSignalHandlersFoundAtStart) {
  Pty pty;
  ASSERT_NE(pty.slave, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
    struct sigaction found {};
    sigaction(sig, nullptr, &found);
    ASSERT_TRUE(kit::term::start(pty.slave, pty.slave, "xterm"));
    kit::term::stop();
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, found.sa_handler) << "signal " << sig;
  }
}

}  // namespace
