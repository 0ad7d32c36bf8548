// The host system calls under the DOS file services, each one a place where
// a test can make the disk fail (fault_injection.h). Transfers loop over
// partial counts and interruptions; a short count means the end of the file
// (reads) or an error part-way (writes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::host {

int open_existing(const char* path);  // read and write; -1 on failure
int open_for_reading(const char* path);
// Created, or truncated when it exists; never through a symbolic link (ELOOP).
// A file made new takes its folder's owner and group (the owner only when
// the program runs as root), and its name is synced into the folder.
int create_truncate(const char* path);
// Opened for writing at its end, made when missing as create_truncate
// makes a file; never through a symbolic link.
int open_append(const char* path);
bool close(int fd);
// The file's bytes, or a folder's names, sent to the disk.
bool sync(int fd);
// A folder opened to work in by name (the *_at calls below), or -1.
int open_folder(const char* path);
// A file made new in the folder `dir`, for writing: never one that exists,
// never through a link (EEXIST for either).
int create_exclusive_at(int dir, const char* name, unsigned mode);
bool unlink_at(int dir, const char* name);
bool rename_at(int from_dir, const char* from, int to_dir, const char* to);
// A second name `to` in the folder `dir` for the file `from` there (a hard
// link), never one that exists; false where the file system has none.
bool link_at(int dir, const char* from, const char* to);
// Gives the open file `fd` an owner, a group and mode bits.
bool give_owner(int fd, unsigned uid, unsigned gid, unsigned mode);
// Gives a file just made its folder's owner and group, as far as the program
// may: both when it runs as root, else the group when the caller is in it.
void adopt_folder_owner(int fd, int dir);
// A lock on the whole file held by the open file description of `fd` (an
// OFD lock: closing another descriptor of the same file does not drop it).
// Shared needs `fd` open for reading, exclusive for writing. Never waits.
enum class LockResult { held, refused, failed };
LockResult lock_whole_file(int fd, bool exclusive);
bool unlink(const char* path);
// Bytes moved, or -1 on an error before any byte moved.
long pread(int fd, std::uint64_t pos, void* buf, std::size_t n);
long pwrite(int fd, std::uint64_t pos, const void* buf, std::size_t n);
// The size of the open file, or -1.
long long size(int fd);
// Allocates disk space for bytes `from` to `to` of the file without
// changing its size (FALLOC_FL_KEEP_SIZE): space past the end stays out of
// the size, so a program killed holding it leaves no trace of it there, and
// a write that lengthens the file over it needs nothing more from the disk;
// a truncate to the size frees it. False, with errno set, when the disk has
// not the room (nothing is promised of a part then), or EOPNOTSUPP where the
// file system cannot reserve space past a file's end.
bool reserve(int fd, std::uint64_t from, std::uint64_t to);
// The same where the file system cannot: the space is allocated by
// lengthening the file to `to` when it is shorter (posix_fallocate), so the
// reserve shows in the size until it is cut. It stands for the reserve that
// failed with EOPNOTSUPP, and is no call of its own to the fault switch.
bool reserve_lengthening(int fd, std::uint64_t from, std::uint64_t to);
// A write for a mapped file where it lengthens the file (a page past a
// file's end cannot be written through its mapping): a host write, looping
// over partial counts, and no call of its own to the fault switch, which
// counted the mapped write it stands for. Bytes moved, or -1.
long write_lengthening(int fd, std::uint64_t pos, const void* buf, std::size_t n);
// Sets the file's size: a longer file loses its end.
bool truncate(int fd, std::uint64_t size);
// A transfer served from a mapping of the file: no host call, but it may
// fail as the read or write it stands for. A mapped read is allowed or not;
// of a mapped write of `n` bytes the disk takes the count returned: `n`, or
// fewer with errno set (none when refused outright, half when cut short).
bool mapped_read_allowed();
std::size_t mapped_write_allowed(std::size_t n);
// True once a write found the disk full (ENOSPC), here or as the DOS layer
// reported it through note_full_disk().
bool disk_full();
void note_full_disk();
// A seek of the DOS layer's own file pointer; false when it must fail.
bool seek_allowed();
// An open or close that reuses a descriptor the DOS layer already holds:
// no host call, but each may fail as the call it stands for.
bool reopen_allowed();
bool close_allowed();

}  // namespace dos::host
