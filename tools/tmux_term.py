"""A terminal for screen tests: one program in a detached tmux session.

Each TmuxTerm runs its own tmux server on a socket of its own, in a session
of exactly 80x25 with no status line and a UTF-8 locale, so tests never touch
anyone else's tmux. The program runs under `sh -c 'prog; echo $? > status'`
because a pane's exit status is not collected reliably on every tmux build;
a sleeping shell keeps the pane after the program ends, so its last screen
can be read as the program left it.

    with TmuxTerm([program, "1"], cwd=dir) as t:
        t.wait_for("General Configuration")
        t.send_keys("Enter")
        assert t.wait_exit() == 0

Waiting is always polling with a deadline, never a bare sleep.
"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

DEFAULT_TIMEOUT = 10.0
POLL_INTERVAL = 0.05


class TmuxError(AssertionError):
    pass


class Cell:
    """One screen cell from `capture-pane -e`: its text and SGR state."""

    __slots__ = ("char", "fg", "bg", "bold", "dim", "reverse", "underline", "acs")

    def __init__(self, char, state):
        self.char = char
        self.fg = state["fg"]
        self.bg = state["bg"]
        self.bold = state["bold"]
        self.dim = state["dim"]
        self.reverse = state["reverse"]
        self.underline = state["underline"]
        self.acs = state["acs"]  # drawn from the terminal's line-drawing set

    def __repr__(self):
        return "Cell(%r fg=%s bg=%s%s%s%s%s)" % (
            self.char, self.fg, self.bg, " bold" if self.bold else "",
            " dim" if self.dim else "", " reverse" if self.reverse else "",
            " underline" if self.underline else "") + (" acs" if self.acs else "")


def _plain_state():
    return {"fg": None, "bg": None, "bold": False, "dim": False,
            "reverse": False, "underline": False, "acs": False}


def _apply_sgr(state, params):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            acs = state["acs"]
            state.update(_plain_state())
            state["acs"] = acs
        elif c == 1:
            state["bold"] = True
        elif c == 2:
            state["dim"] = True
        elif c == 4:
            state["underline"] = True
        elif c == 7:
            state["reverse"] = True
        elif c == 22:
            state["bold"] = state["dim"] = False
        elif c == 24:
            state["underline"] = False
        elif c == 27:
            state["reverse"] = False
        elif 30 <= c <= 37:
            state["fg"] = c - 30
        elif c == 39:
            state["fg"] = None
        elif 40 <= c <= 47:
            state["bg"] = c - 40
        elif c == 49:
            state["bg"] = None
        elif 90 <= c <= 97:
            state["fg"] = c - 90 + 8
        elif 100 <= c <= 107:
            state["bg"] = c - 100 + 8
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            state["fg" if c == 38 else "bg"] = codes[i + 2]
            i += 2
        i += 1


_ESCAPE = re.compile(r"\x1b\[([0-9;]*)m|\x1b[()][0B]|[\x0e\x0f]")


def parse_attributed(text):
    """Rows of Cells from `capture-pane -e -p` output."""
    rows = []
    state = _plain_state()  # tmux carries the state over line ends
    for line in text.split("\n"):
        row = []
        pos = 0
        for m in _ESCAPE.finditer(line):
            for ch in line[pos:m.start()]:
                row.append(Cell(ch, state))
            if m.group(0).startswith("\x1b["):
                _apply_sgr(state, m.group(1))
            elif m.group(0) == "\x0e":
                state["acs"] = True
            elif m.group(0) == "\x0f":
                state["acs"] = False
            pos = m.end()
        for ch in line[pos:]:
            row.append(Cell(ch, state))
        rows.append(row)
    return rows


class TmuxTerm:
    def __init__(self, argv, cwd=None, env=None, width=80, height=25,
                 term="screen", lang="C.UTF-8"):
        self.argv = list(argv)
        if os.sep in self.argv[0]:  # the program runs in `cwd`
            self.argv[0] = os.path.abspath(self.argv[0])
        self.cwd = cwd or os.getcwd()
        self.width = width
        self.height = height
        self.dir = tempfile.mkdtemp(prefix="zk-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        self.status_file = os.path.join(self.dir, "status")
        self.session = "zk%d" % os.getpid()
        self.started = False
        self.lang = lang
        self.term = term
        self.extra_env = dict(env or {})

    # -- lifecycle -----------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def _tmux(self, *args, check=True):
        env = dict(os.environ)
        env["LANG"] = "C.UTF-8"
        env["LC_ALL"] = "C.UTF-8"
        env.pop("TMUX", None)
        r = subprocess.run(["tmux", "-u", "-S", self.socket] + list(args),
                           capture_output=True, env=env)
        if check and r.returncode != 0:
            raise TmuxError("tmux %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    def start(self):
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
            f.write("set -g default-terminal %s\n" % self.term)
            f.write("set -s escape-time 0\n")
            f.write("set -s extended-keys on\n")
            f.write("set -g history-limit 0\n")
            f.write("set -g scroll-on-clear off\n")
        env_words = ["LANG=%s" % self.lang, "LC_ALL=%s" % self.lang]
        for k, v in self.extra_env.items():
            env_words.append("%s=%s" % (k, v))
        program = " ".join(shlex.quote(a) for a in self.argv)
        # The shell stays (sleeping) after the program so that its last
        # screen is left exactly as it was; the session's end kills it.
        # The shell catches (does not ignore) SIGINT and SIGTSTP so that
        # Ctrl-C and Ctrl-Z reach the program with their default disposition
        # and leave the shell alone.
        script = "trap : INT TSTP; cd %s && env %s %s; echo $? > %s; exec sleep 86400" % (
            shlex.quote(self.cwd), " ".join(shlex.quote(w) for w in env_words),
            program, shlex.quote(self.status_file))
        self._tmux("-f", conf, "new-session", "-d", "-s", self.session,
                   "-x", str(self.width), "-y", str(self.height),
                   "sh -c %s" % shlex.quote(script))
        self.started = True

    def kill(self):
        if self.started:
            self._tmux("kill-session", "-t", self.session, check=False)
            self._tmux("kill-server", check=False)
            self.started = False
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- input ---------------------------------------------------------------

    def send_keys(self, *keys):
        """tmux key names: "Enter", "Escape", "Tab", "BTab", "C-c", "Left"..."""
        for k in keys:
            self._tmux("send-keys", "-t", self.session, k)

    def send_text(self, text):
        """Characters sent as they are, one by one."""
        self._tmux("send-keys", "-t", self.session, "-l", text)

    def send_bytes(self, data):
        """Raw bytes, for sequences no key name gives (hex send-keys)."""
        args = ["send-keys", "-t", self.session, "-H"] + ["%02x" % b for b in data]
        self._tmux(*args)

    def resize(self, width, height):
        """Gives the terminal another size, as a user dragging its window
        does; the program gets SIGWINCH. Returns once the pane has it."""
        self._tmux("resize-window", "-t", self.session, "-x", str(width), "-y", str(height))
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while self._tmux("display-message", "-p", "-t", self.session,
                         "#{pane_width}x#{pane_height}").strip() != "%dx%d" % (width, height):
            if time.monotonic() > deadline:
                raise TmuxError("the pane did not take the size %dx%d" % (width, height))
            time.sleep(POLL_INTERVAL)
        self.width, self.height = width, height

    def write_to_terminal(self, data):
        """Bytes written to the terminal behind the program's back, as
        another program or a line-noise burst would: they show, and the
        program knows nothing of them."""
        tty = self._tmux("display-message", "-p", "-t", self.session, "#{pane_tty}").strip()
        with open(tty, "wb", buffering=0) as f:
            f.write(data)

    def signal(self, signum):
        pid = self._tmux("display-message", "-p", "-t", self.session, "#{pane_pid}").strip()
        # The pane runs sh, which runs the program: signal the program only.
        children = subprocess.run(["pgrep", "-P", pid], capture_output=True, text=True).stdout.split()
        for c in children:
            os.kill(int(c), signum)

    # -- output --------------------------------------------------------------

    def screen(self):
        """The pane as a list of `height` strings (trailing blanks kept)."""
        out = self._tmux("capture-pane", "-p", "-N", "-t", self.session)
        rows = out.split("\n")[: self.height]
        rows += [""] * (self.height - len(rows))
        return [r.ljust(self.width) for r in rows]

    def cells(self):
        """The pane as rows of Cells, with colours and attributes."""
        out = self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.session)
        rows = parse_attributed(out)[: self.height]
        return rows

    def text_at(self, row, col, length):
        return self.screen()[row][col:col + length]

    def cursor(self):
        out = self._tmux("display-message", "-p", "-t", self.session, "#{cursor_y} #{cursor_x}")
        y, x = out.split()
        return int(y), int(x)

    def wait_for(self, text, timeout=DEFAULT_TIMEOUT, row=None, settled=False):
        """Polls until `text` shows (on `row` if given); returns the screen.
        With `settled`, only a screen two captures in a row agree on: a
        capture can catch the program's last update half written."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            s = self.screen()
            hay = [s[row]] if row is not None else s
            if any(text in line for line in hay) and (not settled or s == last):
                return s
            last = s
            if time.monotonic() > deadline:
                raise TmuxError("timed out waiting for %r; screen:\n%s" % (text, "\n".join(s)))
            time.sleep(POLL_INTERVAL)

    def wait_until(self, predicate, timeout=DEFAULT_TIMEOUT, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            s = self.screen()
            if predicate(s):
                return s
            if time.monotonic() > deadline:
                raise TmuxError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(s)))
            time.sleep(POLL_INTERVAL)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end and returns its exit status."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.status_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                raise TmuxError("program did not end; screen:\n%s" % "\n".join(self.screen()))
            time.sleep(POLL_INTERVAL)

    def exited(self):
        return os.path.exists(self.status_file) and os.path.getsize(self.status_file) > 0
