#!/usr/bin/env python3
"""Screenshots of the wizard on the sample kit.

    python3 tests/app/screenshots.py [--all-languages] [OUTDIR]
                                           (default OUTDIR: build/screenshots)

Builds nothing: run scripts/build.sh first. Each run of build/bin/tolm8-setup
gets a private X server and scratch HOME/TMPDIR, so your own settings are never
touched. Writes one PNG per page in English (welcome, templates directory,
progress, success, error box, error page, cancel question) and the welcome page
in Russian and Georgian (with --all-languages: the welcome, directory and
success pages in all twelve languages), and fails when any label on them needs
more room than it has, or a label or button reaches past an edge of its window.
"""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
os.environ.setdefault("TOLM8_BIN_DIR", os.path.join(ROOT, "build", "bin"))
os.environ.setdefault("TOLM8_GTK_PROBE", os.path.join(ROOT, "build", "tests",
                                                      "libtolm8_gtk_probe.so"))

import wizard_driver as wd  # noqa: E402

NEXT_AT, CANCEL_AT = (310, 320), (410, 320)
ALL_LANGUAGES = ("ru", "uk", "en", "lv", "lt", "bg", "de", "ro", "ka", "kk", "vi", "tr")


def button_at(window, place):
    return next(w for w in window["widgets"]
                if w["class"] == "GtkButton" and (w["x"], w["y"]) == place)


class Session:
    def __init__(self, outdir):
        self.outdir = outdir
        self.problems = []
        self.taken = []

    def run(self, args=(), prepare=None):
        xvfb = wd.Xvfb()
        scratch = wd.Scratch()
        shutil.copy2(os.path.join(os.environ["TOLM8_BIN_DIR"], "tolm8.dkx"), scratch.app)
        if prepare:
            prepare(scratch)
        run = wd.Wizard(scratch, xvfb, args=args)
        return xvfb, scratch, run

    def shoot(self, run, name):
        path = os.path.join(self.outdir, name + ".png")
        # Give the server a moment to paint what the probe already sees.
        wd.wait_for(lambda: run.snapshot() is not None, 10, "a description")
        time.sleep(0.3)
        run.screenshot(path)
        for text in run.clipped_labels():
            self.problems.append("%s: clipped label %r" % (name, text))
        for kind, text, past in run.widgets_outside():
            edges = ", ".join("%d px past the %s edge" % (n, edge) for edge, n in past.items())
            self.problems.append("%s: %s %r reaches %s of the window" % (name, kind, text, edges))
        self.taken.append(path)

    @staticmethod
    def end(xvfb, scratch, run):
        run.kill()
        xvfb.close()
        scratch.close()

    def english_pages(self):
        flag = []

        def prepare(scratch):
            flag.append(scratch.hold_installation("office"))

        xvfb, scratch, run = self.run(prepare=prepare)
        try:
            main = run.wait_page_text("Welcome to the product installation program")
            self.shoot(run, "01-welcome-en")
            run.click(main, button_at(main, NEXT_AT))
            main = run.wait_page_text("Template directory:")
            self.shoot(run, "02-directory-en")
            run.click(main, button_at(main, NEXT_AT))
            run.wait_main(lambda w: any(x["class"] == "GtkProgressBar" and x["fraction"] > 0
                                        for x in w["widgets"]), 30, "the progress page")
            self.shoot(run, "03-progress-en")
            os.remove(flag[0])
            main = run.wait_page_text("Configuration installed successfully.")
            self.shoot(run, "04-success-en")
            run.key(main, "Escape")
            run.wait_message_box()
            self.shoot(run, "07-cancel-question-en")
        finally:
            self.end(xvfb, scratch, run)

    def error_pages(self):
        def prepare(scratch):
            # A file where the kit needs the directory "media".
            target = scratch.default_templates()
            os.makedirs(target)
            with open(os.path.join(target, "media"), "w") as f:
                f.write("in the way\n")

        xvfb, scratch, run = self.run(prepare=prepare)
        try:
            main = run.wait_page_text("Welcome")
            run.click(main, button_at(main, NEXT_AT))
            main = run.wait_page_text("Template directory:")
            run.click(main, button_at(main, NEXT_AT))
            box = run.wait_message_box()
            self.shoot(run, "05-error-box-en")
            ok = next(w for w in box["widgets"] if w.get("label") == "OK")
            run.click(box, ok)
            run.wait_page_text("An error occurred during the installation process.")
            self.shoot(run, "06-error-en")
        finally:
            self.end(xvfb, scratch, run)

    def welcome_in(self, code, all_pages=False):
        xvfb, scratch, run = self.run(args=["-L" + code])
        try:
            main = run.wait_main(lambda w: any(x["class"] == "GtkImage" for x in w["widgets"]),
                                 30, "the welcome page")
            self.shoot(run, "08-welcome-%s" % code)
            if all_pages:
                run.click(main, button_at(main, NEXT_AT))
                main = run.wait_main(lambda w: any(x["class"] == "GtkEntry"
                                                   for x in w["widgets"]), 30, "the directory page")
                self.shoot(run, "09-directory-%s" % code)
                run.click(main, button_at(main, NEXT_AT))
                run.wait_main(lambda w: any(x["class"] == "GtkCheckButton"
                                            for x in w["widgets"]), 60, "the success page")
                self.shoot(run, "10-success-%s" % code)
        finally:
            self.end(xvfb, scratch, run)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    outdir = args[0] if args else os.path.join(ROOT, "build", "screenshots")
    os.makedirs(outdir, exist_ok=True)
    session = Session(outdir)
    session.english_pages()
    session.error_pages()
    every = "--all-languages" in sys.argv
    for code in (ALL_LANGUAGES if every else ("ru", "ka")):
        session.welcome_in(code, all_pages=every)
    for path in session.taken:
        print(path)
    for problem in session.problems:
        print("PROBLEM:", problem, file=sys.stderr)
    return 1 if session.problems else 0


if __name__ == "__main__":
    sys.exit(main())
