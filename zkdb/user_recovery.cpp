#include "zkdb/user_recovery.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string_view>

#include "isam/disk_format.h"
#include "userdb/user_keys.h"
#include "zkdb/record_agreement.h"
#include "zkdb/safe_text.h"

namespace zkdb {

using userdb::key_count;
using userdb::key_fields;

namespace {

constexpr std::uint16_t record_length = userdb::user_record_size;

// Whose claim to a slot and to its keys is taken first: a record its three
// keys lead to, then a user the index alone gives back where the record is
// gone or unusable, then the other records in slot order, and last a user
// the index names at a slot whose record was set aside.
enum Rank : std::uint8_t { indexed_record = 0, index_user = 1, unindexed_record = 2, displaced_user = 3 };

struct Candidate {
  std::uint32_t user;    // in plan.users
  std::uint32_t record;  // displaced_user: the record at its slot, in plan.users
  Rank rank;
};

// A record as the programs and the door write it: each field holds a NUL
// (the door may leave bytes of an older text after it), and none is all
// zeros (the programs pad with blanks, and the door writes over such
// padding), as the part of a file cut short and filled again reads.
bool well_formed(const std::uint8_t* rec) {
  for (const auto& k : key_fields) {
    const std::uint8_t* f = rec + k.offset;
    if (std::memchr(f, 0, k.length) == nullptr) return false;
    if (std::all_of(f, f + k.length, [](std::uint8_t b) { return b == 0; })) return false;
  }
  return true;
}

struct SlotKeys {
  const std::uint8_t* key[key_count] = {};
  std::uint8_t found = 0;
  bool complete() const { return found == (1u << key_count) - 1; }
  bool any() const { return found != 0; }
  bool agree(const std::uint8_t* rec) const {
    if (!complete()) return false;
    for (int k = 0; k < key_count; ++k)
      if (std::memcmp(key[k], rec + key_fields[k].offset, key_fields[k].length) != 0) return false;
    return true;
  }
  // The user the keys give back: the fields, `reserved` as given.
  userdb::UserRecordBytes user(std::uint32_t reserved) const {
    userdb::UserRecordBytes r{};
    for (int k = 0; k < key_count; ++k)
      if (key[k] != nullptr) std::memcpy(r.data() + key_fields[k].offset, key[k], key_fields[k].length);
    for (int i = 0; i < 4; ++i) r[userdb::user_reserved_offset + i] = static_cast<std::uint8_t>(reserved >> (8 * i));
    return r;
  }
};

std::uint32_t reserved_of(const std::uint8_t* rec) {
  const std::uint8_t* p = rec + userdb::user_reserved_offset;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// FNV-1a over a key field: equal fields hash alike.
std::uint64_t field_hash(std::string_view field) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : field) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
  return h;
}

// The positions an index entry may name: a slot's start, its whole slot
// within what a data file can hold.
bool nameable(const SlotGrid& g, std::uint32_t pos) {
  return g.is_slot(pos) && std::uint64_t{pos} + record_length - 1 <= isam::max_logical_end;
}

// Every position where a user may be: the live slots, a slot cut by the
// file's end, and each slot an index entry names; sorted, once each.
std::vector<std::uint32_t> positions(const SlotGrid& g, const std::vector<std::uint32_t>& live, std::uint32_t cut,
                                     const IndexEntries& entries) {
  std::vector<std::uint32_t> all(live);
  if (cut != 0) all.push_back(cut);
  for (const auto& keys : entries.keys)
    for (const KeyEntry& e : keys)
      if (nameable(g, e.pos)) all.push_back(e.pos);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

class Planner {
 public:
  Planner(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live)
      : users_(users), index_(index), grid_(slot_grid(users, record_length)), entries_(read_index_entries(index)),
        live_(live) {
    plan_.image = users.bytes;
    // A slot the file's end cuts: its bytes found, when any of them is a record's.
    const std::uint32_t cut = grid_.position(grid_.whole_slots);
    if (users.bytes.size() > cut && users.bytes[cut] != isam::delete_mark &&
        std::any_of(users.bytes.begin() + cut, users.bytes.end(), [](std::uint8_t b) { return b != 0; }))
      cut_ = cut;
  }

  RecoveryPlan plan() {
    std::size_t next_live = 0;
    const std::vector<std::uint32_t> all = positions(grid_, live_, cut_, entries_);
    // Mostly one user a slot: grown by doubling, the two largest arrays would
    // for a moment take up to three times their room.
    plan_.users.reserve(all.size());
    candidates_.reserve(all.size());
    for (std::uint32_t pos : all) {
      const bool is_live = next_live < live_.size() && live_[next_live] == pos;
      if (is_live) ++next_live;
      at_slot(pos, is_live);
    }
    resolve();
    std::sort(plan_.users.begin(), plan_.users.end(),
              [](const KnownUser& a, const KnownUser& b) { return a.pos < b.pos; });
    for (const KnownUser& u : plan_.users) {
      if (u.fate == Fate::kept) ++plan_.kept;
      else if (u.fate == Fate::rebuilt) ++plan_.rebuilt;
      else ++plan_.set_aside;
    }
    return std::move(plan_);
  }

 private:
  const FileImage& users_;
  const FileImage& index_;
  SlotGrid grid_;
  IndexEntries entries_;
  const std::vector<std::uint32_t>& live_;
  std::uint32_t cut_ = 0;
  RecoveryPlan plan_;
  std::vector<Candidate> candidates_;

  SlotKeys keys_at(std::uint32_t pos) const {
    SlotKeys s;
    for (int k = 0; k < key_count; ++k) {
      s.key[k] = entries_.key_at(index_, k, pos);
      if (s.key[k] != nullptr) s.found |= static_cast<std::uint8_t>(1u << k);
    }
    return s;
  }

  // A record of the plan's own, where the users may point at it.
  const std::uint8_t* own(const userdb::UserRecordBytes& record) { return plan_.made.emplace_back(record).data(); }

  std::size_t add(KnownUser u) {
    plan_.users.push_back(std::move(u));
    return plan_.users.size() - 1;
  }
  std::size_t candidate(KnownUser u, Rank rank, std::size_t record = 0) {
    const std::size_t at = add(std::move(u));
    candidates_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(record), rank});
    return at;
  }
  void aside(KnownUser u, Cause cause) {
    u.fate = Fate::set_aside;
    u.cause = cause;
    add(std::move(u));
  }

  KnownUser from_keys(std::uint32_t pos, const SlotKeys& keys, std::uint32_t reserved, Cause cause,
                      std::size_t found_bytes) {
    KnownUser u;
    u.pos = pos;
    u.fate = Fate::rebuilt;
    u.cause = cause;
    u.from_keys = true;
    u.record = own(keys.user(reserved));
    u.keys_found = keys.found;
    u.found_size = static_cast<std::uint32_t>(found_bytes);
    return u;
  }

  void at_slot(std::uint32_t pos, bool is_live) {
    const SlotKeys keys = keys_at(pos);
    const std::uint8_t* bytes = pos < users_.bytes.size() ? users_.bytes.data() + pos : nullptr;
    if (is_live) {
      const std::uint8_t* rec = bytes;
      KnownUser u;
      u.pos = pos;
      u.record = rec;
      if (keys.agree(rec)) {
        candidate(std::move(u), indexed_record);
        return;
      }
      if (!well_formed(rec)) {
        // Not a record the programs or the door wrote: the index's user
        // stays in its place, the door's `reserved` kept.
        if (keys.complete()) {
          candidate(from_keys(pos, keys, reserved_of(rec), Cause::malformed, record_length), index_user);
          return;
        }
        u.found_size = record_length;
        return aside(std::move(u), Cause::malformed);
      }
      // A whole record that disagrees with its keys stays (the door may have
      // changed it after they were written), and its keys are built from it.
      const std::size_t record = candidate(std::move(u), unindexed_record);
      if (keys.complete()) {
        // Should the record give way, the index's user takes the slot; the
        // door's `reserved` goes with it when the record is that user's.
        const bool same_user = std::memcmp(keys.key[0], rec + key_fields[0].offset, key_fields[0].length) == 0;
        KnownUser other = from_keys(pos, keys, same_user ? reserved_of(rec) : 0, Cause::displaced, 0);
        candidate(std::move(other), displaced_user, record);
      }
      return;
    }
    if (pos == cut_) {
      const std::size_t n = users_.bytes.size() - pos;
      if (keys.complete()) {
        candidate(from_keys(pos, keys, 0, Cause::cut, n), index_user);
        return;
      }
      KnownUser u;
      u.pos = pos;
      u.found_size = static_cast<std::uint32_t>(n);
      userdb::UserRecordBytes filled{};
      std::memcpy(filled.data(), bytes, n);
      u.record = own(filled);
      return aside(std::move(u), Cause::cut);
    }
    // No record in use here: the slot is marked free, holds zeros never
    // written, or lies past the file's end.
    const bool whole = bytes != nullptr && pos + std::size_t{record_length} <= users_.bytes.size();
    const bool marked_free = whole && *bytes == isam::delete_mark;
    if (keys.complete() && !marked_free) {
      candidate(from_keys(pos, keys, 0, Cause::lost, 0), index_user);
      return;
    }
    KnownUser u = from_keys(pos, keys, 0, Cause::none, marked_free ? record_length : 0);
    aside(std::move(u), marked_free ? Cause::free_slot : Cause::keys_incomplete);
  }

  std::string_view field(std::size_t user, int k) const {
    return std::string_view(reinterpret_cast<const char*>(plan_.users[user].record + key_fields[k].offset),
                            key_fields[k].length);
  }

  // Per candidate, bit k set when another candidate has the same key k: only
  // those keys can refuse anyone, so only they are remembered as taken. The
  // fields are sorted by a hash of theirs, and only those whose hash repeats
  // are set side by side byte by byte.
  std::vector<std::uint8_t> shared_keys() const {
    std::vector<std::uint8_t> shared(candidates_.size(), 0);
    // A field's hash in the high bits, the candidate in the low ones: equal
    // fields sort side by side.
    const int index_bits = std::bit_width(candidates_.size());
    std::vector<std::uint64_t> hashed(candidates_.size());
    std::vector<std::uint32_t> alike;
    for (int k = 0; k < key_count; ++k) {
      for (std::uint32_t i = 0; i < hashed.size(); ++i) hashed[i] = field_hash(field(candidates_[i].user, k)) << index_bits | i;
      std::sort(hashed.begin(), hashed.end());
      for (std::size_t i = 0; i < hashed.size();) {
        std::size_t end = i + 1;
        while (end < hashed.size() && hashed[end] >> index_bits == hashed[i] >> index_bits) ++end;
        if (end - i > 1) {
          alike.clear();
          for (std::size_t j = i; j < end; ++j) alike.push_back(static_cast<std::uint32_t>(hashed[j] & ((std::uint64_t{1} << index_bits) - 1)));
          std::sort(alike.begin(), alike.end(), [&](std::uint32_t a, std::uint32_t b) {
            return field(candidates_[a].user, k) < field(candidates_[b].user, k);
          });
          for (std::size_t j = 1; j < alike.size(); ++j) {
            if (field(candidates_[alike[j - 1]].user, k) != field(candidates_[alike[j]].user, k)) continue;
            shared[alike[j - 1]] |= static_cast<std::uint8_t>(1u << k);
            shared[alike[j]] |= static_cast<std::uint8_t>(1u << k);
          }
        }
        i = end;
      }
    }
    return shared;
  }

  void resolve() {
    std::stable_sort(candidates_.begin(), candidates_.end(), [this](const Candidate& a, const Candidate& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      return plan_.users[a.user].pos < plan_.users[b.user].pos;
    });
    const std::vector<std::uint8_t> shared = shared_keys();
    std::map<std::string_view, std::uint32_t> taken[key_count];
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      const Candidate& c = candidates_[i];
      KnownUser& u = plan_.users[c.user];
      if (c.rank == displaced_user && plan_.users[c.record].fate != Fate::set_aside) {
        u.fate = Fate::set_aside;
        u.cause = Cause::other_user;
        continue;
      }
      bool refused = false;
      for (int k = 0; k < key_count && !refused; ++k) {
        if (!userdb::null_key(u.record, k)) continue;
        u.cause = Cause::blank_key;
        u.key = k;
        refused = true;
      }
      for (int k = 0; k < key_count && !refused; ++k) {
        if ((shared[i] & (1u << k)) == 0) continue;
        auto it = taken[k].find(field(c.user, k));
        if (it == taken[k].end()) continue;
        u.cause = Cause::repeated_key;
        u.key = k;
        u.holder = it->second;
        refused = true;
      }
      if (refused) {
        u.fate = Fate::set_aside;
        if (!u.from_keys && u.found_size == 0) u.found_size = record_length;
        continue;
      }
      for (int k = 0; k < key_count; ++k)
        if ((shared[i] & (1u << k)) != 0) taken[k].emplace(field(c.user, k), u.pos);
    }
  }
};

std::string key_list(std::uint8_t found) {
  std::string s;
  for (int k = 0; k < key_count; ++k) {
    if ((found & (1u << k)) == 0) continue;
    if (!s.empty()) s += " and ";
    s += key_fields[k].name;
  }
  return s;
}

}  // namespace

RecoveryPlan plan_recovery(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live) {
  if (records_agree_with_index(users, index, live)) {
    RecoveryPlan plan;
    plan.every_record_kept = true;
    plan.kept = live.size();
    return plan;
  }
  return plan_user_by_user(users, index, live);
}

RecoveryPlan plan_user_by_user(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live) {
  return Planner(users, index, live).plan();
}

std::string fate_reason(const KnownUser& u) {
  switch (u.cause) {
    case Cause::none: return "kept";
    case Cause::cut: return u.fate == Fate::rebuilt ? "its record was cut short by the end of the file"
                                                    : "its record is cut short by the end of the file, and the index does not give all three of its keys";
    case Cause::malformed: return u.fate == Fate::rebuilt ? "its record is not in a record's form (a field without its NUL, or all zeros)"
                                                          : "the record is not in a record's form (a field without its NUL, or all zeros), and the index does not give all three keys of its slot";
    case Cause::lost: return "its record was lost with the part of the file that held it";
    case Cause::displaced: return "the record at its slot was set aside";
    case Cause::blank_key: return std::string("cannot be keyed: its ") + key_fields[u.key].name + " is all blanks";
    case Cause::repeated_key:
      return std::string("repeats the ") + key_fields[u.key].name + " of the user at " + std::to_string(u.holder);
    case Cause::keys_incomplete: return "the index gives only its " + key_list(u.keys_found) + ", and its record is gone";
    case Cause::free_slot: return "the index names a user at a slot marked free";
    case Cause::other_user: return "the index names this user at a slot whose record stays";
  }
  return "";
}

std::string found_user_label(const KnownUser& u) {
  const bool named = !u.from_keys || (u.keys_found & 1u) != 0;
  return "the user at " + std::to_string(u.pos) +
         (named ? " (\"" + field_text(u.record + userdb::user_name_offset, userdb::user_name_size) + "\")" : "");
}

std::string plan_counts(const RecoveryPlan& plan) {
  return std::to_string(plan.kept) + (plan.kept == 1 ? " user" : " users") + " kept, " + std::to_string(plan.rebuilt) +
         " rebuilt from the index, " + std::to_string(plan.set_aside) + " set aside";
}

}  // namespace zkdb
