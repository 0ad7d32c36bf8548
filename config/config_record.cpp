#include "config/config_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

namespace config {
namespace {

constexpr const char* config_name = "zendak.cnf";
// The new record is written under this name first, in the same directory,
// and renamed over zendak.cnf once it is whole.
constexpr const char* scratch_name = "ZENDAK.$$$";
// A new zendak.cnf: read and written by the board's account and its group,
// never by others.
constexpr unsigned new_config_mode = 0660;

struct DefaultText {
  Member member;
  std::string_view text;
};

// In the order in which a new file gets them.
constexpr std::array<DefaultText, 10> default_texts{{
    {Member::ld_access_code, "1-"},
    {Member::dup_number_check, "Y"},
    {Member::ld_enabled, "N"},
    {Member::ld_code_on_local, "N"},
    {Member::disconnect_after_local, "N"},
    {Member::zonenum0_prefix, "N"},
    {Member::zonenum1_prefix, "Y"},
    {Member::region_prefix, "Y"},
    {Member::region_drop_connection, "Y"},
    {Member::modem_speaker, "Y"},
}};

}  // namespace

std::span<char> storage_of(ConfigRecord& record, Member m) {
  const MemberSlot& s = slot_of(m);
  return std::span<char>(record.bytes.data() + s.offset, s.size);
}

std::string_view text_of(const ConfigRecord& record, Member m) {
  const MemberSlot& s = slot_of(m);
  const char* begin = record.bytes.data() + s.offset;
  const char* nul = std::find(begin, begin + s.size, '\0');
  return std::string_view(begin, static_cast<std::size_t>(nul - begin));
}

void set_text(ConfigRecord& record, Member m, std::string_view text) {
  std::span<char> slot = storage_of(record, m);
  const std::size_t n = std::min(text.size(), slot.size() - 1);
  std::copy_n(text.data(), n, slot.data());
  slot[n] = '\0';
}

void apply_config_defaults(ConfigRecord& record) {
  for (const DefaultText& d : default_texts) set_text(record, d.member, d.text);
}

void load_config(ConfigRecord& record) {
  dos::Stream f = dos::open_stream(config_name, "rb");
  if (!f) {
    apply_config_defaults(record);
    return;
  }
  // However many bytes arrive replace the front of the record.
  [[maybe_unused]] std::size_t n = std::fread(record.bytes.data(), 1, record.bytes.size(), f.get());
  f.close();
}

bool prepare_config_save(dos::Replacement& plan, std::string& why) {
  if (dos::resolve_existing(config_name)) {
    dos::Stream f = dos::open_stream(config_name, "rb");
    if (!f) {
      why = std::string("zendak.cnf cannot be read: ") + std::strerror(errno) + "; nothing was changed";
      return false;
    }
  }
  if (!dos::plan_replacement(config_name, scratch_name, new_config_mode, plan, why)) return false;
  if (plan.exists && (plan.mode & 0222) == 0) {
    why = plan.shown + " is read-only: give it write permission to save the settings; nothing was changed";
    return false;
  }
  if (!dos::folder_takes_files(plan, why)) {
    why += "; the settings could not be saved there";
    return false;
  }
  return true;
}

bool save_config(const ConfigRecord& record, const dos::Replacement& plan, std::string& why) {
  return dos::replace_file(
      plan, std::span(reinterpret_cast<const std::uint8_t*>(record.bytes.data()), record.bytes.size()), why);
}

std::string config_path(const dos::Replacement& plan) { return plan.shown; }

}  // namespace config
