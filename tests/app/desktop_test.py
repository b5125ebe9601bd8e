"""End-to-end tests of the window as a desktop user meets it: the keyboard,
dialogs that stay with the wizard (under a real window manager, openbox),
buttons in the interface language, a Cancel that answers at once, the window
manager's close, and what a screen reader reads.

Run by CTest one test at a time:
    python3 -m unittest -v desktop_test.Desktop.test_cancel_answers_at_once
"""

import os
import shutil
import subprocess
import unittest

import wizard_driver as wd

WELCOME = "Welcome to the product installation program "
CANCEL_PAGE = "Installation canceled. Template directory has not been changed."
CANCELLING = "Cancelling: restoring the files\u2026"
QUESTION = "Do you really want to cancel installation?"


def dialog_labels(box):
    return sorted(w["label"] for w in box["widgets"] if w["class"] == "GtkButton")


def entry_focused(window):
    return any(x["class"] == "GtkEntry" and x.get("focus") for x in window["widgets"])


def progress_text(window):
    return [x["text"] for x in window["widgets"] if x["class"] == "GtkLabel"]


class Desktop(wd.ProgramTestCase):
    window = True

    def setUp(self):
        super().setUp()
        self.xenv = dict(os.environ, DISPLAY=self.xvfb.display, HOME=self.scratch.home)

    # --- helpers -------------------------------------------------------
    def start_window_manager(self):
        if not shutil.which("openbox"):
            self.skipTest("openbox is not installed (scripts/install-deps.sh installs it)")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.xenv,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

        def stop():
            wm.terminate()
            wm.wait(10)
        self.addCleanup(stop)
        wd.wait_for(lambda: "window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"), 20,
                    "the window manager")

    def xprop(self, *args):
        return subprocess.run(["xprop"] + list(args), env=self.xenv, capture_output=True,
                              text=True, timeout=20).stdout

    def sample_kit(self):
        shutil.copy2(os.path.join(os.environ["TOLM8_BIN_DIR"], "tolm8.dkx"), self.scratch.app)

    def held_kit(self):
        """A kit whose run holds before "hold/b.txt" while the flag exists."""
        flag = self.scratch.hold_installation()
        wd.make_kit(self.scratch, {"a.txt": b"a\n", "hold/b.txt": b"b\n", "z.txt": b"z\n"},
                    [("en", "Demo Pack", "Qarn Ltd", "a.txt")])
        return flag

    def wait_dialog(self, run, cls, timeout=30):
        return wd.wait_for(lambda: next((w for w in run.windows() if w["class"] == cls), None),
                           timeout, "a %s" % cls)

    def wait_no_dialog(self, run, cls):
        wd.wait_for(lambda: run.proc.poll() is not None or
                    not any(w["class"] == cls for w in run.windows()), 20, cls + " to close")

    def assert_stays_with(self, run, main, dialog, what):
        """|dialog| is transient for the wizard, modal, centred on it and
        (under the window manager) kept above it even when the wizard is
        clicked."""
        transient = self.xprop("-id", str(dialog["xid"]), "WM_TRANSIENT_FOR")
        self.assertIn("window id # %#x" % main["xid"], transient, what)
        self.assertIn("_NET_WM_STATE_MODAL", self.xprop("-id", str(dialog["xid"]),
                                                        "_NET_WM_STATE"), what)

        def offset():
            """How far the dialog's centre is from the wizard's, once the
            window manager has placed it."""
            now = {w["xid"]: w for w in run.windows()}
            if main["xid"] not in now or dialog["xid"] not in now:
                return 999
            m, d = now[main["xid"]], now[dialog["xid"]]
            return max(abs(m["x"] + m["w"] / 2 - d["x"] - d["w"] / 2),
                       abs(m["y"] + m["h"] / 2 - d["y"] - d["h"] / 2))

        # The window manager's title bar may stand above the dialog.
        try:
            wd.wait_for(lambda: offset() < 40, 5, what + " centred")
        except wd.WizardError:
            self.fail("%s: not centred on the wizard (%r px off)" % (what, offset()))
        subprocess.run(["xdotool", "mousemove", "--window", str(main["xid"]), "5", "5",
                        "click", "1"], env=self.xenv, check=True, timeout=20)
        stacking = self.xprop("-root", "_NET_CLIENT_LIST_STACKING")
        order = [int(x, 16) for x in stacking.split("#", 1)[1].split(",")]
        self.assertGreater(order.index(dialog["xid"]), order.index(main["xid"]),
                           what + ": above the wizard after a click on it")

    # --- tests ---------------------------------------------------------
    def test_focus_is_in_the_entry_and_enter_installs(self):
        self.sample_kit()
        run = self.start()
        main = run.wait_page_text(WELCOME)
        run.click(main, wd.Wizard.bottom_buttons(main)[1])
        main = run.wait_main(entry_focused, 20, "the focused entry")
        run.key(main, "Return")
        run.wait_page_text("Configuration installed successfully.", 60)
        self.assertTrue(os.listdir(self.scratch.default_templates()), "installed")

    def test_boxes_and_chooser_stay_with_the_wizard(self):
        self.start_window_manager()
        target = os.path.join(self.scratch.root, "templates")
        os.makedirs(target)
        # A file where the kit needs a directory: the installation fails.
        with open(os.path.join(target, "sub"), "w") as f:
            f.write("in the way\n")
        wd.make_kit(self.scratch, {"sub/b.txt": b"b\n"}, [("en", "Demo Pack", "Qarn Ltd", "")])
        run = self.start()
        main = run.wait_page_text(WELCOME)

        run.key(main, "Escape")
        box = run.wait_message_box()
        self.assertEqual(["No", "Yes"], dialog_labels(box))
        self.assert_stays_with(run, main, box, "the cancel question")
        run.click_button(run.wait_message_box(), "No")
        self.wait_no_dialog(run, "GtkMessageDialog")

        run.click(main, wd.Wizard.bottom_buttons(main)[1])
        main = run.wait_main(entry_focused, 20, "the directory page")
        run.type_into_entry(main, "")
        run.key(main, "Return")
        box = run.wait_message_box()
        self.assertIn("Specify correct path to template directory.", run.texts(box))
        self.assert_stays_with(run, main, box, "the empty target message")
        run.click_button(run.wait_message_box(), "OK")
        self.wait_no_dialog(run, "GtkMessageDialog")

        # The chooser opens at the nearest existing folder of the entry's.
        run.type_into_entry(main, os.path.join(target, "not", "yet"))
        main = run.wait_main(lambda w: run.entry(w)["text"].endswith("/not/yet"), 20, "the path")
        browse = next(w for w in main["widgets"] if w.get("label") == "...")
        run.click(main, browse)
        chooser = wd.wait_for(
            lambda: next((w for w in run.windows() if w["class"] == "GtkFileChooserDialog"
                          and w.get("folder")), None), 30, "the folder chooser")
        self.assertEqual(target, chooser["folder"])
        self.assertEqual("Choose Directory", chooser["title"])
        self.assertIn("Select", [w.get("label") for w in chooser["widgets"]])
        self.assert_stays_with(run, main, chooser, "the folder chooser")
        chooser = self.wait_dialog(run, "GtkFileChooserDialog")
        run.click_button(chooser, "Cancel")
        self.wait_no_dialog(run, "GtkFileChooserDialog")

        run.type_into_entry(main, target)
        main = run.wait_main(lambda w: run.entry(w)["text"] == target, 20, "the target")
        run.click(main, wd.Wizard.bottom_buttons(main)[1])
        box = run.wait_message_box(60)
        self.assertIn("Installation error\nCannot create the folder %s: a file stands where a "
                      "folder is needed." % os.path.join(target, "sub"), run.texts(box))
        main = run.main_window()
        self.assert_stays_with(run, main, box, "the error box")
        run.click_button(run.wait_message_box(), "OK")
        main = run.wait_page_text("An error occurred during the installation process.")
        run.click(main, wd.Wizard.bottom_buttons(main)[0])
        self.assertEqual(0, run.wait_exit(60))

    def test_buttons_speak_the_interface_language(self):
        self.sample_kit()
        cases = (("-Lde", "C.UTF-8", ["Ja", "Nein"], ["Abbrechen", "Auswählen"],
                  "Verzeichnis auswählen"),
                 ("-Lru", "de_DE.UTF-8", ["Да", "Нет"], ["Выбрать", "Отмена"],
                  "Выбор каталога"))
        for option, locale, box_labels, chooser_labels, chooser_title in cases:
            with self.subTest(option=option, locale=locale):
                run = self.start([option], lang_env=locale)
                main = run.wait_main(lambda w: any(x["class"] == "GtkImage"
                                                   for x in w["widgets"]), 30, "the welcome page")
                run.click(main, wd.Wizard.bottom_buttons(main)[1])
                main = run.wait_main(entry_focused, 20, "the directory page")
                browse = next(w for w in main["widgets"] if w.get("label") == "...")
                run.click(main, browse)
                chooser = self.wait_dialog(run, "GtkFileChooserDialog")
                self.assertEqual(chooser_title, chooser["title"])
                self.assertEqual(chooser_labels, sorted(
                    w["label"] for w in chooser["widgets"] if w.get("label") in chooser_labels))
                run.key(chooser, "Escape")
                self.wait_no_dialog(run, "GtkFileChooserDialog")
                run.key(main, "Escape")
                box = run.wait_message_box()
                self.assertEqual(box_labels, dialog_labels(box))
                run.click_button(box, box_labels[0])  # Ja, Да
                self.assertEqual(0, run.wait_exit(30))

    def test_cancel_answers_at_once(self):
        flag = self.held_kit()
        run = self.start()
        main = run.wait_page_text(WELCOME)
        run.click(main, wd.Wizard.bottom_buttons(main)[1])
        main = run.wait_page_text("Template directory:")
        run.click(main, wd.Wizard.bottom_buttons(main)[1])
        main = run.wait_main(lambda w: "hold/b.txt" in progress_text(w), 30,
                             "the held run showing its entry")
        self.assertIn("Files being copied...", progress_text(main))
        run.click(main, wd.Wizard.bottom_buttons(main)[2])
        # The run is still held in its entry: the page answers by itself.
        main = run.wait_main(lambda w: CANCELLING in progress_text(w), 2, "the cancelling text")
        self.assertFalse(wd.Wizard.bottom_buttons(main)[2]["sensitive"], "Cancel is insensitive")
        self.assertNotIn("hold/b.txt", progress_text(main))
        self.assertTrue(os.path.exists(flag), "still held")
        os.remove(flag)
        main = run.wait_page_text(CANCEL_PAGE, 60)
        self.assertIsNone(run.message_box(), "a cancelled run shows no error box")
        self.assertFalse(os.path.exists(self.scratch.default_templates() + "a.txt"), "rolled back")
        run.click(main, wd.Wizard.bottom_buttons(main)[0])
        self.assertEqual(0, run.wait_exit(60))

    def test_window_manager_close_acts_as_cancel(self):
        self.start_window_manager()
        flag = self.held_kit()
        run = self.start()

        def close(window):
            subprocess.run(["xdotool", "windowactivate", "--sync", str(window["xid"])],
                           env=self.xenv, timeout=20)
            subprocess.run(["xdotool", "key", "alt+F4"], env=self.xenv, check=True, timeout=20)

        main = run.wait_page_text(WELCOME)
        for page in ("welcome", "directory"):
            close(main)
            box = run.wait_message_box()
            self.assertIn(QUESTION, run.texts(box), page)
            run.click_button(box, "No")
            self.wait_no_dialog(run, "GtkMessageDialog")
            self.assertIsNone(run.proc.poll(), page + ": No keeps the wizard")
            main = run.main_window()
            run.click(main, wd.Wizard.bottom_buttons(main)[1])
            if page == "welcome":
                main = run.wait_page_text("Template directory:")

        main = run.wait_main(lambda w: "hold/b.txt" in progress_text(w), 30, "the held run")
        close(main)
        main = run.wait_main(lambda w: CANCELLING in progress_text(w), 5, "the cancelling text")
        os.remove(flag)
        main = run.wait_page_text(CANCEL_PAGE, 60)
        self.assertFalse(os.path.exists(self.scratch.default_templates() + "a.txt"), "rolled back")
        close(main)
        self.assertEqual(0, run.wait_exit(30))
        self.assertEqual([], self.scratch.opened_paths())

    def test_screen_reader_names(self):
        flag = self.held_kit()
        run = self.start(extra_env={"GTK_MODULES": "gail:" + os.environ["TOLM8_GTK_PROBE"],
                                    "TOLM8_PROBE_ATK": "1"})
        main = run.wait_page_text(WELCOME)
        run.click(main, wd.Wizard.bottom_buttons(main)[1])

        def accessible(window, role, name=None):
            for a in window.get("atk", []):
                if a["role"] == role and (name is None or a["name"] == name):
                    return a
            return None

        main = run.wait_main(lambda w: accessible(w, "text"), 20, "the entry's accessible")
        entry = accessible(main, "text")
        self.assertEqual(["Template directory:"], entry["labelled_by"])
        self.assertEqual("Template directory:", entry["name"])
        self.assertIsNotNone(accessible(main, "push button", "Choose Directory"),
                             [a for a in main["atk"] if a["role"] == "push button"])
        run.click(main, wd.Wizard.bottom_buttons(main)[1])
        main = run.wait_main(lambda w: accessible(w, "progress bar", "Files being copied..."), 30,
                             "the named progress bar")
        os.remove(flag)
        main = run.wait_page_text("Configuration installed successfully.", 60)
        run.click(main, wd.Wizard.bottom_buttons(main)[0])
        self.assertEqual(0, run.wait_exit(60))


if __name__ == "__main__":
    unittest.main()
