"""zkbuild's progress screen in a real terminal (tmux, 80x25).

Usage: zkbuild_screen_test.py <zkbuild> <zkbuild_faults>
"""

import atexit
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from tmux_term import PtyProgram, TmuxTerm, descendants, replay

ZKBUILD = None
ZKBUILD_FAULTS = None  # the same, with a fault placed by ZK_FAULT

BANNER = "Zendak File Build  (C) Zendak Software Version 3.06"
TITLE = "[ Zendak User File Creation ]"
# Centred on the top border of the window at columns 5 to 74: 29 characters
# from column 40 - 14.
TITLE_COLUMN = 26
BLUE, CYAN, BLACK, WHITE = 4, 6, 0, 7


def counted(text, slot):
    b = text.encode("latin-1")[: slot - 1]
    return bytes([len(b)]) + b + b"\0" * (slot - 1 - len(b))


def user_name(i):
    return "CALLER %07d" % i


def hostile_name(i):
    """A name that would clear the screen and ring the bell if sent raw."""
    return "\x1b[2J\aEVIL\x7f%07d" % i


def phone(i):
    return "%03d-555-%04d" % (200 + i // 10000, i % 10000)


def progress_line(i):
    return "Added: %-25s %13s %13s" % (user_name(i), phone(i), phone(i))


# A merge long enough to be caught part-way on the screen: the screen is
# drawn a few dozen times a second, so a terminal run takes about as long as
# one without it, and a hundred thousand users are merged in well under a
# second.
LONG_RUN = 1000000

# ALLUSERS.DAT files already written, by what they hold; a test links to one
# instead of writing a million callers again.
_written = {}
_written_dir = tempfile.mkdtemp(prefix="zkbuild-screen-boards-")
atexit.register(shutil.rmtree, _written_dir, True)


def make_bbs(directory, users, record_size=108, name=user_name):
    """MAKEWILD.DAT naming DATA\\, and DATA/ALLUSERS.DAT with `users` callers."""
    mw = bytearray(2048)
    mw[163:163 + 6] = counted("DATA\\", 6)
    with open(os.path.join(directory, "MAKEWILD.DAT"), "wb") as f:
        f.write(mw)
    os.makedirs(os.path.join(directory, "DATA"), exist_ok=True)
    target = os.path.join(directory, "DATA", "ALLUSERS.DAT")
    key = (users, record_size, name.__name__)
    if key not in _written:
        _written[key] = os.path.join(_written_dir, "%d-%d-%s.DAT" % key)
        write_users(_written[key], users, record_size, name)
    os.link(_written[key], target)


def write_users(path, users, record_size, name):
    with open(path, "wb") as f:
        header = bytearray(record_size)
        struct.pack_into("<H", header, 12, record_size)
        f.write(header)
        for i in range(users):
            rec = bytearray(record_size)
            rec[4:30] = counted(name(i), 26)
            rec[76:92] = counted(phone(i), 16)
            f.write(rec)


def run_plain(cwd, *args):
    """zkbuild with standard output not a terminal."""
    r = subprocess.run([ZKBUILD] + list(args), cwd=cwd, capture_output=True)
    return r.returncode, r.stdout.decode("latin-1")


def shown_numbers(screen):
    """The user numbers of the progress lines on interior rows 5 to 21, top
    down, up to the first row without one."""
    numbers = []
    for r in range(5, 22):
        text = screen[r][6:74]
        if not text.startswith("Added: CALLER "):
            return numbers
        numbers.append(int(text[14:21]))
    return numbers


def scrolled(screen):
    """The window after a line end once its 17 rows were used: 16 consecutive
    callers on rows 5 to 20, each line whole, and the bottom row blank, to be
    written next."""
    n = shown_numbers(screen)
    return (len(n) == 16 and n[0] > 0 and n == list(range(n[0], n[0] + 16))
            and all(screen[r][5:75] == "║" + progress_line(i).ljust(68) + "║" for r, i in zip(range(5, 21), n))
            and screen[21][5:75] == "║" + " " * 68 + "║")


def remove_database(directory):
    for f in ("ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"):
        p = os.path.join(directory, "DATA", f)
        if os.path.exists(p):
            os.remove(p)


# What the terminal is sent (TERM=screen) to leave the program's screen, and
# to move the cursor home, which the closing windows' repaint starts with.
LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"
HOME = b"\x1b[H"


def files_of(directory):
    """Name and bytes of each file in `directory`."""
    found = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            found[name] = f.read()
    return found


def signal_program(t, signum):
    """Sends `signum` to the zkbuild process in the terminal, however deep."""
    pane = int(t._tmux("display-message", "-p", "-t", t.session, "#{pane_pid}").strip())
    for p in descendants(pane):
        try:
            with open("/proc/%d/comm" % p) as f:
                if f.read().strip() == "zkbuild":
                    os.kill(p, signum)
                    return
        except OSError:
            pass
    raise AssertionError("zkbuild is not running")


def held_still(t, predicate, timeout=30):
    """Stops the program at a moment its screen satisfies `predicate` and the
    terminal has drawn all it was sent; returns (screen, cells) with the
    program stopped. The caller continues it. A stop can catch the program
    in the middle of a drawing: then it is continued and caught again."""
    deadline = time.monotonic() + timeout
    while True:
        t.wait_until(predicate, timeout=timeout, what="the screen looked for")
        signal_program(t, signal.SIGSTOP)
        # Stopped, so idle: the terminal shows all it was sent once two
        # captures agree.
        s = t.wait_for("", timeout=timeout, settled=True)
        if predicate(s):
            return s, t.cells()
        signal_program(t, signal.SIGCONT)
        if time.monotonic() > deadline:
            raise AssertionError("the screen never held still as looked for")


class BuilderScreenTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zkbuild-screen-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def term(self, *args, **kw):
        return TmuxTerm([ZKBUILD] + list(args), cwd=self.dir, **kw)

    def test_frame_progress_lines_and_scrolling(self):
        make_bbs(self.dir, LONG_RUN)
        with self.term("1") as t:
            # The program is held still once the window has scrolled.
            s, c = held_still(t, scrolled)
            signal_program(t, signal.SIGCONT)
            # Banner: single border on rows 0 to 2, the text at interior column 2.
            self.assertEqual(s[0], "┌" + "─" * 78 + "┐")
            self.assertEqual(s[1], "│  " + BANNER.ljust(76) + "│")
            self.assertEqual(s[2], "└" + "─" * 78 + "┘")
            # Shaded background around the progress window and its shadow.
            self.assertEqual(s[3], "░" * 80)
            self.assertEqual(s[24], "░" * 80)
            self.assertEqual(s[23], "░" * 80)
            for r in range(4, 23):
                self.assertEqual(s[r][0:5] + s[r][75:80], "░" * 10, r)
            # Progress window: double border at rows 4 to 22, columns 5 to 74,
            # and the title centred on its top border.
            self.assertEqual(s[4][5:75], "╔" + "═" * 20 + TITLE + "═" * 19 + "╗")
            self.assertEqual(s[4].index(TITLE), TITLE_COLUMN)
            self.assertEqual(s[22][5:75], "╚" + "═" * 68 + "╝")
            # The newest callers at the bottom, each line as the builder formats
            # it and blank to the border; the bottom row is the one written next.
            numbers = shown_numbers(s)
            for r, n in zip(range(5, 21), numbers):
                self.assertEqual(s[r][5:75], "║" + progress_line(n).ljust(68) + "║", r)
            self.assertEqual(s[21][5:75], "║" + " " * 68 + "║")
            # Colour set: banner 0x31, interior 0x1F, shadow dark.
            self.assertEqual((c[1][10].fg, c[1][10].bg), (BLUE, CYAN))
            self.assertEqual((c[5][6].fg, c[5][6].bg, c[5][6].bold), (WHITE, BLUE, True))
            self.assertEqual((c[23][10].fg, c[23][10].bg, c[23][10].bold), (BLACK, BLACK, True))
            t.send_keys("C-c")
            self.assertEqual(t.wait_exit(timeout=30), 130)

    def test_control_bytes_in_names_are_shown_as_question_marks(self):
        make_bbs(self.dir, LONG_RUN, name=hostile_name)

        def hostile_line(row):
            n = row[23:30]
            return n.isdigit() and row[5:75] == "║" + ("Added: ?[2J?EVIL?%s" % n).ljust(33) + "%13s %13s" % (
                phone(int(n)), phone(int(n))) + " " * 8 + "║"

        def hostile_lines(s):
            return all(hostile_line(s[r]) for r in range(5, 21))

        with self.term("1") as t:
            s, _ = held_still(t, hostile_lines)
            signal_program(t, signal.SIGCONT)
            # The frame is whole: nothing was cleared or moved by the names.
            self.assertEqual(s[1], "│  " + BANNER.ljust(76) + "│")
            self.assertEqual(s[4][5:75], "╔" + "═" * 20 + TITLE + "═" * 19 + "╗")
            self.assertEqual(s[22][5:75], "╚" + "═" * 68 + "╝")
            for r in range(5, 21):
                n = int(s[r][23:30])
                self.assertEqual(s[r][5:75], "║" + ("Added: ?[2J?EVIL?%07d" % n).ljust(33)
                                 + "%13s %13s" % (phone(n), phone(n)) + " " * 8 + "║", r)
            t.send_keys("C-c")
            self.assertEqual(t.wait_exit(timeout=30), 130)

    def test_monochrome_set(self):
        make_bbs(self.dir, LONG_RUN)
        # Chosen for a terminal without colours, or forced by the argument 0:
        # banner and border 0x70, the interior 0x0F. Cells as (fg, bg, reverse).
        cases = [
            ("no colours", [], "xterm-mono", (None, None, True), (None, None, False)),
            ("argument 0", ["0"], "screen", (BLACK, WHITE, False), (WHITE, BLACK, False)),
        ]
        for what, args, term, black_on_grey, bright_white in cases:
            with self.subTest(what):
                for f in ("ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"):
                    p = os.path.join(self.dir, "DATA", f)
                    if os.path.exists(p):
                        os.remove(p)
                with self.term(*args, term=term) as t:
                    t.wait_until(lambda s: len(shown_numbers(s)) >= 1, what="a progress line")
                    c = t.cells()
                    look = lambda cell: (cell.fg, cell.bg, cell.reverse)
                    self.assertEqual(look(c[1][10]), black_on_grey)  # banner
                    self.assertEqual(look(c[4][5]), black_on_grey)   # border
                    self.assertEqual(look(c[5][6]), bright_white)    # a progress line
                    self.assertTrue(c[5][6].bold)
                    t.send_keys("C-c")
                    self.assertEqual(t.wait_exit(timeout=30), 130)

    def test_count_after_the_screen_closes(self):
        make_bbs(self.dir, 20)
        with self.term() as t:
            self.assertEqual(t.wait_exit(timeout=30), 0)
            s = t.screen()
            self.assertEqual(s[0].strip(), "")
            self.assertEqual(s[1], " 20 Records merged from ALLUSERS.DAT".ljust(80))
            self.assertEqual("".join(s[2:]).strip(), "")
        # A second run refuses everyone and says so in the same place.
        with self.term() as t:
            self.assertEqual(t.wait_exit(timeout=30), 0)
            self.assertEqual(t.screen()[1], " 0 Records merged from ALLUSERS.DAT".ljust(80))
        with open(os.path.join(self.dir, "DATA", "BUILD.LOG"), "rb") as f:
            self.assertEqual(f.read().count(b"Already in Data Base\r\n"), 20)

    def test_interrupt_restores_terminal(self):
        make_bbs(self.dir, LONG_RUN)
        for how in ("C-c", signal.SIGTERM):
            with self.subTest(how=str(how)):
                for f in ("ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"):
                    p = os.path.join(self.dir, "DATA", f)
                    if os.path.exists(p):
                        os.remove(p)
                modes = os.path.join(self.dir, "modes")
                # The terminal modes before and after the run, from the same shell.
                # The shell outlives Ctrl-C (a trap with a command is not
                # inherited), so it can read the modes after the program.
                script = ("trap true INT; stty -g > %s.before; \"$@\"; s=$?; stty -g > %s.after; exit $s"
                          % (modes, modes))
                with TmuxTerm(["sh", "-c", script, "sh", ZKBUILD], cwd=self.dir) as t:
                    t.wait_until(lambda s: len(shown_numbers(s)) >= 3, what="progress lines")
                    if how == "C-c":
                        t.send_keys("C-c")
                    else:
                        signal_program(t, how)
                    self.assertEqual(t.wait_exit(timeout=30), 130)
                    s = t.screen()
                    # The line that says where the merge stopped (standard
                    # error, wrapped at 80 columns), then the count.
                    at = next(i for i, row in enumerate(s) if "Records merged" in row)
                    count = s[at].strip()
                    self.assertRegex(count, r"^\d+ Records merged from ALLUSERS.DAT$")
                    stop = re.sub(r"\s+", " ", "".join(s[1:at])).strip()
                    self.assertRegex(stop, r"^zkbuild: stopped by (Ctrl-C|SIGTERM) after merging CALLER \d+ \(%s users "
                                     r"merged\); run zkbuild again to go on from there$" % count.split()[0])
                    self.assertEqual("".join(s[at + 1:]).strip(), "")
                    # Not left on the alternate screen, cursor shown.
                    state = t._tmux("display-message", "-p", "-t", t.session,
                                    "#{alternate_on} #{cursor_flag}").split()
                    self.assertEqual(state, ["0", "1"])
                with open(modes + ".before") as b, open(modes + ".after") as a:
                    self.assertEqual(b.read(), a.read())
                merged = int(count.split()[0])
                self.assertLess(merged, LONG_RUN)
                # The database was closed cleanly: the next run opens it and
                # adds exactly the callers the stopped run did not reach.
                status, out = run_plain(self.dir)
                self.assertEqual((status, out), (0, "%d Records merged from ALLUSERS.DAT" % (LONG_RUN - merged)))

    def test_last_users_are_drawn_before_the_screen_closes(self):
        # Three users: the first is drawn at once, the other two arrive
        # within one pacing interval and wait for the drawing the window
        # gets as it closes. The terminal's bytes up to the repaint that
        # closes the windows show the screen as the run left it.
        make_bbs(self.dir, 3)
        with PtyProgram([ZKBUILD], cwd=self.dir) as p:
            self.assertEqual(p.read_to_exit(timeout=30), 0)
            sent = bytes(p.received)
        leave = sent.rindex(LEAVE_ALTERNATE_SCREEN)
        closing = sent.rindex(HOME, 0, leave)
        with replay(sent[:closing]) as t:
            s = t.screen()
            self.assertEqual(s[1], "│  " + BANNER.ljust(76) + "│")
            self.assertEqual(s[4][5:75], "╔" + "═" * 20 + TITLE + "═" * 19 + "╗")
            self.assertEqual(s[22][5:75], "╚" + "═" * 68 + "╝")
            for r, n in zip(range(5, 8), range(3)):
                self.assertEqual(s[r][5:75], "║" + progress_line(n).ljust(68) + "║", "row %d" % r)
            for r in range(8, 22):
                self.assertEqual(s[r][5:75], "║" + " " * 68 + "║", "row %d" % r)
        with replay(sent) as t:
            s = t.screen()
            self.assertEqual(s[1], " 3 Records merged from ALLUSERS.DAT".ljust(80))
            self.assertEqual(t.state(), (False, True))

    def test_second_stop_signal_with_the_output_held_restores_the_terminal(self):
        # Ctrl-S holds the terminal's output, so the merge waits in a write
        # of its screen and cannot stop at its next user. The first signal
        # is only noted; the second ends the program there, and the terminal
        # gets its modes back and leaves the program's screen, cursor shown,
        # once its output flows again (Ctrl-Q).
        make_bbs(self.dir, LONG_RUN)
        cases = [(signal.SIGTERM, signal.SIGTERM), (signal.SIGINT, signal.SIGTERM), (signal.SIGHUP, signal.SIGINT)]
        for first, second in cases:
            with self.subTest(first=first.name, second=second.name):
                remove_database(self.dir)
                with PtyProgram([ZKBUILD], cwd=self.dir) as p:
                    p.read_until(lambda b: b.count(b"Added: CALLER") >= 3, timeout=30, what="progress lines")
                    p.type_bytes(b"\x13")  # Ctrl-S
                    p.wait_blocked_writing(timeout=30)
                    p.send_signal_taken(first)
                    p.wait_blocked_writing(timeout=30)
                    p.send_signal_taken(second)
                    p.type_bytes(b"\x11")  # Ctrl-Q
                    self.assertEqual(p.read_to_exit(timeout=30), 130)
                    # Ended at the second signal: the merge went no further,
                    # so no line says where it stopped.
                    self.assertEqual(p.stderr(), b"")
                    self.assertEqual(p.modes(), p.modes_before)
                    sent = bytes(p.received)
                with replay(sent) as t:
                    self.assertEqual(t.state(), (False, True))
                    self.assertEqual("".join(t.screen()).strip(), "")

    def test_fatal_error_gives_the_terminal_back_first(self):
        make_bbs(self.dir, 3)
        self.assertEqual(run_plain(self.dir), (0, "3 Records merged from ALLUSERS.DAT"))
        self.assertEqual(run_plain(self.dir), (0, "0 Records merged from ALLUSERS.DAT"))
        data = os.path.join(self.dir, "DATA")
        os.remove(os.path.join(data, "BUILD.LOG"))
        # The name index's root, the first node of the index file, made to
        # claim another index: the next add meets it and stops the program.
        with open(os.path.join(data, "ZKUSER.IDX"), "r+b") as f:
            f.seek(512 + 13)
            f.write(b"\x01")
        before = files_of(data)
        # The stop ends the process without unwinding, so what the run held
        # is never freed; a sanitised build's leak checker would count that
        # and change the status.
        no_leak_check = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        with self.term(env={"ASAN_OPTIONS": no_leak_check}) as t:
            self.assertEqual(t.wait_exit(timeout=30), 2)
            s = t.screen()
            self.assertEqual([line.rstrip() for line in s if line.strip()], ["ISAM fatal error #231."])
            state = t._tmux("display-message", "-p", "-t", t.session,
                            "#{alternate_on} #{cursor_flag}").split()
            self.assertEqual(state, ["0", "1"])
        # Left as the stop found them, not closed: the data file keeps the
        # mark of its first change, and nothing else was written.
        after = files_of(data)
        self.assertEqual(after.pop("BUILD.LOG", b""), b"")
        self.assertEqual(sorted(after), sorted(before))
        for name in ("ALLUSERS.DAT", "DUMMYLOK.DAT", "ZKUSER.IDX"):
            self.assertEqual(after[name], before[name], name)
        self.assertEqual(after["ZKUSER.DAT"][64:], before["ZKUSER.DAT"][64:])
        self.assertEqual((before["ZKUSER.DAT"][16], after["ZKUSER.DAT"][16]), (0, 0xFF))
        self.assertEqual(run_plain(self.dir), (1, "Open error 14 on file 1\n"))

    def test_cut_file_gives_the_terminal_back(self):
        # Another program cuts ZKUSER.DAT short half-way through the merge:
        # the write past the cut ends the run, not SIGBUS.
        make_bbs(self.dir, 5000)
        data = os.path.join(self.dir, "DATA")
        target = os.path.join(os.path.realpath(data), "ZKUSER.DAT")
        modes = os.path.join(self.dir, "modes")
        script = ("stty -g > %s.before; \"$@\"; s=$?; stty -g > %s.after; stty -a > %s.all; exit $s"
                  % (modes, modes, modes))
        fault = {"ZK_FAULT": "write:10000:cut=%s" % target}
        with TmuxTerm(["sh", "-c", script, "sh", ZKBUILD_FAULTS], cwd=self.dir, env=fault) as t:
            self.assertEqual(t.wait_exit(timeout=30), 1)
            s = t.screen()
            self.assertEqual(s[0].strip(), "")
            said = re.sub(r"\s+", " ", "".join(s[1:])).strip()
            self.assertEqual(said, "zkbuild: %s was cut short by another program while the merge had it open; "
                             "the merge stopped there: run `zkdb repair` to mend the database" % target)
            state = t._tmux("display-message", "-p", "-t", t.session,
                            "#{alternate_on} #{cursor_flag}").split()
            self.assertEqual(state, ["0", "1"])
        with open(modes + ".before") as b, open(modes + ".after") as a:
            self.assertEqual(b.read(), a.read())
        with open(modes + ".all") as f:
            self.assertRegex(f.read(), r"(^|\s)echo(\s|$)")
        self.assertEqual(os.path.getsize(target), 4096)
        # Left marked changed by the merge's first add, and never closed clean.
        self.assertEqual(run_plain(self.dir), (1, "Open error 14 on file 1\n"))

    def test_small_terminal_or_pipe_draws_nothing(self):
        make_bbs(self.dir, 25)
        with self.term(height=24) as t:
            self.assertEqual(t.wait_exit(timeout=30), 0)
            s = t.screen()
            self.assertNotIn("Zendak", "".join(s))
            self.assertEqual(s[0], "25 Records merged from ALLUSERS.DAT".ljust(80))
        with self.term(width=79) as t:
            self.assertEqual(t.wait_exit(timeout=30), 0)
            self.assertEqual(t.screen()[0].rstrip(), "0 Records merged from ALLUSERS.DAT")
        self.assertEqual(run_plain(self.dir), (0, "0 Records merged from ALLUSERS.DAT"))

    def test_start_up_failure_draws_nothing(self):
        with self.term() as t:
            self.assertEqual(t.wait_exit(timeout=30), 1)
            s = t.screen()
            self.assertEqual(s[0].rstrip(),
                             "ZKBUILD MUST BE RUN FROM THE WC30 DIRECTORY WHERE MAKEWILD.DAT IS LOCATED")
            # Then the line on standard error that says what to do, wrapped.
            hint = re.sub(r"\s+", " ", "".join(s[1:])).strip()
            self.assertRegex(hint, r"^zkbuild: no MAKEWILD.DAT in /\S+: run zkbuild in the Wildcat! directory that "
                             r"holds it, or name the data directory with -d DIR$")


if __name__ == "__main__":
    ZKBUILD = os.path.abspath(sys.argv.pop(1))
    ZKBUILD_FAULTS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
