/*
 * Keeps a single FormEngine: begin_form replaces it, define_field adds fields to it, and read_form
 * runs the key loop and then destroys it.
 */
#include "platform/kit/form.h"

#include <memory>

#include "platform/kit/form_engine.h"
#include "platform/kit/terminal.h"
#include "platform/kit/window_kit.h"
#include "platform/kit/window_stack.h"

namespace kit {
namespace {

// The form being defined or read; one at a time, as the kit had.
std::unique_ptr<FormEngine> form;

}  // namespace

// Without an active window no form exists, so define_field does nothing and read_form returns
// abandoned.
void begin_form(std::uint8_t field_attr, std::uint8_t active_attr) {
  form.reset();
  WINDOW* w = windows::active_interior();
  if (w == nullptr) return;
  form = std::make_unique<FormEngine>(w, field_attr, active_attr);
}

void define_field(int row, int col, std::span<char> storage, std::string_view templ,
                  Conversion conversion) {
  if (form) form->add_field(row, col, storage, templ, conversion);
}

FormResult read_form() {
  if (!form || !form->start()) {
    form.reset();
    return FormResult::abandoned;
  }
  const int top = windows::active_interior_top();
  const int left = windows::active_interior_left();
  windows::show_cursor(true);
  term::mouse_on();
  FormResult result = FormResult::abandoned;
  for (;;) {
    int y = 0, x = 0;
    getyx(windows::active_interior(), y, x);
    // The interior cursor position is offset by the interior's origin to give screen coordinates.
    windows::refresh_with_cursor(top + y, left + x);
    const int key = term::read_key();
    // An interrupt ends the form before the engine sees the key, so no working copy is written
    // back.
    if (key == term::key::interrupted) {
      result = FormResult::interrupted;
      break;
    }
    const FormEngine::State s = form->press(key);
    if (s == FormEngine::State::completed) {
      result = FormResult::completed;
      break;
    }
    if (s == FormEngine::State::abandoned) {
      result = FormResult::abandoned;
      break;
    }
  }
  term::mouse_off();
  windows::show_cursor(false);
  form.reset();
  refresh_screen();
  return result;
}

}  // namespace kit
