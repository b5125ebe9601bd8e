#!/usr/bin/env python3
"""cmake --install into a scratch prefix: what lands where, and the
installed programs run from there, away from the build tree."""

import os
import shutil
import sys

import packaging_support as ps


class Install(ps.ScratchTestCase):
    def setUp(self):
        super().setUp()
        ps.need_tools(self, "cmake")
        self.prefix = os.path.join(self.scratch, "prefix")
        r = ps.run(["cmake", "--install", ps.BUILD, "--prefix", self.prefix])
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)

    def at(self, rel):
        return os.path.join(self.prefix, rel)

    def test_files_land_in_the_gnu_directories(self):
        files = [("bin/tolm8-setup", 0o755),
                 ("bin/tolm8-kit", 0o755),
                 ("share/tolm8-kit/make-installer.sh", 0o755),
                 ("share/tolm8-kit/installer-stub.sh", 0o644),
                 ("share/tolm8-kit/installer-header.sh", 0o644),
                 ("share/doc/tolm8-setup/README.md", 0o644),
                 ("share/doc/tolm8-setup/copyright", 0o644)]
        if shutil.which("help2man"):
            files += [("share/man/man1/%s.1.gz" % p, 0o644) for p in ps.MAN_PAGES]
        for rel, mode in files:
            path = self.at(rel)
            self.assertTrue(os.path.isfile(path), rel)
            self.assertEqual(mode, os.stat(path).st_mode & 0o7777, rel)
        with open(self.at("bin/tolm8-setup"), "rb") as f:
            self.assertEqual(b"\x7fELF", f.read(4))
        # The Debian documents belong to the packages only.
        self.assertFalse(os.path.exists(self.at("share/doc/tolm8-setup/changelog.Debian.gz")))
        self.assertFalse(os.path.exists(self.at("share/doc/tolm8-kit")))

    def test_installed_programs_run_from_the_prefix(self):
        # No DISPLAY: --help and --version need no window.
        env = {"PATH": "/usr/bin:/bin", "TMPDIR": self.scratch, "LANG": "C.UTF-8"}
        kit = os.path.join(ps.BIN, "tolm8.dkx")
        cases = (
            (["bin/tolm8-setup", "--help"], "Usage: tolm8-setup [usecwd] [-S] [-L<code>]"),
            (["bin/tolm8-setup", "--version"], "tolm8-setup %s\n" % ps.VERSION),
            (["bin/tolm8-kit", "--help"], "Usage: tolm8-kit create"),
            (["bin/tolm8-kit", "--version"], "tolm8-kit (tolm8-setup) %s\n" % ps.VERSION),
            (["bin/tolm8-kit", "check", kit], "%s: ok, 3 descriptions" % kit),
        )
        for args, want in cases:
            r = ps.run([self.at(args[0])] + args[1:], env=env, cwd=self.scratch)
            self.assertEqual(0, r.returncode, "%s: %s" % (args, r.stderr))
            self.assertIn(want, r.stdout, args)
            if args[1] == "--version":
                self.assert_gnu_version(r.stdout)
        self.assertEqual([], [n for n in os.listdir(self.scratch) if n.startswith("tq")],
                         "scratch files left in TMPDIR")

    def test_installed_make_installer_wraps_the_installed_wizard(self):
        # Away from the source tree, with the wizard and the kit tool found
        # on PATH, as with the packages installed.
        ps.need_tools(self, "makeself")
        env = {"PATH": self.at("bin") + ":/usr/bin:/bin", "TMPDIR": self.scratch,
               "LANG": "C.UTF-8"}
        out = os.path.join(self.scratch, "sample-installer.run")
        r = ps.run([self.at("share/tolm8-kit/make-installer.sh"), os.path.join(ps.BIN, "tolm8.dkx"),
                    out], env=env, cwd=self.scratch)
        self.assertEqual(0, r.returncode, r.stderr)
        r = ps.run([out, "--list"], env=env)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(["./tolm8-setup", "./tolm8.dkx"],
                         sorted(line.split()[-1] for line in r.stdout.splitlines()))

    def assert_gnu_version(self, text):
        """--version in the GNU form: name and version, a copyright line
        whose holder is the one of LICENSE, the licence in one line, and
        the free-software and warranty lines."""
        lines = text.splitlines()
        self.assertEqual(5, len(lines), text)
        with open(os.path.join(ps.SOURCE, "LICENSE")) as f:
            licence = f.read()
        self.assertTrue(licence.startswith("MIT License\n"))
        holder = lines[1].replace("Copyright (C) ", "Copyright (c) ", 1)
        self.assertTrue(lines[1].startswith("Copyright (C) 2"), lines[1])
        self.assertIn("\n%s\n" % holder, licence)
        self.assertRegex(lines[2], r"^License MIT: .*<https://\S+>\.$")
        self.assertEqual(["This is free software: you are free to change and redistribute it.",
                          "There is NO WARRANTY, to the extent permitted by law."], lines[3:])

    def test_man_finds_the_installed_pages(self):
        ps.need_tools(self, "man", "help2man")
        self.assertEqual(["tolm8-setup", "tolm8-kit"], ps.MAN_PAGES)
        for program in ps.MAN_PAGES:
            r = ps.run(["man", "-w", program],
                       env={"PATH": "/usr/bin:/bin", "MANPATH": self.at("share/man")})
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertEqual(self.at("share/man/man1/%s.1.gz" % program), r.stdout.strip())


if __name__ == "__main__":
    sys.exit(ps.main())
