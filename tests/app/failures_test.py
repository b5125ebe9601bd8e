"""End-to-end tests of what the built tolm8-setup says when something fails
for real: a folder the user may not write (the program run as uid 65534), a
read-only or a full file system (tmpfs mounts in a private mount namespace),
a file on the way, names and paths too long, a damaged kit; and what the
directory page refuses and accepts. Each front end (the window under Xvfb,
the text mode, --json) gives the specified code and status, the reason, the
path and the line in the chosen language, and the templates folder is left
as it was.

Run by CTest one test at a time:
    python3 -m unittest -v failures_test.DirectoryPage.test_refused_and_accepted
"""

import ctypes
import json
import os
import shutil
import subprocess
import unittest
import zlib

import wizard_driver as wd

NOBODY = 65534
CLONE_NEWNS = 0x00020000
EMPTY_TARGET = "Specify correct path to template directory."
KIT_FILES = {"a.txt": b"a\n", "z/c.txt": b"c\n"}
DESCRIPTIONS = [("en", "Demo Pack", "Qarn Ltd", "")]


def running_as_root():
    return os.geteuid() == 0


def as_nobody():
    """In the child: the unprivileged user and group, no others."""
    os.setgroups([])
    os.setresgid(NOBODY, NOBODY, NOBODY)
    os.setresuid(NOBODY, NOBODY, NOBODY)


_private_mounts = None


def private_mounts():
    """Enters a mount namespace of this test process (and its children)
    once; None when it worked, else why not."""
    global _private_mounts
    if _private_mounts is None:
        if not running_as_root():
            _private_mounts = "needs root for a private mount namespace"
        else:
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.unshare(CLONE_NEWNS) != 0:
                _private_mounts = "unshare: " + os.strerror(ctypes.get_errno())
            else:
                done = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True,
                                      text=True)
                _private_mounts = "" if done.returncode == 0 else done.stderr.strip()
    return _private_mounts or None


def mount_tmpfs(path, size, read_only=False):
    os.makedirs(path, exist_ok=True)
    options = "size=%d,mode=1777" % size
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tolm8-test", path], check=True)
    return path


def remount_read_only(path):
    subprocess.run(["mount", "-o", "remount,ro", path], check=True)


def shown(path):
    """|path| as a window shows it: a long one as its two ends."""
    return path if len(path) <= 160 else path[:80] + "\u2026" + path[-80:]


def shown_line(line, path):
    """|line| as a window shows it, its path by its two ends when long."""
    return line.replace(path, shown(path))


def report_of(run):
    lines = run.stdout_text().splitlines()
    if len(lines) != 1:
        raise AssertionError("expected one JSON line, got %r" % lines)
    return json.loads(lines[0])


class Base(wd.ProgramTestCase):
    def share_with_nobody(self):
        """As root, the scratch folders the program needs become the
        unprivileged user's; the preexec function that drops to it, or None
        when the tests do not run as root."""
        if not running_as_root():
            return None
        os.chmod(self.scratch.root, 0o1777)
        for d in (self.scratch.home, self.scratch.tmp):
            os.chown(d, NOBODY, NOBODY)
        return as_nobody

    def configure(self, *dirs):
        path = self.scratch.config_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            for d in dirs:
                f.write("ConfigurationTemplatesLocation=%s\n" % d)

    def config_lines(self):
        try:
            with open(self.scratch.config_path(), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return None


INSTALL_ERROR = {"en": "Installation error", "de": "Installationsfehler"}
ERROR_PAGE = {"en": "An error occurred during the installation process. Installation canceled. "
                    "Template directory has not been changed.",
              "de": "Während der Installation ist ein Fehler aufgetreten. Die Installation wurde "
                    "abgebrochen. Das Vorlagenverzeichnis wurde nicht geändert."}
# The line of each operation and the words of each reason, as the tables of
# the two languages tested say them.
LINES = {
    "en": {"create-folder": "Cannot create the folder %s: %s.",
           "create-file": "Cannot create the file %s: %s.",
           "write-file": "Cannot write the file %s: %s."},
    "de": {"create-folder": "Das Verzeichnis %s kann nicht erstellt werden: %s.",
           "create-file": "Die Datei %s kann nicht erstellt werden: %s.",
           "write-file": "Die Datei %s kann nicht geschrieben werden: %s."},
}
REASONS = {
    "en": {"permission-denied": "permission denied", "read-only": "the file system is read-only",
           "no-space": "no space left on the device",
           "not-a-directory": "a file stands where a folder is needed",
           "name-too-long": "the name is too long"},
    "de": {"permission-denied": "Zugriff verweigert", "read-only": "das Dateisystem ist schreibgeschützt",
           "no-space": "auf dem Gerät ist kein Speicherplatz mehr frei",
           "not-a-directory": "wo ein Verzeichnis nötig ist, steht eine Datei",
           "name-too-long": "der Name ist zu lang"},
}
DAMAGED = {"en": "Distribution kit file tolm8.dkx corrupted or not designed for this installation "
                 "program.",
           "de": "Die Distributionsdatei tolm8.dkx ist beschädigt oder nicht für dieses "
                 "Installationsprogramm bestimmt."}
KIT_LINE = {"en": "Path of the distribution kit file: ", "de": "Pfad der Distributionsdatei: "}
DAMAGED_ENTRY = {"en": "The data of the distribution kit are damaged at the entry %s.",
                 "de": "Die Daten der Distributionsdatei sind beim Eintrag %s beschädigt."}
ERRNOS = {"permission-denied": 13, "read-only": 30, "no-space": 28, "not-a-directory": 17,
          "name-too-long": 36}


class FailureTable(Base):
    """Real failures in the text mode with --json; the window's twin below
    runs the same table in German."""

    def target(self):
        """The templates folder of a run, the unprivileged user's."""
        target = os.path.join(self.scratch.root, "t")
        os.makedirs(target, exist_ok=True)
        if running_as_root():
            os.chown(target, NOBODY, NOBODY)
        return target

    def conditions(self):
        """(what, kit files (name, bytes), the path the failure names, code,
        operation, reason) for each condition, each prepared below the
        target by a function of its own; a condition that cannot be made
        here is left out with the reason printed."""
        target = self.target()
        sub = os.path.join(target, "sub")
        deep = "/".join(["d" * 200] * 22)   # 4,421 bytes, over PATH_MAX
        rows = []

        def unwritable():
            os.makedirs(sub)
            os.chmod(sub, 0o755 if running_as_root() else 0o555)
        rows.append(("a folder the user may not write", unwritable,
                     [("a.txt", b"a\n"), ("sub/b.txt", b"b\n")], os.path.join(sub, "b.txt"), 87,
                     "create-file", "permission-denied"))

        def read_only():
            mount_tmpfs(sub, 1 << 20)
            remount_read_only(sub)
        def full():
            mount_tmpfs(sub, 64 * 1024)
        why = private_mounts()
        if why:
            print("read-only and full file systems left out: " + why)
        else:
            rows.append(("a read-only file system", read_only,
                         [("a.txt", b"a\n"), ("sub/b.txt", b"b\n")], os.path.join(sub, "b.txt"),
                         87, "create-file", "read-only"))
            rows.append(("a full file system", full,
                         [("a.txt", b"a\n"), ("sub/big.bin", os.urandom(256 * 1024))],
                         os.path.join(sub, "big.bin"), 87, "write-file", "no-space"))

        def file_on_the_way():
            with open(sub, "wb") as f:
                f.write(b"in the way\n")
        rows.append(("a file on the way", file_on_the_way,
                     [("a.txt", b"a\n"), ("sub/b.txt", b"b\n")], sub, 3, "create-folder",
                     "not-a-directory"))
        # Names beyond the system's limits are refused before anything is
        # done for them.
        rows.append(("a name of 300 bytes", lambda: None,
                     [("a.txt", b"a\n"), ("n" * 300 + "/b.txt", b"b\n")],
                     os.path.join(target, "n" * 300, "b.txt"), 87, "create-file",
                     "name-too-long"))
        rows.append(("a path longer than PATH_MAX", lambda: None,
                     [("a.txt", b"a\n"), (deep + "/b.txt", b"b\n")],
                     os.path.join(target, deep, "b.txt"), 87, "create-file", "name-too-long"))
        return target, rows

    def run_rows(self, window):
        drop = self.share_with_nobody()
        target, rows = self.conditions()
        lang = "de" if window else "en"
        for what, prepare, files, path, code, operation, reason in rows:
            with self.subTest(what):
                for name in os.listdir(target):
                    full = os.path.join(target, name)
                    subprocess.run(["umount", "-l", full], capture_output=True)
                    if os.path.isdir(full):
                        shutil.rmtree(full)
                    else:
                        os.remove(full)
                prepare()
                with open(os.path.join(self.scratch.app, "tolm8.dkx"), "wb") as f:
                    f.write(wd.kit_bytes(DESCRIPTIONS, [(n, b, wd.KIT_TIME) for n, b in files]))
                before = wd.tree_state(target)
                args = ["--json", "--target=" + target]
                args += ["-Lde", "--exit-status"] if window else ["--no-gui"]
                run = self.start(args, preexec=drop)
                if window:
                    # Through the pages as a user goes: the target is on the
                    # directory page already. The box comes first, the error
                    # page once it is closed.
                    main = run.wait_page_text("Willkommen beim Installationsprogramm")
                    run.click_button(main, "Weiter >")
                    main = run.wait_page_text("Vorlagenverzeichnis:")
                    run.click_button(main, "Weiter >")
                    box = run.wait_message_box(60)
                    box_text = run.texts(box)[0]
                    run.click_button(box, "OK")
                    main = run.wait_page_text(ERROR_PAGE[lang])
                    page_text = [x["text"] for x in main["widgets"]
                                 if ERROR_PAGE[lang] in x.get("text", "")][0]
                    run.click_button(main, "Fertigstellen")
                self.assertEqual(1, run.wait_exit(120))
                report = report_of(run)
                detail = report["detail"]
                line = LINES[lang][operation] % (path, REASONS[lang][reason])
                self.assertEqual((1, "failed", code), (report["status"], report["result"],
                                                       report["code"]))
                self.assertEqual({"operation": operation, "path": path, "reason": reason,
                                  "errno": ERRNOS[reason], "text": line}, detail)
                if window:
                    shown = shown_line(line, path)
                    self.assertEqual(INSTALL_ERROR[lang] + "\n" + shown, box_text)
                    self.assertEqual(ERROR_PAGE[lang] + "\n\n" + shown, page_text)
                else:
                    self.assertEqual("tolm8-setup: %s\ntolm8-setup: %s\n"
                                     % (INSTALL_ERROR[lang], line), run.stderr_text())
                self.assertEqual(before, wd.tree_state(target), "the tree as it was")
                self.assertIsNone(self.config_lines(), "nothing recorded")

    def damaged_kit(self):
        """A kit whose last entry's data end past the kit, as a cut copy
        leaves it: refused when it is opened, before anything is done."""
        packed = wd.kit_bytes(DESCRIPTIONS, [("a.txt", b"a\n", wd.KIT_TIME),
                                             ("b.txt", b"bbbb\n", wd.KIT_TIME)])
        unpacked = zlib.decompressobj(-15).decompress(packed)[:-2]
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        kit = os.path.join(self.scratch.app, "tolm8.dkx")
        with open(kit, "wb") as f:
            f.write(packer.compress(unpacked) + packer.flush())
        return kit

    def run_damaged(self, window):
        drop = self.share_with_nobody()
        target = self.target()
        kit = self.damaged_kit()
        before = wd.tree_state(target)
        lang = "de" if window else "en"
        line = DAMAGED_ENTRY[lang] % "b.txt"
        args = ["--json", "--target=" + target]
        args += ["-Lde", "--exit-status"] if window else ["--no-gui"]
        run = self.start(args, preexec=drop)
        if window:
            box = run.wait_message_box(60)
            self.assertEqual("%s\n%s%s\n%s" % (DAMAGED[lang], KIT_LINE[lang], kit, line),
                             run.texts(box)[0])
            self.assertIsNone(run.main_window(), "refused before the wizard starts")
            run.click_button(box, "OK")
        else:
            self.assertEqual(2, run.wait_exit(60))
            self.assertEqual("tolm8-setup: %s\ntolm8-setup: %s%s\ntolm8-setup: %s\n"
                             % (DAMAGED[lang], KIT_LINE[lang], kit, line), run.stderr_text())
        self.assertEqual(2, run.wait_exit(60))
        report = report_of(run)
        self.assertEqual((2, "no-kit", 13), (report["status"], report["result"], report["code"]))
        self.assertEqual({"operation": "read-kit", "path": kit, "reason": "damaged-kit",
                          "errno": None, "text": line}, report["detail"])
        self.assertEqual(before, wd.tree_state(target))
        self.assertEqual([], os.listdir(self.scratch.tmp), "nothing unpacked left")

    def test_text_mode_and_json(self):
        self.run_rows(window=False)
        self.run_damaged(window=False)


class FailureTableInTheWindow(FailureTable):
    window = True

    def test_window_in_german(self):
        self.run_rows(window=True)
        self.run_damaged(window=True)


class DirectoryPage(Base):
    """Next on the directory page, typed as a user types."""
    window = True

    def to_directory_page(self, run):
        main = run.wait_page_text("Welcome to the product installation program ")
        run.click_button(main, "Next >")
        return run.wait_page_text("Template directory:")

    def test_refused_and_accepted(self):
        drop = self.share_with_nobody()
        wd.make_kit(self.scratch, KIT_FILES, DESCRIPTIONS)
        with open(os.path.join(self.scratch.root, "file"), "wb") as f:
            f.write(b"in the way\n")
        locked = os.path.join(self.scratch.root, "locked")
        os.makedirs(locked)
        # Root's folder, or without root the user's own taken away.
        os.chmod(locked, 0o755 if drop else 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        work = os.path.join(self.scratch.root, "work")
        os.makedirs(work)
        if drop:
            os.chown(work, NOBODY, NOBODY)
        long_name = "n" * 300

        # Refused: the page stays, with the message; the entry keeps the text
        # and has the focus; nothing is made or recorded. One run for all.
        refused = (
            ("   ", EMPTY_TARGET),
            (os.path.join(self.scratch.root, "file/t"),
             "Cannot create the folder %s: a file stands where a folder is needed."
             % os.path.join(self.scratch.root, "file")),
            (os.path.join(locked, "t"),
             "Cannot create the folder %s: permission denied." % os.path.join(locked, "t")),
            (os.path.join(self.scratch.root, long_name, "t"),
             "Cannot create the folder %s: the name is too long."
             % shown(os.path.join(self.scratch.root, long_name))),
        )
        run = self.start(["--exit-status", "--json"], cwd=work, preexec=drop)
        page = self.to_directory_page(run)
        for typed, message in refused:
            run.type_into_entry(page, typed)
            run.click_button(page, "Next >")
            box = run.wait_message_box()
            self.assertIn(message, run.texts(box), typed)
            run.click_button(box, "OK")
            wd.wait_for(lambda: run.message_box() is None, 20, "the box to close")
            page = run.wait_page_text("Template directory:")
            entry = run.entry(page)
            self.assertEqual((typed, True), (entry["text"], entry["focus"]), typed)
        run.click_button(page, "Cancel")
        run.click_button(run.wait_message_box(), "Yes")
        self.assertEqual(1, run.wait_exit(60))
        self.assertEqual("cancelled", report_of(run)["result"])
        self.assertEqual([], os.listdir(locked))
        self.assertFalse(os.path.exists(os.path.join(work, "   ")))
        self.assertIsNone(self.config_lines(), "nothing recorded")

        # Accepted: the absolute path is installed into and recorded.
        accepted = (("rel/t", os.path.join(work, "rel/t")),
                    ("~/x", os.path.join(self.scratch.home, "x")),
                    (os.path.join(work, "new/t"), os.path.join(work, "new/t")))
        for typed, where in accepted:
            run = self.start(["--exit-status", "--json"], cwd=work, preexec=drop)
            page = self.to_directory_page(run)
            run.type_into_entry(page, typed)
            run.click_button(page, "Next >")
            main = run.wait_page_text("Configuration installed successfully.")
            run.click_button(main, "Finish")
            self.assertEqual(0, run.wait_exit(60), typed)
            with open(os.path.join(where, "z/c.txt"), "rb") as f:
                self.assertEqual(b"c\n", f.read(), typed)
            self.assertEqual("ConfigurationTemplatesLocation=" + where, self.config_lines()[0])
            self.assertEqual(where, report_of(run)["target"])


if __name__ == "__main__":
    unittest.main()
