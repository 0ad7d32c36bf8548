#include "zkdb/database_repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <tuple>

#include "userdb/user_database.h"
#include "isam/disk_format.h"
#include "isam/le_codec.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/file_replacement.h"
#include "zkdb/manager_guard.h"
#include "zkdb/safe_text.h"
#include "zkdb/user_recovery.h"
#include "userdb/user_keys.h"

namespace zkdb {

using userdb::key_fields;
using userdb::KeyField;

namespace {

constexpr std::uint16_t user_record_length = userdb::user_record_size;
constexpr std::uint16_t user_extension = userdb::user_file_extension;
constexpr std::uint16_t dummylok_record_length = userdb::dummylok_record_size;
constexpr std::uint16_t dummylok_extension = userdb::dummylok_extension;
constexpr std::uint16_t created_mode = isam::mode_permanent;  // what a create leaves in a header
constexpr std::size_t write_chunk = std::size_t{1} << 20;
// A database file the repair makes where none was: as the manager makes one.
constexpr unsigned created_file_mode = 0666;

// The base name of the new user files beside the old ones, and the name of
// the new dummylok.dat: names of their own, so a repair that dies leaves
// the door's files as they were.
constexpr const char* new_user_base = "zkrepair";
constexpr const char* new_dummylok_name = "dlrepair.dat";
constexpr const char* repair_log_name = "repair.log";

// A record put at a slot of the data file made anew.
struct Placed {
  std::uint32_t pos;
  const std::uint8_t* bytes;  // record_length of them
};

// Writes `n` bytes at `at`, a chunk at a time: false at the first write
// that does not take them all.
bool write_bytes(dos::Handle h, std::size_t at, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t done = 0; done < n; done += write_chunk) {
    const std::size_t part = std::min(write_chunk, n - done);
    if (dos::write_file_at(h, static_cast<std::uint32_t>(at + done), bytes + done, part) != static_cast<long>(part))
      return false;
  }
  return true;
}

// Closes a file written through `h`: true when every write went and the
// close too; the failed write's errno is kept for the line that says why.
bool close_written(dos::Handle h, bool written) {
  const int e = errno;
  const bool closed = dos::close_file(h);
  if (!written) errno = e;
  return closed && written;
}

// A data file made anew from the slots of an old one: every slot listed in
// `placed` (in slot order) holds that record; every other slot up to the
// last that was in use or placed (or the old logical end, when further and
// on the slot grid) is on the free chain, lowest first; the whole slots
// beyond stay as they were, up to a run of zeros at the end, which is left
// out.
// The header is the one the manager keeps for such a file. The file is
// written front to back a window of slots at a time, never whole in memory.
class RebuiltDataFile {
 public:
  RebuiltDataFile(const FileImage& f, std::uint16_t record_length, const std::vector<Placed>& placed)
      : f_(f), g_(slot_grid(f, record_length)), placed_(placed) {
    slots_ = g_.end_on_grid ? std::min(g_.header_slots, g_.whole_slots) : 0;
    for (std::uint32_t s = 0; s < g_.whole_slots; ++s)
      if (slot_in_use(f, g_, s) && s + 1 > slots_) slots_ = s + 1;
    if (!placed.empty()) slots_ = std::max(slots_, g_.slot_of(placed.back().pos) + 1);
    // Zeros past the last slot are space reserved ahead of need and never
    // written: the new file ends before them. A slot cut by the file's end is
    // no slot: its bytes are in REPAIR.LOG when they were a record's.
    slots_end_ = g_.first + std::size_t{slots_} * record_length;
    content_ = std::min(f.bytes.size(), g_.first + std::size_t{g_.whole_slots} * record_length);
    while (content_ > slots_end_ && f.bytes[content_ - 1] == 0) --content_;
    // The free chain runs up the slots: each window's free slots lead on to
    // the first free slot above the window.
    taken_.assign(slots_, false);
    for (const Placed& p : placed) taken_[g_.slot_of(p.pos)] = true;
    const std::uint32_t windows = (slots_ + window_slots - 1) / window_slots;
    chain_above_.assign(windows, 0);
    std::uint32_t head = 0;
    for (std::uint32_t w = windows; w-- > 0;) {
      chain_above_[w] = head;
      for (std::uint32_t s = std::min(slots_, (w + 1) * window_slots); s-- > w * window_slots;)
        if (!taken_[s]) head = g_.position(s);
    }
    free_head_ = head;
  }

  bool write(const std::string& dos_name, std::uint16_t extension, std::uint16_t mode) {
    errno = 0;
    dos::Handle h = dos::create_file(dos_name);
    if (h < 0) return false;
    bool ok = write_header_area(h, extension, mode);
    std::vector<std::uint8_t> window;
    std::size_t next = 0;  // in placed_
    const std::uint16_t rl = g_.record_length;
    for (std::uint32_t w = 0; ok && w < chain_above_.size(); ++w) {
      const std::uint32_t first = w * window_slots, last = std::min(slots_, first + window_slots);
      const std::size_t at = g_.position(first);
      window.assign(std::size_t{last - first} * rl, 0);
      if (content_ > at) {
        const std::size_t n = std::min(window.size(), content_ - at);
        std::copy_n(f_.bytes.begin() + static_cast<std::ptrdiff_t>(at), n, window.begin());
      }
      for (; next < placed_.size() && placed_[next].pos < g_.position(last); ++next)
        std::copy_n(placed_[next].bytes, rl, window.begin() + static_cast<std::ptrdiff_t>(placed_[next].pos - at));
      std::uint32_t head = chain_above_[w];
      for (std::uint32_t s = last; s-- > first;) {
        if (taken_[s]) continue;
        isam::encode_free_slot(head, window.data() + (g_.position(s) - at));
        head = g_.position(s);
      }
      ok = write_bytes(h, at, window.data(), window.size());
    }
    // What lies past the last slot, as it was.
    if (ok && content_ > slots_end_) ok = write_bytes(h, slots_end_, f_.bytes.data() + slots_end_, content_ - slots_end_);
    return close_written(h, ok);
  }

 private:
  static constexpr std::uint32_t window_slots = 4096;
  const FileImage& f_;
  SlotGrid g_;
  const std::vector<Placed>& placed_;
  std::uint32_t slots_ = 0;
  std::size_t slots_end_ = 0, content_ = 0;
  std::vector<bool> taken_;
  std::vector<std::uint32_t> chain_above_;  // per window, the first free slot above it (0: none)
  std::uint32_t free_head_ = 0;

  bool write_header_area(dos::Handle h, std::uint16_t extension, std::uint16_t mode) const {
    std::vector<std::uint8_t> area(g_.first, 0);
    isam::FileHeader hd = isam::fresh_data_header(g_.record_length, extension, mode);
    hd.entry_count = static_cast<std::uint32_t>(placed_.size());
    hd.free_head = free_head_;
    hd.logical_end = g_.first + slots_ * g_.record_length - 1;
    hd.physical_end = static_cast<std::uint32_t>(std::max(content_, slots_end_) - 1);
    const bool old_counts = f_.has_header && f_.header.record_length == g_.record_length;
    hd.serial_number = old_counts && f_.header.serial_number > slots_ ? f_.header.serial_number : slots_;
    isam::encode_header(hd, area.data());
    return write_bytes(h, 0, area.data(), area.size());
  }
};

// The system's words for the last failure, for the lines that say why.
std::string system_cause() { return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string(); }

// "(error N)" for a code of the keyed file manager, with the system's words
// when the code stands for a host call that failed (a full disk, a refused
// permission, a read-only file system).
std::string manager_cause(std::int16_t code) {
  namespace e = isam::error;
  const bool host_call = code == e::cannot_open || code == e::cannot_create_index || code == e::cannot_create_data ||
                         code == e::cannot_close || code == e::seek_failed || code == e::read_failed ||
                         code == e::write_failed || code == e::reopen_failed || code == e::undo_failed;
  return "(error " + std::to_string(code) + (host_call ? system_cause() : std::string()) + ")";
}

void remove_leftover(const std::string& dos_name) {
  if (dos::resolve_existing(dos_name)) dos::delete_file(dos_name);
}

struct Replacement {
  std::string new_dos_name;  // the file written beside
  std::string dos_name;      // the file it replaces
  dos::Replacement plan;     // where and how it is replaced
};

// Puts a new file in place of an old one: the old one first gets a second
// name, its backup (a copy where the file system has no hard links), then
// the new one is renamed over it, so that the name never stops naming a
// whole file. `lock`, when given, is taken on the new file before the
// rename: the lock moves with the file into place.
bool put_in_place(const Replacement& r, const std::string& stamp, dos::FileLock* lock, std::vector<std::string>& lines,
                  std::string& why) {
  if (r.plan.exists) {
    const std::string& target = r.plan.shown;
    std::string suffix = ".bak-" + stamp;
    for (int n = 1; std::filesystem::exists(target + suffix); ++n) suffix = ".bak-" + stamp + "." + std::to_string(n);
    if (!dos::keep_backup(r.plan, r.plan.name + suffix, why)) return false;
    lines.push_back("the old " + r.plan.name + " is kept as " + target + suffix);
  }
  if (lock != nullptr && dos::lock_file(r.new_dos_name, dos::LockMode::exclusive, *lock) != dos::LockStatus::held) {
    why = "the new file cannot be locked" + system_cause();
    return false;
  }
  if (!dos::put_file_in_place(r.plan, r.new_dos_name, why)) return false;
  // In place, though the folder's sync failed: a power cut could still
  // take the new name back, which the sysop is told.
  if (!why.empty()) lines.push_back(r.plan.name + " is in place, but " + why);
  return true;
}

// Every byte found, as two hex digits each.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string record_fields(const std::uint8_t* rec) {
  return "name \"" + field_text(rec + userdb::user_name_offset, userdb::user_name_size) + "\" first number \"" +
         field_text(rec + userdb::user_phone1_offset, userdb::user_phone_size) + "\" second number \"" +
         field_text(rec + userdb::user_phone2_offset, userdb::user_phone_size) + "\" reserved " +
         std::to_string(isam::load_u32(rec + userdb::user_reserved_offset));
}

// REPAIR.LOG, added to: one line per user rebuilt or set aside, CR LF like
// BUILD.LOG, with every byte found at its slot.
bool log_changed_users(const DatabaseFiles& files, const RecoveryPlan& plan, const std::string& stamp,
                       std::string& log_path) {
  const std::string dos_name = files.directory + repair_log_name;
  auto path = dos::resolve_for_create(dos_name);
  if (!path) return false;
  std::error_code ec;
  log_path = std::filesystem::absolute(*path, ec).lexically_normal().string();
  if (ec) log_path = *path;
  errno = 0;
  dos::Stream stream = dos::open_stream(dos_name, "ab");
  if (!stream) return false;
  std::FILE* log = stream.get();
  std::fprintf(log, "zkdb repair %s: users rebuilt from %s and set aside from %s and %s (the .bak-%s files keep the old ones)\r\n",
               stamp.c_str(), files.index.shown_name.c_str(), files.users.shown_name.c_str(), files.index.shown_name.c_str(),
               stamp.c_str());
  for (const KnownUser& u : plan.users) {
    if (u.fate == Fate::kept) continue;
    const char* what = u.fate == Fate::rebuilt ? "rebuilt from the index" : "set aside";
    const std::string source = u.from_keys ? "the index gives " : "";
    std::fprintf(log, "slot %lu: %s: %s%s: %s; bytes found at the slot: %s\r\n", static_cast<unsigned long>(u.pos), what,
                 source.c_str(), record_fields(u.record).c_str(), fate_reason(u).c_str(),
                 u.found_size == 0 ? "none" : hex_bytes(plan.found(u)).c_str());
  }
  return stream.close();
}

RepairResult failure(RepairResult r, const std::string& why, const std::vector<std::string>& leftovers) {
  for (const std::string& name : leftovers) remove_leftover(name);
  r.failed = true;
  r.lines.push_back("repair failed: " + why + "; nothing was changed");
  return r;
}

// The new index, built by the manager's own insertion of every kept record
// at its slot into a set created for it, then walked by the verifier.
bool build_index(const DatabaseFiles& files, RebuiltDataFile& users, const std::vector<Placed>& kept, std::string& why) {
  const userdb::UserDatabase template_set(files.directory);
  isam::IsamFileDef def = template_set.user_definition;
  const std::string base = files.directory + new_user_base;
  def.base_name = base.c_str();
  def.assigned_number = -1;
  errno = 0;
  if (userdb::start_user_manager() != 0 || isam::create_file_set(def) != 0 || isam::close_all_files() != 0) {
    const std::string cause = manager_cause(isam::isam_error);
    isam::close_all_files();
    why = "the new index cannot be created " + cause;
    return false;
  }
  if (!users.write(base + ".dat", user_extension, created_mode)) {
    why = "the new " + files.users.shown_name + " cannot be written" + system_cause();
    return false;
  }
  if (userdb::start_user_manager() != 0 || isam::open_file_set(def) != 0) {
    const std::string cause = manager_cause(isam::isam_error);
    isam::close_all_files();
    why = "the new files cannot be opened " + cause;
    return false;
  }
  for (const auto& [pos, record] : kept) {
    std::int16_t code = 0;
    if (!guarded_add_keys(userdb::user_file, record, pos, code)) {
      why = "the keyed file manager stopped at fatal error " + std::to_string(fatal_code());
      return false;
    }
    if (code != 0) {
      isam::close_all_files();
      why = "the record at " + std::to_string(pos) + " could not be indexed " + manager_cause(code);
      return false;
    }
  }
  if (isam::close_all_files() != 0) {
    why = "the new index cannot be closed " + manager_cause(isam::isam_error);
    return false;
  }
  if (userdb::start_user_manager() != 0 || isam::inspect_file_set(def) != 0) {
    const std::string cause = manager_cause(isam::isam_error);
    isam::close_all_files();
    why = "the new files cannot be opened again " + cause;
    return false;
  }
  for (const KeyField& k : key_fields) {
    isam::VerifyReport report;
    bool sound = false;
    if (!guarded_verify(k.key_number, report, sound)) {
      why = "the new index stopped the verifier at fatal error " + std::to_string(fatal_code());
      return false;
    }
    if (!sound) {
      isam::close_all_files();
      why = std::string("the new ") + k.name + " index is not sound: " + report.problem;
      return false;
    }
  }
  isam::close_all_files();
  return true;
}

// Puts the new files in place in their order, the last taking the lock
// the caller keeps; false after the lines that say which could not be.
bool put_all_in_place(const std::vector<Replacement>& replacements, const std::string& stamp,
                      const std::vector<std::string>& leftovers, RepairResult& r) {
  std::size_t in_place = 0;
  for (const Replacement& rep : replacements) {
    dos::FileLock* lock = &rep == &replacements.back() ? &r.lock : nullptr;
    std::string why;
    if (!put_in_place(rep, stamp, lock, r.lines, why)) {
      dos::release_lock(r.lock);
      r.failed = true;
      r.lines.push_back("repair failed: " + rep.new_dos_name + " could not be put in place of " + rep.dos_name + " (" +
                        why + ")" +
                        (in_place == 0 ? "; nothing was changed" : "; the files put in place before it are whole"));
      for (const std::string& name : leftovers) remove_leftover(name);
      return false;
    }
    ++in_place;
  }
  return true;
}

void sum_up(const RecoveryPlan& plan, RepairResult& r) {
  auto users_word = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); };
  r.summary.push_back("kept: " + users_word(plan.kept) + " as they were, at their slots");
  r.summary.push_back("rebuilt from the index: " + users_word(plan.rebuilt));
  r.summary.push_back("set aside in REPAIR.LOG: " + users_word(plan.set_aside));
  r.summary.push_back(users_word(plan.total()) + " in all, as the files held them between them");
}

// A copy of a checked file with its update flag cleared, every other byte
// as it was.
bool write_unmarked_copy(const FileImage& f, const std::string& dos_name) {
  errno = 0;
  dos::Handle h = dos::create_file(dos_name);
  if (h < 0) return false;
  std::uint8_t header[isam::header_size];
  isam::FileHeader cleared = f.header;
  cleared.update_flag = 0;
  std::copy_n(f.bytes.begin(), isam::header_size, header);
  isam::encode_header(cleared, header);
  bool ok = write_bytes(h, 0, header, sizeof header);
  if (ok && f.bytes.size() > isam::header_size)
    ok = write_bytes(h, isam::header_size, f.bytes.data() + isam::header_size, f.bytes.size() - isam::header_size);
  return close_written(h, ok);
}

// A database whose only fault is the update flag a run that did not finish
// left set: every record and every index was found sound, so the files are
// kept byte for byte, the door's own free chain and index with them, and
// only the flag is cleared, in copies of both put in place as any repaired
// pair (each old one kept as its backup).
RepairResult clear_unfinished_marks(const DatabaseFiles& files, const CheckResult& check, const std::string& stamp,
                                    const Replacement& users_file, const Replacement& index_file,
                                    const std::vector<std::string>& leftovers) {
  RepairResult r;
  std::vector<Replacement> replacements;
  for (const auto& [image, rep, marked] : {std::tuple{&files.index, &index_file, check.index_marked},
                                           std::tuple{&files.users, &users_file, check.users_marked}}) {
    if (!write_unmarked_copy(*image, rep->new_dos_name))
      return failure(r, "the new " + image->shown_name + " cannot be written" + system_cause(), leftovers);
    replacements.push_back(*rep);
    r.lines.push_back(image->shown_name + (marked ? ": every byte kept but the update flag a run that did not finish left set"
                                                  : ": every byte kept"));
  }
  if (!put_all_in_place(replacements, stamp, leftovers, r)) return r;
  r.files_as_checked = true;
  sum_up(check.plan, r);
  return r;
}

}  // namespace

std::string repair_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

RepairResult repair_database(const DatabaseFiles& files, const CheckResult& check, const std::string& stamp) {
  RepairResult r;
  if (check.verdict == Verdict::unreadable) {
    r.failed = true;
    r.lines.push_back("repair failed: " + check.verdict_line);
    return r;
  }
  if (check.verdict == Verdict::sound) {
    r.lines.push_back("the database is sound: nothing was changed");
    return r;
  }
  const std::string user_base = files.directory + new_user_base;
  const std::string new_dummylok = files.directory + new_dummylok_name;
  const std::vector<std::string> leftovers = {user_base + ".dat", user_base + ".idx", new_dummylok};

  // Whether each file can be replaced, its owner, group and mode kept, is
  // known before anything is built.
  Replacement users_file{user_base + ".dat", files.users.dos_name, {}};
  Replacement index_file{user_base + ".idx", files.index.dos_name, {}};
  Replacement dummylok_file{new_dummylok, files.dummylok.dos_name, {}};
  std::string why;
  for (Replacement* rep : {&users_file, &index_file, &dummylok_file}) {
    if (rep == &dummylok_file && check.dummylok_sound) continue;
    const std::string scratch = std::filesystem::path(rep->new_dos_name).filename().string();
    if (!dos::plan_replacement(rep->dos_name, scratch, created_file_mode, rep->plan, why)) {
      r.failed = true;
      r.lines.push_back("repair failed: " + why + "; nothing was changed");
      return r;
    }
  }
  for (const std::string& name : leftovers) remove_leftover(name);
  if (check.only_unfinished_marks())
    return clear_unfinished_marks(files, check, stamp, users_file, index_file, leftovers);

  const RecoveryPlan& plan = check.plan;
  std::vector<Placed> placed;
  if (plan.every_record_kept) {
    placed.reserve(check.live.size());
    for (std::uint32_t pos : check.live) placed.push_back({pos, files.users.bytes.data() + pos});
  }
  for (const KnownUser& u : plan.users)
    if (u.fate != Fate::set_aside) placed.push_back({u.pos, u.record});
  RebuiltDataFile users(files.users, user_record_length, placed);
  if (!build_index(files, users, placed, why)) return failure(r, why, leftovers);

  std::vector<Replacement> replacements;
  if (!check.dummylok_sound) {
    const std::uint16_t old_mode = files.dummylok.has_header ? files.dummylok.header.file_mode : 0;
    const std::uint16_t mode = old_mode == created_mode || old_mode == (created_mode | isam::mode_no_effect) ? old_mode : created_mode;
    const SlotGrid dgrid = slot_grid(files.dummylok, dummylok_record_length);
    std::vector<Placed> records;
    for (std::uint32_t s = 0; s < dgrid.whole_slots; ++s)
      if (slot_in_use(files.dummylok, dgrid, s)) records.push_back({dgrid.position(s), files.dummylok.bytes.data() + dgrid.position(s)});
    RebuiltDataFile rebuilt(files.dummylok, dummylok_record_length, records);
    if (!rebuilt.write(new_dummylok, dummylok_extension, mode))
      return failure(r, "the new " + files.dummylok.shown_name + " cannot be written" + system_cause(), leftovers);
    replacements.push_back(dummylok_file);
    r.lines.push_back(files.dummylok.shown_name + ": " + std::to_string(records.size()) +
                      (records.size() == 1 ? " record" : " records") + " kept under a sound header");
  }
  std::string log_path;
  if (plan.changes_users() && !log_changed_users(files, plan, stamp, log_path))
    return failure(r, "the repair log cannot be written" + system_cause(), leftovers);
  // zkuser.dat goes last: until it is in place, a program that locks the
  // database finds the lock still held on the old one, and from then on on
  // the new one.
  replacements.push_back(index_file);
  replacements.push_back(users_file);

  std::size_t named = 0;
  for (const KnownUser& u : plan.users) {
    if (u.fate == Fate::rebuilt && named++ < lines_per_kind)
      r.lines.push_back(found_user_label(u) + " rebuilt from the index: " + fate_reason(u) + ", `reserved` " +
                        std::to_string(isam::load_u32(u.record + userdb::user_reserved_offset)));
  }
  if (named > lines_per_kind) r.lines.push_back(std::to_string(named - lines_per_kind) + " more users rebuilt from the index");
  r.lines.push_back(files.index.shown_name + ": built anew from the users kept and rebuilt");
  if (plan.changes_users()) r.lines.push_back("the users rebuilt and set aside are listed in " + log_path);
  if (!put_all_in_place(replacements, stamp, leftovers, r)) return r;
  sum_up(plan, r);
  return r;
}

}  // namespace zkdb
