#include "config/config_record.h"

#include <algorithm>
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
constexpr const char* scratch_name = "zendak.$$$";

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

bool save_config(const ConfigRecord& record) {
  dos::Stream f = dos::open_stream(scratch_name, "wb");
  if (!f) return false;
  const bool written = std::fwrite(record.bytes.data(), 1, record.bytes.size(), f.get()) == record.bytes.size();
  const bool stored = f.close();
  if (!written || !stored) {
    dos::delete_file(scratch_name);
    return false;
  }
  const auto from = dos::resolve_existing(scratch_name);
  const auto to = dos::resolve_for_create(config_name);
  if (!from || !to || std::rename(from->c_str(), to->c_str()) != 0) {
    dos::delete_file(scratch_name);
    return false;
  }
  return true;
}

}  // namespace config
