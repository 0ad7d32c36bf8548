"""zkfig end to end in a real terminal (tmux, 80x25, UTF-8): the panels as
drawn, the keys of its forms, and zendak.cnf as written, byte for byte.

Usage: zkfig_screen_test.py <zkfig> <zkfig built with disk faults>
"""

import fcntl
import os
import pty
import select
import shutil
import struct
import termios
import time
import shlex
import signal
import sys
import tempfile
import unittest

from tmux_term import TmuxTerm

ZKFIG = None
ZKFIG_FAULT = None

# Interior cell 0,0 of the panel window on the screen.
TOP, LEFT = 5, 6

TITLES = [
    "[ General Configuration ]",
    "[ Long Distance Parameters ]",
    "[ Metro Number Dialing Parameters ]",
    "[ Zone Number Dialing Parameters ]",
    "[ Regional Number Dialing Parameters ]",
    "[ Global Parameters ]",
]
TITLE_COLUMNS = [28, 26, 23, 23, 21, 30]

LINES = [
    [
        (1, 6, 'Name of your BBS: '),
        (3, 1, 'Your First Name:                   Your Last Name:'),
        (5, 3, 'Enable Duplicate Number Checking (Y/N): '),
        (7, 3, 'Comport for this node:     Base I/O Address:        IRQ:   '),
        (9, 10, 'What is the name of YOUR Security Profile: '),
        (11, 1, '        ENTRY PROFILE               UPGRADE PROFILE     NEW TIME'),
        (12, 1, 'Entry Level #1:             Upgrade Level #1:            Time:'),
        (13, 1, 'Entry Level #2:             Upgrade Level #2:            Time:'),
        (14, 1, 'Entry Level #3:             Upgrade Level #3:            Time:'),
        (15, 1, 'Entry Level #4:             Upgrade Level #4:            Time:'),
        (16, 1, 'Entry Level #5              Upgrade Level #5:            Time:'),
    ],
    [
        (1, 1, '    Enable Long Distance Calling (Y/N): '),
        (3, 1, 'Long Distance numbers are NORMALLY dialed by Zendak by prefixing'),
        (4, 1, 'a 1- to the number and then dialing it.  For example, a normal'),
        (5, 1, 'Long Distance number would be dialed as 1-XXX-XXX-XXXX'),
        (6, 1, 'Some special Long Distance carriers and services require a special'),
        (7, 1, 'prefix in front of the number instead of a 1-.  If you subscribe'),
        (8, 1, 'to one of those services, then place your ACCESS CODE in the field'),
        (9, 1, 'below. This should include any dialing DELAY characters (commas)'),
        (10, 1, 'to allow the service to be accessed. Example: 578016,,,'),
        (12, 1, 'If you DO NOT SUBSCRIBE to one of these services then USE THE'),
        (13, 1, 'DEFAULT of 1- in this field.'),
        (15, 1, 'Enter ACCESS CODE required for LD Service: '),
        (16, 1, 'Do you also want this code prefixed to LOCAL numbers (Y/N): '),
    ],
    [
        (1, 1, 'Numbers in the ZONENUM0.1 file  are  NORMALLY dialed like local'),
        (2, 1, 'numbers after stripping the AREA CODE out. If you wish to have'),
        (3, 1, 'the LD access code entered in PANEL #1 PREFIXED to the numbers'),
        (4, 1, "in the ZONENUM0.1 file  before  dialing then answer 'Y' to the"),
        (5, 1, "prompt below, otherwise answer 'N'. Normally this should be 'N'"),
        (7, 1, "If you answer 'Y' to prompt , the Long distance Access Code will"),
        (8, 1, "be PREFIXED to the number, if you answer 'N' then NOTHING will be"),
        (9, 1, 'prefixed to the number.  In both cases, the AREA CODE is stripped'),
        (10, 1, 'out of the number.'),
        (12, 1, '   Example WITH LD ACCESS CODE: 1234,,,XXX-XXXX'),
        (13, 1, 'Example WITHOUT LD ACCESS CODE: XXX-XXXX [DEFAULT]'),
        (15, 1, '  PREFIX ACCESS CODE to ZONENUM0.1 numbers (Y/N): '),
    ],
    [
        (1, 1, 'Numbers in the ZONENUM1.1 file  are  NORMALLY dialed like Long'),
        (2, 1, 'Distance numbers after stripping the AREA CODE out and placing'),
        (3, 1, 'an LD Access Code in front of the number. Example 1-XXX-XXXX'),
        (4, 1, 'If you wish to have the LD ACCESS CODE in Panel #1 PREFIXED'),
        (5, 1, 'to the numbers in the ZONENUM1.1 file  before  dialing then answer'),
        (6, 1, "'Y' to the prompt below, otherwise answer 'N'. NORMALLY 'Y'"),
        (8, 1, "If you answer 'Y' to prompt below, Long Distance Access Code will"),
        (9, 1, "be PREFIXED to the number, if you answer 'N' then NOTHING will be"),
        (10, 1, 'prefixed to the number.  In both cases, the AREA CODE is stripped'),
        (11, 1, 'out of the number.'),
        (13, 1, '   Example WITH LD ACCESS CODE: 1-XXX-XXXX  [DEFAULT]'),
        (14, 1, 'Example WITHOUT LD ACCESS CODE: XXX-XXXX'),
        (16, 1, '  PREFIX ACCESS CODE to ZONENUM1.1 numbers (Y/N): '),
    ],
    [
        (1, 1, 'Numbers in the REGION.1 file  are  NORMALLY dialed like Long'),
        (2, 1, 'Distance numbers, ie: 1-XXX-XXX-XXXX BUT are considered to be'),
        (3, 1, 'LOCAL CALLS. Optionally the user can remain ON-LINE after '),
        (4, 1, 'verification.'),
        (5, 1, 'If you wish to have the LD ACCESS CODE entered in Panel #1'),
        (6, 1, "prefixed to numbers in REGION.1 answer 'Y' to  the  prompt below"),
        (7, 1, "otherwise answer 'N' and NOTHING will be prefixed to the number"),
        (8, 1, 'In BOTH  cases, the area code REMAINS in the number, it is NOT'),
        (9, 1, "stripped out of the number. Normally this field should be 'Y'"),
        (11, 1, '   Example WITH LD ACCESS CODE: 1-XXX-XXX-XXXX  [DEFAULT]'),
        (12, 1, 'Example WITHOUT LD ACCESS CODE: XXX-XXX-XXXX'),
        (14, 1, '  PREFIX ACCESS CODE to REGION.1 numbers (Y/N): '),
        (15, 1, 'DROP CONNECTION after Verification from THIS file (Y/N): '),
    ],
    [
        (1, 1, 'Disconnect after a LOCAL call (Y/N): '),
        (2, 1, 'Turn ON Modem Speaker during Callback (Y/N): '),
        (4, 1, 'If you have DISABLED Long Distance Callbacks the fields below tell'),
        (5, 1, 'Zendak how to handle Long Distance Callers.  If you enter the word'),
        (6, 1, 'SAME in the field below, the  caller will be returned to  Wildcat!'),
        (7, 1, 'with the same PROFILE with which they entered Zendak.  Any other'),
        (8, 1, 'entry in this field is the PROFILE the Long Distance caller will'),
        (9, 1, 'be given when they are returned to the BBS.  The time field is the'),
        (10, 1, 'time the user will be given when returned to the BBS.'),
        (12, 1, 'Name of PROFILE to give LD Caller if LD Disabled:'),
        (13, 1, '           TIME to give LD Caller if LD Disabled:'),
    ],
]

# (offset, size, text length) of each member of zendak.cnf.
SLOTS = {
    "bbs_name": (0, 36, 35), "first_name": (36, 16, 15), "last_name": (52, 16, 15),
    "dup_number_check": (68, 2, 1), "com_port": (70, 2, 1), "base_io_address": (72, 5, 4),
    "irq": (77, 3, 1), "security_profile": (80, 11, 10),
    "ld_enabled": (221, 2, 1), "ld_access_code": (223, 21, 20), "ld_code_on_local": (244, 2, 1),
    "zonenum0_prefix": (246, 2, 1), "zonenum1_prefix": (248, 2, 1), "region_prefix": (250, 2, 1),
    "disconnect_after_local": (252, 2, 1), "ld_disabled_profile": (254, 11, 10),
    "ld_disabled_time": (265, 4, 3), "region_drop_connection": (269, 2, 1),
    "modem_speaker": (271, 2, 1),
}
for n in range(1, 6):
    base = 91 + 26 * (n - 1)
    SLOTS["entry_profile_%d" % n] = (base, 11, 10)
    SLOTS["upgrade_profile_%d" % n] = (base + 11, 11, 10)
    SLOTS["new_time_%d" % n] = (base + 22, 4, 3)

# Field positions (row, column) and members, form by form.
FORMS = [
    [(1, 24, "bbs_name"), (3, 18, "first_name"), (3, 52, "last_name"),
     (5, 43, "dup_number_check"), (7, 26, "com_port")],
    [(7, 48, "base_io_address"), (7, 60, "irq"), (9, 53, "security_profile")]
    + [f for n in range(1, 6) for f in ((11 + n, 17, "entry_profile_%d" % n),
                                        (11 + n, 47, "upgrade_profile_%d" % n),
                                        (11 + n, 64, "new_time_%d" % n))],
    [(1, 41, "ld_enabled"), (15, 44, "ld_access_code"), (16, 61, "ld_code_on_local")],
    [(15, 51, "zonenum0_prefix")],
    [(16, 51, "zonenum1_prefix")],
    [(14, 49, "region_prefix"), (15, 58, "region_drop_connection")],
    [(1, 38, "disconnect_after_local"), (2, 46, "modem_speaker"),
     (12, 51, "ld_disabled_profile"), (13, 51, "ld_disabled_time")],
]
PANEL_OF_FORM = [0, 0, 1, 2, 3, 4, 5]

# The fields that turn typed lower case into upper case, form by form.
CONVERTING = ["dup_number_check", "base_io_address", "security_profile"] + [
    "%s_%d" % (kind, n) for n in range(1, 6) for kind in ("entry_profile", "upgrade_profile")] + [
    "ld_enabled", "ld_code_on_local", "zonenum0_prefix", "zonenum1_prefix", "region_prefix",
    "region_drop_connection", "disconnect_after_local", "modem_speaker", "ld_disabled_profile"]

DEFAULTS = {"ld_access_code": "1-", "dup_number_check": "Y", "ld_enabled": "N",
            "ld_code_on_local": "N", "disconnect_after_local": "N", "zonenum0_prefix": "N",
            "zonenum1_prefix": "Y", "region_prefix": "Y", "region_drop_connection": "Y",
            "modem_speaker": "Y"}


def record(values, base=None):
    """A 289-byte record: `base` (or zeros) with NUL-terminated texts put in."""
    r = bytearray(base if base is not None else bytes(289))
    for name, text in values.items():
        off, size, _ = SLOTS[name]
        data = text.encode("ascii")
        r[off:off + len(data)] = data
        r[off + len(data)] = 0
    return bytes(r)


def edited(r, port_defaults=True):
    """What the editor leaves in record `r` when every form is passed
    without changes: each member cut or padded, base address and IRQ from
    the COM port."""
    out = bytearray(r)
    for name, (off, size, length) in SLOTS.items():
        raw = bytes(out[off:off + size])
        text = raw.split(b"\0")[0][:length]
        text = text.ljust(length, b" ")
        out[off:off + length] = text
        out[off + length] = 0
    if port_defaults:
        port = out[70:71].decode("latin-1").strip()
        base, irq = {"1": ("03F8", "4"), "2": ("02F8", "3")}.get(port, ("0000", "0"))
        out[72:77] = base.encode() + b"\0"
        out[77:79] = irq.encode() + b"\0"
    return bytes(out)


def text(r, name):
    off, size, _ = SLOTS[name]
    return r[off:off + size].split(b"\0")[0].decode("latin-1")


class ZkfigTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zkfig-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def put_file(self, data, name="zendak.cnf"):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def file(self):
        names = [n for n in os.listdir(self.dir) if n.lower() == "zendak.cnf"]
        self.assertEqual(len(names), 1, os.listdir(self.dir))
        with open(os.path.join(self.dir, names[0]), "rb") as f:
            return f.read()

    def start(self, *args, program=None, **kw):
        return TmuxTerm([program or ZKFIG] + list(args), cwd=self.dir, **kw)

    def wait_panel(self, t, index):
        return t.wait_for(TITLES[index], row=4, settled=True)

    def check_panel(self, s, index):
        col = TITLE_COLUMNS[index]
        self.assertEqual(s[4][col:col + len(TITLES[index])], TITLES[index])
        self.assertEqual(s[4][col - 1], "═")
        listed = {}
        for row, c, line in LINES[index]:
            self.assertEqual(s[TOP + row][LEFT + c:LEFT + c + len(line)], line, (index, row))
            listed[row] = (c, line)
        for row in range(17):
            if row not in listed:
                shown = s[TOP + row][LEFT:LEFT + 68]
                fields = [f for form, p in zip(FORMS, PANEL_OF_FORM) if p == index for f in form
                          if f[0] == row]
                if not fields:
                    self.assertEqual(shown.strip(), "", (index, row))

    def check_values(self, s, r, forms):
        for form in forms:
            for row, col, name in FORMS[form]:
                want = text(r, name)
                shown = s[TOP + row][LEFT + col:LEFT + col + len(want)]
                self.assertEqual(shown, want, name)

    def cursor_at(self, t, row, col):
        t.wait_until(lambda s: t.cursor() == (TOP + row, LEFT + col),
                     what="cursor at %d,%d" % (row, col))

    def finish(self, t, status=0):
        self.assertEqual(t.wait_exit(), status)
        s = t.screen()
        if status == 0:
            self.assertEqual(s[0:4], [l.ljust(80) for l in (
                "ZkFig Version 3.06", "Copyright (C) Zendak Software", "All rights reserved.",
                "Compiled 09-09-92")])
            # Then, on standard error, the file written.
            saved = "".join(s[4:]).strip()
            self.assertRegex(saved, r"(?i)^zkfig: the settings were saved in /\S*/zendak\.cnf$")
        return s

    # -- the whole run -------------------------------------------------------

    def test_fresh_start_enter_through_every_field(self):
        expected_start = record(DEFAULTS)
        with self.start() as t:
            for form, panel in enumerate(PANEL_OF_FORM):
                if form == 1:
                    s = t.wait_for("0000", row=TOP + 7, settled=True)
                    self.assertEqual(s[TOP + 7][LEFT + 48:LEFT + 49 + 12], "0000   IRQ: 0")
                elif form == 0 or panel != PANEL_OF_FORM[form - 1]:
                    s = self.wait_panel(t, panel)
                    self.check_panel(s, panel)
                    shown = [f for f, p in enumerate(PANEL_OF_FORM) if p == panel]
                    self.check_values(s, expected_start if form > 0 else record(DEFAULTS), shown)
                row, col, _ = FORMS[form][0]
                self.cursor_at(t, row, col)
                for _ in FORMS[form]:
                    t.send_keys("Enter")
            self.finish(t)
        self.assertEqual(self.file(), edited(record(DEFAULTS)))
        self.assertEqual(self.file()[273:], bytes(16))

    def test_banner_and_frame(self):
        with self.start() as t:
            s = self.wait_panel(t, 0)
            self.assertEqual(s[1], "│   Zendak Configuration  (C) Zendak Software    Version 3.06".ljust(79) + "│")
            self.assertEqual(s[0][0] + s[2][79], "┌┘")
            self.assertEqual(s[3], "░" * 80)
            self.assertEqual(s[22][5:75], "╚" + "═" * 68 + "╝")
            self.assertEqual(s[23][7:77], "░" * 70)
            c = t.cells()
            # Shadow 0x08, accent 0x1A on the values, active field 0x70.
            self.assertEqual((c[23][7].fg, c[23][7].bg, c[23][7].bold), (0, 0, True))
            self.assertEqual((c[TOP + 5][LEFT + 43].fg, c[TOP + 5][LEFT + 43].bg), (2, 4))
            self.assertEqual((c[TOP + 1][LEFT + 24].fg, c[TOP + 1][LEFT + 24].bg), (0, 7))
            self.assertEqual((c[TOP + 1][LEFT + 6].fg, c[TOP + 1][LEFT + 6].bg), (7, 4))
            t.send_keys("Tab")
            t.wait_until(lambda s: t.cells()[TOP + 3][LEFT + 18].bg == 7, what="second field active")
            c = t.cells()
            self.assertEqual((c[TOP + 1][LEFT + 24].fg, c[TOP + 1][LEFT + 24].bg), (2, 4))

    def test_monochrome_override(self):
        with self.start("0") as t:
            self.wait_panel(t, 0)
            c = t.cells()
            self.assertEqual((c[1][10].fg, c[1][10].bg), (0, 7))             # banner 0x70
            self.assertEqual((c[TOP + 5][LEFT + 43].fg, c[TOP + 5][LEFT + 43].bg), (0, 7))
            self.assertEqual((c[TOP + 1][LEFT + 6].fg, c[TOP + 1][LEFT + 6].bold), (7, True))

    def test_esc_through_every_form(self):
        base = bytearray(289)
        for i in range(273, 289):
            base[i] = 0xA0 + i - 273
        start = record({"bbs_name": "B" * 36, "first_name": "Ann", "last_name": "Lee",
                        "dup_number_check": "N", "com_port": "2", "base_io_address": "1234",
                        "irq": "9", "security_profile": "SYSOP", "entry_profile_3": "NEW",
                        "new_time_5": "60", "ld_enabled": "Y", "ld_access_code": "578016,,,",
                        "modem_speaker": "N", "ld_disabled_time": "1234"}, bytes(base))
        start = bytearray(start)
        start[35] = ord("B")  # bbs_name fills its whole slot: no NUL
        start[79] = 0x5A      # third byte of irq
        self.put_file(bytes(start))
        with self.start() as t:
            s = self.wait_panel(t, 0)
            # Shown before the cut: the whole slot, and never what follows it.
            self.assertEqual(s[TOP + 1][LEFT + 24:LEFT + 68], "B" * 36 + " " * 8)
            self.assertEqual(s[TOP + 7][LEFT + 48:LEFT + 52], "1234")
            for form, panel in enumerate(PANEL_OF_FORM):
                if form == 1:
                    s = t.wait_for("02F8", row=TOP + 7, settled=True)
                    # The field is 35 wide; the 36th character shown before
                    # it stays beside it.
                    self.assertEqual(s[TOP + 1][LEFT + 24:LEFT + 68], "B" * 36 + " " * 8)
                else:
                    self.wait_panel(t, panel)
                row, col, _ = FORMS[form][0]
                self.cursor_at(t, row, col)
                t.send_keys("a", "Escape")
            self.finish(t)
        got = self.file()
        self.assertEqual(got, edited(bytes(start)))
        self.assertEqual(got[35], 0)
        self.assertEqual(got[79], 0x5A)
        self.assertEqual(got[273:], bytes(base[273:]))
        self.assertEqual(text(got, "ld_disabled_time"), "123")

    def test_empty_file_gives_blank_members(self):
        self.put_file(b"")
        with self.start() as t:
            s = self.wait_panel(t, 0)
            self.assertEqual(s[TOP + 5][LEFT + 43], " ")
            for form in range(7):
                self.wait_panel(t, PANEL_OF_FORM[form])
                row, col, _ = FORMS[form][0]
                self.cursor_at(t, row, col)
                t.send_keys("Escape")
            self.finish(t)
        self.assertEqual(self.file(), edited(bytes(289)))

    def test_rerun_on_own_output_is_unchanged(self):
        data = edited(record(dict(DEFAULTS, com_port="1", bbs_name="Ours")))
        self.put_file(data)
        with self.start() as t:
            for form in range(7):
                self.wait_panel(t, PANEL_OF_FORM[form])
                row, col, _ = FORMS[form][0]
                self.cursor_at(t, row, col)
                t.send_keys("C-j")
            self.finish(t)
        self.assertEqual(self.file(), data)

    # -- typing ---------------------------------------------------------------

    def test_typing_with_conversion_and_templates(self):
        with self.start() as t:
            self.wait_panel(t, 0)
            t.send_text("My Board")
            t.send_keys("Tab")
            t.send_text("ann")
            t.send_keys("Tab")
            t.send_text("lee")
            t.send_keys("Tab")
            t.send_text("x")           # refused by Y
            self.cursor_at(t, 5, 43)
            t.send_text("n")           # upper-cased, and on to the port
            self.cursor_at(t, 7, 26)
            t.send_text("a")           # refused by %
            t.send_text("1")           # last field: the cursor stays
            self.cursor_at(t, 7, 26)
            t.send_keys("Enter")
            s = t.wait_for("03F8", row=TOP + 7, settled=True)
            self.assertEqual(s[TOP + 7][LEFT + 60], "4")
            self.assertEqual(s[TOP + 5][LEFT + 43], "N")
            self.cursor_at(t, 7, 48)
            t.send_text("2f8")
            t.send_keys("Enter")
            t.send_text("3")
            self.cursor_at(t, 9, 53)
            t.send_text("sysop")
            t.send_keys("Enter")
            t.send_text("new")
            t.send_keys("Tab")
            t.send_text("user")
            t.send_keys("Tab")
            t.send_text("1x2")
            self.cursor_at(t, 12, 66)
            t.send_keys("BSpace")  # "12": the 2 blanked, the cursor on it
            self.cursor_at(t, 12, 65)
            t.send_keys("C-j")  # complete from the middle of the form
            self.wait_panel(t, 1)
            t.send_text("y")  # a full field moves the cursor on
            self.cursor_at(t, 15, 44)
            t.send_keys("End")
            t.send_text(",,")
            t.send_keys("Enter", "Enter")
            for form in range(3, 7):
                self.wait_panel(t, PANEL_OF_FORM[form])
                t.send_keys("C-j")
            self.finish(t)
        want = dict(DEFAULTS, bbs_name="My Board", first_name="ann", last_name="lee",
                    dup_number_check="N", com_port="1", base_io_address="2F88", irq="3",
                    security_profile="SYSOP", entry_profile_1="NEW", upgrade_profile_1="USER",
                    new_time_1="1", ld_enabled="Y", ld_access_code="1-,,")
        self.assertEqual(self.file(), edited(record(want), port_defaults=False))

    def test_upper_case_conversion_of_every_field(self):
        # Lower case typed into every converting field: the Y/N fields get y
        # and n in turn, the others fill up with the alphabet dealt out in
        # order, so that each field has letters of its own and every letter
        # is typed several times. The text fields without the conversion
        # keep the lower case typed into them.
        alphabet = "abcdefghijklmnopqrstuvwxyz"
        typed, dealt, yes_no = {}, 0, 0
        for form in FORMS:
            for _, _, name in form:
                length = SLOTS[name][2]
                if name in CONVERTING and length == 1:
                    typed[name] = "yn"[yes_no % 2]
                    yes_no += 1
                elif name in CONVERTING:
                    typed[name] = "".join(alphabet[(dealt + i) % 26] for i in range(length))
                    dealt += length
        self.assertEqual(sorted(typed), sorted(CONVERTING))
        self.assertGreater(dealt, 26 * 4)
        typed.update(bbs_name=alphabet, first_name="ann", last_name="lee")
        with self.start() as t:
            for form, panel in enumerate(PANEL_OF_FORM):
                if form == 0 or panel != PANEL_OF_FORM[form - 1]:
                    self.wait_panel(t, panel)
                for i, (row, col, name) in enumerate(FORMS[form]):
                    self.cursor_at(t, row, col)
                    text = typed.get(name, "")
                    if text:
                        t.send_text(text)
                    # A filled field moves the cursor on by itself, but for the last.
                    if len(text) < SLOTS[name][2] and i + 1 < len(FORMS[form]):
                        t.send_keys("Tab")
                t.send_keys("C-j")
            self.finish(t)
        want = dict(DEFAULTS, irq="0")  # the port's defaults, the address then typed over
        for name, text in typed.items():
            want[name] = text.upper() if name in CONVERTING else text
        self.assertEqual(self.file(), edited(record(want), port_defaults=False))

    def test_one_field_panel_keeps_the_cursor(self):
        with self.start() as t:
            for form in range(3):
                self.wait_panel(t, PANEL_OF_FORM[form])
                t.send_keys("C-j")
            self.wait_panel(t, 2)
            self.cursor_at(t, 15, 51)
            t.send_text("y")
            s = t.wait_for("(Y/N): Y", row=TOP + 15, settled=True)
            self.cursor_at(t, 15, 51)
            t.send_keys("Enter")
            self.wait_panel(t, 3)
            self.cursor_at(t, 16, 51)

    def test_unknown_terminal_type_refused(self):
        self.put_file(b"abc")
        with self.start(env={"TERM": "no-such-terminal"}) as t:
            self.assertEqual(t.wait_exit(), 1)
            t.wait_for("zkfig needs a terminal that can place the cursor: set TERM to its type.")
        self.assertEqual(self.file(), b"abc")

    def test_standard_input_not_a_terminal_refused(self):
        self.put_file(b"abc")
        with TmuxTerm(["sh", "-c", "%s < /dev/null" % shlex.quote(ZKFIG)], cwd=self.dir) as t:
            self.assertEqual(t.wait_exit(), 1)
            t.wait_for("zkfig needs a terminal")
        self.assertEqual(self.file(), b"abc")

    def test_com_port_gives_port_defaults(self):
        cases = [("1", "03F8", "4"), ("2", "02F8", "3"), ("3", "0000", "0"),
                 (" ", "0000", "0"), ("9", "0000", "0")]
        for port, base, irq in cases:
            with self.subTest(port=port):
                self.put_file(record(dict(DEFAULTS, base_io_address="ABCD", irq="7")))
                with self.start() as t:
                    self.wait_panel(t, 0)
                    t.send_keys("Enter", "Enter", "Enter", "Enter")
                    self.cursor_at(t, 7, 26)
                    t.send_text(port)
                    t.send_keys("Enter")
                    s = t.wait_for(base, row=TOP + 7, settled=True)
                    self.assertEqual(s[TOP + 7][LEFT + 48:LEFT + 52] + s[TOP + 7][LEFT + 60], base + irq)
                    for form in range(1, 7):
                        self.wait_panel(t, PANEL_OF_FORM[form])
                        row, col, _ = FORMS[form][0]
                        self.cursor_at(t, row, col)
                        t.send_keys("Escape")
                    self.finish(t)
                got = self.file()
                self.assertEqual(text(got, "com_port"), port)
                self.assertEqual(text(got, "base_io_address") + text(got, "irq"), base + irq)
                self.assertEqual(got, edited(record(dict(DEFAULTS, com_port=port))))

    def test_esc_in_first_form_still_sets_port_defaults(self):
        self.put_file(record(dict(DEFAULTS, com_port="2", base_io_address="1111", irq="5")))
        with self.start() as t:
            self.wait_panel(t, 0)
            t.send_keys("Enter", "Enter", "Enter", "Enter")
            t.send_text("1")
            t.send_keys("Escape")
            s = t.wait_for("02F8", row=TOP + 7, settled=True)
            self.assertEqual(s[TOP + 7][LEFT + 26], "2")
            self.cursor_at(t, 7, 48)

    def test_mouse_buttons_stand_for_enter_and_esc(self):
        with self.start() as t:
            self.wait_panel(t, 0)
            t.send_text("abc")
            # X10 mouse report: ESC [ M, button+32, column+33, row+33.
            t.send_bytes(b"\x1b[M" + bytes([32, 33 + 10, 33 + 10]))
            self.cursor_at(t, 3, 18)
            t.send_bytes(b"\x1b[M" + bytes([32 + 2, 33 + 10, 33 + 10]))
            s = t.wait_for("0000", row=TOP + 7, settled=True)
            self.assertEqual(s[TOP + 1][LEFT + 24:LEFT + 27], "   ")  # abandoned

    def test_mouse_movement_stands_for_arrow_keys(self):
        with self.start() as t:
            self.wait_panel(t, 0)
            t.send_keys("C-j")
            self.cursor_at(t, 7, 48)
            for x, y in ((10, 10), (10, 11), (11, 11)):  # down one row, right one column
                t.send_bytes(b"\x1b[M" + bytes([32 + 35, 33 + x, 33 + y]))
            self.cursor_at(t, 9, 54)

    def test_ctrl_enter_reported_by_the_terminal(self):
        # tmux passes Ctrl-Enter on as xterm's modifyOtherKeys report once
        # the program asks for it; the report itself is also understood.
        for term, keys in (("screen", None), ("xterm-256color", b"\x1b[27;5;13~"),
                           ("screen", b"\x1b[13;5u")):
            with self.subTest(term=term, keys=keys), self.start(term=term) as t:
                self.wait_panel(t, 0)
                t.send_text("ab")
                if keys is None:
                    t.send_keys("C-Enter")
                else:
                    t.send_bytes(keys)
                t.wait_for("0000", row=TOP + 7)
                self.cursor_at(t, 7, 48)

    # -- the ways out ---------------------------------------------------------

    def test_interrupt_leaves_file_and_restores_terminal(self):
        for how in ("C-c", signal.SIGTERM, signal.SIGHUP):
            with self.subTest(how=str(how)):
                data = record(dict(DEFAULTS, bbs_name="Keep"))
                self.put_file(data)
                with self.start() as t:
                    self.wait_panel(t, 0)
                    t.send_text("Other")
                    t.send_keys("Enter")
                    if how == "C-c":
                        t.send_keys("C-c")
                    else:
                        t.signal(how)
                    self.assertEqual(t.wait_exit(), 130)
                    s = t.wait_for("zkfig: interrupted")
                    self.assertNotIn("░", "".join(s))
                    # Off the alternate screen, the cursor shown again.
                    state = t._tmux("display-message", "-p", "-t", t.session,
                                    "#{alternate_on} #{cursor_flag}").split()
                    self.assertEqual(state, ["0", "1"])
                self.assertEqual(self.file(), data)

    def test_ctrl_z_suspends_and_fg_resumes(self):
        # Under a shell with job control, as an operator runs it.
        with TmuxTerm(["bash", "--norc", "--noprofile", "-i"], cwd=self.dir,
                      env={"PS1": "$ "}) as t:
            t.wait_for("$")
            t.send_text(shlex.quote(ZKFIG))
            t.send_keys("Enter")
            self.wait_panel(t, 0)
            t.send_text("abc")
            # Keys still unread when Ctrl-Z stops the program would go to the shell.
            t.wait_for("abc ", row=TOP + 1)
            t.send_keys("C-z")
            s = t.wait_for("Stopped")
            self.assertNotIn("░", "".join(s))  # the shell's own screen is back
            t.send_text("fg")
            t.send_keys("Enter")
            s = self.wait_panel(t, 0)
            self.check_panel(s, 0)
            self.assertEqual(s[TOP + 1][LEFT + 24:LEFT + 28], "abc ")
            self.cursor_at(t, 1, 27)
            t.send_text("d")
            t.send_keys("C-j")
            t.wait_for("0000", row=TOP + 7)
            for form in range(1, 7):
                self.wait_panel(t, PANEL_OF_FORM[form])
                t.send_keys("C-j")
            t.wait_for("Compiled 09-09-92")
        self.assertEqual(text(self.file(), "bbs_name"), "abcd".ljust(35))

    def test_small_terminal_refused(self):
        for width, height in ((79, 25), (80, 24)):
            with self.subTest(size=(width, height)):
                self.put_file(b"xyz")
                with self.start(width=width, height=height) as t:
                    self.assertEqual(t.wait_exit(), 1)
                    t.wait_for("zkfig needs a terminal of at least 80 columns and 25 rows.")
                self.assertEqual(self.file(), b"xyz")

    def test_failed_save_keeps_the_old_file(self):
        data = record(dict(DEFAULTS, bbs_name="Old"))
        # Before the panels zkfig opens the file, its folder and a trial new
        # file beside it (opens 1 to 3, close 1), then loads the file (open 4,
        # close 2); the save opens the folder and the new file (opens 5, 6).
        for fault in ("write:1:nospace", "write:1:short", "close:3:eio", "open:6:eio", "sync:1:eio",
                      "owner:1:eio", "rename:1:eio"):
            with self.subTest(fault=fault):
                self.put_file(data)
                with self.start(program=ZKFIG_FAULT, env={"ZK_FAULT": fault}) as t:
                    for form in range(7):
                        self.wait_panel(t, PANEL_OF_FORM[form])
                        row, col, _ = FORMS[form][0]
                        self.cursor_at(t, row, col)
                        t.send_keys("C-j")
                    self.assertEqual(t.wait_exit(), 1)
                    s = t.wait_for("it was left as it was.")
                    self.assertIn("zkfig: zendak.cnf could not be written (", "".join(s))
                self.assertEqual(self.file(), data)
                self.assertEqual(sorted(os.listdir(self.dir)), ["zendak.cnf"])


class TerminalModesTest(unittest.TestCase):
    """The bytes zkfig sends to an xterm-like terminal: whatever way it ends,
    modified-key reports, mouse reports and the alternate screen are all
    switched off again after they were switched on."""

    def run_in_pty(self, finish):
        d = tempfile.mkdtemp(prefix="zkfig-pty-")
        try:
            pid, fd = pty.fork()
            if pid == 0:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                os.chdir(d)
                env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
                os.execve(ZKFIG, [ZKFIG], env)
            out = bytearray()
            ended = []  # the terminal's end of output: the program has closed it

            def read_until(pred, timeout=10.0):
                deadline = time.monotonic() + timeout
                while not pred() and not ended and time.monotonic() < deadline:
                    r, _, _ = select.select([fd], [], [], 0.05)
                    if r:
                        try:
                            data = os.read(fd, 65536)
                        except OSError:
                            data = b""
                        if not data:
                            ended.append(True)
                            return
                        out.extend(data)

            read_until(lambda: b"General Configuration" in out)
            self.assertIn(b"General Configuration", out)
            finish(pid, fd, out, read_until)
            read_until(lambda: False)  # to the end of output
            self.assertTrue(ended, "the program never closed its terminal")
            _, status = os.waitpid(pid, 0)
            os.close(fd)
            return bytes(out), os.waitstatus_to_exitcode(status)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def check_modes_restored(self, out):
        on = out.rfind(b"\x1b[>4;1m")
        self.assertGreaterEqual(on, 0)
        self.assertGreater(out.rfind(b"\x1b[>4;0m"), on)
        for mode in (b"1000", b"1003"):  # buttons, pointer movement
            mouse_on = out.rfind(mode + b"h")
            self.assertGreaterEqual(mouse_on, 0)  # the form read asked for them
            self.assertGreater(out.rfind(mode + b"l"), mouse_on)
        self.assertGreater(out.rfind(b"\x1b[?1049l"), out.rfind(b"\x1b[?1049h"))

    def test_completed_run(self):
        def finish(pid, fd, out, read_until):
            for title in TITLES[1:] + ["Compiled"]:
                if title == TITLES[1]:
                    # Panel 1 has two forms: the second starts once the
                    # first is done and the port's base address is shown.
                    shown = len(out)
                    os.write(fd, b"\n")
                    read_until(lambda: b"0000" in out[shown:])
                    self.assertIn(b"0000", out[shown:])
                os.write(fd, b"\n")
                read_until(lambda: title.encode() in out)
        out, status = self.run_in_pty(finish)
        self.assertEqual(status, 0)
        self.check_modes_restored(out)

    def test_signals(self):
        for how in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, "ctrl-c"):
            with self.subTest(how=str(how)):
                def finish(pid, fd, out, read_until):
                    if how == "ctrl-c":
                        os.write(fd, b"\x03")
                    else:
                        os.kill(pid, how)
                out, status = self.run_in_pty(finish)
                self.assertEqual(status, 130)
                self.check_modes_restored(out)

    def test_stop_and_continue(self):
        # Back from Ctrl-Z the screen is set up again at once, on the
        # alternate screen, and left again at the end. (The pty's child leads
        # a session of its own, where the stop itself is discarded: the
        # program gives the terminal back and takes it again at once.)
        def finish(pid, fd, out, read_until):
            os.kill(pid, signal.SIGTSTP)
            read_until(lambda: out.count(b"\x1b[?1049h") >= 2)
            self.assertGreaterEqual(out.count(b"\x1b[?1049h"), 2)
            os.kill(pid, signal.SIGTERM)
        out, status = self.run_in_pty(finish)
        self.assertEqual(status, 130)
        self.check_modes_restored(out)


if __name__ == "__main__":
    ZKFIG = os.path.abspath(sys.argv.pop(1))
    ZKFIG_FAULT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
