/*
 * Opens, appends to and closes the removed-users log through a RemovedLog holding its descriptor
 * and the path messages name. open_removed_log must succeed before append_removed is called; an
 * empty file gets the CSV header first. Every append goes through append_whole, which cuts the
 * file back to its earlier size when a write fails part way. Each failure prints one line on
 * standard error and returns false.
 */
#include "zkdb/removed_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/dos/dos_path.h"
#include "zkdb/user_listing.h"

namespace zkdb {
namespace {

constexpr const char* removed_log_name = "REMOVED.LOG";

// Loops because write may take fewer bytes than asked; EINTR retries, and a return of 0 counts as
// failure so the loop cannot spin.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends `text` whole or not at all: a line cut by a full disk would make
// the log unreadable to `zkdb load` from there on.
bool append_whole(const RemovedLog& log, const std::string& text) {
  // The size before writing is where a failed append is cut back to.
  struct stat st {};
  if (::fstat(log.fd, &st) != 0) return false;
  if (write_all(log.fd, text)) return true;
  // errno is kept across ftruncate so the caller's message names the write's failure; the
  // truncate's own result is ignored.
  const int saved = errno;
  [[maybe_unused]] const int cut = ::ftruncate(log.fd, st.st_size);
  errno = saved;
  return false;
}

}  // namespace

bool open_removed_log(const std::string& directory, RemovedLog& log) {
  const std::string dos_name = directory + removed_log_name;
  const auto path = dos::resolve_for_create(dos_name);
  if (!path) {
    std::fprintf(stderr, "zkdb: %s cannot be made: its directory is not there; nothing was removed\n",
                 dos_name.c_str());
    return false;
  }
  std::error_code ec;
  // When absolute() fails, the resolved path is shown as it is.
  log.shown_path = std::filesystem::absolute(*path, ec).lexically_normal().string();
  if (ec) log.shown_path = *path;
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported on its own below; O_APPEND keeps
  // each write at the end.
  log.fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log.fd < 0) {
    if (errno == ELOOP) {
      std::fprintf(stderr, "zkdb: %s is a symbolic link: it is not written through; nothing was removed\n",
                   log.shown_path.c_str());
    } else {
      std::fprintf(stderr, "zkdb: %s cannot be opened (%s); nothing was removed\n", log.shown_path.c_str(),
                   std::strerror(errno));
    }
    return false;
  }
  struct stat st {};
  // When fstat fails, no header is written and the open still succeeds.
  if (::fstat(log.fd, &st) == 0 && st.st_size == 0 && !append_whole(log, csv_header)) {
    std::fprintf(stderr, "zkdb: %s cannot be written (%s); nothing was removed\n", log.shown_path.c_str(),
                 std::strerror(errno));
    close_removed_log(log);
    return false;
  }
  return true;
}

bool append_removed(RemovedLog& log, const std::uint8_t* record) {
  if (append_whole(log, user_csv_record(record))) return true;
  std::fprintf(stderr, "zkdb: %s cannot be written (%s)\n", log.shown_path.c_str(), std::strerror(errno));
  return false;
}

void close_removed_log(RemovedLog& log) {
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
}

}  // namespace zkdb
