// The entries of the three indexes of zkuser.idx, read from its bytes
// through the format page and never through the keyed file manager, so that
// they can be had when zkuser.dat is gone, cut or empty. Each entry holds a
// whole key field and the position of the record it was entered for:
// joined on the position, the three give back every user but the door's
// `reserved` value.
//
// The file may be damaged, so every step is bounded: each tree is walked
// from its root level by level, and from every leaf met along its left and
// right links, each node read once; a node off the node grid, of another
// member, or whose counts do not fit it is passed over, and the walk goes on
// with what else can be reached.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "userdb/user_keys.h"
#include "zkdb/file_image.h"

namespace zkdb {

struct KeyEntry {
  std::uint32_t pos;     // the record position the entry holds
  std::uint32_t key_at;  // where its key bytes lie in the index file's image
};

struct IndexEntries {
  // Per key of userdb::key_fields, sorted by position; of two entries of
  // one index at one position (a damaged index) the first met is kept.
  std::vector<KeyEntry> keys[userdb::key_count];
  // The key bytes of index `key` at `pos`, or nullptr when it has none.
  const std::uint8_t* key_at(const FileImage& index, int key, std::uint32_t pos) const;
};

IndexEntries read_index_entries(const FileImage& index);

// The entries of index `key` in the order the walk meets them, each handed
// to `visit` (true goes on, false stops the walk): the same entries
// read_index_entries gathers, before their sorting by position. Of a tree
// the index verifier finds sound, that is key order, leaf by leaf.
// False when the walk was stopped.
using EntryVisitor = bool (*)(void* context, const KeyEntry& entry);
bool walk_index_entries(const FileImage& index, int key, EntryVisitor visit, void* context);

template <typename Visit>
bool walk_index_entries(const FileImage& index, int key, Visit&& visit) {
  using Call = std::remove_reference_t<Visit>;
  return walk_index_entries(
      index, key, [](void* v, const KeyEntry& e) { return (*static_cast<Call*>(v))(e); }, &visit);
}

}  // namespace zkdb
