// The keyed file manager: fixed-record data files with a free-slot chain and
// index files holding one B+-tree per index, described by static definitions.
//
// Set-level and record-level operations leave their code in `isam_error` and
// the file or key number concerned in `isam_file`; file-level operations leave
// theirs in `file_error`. All three are 0 after a successful call that sets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace isam {

// Byte position of a record slot from the start of its data file; 0 = none.
using RecordPos = std::uint32_t;

// One contiguous part of a key.
struct KeySegmentDef {
  std::int16_t offset;  // byte offset of the segment in the record
  std::int16_t length;  // bytes taken
  std::int16_t mode;    // 0: copied as the bytes stand
};

// One index of a data file.
struct IsamIndexDef {
  std::int16_t key_length;         // bytes; the sum of the segment lengths
  std::uint16_t key_type;          // 0: bytes compared unsigned
  std::uint16_t duplicates;        // 0: unique keys
  std::uint16_t null_key;          // 1: an all-`pad_char` key is not indexed
  std::uint16_t pad_char;          // low byte used
  std::int16_t segment_count;      // 1 to 4
  const KeySegmentDef* segments;   // `segment_count` of them
  const char* index_name;          // recorded only
};

// One data file and its indexes.
struct IsamFileDef {
  const char* base_name;           // path and base name, without extension
  std::int16_t data_file_number;   // the index file takes the next number
  std::uint16_t record_length;     // bytes per record, at least 5
  std::uint16_t data_extension;    // bytes the data file grows ahead of need
  std::uint16_t data_mode;         // mode bits of the data file
  std::int16_t index_count;        // 0 to 10; 0 = no index file
  std::uint16_t index_extension;   // bytes the index file grows ahead of need
  std::uint16_t index_mode;        // mode bits of the index file
  const IsamIndexDef* indexes;     // `index_count` of them, in index order
  const char* first_field;         // recorded only
  const char* last_field;          // recorded only
  std::int16_t assigned_number;    // output: the data file number while the set is open, else -1
};

// Mode bits of a file.
constexpr std::uint16_t mode_permanent = 0x02;
constexpr std::uint16_t mode_read_only = 0x08;

extern std::int16_t isam_error;  // code of the last set- or record-level failure
extern std::int16_t isam_file;   // the file or key number that `isam_error` concerns
extern std::int16_t file_error;  // code of the last file-level failure

// The codes the manager stores in `file_error` and `isam_error`.
namespace error {
constexpr std::int16_t key_exists = 2;             // the key is already in the index
constexpr std::int16_t key_elsewhere = 3;          // the key is stored with another record position
constexpr std::int16_t key_missing = 4;            // the key is not in the index
constexpr std::int16_t no_memory = 10;             // the manager's memory cannot be obtained
constexpr std::int16_t bad_configuration = 11;     // node buffers, sectors or file numbers out of range
constexpr std::int16_t cannot_open = 12;           // the file cannot be opened (or its name is too long)
constexpr std::int16_t bad_header = 13;            // unknown file type, header fields that contradict each other or the file (an end past its size, a free head or root off its grid or past the logical end), or a data file of another record length, or an index of another key length, than its definition
constexpr std::int16_t not_closed_cleanly = 14;    // update flag set, or a data file header that gives members
constexpr std::int16_t header_flag_63 = 15;        // update flag 0x63
constexpr std::int16_t cannot_create_index = 16;   // the index file cannot be created (or its name is too long)
constexpr std::int16_t cannot_create_data = 17;    // the data file cannot be created (or its name is too long)
constexpr std::int16_t index_file_exists = 18;
constexpr std::int16_t data_file_exists = 19;
constexpr std::int16_t key_too_long_for_node = 20; // a node cannot hold 3 entries
constexpr std::int16_t record_too_short = 21;      // record length below 5
constexpr std::int16_t bad_file_number = 22;       // file number (or last member number) out of range
constexpr std::int16_t bad_member = 23;            // member count or number out of range
constexpr std::int16_t cannot_close = 24;
constexpr std::int16_t not_open = 26;
constexpr std::int16_t zero_key_position = 28;     // a key given with record position 0
constexpr std::int16_t zero_position = 29;         // record position 0
constexpr std::int16_t beyond_end = 30;            // record position beyond the logical end (a release: or not a slot's start)
constexpr std::int16_t free_slot_unmarked = 31;    // the head of the free chain is not a free slot
constexpr std::int16_t released_twice = 32;        // the slot is already the head of the free chain
constexpr std::int16_t no_buffer = 33;
constexpr std::int16_t seek_failed = 35;
constexpr std::int16_t read_failed = 36;
constexpr std::int16_t write_failed = 37;
constexpr std::int16_t file_full = 39;             // the logical end would pass 0x7FFFFFFF
constexpr std::int16_t node_too_large = 40;        // node size above the configured one
constexpr std::int16_t bad_version = 43;
constexpr std::int16_t serial_wrapped = 44;
constexpr std::int16_t key_too_long = 45;          // key length above 64
constexpr std::int16_t number_in_use = 46;
constexpr std::int16_t not_initialised = 47;
constexpr std::int16_t not_data_file = 48;         // not a fixed-length data file (or not an index file)
constexpr std::int16_t reopen_failed = 49;
constexpr std::int16_t read_only = 54;
constexpr std::int16_t key_not_found = 101;
constexpr std::int16_t too_many_file_numbers = 104;  // more than 40
constexpr std::int16_t undo_failed = 105;
constexpr std::int16_t too_many_indexes = 107;
constexpr std::int16_t too_many_segments = 109;
constexpr std::int16_t record_deleted = 114;
constexpr std::int16_t key_length_mismatch = 115;
constexpr std::int16_t already_initialised = 125;
constexpr std::int16_t member_count_mismatch = 124;
constexpr std::int16_t file_numbers_over_37 = 182;
}  // namespace error

std::int16_t init_isam(std::int16_t node_buffers, std::int16_t file_numbers, std::int16_t node_sectors);
// Creates the set's files. A create that fails removes every file it made
// for the definition, so a failed create leaves none of them behind.
std::int16_t create_file_set(IsamFileDef& def);
// Opens the set's files for reading and writing. A file whose header
// contradicts the file is refused with 13 and nothing written: a logical or
// physical end past the file's size, a physical end before the logical end,
// a free-chain head off the slot grid or past the logical end, an index root
// off the node grid or past the logical end. A file opened so is cut to its
// header's physical end when it holds more (space a killed run reserved).
std::int16_t open_file_set(IsamFileDef& def);
// Opens a set as it lies on disk, to be looked at and never changed: both
// files read-only (the host opens them for reading only, and every change is
// refused with 54), and a file left changed by a run that did not finish is
// taken as it stands instead of refused with 14 or 15. Every other check of
// open_file_set applies. Nothing is cut, and closing such a set writes nothing.
std::int16_t inspect_file_set(IsamFileDef& def);
// Closes every file of every set and frees the manager. A file in which a
// change of an index failed part-way (a split left half made, a key that
// could not be taken back) is closed with its update flag still set, so the
// next open refuses it with 14, and its close reports 14.
std::int16_t close_all_files();

// Adds `record` (the data file's `record_length` bytes) under every key.
std::int16_t add_record(std::int16_t data_file, const std::uint8_t* record);
// Reads into `buffer` the record whose key in `key_number` equals `key`.
std::int16_t fetch_equal(std::int16_t key_number, const std::uint8_t* key, std::uint8_t* buffer);

// What the tools that rebuild and look into a set need beside the record
// operations:
// The count the header of an open file gives: the records in use of a data
// file, the keys of an index (by its key number); -1 when it is not open.
std::int64_t entry_count(std::int16_t file_number);
// The record position the index `key_number` holds for `key` (its key length
// of bytes); 0 when it holds none, or when a node could not be read
// (file_error says which).
RecordPos find_key(std::int16_t key_number, const std::uint8_t* key);
// Enters the keys of `record`, stored at `pos`, in every index of
// `data_file`, as add_record does after it has stored the record; the keys
// entered before a refusal are taken out again. 0 or the code, also in
// isam_error, with the key number in isam_file.
std::int16_t add_keys(std::int16_t data_file, const std::uint8_t* record, RecordPos pos);

// Takes a record out, as the door does when it deletes one: first its key
// (its key length of bytes, stored with `pos`) out of every index, each by
// delete_key, then its slot onto the free chain by release_record. Each marks
// its file changed on disk before it writes anything else, so a run stopped
// between them leaves files the next open refuses with 14.
// delete_key: 0, 4 when the key is absent, 3 when it is stored with another
// position; release_record: 0, or 29 for position 0, 30 for one past the
// logical end or off the slot grid, 32 for the slot already at the head of
// the free chain. Both leave the code in file_error.
std::int16_t delete_key(std::int16_t key_number, const std::uint8_t* key, RecordPos pos);
std::int16_t release_record(std::int16_t data_file, RecordPos pos);

// The null-key rule: an index with `null_key` 1 leaves out a key made of
// nothing but its pad character. `key` holds the index's key length of bytes.
bool is_null_key(const IsamIndexDef& index, const std::uint8_t* key);
inline bool all_pad(const std::uint8_t* key, std::size_t length, std::uint8_t pad) {
  for (std::size_t i = 0; i < length; ++i)
    if (key[i] != pad) return false;
  return true;
}

// Fatal errors. A contradiction in the manager's own structures (or in an
// index file that is damaged) ends the program: `fatal_error` prints
// "\nISAM fatal error #<code>." to standard output, flushes it and exits with
// status 2, leaving every file unclosed (a changed file keeps its update flag
// on disk). A handler installed here is called after the message is out; it
// may end the process its own way or leave by longjmp (a fuzz target does);
// when it returns, the program exits with status 2 as without it. The
// manager's state after such a stop is not consistent: after a longjmp only
// a fresh start (a new process, or abandon_isam below, then init_isam and
// reopening copies of the files) is sound.
using FatalHandler = void (*)(std::int16_t code);
FatalHandler set_fatal_handler(FatalHandler handler);  // returns the previous one; nullptr = none
[[noreturn]] void fatal_error(std::int16_t code);

// After a fatal stop left by longjmp (tests, fuzzing, and programs that look
// at damaged files and must outlive what they find): gives up
// every open file without writing anything more to it (no node, no header: a file
// changed since it was opened keeps its update flag on disk, as after a crash),
// closes the handles and frees the manager's memory. The manager is then not
// initialised, and init_isam may start it again. Every path from an operation
// of this header to fatal_error holds only objects without destructors, so a
// longjmp out of the handler skips no cleanup; the handler's own caller must
// keep the same rule between its setjmp and the call.
void abandon_isam();

// The first broken rule found by `verify_index`.
struct VerifyReport {
  std::uint32_t node_pos = 0;  // node where it was found; 0 = the index header itself
  std::int16_t slot = 0;       // entry concerned, from 1; 0 = the node as a whole
  std::string problem;         // one line naming the rule; empty when the tree is sound
};

// Walks the tree of the index `key_number` (an open index, by its key number)
// and checks every rule of its shape: node geometry, keys ascending along each
// level, high keys and the 0xFF sentinels, each non-leaf key equal to its
// child's high key, right links on every level and left links on the leaf
// level, equal depth, `entry_count` equal to the keys found, and (when the
// index belongs to an open file set) every leaf pointer a slot in use in the
// data file whose record carries that key. Reads only; changes nothing.
// Returns true when the tree is sound; otherwise false with the first
// violation in `report` (a read failure also leaves its code in `file_error`).
// `records` none leaves out the look at each leaf pointer's record, for a
// caller that has seen every record carry its key by other means.
enum class VerifyRecords { each, none };
bool verify_index(std::int16_t key_number, VerifyReport& report, VerifyRecords records = VerifyRecords::each);

// The shape of one index, for a report: what one walk of its tree finds.
struct IndexStats {
  std::uint16_t depth = 0;         // levels, the leaves' included; 0 for an empty tree
  std::uint32_t nodes = 0;
  std::uint32_t leaves = 0;
  std::uint64_t entries = 0;       // in every node walked; the leaves' are the keys
  std::uint64_t keys = 0;
  std::uint64_t entry_places = 0;  // entries the nodes walked have room for
  std::string problem;             // empty when the walk went through the whole tree
};

// Walks the tree of the open index `key_number` level by level from the
// root, as verify_index does, counting; reads only. A node off the node
// grid, reached twice, unreadable, or a tree deeper than ten levels ends the
// walk with `problem` set and the counts so far.
IndexStats index_stats(std::int16_t key_number);

}  // namespace isam
