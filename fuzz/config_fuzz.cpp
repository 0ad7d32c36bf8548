// Fuzz target: zendak.cnf through zkfig's whole life of it. The input is the
// file; the target loads it, puts every member into the form fields of its
// panel as the editor does (each member cut or padded to its field), completes
// every form without typing, sets the port defaults, saves, and reads back.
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
#include "platform/form_engine.h"
#include "platform/terminal.h"

namespace {

WINDOW* form_window = nullptr;

// Completes the form without typing, as Enter through every field does; a
// value that its field's template refuses keeps the form open, and then Esc
// leaves it. False when the form was left that way.
bool edit_form(config::ConfigRecord& record, std::span<const config::PanelField> fields) {
  kit::FormEngine form(form_window, 0x1A, 0x70);
  for (const config::PanelField& f : fields)
    form.add_field(f.row, f.col, config::storage_of(record, f.member), f.templ, f.conversion);
  if (!form.start()) std::abort();
  if (form.press('\n') == kit::FormEngine::State::completed) return true;
  if (form.press(27) != kit::FormEngine::State::abandoned) std::abort();
  return false;
}

// After the panels every member holds exactly its text length of characters
// and a NUL, printable ones when every form was completed (a form left with
// Esc keeps what the file held); what lies beyond that NUL in its slot, and
// the reserved bytes, are as they were read.
void check_members(const config::ConfigRecord& record, const config::ConfigRecord& loaded, bool completed) {
  for (const config::MemberSlot& s : config::member_table) {
    const std::size_t end = s.offset + s.size;
    std::size_t i = s.offset;
    if (s.member != config::Member::reserved) {
      for (; i < s.offset + s.text_length; ++i) {
        const char ch = record.bytes[i];
        if (ch == '\0' || (completed && (ch < 0x20 || ch > 0x7E))) std::abort();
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

  bool completed = true;
  for (const config::Panel& p : config::panels) {
    completed = edit_form(record, p.first_form) && completed;
    if (!p.second_form.empty()) {
      config::set_port_defaults(record);
      completed = edit_form(record, p.second_form) && completed;
    }
  }
  check_members(record, loaded, completed);

  if (!config::save_config(record)) std::abort();
  const std::vector<char> saved = file_bytes("ZENDAK.CNF");
  if (saved.size() != config::config_record_size ||
      std::memcmp(saved.data(), record.bytes.data(), saved.size()) != 0)
    std::abort();
  return 0;
}
