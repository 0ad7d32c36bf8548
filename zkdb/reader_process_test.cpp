// zkdb's commands that only read (check, list, find, stat and the dry runs)
// run as processes beside the other parties of the database: another reader
// holding the shared lock, which they share and which keeps every writer
// out; the door holding its own read lock on zkuser.dat; and files the
// account running them may only read, which they read as they would their
// own while every command that changes the database refuses to start.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "zkdb/process_test_board.h"

namespace zkdb_test {
namespace {


// Whether /proc/locks shows a read lock of `kind` (OFDLCK, the programs';
// POSIX, the door's) on the file with inode `inode`.
bool read_lock_held(const char* kind, ino_t inode) {
  const std::string locks = read_host_file("/proc/locks");
  const std::string on_file = ":" + std::to_string(inode) + " ";
  for (std::size_t at = 0, end; at < locks.size(); at = end + 1) {
    end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    if (line.find(kind) != std::string::npos && line.find(" READ ") != std::string::npos &&
        line.find(on_file) != std::string::npos)
      return true;
  }
  return false;
}

ino_t inode_of(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// Another party holding the shared lock on zkuser.dat until released.
class LockHolder {
 public:
  virtual ~LockHolder() = default;
  // How it ended once let go: the reader's exit status, or 0.
  virtual int release() = 0;
};

// A zkdb command that only reads, stopped by the fault switch while it
// holds its lock: at the first open after the lock is seen in /proc/locks.
// `unprivileged`: run as the account of no privilege.
class StoppedReader : public LockHolder {
 public:
  StoppedReader(const std::vector<std::string>& args, bool unprivileged) {
    const ino_t inode = inode_of("DATA/ZKUSER.DAT");
    std::vector<std::string> command = {ZKDB_FAULTS_PATH};
    command.insert(command.end(), args.begin(), args.end());
    if (unprivileged) command = testing_support::unprivileged_command(ZKDB_FAULTS_PATH, args);
    for (int k = 1; k <= 20; ++k) {
      // Its standard error, a note that the files are marked changed, goes
      // nowhere: the shell gives way to the reader under the same process.
      std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>/dev/null"};
      shell.insert(shell.end(), command.begin(), command.end());
      process_ = testing_support::start_process("/bin/sh", shell, {{"ZK_FAULT", "open:" + std::to_string(k) + ":stop"}});
      int wstatus = 0;
      if (::waitpid(process_.pid, &wstatus, WUNTRACED) != process_.pid || !WIFSTOPPED(wstatus)) {
        stopped_ = false;
        testing_support::finish_process(process_);
        break;  // the command ended before its k-th open: it never held the lock stopped
      }
      stopped_ = true;
      if (read_lock_held("OFDLCK", inode)) return;
      release();
    }
    stopped_ = false;
  }
  ~StoppedReader() override {
    if (stopped_) release();
  }
  bool holding() const { return stopped_; }
  int release() override {
    stopped_ = false;
    ::kill(process_.pid, SIGCONT);
    last_ = testing_support::finish_process(process_);
    return last_.status;
  }

 private:
  testing_support::StartedProcess process_;
  testing_support::ProcessResult last_;
  bool stopped_ = false;
};

// The door: a POSIX read lock on zkuser.dat, held by a process of its own
// until released.
class DoorReadLock : public LockHolder {
 public:
  DoorReadLock() {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      const int fd = ::open("DATA/ZKUSER.DAT", O_RDONLY);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char c;
      while (::read(done[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    release_ = done[1];
    char ok = 'n';
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~DoorReadLock() override { release(); }
  bool holding() const { return held_; }
  int release() override {
    if (pid_ <= 0) return 0;
    ::close(release_);
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    held_ = false;
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

class Readers : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;

  void make_database(int users) {
    ASSERT_TRUE(make_board(numbered(0, users)));
    const Outcome r = run(ZKBUILD_PATH);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
};

// While a reader holds the shared lock (check or list stopped in their run,
// or the door with its own read lock), every other reader is let in beside
// it and every writer is refused at once with status 75 and one line,
// touching nothing: a repair, a removal and zkbuild. Once the reader is
// gone, the repair goes ahead.
TEST_F(Readers, ReadersShareTheLockAndKeepEveryWriterOut) {
  struct Holder {
    const char* name;
    std::vector<std::string> reader;  // the zkdb command stopped; empty: the door
    bool unprivileged;                // run by an account that may only read the files
  };
  const Holder holders[] = {{"check", {"check"}, false},
                            {"list", {"list"}, false},
                            {"the door", {}, false},
                            {"check by an account that may only read", {"check"}, true}};
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    std::string why;
    if (h.unprivileged && !testing_support::can_run_unprivileged(why)) {
      std::printf("[%s] not run: %s\n", h.name, why.c_str());
      continue;
    }
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(30));
    // Root's files, which every account may read.
    ASSERT_EQ(::chmod(".", 0755), 0);
    ASSERT_EQ(::chmod("DATA", 0755), 0);
    for (const auto& e : fs::directory_iterator("DATA")) ASSERT_EQ(::chmod(e.path().c_str(), 0644), 0);
    std::string dat = read_host_file("DATA/ZKUSER.DAT");
    dat[16] = static_cast<char>(0xFF);  // left changed: a repair has work to do
    write_host_file("DATA/ZKUSER.DAT", dat);
    ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, numbered(30, 5)));

    std::unique_ptr<LockHolder> holder;
    if (h.reader.empty()) {
      auto door = std::make_unique<DoorReadLock>();
      ASSERT_TRUE(door->holding()) << "the door's read lock could not be taken";
      ASSERT_TRUE(read_lock_held("POSIX", inode_of("DATA/ZKUSER.DAT")));
      holder = std::move(door);
    } else {
      auto reader = std::make_unique<StoppedReader>(h.reader, h.unprivileged);
      ASSERT_TRUE(reader->holding()) << "the reader was never seen holding its lock";
      holder = std::move(reader);
    }

    const auto before = testing_support::files_under();
    const std::string held = "another program holds the database";
    struct Writer {
      const char* program;
      std::vector<std::string> args;
    };
    for (const Writer& w : {Writer{ZKDB_PATH, {"repair"}}, Writer{ZKDB_PATH, {"remove", "CALLER 0000003"}},
                            Writer{ZKDB_PATH, {"prune", "--force"}}, Writer{ZKBUILD_PATH, {}}}) {
      const Outcome r = run(w.program, w.args);
      EXPECT_EQ(r.status, 75) << w.program << " " << (w.args.empty() ? "" : w.args[0]) << "\n" << r.out << r.err;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find(held), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(changed_files(before), "") << "a writer changed a file beside a reader";

    // Readers beside it: each does its whole work.
    const Outcome check = zkdb({"check"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("ZKUSER.DAT: left changed by a run that did not finish (update flag 0xFF)"), std::string::npos)
        << check.out;
    const Outcome list = zkdb({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(count_lines(list.out), 30u);
    const Outcome find = zkdb({"find", "CALLER 0000007"});
    EXPECT_EQ(find.status, 0) << find.err;
    EXPECT_EQ(count_lines(find.out), 1u);
    EXPECT_EQ(zkdb({"stat"}).status, 0);
    // A dry run shares the lock too, and refuses only the files left changed.
    const Outcome dry = zkdb({"remove", "--dry-run", "CALLER 0000003"});
    EXPECT_EQ(dry.out, "Open error 14 on file 1\n") << dry.err;
    EXPECT_EQ(dry.err.find(held), std::string::npos) << dry.err;
    EXPECT_EQ(changed_files(before), "");

    EXPECT_EQ(holder->release(), h.reader == std::vector<std::string>{"check"} ? 1 : 0);
    const Outcome repair = zkdb({"repair"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find("after the repair: sound: 30 users"), std::string::npos) << repair.out;
  }
}

// Files of another account that the one running zkdb may only read (root's,
// mode 0644, in a folder it may only read): the commands that only read do
// their whole work as they would for the owner, every byte of their output
// the same, which they can only do if they open nothing for writing, the
// lock included (the suite runs as root, where modes bind nothing, so they
// run as the account of no privilege). Every command that changes the
// database refuses before it starts, with the system's reason, and nothing
// changes.
TEST_F(Readers, FilesTheAccountMayOnlyReadAreReadAsTheOwnerReadsThem) {
  ASSERT_NO_FATAL_FAILURE(make_database(30));
  // The board has lost two users since: a dry run of prune has work to show.
  ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, numbered(0, 28)));
  write_host_file("users.csv", std::string("name,phone1,phone2,reserved\r\nNEW CALLER,300-555-0001,300-666-0001,0\r\n"));
  ASSERT_EQ(::chmod(".", 0755), 0);  // the scratch folder, made for root alone
  ASSERT_EQ(::chmod("DATA", 0755), 0);
  for (const auto& e : fs::directory_iterator("DATA")) ASSERT_EQ(::chmod(e.path().c_str(), 0644), 0);
  ASSERT_EQ(::chmod("users.csv", 0644), 0);

  const std::vector<std::vector<std::string>> readers = {
      {"check"}, {"list"}, {"list", "--csv", "--order", "phone1"}, {"find", "CALLER 0000007", "200-666-0003"},
      {"stat"}, {"remove", "--dry-run", "CALLER 0000003"}, {"prune", "--dry-run"}};
  const std::vector<std::vector<std::string>> writers = {
      {"repair"}, {"remove", "CALLER 0000003"}, {"prune"}, {"load", "users.csv"}};
  // Sound, and left changed by a killed run (read as it lies, not refused).
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "zkuser.dat marked changed" : "sound");
    if (marked) {
      std::string dat = read_host_file("DATA/ZKUSER.DAT");
      dat[16] = static_cast<char>(0xFF);
      write_host_file("DATA/ZKUSER.DAT", dat);
    }
    const auto before = testing_support::files_under();
    for (const auto& args : readers) {
      SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
      const Outcome owner = zkdb(args);
      Outcome other;
      std::string why;
      if (!testing_support::run_unprivileged(ZKDB_PATH, args, other, why)) GTEST_SKIP() << why;
      EXPECT_EQ(other.status, owner.status) << other.out << other.err;
      EXPECT_EQ(other.out, owner.out);
      EXPECT_EQ(other.err, owner.err);
      EXPECT_NE(owner.status, 2) << owner.out << owner.err;
      EXPECT_FALSE(owner.out.empty());
    }
    EXPECT_EQ(changed_files(before), "");
    for (const auto& args : writers) {
      SCOPED_TRACE(args[0]);
      Outcome other;
      std::string why;
      if (!testing_support::run_unprivileged(ZKDB_PATH, args, other, why)) GTEST_SKIP() << why;
      EXPECT_EQ(other.status, 1) << other.out << other.err;
      EXPECT_EQ(other.out, "");
      EXPECT_EQ(other.err, "zkdb: the database in " + fs::absolute("DATA").lexically_normal().string() +
                               " cannot be locked for a change (Permission denied); nothing was changed\n");
    }
    EXPECT_EQ(changed_files(before), "");
  }
}

// Every byte outside printable ASCII reaches the terminal as \xHH, DEL
// (0x7F) and the code page's 0x80 and 0xFF included, beside '~' (0x7E, the
// last printable byte, written as it is) and a backslash (\\): in names and
// in both numbers, in list's lines and in its CSV, and find takes the text
// back.
TEST_F(Readers, ListWritesEveryByteOutsidePrintableAsciiAsAnEscape) {
  const std::vector<User> users = {
      {"DEL\x7F" "NAME", "503-555-\x7F" "001", "206-555-0001"},
      {"HIGH \x80 AND \xFF", "503-555-0002", "206-555-\x80\xFF" "02"},
      {"TILDE~ BACK\\SLASH \x1F", "503-555-0003", "206-555-\xFF" "003"},
  };
  ASSERT_TRUE(make_board(users));
  const Outcome built = run(ZKBUILD_PATH);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  ASSERT_EQ(built.out, testing_support::count_message(3));

  // In name order: the keys' bytes compared.
  const std::string lines =
      R"(DEL\x7FNAME                503-555-\x7F001  206-555-0001            0
HIGH \x80 AND \xFF         503-555-0002   206-555-\x80\xFF02           0
TILDE~ BACK\\SLASH \x1F    503-555-0003   206-555-\xFF003           0
)";
  const Outcome list = zkdb({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, lines);
  const Outcome csv = zkdb({"list", "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "name,phone1,phone2,reserved\r\n"
                     R"(DEL\x7FNAME,503-555-\x7F001,206-555-0001,0)" "\r\n"
                     R"(HIGH \x80 AND \xFF,503-555-0002,206-555-\x80\xFF02,0)" "\r\n"
                     R"(TILDE~ BACK\\SLASH \x1F,503-555-0003,206-555-\xFF003,0)" "\r\n");
  // The text list writes finds the user again, by each of its keys.
  const Outcome found = zkdb({"find", R"(DEL\x7FNAME)", R"(206-555-\x80\xFF02)", R"(206-555-\xFF003)"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, lines);
}

}  // namespace
}  // namespace zkdb_test
