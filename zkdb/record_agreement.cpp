#include "zkdb/record_agreement.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "isam/disk_format.h"
#include "userdb/user_keys.h"
#include "userdb/user_record.h"
#include "zkdb/index_entries.h"

namespace zkdb {
namespace {

constexpr std::uint16_t record_length = userdb::user_record_size;
constexpr std::size_t batch_size = 32;

// A slot the file's end cuts that holds a record's bytes: a user of its own.
bool cut_slot_holds_bytes(const FileImage& users, const SlotGrid& g) {
  const std::size_t cut = g.position(g.whole_slots);
  if (users.bytes.size() <= cut || users.bytes[cut] == isam::delete_mark) return false;
  return std::any_of(users.bytes.begin() + static_cast<std::ptrdiff_t>(cut), users.bytes.end(),
                     [](std::uint8_t b) { return b != 0; });
}

}  // namespace

bool records_agree_with_index(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live) {
  if (!index.readable) return false;
  const SlotGrid g = slot_grid(users, record_length);
  if (cut_slot_holds_bytes(users, g)) return false;
  // Slots in use, by slot number: the entries are met in key order, not
  // slot order.
  std::vector<bool> in_use(g.whole_slots, false);
  for (std::uint32_t pos : live) in_use[g.slot_of(pos)] = true;
  for (int k = 0; k < userdb::key_count; ++k) {
    const userdb::KeyField& field = userdb::key_fields[k];
    const std::uint8_t* previous = nullptr;
    std::size_t met = 0;
    auto agrees = [&](const KeyEntry& e) {
      if (!g.is_slot(e.pos) || g.slot_of(e.pos) >= g.whole_slots || !in_use[g.slot_of(e.pos)]) return false;
      if (std::uint64_t{e.pos} + record_length - 1 > isam::max_logical_end) return false;
      const std::uint8_t* record = users.bytes.data() + e.pos;
      const std::uint8_t* key = index.bytes.data() + e.key_at;
      if (std::memcmp(key, record + field.offset, field.length) != 0) return false;
      if (previous != nullptr && std::memcmp(previous, key, field.length) >= 0) return false;
      if (userdb::null_key(record, k)) return false;
      previous = key;
      ++met;
      return true;
    };
    // The records lie in slot order, the entries come in key order: each
    // batch's records are asked of the memory together, not one miss after
    // another.
    std::array<KeyEntry, batch_size> batch;
    std::size_t batched = 0;
    auto settle = [&] {
      for (std::size_t i = 0; i < batched; ++i)
        if (batch[i].pos < users.bytes.size()) __builtin_prefetch(users.bytes.data() + batch[i].pos + field.offset);
      const bool all = std::all_of(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(batched), agrees);
      batched = 0;
      return all;
    };
    bool whole = walk_index_entries(index, k, [&](const KeyEntry& e) {
      batch[batched++] = e;
      return batched < batch.size() || settle();
    });
    whole = whole && settle();
    // Keys that rise strictly name each slot once: as many as the records
    // in use name every one of them.
    if (!whole || met != live.size()) return false;
  }
  return true;
}

}  // namespace zkdb
