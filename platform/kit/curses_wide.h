// The wide-character curses interface (ncursesw) with its panel and form
// libraries, for the kit's own sources.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>
#include <ncursesw/form.h>
#include <ncursesw/panel.h>
