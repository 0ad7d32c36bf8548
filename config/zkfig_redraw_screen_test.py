"""zkfig's screen drawn anew in a real terminal (tmux, UTF-8): on Ctrl-L after
something else wrote over it, and when the terminal comes back to 80x25
after it was made smaller; and what it says when standard input or output
is not a terminal.

Usage: zkfig_redraw_screen_test.py <zkfig>
"""

import os
import shlex
import shutil
import sys
import tempfile
import unittest

from tmux_term import TmuxTerm

ZKFIG = None

TITLE = "[ General Configuration ]"
# Interior cell 0,0 of the panel window on the screen.
TOP, LEFT = 5, 6
NAME_FIELD = (TOP + 1, LEFT + 24)


def cell_looks(rows):
    """Every cell's character and attributes, for comparing whole screens."""
    return [[(c.char, c.fg, c.bg, c.bold, c.dim, c.reverse, c.underline) for c in row] for row in rows]


class ZkfigRedrawTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zkfig-redraw-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args):
        return TmuxTerm([ZKFIG] + list(args), cwd=self.dir)

    def settled_screen(self, t):
        """The whole screen once the program has drawn it, with the
        attributes of every cell and the cursor."""
        s = t.wait_for(TITLE, row=4, settled=True)
        return s, cell_looks(t.cells()), t.cursor()

    def expect_screen(self, t, screen, looks, cursor, what):
        """Waits until the terminal shows the text `screen`, the attributes
        `looks` in the cells they cover (from the top left), and the cursor
        at `cursor`: the redraw's text comes before its last move of the
        cursor, so all are waited for at once."""
        got = {}

        def drawn(s):
            got["screen"], got["cursor"] = s, t.cursor()
            if s != screen or got["cursor"] != cursor:
                return False
            got["looks"] = [row[:len(looks[0])] for row in cell_looks(t.cells())[:len(looks)]]
            return got["looks"] == looks

        try:
            t.wait_until(drawn, what=what)
        except AssertionError:
            self.assertEqual(got.get("screen"), screen, what)
            self.assertEqual(got.get("cursor"), cursor, what)
            self.assertEqual(got.get("looks"), looks, what)
            raise

    def scrawl(self, t):
        """Line noise over the screen behind the program's back, so that
        only a redraw can bring back what it covers."""
        t.write_to_terminal(b"\x1b[2J\x1b[10;10Hline noise\x1b[1;1H")
        t.wait_for("line noise")

    def type_into_first_field(self, t):
        t.send_text("Board")
        t.wait_until(lambda s: s[NAME_FIELD[0]][NAME_FIELD[1]:NAME_FIELD[1] + 5] == "Board",
                     what="the typed name")

    def finish_and_read_name(self, t):
        """Completes every form and returns the BBS name as saved."""
        for _ in range(7):
            t.send_keys("C-j")
        self.assertEqual(t.wait_exit(), 0)
        names = [n for n in os.listdir(self.dir) if n.lower() == "zendak.cnf"]
        self.assertEqual(len(names), 1, os.listdir(self.dir))
        with open(os.path.join(self.dir, names[0]), "rb") as f:
            return f.read()[0:35].decode()

    def test_ctrl_l_draws_the_screen_anew(self):
        for palette in ("1", "0"):
            with self.subTest(palette=palette), self.start(palette) as t:
                self.type_into_first_field(t)
                screen, looks, cursor = self.settled_screen(t)
                self.scrawl(t)
                t.send_keys("C-l")
                self.expect_screen(t, screen, looks, cursor, "the screen drawn anew after Ctrl-L")
                # Ctrl-L is no key of the form: the field holds what was typed.
                self.assertEqual(self.finish_and_read_name(t), "Board".ljust(35))

    def test_back_at_80x25_after_a_smaller_terminal(self):
        for smaller in ((60, 20), (79, 25), (80, 24), (100, 12)):
            with self.subTest(smaller=smaller), self.start() as t:
                self.type_into_first_field(t)
                screen, looks, cursor = self.settled_screen(t)
                t.resize(*smaller)
                t.send_text("!")  # typed while the terminal is too small
                screen[NAME_FIELD[0]] = (screen[NAME_FIELD[0]][:NAME_FIELD[1] + 5] + "!" +
                                         screen[NAME_FIELD[0]][NAME_FIELD[1] + 6:])
                looks[NAME_FIELD[0]][NAME_FIELD[1] + 5] = (
                    ("!",) + looks[NAME_FIELD[0]][NAME_FIELD[1] + 5][1:])
                cursor = (cursor[0], cursor[1] + 1)
                t.resize(80, 25)
                self.expect_screen(t, screen, looks, cursor, "the screen drawn anew at 80x25")
                self.assertEqual(self.finish_and_read_name(t), "Board!".ljust(35))

    def test_larger_terminal_keeps_the_80x25_screen(self):
        with self.start() as t:
            self.type_into_first_field(t)
            screen, looks, cursor = self.settled_screen(t)
            # A larger terminal gets the 80x25 screen drawn anew at its top
            # left, the rest blank; the key typed there shows as on any.
            self.scrawl(t)
            t.resize(100, 30)
            t.send_text("?")
            screen[NAME_FIELD[0]] = (screen[NAME_FIELD[0]][:NAME_FIELD[1] + 5] + "?" +
                                     screen[NAME_FIELD[0]][NAME_FIELD[1] + 6:])
            looks[NAME_FIELD[0]][NAME_FIELD[1] + 5] = ("?",) + looks[NAME_FIELD[0]][NAME_FIELD[1] + 5][1:]
            cursor = (cursor[0], cursor[1] + 1)
            larger = [row + " " * 20 for row in screen] + [" " * 100] * 5
            self.expect_screen(t, larger, looks, cursor, "the 80x25 screen on a 100x30 terminal")
            # Back at 80x25, the screen is drawn anew once more.
            self.scrawl(t)
            t.resize(80, 25)
            self.expect_screen(t, screen, looks, cursor, "the screen drawn anew back at 80x25")
            self.assertEqual(self.finish_and_read_name(t), "Board?".ljust(35))

    def test_missing_terminal_is_named(self):
        cases = [
            ("%s < /dev/null", "zkfig needs a terminal: standard input is not a terminal."),
            ("%s | cat", "zkfig needs a terminal: standard output is not a terminal."),
            ("%s < /dev/null | cat",
             "zkfig needs a terminal: standard input and standard output are not terminals."),
            ("TERM=dumb %s", "zkfig needs a terminal that can place the cursor: set TERM to its type."),
        ]
        for shape, message in cases:
            with self.subTest(shape=shape):
                command = shape % shlex.quote(ZKFIG)
                script = "set -o pipefail; %s; echo status $?" % command
                with TmuxTerm(["bash", "-c", script], cwd=self.dir) as t:
                    self.assertEqual(t.wait_exit(), 0)
                    s = t.wait_for("status")
                    self.assertEqual(s[0].rstrip(), message)
                    self.assertEqual(s[1].rstrip(), "status 1")
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    ZKFIG = os.path.abspath(sys.argv.pop(1))
    unittest.main()
