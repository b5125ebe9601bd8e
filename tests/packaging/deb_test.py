#!/usr/bin/env python3
"""The Debian packages that cpack makes from the build, tolm8-setup (the
wizard) and tolm8-kit (the kit tool, without GTK): their metadata, their
files and their owners and modes, stripped and hardened programs, lintian's
verdict, and the same packages, byte for byte, from a second build of the
same sources in another folder.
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
    # The packages are not meant for the Debian archive: no ITP bug to close.
    "initial-upload-closes-no-bugs",
}

MAINTAINER = re.compile(r"^tolm8-setup maintainers <[^<>@\s]+@[^<>@\s]+>$")
PACKAGES = ("tolm8-setup", "tolm8-kit")
# Libraries of the window, which the kit tool must not pull in.
GUI_LIBRARIES = ("libgtk2.0-0", "libgdk-pixbuf-2.0-0", "libpango-1.0-0", "libx11-6")


def make_packages(build, out):
    """cpack's packages of |build| in |out|: package name -> path."""
    r = ps.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                "-B", out])
    if r.returncode != 0:
        raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
    return {os.path.basename(p).split("_")[0]: p for p in glob.glob(os.path.join(out, "*.deb"))}


def need_packaging_tools(case):
    if ps.SANITIZED:
        raise unittest.SkipTest("an instrumented build is not packaged")
    ps.need_tools(case, "cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "file")


class DebianPackages(unittest.TestCase):
    """The two packages, made once for all the checks below."""

    @classmethod
    def setUpClass(cls):
        need_packaging_tools(cls)
        cls.scratch = tempfile.mkdtemp(prefix="tolm8-deb-")
        try:
            cls.debs = make_packages(ps.BUILD, cls.scratch)
        except AssertionError:
            shutil.rmtree(cls.scratch, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def field(self, package, name):
        r = ps.run(["dpkg-deb", "--field", self.debs[package], name])
        self.assertEqual(0, r.returncode, r.stderr)
        return r.stdout.strip()

    def test_two_packages_named_as_debian_names_them(self):
        arch = ps.run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(sorted(PACKAGES), sorted(self.debs))
        for package, path in self.debs.items():
            self.assertEqual("%s_%s-1_%s.deb" % (package, ps.VERSION, arch), os.path.basename(path))

    def test_metadata(self):
        arch = ps.run(["dpkg", "--print-architecture"]).stdout.strip()
        for package in PACKAGES:
            for name, want in (("Package", package), ("Source", "tolm8-setup"),
                               ("Version", ps.VERSION + "-1"), ("Architecture", arch),
                               ("Section", "utils"), ("Priority", "optional")):
                self.assertEqual(want, self.field(package, name), (package, name))
            self.assertRegex(self.field(package, "Maintainer"), MAINTAINER)
            summary, _, long_text = self.field(package, "Description").partition("\n")
            self.assertTrue(summary and len(summary) < 80, summary)
            self.assertIn("tolm8-kit" if package == "tolm8-setup" else "tolm8-setup", long_text)
        # dpkg-shlibdeps found the libraries each program links, and the
        # kit tool needs none of the window's.
        depends = {p: [d.split()[0] for d in self.field(p, "Depends").split(", ")]
                   for p in PACKAGES}
        for library in ("libc6", "libstdc++6", "libglib2.0-0", "zlib1g", "libdeflate0"):
            self.assertIn(library, depends["tolm8-setup"])
            self.assertIn(library, depends["tolm8-kit"])
        for library in GUI_LIBRARIES:
            self.assertIn(library, depends["tolm8-setup"])
            self.assertNotIn(library, depends["tolm8-kit"])
        self.assertEqual("xdg-utils", self.field("tolm8-setup", "Recommends"))
        self.assertIn("makeself", self.field("tolm8-kit", "Suggests").split(", "))

    def contents(self, package):
        r = ps.run(["dpkg-deb", "--contents", self.debs[package]])
        self.assertEqual(0, r.returncode, r.stderr)
        entries = {}
        for line in r.stdout.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path] = (mode, owner)
        return entries

    def test_files_owners_and_modes(self):
        want = {
            "tolm8-setup": {"./usr/bin/tolm8-setup": "-rwxr-xr-x"},
            "tolm8-kit": {"./usr/bin/tolm8-kit": "-rwxr-xr-x",
                          "./usr/share/tolm8-kit/make-installer.sh": "-rwxr-xr-x",
                          "./usr/share/tolm8-kit/installer-stub.sh": "-rw-r--r--",
                          "./usr/share/tolm8-kit/installer-header.sh": "-rw-r--r--"},
        }
        for package in PACKAGES:
            doc = "./usr/share/doc/%s/" % package
            files = dict(want[package])
            files.update({doc + name: "-rw-r--r--"
                          for name in ("copyright", "changelog.Debian.gz", "README.md.gz")})
            if package in ps.MAN_PAGES:
                files["./usr/share/man/man1/%s.1.gz" % package] = "-rw-r--r--"
            entries = self.contents(package)
            regular = {p: m for p, (m, _) in entries.items() if not m.startswith("d")}
            self.assertEqual(files, regular, package)
            for path, (mode, owner) in entries.items():
                self.assertEqual("root/root", owner, path)
                self.assertTrue(path.startswith("./usr/"), path)
                if mode.startswith("d"):
                    self.assertEqual("drwxr-xr-x", mode, path)

    def test_contents_read_well(self):
        for package in PACKAGES:
            root = tempfile.mkdtemp(prefix="tolm8-deb-root-")
            self.addCleanup(shutil.rmtree, root, True)
            r = ps.run(["dpkg-deb", "--extract", self.debs[package], root])
            self.assertEqual(0, r.returncode, r.stderr)
            r = ps.run(["file", "-b", os.path.join(root, "usr/bin", package)])
            self.assertIn("ELF", r.stdout, package)
            self.assertRegex(r.stdout, r", stripped", package)
            doc = os.path.join(root, "usr/share/doc", package)
            with gzip.open(os.path.join(doc, "changelog.Debian.gz"), "rt") as f:
                top = f.readline()
            self.assertTrue(top.startswith("tolm8-setup (%s) " % self.field(package, "Version")),
                            top)
            with gzip.open(os.path.join(doc, "README.md.gz"), "rt", encoding="utf-8") as f:
                self.assertTrue(f.readline().startswith("# tolm8-setup"))
            with open(os.path.join(doc, "copyright")) as f:
                copyright_text = f.read()
            self.assertTrue(copyright_text.startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
            self.assertIn("Copyright 2026 the tolm8-setup developers", copyright_text)
            self.assertIn("\nLicense: Expat\n Permission is hereby granted", copyright_text)

    def test_lintian_finds_no_error_no_hardening_tag_and_only_accepted_warnings(self):
        # -I shows the informational tags too, where lintian puts the
        # hardening ones.
        r = ps.run(["lintian", "-I", "--tag-display-limit", "0"] + sorted(self.debs.values()))
        print(r.stdout)
        tags = re.findall(r"^([EWI]): (tolm8-\w+): (\S+)", r.stdout, re.M)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertEqual([], [t for kind, _, t in tags if kind == "E"], r.stdout)
        self.assertEqual([], [t for _, _, t in tags if t.startswith("hardening-")], r.stdout)
        self.assertEqual([], [t for kind, _, t in tags if kind == "W" and t not in ACCEPTED_WARNINGS],
                         "warnings the README does not accept")


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


class DebianPackagesReproducible(unittest.TestCase):
    def test_a_second_build_elsewhere_gives_the_same_packages(self):
        need_packaging_tools(self)
        ps.need_tools(self, "cmake")
        scratch = tempfile.mkdtemp(prefix="tolm8-deb-again-")
        self.addCleanup(shutil.rmtree, scratch, True)
        first = make_packages(ps.BUILD, os.path.join(scratch, "first"))
        # The same configuration as the build's, the programs alone, in a
        # folder of another name and depth.
        again = os.path.join(scratch, "a", "second-build")
        settings = ["-D%s=%s" % (name, cache_value(ps.BUILD, name)) for name in (
            "CMAKE_BUILD_TYPE", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_C_FLAGS",
            "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS")]
        r = ps.run(["cmake", "-S", ps.SOURCE, "-B", again, "-DTOLM8_BUILD_TESTS=OFF",
                    "-DTOLM8_BUILD_BENCH=OFF"] + settings)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        jobs = str(min(4, os.cpu_count() or 1))
        r = ps.run(["cmake", "--build", again, "-j", jobs], timeout=1200)
        self.assertEqual(0, r.returncode, r.stdout[-3000:] + r.stderr)
        second = make_packages(again, os.path.join(scratch, "second"))
        self.assertEqual(sorted(PACKAGES), sorted(second))
        for package in PACKAGES:
            with open(first[package], "rb") as a, open(second[package], "rb") as b:
                self.assertTrue(a.read() == b.read(), "%s differs between the builds" % package)


if __name__ == "__main__":
    sys.exit(ps.main())
