// zendak.cnf: the callback door's settings, one record of 289 bytes of
// fixed-size text slots, each slot right after the one before it.
//
// Every slot holds NUL-terminated text; after an edit a member holds exactly
// its text length of characters (blank-padded) and a NUL. There is no header,
// version or checksum. The record is read and written as it stands: bytes
// after a slot's NUL, the third byte of `irq` and the 16 `reserved` bytes
// are carried through unchanged.
#pragma once

#include "platform/dos/file_replacement.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace config {

inline constexpr std::size_t config_record_size = 289;

struct ConfigRecord {
  std::array<char, config_record_size> bytes{};
};

enum class Member : std::uint8_t {
  bbs_name,
  first_name,
  last_name,
  dup_number_check,
  com_port,
  base_io_address,
  irq,
  security_profile,
  entry_profile_1, upgrade_profile_1, new_time_1,
  entry_profile_2, upgrade_profile_2, new_time_2,
  entry_profile_3, upgrade_profile_3, new_time_3,
  entry_profile_4, upgrade_profile_4, new_time_4,
  entry_profile_5, upgrade_profile_5, new_time_5,
  ld_enabled,
  ld_access_code,
  ld_code_on_local,
  zonenum0_prefix,
  zonenum1_prefix,
  region_prefix,
  disconnect_after_local,
  ld_disabled_profile,
  ld_disabled_time,
  region_drop_connection,
  modem_speaker,
  reserved,
};

struct MemberSlot {
  Member member;
  std::uint16_t offset;
  std::uint8_t size;
  std::uint8_t text_length;  // characters after an edit; the NUL follows
};

// The record's layout, in offset order. The five `levels` entries (26 bytes
// each from offset 91) are entry profile 11, upgrade profile 11, new time 4.
inline constexpr std::array<MemberSlot, 35> member_table{{
    {Member::bbs_name, 0, 36, 35},
    {Member::first_name, 36, 16, 15},
    {Member::last_name, 52, 16, 15},
    {Member::dup_number_check, 68, 2, 1},
    {Member::com_port, 70, 2, 1},
    {Member::base_io_address, 72, 5, 4},
    {Member::irq, 77, 3, 1},  // the third byte is never written
    {Member::security_profile, 80, 11, 10},
    {Member::entry_profile_1, 91, 11, 10},
    {Member::upgrade_profile_1, 102, 11, 10},
    {Member::new_time_1, 113, 4, 3},
    {Member::entry_profile_2, 117, 11, 10},
    {Member::upgrade_profile_2, 128, 11, 10},
    {Member::new_time_2, 139, 4, 3},
    {Member::entry_profile_3, 143, 11, 10},
    {Member::upgrade_profile_3, 154, 11, 10},
    {Member::new_time_3, 165, 4, 3},
    {Member::entry_profile_4, 169, 11, 10},
    {Member::upgrade_profile_4, 180, 11, 10},
    {Member::new_time_4, 191, 4, 3},
    {Member::entry_profile_5, 195, 11, 10},
    {Member::upgrade_profile_5, 206, 11, 10},
    {Member::new_time_5, 217, 4, 3},
    {Member::ld_enabled, 221, 2, 1},
    {Member::ld_access_code, 223, 21, 20},
    {Member::ld_code_on_local, 244, 2, 1},
    {Member::zonenum0_prefix, 246, 2, 1},
    {Member::zonenum1_prefix, 248, 2, 1},
    {Member::region_prefix, 250, 2, 1},
    {Member::disconnect_after_local, 252, 2, 1},
    {Member::ld_disabled_profile, 254, 11, 10},
    {Member::ld_disabled_time, 265, 4, 3},
    {Member::region_drop_connection, 269, 2, 1},
    {Member::modem_speaker, 271, 2, 1},
    {Member::reserved, 273, 16, 0},
}};

constexpr const MemberSlot& slot_of(Member m) { return member_table[static_cast<std::size_t>(m)]; }

constexpr bool layout_is_contiguous() {
  std::size_t next = 0;
  for (std::size_t i = 0; i < member_table.size(); ++i) {
    const MemberSlot& s = member_table[i];
    if (static_cast<std::size_t>(s.member) != i || s.offset != next) return false;
    if (s.member != Member::reserved && s.text_length + 1u > s.size) return false;
    next += s.size;
  }
  return next == config_record_size;
}
static_assert(layout_is_contiguous());

// Members of level n (1 to 5).
constexpr Member entry_profile(int n) { return static_cast<Member>(static_cast<int>(Member::entry_profile_1) + 3 * (n - 1)); }
constexpr Member upgrade_profile(int n) { return static_cast<Member>(static_cast<int>(Member::upgrade_profile_1) + 3 * (n - 1)); }
constexpr Member new_time(int n) { return static_cast<Member>(static_cast<int>(Member::new_time_1) + 3 * (n - 1)); }

// The bytes of a member's slot.
std::span<char> storage_of(ConfigRecord& record, Member m);
// A member's text: up to its NUL, never past its slot.
std::string_view text_of(const ConfigRecord& record, Member m);
// Copies NUL-terminated `text` to the start of a member's slot.
void set_text(ConfigRecord& record, Member m, std::string_view text);

// Fills a zeroed record from zendak.cnf in the current directory: up to 289
// bytes are read and the rest stays zero. Without the file, the defaults.
void load_config(ConfigRecord& record);
// The defaults of a new file, into a zeroed record.
void apply_config_defaults(ConfigRecord& record);
// Checks before any editing that the save can be done, by doing what it
// does: zendak.cnf, when it exists, is opened for reading, may be replaced
// (file_replacement.h: its owner kept, a link followed only when it is the
// owner's), has write bits, and its folder takes a new file. False with `why`
// in words otherwise; nothing is changed either way.
bool prepare_config_save(dos::Replacement& plan, std::string& why);
// Writes the 289 bytes in place of zendak.cnf as planned: a new file beside
// it, synced, given the old one's owner, group and mode, renamed over it. A
// new zendak.cnf takes its folder's owner and group and is never readable by
// others: it holds the long-distance access code. A failed save leaves the
// old file as it was. False with `why` in words.
bool save_config(const ConfigRecord& record, const dos::Replacement& plan, std::string& why);
// The host path of the file a save writes, for the line that names it.
std::string config_path(const dos::Replacement& plan);

}  // namespace config
