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

namespace kit {

// Conversion applied to a typed character before its template check.
enum class Conversion : std::uint8_t { none, upper };

enum class FormResult : std::uint8_t {
  completed = 0,
  abandoned = 1,
  interrupted = 2,  // SIGINT or SIGTERM arrived (interrupt_signal() says which)
};

// Template characters, one per position: '*' any printable character, '%' a
// digit, 'Y' one of Y N y n. A typed blank is accepted everywhere.
bool template_accepts(char templ, char ch);
// The check on leaving a field: true when `text` is all blank or every
// character passes its template character, a blank not passing 'Y'. Gives
// the first failing position in `first_bad` otherwise.
bool field_passes(std::string_view templ, std::string_view text, int* first_bad);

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
