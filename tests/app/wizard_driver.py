"""Runs the built tolm8-setup as a user would, on a private X server.

Every run gets its own Xvfb (so parallel tests never share a pointer or a
keyboard), scratch HOME and TMPDIR folders, a fake xdg-open first on PATH that
notes what it was asked to open, and the gtk_probe module, which describes the
shown windows as JSON. Input goes through xdotool. Every wait is bounded.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# FILETIME ticks between 1601-01-01 and 1970-01-01.
EPOCH_TICKS = 116444736000000000


class WizardError(AssertionError):
    pass


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls |predicate| until it returns something true; fails after |timeout| s."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise WizardError("timed out waiting for " + what)
        time.sleep(interval)


def kit_bytes(descriptions, files):
    """A kit in the table format: descriptions are (lang, product, vendor,
    document); files are (name, bytes, epoch seconds)."""

    def string(text):
        units = text.encode("utf-16-le")
        return struct.pack("<I", len(units) // 2) + units

    out = struct.pack("<II", 1, len(descriptions))
    for d in descriptions:
        body = b"".join(string(x) for x in d)
        out += struct.pack("<I", len(body) + 4) + body
    out += struct.pack("<I", len(files))
    data = b""
    for name, content, seconds in files:
        ticks = seconds * 10000000 + EPOCH_TICKS
        body = string(name) + struct.pack(
            "<IIII", ticks & 0xFFFFFFFF, ticks >> 32, len(data), len(content))
        out += struct.pack("<I", len(body) + 4) + body
        data += content
    out += data
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(out) + packer.flush()


class Xvfb:
    """A private X server, stopped when the object is closed."""

    def __init__(self, width=1024, height=768):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        end = time.monotonic() + 30
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n"):
            if time.monotonic() > end or self.proc.poll() is not None:
                os.close(read_end)
                self.close()
                raise WizardError("Xvfb did not start")
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                chunk = b""
            if chunk:
                number += chunk
            else:
                time.sleep(0.02)
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Scratch:
    """HOME, TMPDIR, a folder for the program and its kit, a fake viewer."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolm8-e2e-")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.app = os.path.join(self.root, "app")
        self.fakebin = os.path.join(self.root, "fakebin")
        self.opened = os.path.join(self.root, "opened.txt")
        self.hold_vars = {}
        for d in (self.home, self.tmp, self.app, self.fakebin):
            os.makedirs(d)
        viewer = os.path.join(self.fakebin, "xdg-open")
        with open(viewer, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % self.opened)
        os.chmod(viewer, 0o755)

    def default_templates(self):
        return os.path.join(self.home, ".tolm8/Qarn/tolm8/tmplts/")

    def config_path(self):
        return os.path.join(self.home, ".Qarn/vobrel/vobrel.cfg")

    def hold_installation(self, directory="hold"):
        """Holds every run in this scratch (tests/app/hold_preload.c, through
        program_env) while the returned flag file exists, where it makes a
        directory named |directory| (for at most 60 s): a kit entry below such
        a directory then keeps the progress page up until the flag is
        removed."""
        flag = os.path.join(self.root, "hold.flag")
        open(flag, "w").close()
        self.hold_vars = {
            "LD_PRELOAD": os.environ["TOLM8_HOLD_PRELOAD"],
            "TOLM8_HOLD_PATTERN": "*/" + directory,
            "TOLM8_HOLD_FLAG": flag,
            "TOLM8_HOLD_OPS": "mkdir",
        }
        if "ASAN_OPTIONS" in os.environ:
            self.hold_vars["ASAN_OPTIONS"] = (os.environ["ASAN_OPTIONS"] +
                                              ":verify_asan_link_order=0")
        return flag

    def install_program(self):
        """The built tolm8-setup, copied into |app| (beside the kit) once."""
        exe = os.path.join(self.app, "tolm8-setup")
        if not os.path.exists(exe):
            shutil.copy2(os.path.join(os.environ["TOLM8_BIN_DIR"], "tolm8-setup"), exe)
        return exe

    def opened_paths(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Wizard:
    """One run of tolm8-setup copied into |scratch.app| (the kit beside it),
    on |xvfb|; with none, without a display (DISPLAY unset, or |display|);
    or of |command|, a program that starts the wizard, instead. |preexec|
    runs in the child before the program (to drop to another user)."""

    def __init__(self, scratch, xvfb, args=(), cwd=None, lang_env=None, extra_env=None,
                 display=None, command=None, preexec=None):
        self.scratch = scratch
        self.xvfb = xvfb
        self.exe = command or scratch.install_program()
        self.probe_file = os.path.join(scratch.root, "probe.json")
        if os.path.exists(self.probe_file):
            os.remove(self.probe_file)
        env = program_env(scratch, lang_env)
        if xvfb:
            env.update({
                "DISPLAY": xvfb.display,
                "GTK_MODULES": os.environ["TOLM8_GTK_PROBE"],
                "TOLM8_PROBE_FILE": self.probe_file,
                "NO_AT_BRIDGE": "1",
            })
        elif display:
            env["DISPLAY"] = display
        env.update(extra_env or {})
        # The program's output goes to files, so that a long report can
        # neither fill a pipe nor get lost; wait_exit shows stderr on a failure.
        self.stderr_path = os.path.join(scratch.root, "stderr-%d.txt" % id(self))
        self.stdout_path = os.path.join(scratch.root, "stdout-%d.txt" % id(self))
        with open(self.stderr_path, "wb") as err, open(self.stdout_path, "wb") as out:
            self.proc = subprocess.Popen(
                [self.exe] + list(args), cwd=cwd or scratch.root, env=env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, preexec_fn=preexec)
        self.xenv = dict(os.environ, DISPLAY=xvfb.display) if xvfb else None

    # --- looking -------------------------------------------------------
    def snapshot(self):
        try:
            with open(self.probe_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def windows(self):
        snap = self.snapshot()
        return snap["windows"] if snap else []

    def main_window(self):
        for w in self.windows():
            if w["class"] == "GtkWindow":
                return w
        return None

    def message_box(self):
        for w in self.windows():
            if w["class"] == "GtkMessageDialog":
                return w
        return None

    def wait_main(self, predicate=lambda w: True, timeout=30, what="the wizard window"):
        def check():
            w = self.main_window()
            return w if w and predicate(w) else None
        return wait_for(check, timeout, what)

    def wait_page_text(self, text, timeout=30):
        return self.wait_main(lambda w: any(text in x.get("text", "") for x in w["widgets"]),
                              timeout, "a page saying %r" % text)

    def wait_message_box(self, timeout=30):
        return wait_for(self.message_box, timeout, "a message box")

    @staticmethod
    def texts(window):
        return [x["text"] for x in window["widgets"] if x["class"] == "GtkLabel"]

    @staticmethod
    def button(window, label):
        for x in window["widgets"]:
            if x.get("label") == label and "Button" in x["class"]:
                return x
        raise WizardError("no button %r in %r" % (label, [
            x.get("label") for x in window["widgets"] if "label" in x]))

    @staticmethod
    def bottom_buttons(window):
        """The wizard's shown buttons of Back, Next and Cancel, left to right:
        the buttons of the lowest row, wherever a larger font put them."""
        buttons = [w for w in window["widgets"] if w["class"] == "GtkButton"]
        low = max(b["y"] for b in buttons)
        return sorted((b for b in buttons if b["y"] == low), key=lambda b: b["x"])

    @staticmethod
    def entry(window):
        for x in window["widgets"]:
            if x["class"] == "GtkEntry":
                return x
        raise WizardError("no entry")

    # --- acting --------------------------------------------------------
    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.xenv, check=True,
                       timeout=20, stdout=subprocess.DEVNULL)

    def click(self, window, widget):
        self.xdotool("mousemove", "--window", window["xid"], widget["x"] + widget["w"] // 2,
                     widget["y"] + widget["h"] // 2)
        self.xdotool("click", "1")

    def click_button(self, window, label):
        self.click(window, self.button(window, label))

    def key(self, window, key):
        # The pointer over the window gives it the keyboard (no window manager).
        self.xdotool("mousemove", "--window", window["xid"], 5, 5)
        self.xdotool("key", key)

    def type_into_entry(self, window, text):
        entry = self.entry(window)
        self.click(window, entry)
        self.xdotool("key", "ctrl+a", "BackSpace")
        if text:
            self.xdotool("type", "--delay", "5", text)

    # --- ending --------------------------------------------------------
    def wait_exit(self, timeout=60):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise WizardError("tolm8-setup did not end")
        if self.proc.returncode != 0:
            sys.stderr.write("tolm8-setup ended with %d; its stderr:\n%s\n"
                             % (self.proc.returncode, self.stderr_text()))
        return self.proc.returncode

    def stderr_text(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stdout_text(self):
        with open(self.stdout_path, encoding="utf-8") as f:
            return f.read()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def screenshot(self, path, margin=10):
        """The screen around every shown window, as a PNG."""
        wins = self.windows()
        if not wins:
            raise WizardError("nothing to photograph")
        left = max(0, min(w["x"] for w in wins) - margin)
        top = max(0, min(w["y"] for w in wins) - margin)
        right = max(w["x"] + w["w"] for w in wins) + margin
        bottom = max(w["y"] + w["h"] for w in wins) + margin
        subprocess.run(["import", "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage",
                        path], env=self.xenv, check=True, timeout=60)

    def clipped_labels(self):
        """Texts of shown labels that need more room than they have."""
        return [x["text"] for w in self.windows() for x in w["widgets"]
                if x["class"] == "GtkLabel" and x.get("clipped")]

    def overlapping_siblings(self, classes=("GtkWindow", "GtkMessageDialog")):
        """Pairs of descriptions (class and text or label) of shown widgets
        with the same parent that cover each other, in the windows of
        |classes|. A label counts by the text it shows, any other widget by
        its allocation."""
        found = []
        for w in self.windows():
            if w["class"] not in classes:
                continue
            rects = []
            for x in w["widgets"]:
                if x["class"] == "GtkLabel":
                    r = x.get("text_rect", [0, 0, 0, 0])
                else:
                    r = [x["x"], x["y"], x["w"], x["h"]]
                if r[2] > 0 and r[3] > 0:
                    name = "%s %r" % (x["class"], x.get("text", x.get("label")))
                    rects.append((x["parent"], r, name))
            for i, (parent, a, name_a) in enumerate(rects):
                for other, b, name_b in rects[i + 1:]:
                    if other != parent:
                        continue
                    if (min(a[0] + a[2], b[0] + b[2]) > max(a[0], b[0]) and
                            min(a[1] + a[3], b[1] + b[3]) > max(a[1], b[1])):
                        found.append((name_a, name_b))
        return found

    def widgets_outside(self):
        """(class, text or label, {edge: pixels past it}) of the shown labels
        and buttons that reach past an edge of their window."""
        found = []
        for w in self.windows():
            for x in w["widgets"]:
                if not x.get("outside"):
                    continue
                past = {"left": -x["x"], "top": -x["y"], "right": x["x"] + x["w"] - w["w"],
                        "bottom": x["y"] + x["h"] - w["h"]}
                found.append((x["class"], x.get("text", x.get("label")),
                              {edge: n for edge, n in past.items() if n > 0}))
        return found


KIT_TIME = 1700000000      # 2023-11-14, the kit's files by default


def make_kit(scratch, files, descriptions, kit_path=None):
    """Builds a kit with the built tolm8-kit from |files| (name -> bytes, or
    (bytes, mtime)) and |descriptions| (lang, product, vendor, document);
    by default the kit is scratch.app/tolm8.dkx, beside the program."""
    src = os.path.join(scratch.root, "src-%d" % len(os.listdir(scratch.root)))
    for name, value in files.items():
        content, mtime = value if isinstance(value, tuple) else (value, KIT_TIME)
        path = os.path.join(src, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (mtime, mtime))
    os.makedirs(src, exist_ok=True)
    kit_path = kit_path or os.path.join(scratch.app, "tolm8.dkx")
    args = [os.path.join(os.environ["TOLM8_BIN_DIR"], "tolm8-kit"), "create"]
    for d in descriptions:
        args += ["-d"] + list(d)
    subprocess.run(args + [src, kit_path], check=True, timeout=60,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return kit_path


def program_env(scratch, lang_env=None):
    """The environment of a run: scratch HOME and TMPDIR, the fake viewer
    first on PATH, a UTF-8 locale unless |lang_env| names another, and no
    display; a sanitizer build keeps its options (and suppressions); the
    hold of Scratch.hold_installation() when one was asked for."""
    env = {
        "PATH": scratch.fakebin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": scratch.home,
        "TMPDIR": scratch.tmp,
        "LANG": lang_env or "C.UTF-8",
    }
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(scratch.hold_vars)
    return env


class Hold:
    """Holds tolm8-setup where it opens or renames a path matching |pattern|
    (see tests/app/hold_preload.c) until release(); |skip| matching calls
    pass first. env() gives the variables for the run."""

    def __init__(self, scratch, pattern, ops=None, skip=0):
        self.flag = os.path.join(scratch.root, "hold-%d.flag" % len(os.listdir(scratch.root)))
        open(self.flag, "w").close()
        self.vars = {
            "LD_PRELOAD": os.environ["TOLM8_HOLD_PRELOAD"],
            "TOLM8_HOLD_PATTERN": pattern,
            "TOLM8_HOLD_FLAG": self.flag,
            "TOLM8_HOLD_SKIP": str(skip),
        }
        if ops:
            self.vars["TOLM8_HOLD_OPS"] = ops
        # AddressSanitizer wants to be the first library; the interposer is.
        if "ASAN_OPTIONS" in os.environ:
            self.vars["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"

    def env(self):
        return dict(self.vars)

    def wait_reached(self, proc, timeout=60):
        self._wait_mark(proc, ".reached", timeout, "the program to reach the hold")
        if not os.path.exists(self.flag + ".reached"):
            raise WizardError("the program ended before the hold (status %r)" % proc.returncode)

    def wait_signalled(self, proc, timeout=60):
        """Waits until the program's handler of a termination signal sent to
        it has run, or until the program has ended (a handler that ends it
        at once never returns)."""
        self._wait_mark(proc, ".signalled", timeout, "the program to take the signal")

    def wait_joining(self, proc, timeout=60):
        """Waits until the program waits for the end of a thread while one
        is held here (a run it waits for), or until it has ended."""
        self._wait_mark(proc, ".joining", timeout, "the program to wait for its run")

    def _wait_mark(self, proc, suffix, timeout, what):
        wait_for(lambda: os.path.exists(self.flag + suffix) or proc.poll() is not None,
                 timeout, what)

    def release(self):
        if os.path.exists(self.flag):
            os.remove(self.flag)


def tree_state(root, directory_times=True):
    """Names, bytes and modification times of everything below |root|;
    without |directory_times|, the times of directories (which a run that
    creates them sets to its own time) are left out."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            is_dir = os.path.isdir(path) and not os.path.islink(path)
            mtime = int(st.st_mtime) if directory_times or not is_dir else None
            state[os.path.relpath(path, root)] = (st.st_mode & 0o170000, mtime, content)
    return state
