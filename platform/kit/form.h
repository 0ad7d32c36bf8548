// The window kit's form facility: fields of template-checked text over
// caller storage, edited in the active window.
//
// A form is begun, its fields are defined in Tab order, and it is read. Each
// field edits a working copy of its storage; completing the form (Enter on
// the last field, Ctrl-Enter or Ctrl-J anywhere) copies every working copy
// back, Esc drops them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/kit/field_template.h"

namespace kit {

enum class FormResult : std::uint8_t {
  completed = 0,
  abandoned = 1,
  interrupted = 2,  // SIGINT, SIGTERM or SIGHUP arrived (interrupt_signal() says which)
};

// Starts a form over the active window: fields not being edited are shown in
// `field_attr`, the one being edited in `active_attr`.
void begin_form(std::uint8_t field_attr, std::uint8_t active_attr);
// A field at an interior position of the active window over `storage`, as
// wide as `templ`. The storage is cut or padded with blanks to that width,
// a NUL is written after it, and the text is shown in the field attribute;
// bytes of the storage beyond the NUL are left alone. `storage` must be at
// least one byte longer than the template.
void define_field(int row, int col, std::span<char> storage, std::string_view templ,
                  Conversion conversion);
// Lets the user edit the form until it is completed or abandoned.
FormResult read_form();

}  // namespace kit
