// The state machine of a form, driven one key at a time, over the ncurses
// form library. The facility of form.h reads keys from the terminal into it;
// tests feed it key codes directly on a screen that goes nowhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/curses_wide.h"
#include "platform/kit/field_template.h"

namespace kit {

class FormEngine {
 public:
  enum class State : std::uint8_t { editing, completed, abandoned };

  // Fields are drawn into `window` (the interior of a kit window).
  FormEngine(WINDOW* window, std::uint8_t field_attr, std::uint8_t active_attr);
  ~FormEngine();
  FormEngine(const FormEngine&) = delete;
  FormEngine& operator=(const FormEngine&) = delete;

  // Cuts or pads the storage (see define_field) and shows it.
  void add_field(int row, int col, std::span<char> storage, std::string_view templ,
                 Conversion conversion);
  // Puts the cursor on the first field; false when the form cannot be shown.
  bool start();
  // One key: a character, a curses KEY_ code or a term::key code. After the
  // form is completed the storage holds the working copies; after it is
  // abandoned the fields show their storage again.
  State press(int key);

  State state() const { return state_; }
  int current_field() const;
  int cursor_column() const;  // within the current field
  bool insert_mode() const { return insert_; }
  std::string field_text(int index) const;  // the working copy
  int field_count() const { return static_cast<int>(specs_.size()); }
  // Positions the window's cursor where the form's is.
  void place_cursor() const;

  // What a field knows of itself; the form library's field type gets a
  // pointer to it for its checks.
  struct FieldSpec {
    FormEngine* engine;
    int row;
    int col;
    std::string templ;
    Conversion conversion;
    std::span<char> storage;
    std::string original;  // the text when the form began, for Ctrl-R
  };

 private:
  enum class Action : std::uint8_t;
  struct KeyBinding;
  static const KeyBinding key_table[];

  void perform(Action a);
  void type_character(int ch);
  void enter();
  void complete();
  void abandon();
  void left();
  void right();
  void up_or_down(int direction);
  void end_of_field();
  void backspace();
  int word_left_of(int col) const;
  int word_right_of(int col) const;
  void delete_word_left();
  void delete_word();
  void clear_to_form_end();
  void restore_field();
  int request(int req);
  bool leave_check_failed(int result);
  void move_to(int col);
  void set_text(int index, std::string_view text);
  void show_attributes();
  void mirror();
  bool is_last(int index) const { return index == field_count() - 1; }
  int width(int index) const { return static_cast<int>(specs_[index].templ.size()); }

  WINDOW* window_;
  WINDOW* form_window_ = nullptr;  // where the form library draws, off screen
  std::uint8_t field_attr_;
  std::uint8_t active_attr_;
  std::vector<FieldSpec> specs_;
  std::vector<FIELD*> fields_;  // with the terminating nullptr once started
  FORM* form_ = nullptr;
  FIELDTYPE* type_ = nullptr;
  State state_ = State::editing;
  bool insert_ = false;
  int shown_active_ = -1;
};

}  // namespace kit
