#!/usr/bin/env python3
"""scripts/make-installer.sh: the one-file installer made from the sample kit
unpacks into a directory of its own in TMPDIR, runs the wizard there with the
arguments after "--", installs the kit, and leaves nothing behind.
"""

import json
import os
import stat
import sys
import unittest

import packaging_support as ps

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
import wizard_driver as wd  # noqa: E402

SCRIPT = os.path.join(ps.SOURCE, "scripts", "make-installer.sh")
SAMPLE_TREE = os.path.join(ps.SOURCE, "examples", "sample-kit")


def make_installer(kit, out, env=None):
    return ps.run([SCRIPT, kit, out], env=dict(os.environ, TOLM8_SETUP=os.path.join(
        ps.BIN, "tolm8-setup"), **(env or {})))


def tree_files(root):
    """Relative path -> bytes of every file below |root|."""
    files = {}
    for dirpath, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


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
            r = ps.run([SCRIPT] + args, env=dict(os.environ, TOLM8_SETUP=os.path.join(
                ps.BIN, "tolm8-setup")))
            self.assertEqual(status, r.returncode, "%s: %s" % (args, r.stderr))
            self.assertTrue(r.stderr, args)
            self.assertFalse(os.path.exists(out), args)
        r = ps.run([SCRIPT, "--help"])
        self.assertEqual(0, r.returncode)
        self.assertIn("Usage: make-installer.sh KIT [OUT]", r.stdout)

    def test_installer_tells_what_it_holds_and_does(self):
        out = os.path.join(self.scratch, "product-installer.run")
        r = make_installer(os.path.join(ps.BIN, "tolm8.dkx"), out)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(os.access(out, os.X_OK))
        r = ps.run([out, "--help"])
        self.assertEqual(0, r.returncode, r.stderr)
        # makeself prints its help on stderr, our header first.
        self.assertIn("One-file installer of the distribution kit tolm8.dkx", r.stderr)
        self.assertIn("./product-installer.run -- -S ", r.stderr)
        self.assertIn("Makeself version", r.stderr)
        r = ps.run([out, "--list"])
        self.assertEqual(0, r.returncode, r.stderr)
        listed = sorted(line.split()[-1] for line in r.stdout.splitlines() if "./" in line)
        self.assertEqual(["./start-wizard", "./tolm8-setup", "./tolm8.dkx"], listed)


class OneFileInstall(ps.ScratchTestCase):
    def setUp(self):
        super().setUp()
        ps.need_tools(self, "makeself", "Xvfb")
        self.installer = os.path.join(self.scratch, "tolm8-installer.run")
        r = make_installer(os.path.join(ps.BIN, "tolm8.dkx"), self.installer)
        self.assertEqual(0, r.returncode, r.stderr)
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
        self.assertEqual({"start-wizard", "tolm8-setup", "tolm8.dkx"}, set(os.listdir(where)))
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
        self.installer = os.path.join(self.scratch, "tolm8-installer.run")
        r = make_installer(os.path.join(ps.BIN, "tolm8.dkx"), self.installer)
        self.assertEqual(0, r.returncode, r.stderr)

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
        # -S alone selects the text mode when there is no display. makeself's
        # unpacking messages come first on standard output, unless --quiet.
        for args, lines in ((["--", "-S", "--no-gui", "--json"], None),
                            (["--quiet", "--", "-S", "--json"], 1)):
            home, r = self.run_installer(args)
            self.assertEqual(0, r.returncode, "%s: %s" % (args, r.stderr))
            if lines is not None:
                self.assertEqual(lines, len(r.stdout.splitlines()), r.stdout)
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

        # A working directory removed before the installer starts: the target
        # would be taken in the unpacked directory, which goes at the end.
        # Nothing is installed or recorded.
        home, r = self.run_installer(["--quiet", "--", "-S", "--target=rel/t", "--json"],
                                     cwd=work, shell_prefix="mkdir gone && cd gone && rmdir ../gone")
        self.assertEqual(1, r.returncode, r.stderr)
        self.assertIn("installer: the working directory cannot be entered", r.stderr)
        self.assertEqual("", r.stdout)
        self.assertFalse(os.path.exists(home.config_path()))
        self.assertEqual([], os.listdir(home.tmp), "left in TMPDIR")


if __name__ == "__main__":
    sys.exit(ps.main())
