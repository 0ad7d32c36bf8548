// A write-back cache of 512-byte blocks over the keyed files, in place of the
// disk cache a DOS machine would run: reads of recently used blocks come from
// memory and changed blocks are written when they are evicted or the file is
// closed.
//
// Crash rule: a write that touches the first 64 bytes of a file (the header
// that carries its update flag) first writes every changed block of that file,
// then goes to the disk at once. So the header that marks a file as changed
// is on the disk before any other change of the file, and the header that
// marks it closed cleanly reaches the disk after all of them.
#pragma once

#include <cstddef>
#include <cstdint>

struct stat;

namespace dos::cache {

constexpr std::size_t block_size = 512;
constexpr std::uint64_t header_bytes = 64;

// Total memory for cached blocks; 0 turns caching off for files opened later.
// Blocks kept for files already closed are dropped.
void set_capacity(std::size_t bytes);
std::size_t capacity();

// Starts caching an open descriptor; handles of one file share one entry.
// Returns the entry, or -1 when caching is off.
int attach(int fd);
// A reopen without a new descriptor: true when `st` (the file's lstat) is a
// file closed last and unchanged since, whose entry reattach then takes up
// again for one handle (-1 when it is not).
bool is_parked(const struct stat& st);
int reattach(const struct stat& st);
// True when `st` (an lstat) is the file of the entry.
bool is_file_of(int entry, const struct stat& st);
// The descriptor the cache keeps for an entry; a reattached handle uses it.
int descriptor(int entry);
// Marks the blocks of a file reopened as it grows that lie before its last
// two as unused, so they are the first to go: such a file is written front
// to back, and what lies behind the block before its end is done with.
void cool_behind_end(int entry);
// Ends one handle's use; the last one writes the file's changed blocks and
// drops its entry. False when a block could not be written.
bool detach(int entry);

// Transfers through the cache: the count moved (short at the end of the
// file), or -1 when the disk failed.
long read(int entry, std::uint64_t pos, void* buf, std::size_t n);
long write(int entry, std::uint64_t pos, const void* buf, std::size_t n);

}  // namespace dos::cache
