"""End-to-end tests of the unattended installation: the built tolm8-setup in
text mode (no display), its exit statuses and JSON report, --target, --help,
and what termination signals, a lost X connection and the C locale do to a
run with and without the window.

Each test gets scratch HOME and TMPDIR (wizard_driver); window runs get their
own Xvfb. A run is held at a chosen file with the interposer of
tests/app/hold_preload.c. Run by CTest one test at a time:
    python3 -m unittest -v unattended_test.TextMode.test_fresh_install
"""

import fcntl
import json
import os
import pty
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import termios
import threading
import unittest

import wizard_driver as wd

OLD_TIME = 1000000000      # 2001-09-09, older files already in place
NEW_TIME = 1800000000      # 2027-01-15, files newer than the kit's
INSTALL_ERROR = "Installation error"
CANCELLED = "Installation canceled. Template directory has not been changed."
NO_SOURCE = "Distribution kit file tolm8.dkx not found."
DAMAGED = ("Distribution kit file tolm8.dkx corrupted or not designed for this installation "
           "program.")
NO_TARGET = "Installation of templates to the current directory is not supported."
EMPTY_TARGET = "Specify correct path to template directory."
KIT_LINE = "Path of the distribution kit file: "
WAITING = ("Another installation into this template directory is in progress. Waiting for it "
           "to finish...")
WELCOME = "Welcome to the product installation program "
JSON_KEYS = ["status", "result", "code", "target", "entries", "installed", "kept", "recorded",
             "changed", "backup", "message", "kit", "dry_run", "changes", "detail"]
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
KIT_FILES = {"a.txt": b"a\n", "hold/b.txt": b"b\n", "z/c.txt": b"c\n"}
DESCRIPTIONS = [("en", "Demo Pack", "Qarn Ltd", "a.txt")]
NO_DOCUMENT = [("en", "Other Pack", "Qarn Ltd", "")]


def report_of(run):
    """The one JSON line on standard output, parsed; its keys in order."""
    lines = run.stdout_text().splitlines()
    if len(lines) != 1:
        raise AssertionError("expected one JSON line, got %r" % lines)
    report = json.loads(lines[0])
    if list(report) != JSON_KEYS:
        raise AssertionError("keys %r" % list(report))
    return report


class SilentXServer:
    """A TCP listener on the port of an X display number that takes
    connections and never writes a byte: a server that never answers."""

    def __init__(self):
        self.sock = None
        self.connections = []
        for number in range(150, 400):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                sock.bind(("127.0.0.1", 6000 + number))
            except OSError:
                sock.close()
                continue
            sock.listen(8)
            self.sock = sock
            self.display = "127.0.0.1:%d" % number
            return
        raise unittest.SkipTest("no free port for a display number 150 to 399")

    def wait_connection(self, timeout=30):
        """Waits until a client has connected, and keeps the connection."""
        self.sock.settimeout(timeout)
        connection, _ = self.sock.accept()
        self.connections.append(connection)

    def close(self):
        for c in self.connections:
            c.close()
        self.sock.close()


def leftovers(scratch):
    """Backups and unpacked kits left in the temporary directory."""
    return sorted(n for n in os.listdir(scratch.tmp) if n.startswith(("zqstp", "tqx")))


class Base(unittest.TestCase):
    window = False

    def setUp(self):
        self.scratch = wd.Scratch()
        self.addCleanup(self.scratch.close)
        self.xvfb = wd.Xvfb() if self.window else None
        if self.xvfb:
            self.addCleanup(self.xvfb.close)
        self.runs = []
        self.addCleanup(lambda: [r.kill() for r in self.runs])

    def start(self, args=(), cwd=None, extra_env=None, display=None, lang_env=None):
        run = wd.Wizard(self.scratch, self.xvfb, args=args, cwd=cwd, extra_env=extra_env,
                        display=display, lang_env=lang_env)
        self.runs.append(run)
        return run

    def finish(self, args=(), **kw):
        run = self.start(args, **kw)
        run.wait_exit(120)
        return run

    def configure(self, *dirs):
        path = self.scratch.config_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("InstallComponents=base\n")
            for d in dirs:
                f.write("ConfigurationTemplatesLocation=%s\n" % d)
        return path

    def config_bytes(self):
        try:
            with open(self.scratch.config_path(), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def prepared_target(self):
        """A configured templates directory holding an older a.txt and a
        file of its own: what a run must leave exactly as it was."""
        target = os.path.join(self.scratch.root, "templates")
        os.makedirs(target)
        for name, content in (("a.txt", b"old a\n"), ("mine.txt", b"mine\n")):
            with open(os.path.join(target, name), "wb") as f:
                f.write(content)
            os.utime(os.path.join(target, name), (OLD_TIME, OLD_TIME))
        self.configure(target)
        return target

    def start_held_run(self):
        """A text-mode run held while it installs hold/b.txt, copying on its
        installation thread alone, so that nothing changes while it is
        held; the run and its hold."""
        hold = wd.Hold(self.scratch, "*/hold/b.txt")
        run = self.start(["--no-gui", "--json"],
                         extra_env=dict(hold.env(), TOLM8_COPY_THREADS="1"))
        hold.wait_reached(run.proc)
        return run, hold

    def assert_untouched(self, target, tree, config):
        self.assertEqual(tree, wd.tree_state(target))
        self.assertEqual(config, self.config_bytes())
        self.assertEqual([], leftovers(self.scratch))

    def assert_installed(self, target, files):
        for name, content in files.items():
            with open(os.path.join(target, name), "rb") as f:
                self.assertEqual(content, f.read(), name)
            self.assertEqual(wd.KIT_TIME, int(os.stat(os.path.join(target, name)).st_mtime))
        self.assertEqual("ConfigurationTemplatesLocation=" + target.rstrip("/"),
                         self.config_bytes().decode().splitlines()[0])


class TextMode(Base):
    """No display: DISPLAY unset unless a test says otherwise."""

    def test_fresh_install(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        target = self.scratch.default_templates()
        # --no-gui, and -S where no display can be opened: unset, or nowhere.
        for args, display in ((["--no-gui", "--json"], None), (["-S", "--json"], None),
                              (["-S", "--json"], ":59999")):
            shutil.rmtree(self.scratch.home)
            os.makedirs(self.scratch.home)
            run = self.finish(args, display=display)
            self.assertEqual(0, run.proc.returncode, (args, display))
            self.assertEqual("", run.stderr_text(), "nothing on stderr when it is no terminal")
            self.assert_installed(target, KIT_FILES)
            self.assertEqual({"status": 0, "result": "installed", "code": 0,
                              "target": target.rstrip("/"), "entries": 3, "installed": 3,
                              "kept": 0, "recorded": True, "changed": True, "backup": None,
                              "message": None,
                              "kit": os.path.join(self.scratch.app, "tolm8.dkx"),
                              "detail": None, "dry_run": False,
                              "changes": [{"path": os.path.join(target, name), "action": "create"}
                                          for name in KIT_FILES]
                              + [{"path": self.scratch.config_path(), "action": "create"}]},
                             report_of(run))
            self.assertEqual([], leftovers(self.scratch))
        self.assertEqual([], self.scratch.opened_paths(), "no document opened")

    def test_failing_install_changes_nothing(self):
        target = self.prepared_target()
        # A file where the kit needs a directory: the last entry fails.
        with open(os.path.join(target, "z"), "wb") as f:
            f.write(b"in the way\n")
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        tree, config = wd.tree_state(target), self.config_bytes()
        run = self.finish(["--no-gui", "--json"])
        self.assertEqual(1, run.proc.returncode)
        cause = ("Cannot create the folder %s: a file stands where a folder is needed."
                 % os.path.join(target, "z"))
        self.assertEqual("tolm8-setup: %s\ntolm8-setup: %s\n" % (INSTALL_ERROR, cause),
                         run.stderr_text())
        self.assert_untouched(target, tree, config)
        report = report_of(run)
        self.assertEqual(("failed", 1, target, 3, 0, None, INSTALL_ERROR, False),
                         (report["result"], report["status"], report["target"],
                          report["entries"], report["installed"], report["backup"],
                          report["message"], report["recorded"]))
        self.assertEqual(3, report["code"])
        self.assertEqual({"operation": "create-folder", "path": os.path.join(target, "z"),
                          "reason": "not-a-directory", "errno": 17, "text": cause},
                         report["detail"])

    def test_missing_damaged_and_untargeted_kits(self):
        def damaged():
            with open(os.path.join(self.scratch.app, "tolm8.dkx"), "wb") as f:
                f.write(b"this is no deflate stream" * 10)

        def no_target():
            wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
            self.configure("http://example.org/templates")

        kit = os.path.join(self.scratch.app, "tolm8.dkx")
        kit_line = "tolm8-setup: %s%s\n" % (KIT_LINE, kit)
        cases = (("missing", lambda: None, 2, "no-kit", NO_SOURCE, kit_line),
                 ("damaged", damaged, 2, "no-kit", DAMAGED, kit_line),
                 ("no target", no_target, 4, "no-target", NO_TARGET, ""))
        for what, prepare, status, result, text, second in cases:
            prepare()
            run = self.finish(["-S", "--json"])
            self.assertEqual(status, run.proc.returncode, what)
            self.assertEqual("tolm8-setup: %s\n%s" % (text, second), run.stderr_text(), what)
            self.assertEqual(kit, report_of(run)["kit"], what)
            report = report_of(run)
            self.assertEqual((status, result, text, False, 0),
                             (report["status"], report["result"], report["message"],
                              report["recorded"], report["installed"]), what)
            self.assertEqual([], leftovers(self.scratch), what)
            self.assertFalse(os.path.exists(self.scratch.default_templates()), what)

    def test_lines_speak_the_chosen_language(self):
        run = self.finish(["--no-gui", "-Lde"])
        self.assertEqual(2, run.proc.returncode)
        self.assertEqual("tolm8-setup: Die Distributionsdatei tolm8.dkx wurde nicht gefunden.\n"
                         "tolm8-setup: Pfad der Distributionsdatei: %s/tolm8.dkx\n"
                         % self.scratch.app, run.stderr_text())

    def test_relative_target(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        work = os.path.join(self.scratch.root, "work")
        os.makedirs(work)
        for typed, where in (("rel/t", "rel/t"), ("./dot\\sub", "dot/sub")):
            run = self.finish(["--no-gui", "--json", "--target=" + typed], cwd=work)
            self.assertEqual(0, run.proc.returncode, typed)
            target = os.path.join(work, where)
            self.assert_installed(target, KIT_FILES)
            self.assertEqual(target, report_of(run)["target"])
        self.assertFalse(os.path.exists(self.scratch.default_templates()))

    def test_refused_target_and_wrong_usage(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        cases = ((["--target="], "tolm8-setup: %s\n" % EMPTY_TARGET),
                 (["--target=a\nb"], "tolm8-setup: %s\n" % EMPTY_TARGET),
                 (["--target"], "tolm8-setup: option '--target' requires an argument (see "
                                "tolm8-setup --help)\n"),
                 (["--bogus"], "tolm8-setup: unknown option '--bogus' (see tolm8-setup "
                               "--help)\n"))
        for args, line in cases:
            run = self.finish(["--no-gui", "--json"] + args)
            self.assertEqual(3, run.proc.returncode, args)
            self.assertEqual(line, run.stderr_text(), args)
            self.assertEqual((3, "usage"), (report_of(run)["status"], report_of(run)["result"]))
            self.assertEqual([], os.listdir(self.scratch.tmp), "nothing unpacked")
        self.assertFalse(os.path.exists(self.scratch.default_templates()))

    def test_scripts_give_only_known_arguments(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        other = wd.make_kit(self.scratch, {"o.txt": b"o\n"}, NO_DOCUMENT,
                            os.path.join(self.scratch.root, "other.dkx"))
        target = os.path.join(self.scratch.root, "t")
        see = " (see tolm8-setup --help)"
        # (arguments, status, the line on stderr; for status 0 what is installed)
        cases = (
            (["--no-gui", "-h"], 3, "unknown option '-h'" + see),
            (["--no-gui", "-x"], 3, "unknown option '-x'" + see),
            (["--json", "/srv/t"], 3, "unexpected argument '/srv/t'" + see),
            (["--no-gui", "-S", "usecwd"], 3, "'usecwd' counts only as the first argument" + see),
            (["--no-gui", "-Silent"], 3, "unknown option '-Silent'" + see),
            (["--exit-status", "-Lfr", "-S"], 3,
             "'-Lfr' names no interface language; the codes are ru uk en lv lt bg de ro ka kk "
             "vi tr"),
            (["--target"], 3, "option '--target' requires an argument" + see),
            (["-S", "--kit="], 3, "option '--kit' requires an argument" + see),
            (["--no-gui", "--target", target], 0, KIT_FILES),
            (["--no-gui", "--target=" + target], 0, KIT_FILES),
            # -S beside each option that makes a script the caller, and --kit.
            (["-S", "--no-gui", "--target=" + target], 0, KIT_FILES),
            (["-S", "--json", "--target=" + target], 0, KIT_FILES),
            (["-S", "--exit-status", "--target=" + target], 0, KIT_FILES),
            (["-S", "--target", target], 0, KIT_FILES),
            (["-S", "--kit", other, "--target=" + target], 0, {"o.txt": b"o\n"}),
        )
        for args, status, expected in cases:
            shutil.rmtree(self.scratch.home)
            os.makedirs(self.scratch.home)
            shutil.rmtree(target, ignore_errors=True)
            run = self.finish(args)
            self.assertEqual(status, run.proc.returncode, args)
            if status == 0:
                self.assertEqual("", run.stderr_text(), args)
                self.assert_installed(target, expected)
                continue
            self.assertEqual("tolm8-setup: %s\n" % expected, run.stderr_text(), args)
            self.assertEqual([], os.listdir(self.scratch.tmp), "nothing unpacked: %r" % args)
            self.assertFalse(os.path.exists(target), args)
            self.assertFalse(os.path.exists(self.scratch.config_path()), args)
        # Refused before the display is looked at: a display that cannot be
        # opened changes nothing.
        run = self.finish(["--json", "-x"], display=":59999")
        self.assertEqual((3, "tolm8-setup: unknown option '-x'%s\n" % see),
                         (run.proc.returncode, run.stderr_text()))
        self.assertEqual("usage", report_of(run)["result"])

    def test_kit_option_and_the_file_looked_at(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        work = os.path.join(self.scratch.root, "work")
        kits = os.path.join(work, "kits")
        os.makedirs(kits)
        own = wd.make_kit(self.scratch, {"own.txt": b"own\n"}, NO_DOCUMENT,
                          os.path.join(kits, "own.dkx"))
        target = os.path.join(self.scratch.root, "t")
        # Relative to the working directory, absolute, and beating usecwd.
        for args in (["--kit=kits/own.dkx"], ["--kit", "./kits/own.dkx"], ["--kit=" + own],
                     ["usecwd", "--kit=" + own]):
            shutil.rmtree(target, ignore_errors=True)
            run = self.finish(args + ["--no-gui", "--json", "--target=" + target], cwd=work)
            self.assertEqual(0, run.proc.returncode, args)
            self.assert_installed(target, {"own.txt": b"own\n"})
            self.assertFalse(os.path.exists(os.path.join(target, "a.txt")), args)
            self.assertEqual((own, target), (report_of(run)["kit"], report_of(run)["target"]))

        # Not found and damaged: the second line names the file looked at.
        with open(os.path.join(work, "bad.dkx"), "wb") as f:
            f.write(b"this is no deflate stream" * 10)
        for typed, text in (("missing.dkx", NO_SOURCE), ("bad.dkx", DAMAGED),
                            (os.path.join(kits, "none.dkx"), NO_SOURCE)):
            path = os.path.join(work, typed)
            run = self.finish(["--no-gui", "--json", "--kit=" + typed], cwd=work)
            self.assertEqual(2, run.proc.returncode, typed)
            self.assertEqual("tolm8-setup: %s\ntolm8-setup: %s%s\n" % (text, KIT_LINE, path),
                             run.stderr_text())
            report = report_of(run)
            self.assertEqual(("no-kit", text, path), (report["result"], report["message"],
                                                      report["kit"]))
        self.assertEqual([], os.listdir(self.scratch.tmp))

    def test_standard_output_that_cannot_be_written(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        target = self.scratch.default_templates()
        exe = self.scratch.install_program()

        def run(args, stdout):
            proc = subprocess.run([exe] + args, env=wd.program_env(self.scratch),
                                  cwd=self.scratch.root, stdin=subprocess.DEVNULL,
                                  stdout=stdout, stderr=subprocess.PIPE, timeout=120)
            return proc.returncode, proc.stderr.decode()

        def lost(reason, done):
            return ("tolm8-setup: the result could not be written to standard output: %s; %s\n"
                    % (reason, done))

        with open("/dev/full", "wb") as full:
            for args, what in ((["--help"], "the help"), (["--version"], "the version")):
                self.assertEqual((3, "tolm8-setup: %s could not be written to standard output: "
                                     "No space left on device\n" % what), run(args, full))
            # The installation stands; only its report is lost.
            self.assertEqual((6, lost("No space left on device",
                                      "the kit was installed in " + target.rstrip("/"))),
                             run(["--no-gui", "--json"], full))
            self.assert_installed(target, KIT_FILES)
            # Without --json nothing goes to standard output: nothing to lose.
            self.assertEqual((0, ""), run(["--no-gui"], full))

        # A pipe whose reader has gone: no SIGPIPE death, the same report.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            os.remove(os.path.join(self.scratch.app, "tolm8.dkx"))
            status, err = run(["--no-gui", "--json"], write_end)
        finally:
            os.close(write_end)
        self.assertEqual(6, status)
        self.assertEqual("tolm8-setup: %s\ntolm8-setup: %s%s/tolm8.dkx\n" % (
            NO_SOURCE, KIT_LINE, self.scratch.app) + lost("Broken pipe",
                                                          "nothing was installed (no-kit)"), err)

    def test_no_display_without_silent_mode(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        for display in (None, ":59999"):
            run = self.finish(["--json"], display=display)
            self.assertEqual(3, run.proc.returncode)
            self.assertEqual("tolm8-setup: no X display is available; -S (or --no-gui) installs "
                             "without a window\n", run.stderr_text())
            self.assertEqual("no-display", report_of(run)["result"])
        self.assertEqual([], os.listdir(self.scratch.tmp))
        self.assertFalse(os.path.exists(self.scratch.default_templates()))

    def test_a_display_that_never_answers_counts_as_none(self):
        # Its set-up never completes: after a few seconds -S installs in text
        # mode, and the window mode ends as without a display.
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        server = SilentXServer()
        self.addCleanup(server.close)
        run = self.start(["-S", "--json"], display=server.display)
        self.assertEqual(0, run.wait_exit(60))
        self.assertEqual(("installed", 3), (report_of(run)["result"], report_of(run)["installed"]))
        self.assert_installed(self.scratch.default_templates(), KIT_FILES)
        run = self.start(["--json"], display=server.display)
        self.assertEqual(3, run.wait_exit(60))
        self.assertEqual("tolm8-setup: no X display is available; -S (or --no-gui) installs "
                         "without a window\n", run.stderr_text())
        self.assertEqual("no-display", report_of(run)["result"])

    def test_a_signal_during_start_up_ends_it_at_once(self):
        # Whatever call the program is in: the display's set-up that never
        # completes, an open of the unpacked kit that does not return (held,
        # never released). It ends on its own, cancelled, and leaves nothing.
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        server = SilentXServer()
        self.addCleanup(server.close)
        cases = (("the display probe", ["-S", "--exit-status", "--json"], None, ""),
                 ("the unpack", ["--no-gui", "--json"], ("*/tqx*", "open", 1),
                  "tolm8-setup: %s\n" % CANCELLED))
        for point, args, held, line in cases:
            for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
                hold = wd.Hold(self.scratch, *held) if held else None
                run = self.start(args, display=None if held else server.display,
                                 extra_env=hold.env() if hold else None)
                if hold:
                    hold.wait_reached(run.proc)
                else:
                    server.wait_connection()
                run.proc.send_signal(sig)
                self.assertEqual(status, run.wait_exit(30), point)
                if hold:
                    hold.release()
                self.assertEqual(line, run.stderr_text(), point)
                report = report_of(run)
                self.assertEqual(("cancelled", status, 0, False),
                                 (report["result"], report["status"], report["installed"],
                                  report["recorded"]), point)
                self.assertEqual([], leftovers(self.scratch), point)
                self.assertFalse(os.path.exists(self.scratch.default_templates()), point)
                self.assertIsNone(self.config_bytes(), point)

    def test_a_launcher_file_that_is_no_regular_file_is_left_alone(self):
        # A FIFO would hold a reader that opens it for good.
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        path = self.scratch.config_path()
        os.makedirs(os.path.dirname(path))
        os.mkfifo(path)
        run = self.start(["-S", "--json"])
        self.assertEqual(0, run.wait_exit(60))
        report = report_of(run)
        self.assertEqual(("installed", 3, False),
                         (report["result"], report["installed"], report["recorded"]))
        self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))

    def test_a_crlf_launcher_file_lists_the_target_once(self):
        # Its values end in CR; the target proposed from it does not.
        target = os.path.join(self.scratch.root, "templates")
        os.makedirs(target)
        path = self.scratch.config_path()
        os.makedirs(os.path.dirname(path))
        content = ("InstallComponents=base\r\n"
                   "ConfigurationTemplatesLocation=%s\r\n"
                   "ConfigurationTemplatesLocation=/srv/other\r\n" % target).encode()
        with open(path, "wb") as f:
            f.write(content)
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        run = self.start(["-S", "--json"])
        self.assertEqual(0, run.wait_exit(60))
        self.assertEqual(("installed", True),
                         (report_of(run)["result"], report_of(run)["recorded"]))
        self.assertEqual(content, self.config_bytes())
        with open(os.path.join(target, "a.txt"), "rb") as f:
            self.assertEqual(b"a\n", f.read())

    def test_files_as_new_or_newer_are_kept(self):
        target = self.prepared_target()
        for name, mtime in (("hold/b.txt", wd.KIT_TIME), ("z/c.txt", NEW_TIME)):
            path = os.path.join(target, name)
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(b"mine\n")
            os.utime(path, (mtime, mtime))
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        run = self.finish(["--no-gui", "--json"])
        self.assertEqual(0, run.proc.returncode)
        report = report_of(run)
        self.assertEqual((3, 1, 2, True), (report["entries"], report["installed"],
                                           report["kept"], report["recorded"]))
        with open(os.path.join(target, "z/c.txt"), "rb") as f:
            self.assertEqual(b"mine\n", f.read())

    def test_changed_tells_what_the_run_did(self):
        """A run changes the host when it installs an entry or writes a
        launcher file; a second identical run changes nothing, and its
        launcher file keeps its inode and times."""
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        target = os.path.join(self.scratch.root, "t")
        args = ["--no-gui", "--json", "--target=" + target]
        config = self.scratch.config_path()
        run = self.finish(args)
        self.assertEqual((0, 3, True), (run.proc.returncode, report_of(run)["installed"],
                                        report_of(run)["changed"]))
        os.utime(config, ns=(OLD_TIME * 10**9, OLD_TIME * 10**9))
        before = os.stat(config)

        run = self.finish(args)
        report = report_of(run)
        self.assertEqual((0, 0, 3, True, False),
                         (run.proc.returncode, report["installed"], report["kept"],
                          report["recorded"], report["changed"]), report)
        after = os.stat(config)
        self.assertEqual((before.st_ino, before.st_mtime_ns, before.st_ctime_ns),
                         (after.st_ino, after.st_mtime_ns, after.st_ctime_ns))

        # Another directory listed first: only the launcher file changes.
        self.configure(os.path.join(self.scratch.root, "other"), target)
        run = self.finish(args)
        report = report_of(run)
        self.assertEqual((0, 0, True, True),
                         (run.proc.returncode, report["installed"], report["recorded"],
                          report["changed"]), report)
        self.assertEqual("ConfigurationTemplatesLocation=" + target,
                         self.config_bytes().decode().splitlines()[1])

    def scratch_state(self):
        """Everything below the scratch folder (names, bytes, times) but the
        program's folder and the runs' outputs, with the launcher file's
        inode; TMPDIR's own time left out (the kit is unpacked there and
        removed again)."""
        state = {name: what for name, what in wd.tree_state(self.scratch.root).items()
                 if not name.startswith(("stderr-", "stdout-", "probe.json", "app"))}
        kind, _mtime, content = state["tmp"]
        state["tmp"] = (kind, None, content)
        path = self.scratch.config_path()
        inode = os.stat(path).st_ino if os.path.exists(path) else None
        return state, inode

    def test_dry_run_decides_as_the_run_after_it(self):
        """For each case a dry run changes nothing at all, and reports what
        the run after it then does: the same status, counts and actions."""
        entries = {"a.txt": b"a\n", "hold/b.txt": b"b\n", "z/c.txt": b"c\n"}
        target = os.path.join(self.scratch.root, "templates")

        def place(names, mtime):
            for name in names:
                path = os.path.join(target, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"there\n")
                os.utime(path, (mtime, mtime))

        def fresh():
            pass

        def older():
            place(["a.txt", "z/c.txt"], OLD_TIME)
            self.configure(target)

        def newer():
            place(entries, NEW_TIME)
            self.configure(target)

        def reordered():
            place(entries, NEW_TIME)
            self.configure(os.path.join(self.scratch.root, "other"), target)

        def damaged():
            with open(os.path.join(self.scratch.app, "tolm8.dkx"), "r+b") as f:
                f.truncate(64)

        def below_a_file():
            with open(os.path.join(self.scratch.root, "file"), "wb") as f:
                f.write(b"not a directory\n")

        def folder_at_a_file():
            place(["a.txt"], OLD_TIME)
            os.makedirs(os.path.join(target, "z", "c.txt"))
            self.configure(target)

        launcher = self.scratch.config_path()
        default = self.scratch.default_templates().rstrip("/")

        def actions(where, *each):
            return [(launcher if name == "launcher" else os.path.join(where, name), action)
                    for name, action in each]

        # (case, prepare, arguments, status, the changes of the run)
        cases = (("fresh target", fresh, [], 0,
                  actions(default, ("a.txt", "create"), ("hold/b.txt", "create"),
                          ("z/c.txt", "create"), ("launcher", "create"))),
                 ("older files", older, [], 0,
                  actions(target, ("a.txt", "replace"), ("hold/b.txt", "create"),
                          ("z/c.txt", "replace"))),
                 ("newer files", newer, [], 0,
                  actions(target, ("a.txt", "keep"), ("hold/b.txt", "keep"), ("z/c.txt", "keep"))),
                 ("launcher file reordered", reordered, ["--target=" + target], 0,
                  actions(target, ("a.txt", "keep"), ("hold/b.txt", "keep"), ("z/c.txt", "keep"),
                          ("launcher", "replace"))),
                 ("damaged kit", damaged, [], 2, []),
                 ("target below a file",
                  below_a_file, ["--target=" + os.path.join(self.scratch.root, "file", "t")], 1,
                  []),
                 ("folder at a file's path", folder_at_a_file, [], 1, []))
        for what, prepare, args, status, changes in cases:
            shutil.rmtree(self.scratch.home)
            os.makedirs(self.scratch.home)
            shutil.rmtree(target, ignore_errors=True)
            wd.make_kit(self.scratch, entries, DESCRIPTIONS)
            prepare()
            before = self.scratch_state()
            dry = self.finish(["--dry-run", "--json"] + args)
            after = self.scratch_state()
            self.assertEqual(before[1], after[1], what)
            self.assertEqual({k: v[:2] for k, v in before[0].items()},
                             {k: v[:2] for k, v in after[0].items()}, what)
            self.assertEqual(before, after, what)
            real = self.finish(["--no-gui", "--json"] + args)
            self.assertEqual((status, status), (dry.proc.returncode, real.proc.returncode), what)
            dry_report, real_report = report_of(dry), report_of(real)
            self.assertEqual((True, False), (dry_report["dry_run"], real_report["dry_run"]), what)
            self.assertEqual(dict(real_report, dry_run=True), dry_report, what)
            self.assertEqual(real.stderr_text(), dry.stderr_text(), what)
            self.assertEqual(changes, [(c["path"], c["action"]) for c in real_report["changes"]],
                             what)
            self.assertEqual(any(a != "keep" for _p, a in changes), real_report["changed"], what)
            self.assertEqual([], leftovers(self.scratch), what)

        # Without --json the dry run says what it found in one line.
        shutil.rmtree(self.scratch.home)
        os.makedirs(self.scratch.home)
        wd.make_kit(self.scratch, entries, DESCRIPTIONS)
        run = self.finish(["--dry-run"])
        self.assertEqual((0, ""), (run.proc.returncode, run.stdout_text()))
        self.assertEqual("tolm8-setup: Dry run, nothing was changed. Files to create: 3, to replace: "
                         "0, to keep: 0; launcher configuration files to write: 1.\n",
                         run.stderr_text())
        self.assertFalse(os.path.exists(self.scratch.home + "/.Qarn"))

    def test_help_and_version(self):
        run = self.finish(["--version"])
        self.assertEqual((0, "tolm8-setup 8.0"),
                         (run.proc.returncode, run.stdout_text().split("\n", 1)[0]))
        run = self.finish(["-S", "--help"])
        self.assertEqual(0, run.proc.returncode)
        text = run.stdout_text()
        self.assertTrue(text.startswith("Usage: tolm8-setup "))
        self.assertLessEqual(max(len(line) for line in text.splitlines()), 79)
        for option in ("usecwd", "-S", "-L<code>", "--no-gui", "--target=DIR", "--exit-status",
                       "--json", "--help", "--version", "Exit status", "tolm8.dkx"):
            self.assertIn(option, text)
        self.assertEqual([], os.listdir(self.scratch.tmp), "nothing looked at")
        # The manual page is made from the help, and the README's Usage and
        # Exit status sections must say the same: the same options, the same
        # statuses.
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        usage = readme.split("\n## Usage\n", 1)[1].split("\n## ", 1)[0]
        statuses = readme.split("\n## Exit status\n", 1)[1].split("\n## ", 1)[0]
        option = r"(?<![\w/-])--?[A-Za-z][\w-]*"
        self.assertEqual(sorted(set(re.findall(option, text))),
                         sorted(set(re.findall(option, usage))))
        block = text.split("\nExit status", 1)[1].split("\n\n", 1)[0]
        help_statuses = re.findall(r"^  (\d+) ", block, re.M)
        readme_statuses = [n for row in re.findall(r"^\| ([\d, ]+) \|", statuses, re.M)
                           for n in row.split(", ")]
        self.assertEqual(help_statuses, readme_statuses)
        if shutil.which("help2man"):
            page = subprocess.run(["help2man", "-N", run.exe], capture_output=True, text=True,
                                  timeout=60, env=wd.program_env(self.scratch), check=True).stdout
            # The usage lines make the synopsis; the description starts after
            # them.
            description = page.split(".SH DESCRIPTION", 1)[1].split(".SH OPTIONS", 1)[0]
            self.assertTrue(description.lstrip().startswith("Install the configuration"),
                            description)
            options = page.split(".SH OPTIONS", 1)[1]
            for option in (r"\fB\-\-no\-gui\fR", r"\fB\-\-target\fR=\fI\,DIR\/\fR",
                           r"\fB\-\-exit\-status\fR", r"\fB\-\-json\fR", '.SS "Exit status'):
                self.assertIn(option, options)

    def test_progress_line_on_a_terminal(self):
        long_name = "hold/" + "n" * 70 + ".txt"
        wd.make_kit(self.scratch, {"a.txt": b"a\n", long_name: b"b\n", "z.txt": b"z\n"},
                    DESCRIPTIONS)
        hold = wd.Hold(self.scratch, "*/hold/n*", ops="rename")
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        env = wd.program_env(self.scratch)
        env.update(hold.env())
        # The held entry's state stays up only while the copies run on the
        # installation worker itself; with copy threads the worker publishes
        # the next entries while one is held.
        env["TOLM8_COPY_THREADS"] = "1"
        proc = subprocess.Popen([self.scratch.install_program(), "--no-gui"], env=env,
                                cwd=self.scratch.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        out = bytearray()

        def read():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                out.extend(chunk)
        reader = threading.Thread(target=read)
        reader.start()
        try:
            hold.wait_reached(proc)
            wd.wait_for(lambda: b"%" in out, 20, "a progress line while held")
            hold.release()
            self.assertEqual(0, proc.wait(60))
        finally:
            hold.release()
            proc.kill()
            proc.wait()
            reader.join(10)
            os.close(master)
        text = out.decode()
        self.assertTrue(text.endswith("\r\n"), repr(text))
        self.assertEqual(1, text.count("\n"), "one line, updated in place")
        drawn = [d for d in text.rstrip("\r\n").split("\r") if d]
        self.assertIn(" 33% " + long_name[:34], drawn, "the entry, cut to 39 columns")
        self.assertTrue(drawn[-1].startswith("100% Copying complete..."), drawn)
        for d in drawn:
            self.assertLessEqual(len(d), 39, "cut to the terminal's width: %r" % d)
        self.assert_installed(self.scratch.default_templates(), {"a.txt": b"a\n"})

    def test_a_folder_at_a_kit_files_path_stops_the_run(self):
        # A folder (or a link to one) where the kit has a file: whatever its
        # date, the run fails with 87 and changes nothing; nothing counts as
        # kept.
        target = self.prepared_target()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        path = os.path.join(target, "hold/b.txt")
        elsewhere = os.path.join(self.scratch.root, "elsewhere")
        os.makedirs(elsewhere)
        os.utime(elsewhere, (NEW_TIME, NEW_TIME))
        for what, mtime in (("newer folder", NEW_TIME), ("older folder", OLD_TIME),
                            ("link to a newer folder", None)):
            shutil.rmtree(os.path.join(target, "hold"), ignore_errors=True)
            os.makedirs(os.path.join(target, "hold"))
            if mtime is None:
                os.symlink(elsewhere, path)
            else:
                os.makedirs(os.path.join(path, "inside"))
                os.utime(path, (mtime, mtime))
            tree, config = wd.tree_state(target), self.config_bytes()
            run = self.finish(["--no-gui", "--json"])
            self.assertEqual(1, run.proc.returncode, what)
            report = report_of(run)
            self.assertEqual(("failed", 87, 0, 0), (report["result"], report["code"],
                                                   report["installed"], report["kept"]), what)
            self.assert_untouched(target, tree, config)

    def test_dots_in_a_new_targets_path(self):
        # "new/../t" below an existing folder is "t": "new" is never made,
        # the launcher file names "t", and a failed run into such a path
        # leaves nothing behind.
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        work = os.path.join(self.scratch.root, "work")
        os.makedirs(work)
        run = self.finish(["--no-gui", "--json", "--target=" + work + "/new/../t"])
        self.assertEqual(0, run.proc.returncode)
        self.assertEqual(work + "/t", report_of(run)["target"].rstrip("/"))
        self.assert_installed(work + "/t/", KIT_FILES)
        self.assertEqual(["t"], os.listdir(work))
        # The file "a" and then "a/b" (written byte by byte: the kit tool
        # makes no such kit): the directory "a" cannot be made.
        with open(os.path.join(self.scratch.app, "tolm8.dkx"), "wb") as f:
            f.write(wd.kit_bytes(DESCRIPTIONS, [("a", b"a\n", wd.KIT_TIME),
                                                ("a/b", b"b\n", wd.KIT_TIME)]))
        run = self.finish(["--no-gui", "--json", "--target=" + work + "/new2/../t2/"])
        self.assertEqual(1, run.proc.returncode)
        self.assertEqual(3, report_of(run)["code"])
        self.assertEqual(["t"], os.listdir(work))
        self.assertEqual([], leftovers(self.scratch))

    def test_a_second_run_waits_for_the_first(self):
        target = self.scratch.default_templates()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        first, hold = self.start_held_run()
        held, config = wd.tree_state(target), self.config_bytes()
        try:
            # A second run says in one line that it waits, and changes
            # nothing; a signal ends it as a cancellation.
            second = self.start(["--no-gui", "--json"])
            waiting = "tolm8-setup: %s\n" % WAITING
            wd.wait_for(lambda: second.stderr_text() == waiting, 30, "the waiting line")
            self.assertEqual(held, wd.tree_state(target))
            second.proc.send_signal(signal.SIGTERM)
            self.assertEqual(143, second.wait_exit(60))
            self.assertEqual(waiting + "tolm8-setup: %s\n" % CANCELLED, second.stderr_text())
            report = report_of(second)
            self.assertEqual(("cancelled", 143, 0), (report["result"], report["status"],
                                                    report["installed"]))
            self.assertEqual(held, wd.tree_state(target))
            self.assertEqual(config, self.config_bytes())
            # A third waits until the first has ended, then finds its files
            # as new as its own.
            third = self.start(["--no-gui", "--json"])
            wd.wait_for(lambda: third.stderr_text() == waiting, 30, "the waiting line")
        finally:
            hold.release()
        self.assertEqual(0, first.wait_exit(60))
        self.assertEqual(0, third.wait_exit(60))
        self.assertEqual((3, 0), (report_of(first)["installed"], report_of(first)["kept"]))
        self.assertEqual((0, 3), (report_of(third)["installed"], report_of(third)["kept"]))
        self.assertEqual(waiting, third.stderr_text())
        self.assert_installed(target, KIT_FILES)
        self.assertEqual([], leftovers(self.scratch))

    def test_signals_cancel_and_roll_back(self):
        target = self.prepared_target()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        tree, config = wd.tree_state(target), self.config_bytes()
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            hold = wd.Hold(self.scratch, "*/hold/b.txt")
            run = self.start(["--no-gui", "--json"], extra_env=hold.env())
            hold.wait_reached(run.proc)
            run.proc.send_signal(sig)
            hold.wait_signalled(run.proc)
            hold.release()
            run.wait_exit(60)
            self.assertEqual(status, run.proc.returncode, sig)
            self.assertEqual("tolm8-setup: %s\n" % CANCELLED, run.stderr_text())
            report = report_of(run)
            self.assertEqual((status, "cancelled", 0, False, None),
                             (report["status"], report["result"], report["installed"],
                              report["recorded"], report["backup"]))
            self.assert_untouched(target, tree, config)

    def test_a_backup_that_cannot_go_back_is_kept_and_named(self):
        target = self.prepared_target()
        os.makedirs(os.path.join(target, "back"))
        with open(os.path.join(target, "back/x.txt"), "wb") as f:
            f.write(b"original x\n")
        os.utime(os.path.join(target, "back/x.txt"), (OLD_TIME, OLD_TIME))
        with open(os.path.join(target, "z"), "wb") as f:
            f.write(b"in the way\n")     # the last entry fails
        wd.make_kit(self.scratch, {"back/x.txt": b"new x\n", "hold/b.txt": b"b\n",
                                   "z/c.txt": b"c\n"}, [("en", "Demo Pack", "Qarn Ltd", "")])
        hold = wd.Hold(self.scratch, "*/hold/b.txt")
        run = self.start(["--no-gui", "--json"], extra_env=hold.env())
        hold.wait_reached(run.proc)
        # The original of back/x.txt is in the backup now; with a file where
        # its directory was, the rollback cannot put it back.
        shutil.rmtree(os.path.join(target, "back"))
        with open(os.path.join(target, "back"), "wb") as f:
            f.write(b"someone else's\n")
        hold.release()
        run.wait_exit(60)
        self.assertEqual(5, run.proc.returncode)
        report = report_of(run)
        backup = report["backup"]
        self.assertEqual(("rollback-incomplete", 5, INSTALL_ERROR),
                         (report["result"], report["status"], report["message"]))
        self.assertTrue(backup.startswith(self.scratch.tmp + "/zqstp"), backup)
        self.assertEqual("tolm8-setup: %s: %s\ntolm8-setup: Cannot create the folder %s: a file "
                         "stands where a folder is needed.\n"
                         % (INSTALL_ERROR, backup, os.path.join(target, "z")), run.stderr_text())
        with open(os.path.join(backup, "back/x.txt"), "rb") as f:
            self.assertEqual(b"original x\n", f.read(), "the original lives on in the backup")


class Window(Base):
    """With a display (a private Xvfb)."""
    window = True

    def test_window_and_text_mode_install_the_same(self):
        files = {"readme.txt": (b"Read me.\n", 1600000000), "conf/app.cfg": b"[app]\n",
                 "conf/deep/empty.tmpl": (b"", 1690000000)}
        wd.make_kit(self.scratch, files, [("en", "Demo Pack", "Qarn Ltd", "readme.txt")])
        target = self.scratch.default_templates()
        results = []
        for args, display in ((["-S"], True), (["-S"], False), (["--no-gui"], True)):
            shutil.rmtree(self.scratch.home)
            os.makedirs(self.scratch.home)
            xvfb, self.xvfb = self.xvfb, (self.xvfb if display else None)
            try:
                run = self.finish(args)
            finally:
                self.xvfb = xvfb
            self.assertEqual(0, run.proc.returncode, args)
            results.append((wd.tree_state(target, directory_times=False), self.config_bytes()))
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[0], results[2])

    def test_only_the_window_holds_its_finished_state(self):
        # After a success the window keeps its finished page on screen for a
        # second; the text mode has none and ends at once. Seen in the sleeps
        # the program asks for (traced by strace), not in elapsed times.
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        probe = subprocess.run([strace, "-f", "-qq", "-o", os.devnull, "true"],
                               stderr=subprocess.PIPE, text=True)
        if probe.returncode != 0:
            self.skipTest("strace cannot trace here: " + probe.stderr.strip())
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        exe = self.scratch.install_program()
        longest = {}
        for mode, args in (("window", ["-S"]), ("text", ["--no-gui", "-S"])):
            shutil.rmtree(self.scratch.home)
            os.makedirs(self.scratch.home)
            log = os.path.join(self.scratch.root, "sleeps-%s.txt" % mode)
            # LeakSanitizer cannot work under ptrace: a sanitizer build leaves it off.
            asan = os.environ.get("ASAN_OPTIONS")
            run = wd.Wizard(self.scratch, self.xvfb, command=strace,
                            args=["-f", "-qq", "-e", "trace=nanosleep,clock_nanosleep", "-o", log,
                                  exe] + args,
                            extra_env={"ASAN_OPTIONS": (asan + ":" if asan else "") +
                                       "detect_leaks=0"})
            self.runs.append(run)
            self.assertEqual(0, run.wait_exit(120), mode)
            self.assert_installed(self.scratch.default_templates(), KIT_FILES)
            with open(log) as f:
                requests = re.findall(r"nanosleep\(.*?\{tv_sec=(\d+), tv_nsec=(\d+)\}", f.read())
            longest[mode] = max([int(s) + int(ns) / 1e9 for s, ns in requests], default=0.0)
        self.assertGreaterEqual(longest["window"], 1.0, "the window's finish pause")
        self.assertLess(longest["text"], 1.0, "no finish pause in text mode")

    def test_exit_status_and_json_with_the_window(self):
        target = self.prepared_target()
        with open(os.path.join(target, "z"), "wb") as f:
            f.write(b"in the way\n")
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        cause = ("Cannot create the folder %s: a file stands where a folder is needed."
                 % os.path.join(target, "z"))
        for args, status in ((["-S", "--json"], 0), (["-S", "--json", "--exit-status"], 1)):
            run = self.start(args)
            box = run.wait_message_box()
            self.assertIn(INSTALL_ERROR + "\n" + cause, run.texts(box))
            run.click_button(box, "OK")
            self.assertEqual(status, run.wait_exit(60))
            self.assertEqual(("failed", 1), (report_of(run)["result"], report_of(run)["status"]))
        # An unknown option is ignored, unless the exit status is asked for.
        os.remove(os.path.join(self.scratch.app, "tolm8.dkx"))
        for args, status in ((["--exit-status"], 2), (["--bogus"], 0)):
            run = self.start(args)
            box = run.wait_message_box()
            self.assertIn("%s\n%s%s/tolm8.dkx" % (NO_SOURCE, KIT_LINE, self.scratch.app),
                          run.texts(box))
            run.click_button(box, "OK")
            self.assertEqual(status, run.wait_exit(60), args)
        run = self.finish(["--exit-status", "--bogus"])
        self.assertEqual(3, run.proc.returncode)
        self.assertEqual("tolm8-setup: unknown option '--bogus' (see tolm8-setup --help)\n",
                         run.stderr_text())

    def test_target_fills_the_directory_page(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        work = os.path.join(self.scratch.root, "work")
        os.makedirs(work)
        run = self.start(["--target=rel\\t", "--exit-status"], cwd=work)
        main = run.wait_page_text("Welcome to the product installation program ")
        run.click_button(main, "Next >")
        main = run.wait_page_text("Template directory:")
        self.assertEqual(os.path.join(work, "rel/t"), run.entry(main)["text"])
        run.click_button(main, "Next >")
        main = run.wait_page_text("Configuration installed successfully.")
        run.click_button(main, "Finish")
        self.assertEqual(0, run.wait_exit(60))
        self.assert_installed(os.path.join(work, "rel/t"), KIT_FILES)

        run = self.start(["--target=", "--exit-status", "--json"], cwd=work)
        box = run.wait_message_box()
        self.assertIn(EMPTY_TARGET, run.texts(box))
        self.assertIsNone(run.main_window(), "refused before the wizard starts")
        run.click_button(box, "OK")
        self.assertEqual(3, run.wait_exit(60))
        self.assertEqual("usage", report_of(run)["result"])

    def test_sigterm_before_and_during_the_run_changes_nothing(self):
        target = self.prepared_target()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        tree, config = wd.tree_state(target), self.config_bytes()

        def welcome(run):
            return run.wait_page_text("Welcome to the product installation program ")

        def question(run):
            run.key(welcome(run), "Escape")
            run.wait_message_box()

        # Where the run is when the signal comes: in the unpack (the second
        # open of the unpacked kit, the first being its creation), on the
        # welcome page, in the cancel question's box, during the copy of the
        # second entry.
        points = (("unpack", ["-S"], ("*/tqx*", "open", 1), None),
                  ("welcome page", [], None, welcome),
                  ("question box", [], None, question),
                  ("copy", ["-S"], ("*/hold/b.txt", None, 0), None))
        for point, args, held, reach in points:
            for exit_args, status in (([], 0), (["--exit-status"], 143)):
                hold = wd.Hold(self.scratch, *held) if held else None
                run = self.start(args + exit_args + ["--json"],
                                 extra_env=hold.env() if hold else None)
                if hold:
                    hold.wait_reached(run.proc)
                else:
                    reach(run)
                run.proc.send_signal(signal.SIGTERM)
                if hold:
                    hold.wait_signalled(run.proc)
                    hold.release()
                self.assertEqual(status, run.wait_exit(60), point)
                self.assertEqual(("cancelled", 143),
                                 (report_of(run)["result"], report_of(run)["status"]), point)
                self.assert_untouched(target, tree, config)

    def test_sigterm_after_the_run_keeps_the_installation(self):
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        # Held as the launcher file takes its new content.
        hold = wd.Hold(self.scratch, "*/vobrel.cfg", ops="rename")
        run = self.start(["-S", "--exit-status", "--json"], extra_env=hold.env())
        hold.wait_reached(run.proc)
        run.proc.send_signal(signal.SIGTERM)
        hold.wait_signalled(run.proc)
        hold.release()
        self.assertEqual(0, run.wait_exit(60))
        self.assert_installed(self.scratch.default_templates(), KIT_FILES)
        self.assertEqual(("installed", True), (report_of(run)["result"], report_of(run)["recorded"]))
        self.assertEqual([], leftovers(self.scratch))
        self.assertEqual([], self.scratch.opened_paths())

    def test_killed_x_server_during_the_run_changes_nothing(self):
        target = self.prepared_target()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        tree, config = wd.tree_state(target), self.config_bytes()
        hold = wd.Hold(self.scratch, "*/hold/b.txt")
        run = self.start(["-S", "--exit-status", "--json"], extra_env=hold.env())
        hold.wait_reached(run.proc)
        self.xvfb.proc.kill()
        self.xvfb.proc.wait()
        hold.wait_joining(run.proc)
        self.assertIsNone(run.proc.poll(), "the process waits for its rollback")
        hold.release()
        self.assertEqual(1, run.wait_exit(60))
        self.assertEqual("cancelled", report_of(run)["result"])
        self.assert_untouched(target, tree, config)

    def test_a_second_run_waits_for_the_first_with_the_window(self):
        target = self.scratch.default_templates()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        first, hold = self.start_held_run()
        held, config = wd.tree_state(target), self.config_bytes()
        try:
            # The window's progress page says that it waits; Cancel ends the
            # run with nothing changed.
            second = self.start(["--json"])
            main = second.wait_page_text(WELCOME)
            second.click_button(main, "Next >")
            main = second.wait_page_text("Template directory:")
            second.click_button(main, "Next >")
            main = second.wait_page_text(WAITING)
            self.assertEqual(held, wd.tree_state(target))
            second.click_button(main, "Cancel")
            main = second.wait_page_text(CANCELLED)
            second.click_button(main, "Finish")
            self.assertEqual(0, second.wait_exit(60))
            self.assertEqual(("cancelled", 0), (report_of(second)["result"],
                                                report_of(second)["installed"]))
            self.assertEqual(held, wd.tree_state(target))
            self.assertEqual(config, self.config_bytes())
            # A silent window run waits the same way, and installs once the
            # first has ended.
            third = self.start(["-S", "--json"])
            third.wait_page_text(WAITING)
        finally:
            hold.release()
        self.assertEqual(0, first.wait_exit(60))
        self.assertEqual(0, third.wait_exit(60))
        self.assertEqual(("installed", 0, 3), (report_of(third)["result"],
                                              report_of(third)["installed"],
                                              report_of(third)["kept"]))
        self.assert_installed(target, KIT_FILES)
        self.assertEqual([], leftovers(self.scratch))

    def test_two_free_running_runs_into_one_folder(self):
        # Two installations started together into one folder, several rounds,
        # the first one in the window or in text mode by turns: A installs
        # 3,000 files; B has the same names, newer, and a last entry that
        # fails (a file stands where its directory must go), so B always
        # rolls back. Whichever goes first, A installs every file of its own
        # and says so, and nothing of A's is lost to B's rollback.
        names = ["d%02d/f%04d.cfg" % (i % 30, i) for i in range(3000)]
        kits = {}
        for who, content, mtime in (("a", b"A's ", wd.KIT_TIME), ("b", b"B's ", NEW_TIME)):
            files = {name: (content + name.encode(), mtime) for name in names}
            if who == "b":
                files["zz/x.cfg"] = b"never"
            kits[who] = os.path.join(self.scratch.root, who)
            os.makedirs(kits[who])
            wd.make_kit(self.scratch, files, [("en", "Demo Pack", "Qarn Ltd", "")],
                        kit_path=os.path.join(kits[who], "tolm8.dkx"))
        target = os.path.join(self.scratch.root, "shared")
        for round in range(4):
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            with open(os.path.join(target, "zz"), "wb") as f:
                f.write(b"in the way\n")
            window = round % 2 == 1
            common = ["usecwd", "-S", "--json", "--target=" + target]
            a_args = common + ([] if window else ["--no-gui"])
            starts = [("a", a_args), ("b", common + ["--no-gui"])]
            if round >= 2:
                starts.reverse()
            runs = {who: self.start(args, cwd=kits[who]) for who, args in starts}
            self.assertEqual(0, runs["a"].wait_exit(120), round)
            self.assertEqual(1, runs["b"].wait_exit(120), round)
            a, b = report_of(runs["a"]), report_of(runs["b"])
            self.assertEqual(("installed", 3000, 0), (a["result"], a["installed"], a["kept"]),
                             round)
            self.assertEqual(("failed", 3), (b["result"], b["code"]), round)
            lost = [name for name in names
                    if not os.path.isfile(os.path.join(target, name))]
            self.assertEqual([], lost[:10], "round %d: %d files of A's lost" % (round, len(lost)))
            for name in names[::97]:
                with open(os.path.join(target, name), "rb") as f:
                    self.assertEqual(b"A's " + name.encode(), f.read(), name)
            self.assertEqual([], leftovers(self.scratch), round)

    def test_c_locale_keeps_names_apart(self):
        # Distinct names that narrow to the same "?" text in the C locale.
        files = {"шаблоны/отчёт.cfg": b"report\n", "шаблоны/пласт.cfg": b"layer\n"}
        wd.make_kit(self.scratch, files, [("ru", "Пакет", "Qarn", "шаблоны/отчёт.cfg")])
        target = self.scratch.default_templates()
        run = self.finish(["-S"], lang_env="C", extra_env={"LC_ALL": "C"})
        self.assertEqual(0, run.proc.returncode)
        self.assertEqual(sorted(files), sorted(
            os.path.relpath(os.path.join(d, n), target)
            for d, _, names in os.walk(target) for n in names))
        self.assert_installed(target, files)

        # The sample kit, with its Cyrillic directory and file names.
        shutil.rmtree(self.scratch.home)
        os.makedirs(self.scratch.home)
        shutil.copy2(os.path.join(os.environ["TOLM8_BIN_DIR"], "tolm8.dkx"), self.scratch.app)
        run = self.finish(["-S"], lang_env="C", extra_env={"LC_ALL": "C"})
        self.assertEqual(0, run.proc.returncode)
        self.assertTrue(os.path.isfile(os.path.join(target, "шаблоны/отчёт.cfg")),
                        sorted(os.listdir(target)))


if __name__ == "__main__":
    unittest.main()
