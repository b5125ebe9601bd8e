#!/usr/bin/env python3
"""scripts/make-installer.sh: the one-file installer made from the sample kit
verifies itself, unpacks into a private folder in TMPDIR (or, where that
folder does not let programs run, below XDG_RUNTIME_DIR or ~/.cache), runs
the wizard with the arguments after "--", installs the kit, hands on
termination signals and ends with the wizard's status, and leaves nothing
behind. Its own failures end with statuses of their own and one line.
"""

import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

import packaging_support as ps

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
import wizard_driver as wd  # noqa: E402

SCRIPT = os.path.join(ps.SOURCE, "scripts", "make-installer.sh")
SAMPLE_TREE = os.path.join(ps.SOURCE, "examples", "sample-kit")


def run_script(args):
    """make-installer.sh with |args|, wrapping the wizard of this build."""
    return ps.run([SCRIPT] + args, env=dict(os.environ, TOLM8_SETUP=os.path.join(
        ps.BIN, "tolm8-setup")))


def sample_installer(test, name="tolm8-installer.run"):
    """The one-file installer of the sample kit, made as |name| in the
    scratch folder of |test|, which fails unless it was made."""
    path = os.path.join(test.scratch, name)
    r = run_script([os.path.join(ps.BIN, "tolm8.dkx"), path])
    test.assertEqual(0, r.returncode, r.stderr)
    return path


def tree_files(root):
    """Relative path -> bytes of every file below |root|."""
    files = {}
    for dirpath, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


# The installer's own failures, as its help and the README list them.
OWN_STATUSES = {10: "usage", 11: "damaged", 12: "unpack", 13: "no folder"}


def readme_installer_statuses():
    with open(os.path.join(ps.SOURCE, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Handing a kit to users: a one-file installer\n", 1)[1]
    section = section.split("\n## ", 1)[0]
    return [int(n) for n in re.findall(r"^\| (\d+) \|", section, re.M)]


class MakeInstaller(ps.ScratchTestCase):
    def setUp(self):
        super().setUp()
        ps.need_tools(self, "makeself")

    def test_usage_and_refused_kits(self):
        out = os.path.join(self.scratch, "out.run")
        not_a_kit = os.path.join(self.scratch, "tolm8.dkx")
        with open(not_a_kit, "wb") as f:
            f.write(b"not deflate data, not a kit")
        for args, status in (([], 2), (["a", "b", "c"], 2), ([not_a_kit, out], 1),
                             ([os.path.join(self.scratch, "missing.dkx"), out], 1)):
            r = run_script(args)
            self.assertEqual(status, r.returncode, "%s: %s" % (args, r.stderr))
            self.assertTrue(r.stderr, args)
            self.assertFalse(os.path.exists(out), args)
        r = ps.run([SCRIPT, "--help"])
        self.assertEqual(0, r.returncode)
        self.assertIn("Usage: make-installer.sh KIT [OUT]", r.stdout)

    def test_installer_tells_what_it_holds_and_does(self):
        out = sample_installer(self, "product-installer.run")
        self.assertTrue(os.access(out, os.X_OK))
        r = ps.run([out, "--help"])
        self.assertEqual((0, ""), (r.returncode, r.stderr))
        self.assertIn("One-file installer of the distribution kit tolm8.dkx", r.stdout)
        self.assertIn("./product-installer.run -- -S ", r.stdout)
        # The help and the README list the same statuses of its own.
        listed = [int(n) for n in re.findall(r"^  (\d+)  ", r.stdout, re.M)]
        self.assertEqual(sorted(OWN_STATUSES), listed)
        self.assertEqual(listed, readme_installer_statuses())
        r = ps.run([out, "--list"])
        self.assertEqual(0, r.returncode, r.stderr)
        listed = sorted(line.split()[-1] for line in r.stdout.splitlines() if "./" in line)
        self.assertEqual(["./tolm8-setup", "./tolm8.dkx"], listed)
        r = ps.run([out, "--check"])
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertRegex(r.stderr, r"^product-installer\.run: the archive is whole "
                                   r"\(SHA-256 [0-9a-f]{64}\)\n$")

    def test_own_failures_end_with_own_statuses_and_one_line(self):
        good = sample_installer(self, "good.run")
        with open(good, "rb") as f:
            data = f.read()
        flipped = bytearray(data)
        flipped[-3000] ^= 0xFF

        def variant(name, content):
            path = os.path.join(self.scratch, name)
            with open(path, "wb") as f:
                f.write(content)
            os.chmod(path, 0o755)
            return path

        bad_sum = variant("bad-sum.run", bytes(flipped))
        cut = variant("cut.run", data[:-100])
        longer = variant("longer.run", data + b"\0")
        cases = (
            (bad_sum, ["--check"], 11, r"the archive is damaged: its SHA-256 checksum is wrong"),
            (bad_sum, ["--", "-S", "--json"], 11, r"the archive is damaged: its SHA-256"),
            (cut, ["--quiet", "--", "-S"], 11, r"the archive is damaged: \d+ bytes of packed files"),
            (longer, ["--check"], 11, r"the archive is damaged: \d+ bytes"),
            (good, ["--bogus"], 10, r"unknown option '--bogus'"),
            (good, ["--target"], 10, r"--target needs a folder"),
        )
        for installer, args, status, line in cases:
            home = wd.Scratch()
            self.addCleanup(home.close)
            r = ps.run([installer] + args, env=wd.program_env(home), cwd=home.root)
            what = "%s %s" % (os.path.basename(installer), args)
            self.assertEqual(status, r.returncode, "%s: %s" % (what, r.stderr))
            self.assertEqual("", r.stdout, what)
            self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
            self.assertRegex(r.stderr, "^%s: %s" % (re.escape(os.path.basename(installer)), line))
            self.assertEqual([], os.listdir(home.tmp), what)
            self.assertFalse(os.path.exists(home.config_path()), what)


class OneFileInstall(ps.ScratchTestCase):
    def setUp(self):
        super().setUp()
        ps.need_tools(self, "makeself", "Xvfb")
        self.installer = sample_installer(self)
        self.xvfb = wd.Xvfb()
        self.addCleanup(self.xvfb.close)
        self.home = wd.Scratch()
        self.addCleanup(self.home.close)
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)

    def desktop_with_terminal(self):
        """Puts xset and a terminal emulator, as a desktop has them, first on
        PATH; the terminal notes when it is asked to run something."""
        marker = os.path.join(self.home.root, "terminal-started")
        for name, body in (("xset", "exit 0\n"), ("xterm", "echo \"$@\" > '%s'\nexit 1\n" % marker)):
            path = os.path.join(self.home.fakebin, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        return marker

    def test_silent_install_under_x(self):
        # Started without a terminal, as from a file manager: the wizard
        # itself comes up, not a terminal emulator.
        terminal = self.desktop_with_terminal()
        flag = self.home.hold_installation("office")
        run = wd.Wizard(self.home, self.xvfb, args=["--", "-S", "-Lde"], command=self.installer)
        self.addCleanup(run.kill)
        # Both arguments reached the wizard: German, and the progress page
        # without a click.
        main = run.wait_main(lambda w: any(x["class"] == "GtkProgressBar" for x in w["widgets"]),
                             60, "the progress page")
        self.assertEqual("Konfiguration wird installiert", main["title"])
        # While it runs: one directory of the wrapper's, with the kit beside
        # the wizard, writable by its owner alone.
        # (The wizard's own unpacked kit and backup directory lie there too.)
        unpacked = [n for n in os.listdir(self.home.tmp)
                    if os.path.exists(os.path.join(self.home.tmp, n, "tolm8-setup"))]
        self.assertEqual(1, len(unpacked), os.listdir(self.home.tmp))
        where = os.path.join(self.home.tmp, unpacked[0])
        self.assertEqual({"tolm8-setup", "tolm8.dkx"}, set(os.listdir(where)))
        st = os.stat(where)
        self.assertEqual(os.getuid(), st.st_uid)
        self.assertEqual(0, st.st_mode & (stat.S_IWGRP | stat.S_IWOTH), oct(st.st_mode))
        os.remove(flag)
        self.assertEqual(0, run.wait_exit(120), run.stderr_text())
        self.assertFalse(os.path.exists(terminal), "a terminal emulator was started")

        installed = self.home.default_templates()
        self.assertEqual(tree_files(SAMPLE_TREE), tree_files(installed))
        # The wizard ran with the caller's umask, as when started directly.
        report = os.path.join(installed, "office", "report.ini")
        self.assertEqual(0o640, os.stat(report).st_mode & 0o777)
        self.assertEqual([], os.listdir(self.home.tmp), "left in TMPDIR")


class OneFileInstallWithoutDisplay(ps.ScratchTestCase):
    """The installer run from a script: no DISPLAY, no terminal, no input."""

    def setUp(self):
        super().setUp()
        ps.need_tools(self, "makeself")
        self.installer = sample_installer(self)

    def run_installer(self, args, cwd=None, shell_prefix=None):
        """Runs the installer with |args| in a scratch HOME and TMPDIR and
        without a display, in |cwd| (default: the scratch folder); with
        |shell_prefix|, through "sh -c" with that text before it."""
        home = wd.Scratch()
        self.addCleanup(home.close)
        command = [self.installer] + args
        if shell_prefix:
            command = ["sh", "-c", shell_prefix + ' && exec "$0" "$@"'] + command
        r = ps.run(command, env=wd.program_env(home), cwd=cwd or home.root, timeout=120)
        return home, r

    def json_report(self, r):
        lines = r.stdout.splitlines()
        self.assertTrue(lines, r.stderr)
        return json.loads(lines[-1])

    def config_lines(self, home):
        with open(home.config_path()) as f:
            return f.read().splitlines()

    def test_silent_install_in_text_mode(self):
        # -S alone selects the text mode when there is no display. The
        # installer's messages go to standard error, and --quiet drops them.
        for args, quiet in ((["--", "-S", "--no-gui", "--json"], False),
                            (["--quiet", "--", "-S", "--json"], True)):
            home, r = self.run_installer(args)
            self.assertEqual(0, r.returncode, "%s: %s" % (args, r.stderr))
            self.assertEqual(1, len(r.stdout.splitlines()), r.stdout)
            self.assertEqual(quiet, "Unpacking" not in r.stderr, r.stderr)
            report = self.json_report(r)
            self.assertEqual(("installed", 0, 9, 9, True),
                             (report["result"], report["status"], report["entries"],
                              report["installed"], report["recorded"]), args)
            installed = home.default_templates()
            self.assertEqual(installed.rstrip("/"), report["target"])
            self.assertEqual(tree_files(SAMPLE_TREE), tree_files(installed), args)
            self.assertEqual(["ConfigurationTemplatesLocation=" + installed.rstrip("/")],
                             self.config_lines(home)[:1])
            self.assertEqual([], os.listdir(home.tmp), "left in TMPDIR")

    def test_the_exit_status_is_the_wizards(self):
        for args, status, result in ((["--", "-S", "--target=", "--json"], 3, "usage"),
                                     (["--", "--json"], 3, "no-display"),
                                     (["--", "-S", "--exit-status", "--bogus"], 3, None)):
            home, r = self.run_installer(["--quiet"] + args)
            self.assertEqual(status, r.returncode, "%s: %s" % (args, r.stderr))
            self.assertIn("tolm8-setup: ", r.stderr, args)
            if result:
                self.assertEqual((result, status), (self.json_report(r)["result"],
                                                    self.json_report(r)["status"]))
            self.assertFalse(os.path.exists(home.config_path()), args)
            self.assertEqual([], os.listdir(home.tmp), "left in TMPDIR")

    def test_relative_target_is_taken_in_the_callers_directory(self):
        work = os.path.join(self.scratch, "work")
        os.makedirs(work)
        home, r = self.run_installer(["--quiet", "--", "-S", "--target=rel/t", "--json"],
                                     cwd=work)
        self.assertEqual(0, r.returncode, r.stderr)
        target = os.path.join(work, "rel", "t")
        self.assertEqual(target, self.json_report(r)["target"])
        self.assertEqual(tree_files(SAMPLE_TREE), tree_files(target))
        self.assertEqual("ConfigurationTemplatesLocation=" + target, self.config_lines(home)[0])
        self.assertEqual([], os.listdir(home.tmp), "left in TMPDIR")

        # A working directory removed before the installer starts: the
        # wizard runs in it all the same and judges the relative target as
        # when it is started there directly. Nothing is installed or recorded.
        home, r = self.run_installer(["--quiet", "--", "-S", "--target=rel/t", "--json"],
                                     cwd=work, shell_prefix="mkdir gone && cd gone && rmdir ../gone")
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual(("usage", 3), (self.json_report(r)["result"],
                                        self.json_report(r)["status"]))
        self.assertFalse(os.path.exists(home.config_path()))
        self.assertEqual([], os.listdir(home.tmp), "left in TMPDIR")


def proc_status(pid):
    """State letter and pending signal sets (shared | thread) of |pid|, or
    None when it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
    except OSError:
        return None
    return fields["State"][0], int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)


def wait_taken(pid, signum, what):
    """Waits until |pid| has taken the signal it was sent (none pending) and
    sleeps again, its handler and trap done (a shell back in wait, the
    signal handed on)."""
    def taken():
        st = proc_status(pid)
        return st is None or st[0] == "Z" or (not st[1] & (1 << (signum - 1)) and st[0] == "S")
    wd.wait_for(taken, 30, "%s: process %d to take the signal" % (what, pid), interval=0.01)


def child_named(pid, name):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        for child in f.read().split():
            try:
                with open("/proc/%s/comm" % child) as c:
                    if c.read().strip() == name:
                        return int(child)
            except OSError:
                pass
    return None


class OneFileInstallSignals(ps.ScratchTestCase):
    """SIGINT, SIGTERM and SIGHUP to the installer's shell alone or to its
    process group: while the wizard copies, the wizard rolls back and the
    installer ends with its status once it has ended; while the installer
    unpacks, it ends with that status before the wizard starts."""

    def setUp(self):
        super().setUp()
        ps.need_tools(self, "makeself")
        if not os.path.exists("/proc/self/task/%d/children" % os.getpid()):
            self.skipTest("no /proc/PID/task/TID/children to find the wizard by")
        self.installer = sample_installer(self)

    def prepared(self, home):
        """A target whose office/letter.cfg is older than the kit's (so the
        run replaces it) and a launcher file listing it."""
        target = os.path.join(home.root, "templates")
        os.makedirs(os.path.join(target, "office"))
        with open(os.path.join(target, "office", "letter.cfg"), "wb") as f:
            f.write(b"the user's own letter\n")
        os.utime(os.path.join(target, "office", "letter.cfg"), (1000000000, 1000000000))
        os.makedirs(os.path.dirname(home.config_path()))
        with open(home.config_path(), "w") as f:
            f.write("ConfigurationTemplatesLocation=%s\n" % target)
        return target

    def test_signals_to_the_installer_alone_or_its_group(self):
        cases = [(phase, whom, sig, status)
                 for phase in ("copy", "unpack")
                 for whom in ("installer", "group")
                 for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143),
                                     (signal.SIGHUP, 129))
                 if phase == "copy" or sig == signal.SIGTERM]
        for phase, whom, sig, status in cases:
            what = "%s, %s to the %s" % (phase, sig.name, whom)
            home = wd.Scratch()
            self.addCleanup(home.close)
            target = self.prepared(home)
            before = (wd.tree_state(target, False), open(home.config_path(), "rb").read())
            # The copy is held where the run backs up office/letter.cfg (on
            # the run's own thread: one copy thread), the unpack where tar
            # writes the kit.
            hold = (wd.Hold(home, "*/office/letter.cfg") if phase == "copy"
                    else wd.Hold(home, "*tolm8.dkx", ops="open"))
            out = os.path.join(home.root, "out.txt")
            with open(out, "wb") as stdout:
                proc = subprocess.Popen(
                    [self.installer, "--quiet", "--", "-S", "--target=" + target, "--json"],
                    env=dict(wd.program_env(home), TOLM8_COPY_THREADS="1", **hold.env()),
                    cwd=home.root,
                    stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                    start_new_session=True)
            self.addCleanup(lambda p=proc: p.poll() is not None or p.kill())
            hold.wait_reached(proc)
            wizard = child_named(proc.pid, "tolm8-setup")
            self.assertEqual(phase == "copy", wizard is not None, what)
            if whom == "installer":
                os.kill(proc.pid, sig)
            else:
                os.killpg(proc.pid, sig)
            wait_taken(proc.pid, sig, what)
            if wizard:
                hold.wait_signalled(proc)
            hold.release()
            _, err = proc.communicate(timeout=120)
            self.assertEqual(status, proc.returncode, "%s: %s" % (what, err))
            if wizard:
                # The wizard had ended, its report written, before the
                # installer did.
                self.assertIsNone(proc_status(wizard), what)   # reaped
                with open(out) as f:
                    report = json.loads(f.read().splitlines()[-1])
                self.assertEqual((status, "cancelled", 0), (report["status"], report["result"],
                                                            report["installed"]), what)
            else:
                self.assertEqual("", open(out).read(), what)
            after = (wd.tree_state(target, False), open(home.config_path(), "rb").read())
            self.assertEqual(before, after, what)
            self.assertEqual([], os.listdir(home.tmp), what)


class OneFileInstallNoexecTmp(ps.ScratchTestCase):
    """TMPDIR on a tmpfs mounted noexec, in a private mount namespace, with
    and without a display: the installer unpacks below XDG_RUNTIME_DIR or
    ~/.cache instead, or, when nothing there lets programs run, ends with 13
    and a line that names TMPDIR."""

    def setUp(self):
        super().setUp()
        ps.need_tools(self, "makeself", "unshare")
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs in a mount namespace needs root")
        r = ps.run(["unshare", "--mount", "true"])
        if r.returncode != 0:
            self.skipTest("no private mount namespace: " + r.stderr.strip())
        self.installer = sample_installer(self)

    def run_noexec(self, home, args, env=None, home_noexec=False):
        """Runs the installer with TMPDIR (and with |home_noexec| HOME as
        well) on a noexec tmpfs of its own; returns the result and what was
        left in TMPDIR."""
        listing = os.path.join(self.scratch, "left-in-tmp")
        mounts = [home.tmp] + ([home.home] if home_noexec else [])
        script = "".join("mount -t tmpfs -o noexec,nosuid,size=32m tolm8-noexec %s && " % m
                         for m in mounts)
        script += '"$@"; status=$?; ls -A %s > %s; exit $status' % (home.tmp, listing)
        r = ps.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                    self.installer] + args, env=dict(wd.program_env(home), **(env or {})),
                   cwd=home.root, timeout=120)
        with open(listing) as f:
            return r, f.read().split()

    def assert_installed(self, home, r, what):
        self.assertEqual(0, r.returncode, "%s: %s" % (what, r.stderr))
        self.assertEqual(tree_files(SAMPLE_TREE), tree_files(home.default_templates()), what)

    def test_unpacks_where_programs_may_run(self):
        home = wd.Scratch()
        self.addCleanup(home.close)
        runtime = os.path.join(home.root, "run-user")
        os.mkdir(runtime, 0o700)
        for env, base in (({}, os.path.join(home.home, ".cache")),
                          ({"XDG_RUNTIME_DIR": runtime}, runtime)):
            r, left = self.run_noexec(home, ["--", "-S", "--json"], env)
            self.assert_installed(home, r, base)
            self.assertIn("tolm8-installer.run: %s mounted noexec; unpacking below %s instead\n"
                          % (home.tmp, base), r.stderr)
            self.assertEqual("installed", json.loads(r.stdout.splitlines()[-1])["result"])
            self.assertEqual(([], []), (left, os.listdir(base)), "the private folder stays")
            shutil.rmtree(home.default_templates())

    def test_says_which_variable_to_set_when_nothing_runs_programs(self):
        home = wd.Scratch()
        self.addCleanup(home.close)
        r, left = self.run_noexec(home, ["--", "-S", "--json"], home_noexec=True)
        self.assertEqual(13, r.returncode, r.stderr)
        self.assertEqual("", r.stdout)
        self.assertEqual([], left)
        self.assertRegex(r.stderr, r"^tolm8-installer\.run: no temporary folder lets programs run "
                                   r"\(%s mounted noexec, %s mounted noexec\): set TMPDIR to a "
                                   r"folder where programs may run\n$"
                         % (re.escape(home.tmp), re.escape(home.home + "/.cache")))

    def test_with_a_display(self):
        ps.need_tools(self, "Xvfb")
        xvfb = wd.Xvfb()
        self.addCleanup(xvfb.close)
        home = wd.Scratch()
        self.addCleanup(home.close)
        # The window installs silently from the folder below ~/.cache.
        r, left = self.run_noexec(home, ["--quiet", "--", "-S", "--exit-status"],
                                  {"DISPLAY": xvfb.display, "NO_AT_BRIDGE": "1"})
        self.assert_installed(home, r, "with a display")
        self.assertEqual([], left)
        # Started without a terminal, as from a file manager: the failure
        # line also comes up in a dialog box.
        shown = os.path.join(home.root, "dialog.txt")
        with open(os.path.join(home.fakebin, "zenity"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % shown)
        os.chmod(os.path.join(home.fakebin, "zenity"), 0o755)
        shutil.rmtree(home.default_templates())
        r, left = self.run_noexec(home, ["--", "-S"], {"DISPLAY": xvfb.display},
                                  home_noexec=True)
        self.assertEqual(13, r.returncode, r.stderr)
        line = r.stderr.splitlines()[-1].split(": ", 1)[1]
        self.assertIn("set TMPDIR", line)
        with open(shown) as f:
            self.assertEqual(["--error", "--no-markup", "--title=tolm8-installer.run",
                              "--text=" + line], f.read().splitlines())


if __name__ == "__main__":
    sys.exit(ps.main())
