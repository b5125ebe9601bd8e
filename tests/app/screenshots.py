#!/usr/bin/env python3
"""Screenshots of the wizard on the sample kit.

    python3 tests/app/screenshots.py [--all-languages] [--font=NAME] [--dpi=N]
                                     [OUTDIR]  (default OUTDIR: build/screenshots)

Builds nothing: run scripts/build.sh first. Each run of build/bin/tolm8-setup
gets a private X server and scratch HOME/TMPDIR, so your own settings are never
touched. Writes one PNG per page in English (welcome, templates directory,
progress, success, error box, error page, cancel question) and the welcome page
in Russian and Georgian (with --all-languages: the welcome, directory and
success pages in all twelve languages), and fails when any label on them needs
more room than it has, a label or button reaches past an edge of its window,
two widgets side by side cover each other, or a button's text is shrunk far
below the page's. --font gives the desktop's font (gtk-font-name, "Sans 16")
and --dpi its resolution (Xft.dpi, 192), for which the window grows; without
them the window must have exactly its tabled geometry.
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
os.environ.setdefault("TOLM8_BIN_DIR", os.path.join(ROOT, "build", "bin"))
os.environ.setdefault("TOLM8_GTK_PROBE", os.path.join(ROOT, "build", "tests",
                                                      "libtolm8_gtk_probe.so"))

import wizard_driver as wd  # noqa: E402

ALL_LANGUAGES = ("ru", "uk", "en", "lv", "lt", "bg", "de", "ro", "ka", "kk", "vi", "tr")
# The tabled geometry of the default font: the window and its three buttons.
WINDOW_SIZE = (500, 360)
BUTTONS_AT = [(230, 320, 80, 30), (310, 320, 80, 30), (410, 320, 80, 30)]
# A button's text may be made smaller to fit its button, but not much: the
# longest labels at the default font ("< Попередня") keep two thirds of the
# page's size.
LEAST_BUTTON_FONT = 0.6


def next_button(window):
    row = wd.Wizard.bottom_buttons(window)
    return row[-2] if len(row) >= 2 else row[0]


class Session:
    def __init__(self, outdir, font=None, dpi=None):
        self.outdir = outdir
        self.font = font
        self.dpi = dpi
        self.problems = []
        self.taken = []

    def run(self, args=(), prepare=None):
        # A screen large enough that a doubled window need not be capped.
        xvfb = wd.Xvfb(1600, 1200) if self.dpi else wd.Xvfb()
        scratch = wd.Scratch()
        shutil.copy2(os.path.join(os.environ["TOLM8_BIN_DIR"], "tolm8.dkx"), scratch.app)
        if prepare:
            prepare(scratch)
        env = {}
        if self.font:
            rc = os.path.join(scratch.root, "gtkrc-2.0")
            with open(rc, "w") as f:
                f.write('gtk-font-name = "%s"\n' % self.font)
            env["GTK2_RC_FILES"] = rc
        if self.dpi:
            subprocess.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                            "RESOURCE_MANAGER", "Xft.dpi:\t%d\n" % self.dpi],
                           env=dict(os.environ, DISPLAY=xvfb.display), check=True, timeout=20)
        run = wd.Wizard(scratch, xvfb, args=args, extra_env=env)
        return xvfb, scratch, run

    def check_geometry(self, window, name):
        """At the default font the window and its buttons stand exactly as
        tabled; at a larger one the window has grown, in proportion."""
        size = (window["w"], window["h"])
        if not (self.font or self.dpi):
            if size != WINDOW_SIZE:
                self.problems.append("%s: window %r, not %r" % (name, size, WINDOW_SIZE))
            row = [(b["x"], b["y"], b["w"], b["h"])
                   for b in wd.Wizard.bottom_buttons(window)]
            if len(row) == 3 and row != BUTTONS_AT:
                self.problems.append("%s: buttons at %r, not %r" % (name, row, BUTTONS_AT))
            return
        scale = window["w"] / WINDOW_SIZE[0]
        if scale <= 1.05 or abs(window["h"] - WINDOW_SIZE[1] * scale) > 1:
            self.problems.append("%s: window %r does not grow with the font" % (name, size))

    def shoot(self, run, name):
        if self.suffix():
            name += "-" + self.suffix()
        path = os.path.join(self.outdir, name + ".png")
        # The probe describes what is painted already.
        wd.wait_for(lambda: run.snapshot() is not None, 10, "a description")
        run.screenshot(path)
        for text in run.clipped_labels():
            self.problems.append("%s: clipped label %r" % (name, text))
        for kind, text, past in run.widgets_outside():
            edges = ", ".join("%d px past the %s edge" % (n, edge) for edge, n in past.items())
            self.problems.append("%s: %s %r reaches %s of the window" % (name, kind, text, edges))
        for a, b in run.overlapping_siblings():
            self.problems.append("%s: %s and %s cover each other" % (name, a, b))
        main = run.main_window()
        if main:
            self.check_geometry(main, name)
            self.check_button_fonts(main, name)
        self.taken.append(path)

    def check_button_fonts(self, window, name):
        labels = [x for x in window["widgets"] if x["class"] == "GtkLabel" and x.get("font_px")]
        if not labels:
            return
        page = max(x["font_px"] for x in labels)
        inside = {i for i, x in enumerate(window["widgets"]) if x["class"] == "GtkButton"}
        for x in labels:
            if x["parent"] in inside and x["font_px"] < LEAST_BUTTON_FONT * page:
                self.problems.append("%s: button text %r at %.1f px, the page's at %.1f px"
                                     % (name, x["text"], x["font_px"], page))

    def suffix(self):
        """How the shots of a font or resolution are told apart."""
        parts = []
        if self.font:
            parts.append(self.font.replace(" ", "").lower())
        if self.dpi:
            parts.append("%ddpi" % self.dpi)
        return "-".join(parts)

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
            run.click(main, next_button(main))
            main = run.wait_page_text("Template directory:")
            self.shoot(run, "02-directory-en")
            run.click(main, next_button(main))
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
            run.click(main, next_button(main))
            main = run.wait_page_text("Template directory:")
            run.click(main, next_button(main))
            box = run.wait_message_box()
            self.shoot(run, "05-error-box-en")
            ok = next(w for w in box["widgets"] if w["class"] == "GtkButton")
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
                run.click(main, next_button(main))
                main = run.wait_main(lambda w: any(x["class"] == "GtkEntry"
                                                   for x in w["widgets"]), 30, "the directory page")
                self.shoot(run, "09-directory-%s" % code)
                run.click(main, next_button(main))
                run.wait_main(lambda w: any(x["class"] == "GtkCheckButton"
                                            for x in w["widgets"]), 60, "the success page")
                self.shoot(run, "10-success-%s" % code)
        finally:
            self.end(xvfb, scratch, run)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
    outdir = args[0] if args else os.path.join(ROOT, "build", "screenshots")
    os.makedirs(outdir, exist_ok=True)
    session = Session(outdir, options.get("font"),
                      int(options["dpi"]) if "dpi" in options else None)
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
