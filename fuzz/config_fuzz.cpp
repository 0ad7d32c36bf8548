// Fuzz target: zendak.cnf through zkfig's whole life of it. The input is the
// file; the target loads it, defines the form fields of every panel over it as
// the editor does (each member cut or padded to its field), sets the port
// defaults, saves, and reads the saved file back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/editor.h"
#include "config/panels.h"
#include "fuzz/fuzz_files.h"
#include "platform/kit/form_engine.h"
#include "platform/kit/terminal.h"

namespace {

WINDOW* form_window = nullptr;

// Defines the fields of one form over the record as the editor does: each
// member is cut or padded to its field, and its text is drawn. The form is
// not run; what typing does to a field is the form engine's own tests' matter.
void define_form(config::ConfigRecord& record, std::span<const config::PanelField> fields) {
  kit::FormEngine form(form_window, 0x1A, 0x70);
  for (const config::PanelField& f : fields)
    form.add_field(f.row, f.col, config::storage_of(record, f.member), f.templ, f.conversion);
  if (form.field_count() != static_cast<int>(fields.size())) std::abort();
}

// After the panels every member holds exactly its text length of characters
// (none a NUL) and a NUL; what lies beyond that NUL in its slot, and the
// reserved bytes, are as they were read.
void check_members(const config::ConfigRecord& record, const config::ConfigRecord& loaded) {
  for (const config::MemberSlot& s : config::member_table) {
    const std::size_t end = s.offset + s.size;
    std::size_t i = s.offset;
    if (s.member != config::Member::reserved) {
      for (; i < s.offset + s.text_length; ++i) {
        if (record.bytes[i] == '\0') std::abort();
      }
      if (record.bytes[i++] != '\0') std::abort();
    }
    for (; i < end; ++i)
      if (record.bytes[i] != loaded.bytes[i]) std::abort();
  }
}

std::vector<char> file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_directory("zk-fuzz-config");
  std::FILE* out = std::fopen("/dev/null", "w");
  std::FILE* in = std::fopen("/dev/null", "r");
  if (out == nullptr || in == nullptr || !kit::term::start(out, in, "xterm")) {
    std::fprintf(stderr, "config fuzz: no curses screen\n");
    std::exit(1);
  }
  form_window = newwin(17, 68, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file("ZENDAK.CNF", std::span<const std::uint8_t>(data, size));
  config::ConfigRecord record;
  config::load_config(record);
  const config::ConfigRecord loaded = record;
  for (std::size_t i = 0; i < config::config_record_size; ++i)
    if (record.bytes[i] != (i < size ? static_cast<char>(data[i]) : '\0')) std::abort();

  for (const config::Panel& p : config::panels) {
    define_form(record, p.first_form);
    if (!p.second_form.empty()) {
      config::set_port_defaults(record);
      define_form(record, p.second_form);
    }
  }
  check_members(record, loaded);

  dos::Replacement plan;
  std::string why;
  if (!config::prepare_config_save(plan, why) || !config::save_config(record, plan, why)) std::abort();
  const std::vector<char> saved = file_bytes("ZENDAK.CNF");
  if (saved.size() != config::config_record_size ||
      std::memcmp(saved.data(), record.bytes.data(), saved.size()) != 0)
    std::abort();
  return 0;
}
