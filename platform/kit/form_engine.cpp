#include "platform/kit/form_engine.h"

#include <algorithm>
#include <cstdarg>

#include "platform/kit/terminal.h"

namespace kit {

namespace {

using FieldSpec = FormEngine::FieldSpec;

// The form library's field type for kit fields: its argument is the field's
// FieldSpec, through which the character check finds the template position
// under the cursor.
void* make_spec_arg(va_list* ap) { return va_arg(*ap, FieldSpec*); }
void* copy_spec_arg(const void* arg) { return const_cast<void*>(arg); }
void free_spec_arg(void*) {}

bool check_field(FIELD* field, const void* arg) {
  const auto* def = static_cast<const FieldSpec*>(arg);
  const char* buf = field_buffer(field, 0);
  std::string_view text(buf != nullptr ? buf : "");
  return field_passes(def->templ, text.substr(0, std::min(text.size(), def->templ.size())),
                      nullptr);
}

// Text of a storage slot as a field shows it: up to its NUL (never past the
// slot), cut or padded to `width`, bytes outside printable ASCII as blanks.
std::string field_text_of(std::span<const char> storage, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < storage.size() && storage[i] != '\0' && text.size() < width; ++i) {
    const char ch = storage[i];
    text.push_back(ch >= 0x20 && ch <= 0x7E ? ch : ' ');
  }
  text.resize(width, ' ');
  return text;
}

// The mode of a kit field definition: the storage holds exactly `width`
// characters (cut, or padded with blanks) and a NUL after them.
void cut_or_pad(std::span<char> storage, std::size_t width) {
  std::size_t len = 0;
  while (len < width && len < storage.size() && storage[len] != '\0') ++len;
  for (std::size_t i = len; i < width; ++i) storage[i] = ' ';
  storage[width] = '\0';
}

chtype chtype_attr(std::uint8_t dos_attr) {
  const term::CursesAttr a = term::curses_attr(dos_attr);
  return a.attr | COLOR_PAIR(a.pair);
}

}  // namespace

bool FormEngine::leave_check_failed(int result) {
  if (result != E_INVALID_FIELD) return false;
  int bad = 0;
  const int cur = current_field();
  if (!field_passes(specs_[cur].templ, field_text(cur), &bad)) move_to(bad);
  return true;
}

// What each key does. Keys not listed, and characters a template refuses,
// are ignored.
enum class FormEngine::Action : std::uint8_t {
  enter,
  complete,
  abandon,
  next_field,
  previous_field,
  up,
  down,
  left,
  right,
  word_left,
  word_right,
  home,
  end,
  first_field,
  last_field,
  backspace,
  delete_char,
  toggle_insert,
  delete_word_left,
  delete_word,
  clear_to_field_end,
  clear_to_form_end,
  restore_field,
};

struct FormEngine::KeyBinding {
  int key;
  Action action;
};

const FormEngine::KeyBinding FormEngine::key_table[] = {
    {'\r', Action::enter},  // nonl(): Enter is CR
    {KEY_ENTER, Action::enter},
    {'\n', Action::complete},  // Ctrl-J, which is Ctrl-Enter on most terminals
    {term::key::ctrl_enter, Action::complete},
    {27, Action::abandon},
    {'\t', Action::next_field},
    {KEY_BTAB, Action::previous_field},
    {KEY_UP, Action::up},
    {KEY_DOWN, Action::down},
    {KEY_LEFT, Action::left},
    {KEY_RIGHT, Action::right},
    {term::key::ctrl_left, Action::word_left},
    {term::key::ctrl_right, Action::word_right},
    {KEY_HOME, Action::home},
    {KEY_END, Action::end},
    {term::key::ctrl_home, Action::first_field},
    {term::key::ctrl_end, Action::last_field},
    {KEY_BACKSPACE, Action::backspace},
    {127, Action::backspace},
    {KEY_DC, Action::delete_char},
    {KEY_IC, Action::toggle_insert},
    {8, Action::delete_word_left},  // Ctrl-H: Ctrl-Backspace where Backspace sends DEL
    {term::key::ctrl_backspace, Action::delete_word_left},
    {0x14, Action::delete_word},         // Ctrl-T
    {0x15, Action::clear_to_field_end},  // Ctrl-U
    {0x19, Action::clear_to_form_end},   // Ctrl-Y
    {0x12, Action::restore_field},       // Ctrl-R
};

FormEngine::FormEngine(WINDOW* window, std::uint8_t field_attr, std::uint8_t active_attr)
    : window_(window), field_attr_(field_attr), active_attr_(active_attr) {}

FormEngine::~FormEngine() {
  if (form_ != nullptr) {
    unpost_form(form_);
    free_form(form_);
  }
  for (FIELD* f : fields_) {
    if (f != nullptr) free_field(f);
  }
  if (type_ != nullptr) free_fieldtype(type_);
  if (form_window_ != nullptr) delwin(form_window_);
}

void FormEngine::add_field(int row, int col, std::span<char> storage, std::string_view templ,
                           Conversion conversion) {
  if (form_ != nullptr || templ.empty() || storage.size() <= templ.size()) return;
  const std::string shown = field_text_of(storage, templ.size());
  cut_or_pad(storage, templ.size());
  specs_.push_back(FieldSpec{this, row, col, std::string(templ), conversion, storage, shown});
  for (std::size_t i = 0; i < shown.size(); ++i) {
    term::put_cell(window_, row, col + static_cast<int>(i), static_cast<std::uint8_t>(shown[i]),
                   field_attr_);
  }
}

bool FormEngine::start() {
  if (form_ != nullptr || specs_.empty() || window_ == nullptr) return false;
  form_window_ = newwin(getmaxy(window_), getmaxx(window_), 0, 0);
  type_ = new_fieldtype(check_field, [](int ch, const void* arg) {
    const auto* def = static_cast<const FieldSpec*>(arg);
    const int pos = def->engine->cursor_column();
    return pos >= 0 && pos < static_cast<int>(def->templ.size()) &&
           template_accepts(def->templ[pos], static_cast<char>(ch));
  });
  if (form_window_ == nullptr || type_ == nullptr) return false;
  set_fieldtype_arg(type_, make_spec_arg, copy_spec_arg, free_spec_arg);
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    FieldSpec& s = specs_[i];
    FIELD* f = new_field(1, static_cast<int>(s.templ.size()), s.row, s.col, 0, 0);
    if (f == nullptr) return false;
    fields_.push_back(f);
    set_field_type(f, type_, &s);
    // Checked on every leaving, never cleared by the first key typed; only
    // the last field keeps the cursor when it is full.
    field_opts_off(f, O_PASSOK | O_BLANK);
    if (i + 1 == specs_.size()) field_opts_off(f, O_AUTOSKIP);
    set_field_pad(f, ' ');
    set_field_buffer(f, 0, s.original.c_str());
  }
  fields_.push_back(nullptr);
  form_ = new_form(fields_.data());
  if (form_ == nullptr) return false;
  // Backspace and Enter are the kit's own; the library must not reinterpret
  // them at the start of a field.
  form_opts_off(form_, O_BS_OVERLOAD | O_NL_OVERLOAD);
  set_form_win(form_, form_window_);
  set_form_sub(form_, form_window_);
  if (post_form(form_) != E_OK) return false;
  request(REQ_OVL_MODE);
  insert_ = false;
  state_ = State::editing;
  show_attributes();
  mirror();
  return true;
}

int FormEngine::current_field() const {
  return form_ == nullptr ? 0 : field_index(::current_field(form_));
}

int FormEngine::cursor_column() const { return form_ == nullptr ? 0 : form_->curcol; }

std::string FormEngine::field_text(int index) const {
  if (index < 0 || index >= field_count()) return {};
  const FieldSpec& s = specs_[index];
  if (form_window_ == nullptr || form_ == nullptr) return field_text_of(s.storage, s.templ.size());
  std::string text;
  for (int c = 0; c < width(index); ++c) {
    cchar_t cc{};
    mvwin_wch(form_window_, s.row, s.col + c, &cc);
    wchar_t w[CCHARW_MAX + 1]{};
    attr_t a = 0;
    short p = 0;
    getcchar(&cc, w, &a, &p, nullptr);
    text.push_back(w[0] >= 0x20 && w[0] <= 0x7E ? static_cast<char>(w[0]) : ' ');
  }
  return text;
}

void FormEngine::place_cursor() const {
  if (form_ == nullptr) return;
  const FieldSpec& s = specs_[current_field()];
  wmove(window_, s.row, s.col + cursor_column());
}

FormEngine::State FormEngine::press(int key) {
  if (form_ == nullptr || state_ != State::editing) return state_;
  bool bound = false;
  for (const KeyBinding& b : key_table) {
    if (b.key == key) {
      perform(b.action);
      bound = true;
      break;
    }
  }
  if (!bound && key >= 0x20 && key <= 0x7E) type_character(key);
  show_attributes();
  mirror();
  return state_;
}

void FormEngine::perform(Action a) {
  switch (a) {
    case Action::enter: enter(); break;
    case Action::complete: complete(); break;
    case Action::abandon: abandon(); break;
    case Action::next_field: leave_check_failed(request(REQ_NEXT_FIELD)); break;
    case Action::previous_field: leave_check_failed(request(REQ_PREV_FIELD)); break;
    case Action::up: up_or_down(-1); break;
    case Action::down: up_or_down(+1); break;
    case Action::left: left(); break;
    case Action::right: right(); break;
    case Action::word_left: move_to(word_left_of(cursor_column())); break;
    case Action::word_right: move_to(word_right_of(cursor_column())); break;
    case Action::home: request(REQ_BEG_FIELD); break;
    case Action::end: end_of_field(); break;
    case Action::first_field:
      if (!leave_check_failed(request(REQ_FIRST_FIELD))) request(REQ_BEG_FIELD);
      break;
    case Action::last_field:
      if (!leave_check_failed(request(REQ_LAST_FIELD))) move_to(width(current_field()) - 1);
      break;
    case Action::backspace: backspace(); break;
    case Action::delete_char: request(REQ_DEL_CHAR); break;
    case Action::toggle_insert:
      insert_ = !insert_;
      request(insert_ ? REQ_INS_MODE : REQ_OVL_MODE);
      break;
    case Action::delete_word_left: delete_word_left(); break;
    case Action::delete_word: delete_word(); break;
    case Action::clear_to_field_end: request(REQ_CLR_EOF); break;
    case Action::clear_to_form_end: clear_to_form_end(); break;
    case Action::restore_field: restore_field(); break;
  }
}

int FormEngine::request(int req) { return form_driver(form_, req); }

void FormEngine::move_to(int col) {
  request(REQ_BEG_FIELD);
  for (int i = 0; i < col; ++i) request(REQ_NEXT_CHAR);
}

void FormEngine::type_character(int ch) {
  const int cur = current_field();
  const FieldSpec& s = specs_[cur];
  if (s.conversion == Conversion::upper && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  const int col = cursor_column();
  if (!template_accepts(s.templ[col], static_cast<char>(ch))) return;
  // The library inserts only where the field has room; here the last
  // character drops off instead.
  if (insert_ && field_text(cur).back() != ' ') {
    move_to(width(cur) - 1);
    request(REQ_DEL_CHAR);
    move_to(col);
  }
  leave_check_failed(form_driver(form_, ch));
}

void FormEngine::enter() {
  if (is_last(current_field())) {
    complete();
    return;
  }
  leave_check_failed(request(REQ_NEXT_FIELD));
}

void FormEngine::complete() {
  if (leave_check_failed(request(REQ_VALIDATION))) return;
  for (int i = 0; i < field_count(); ++i) {
    const std::string text = field_text(i);
    std::span<char> storage = specs_[i].storage;
    for (std::size_t k = 0; k < text.size(); ++k) storage[k] = text[k];
    storage[text.size()] = '\0';
  }
  state_ = State::completed;
}

void FormEngine::abandon() {
  for (int i = 0; i < field_count(); ++i) {
    set_text(i, field_text_of(specs_[i].storage, specs_[i].templ.size()));
  }
  state_ = State::abandoned;
}

void FormEngine::left() {
  if (cursor_column() > 0) {
    request(REQ_PREV_CHAR);
    return;
  }
  if (!leave_check_failed(request(REQ_PREV_FIELD))) move_to(width(current_field()) - 1);
}

void FormEngine::right() {
  if (cursor_column() < width(current_field()) - 1) {
    request(REQ_NEXT_CHAR);
    return;
  }
  leave_check_failed(request(REQ_NEXT_FIELD));
}

// The field on the nearest row above (direction -1) or below (+1), and on
// that row the one nearest to the cursor's column; the cursor keeps its
// column as far as the field allows.
void FormEngine::up_or_down(int direction) {
  const int cur = current_field();
  const int row = specs_[cur].row;
  const int cursor = specs_[cur].col + cursor_column();
  int target_row = -1;
  for (const FieldSpec& s : specs_) {
    const bool beyond = direction < 0 ? s.row < row : s.row > row;
    if (!beyond) continue;
    if (target_row < 0 || (direction < 0 ? s.row > target_row : s.row < target_row)) {
      target_row = s.row;
    }
  }
  if (target_row < 0) return;
  int best = -1;
  int best_distance = 0;
  for (int i = 0; i < field_count(); ++i) {
    const FieldSpec& s = specs_[i];
    if (s.row != target_row) continue;
    const int last = s.col + width(i) - 1;
    const int distance = cursor < s.col ? s.col - cursor : (cursor > last ? cursor - last : 0);
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  if (leave_check_failed(set_current_field(form_, fields_[best]))) return;
  move_to(std::clamp(cursor - specs_[best].col, 0, width(best) - 1));
}

void FormEngine::end_of_field() {
  const int cur = current_field();
  const std::string text = field_text(cur);
  const std::size_t last = text.find_last_not_of(' ');
  if (last == std::string::npos) {
    move_to(width(cur) - 1);
    return;
  }
  move_to(std::min(static_cast<int>(last) + 1, width(cur) - 1));
}

void FormEngine::backspace() {
  const int col = cursor_column();
  if (col == 0) {
    if (current_field() == 0) return;
    if (!leave_check_failed(request(REQ_PREV_FIELD))) end_of_field();
    return;
  }
  if (insert_) {
    request(REQ_DEL_PREV);
    return;
  }
  request(REQ_PREV_CHAR);
  form_driver(form_, ' ');
  request(REQ_PREV_CHAR);
}

// Word moves and deletions are the kit's own: the library's previous-word
// request skips the word just left of the cursor, and its word deletion
// takes the rest of the field with it. A word is a run of non-blanks.
int FormEngine::word_left_of(int col) const {
  const std::string text = field_text(current_field());
  int i = col;
  while (i > 0 && text[i - 1] == ' ') --i;
  while (i > 0 && text[i - 1] != ' ') --i;
  return i;
}

int FormEngine::word_right_of(int col) const {
  const std::string text = field_text(current_field());
  const int w = static_cast<int>(text.size());
  int i = col;
  while (i < w && text[i] != ' ') ++i;
  while (i < w && text[i] == ' ') ++i;
  return i < w ? i : col;
}

void FormEngine::delete_word_left() {
  const int col = cursor_column();
  const int start = word_left_of(col);
  move_to(start);
  for (int i = start; i < col; ++i) request(REQ_DEL_CHAR);
}

// The word at the cursor and the blanks after it (only blanks when the
// cursor is on a blank).
void FormEngine::delete_word() {
  const std::string text = field_text(current_field());
  const int col = cursor_column();
  int end = col;
  const int w = static_cast<int>(text.size());
  while (end < w && text[end] != ' ') ++end;
  while (end < w && text[end] == ' ') ++end;
  if (text.find_first_not_of(' ', col) == std::string::npos) return;
  for (int i = col; i < end; ++i) request(REQ_DEL_CHAR);
}

void FormEngine::clear_to_form_end() {
  request(REQ_CLR_EOF);
  for (int i = current_field() + 1; i < field_count(); ++i) set_text(i, "");
}

void FormEngine::restore_field() {
  const int cur = current_field();
  set_text(cur, specs_[cur].original);
  request(REQ_BEG_FIELD);
}

void FormEngine::set_text(int index, std::string_view text) {
  std::string padded(text);
  padded.resize(specs_[index].templ.size(), ' ');
  set_field_buffer(fields_[index], 0, padded.c_str());
}

void FormEngine::show_attributes() {
  const int active = state_ == State::editing ? current_field() : -1;
  if (active == shown_active_) return;
  for (int i = 0; i < field_count(); ++i) {
    const chtype a = chtype_attr(i == active ? active_attr_ : field_attr_);
    set_field_fore(fields_[i], a);
    set_field_back(fields_[i], a);
  }
  shown_active_ = active;
}

// The form library draws into its own window; the field cells are copied
// from there into the kit window, so that nothing else in it is erased.
void FormEngine::mirror() {
  for (int i = 0; i < field_count(); ++i) {
    const FieldSpec& s = specs_[i];
    for (int c = 0; c < width(i); ++c) {
      cchar_t cc{};
      mvwin_wch(form_window_, s.row, s.col + c, &cc);
      mvwadd_wch(window_, s.row, s.col + c, &cc);
    }
  }
  place_cursor();
}

}  // namespace kit
