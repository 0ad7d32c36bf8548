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

PtyProgram runs a program on a pseudo-terminal the test holds itself, for
what tmux cannot do: keep every byte the terminal was sent, or hold the
terminal's output (Ctrl-S) while signals arrive. `replay` then shows those
bytes, or the part of them before some moment, in a tmux terminal.
"""

import errno
import fcntl
import os
import re
import select
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios
import time

DEFAULT_TIMEOUT = 10.0
POLL_INTERVAL = 0.05

# The write system call's number in /proc/PID/syscall, by machine.
_WRITE_SYSCALL = {"x86_64": 1, "aarch64": 64, "riscv64": 64, "i686": 4, "i386": 4, "armv7l": 4}


def descendants(pid):
    """Process ids below `pid`, nearest first."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(0), []):
            found.append(c)
            todo.append(c)
    return found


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
        if not self.started:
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

    def state(self):
        """(alternate screen on, cursor shown) as the terminal has them."""
        on, shown = self._tmux("display-message", "-p", "-t", self.session,
                               "#{alternate_on} #{cursor_flag}").split()
        return on == "1", shown == "1"

    def text_at(self, row, col, length):
        return self.screen()[row][col:col + length]

    def cursor(self):
        out = self._tmux("display-message", "-p", "-t", self.session, "#{cursor_y} #{cursor_x}")
        y, x = out.split()
        return int(y), int(x)

    def _processes(self):
        """The pane's processes (its shell and all below it) as
        (pid, state, system call) triples; gone processes left out."""
        pane = int(self._tmux("display-message", "-p", "-t", self.session, "#{pane_pid}").strip())
        found = []
        for pid in [pane] + descendants(pane):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open("/proc/%d/syscall" % pid) as f:
                    call = f.read().split()
            except (OSError, IndexError):
                continue
            found.append((pid, state, call))
        return found

    def program_idle(self):
        """True when every process of the pane is asleep and none in a write:
        the program has handed the terminal all it drew and waits (for a
        key, a child, a timer), or it is stopped."""
        write = str(_WRITE_SYSCALL.get(os.uname().machine))
        for _, state, call in self._processes():
            if state in ("S", "I"):
                if call and call[0] == write:
                    return False  # waiting for the terminal to take its output
            elif state not in ("T", "t", "Z"):
                return False
        return True

    def wait_for(self, text, timeout=DEFAULT_TIMEOUT, row=None, settled=False):
        """Polls until `text` shows (on `row` if given); returns the screen.
        With `settled`, only a screen the program has finished drawing:
        captured twice in a row alike, each time with the program idle
        (program_idle) before the capture, so no part of its update can
        still be on its way. A capture can catch an update half drawn, and
        under load two can catch the same half."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            idle = not settled or self.program_idle()
            s = self.screen()
            hay = [s[row]] if row is not None else s
            if any(text in line for line in hay) and (not settled or (idle and s == last)):
                return s
            last = s if idle else None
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
        """Waits for the program to end and returns its exit status, once
        the terminal shows all it wrote: tmux reads the program's last
        output in its own time, after the program may have ended."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.status_file) as f:
                    text = f.read().strip()
                if text:
                    self.wait_for("", timeout=timeout, settled=True)
                    return int(text)
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                raise TmuxError("program did not end; screen:\n%s" % "\n".join(self.screen()))
            time.sleep(POLL_INTERVAL)

    def exited(self):
        return os.path.exists(self.status_file) and os.path.getsize(self.status_file) > 0


class PtyProgram:
    """One program on a pseudo-terminal of `width`x`height` opened here:
    standard input and output on the terminal, standard error into a file.
    The test reads what the terminal is sent (`pump`, `read_to_exit`) and can
    type bytes (`type_bytes`); output it does not read waits in the
    terminal, and Ctrl-S typed holds it in the program's write."""

    def __init__(self, argv, cwd=None, env=None, width=80, height=25, term="screen", lang="C.UTF-8"):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))
        # The modes the terminal had before the program: what it must leave.
        self.modes_before = termios.tcgetattr(self.slave)
        err_fd, self.err_path = tempfile.mkstemp(prefix="zk-pty-stderr-")
        full_env = dict(os.environ)
        full_env.update({"TERM": term, "LANG": lang, "LC_ALL": lang})
        full_env.pop("TMUX", None)
        full_env.update(env or {})
        with os.fdopen(err_fd, "wb") as err:
            self.proc = subprocess.Popen(argv, cwd=cwd, env=full_env, stdin=self.slave, stdout=self.slave,
                                         stderr=err, start_new_session=True)
        os.set_blocking(self.master, False)
        self.received = bytearray()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        try:
            os.remove(self.err_path)
        except FileNotFoundError:
            pass

    def pump(self, wait=POLL_INTERVAL):
        """Reads what the terminal holds for the test; waits up to `wait`
        seconds for something to read."""
        if select.select([self.master], [], [], wait)[0]:
            try:
                while True:
                    chunk = os.read(self.master, 65536)
                    if not chunk:
                        break
                    self.received += chunk
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EIO):
                    raise

    def read_until(self, predicate, timeout=DEFAULT_TIMEOUT, what="output"):
        """Reads until predicate(received bytes) holds."""
        deadline = time.monotonic() + timeout
        while not predicate(bytes(self.received)):
            if time.monotonic() > deadline:
                raise TmuxError("timed out waiting for %s; %d bytes received" % (what, len(self.received)))
            self.pump()

    def read_to_exit(self, timeout=DEFAULT_TIMEOUT):
        """Reads everything until the program ends; returns its exit status
        (negative: the signal that ended it)."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                raise TmuxError("program did not end; %d bytes received" % len(self.received))
            self.pump()
        self.pump(0)
        return self.proc.returncode

    def type_bytes(self, data):
        os.write(self.master, data)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def modes(self):
        return termios.tcgetattr(self.slave)

    def _proc_fields(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/syscall" % self.proc.pid) as f:
            call = f.read().split()
        with open("/proc/%d/status" % self.proc.pid) as f:
            status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
        pending = int(status["SigPnd"].strip(), 16) | int(status["ShdPnd"].strip(), 16)
        return state, call, pending

    def blocked_writing(self, fd=1):
        """True while the program sleeps in a write to `fd`: its terminal's
        output is held."""
        try:
            state, call, _ = self._proc_fields()
        except (OSError, KeyError, IndexError, ValueError):
            return False
        number = _WRITE_SYSCALL.get(os.uname().machine)
        return (state == "S" and len(call) > 1 and call[0] == str(number) and int(call[1], 16) == fd)

    def wait_blocked_writing(self, timeout=DEFAULT_TIMEOUT, fd=1):
        deadline = time.monotonic() + timeout
        while not self.blocked_writing(fd):
            if self.proc.poll() is not None:
                raise TmuxError("program ended with %d instead of waiting on its terminal" % self.proc.returncode)
            if time.monotonic() > deadline:
                raise TmuxError("the program never waited on its terminal's output")
            time.sleep(POLL_INTERVAL)

    def signal_taken(self, signum):
        """True once no `signum` waits for the program: it has been handled."""
        try:
            _, _, pending = self._proc_fields()
        except (OSError, KeyError, IndexError, ValueError):
            return self.proc.poll() is not None
        return not pending & (1 << (signum - 1))

    def send_signal_taken(self, signum, timeout=DEFAULT_TIMEOUT):
        """Sends `signum` and waits until the program has taken it, so a
        second one sent next is not merged with it."""
        os.kill(self.proc.pid, signum)
        deadline = time.monotonic() + timeout
        while not self.signal_taken(signum):
            if time.monotonic() > deadline:
                raise TmuxError("signal %d was never taken" % signum)
            time.sleep(POLL_INTERVAL)


def replay(data, width=80, height=25, term="screen"):
    """A TmuxTerm of `term` that has shown `data` as the program sent them
    (output processing off, as curses writes), for reading with screen(),
    cells(), cursor() and state(); the caller ends it (a with block)."""
    fd, path = tempfile.mkstemp(prefix="zk-replay-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    t = TmuxTerm(["sh", "-c", 'stty -opost && cat "$0" && rm -f "$0"', path],
                 width=width, height=height, term=term)
    t.start()
    t.wait_exit()
    return t
