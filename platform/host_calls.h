// The host system calls under the DOS file services, each one a place where
// a test can make the disk fail (fault_injection.h). Transfers loop over
// partial counts and interruptions; a short count means the end of the file
// (reads) or an error part-way (writes).
#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;

namespace dos::host {

int open_existing(const char* path);  // read and write; -1 on failure
int open_for_reading(const char* path);
int create_truncate(const char* path);
bool close(int fd);
// A lock on the whole file held by the open file description of `fd` (an
// OFD lock: closing another descriptor of the same file does not drop it).
// Shared needs `fd` open for reading, exclusive for writing. Never waits.
enum class LockResult { held, refused, failed };
LockResult lock_whole_file(int fd, bool exclusive);
bool unlink(const char* path);
// Bytes moved, or -1 on an error before any byte moved.
long pread(int fd, std::uint64_t pos, void* buf, std::size_t n);
long pwrite(int fd, std::uint64_t pos, const void* buf, std::size_t n);
// One write of several pieces laid end to end from `pos`.
long pwritev(int fd, std::uint64_t pos, const struct iovec* pieces, int count);
// The size of the open file, or -1.
long long size(int fd);
// A seek of the DOS layer's own file pointer; false when it must fail.
bool seek_allowed();
// An open or close that reuses a descriptor the DOS layer already holds:
// no host call, but each may fail as the call it stands for.
bool reopen_allowed();
bool close_allowed();

}  // namespace dos::host
