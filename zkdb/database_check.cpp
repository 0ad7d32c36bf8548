#include "zkdb/database_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "userdb/user_database.h"
#include "isam/disk_format.h"
#include "isam/le_codec.h"
#include "zkdb/index_entries.h"
#include "zkdb/manager_guard.h"
#include "zkdb/safe_text.h"
#include "userdb/user_keys.h"

namespace zkdb {

using userdb::key_count;
using userdb::key_fields;
using userdb::KeyField;

namespace {

// The shape the door's files must have.
constexpr std::uint16_t user_record_length = userdb::user_record_size;
constexpr std::uint16_t dummylok_record_length = userdb::dummylok_record_size;
constexpr std::uint16_t node_size = userdb::manager_node_sectors * isam::node_sector_size;
constexpr std::uint16_t member_count = key_count - 1;

// One line of the report; the compiler checks every format against its values.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
  char line[160];
  std::va_list values;
  va_start(values, fmt);
  std::vsnprintf(line, sizeof line, fmt, values);
  va_end(values);
  return line;
}

// The record-level problems, each summed up past lines_per_kind of its kind.
enum class RecordProblem { blank_key, repeated_key, rebuilt, set_aside, not_found, found_elsewhere };

struct Report {
  CheckResult& result;
  // Record-level lines of each kind and place given so far, to sum up the rest.
  std::map<std::pair<std::string, RecordProblem>, std::size_t> kind_counts;

  void add(bool& file_sound, const std::string& where, const std::string& problem) {
    file_sound = false;
    result.problems.push_back(where + ": " + problem);
  }
  // A record-level problem: a line for the first few of each kind.
  void add_record(bool& file_sound, const std::string& where, RecordProblem kind, const std::string& line) {
    file_sound = false;
    if (++kind_counts[{where, kind}] <= lines_per_kind) result.problems.push_back(where + ": " + line);
  }
  void sum_up(const std::string& where, RecordProblem kind, const std::string& what) {
    auto it = kind_counts.find({where, kind});
    if (it == kind_counts.end() || it->second <= lines_per_kind) return;
    result.problems.push_back(where + ": " + std::to_string(it->second - lines_per_kind) + " more " + what);
  }
};

std::string record_label(const std::uint8_t* record, std::uint32_t pos) {
  return "the record at " + std::to_string(pos) + " (\"" +
         field_text(record + userdb::user_name_offset, userdb::user_name_size) + "\")";
}

// The header of a data file and its slots: counts, ends and free chain.
void check_data_file(const FileImage& f, std::uint16_t record_length, bool& sound, Report& r,
                     std::vector<std::uint32_t>* live, bool* marked) {
  const std::string& w = f.shown_name;
  if (!f.has_header) {
    r.add(sound, w, format("shorter than its header: %zu bytes", f.bytes.size()));
    return;
  }
  const isam::FileHeader& h = f.header;
  if (h.version != isam::header_version) r.add(sound, w, format("the header's version is 0x%04X, not 0x0061", h.version));
  if (h.file_type != isam::file_type_data) r.add(sound, w, format("the header gives file type %u, not 0 (a data file)", h.file_type));
  if (h.record_length != record_length)
    r.add(sound, w, format("the header gives records of %u bytes, not %u", h.record_length, record_length));
  if (h.update_flag != 0) {
    r.add(sound, w, format("left changed by a run that did not finish (update flag 0x%02X)", h.update_flag));
    if (marked != nullptr) *marked = true;
  }
  if (h.member_count != 0 || h.member_number != 0) r.add(sound, w, "the header gives index members, as an index file's does");
  const SlotGrid g = slot_grid(f, record_length);
  if (f.bytes.size() < g.first) r.add(sound, w, format("shorter than its header area: %zu bytes of %u", f.bytes.size(), g.first));
  if (!g.end_on_grid) r.add(sound, w, format("the logical end %u is not the end of a record slot", h.logical_end));
  if (h.physical_end < h.logical_end)
    r.add(sound, w, format("the physical end %u lies before the logical end %u", h.physical_end, h.logical_end));
  if (g.end_on_grid && f.bytes.size() < std::uint64_t{h.logical_end} + 1)
    r.add(sound, w, format("cut short: %zu bytes, but the logical end is at %u", f.bytes.size(), h.logical_end));
  else if (h.physical_end >= h.logical_end && f.bytes.size() < std::uint64_t{h.physical_end} + 1)
    r.add(sound, w, format("the physical end %u lies past the end of the file (%zu bytes)", h.physical_end, f.bytes.size()));

  std::uint32_t in_use = 0, beyond = 0;
  for (std::uint32_t s = 0; s < g.whole_slots; ++s) {
    if (!slot_in_use(f, g, s)) continue;
    if (live != nullptr) live->push_back(g.position(s));
    if (g.end_on_grid && s >= g.header_slots) ++beyond;
    else ++in_use;
  }
  if (beyond > 0)
    r.add(sound, w, format("%u %s beyond the logical end %u", beyond, beyond == 1 ? "record lies" : "records lie", h.logical_end));
  if (h.entry_count != in_use + beyond)
    r.add(sound, w, format("the header counts %u %s in use; the slots hold %u", h.entry_count,
                           h.entry_count == 1 ? "record" : "records", in_use + beyond));
  if (!g.end_on_grid) return;

  // The free chain: every slot within the logical end is in use or on it.
  const std::uint32_t slots = g.header_slots < g.whole_slots ? g.header_slots : g.whole_slots;
  std::vector<bool> met(slots, false);
  std::uint32_t chained = 0;
  for (std::uint32_t pos = h.free_head; pos != 0;) {
    if (!g.is_slot(pos) || g.slot_of(pos) >= g.header_slots) {
      r.add(sound, w, format("the free chain leads to %u, which is not a record slot", pos));
      return;
    }
    const std::uint32_t s = g.slot_of(pos);
    if (s >= slots) {
      r.add(sound, w, format("the free chain leads to %u, past the end of the file", pos));
      return;
    }
    if (met[s]) {
      r.add(sound, w, format("the free chain comes back to %u: it runs in a ring", pos));
      return;
    }
    met[s] = true;
    if (slot_in_use(f, g, s)) {
      r.add(sound, w, format("the free chain leads to %u, which holds a record", pos));
      return;
    }
    ++chained;
    pos = isam::decode_free_slot(f.bytes.data() + pos).next_free;
  }
  if (chained + in_use != g.header_slots)
    r.add(sound, w, format("%u free %s not on the free chain", g.header_slots - in_use - chained,
                           g.header_slots - in_use - chained == 1 ? "slot is" : "slots are"));
}

void check_index_header(const isam::FileHeader& h, std::uint16_t member, std::uint16_t key_length,
                        const std::string& w, bool& sound, Report& r) {
  if (h.version != isam::header_version) r.add(sound, w, format("the header's version is 0x%04X, not 0x0061", h.version));
  if (h.file_type != isam::file_type_index) r.add(sound, w, format("the header gives file type %u, not 1 (an index)", h.file_type));
  if (h.key_length != key_length) r.add(sound, w, format("the header gives keys of %u bytes, not %u", h.key_length, key_length));
  if (h.member_number != member) r.add(sound, w, format("the header gives member number %u, not %u", h.member_number, member));
  if (h.node_size != node_size) r.add(sound, w, format("the header gives nodes of %u bytes, not %u", h.node_size, node_size));
  const isam::IndexGeometry geo = isam::index_geometry(node_size, key_length);
  if (h.node_capacity != geo.node_capacity || h.branch_max != geo.branch_max || h.leaf_max != geo.branch_max ||
      h.leaf_limit != geo.leaf_limit)
    r.add(sound, w, "the header's node geometry does not fit its key length");
}

// The index file's own headers: the host and its two members, each index's
// root and count of keys (against the users zkuser.dat's header counts, when
// neither file is left changed by a run that did not finish).
bool check_index_file(const FileImage& f, const FileImage& users, bool& sound, Report& r) {
  const std::string& w = f.shown_name;
  if (f.bytes.size() < std::size_t{isam::header_size} * key_count) {
    r.add(sound, w, format("shorter than its headers: %zu bytes", f.bytes.size()));
    return false;
  }
  const isam::FileHeader host = isam::decode_header(f.bytes.data());
  const isam::Grid nodes = isam::node_grid(node_size, member_count, host.logical_end);
  const bool counts_settled = users.has_header && users.header.update_flag == 0 && host.update_flag == 0;
  for (int i = 0; i < key_count; ++i) {
    const isam::FileHeader h = isam::decode_header(f.bytes.data() + isam::header_size * i);
    const std::string where = w + ", " + key_fields[i].name + " index";
    check_index_header(h, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(key_fields[i].length), where, sound, r);
    if (h.root_node != 0 && !nodes.within(h.root_node))
      r.add(sound, where, format("the root %u is not a node within the logical end %u", h.root_node, host.logical_end));
    if (counts_settled && h.entry_count != users.header.entry_count)
      r.add(sound, where, format("the header counts %u %s, but %s's header counts %u %s", h.entry_count,
                                 h.entry_count == 1 ? "key" : "keys", users.shown_name.c_str(), users.header.entry_count,
                                 users.header.entry_count == 1 ? "user" : "users"));
    if (i > 0) continue;
    if (h.update_flag != 0) {
      r.add(sound, w, format("left changed by a run that did not finish (update flag 0x%02X)", h.update_flag));
      r.result.index_marked = true;
    }
    if (h.member_count != member_count) r.add(sound, w, format("the header gives %u members, not %u", h.member_count, member_count));
    if (h.logical_end > isam::max_logical_end || !isam::node_grid(node_size, member_count, h.logical_end).end_on_grid())
      r.add(sound, w, format("the logical end %u is not the end of a node", h.logical_end));
    else if (f.bytes.size() < std::uint64_t{h.logical_end} + 1)
      r.add(sound, w, format("cut short: %zu bytes, but the header gives %zu", f.bytes.size(), std::size_t{h.logical_end} + 1));
    else if (h.physical_end >= h.logical_end && f.bytes.size() < std::uint64_t{h.physical_end} + 1)
      r.add(sound, w, format("the physical end %u lies past the end of the file (%zu bytes)", h.physical_end, f.bytes.size()));
    if (h.physical_end < h.logical_end)
      r.add(sound, w, format("the physical end %u lies before the logical end %u", h.physical_end, h.logical_end));
  }
  return true;
}

// Files whose names differ only in case answer to one name of the
// database: which one the door takes cannot be told.
void check_case_twins(const DatabaseFiles& files, CheckResult& result, Report& r) {
  const userdb::UserDatabase db(files.directory);
  const std::pair<std::int16_t, bool*> named[] = {{userdb::user_file, &result.users_sound},
                                                  {userdb::name_key, &result.index_sound},
                                                  {userdb::dummylok_file, &result.dummylok_sound}};
  for (const auto& [file, sound] : named) {
    const std::vector<std::string> names = userdb::case_twins(db, file);
    if (names.size() < 2) continue;
    r.add(*sound, userdb::named_together(names), "files whose names differ only in case, so which one is the database cannot be told; "
                       "move all but one of them away");
  }
}

// What a repair would do to each user that cannot stay as zkuser.dat holds
// it: a line for the first few of each kind.
void check_found_users(const DatabaseFiles& files, const RecoveryPlan& plan, bool& sound, Report& r) {
  const std::string& w = files.users.shown_name;
  for (const KnownUser& u : plan.users) {
    if (u.fate == Fate::kept) continue;
    const bool rebuilt = u.fate == Fate::rebuilt;
    const RecordProblem kind = rebuilt ? RecordProblem::rebuilt
                               : u.cause == Cause::repeated_key ? RecordProblem::repeated_key
                               : u.cause == Cause::blank_key    ? RecordProblem::blank_key
                                                                : RecordProblem::set_aside;
    r.add_record(sound, w, kind,
                 found_user_label(u) + (rebuilt ? " would be rebuilt from the index: " : " would be set aside: ") + fate_reason(u));
  }
  r.sum_up(w, RecordProblem::rebuilt, "users would be rebuilt from the index");
  r.sum_up(w, RecordProblem::blank_key, "records cannot be keyed");
  r.sum_up(w, RecordProblem::repeated_key, "users repeat a key of a user that stays");
  r.sum_up(w, RecordProblem::set_aside, "users would be set aside");
}

void touch_last_byte(const FileImage& f) {
  if (!f.bytes.empty()) static_cast<void>(*static_cast<volatile const std::uint8_t*>(&f.bytes.back()));
}

// The record position the sound tree of index `k` holds for each key asked,
// as the manager's lookup gives it: its leaves' entries, which a tree the
// verifier passed holds in rising key order, searched by halves in place.
class SoundTreeLookup {
 public:
  SoundTreeLookup(const FileImage& index, int k) : index_(index), field_(key_fields[k]) {
    walk_index_entries(index, k, [this](const KeyEntry& e) {
      entries_.push_back(e);
      return true;
    });
  }
  std::uint32_t find(const std::uint8_t* key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, [this](const KeyEntry& e, const std::uint8_t* k) {
      return std::memcmp(index_.bytes.data() + e.key_at, k, field_.length) < 0;
    });
    if (it == entries_.end() || std::memcmp(index_.bytes.data() + it->key_at, key, field_.length) != 0) return 0;
    return it->pos;
  }

 private:
  const FileImage& index_;
  const KeyField& field_;
  std::vector<KeyEntry> entries_;
};

// The indexes walked by the manager's verifier over the files as they
// stand, and every record looked up by each of its keys in each tree found
// sound. True when all of it is sound.
bool check_indexes(const DatabaseFiles& files, const std::vector<std::uint32_t>& live, const std::vector<bool>& keyable,
                   bool every_record_indexed, bool& sound, Report& r) {
  // Each entry's record was seen to carry its key at a slot in use; the
  // verifier would look at it again, through the manager's own reads, only
  // to find the same, unless a slot lies past the data file's logical end,
  // where the manager sees none.
  const SlotGrid g = slot_grid(files.users, user_record_length);
  const bool records_seen = every_record_indexed && g.end_on_grid &&
                            (live.empty() || live.back() < g.position(g.header_slots));
  const isam::VerifyRecords records = records_seen ? isam::VerifyRecords::none : isam::VerifyRecords::each;
  bool trusted = true;
  const std::string& w = files.index.shown_name;
  userdb::UserDatabase db(files.directory);
  for (int k = 0; k < key_count; ++k) {
    const KeyField& key = key_fields[k];
    const std::string where = w + ", " + key.name + " index";
    if (userdb::start_user_manager() != 0) {
      r.add(sound, w, "the keyed file manager cannot be started");
      return false;
    }
    if (isam::inspect_file_set(db.user_definition) != 0) {
      // Files another program cut short since they were read are refused
      // for it: the touch of their last byte ends the check as any touch
      // past a cut does, naming the file.
      touch_last_byte(files.users);
      touch_last_byte(files.index);
      const std::string refused = format("the keyed file manager refuses the files (error %u on file %u)",
                                         static_cast<unsigned>(isam::isam_error), static_cast<unsigned>(isam::isam_file));
      r.add(sound, w, refused + "; the indexes cannot be walked");
      isam::close_all_files();
      return false;
    }
    isam::VerifyReport report;
    bool tree_sound = false;
    if (!guarded_verify(key.key_number, report, tree_sound, records)) {
      r.add(sound, where, format("the walk stopped at fatal error %u", static_cast<unsigned>(fatal_code())));
      trusted = false;
      continue;
    }
    isam::close_all_files();
    if (!tree_sound) {
      std::string at = report.node_pos == 0 ? std::string("header") : "node at " + std::to_string(report.node_pos);
      if (report.slot > 0) at += ", entry " + std::to_string(report.slot);
      r.add(sound, where, at + ": " + report.problem);
      trusted = false;
      continue;
    }
    // Records and index agreeing one to one, each record's key leads to it.
    if (every_record_indexed) continue;
    const SoundTreeLookup tree(files.index, k);
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (!keyable[i]) continue;
      const std::uint8_t* rec = files.users.bytes.data() + live[i];
      const std::uint32_t found = tree.find(rec + key.offset);
      if (found == live[i]) continue;
      trusted = false;
      if (found == 0) r.add_record(sound, where, RecordProblem::not_found, record_label(rec, live[i]) + " is not found by its " + key.name);
      else r.add_record(sound, where, RecordProblem::found_elsewhere, record_label(rec, live[i]) + ": its " + key.name + " leads to " + std::to_string(found));
    }
    r.sum_up(where, RecordProblem::not_found, std::string("records are not found by their ") + key.name);
    r.sum_up(where, RecordProblem::found_elsewhere, std::string("records' ") + key.name + " leads elsewhere");
  }
  return trusted;
}

// What `zkdb repair` would do with the users, in the verdict's words.
std::string repair_promise(const RecoveryPlan& plan) {
  auto users = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); };
  if (!plan.changes_users()) return "`zkdb repair` mends the database and keeps every one of its " + users(plan.kept);
  return "`zkdb repair` mends it: " + users(plan.rebuilt) + " would be rebuilt from the index, " + std::to_string(plan.set_aside) + " set aside in REPAIR.LOG, " +
         std::to_string(plan.kept) + " kept as they are, of " + users(plan.total()) + " the files hold between them";
}

}  // namespace

std::string sound_line(std::size_t users) {
  return "sound: " + std::to_string(users) + (users == 1 ? " user" : " users");
}

bool CheckResult::only_unfinished_marks() const {
  const std::size_t marks = std::size_t{users_marked} + std::size_t{index_marked};
  return verdict == Verdict::problems && marks > 0 && problems.size() == marks && plan.every_record_kept &&
         indexes_trusted && dummylok_sound;
}

CheckResult check_database(const DatabaseFiles& files) {
  CheckResult result;
  check_database(files, result);
  return result;
}

void check_database(const DatabaseFiles& files, CheckResult& result) {
  Report r{result, {}};
  // With zkuser.dat gone but zkuser.idx there, the index still gives back
  // every user: the check goes on over an empty data file.
  if (!files.users.present && !files.index.present) {
    result.verdict = Verdict::unreadable;
    result.verdict_line = "no " + files.users.shown_name + " here: there is no database to look at";
    return;
  }
  if (files.users.present && !files.users.readable) {
    result.verdict = Verdict::unreadable;
    result.verdict_line = files.users.shown_name + " cannot be read: nothing was checked";
    return;
  }
  if (files.users.present) check_data_file(files.users, user_record_length, result.users_sound, r, &result.live, &result.users_marked);
  else r.add(result.users_sound, files.users.shown_name, "missing");
  bool index_readable = false;
  if (!files.index.present) r.add(result.index_sound, files.index.shown_name, "missing");
  else if (!files.index.readable) r.add(result.index_sound, files.index.shown_name, "cannot be read");
  else index_readable = check_index_file(files.index, files.users, result.index_sound, r);
  check_case_twins(files, result, r);
  if (!files.dummylok.present) r.add(result.dummylok_sound, files.dummylok.shown_name, "missing");
  else if (!files.dummylok.readable) r.add(result.dummylok_sound, files.dummylok.shown_name, "cannot be read");
  else check_data_file(files.dummylok, dummylok_record_length, result.dummylok_sound, r, nullptr, nullptr);

  result.plan = plan_recovery(files.users, files.index, result.live);
  check_found_users(files, result.plan, result.users_sound, r);
  // Only the records that stay are looked up by their keys.
  std::vector<bool> keyable(result.live.size(), result.plan.every_record_kept);
  {
    std::size_t i = 0;
    for (const KnownUser& u : result.plan.users) {
      while (i < result.live.size() && result.live[i] < u.pos) ++i;
      if (i < result.live.size() && result.live[i] == u.pos && u.fate == Fate::kept && !u.from_keys) keyable[i] = true;
    }
  }
  if (files.users.present && index_readable) result.indexes_trusted =
      check_indexes(files, result.live, keyable, result.plan.every_record_kept, result.index_sound, r);
  else result.indexes_trusted = false;

  const std::size_t n = result.problems.size();
  if (n == 0) {
    result.verdict_line = sound_line(result.live.size());
  } else {
    result.verdict = Verdict::problems;
    result.verdict_line = "not sound: " + std::to_string(n) + (n == 1 ? " problem" : " problems") + "; " + repair_promise(result.plan);
  }
}

}  // namespace zkdb
