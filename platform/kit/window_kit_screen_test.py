"""The window kit's screen frame in a real terminal (tmux, 80x25).

Usage: window_kit_screen_test.py <kit_screen_demo>
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from tmux_term import TmuxTerm

DEMO = None

# Curses colour numbers of the DOS attributes on an eight-colour terminal.
BLUE, GREEN, CYAN, BLACK, WHITE = 4, 2, 6, 0, 7


class FrameTest(unittest.TestCase):
    def run_demo(self, *args, **kw):
        return TmuxTerm([DEMO] + list(args), **kw)

    def test_windows_borders_title_and_scrolling(self):
        with self.run_demo("-1", "20") as t:
            s = t.wait_for("[ Kit Demo ]", settled=True)
            self.assertEqual(s[0], "┌" + "─" * 78 + "┐")
            self.assertEqual(s[2], "└" + "─" * 78 + "┘")
            self.assertEqual(s[1][0:3] + s[1][79], "│  │")
            self.assertTrue(s[1][3:].startswith("Kit Demo  (C) Zendak Software Version 3.06"))
            self.assertEqual(s[3], "░" * 80)
            self.assertEqual(s[24], "░" * 80)
            # Working window: rows 4 to 22, columns 5 to 74, double border.
            self.assertEqual(s[4][5], "╔")
            self.assertEqual(s[4][74], "╗")
            self.assertEqual(s[22][5:75], "╚" + "═" * 68 + "╝")
            for r in range(5, 22):
                self.assertEqual(s[r][5] + s[r][74], "║║", r)
            # The second title replaced the first; centred at 40 - len/2.
            title = "[ Kit Demo ]"
            self.assertEqual(s[4][40 - len(title) // 2:][:len(title)], title)
            self.assertEqual(s[4][6:34], "═" * 28)
            self.assertNotIn("Window", s[4])
            # Twenty lines in seventeen rows: scrolled, the bottom row next.
            for i, r in enumerate(range(5, 21)):
                self.assertEqual(s[r][6:14].rstrip(), "Line %d" % (i + 5))
            # Text written at a position is cut at the interior's right edge.
            self.assertEqual(s[21][6:74], " " * 60 + "cut at t")
            # Shadow keeps the shade characters beneath it.
            for r in range(5, 23):
                self.assertEqual(s[r][75:77], "░░", r)
            self.assertEqual(s[23], "░" * 80)

    def test_colours_and_shadow_attribute(self):
        with self.run_demo("1", "3") as t:
            t.wait_for("[ Kit Demo ]", settled=True)
            c = t.cells()
            banner = c[1][10]
            self.assertEqual((banner.fg, banner.bg, banner.bold), (BLUE, CYAN, False))
            border = c[4][5]
            self.assertEqual((border.fg, border.bg, border.bold), (GREEN, BLUE, True))
            text = c[5][6]
            self.assertEqual((text.char, text.fg, text.bg, text.bold), ("L", WHITE, BLUE, True))
            shade = c[10][2]
            self.assertEqual((shade.fg, shade.bg, shade.bold), (WHITE, BLACK, False))
            shadow_cells = [c[r][col] for r in range(5, 23) for col in (75, 76)]
            shadow_cells += [c[23][col] for col in range(7, 77)]
            for cell in shadow_cells:
                self.assertEqual((cell.char, cell.fg, cell.bg, cell.bold), ("░", BLACK, BLACK, True))
            for r, col in [(4, 75), (4, 76), (23, 5), (23, 6), (23, 77), (5, 77)]:
                self.assertEqual((c[r][col].fg, c[r][col].bold), (WHITE, False), (r, col))

    def test_sixteen_colour_terminal_uses_bright_colours(self):
        with self.run_demo("1", "3", term="tmux-256color") as t:
            t.wait_for("[ Kit Demo ]", settled=True)
            c = t.cells()
            self.assertEqual((c[4][5].fg, c[4][5].bg, c[4][5].bold), (GREEN + 8, BLUE, False))
            self.assertEqual((c[23][10].fg, c[23][10].bg), (8, BLACK))

    def test_monochrome_set_on_a_colour_terminal(self):
        for arg in ("0", "x", " -0"):
            with self.subTest(arg=arg), self.run_demo(arg, "3") as t:
                t.wait_for("[ Kit Demo ]", settled=True)
                c = t.cells()
                self.assertEqual((c[1][10].fg, c[1][10].bg), (BLACK, WHITE))  # banner 0x70
                self.assertEqual((c[4][5].fg, c[4][5].bg), (BLACK, WHITE))    # accent 0x70
                self.assertEqual((c[5][6].fg, c[5][6].bg, c[5][6].bold), (WHITE, BLACK, True))

    def test_terminal_without_colours(self):
        # xterm-mono with dim text added: a terminal without colours that
        # can show the shadow's dim attribute.
        terminfo = tempfile.mkdtemp(prefix="zk-terminfo-")
        self.addCleanup(shutil.rmtree, terminfo, ignore_errors=True)
        source = os.path.join(terminfo, "source")
        with open(source, "w") as f:
            f.write("xterm-mono-dim|xterm-mono with dim text,\n\tdim=\\E[2m, use=xterm-mono,\n")
        subprocess.run(["tic", "-o", terminfo, source], check=True)
        for arg in ("-1", "2", "1"):
            with self.subTest(arg=arg), self.run_demo(arg, "3", term="xterm-mono-dim",
                                                      env={"TERMINFO": terminfo}) as t:
                t.wait_for("[ Kit Demo ]", settled=True)
                c = t.cells()
                self.assertEqual(c[1][10].fg, None)
                if arg == "1":  # colour set forced: 0x31 banner has a background
                    self.assertTrue(c[1][10].reverse)
                    self.assertTrue(c[5][6].reverse and c[5][6].bold)  # prompt 0x1F
                else:
                    self.assertTrue(c[1][10].reverse)  # banner 0x70
                    self.assertTrue(c[4][5].reverse)   # accent 0x70
                    self.assertTrue(c[5][6].bold and not c[5][6].reverse)  # prompt 0x0F
                # Shadow 0x08 is dim; the shade beside it (0x07) and the
                # text (0x0F or 0x1F) are not.
                for r, col in [(23, 10), (23, 76), (5, 75), (5, 76), (22, 76)]:
                    self.assertEqual((c[r][col].char, c[r][col].dim), ("░", True), (r, col))
                for r, col in [(24, 10), (10, 2), (5, 77), (23, 6), (5, 6)]:
                    self.assertFalse(c[r][col].dim, (r, col))

    def test_line_drawing_set_outside_utf8(self):
        with self.run_demo("1", "3", lang="C") as t:
            s = t.wait_for("Kit Demo ]", settled=True)
            # The line-drawing set (which has no double lines) for borders
            # and shade: l, q, x and a are its corner, lines and checkerboard.
            c = t.cells()
            self.assertEqual(s[0][0] + s[0][1] + s[1][0] + s[4][5] + s[4][6] + s[5][5] + s[3][0],
                             "lqxlqxa")
            for r, col in [(0, 0), (0, 1), (1, 0), (4, 5), (4, 6), (5, 5), (3, 0), (23, 10)]:
                self.assertTrue(c[r][col].acs, (r, col))
            self.assertFalse(c[1][3].acs)

    def test_blank_screen_after_end(self):
        with self.run_demo("1", "3") as t:
            t.wait_for("[ Kit Demo ]", settled=True)
            t.send_keys("a")
            self.assertEqual(t.wait_exit(), 0)
            s = t.screen()
            self.assertEqual(s[0].strip(), "")
            self.assertEqual(s[1], " Demo ended with key 97.".ljust(80))
            self.assertEqual("".join(s[2:]).strip(), "")

    def test_interrupt_restores_terminal_and_exits_130(self):
        for how in ("C-c", signal.SIGTERM):
            with self.subTest(how=str(how)), self.run_demo("1", "3") as t:
                t.wait_for("[ Kit Demo ]", settled=True)
                if how == "C-c":
                    t.send_keys("C-c")
                else:
                    t.signal(how)
                self.assertEqual(t.wait_exit(), 130)
                s = t.wait_for("kit_screen_demo: interrupted")
                self.assertNotIn("░", "".join(s))

    def test_small_terminal_refused(self):
        for size in ((79, 25), (80, 24)):
            with self.subTest(size=size), self.run_demo("1", width=size[0], height=size[1]) as t:
                self.assertEqual(t.wait_exit(), 1)
                t.wait_for("needs a terminal of at least 80x25")


if __name__ == "__main__":
    DEMO = sys.argv.pop(1)
    unittest.main()
