// Running a program as a process in the tests: its standard output and exit
// status, with variables added to its environment, and the bytes of the files
// it leaves.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/host_files.h"

namespace testing_support {

using Env = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
};

// A program started with `args`, standard input from /dev/null and standard
// output into a pipe, not yet waited for.
struct StartedProcess {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

inline StartedProcess start_process(const std::string& program, const std::vector<std::string>& args = {},
                                    const Env& env = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Reads the program's output to its end and waits for it.
inline ProcessResult finish_process(StartedProcess s) {
  ProcessResult r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(s.out, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(s.out);
  int wstatus = 0;
  ::waitpid(s.pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// Runs `program` with `args`, standard input from /dev/null, and waits for it.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args = {},
                                 const Env& env = {}) {
  return finish_process(start_process(program, args, env));
}

// Every file of the directory tree under `root` with its bytes, by its path
// from `root`: what a test compares to show that a run changed nothing.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& root = ".") {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), root).string()] = read_host_file(e.path());
  return files;
}

// A run whose standard error is kept too.
struct ProcessOutputs {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` as run_process does, with its standard error written to a
// file outside the current directory (which the test may be comparing) and
// read back.
inline ProcessOutputs run_process_with_stderr(const std::string& program, const std::vector<std::string>& args = {},
                                              Env env = {}) {
  std::string err_path = (std::filesystem::temp_directory_path() / "zk-stderr-XXXXXX").string();
  const int fd = ::mkstemp(err_path.data());
  if (fd >= 0) ::close(fd);
  std::vector<std::string> shell_args = {"-c", "exec \"$0\" \"$@\" 2>\"$ZK_TEST_STDERR\"", program};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  env.emplace_back("ZK_TEST_STDERR", err_path);
  ProcessResult r = run_process("/bin/sh", shell_args, env);
  ProcessOutputs o{r.status, std::move(r.out), read_host_file(err_path)};
  std::filesystem::remove(err_path);
  return o;
}

// Whether a program can be run here as the account of no privilege (uid and
// gid 65534, no supplementary groups, no account made for it): false, with
// `why`, where it cannot.
inline bool can_run_unprivileged(std::string& why) {
  if (::geteuid() != 0) {
    why = "the suite is not running as root";
    return false;
  }
  if (::access("/usr/bin/setpriv", X_OK) != 0) {
    why = "setpriv (util-linux) is not installed";
    return false;
  }
  return true;
}

// The command that runs `program` with `args` as that account: the program
// setpriv starts and its arguments, for start_process or run_process. The
// environment is passed on; setpriv execs the program, so it keeps the pid.
inline std::vector<std::string> unprivileged_command(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return wrapped;
}

// Runs `program` as run_process_with_stderr does, but as the account of no
// privilege: the way to see what file modes and owners bind, in a suite
// that runs as root. False, with `why`, where that cannot be done here.
inline bool run_unprivileged(const std::string& program, const std::vector<std::string>& args, ProcessOutputs& out,
                             std::string& why, const Env& env = {}) {
  if (!can_run_unprivileged(why)) return false;
  const std::vector<std::string> command = unprivileged_command(program, args);
  out = run_process_with_stderr(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), env);
  return true;
}

// The count line a finished run prints.
inline std::string count_message(int n) {
  std::string line = std::to_string(n);
  line += " Records merged from ALLUSERS.DAT";
  return line;
}

}  // namespace testing_support
