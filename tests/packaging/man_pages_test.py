#!/usr/bin/env python3
"""The manual pages that help2man made in build/man/: each renders without
a warning, has the sections a reader looks for, and documents every option
that its program's --help lists. One test class per program of
TOLM8_MAN_PAGES: ManPage_tolm8_kit for tolm8-kit.
"""

import os
import re
import sys
import unittest

import packaging_support as ps

SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
            "EXAMPLES", "SEE ALSO")


class ManPageChecks:
    program = None

    def setUp(self):
        ps.need_tools(self, "help2man", "groff", "man")
        self.page = os.path.join(ps.BUILD, "man", self.program + ".1")
        self.assertTrue(os.path.isfile(self.page), self.page + " was not made")

    def test_renders_without_warnings(self):
        r = ps.run(["groff", "-man", "-ww", "-z", self.page])
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("", r.stderr)
        r = ps.run(["man", "--warnings", "-l", self.page],
                   env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("", r.stderr)

    def rendered(self):
        r = ps.run(["man", "-l", self.page],
                   env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "MANWIDTH": "200",
                        "MAN_KEEP_FORMATTING": ""})
        self.assertEqual(0, r.returncode, r.stderr)
        return r.stdout

    def test_sections_and_version(self):
        text = self.rendered()
        headings = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
        for section in SECTIONS:
            self.assertIn(section, headings)
        with open(self.page) as f:
            header = next(line for line in f if line.startswith(".TH"))
        self.assertIn('"tolm8-setup %s"' % ps.VERSION, header)

    def test_every_option_of_the_help(self):
        r = ps.run([os.path.join(ps.BIN, self.program), "--help"],
                   env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        self.assertEqual(0, r.returncode, r.stderr)
        options = set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", r.stdout))
        self.assertTrue(options)
        # man renders hyphens as U+2010 where it may break a line; words here.
        text = self.rendered().replace("\u2010\n", "").replace("\u2010", "-")
        missing = sorted(o for o in options if not re.search(
            r"(?<![\w-])%s(?![\w-])" % re.escape(o), text))
        self.assertEqual([], missing)


for _program in ps.MAN_PAGES:
    _name = "ManPage_" + _program.replace("-", "_")
    globals()[_name] = type(_name, (ManPageChecks, unittest.TestCase), {"program": _program})


if __name__ == "__main__":
    sys.exit(ps.main())
