"""What the packaging tests share: the paths CTest hands them, running a
command with its output kept, and a main that tells CTest about skips.

CTest sets TOLM8_BUILD_DIR, TOLM8_SOURCE_DIR, TOLM8_BIN_DIR and
TOLM8_VERSION (the project version), TOLM8_MAN_PAGES (the programs with a
manual page, separated by spaces), and TOLM8_SANITIZE when the build is
instrumented.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("TOLM8_BUILD_DIR", "")
SOURCE = os.environ.get("TOLM8_SOURCE_DIR", "")
BIN = os.environ.get("TOLM8_BIN_DIR", "")
VERSION = os.environ.get("TOLM8_VERSION", "")
MAN_PAGES = os.environ.get("TOLM8_MAN_PAGES", "").split()
SANITIZED = bool(os.environ.get("TOLM8_SANITIZE"))

# CTest's SKIP_RETURN_CODE for these tests.
SKIPPED = 77


# A sanitizer build keeps its options (report files, suppressions) in every
# program it runs, also under a reduced environment.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")


def run(args, **kwargs):
    """Runs |args| without standard input; returns the CompletedProcess with
    stdout and stderr as text. An |env| given is kept as it is, apart from
    the sanitizer options."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    if kwargs.get("env") is not None:
        kwargs["env"] = dict(kwargs["env"], **{
            name: os.environ[name] for name in SANITIZER_OPTIONS if name in os.environ})
    return subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          errors="replace", timeout=kwargs.pop("timeout", 300), **kwargs)


def need_tools(test, *tools):
    """Skips |test| (a test, or a test class in setUpClass) with the reason
    printed when one of |tools| is missing."""
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        raise unittest.SkipTest("not installed: " + " ".join(missing) +
                                " (scripts/install-deps.sh installs them)")


class ScratchTestCase(unittest.TestCase):
    """A test with a scratch folder of its own, removed afterwards."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tolm8-packaging-")
        self.addCleanup(shutil.rmtree, self.scratch, True)


def main():
    """Runs the tests of __main__ (or those named on the command line);
    exits SKIPPED when all of them were skipped, 1 on a failure."""
    names = sys.argv[1:]
    loader = unittest.TestLoader()
    module = sys.modules["__main__"]
    suite = (loader.loadTestsFromNames(names, module) if names
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    # A class skipped in setUpClass counts one skip and no test run.
    if result.skipped and len(result.skipped) >= result.testsRun:
        for test, reason in result.skipped:
            print("SKIPPED %s: %s" % (test.id(), reason))
        return SKIPPED
    return 0
