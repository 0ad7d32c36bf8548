/*
 * Runs the editor: it sets up the screen and palette, opens the frame, then walks the panels in
 * order, drawing each one, showing its current values and running its forms, whose fields write
 * straight into the record's bytes. After the last panel it saves through a plan made before
 * editing began, prints the closing lines and returns the exit status. palette is shared by every
 * drawing helper and is only set in run_editor, so it has to be set before anything is drawn.
 * Between the two forms of the first panel, set_port_defaults rewrites the base address and IRQ
 * from the COM port just entered.
 */
#include "config/editor.h"

#include <cstdio>
#include <string>

#include "config/panels.h"
#include "platform/kit/form.h"
#include "platform/kit/window_kit.h"

namespace config {
namespace {

constexpr int banner_text_column = 3;
const std::string banner_line =
    "Zendak Configuration  " + std::string(maker_notice) + "    Version 3.06";
constexpr std::string_view closing_lines[] = {
    "ZkFig Version 3.06",
    "Copyright (C) Zendak Software",
    "All rights reserved.",
    "Compiled 09-09-92",
};

// Starts as the colour palette; run_editor replaces it with what setup_screen picks.
kit::Palette palette = kit::colour_palette;

// The frame already carries the first panel's title, which is why draw_panel clears and retitles
// only for later panels.
void open_editor_windows() { kit::open_frame(palette, banner_line, banner_text_column, panels[0].title); }

void draw_panel(const Panel& p, bool first) {
  if (!first) {
    kit::clear_window();
    kit::title_window(p.title, palette.accent);
  }
  for (const PanelLine& line : p.lines) kit::write_at(line.row, line.col, palette.prompt, line.text);
}

void show_value(const ConfigRecord& record, const PanelField& f) {
  kit::write_at(f.row, f.col, palette.accent, text_of(record, f.member));
}

void show_values(const ConfigRecord& record, const Panel& p) {
  for (const PanelField& f : p.first_form) show_value(record, f);
  for (const PanelField& f : p.second_form) show_value(record, f);
}

// False when the user interrupted the program.
bool edit_form(ConfigRecord& record, std::span<const PanelField> fields) {
  kit::begin_form(palette.accent, palette.active_field);
  for (const PanelField& f : fields) {
    // Each field edits the member's bytes in place through storage_of, so keystrokes change the
    // record with no copy back.
    kit::define_field(f.row, f.col, storage_of(record, f.member), f.templ, f.conversion);
  }
  // Completed or abandoned, the editor goes on the same way.
  return kit::read_form() != kit::FormResult::interrupted;
}

// Stops at the first interrupted form, and no later panel is drawn.
bool edit_panels(ConfigRecord& record) {
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const Panel& p = panels[i];
    draw_panel(p, i == 0);
    show_values(record, p);
    if (!edit_form(record, p.first_form)) return false;
    if (!p.second_form.empty()) {
      // Runs every time the second form opens, so any earlier base address and IRQ are overwritten
      // from the COM port just typed; the two show calls then redraw them before editing.
      set_port_defaults(record);
      show_value(record, panel_data::base_io_field);
      show_value(record, panel_data::irq_field);
      if (!edit_form(record, p.second_form)) return false;
    }
  }
  return true;
}

}  // namespace

void set_port_defaults(ConfigRecord& record) {
  // Port 1 gives "03F8" and "4", port 2 gives "02F8" and "3", and any other value gives "0000" and
  // "0".
  switch (kit::decimal_value(text_of(record, Member::com_port))) {
    case 1:
      set_text(record, Member::base_io_address, "03F8");
      set_text(record, Member::irq, "4");
      break;
    case 2:
      set_text(record, Member::base_io_address, "02F8");
      set_text(record, Member::irq, "3");
      break;
    default:
      set_text(record, Member::base_io_address, "0000");
      set_text(record, Member::irq, "0");
      break;
  }
}

int run_editor(ConfigRecord& record, std::int16_t palette_override, const dos::Replacement& plan) {
  palette = kit::setup_screen(palette_override);
  if (!kit::screen_active()) {
    std::fprintf(stderr, "zkfig cannot drive this terminal; zendak.cnf was not changed.\n");
    return 1;
  }
  open_editor_windows();
  // A signal that came after the last form still stops the run unsaved.
  if (!edit_panels(record) || kit::interrupt_signal() != 0) {
    kit::end_screen();
    std::fprintf(stderr, "zkfig: interrupted; zendak.cnf was not changed.\n");
    return kit::interrupted_status;
  }
  std::string why;
  const bool saved = save_config(record, plan, why);
  // The screen is ended before printing, so the closing lines appear on the plain terminal.
  kit::end_screen_blank(0, 0);
  for (std::string_view line : closing_lines) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
  // Flushing stdout first keeps the closing lines ahead of the stderr messages when both go to one
  // terminal.
  std::fflush(stdout);
  if (!saved) {
    std::fprintf(stderr, "zkfig: zendak.cnf could not be written (%s); it was left as it was.\n", why.c_str());
    return 1;
  }
  std::fprintf(stderr, "zkfig: the settings were saved in %s\n", config_path(plan).c_str());
  // why can hold a note even after a successful save.
  if (!why.empty()) std::fprintf(stderr, "zkfig: %s\n", why.c_str());
  return 0;
}

}  // namespace config
