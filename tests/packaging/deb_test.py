#!/usr/bin/env python3
"""The Debian package that cpack makes from the build: its metadata, its
files and their owners and modes, stripped programs, and lintian's verdict.
"""

import glob
import gzip
import os
import re
import shutil
import sys
import tempfile
import unittest

import packaging_support as ps

# The lintian warnings the README accepts, each with its reason there.
ACCEPTED_WARNINGS = {
    # The package is not meant for the Debian archive: no ITP bug to close.
    "initial-upload-closes-no-bugs",
}

MAINTAINER = re.compile(r"^tolm8-setup maintainers <[^<>@\s]+@[^<>@\s]+>$")


class DebianPackage(unittest.TestCase):
    """One package, made once for all the checks below."""

    @classmethod
    def setUpClass(cls):
        if ps.SANITIZED:
            raise unittest.SkipTest("an instrumented build is not packaged")
        ps.need_tools(cls, "cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "file")
        cls.scratch = tempfile.mkdtemp(prefix="tolm8-deb-")
        r = ps.run(["cpack", "-G", "DEB", "--config",
                    os.path.join(ps.BUILD, "CPackConfig.cmake"), "-B", cls.scratch])
        if r.returncode != 0:
            shutil.rmtree(cls.scratch, True)
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        cls.debs = glob.glob(os.path.join(cls.scratch, "*.deb"))
        cls.deb = cls.debs[0] if cls.debs else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def test_one_package_named_as_debian_names_it(self):
        self.assertEqual(1, len(self.debs), self.debs)
        arch = ps.run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual("tolm8-setup_%s-1_%s.deb" % (ps.VERSION, arch), os.path.basename(self.deb))

    def field(self, name):
        r = ps.run(["dpkg-deb", "--field", self.deb, name])
        self.assertEqual(0, r.returncode, r.stderr)
        return r.stdout.strip()

    def test_metadata(self):
        arch = ps.run(["dpkg", "--print-architecture"]).stdout.strip()
        for name, want in (("Package", "tolm8-setup"), ("Version", ps.VERSION + "-1"),
                           ("Architecture", arch), ("Section", "utils"),
                           ("Priority", "optional"), ("Recommends", "xdg-utils")):
            self.assertEqual(want, self.field(name), name)
        self.assertRegex(self.field("Maintainer"), MAINTAINER)
        summary, _, long_text = self.field("Description").partition("\n")
        self.assertTrue(summary and len(summary) < 80, summary)
        self.assertIn("tolm8-kit", long_text)
        # dpkg-shlibdeps found the libraries both programs link.
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for library in ("libc6", "libstdc++6", "libgtk2.0-0", "libglib2.0-0", "zlib1g"):
            self.assertIn(library, depends)

    def test_files_owners_and_modes(self):
        r = ps.run(["dpkg-deb", "--contents", self.deb])
        self.assertEqual(0, r.returncode, r.stderr)
        entries = {}
        for line in r.stdout.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path] = (mode, owner)
        doc = "./usr/share/doc/tolm8-setup/"
        want = {"./usr/bin/tolm8-setup": "-rwxr-xr-x", "./usr/bin/tolm8-kit": "-rwxr-xr-x",
                doc + "copyright": "-rw-r--r--", doc + "changelog.Debian.gz": "-rw-r--r--",
                doc + "README.md": "-rw-r--r--"}
        want.update({"./usr/share/man/man1/%s.1.gz" % p: "-rw-r--r--" for p in ps.MAN_PAGES})
        for path, mode in want.items():
            self.assertIn(path, entries)
            self.assertEqual(mode, entries[path][0], path)
        for path, (mode, owner) in entries.items():
            self.assertEqual("root/root", owner, path)
            self.assertTrue(path.startswith("./usr/"), path)
            if mode.startswith("d"):
                self.assertEqual("drwxr-xr-x", mode, path)

    def test_contents_read_well(self):
        root = tempfile.mkdtemp(prefix="tolm8-deb-root-")
        self.addCleanup(shutil.rmtree, root, True)
        r = ps.run(["dpkg-deb", "--extract", self.deb, root])
        self.assertEqual(0, r.returncode, r.stderr)
        for program in ("tolm8-setup", "tolm8-kit"):
            r = ps.run(["file", "-b", os.path.join(root, "usr/bin", program)])
            self.assertIn("ELF", r.stdout, program)
            self.assertRegex(r.stdout, r", stripped", program)
        doc = os.path.join(root, "usr/share/doc/tolm8-setup")
        with gzip.open(os.path.join(doc, "changelog.Debian.gz"), "rt") as f:
            top = f.readline()
        self.assertTrue(top.startswith("tolm8-setup (%s) " % self.field("Version")), top)
        with open(os.path.join(doc, "copyright")) as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright 2026 the tolm8-setup developers", copyright_text)

    def test_lintian_finds_no_error_and_only_accepted_warnings(self):
        r = ps.run(["lintian", "--tag-display-limit", "0", self.deb])
        print(r.stdout)
        tags = re.findall(r"^([EW]): tolm8-setup: (\S+)", r.stdout, re.M)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertEqual([], [t for kind, t in tags if kind == "E"], r.stdout)
        self.assertEqual([], [t for kind, t in tags if kind == "W" and t not in ACCEPTED_WARNINGS],
                         "warnings the README does not accept")


if __name__ == "__main__":
    sys.exit(ps.main())
