#!/usr/bin/env python3
"""The manual pages that help2man made in build/man/: each renders without
a warning, has the sections a reader looks for (EXIT STATUS one of them,
with the statuses of --help), a description that says more than its name
line, the date of the last commit, no path of the source tree, and
documents every option that its program's --help lists. One test class per
program of TOLM8_MAN_PAGES: ManPage_tolm8_kit for tolm8-kit.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

import packaging_support as ps

SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
            "FILES", "EXAMPLES", "SEE ALSO")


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

    def sections(self):
        """Heading -> text of each section of the rendered page."""
        parts = re.split(r"^([A-Z][A-Z ]+)$", self.rendered(), flags=re.M)
        return {parts[i]: parts[i + 1] for i in range(1, len(parts) - 1, 2)}

    def help_text(self):
        r = ps.run([os.path.join(ps.BIN, self.program), "--help"],
                   env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        self.assertEqual(0, r.returncode, r.stderr)
        return r.stdout

    def test_exit_status_is_a_section_with_the_statuses_of_the_help(self):
        block = self.help_text().split("\nExit status", 1)[1].split("\n\n", 1)[0]
        statuses = re.findall(r"^  (\d+) ", block, re.M)
        self.assertTrue(statuses)
        sections = self.sections()
        self.assertEqual(statuses, re.findall(r"^ {7}(\d+) ", sections["EXIT STATUS"], re.M))
        self.assertNotIn("Exit status", sections["OPTIONS"])

    def test_description_says_more_than_the_name_line(self):
        sections = self.sections()
        name = " ".join(sections["NAME"].split())
        description = " ".join(sections["DESCRIPTION"].split())
        self.assertGreater(len(description), 4 * len(name), description)
        # What the include file adds below a paragraph of the help is there
        # (help2man drops it when the paragraph is gone).
        with open(os.path.join(ps.SOURCE, "doc", self.program + ".h2m")) as f:
            added = re.findall(r"^/.*/\n\.PP\n(.*)\n", f.read(), re.M)
        self.assertTrue(added)
        for line in added:
            self.assertIn(" ".join(line.split()[:4]), description)

    def test_no_path_of_the_source_tree(self):
        text = self.rendered()
        self.assertEqual([], re.findall(r"\b(?:scripts|tools|tests|doc|app|packaging|build)/\S*",
                                        text))

    def test_dated_by_the_last_commit(self):
        # Made again from the same program, the page is the build's, byte
        # for byte; its date follows SOURCE_DATE_EPOCH, which the build
        # takes from the last commit.
        if not shutil.which("git") or ps.run(["git", "-C", ps.SOURCE, "log", "-1"]).returncode:
            self.skipTest("not a git checkout, or no git")
        scratch = tempfile.mkdtemp(prefix="tolm8-man-")
        self.addCleanup(shutil.rmtree, scratch, True)
        script = os.path.join(ps.SOURCE, "doc", "make-man-page.sh")
        with open(self.page) as f:
            built = f.read()
        name = re.search(r"^\.SH NAME\n%s \\- (.*)$" % re.escape(self.program), built, re.M)
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        for epoch, date in ((None, None), ("3456000", "February 1970")):
            page = os.path.join(scratch, "%s.%s.1" % (self.program, epoch))
            if epoch:
                env["SOURCE_DATE_EPOCH"] = epoch
            r = ps.run(["sh", script, os.path.join(ps.BIN, self.program), name.group(1),
                        os.path.join(ps.SOURCE, "doc", self.program + ".h2m"), page, ps.SOURCE],
                       env=env)
            self.assertEqual(0, r.returncode, r.stderr)
            with open(page) as f:
                made = f.read()
            if date:
                self.assertIn('"%s"' % date, made.split("\n", 2)[1])
            else:
                self.assertEqual(built, made)

    def test_every_option_of_the_help(self):
        options = set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", self.help_text()))
        self.assertTrue(options)
        # man renders hyphens as U+2010 where it may break a line; words here.
        text = self.rendered().replace("\u2010\n", "").replace("\u2010", "-")
        missing = sorted(o for o in options if not re.search(
            r"(?<![\w-])%s(?![\w-])" % re.escape(o), text))
        self.assertEqual([], missing)


class SetupPageChecks:
    """tolm8-setup(1) only."""

    def test_interrupted_installation_as_the_readme_says(self):
        # The same commands to put the originals back, the same leftovers.
        with open(os.path.join(ps.SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read().split("\n### If an installation was interrupted\n", 1)[1]
        readme = readme.split("\n#", 1)[0]
        page = self.sections()["IF AN INSTALLATION WAS INTERRUPTED"]
        commands = [line.strip() for line in readme.splitlines() if line.startswith("    ")]
        self.assertTrue(commands)
        self.assertEqual(commands, [line.strip() for line in page.splitlines()
                                    if line.startswith(" " * 14)])
        words = " ".join(page.split())
        for name in ("zqstpN", ".tolm8-part-XXXXXX", "$TMPDIR/tqx*", "tolm8-installer.XXXXXX"):
            self.assertIn(name, words)
        self.assertNotIn("interruption", words)


for _program in ps.MAN_PAGES:
    _name = "ManPage_" + _program.replace("-", "_")
    _bases = (SetupPageChecks,) if _program == "tolm8-setup" else ()
    globals()[_name] = type(_name, _bases + (ManPageChecks, unittest.TestCase),
                            {"program": _program})


if __name__ == "__main__":
    sys.exit(ps.main())
