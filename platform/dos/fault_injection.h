// Test-only fault injection for the DOS file services: the k-th call of one
// kind that reaches the host fails with an error a real disk gives. Nothing
// is armed unless a test arms it; production code never does.
#pragma once

#include <cstdint>

namespace dos::fault {

// `reserve` is the allocation of disk space ahead of a file's end, the place
// where a full disk is found for files whose writes go to a mapping; `sync`
// a file's or a folder's bytes sent to the disk, `rename` a name put over
// another, `owner` a file given its owner, group and mode, `link` a second
// name given to a file (a hard link).
enum class Call : std::uint8_t { open, read, write, seek, close, remove, reserve, sync, rename, owner, link };
constexpr int call_kinds = 11;
// The name ZK_FAULT and ZK_FAULT_COUNTS give each kind ("delete" for remove).
const char* kind_name(Call call);

enum class Failure : std::uint8_t {
  io_error,     // EIO
  no_space,     // ENOSPC; nothing written
  short_write,  // half of the bytes are written, then ENOSPC
  kill,         // the program is killed (SIGKILL) before the call: a crash placed exactly
  // Another program cuts a file short (cut_file) just before the call, which
  // then goes on: a file the program has mapped loses its pages past the cut.
  cut,
  stop,         // the program stops (SIGSTOP) before the call, which then goes on as usual:
                // a test looks at the files or starts another program at that point
};

// The file `cut` cuts (a host path) to its first cut_length bytes, as
// `truncate -s 4096 FILE` does: the header stays, what follows goes.
void set_cut_file(const char* host_path);
constexpr long cut_length = 4096;

// Makes the `k`-th call (counted from 1, from now) of `call` fail; for a
// reserve, every call from the k-th on, as a disk that is full stays full,
// and for a link likewise, as a file system without hard links (FAT, SMB)
// refuses every one. Up to max_armed faults of different kinds may be armed
// at once; arming a kind again replaces its fault.
constexpr int max_armed = 4;
void arm(Call call, long k, Failure failure);
void disarm();
// Calls of each kind made since the last reset.
long count(Call call);
void reset_counts();

// Called by the file layer before each host call of that kind: true when this
// call must fail, with `failure` set to how. A kill does not return.
bool should_fail(Call call, Failure& failure);

// Parses "KIND:K[:FAILURE]" (kind open|read|write|seek|close|delete|reserve|
// sync|rename|owner|link, failure eio|nospace|short|kill|stop|cut=PATH,
// default eio), or several of them joined by commas, and arms them; false,
// with nothing armed, when it does not parse.
bool arm_from_text(const char* text);

}  // namespace dos::fault
