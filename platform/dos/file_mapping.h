// Transfers of the keyed files served from shared mappings of the files, in
// place of the disk cache a DOS machine would run: the system's page cache is
// the cache, a read is a copy out of it and a write a copy into it, with no
// system call and no second copy of the page in the program's own memory.
//
// Every write is in the system's hands when the transfer returns, so changes
// reach it in the order they are made: the header write that marks a file
// changed is there before any change made after it, and a program killed at
// any moment leaves every write made before that moment.
//
// A mapped page can report no error, so no write may need disk space the file
// does not hold: space is reserved (allocated on the disk) before the write
// that needs it, a growing file taking a reserve ahead of its end, and a full
// disk fails that write. The reserve stays out of the file's size
// (FALLOC_FL_KEEP_SIZE): no page past a file's end can be reached through its
// mapping, so a write that lengthens the file is a host write over the space
// reserved, and the file's size is at every moment the end of what was
// written, however the program ends. Where the file system cannot reserve so,
// the reserve lengthens the file and is cut away at close. Either way a
// closed file ends at its exact size, its reserve freed. Reads stop at the
// end of what was written: a transfer at or past it is short, never a touch
// of a page beyond the file.
//
// A file another program cuts short while it is mapped takes its pages past
// the cut with it: a transfer that touches one raises SIGBUS, which
// mapped_access_guard.h turns into the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace dos::mapping {

// Maps an open descriptor; handles of one file share one entry. Returns the
// entry, or -1 when the file cannot be mapped (its transfers then go to the
// host calls).
int attach(int fd);
// True when `st` (an lstat) is the file of the entry.
bool is_file_of(int entry, const struct stat& st);
// Ends one handle's use; the last one cuts the reserve away and unmaps the
// file. False when the file could not be cut to its size.
bool detach(int entry);
// Cuts every mapped file to its size, for a program that ends without
// closing its files.
void trim_all();

// Makes sure the file can grow to `end` bytes with no more space from the
// disk; false, with errno set, when the disk cannot give it.
bool reserve(int entry, std::uint64_t end);
// The end of what the file holds; reserved space beyond it is not counted.
std::uint64_t size(int entry);
// Cuts the file to `end` bytes when it holds more, its reserve with it;
// false, with errno set, when it cannot be cut (or is not open for writing).
bool cut(int entry, std::uint64_t end);

// Transfers: the count moved (short at the end of the file), or -1 with
// errno set. A write at or past the end lengthens the file.
long read(int entry, std::uint64_t pos, void* buf, std::size_t n);
// The file's bytes where they are mapped, up to its end, to be read in place
// (a cut under them raises SIGBUS like any transfer's); nullptr when the
// read is refused, as a transfer would be.
const std::uint8_t* bytes(int entry);
long write(int entry, std::uint64_t pos, const void* buf, std::size_t n);

// The entry whose mapping holds `address`, or -1. Safe in a signal handler:
// it only reads the table.
int entry_at(const void* address);
// The file of the entry was cut short by another program: it is never cut
// to its size again (that would lengthen it with zeros where the header's
// claims then meet nothing the program wrote).
void mark_cut(int entry);
// The host path the entry's file has now, or empty.
std::string host_path(int entry);

}  // namespace dos::mapping
