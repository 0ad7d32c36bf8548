#include "zkdb/quick_check.h"

#include <algorithm>
#include <cstring>

#include "isam/le_codec.h"
#include "userdb/user_database.h"
#include "userdb/user_keys.h"

namespace zkdb {
namespace {

using userdb::key_count;
using userdb::key_fields;

constexpr std::uint16_t record_length = userdb::user_record_size;
constexpr std::uint16_t node_size = userdb::manager_node_sectors * isam::node_sector_size;
constexpr std::uint16_t member_count = key_count - 1;
constexpr int max_depth = 10;
constexpr std::size_t scan_slots = 1024;  // slots read at a time by the scan

// The slots in use, front to back, over every whole slot the file holds.
std::vector<std::uint32_t> live_slots(const FileReader& users) {
  std::vector<std::uint32_t> live;
  const isam::Grid grid = isam::slot_grid(record_length, 0);  // whole slots of the file, whatever its header says
  const std::uint64_t slots = grid.units_in(users.size());
  std::vector<std::uint8_t> chunk(scan_slots * record_length);
  for (std::uint64_t s = 0; s < slots; s += scan_slots) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(scan_slots, slots - s));
    const std::uint32_t pos = grid.position(static_cast<std::uint32_t>(s));
    if (!users.read(pos, chunk.data(), n * record_length)) break;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* rec = chunk.data() + i * record_length;
      // In use as the full check counts it: not the delete mark, not all
      // zeros (space a killed run left reserved).
      if (rec[0] == isam::delete_mark) continue;
      if (std::all_of(rec, rec + record_length, [](std::uint8_t b) { return b == 0; })) continue;
      live.push_back(pos + static_cast<std::uint32_t>(i * record_length));
    }
  }
  return live;
}

bool data_header_fits(const FileReader& f, std::uint16_t length) {
  if (!f.has_header()) return false;
  const isam::FileHeader& h = f.header();
  return h.version == isam::header_version && h.file_type == isam::file_type_data && h.record_length == length &&
         h.member_count == 0 && h.logical_end <= isam::max_logical_end &&
         isam::slot_grid(length, h.logical_end).end_on_grid() && std::uint64_t{h.logical_end} + 1 <= f.size();
}

bool index_header_fits(const isam::FileHeader& h, int k) {
  const auto length = static_cast<std::uint16_t>(key_fields[k].length);
  const isam::IndexGeometry geo = isam::index_geometry(node_size, length);
  return h.version == isam::header_version && h.file_type == isam::file_type_index && h.key_length == length &&
         h.member_number == k && h.node_size == node_size && h.node_capacity == geo.node_capacity &&
         h.branch_max == geo.branch_max && h.leaf_max == geo.branch_max && h.leaf_limit == geo.leaf_limit;
}

// The three headers of zkuser.idx, when every one fits the door's
// definitions and the file holds what its host header gives.
bool index_headers(const FileReader& index, isam::FileHeader (&headers)[key_count]) {
  std::uint8_t bytes[isam::header_size * key_count];
  if (!index.read(0, bytes, sizeof bytes)) return false;
  for (int k = 0; k < key_count; ++k) {
    headers[k] = isam::decode_header(bytes + isam::header_size * k);
    if (!index_header_fits(headers[k], k)) return false;
  }
  const isam::FileHeader& host = headers[0];
  return host.member_count == member_count && host.logical_end <= isam::max_logical_end &&
         isam::node_grid(node_size, member_count, host.logical_end).end_on_grid() &&
         std::uint64_t{host.logical_end} + 1 <= index.size();
}

// One walk along the leaves of index `k`: the record positions in key
// order, or false at a loop, a node or record off its grid, a key out of
// order, or a record that is free or does not carry its key.
class LeafWalk {
 public:
  LeafWalk(const FileReader& users, const FileReader& index, const isam::FileHeader& host, const isam::FileHeader& member,
           int k)
      : users_(users), index_(index), member_(member), key_(key_fields[k]),
        nodes_(isam::node_grid(node_size, member_count, host.logical_end)),
        slots_(isam::slot_grid(record_length, users.header().logical_end)),
        seen_(nodes_.count(), false) {}

  bool positions(std::vector<std::uint32_t>& out) {
    std::uint32_t pos = member_.root_node;
    if (pos == 0) return true;
    for (int depth = 1;; ++depth) {  // down the left edge to the first leaf
      if (depth > max_depth || !load(pos)) return false;
      if (header_.leaf_flag == 1) break;
      if (header_.slot_count == 0) return false;
      pos = pointer(1);
    }
    std::vector<std::uint8_t> previous;
    for (;;) {
      for (int s = 1; s <= header_.slot_count; ++s) {
        const std::uint8_t* key = node_ + isam::node_header_size + (s - 1) * entry() + 4;
        if (!previous.empty() && std::memcmp(key, previous.data(), key_.length) <= 0) return false;
        previous.assign(key, key + key_.length);
        if (!carries(pointer(s), key)) return false;
        out.push_back(pointer(s));
      }
      if (header_.right_node == 0) return true;
      if (!load(header_.right_node) || header_.leaf_flag != 1) return false;
    }
  }

 private:
  std::uint16_t entry() const { return static_cast<std::uint16_t>(key_.length + 4); }
  std::uint32_t pointer(int s) const { return isam::load_u32(node_ + isam::node_header_size + (s - 1) * entry()); }

  // The node at `pos`, once only, on the node grid within the logical end.
  bool load(std::uint32_t pos) {
    if (!nodes_.within(pos)) return false;
    const std::uint32_t ordinal = nodes_.index_of(pos);
    if (seen_[ordinal] || !index_.read(pos, node_, node_size)) return false;
    seen_[ordinal] = true;
    header_ = isam::decode_node_header(node_);
    const std::uint16_t limit = header_.leaf_flag == 1 ? member_.leaf_limit : member_.node_capacity;
    return header_.member_no == member_.member_number && header_.leaf_flag <= 1 && header_.slot_count >= 0 &&
           header_.used_bytes == header_.slot_count * entry() && header_.used_bytes <= limit;
  }

  // A slot in use within the logical end whose record carries `key`.
  bool carries(std::uint32_t pos, const std::uint8_t* key) const {
    if (!slots_.within(pos)) return false;
    std::uint8_t record[record_length];
    if (!users_.read(pos, record, record_length) || record[0] == isam::delete_mark) return false;
    return std::memcmp(record + key_.offset, key, key_.length) == 0;
  }

  const FileReader& users_;
  const FileReader& index_;
  const isam::FileHeader& member_;
  const userdb::KeyField& key_;
  isam::Grid nodes_;  // zkuser.idx's, within its host header's logical end
  isam::Grid slots_;  // zkuser.dat's, within its logical end
  std::vector<bool> seen_;
  std::uint8_t node_[node_size];
  isam::NodeHeader header_{};
};

std::string advice_for(const FileReader& users, const FileReader& index, const FileReader& dummylok,
                       const isam::FileHeader& host) {
  if (users.header().update_flag != 0 || host.update_flag != 0)
    return (users.header().update_flag != 0 ? users : index).shown_name() + " was left changed by a run that did not finish";
  if (users.header().physical_end < users.header().logical_end)
    return users.shown_name() + "'s header gives a physical end before its logical end";
  if (!dummylok.readable()) return dummylok.shown_name() + (dummylok.present() ? " cannot be read" : " is missing");
  if (!data_header_fits(dummylok, userdb::dummylok_record_size))
    return dummylok.shown_name() + "'s header does not fit the door's definitions";
  return {};
}

}  // namespace

QuickCheck quick_check(const FileReader& users, const FileReader& index, const FileReader& dummylok, int key) {
  QuickCheck q;
  if (!users.present()) {
    q.unreadable_line = "no " + users.shown_name() + " here: there is no database to look at";
    return q;
  }
  if (!users.readable()) {
    q.unreadable_line = users.shown_name() + " cannot be read: nothing was checked";
    return q;
  }
  q.readable = true;
  q.positions = live_slots(users);
  isam::FileHeader headers[key_count];
  if (!data_header_fits(users, record_length) || !index.readable() || !index_headers(index, headers)) return q;
  const std::uint32_t count = users.header().entry_count;
  if (count != q.positions.size()) return q;
  for (const isam::FileHeader& h : headers)
    if (h.entry_count != count) return q;
  std::vector<std::uint32_t> ordered;
  ordered.reserve(count);
  LeafWalk walk(users, index, headers[0], headers[key], key);
  if (!walk.positions(ordered) || ordered.size() != count) return q;
  q.positions = std::move(ordered);
  q.key_order = true;
  q.advice = advice_for(users, index, dummylok, headers[0]);
  return q;
}

}  // namespace zkdb
