"""End-to-end tests: the built tolm8-setup run as a user would.

Each test starts its own X server and scratch folders (wizard_driver), makes
its kit with the built tolm8-kit, and reads the windows through the probe
module. Run by CTest one test at a time:
    python3 -m unittest e2e_test.WizardEndToEnd.test_silent_install
"""

import os
import unittest

import wizard_driver as wd

OLD_TIME = 1000000000      # 2001-09-09, older files already in place
WELCOME = "Welcome to the product installation program "
ERROR_PAGE = ("An error occurred during the installation process. Installation canceled. "
              "Template directory has not been changed.")
CANCEL_PAGE = "Installation canceled. Template directory has not been changed."
KIT_LINE = "Path of the distribution kit file: "

# Where the wizard's buttons are (fixed layout).
BACK_AT, NEXT_AT, CANCEL_AT = (230, 320), (310, 320), (410, 320)


def button_at(window, place):
    for w in window["widgets"]:
        if w["class"] == "GtkButton" and (w["x"], w["y"]) == place:
            return w
    raise wd.WizardError("no button at %r" % (place,))


def dialog_button(box, stock):
    for w in box["widgets"]:
        if w["class"] == "GtkButton" and w.get("label") == stock:
            return w
    raise wd.WizardError("no %s button in the message box" % stock)


class WizardEndToEnd(wd.ProgramTestCase):
    window = True

    # --- helpers -------------------------------------------------------
    def make_kit(self, files, descriptions, kit_path=None):
        return wd.make_kit(self.scratch, files, descriptions, kit_path)

    def answer_box(self, run, stock, expect_text):
        box = run.wait_message_box()
        self.assertIn(expect_text, run.texts(box))
        self.assertEqual("Installing configuration", box["title"])
        run.click(box, dialog_button(box, stock))
        # The last description stays on file when the program ends with the box.
        wd.wait_for(lambda: run.proc.poll() is not None or run.message_box() is None, 20,
                    "the message box to close")

    def config_text(self):
        with open(self.scratch.config_path(), encoding="utf-8") as f:
            return f.read()

    # --- tests ---------------------------------------------------------
    def test_silent_install(self):
        files = {
            "readme.txt": (b"Read me.\n", 1600000000),
            "conf/app.cfg": (b"[app]\nkey=value\n", 1650000000),
            "conf/deep/empty.tmpl": (b"", 1690000000),
        }
        self.make_kit(files, [("en", "Demo Pack", "Qarn Ltd", "readme.txt")])
        run = self.start(["-S"])
        self.assertEqual(0, run.wait_exit(90))
        target = self.scratch.default_templates()
        for name, (content, mtime) in files.items():
            path = os.path.join(target, name)
            with open(path, "rb") as f:
                self.assertEqual(content, f.read(), name)
            self.assertEqual(mtime, int(os.stat(path).st_mtime), name)
        self.assertEqual("ConfigurationTemplatesLocation=" + target.rstrip("/"),
                         self.config_text().splitlines()[0])
        self.assertEqual([], self.scratch.opened_paths(), "silent mode opens no document")

    def test_interactive_install_opens_the_document(self):
        flag = self.scratch.hold_installation()
        self.make_kit({"docs/readme-en.html": b"<p>Demo</p>\n", "hold/a.cfg": b"a=1\n",
                       "z.cfg": b"z=1\n"},
                      [("en", "Demo Pack", "Qarn Ltd", "docs/readme-en.html")])
        run = self.start()
        main = run.wait_page_text(WELCOME + "Demo Pack (Qarn Ltd).")
        self.assertEqual((500, 360), (main["w"], main["h"]))
        self.assertEqual([256, 256], main["icon"])
        self.assertFalse(button_at(main, BACK_AT)["sensitive"])
        run.click(main, button_at(main, NEXT_AT))

        main = run.wait_page_text("Template directory:")
        self.assertEqual(self.scratch.default_templates(), run.entry(main)["text"])
        target = os.path.join(self.scratch.root, "chosen templates")
        run.type_into_entry(main, target)
        main = run.wait_main(lambda w: run.entry(w)["text"] == target, 20, "the typed path")
        run.click(main, button_at(main, NEXT_AT))

        main = run.wait_main(lambda w: any(x["class"] == "GtkProgressBar" for x in w["widgets"]),
                             30, "the progress page")
        self.assertIn("Files being copied...", run.texts(main))
        self.assertFalse(button_at(main, BACK_AT)["sensitive"])
        self.assertFalse(button_at(main, NEXT_AT)["sensitive"])
        self.assertTrue(button_at(main, CANCEL_AT)["sensitive"])
        os.remove(flag)

        main = run.wait_page_text("Configuration installed successfully.")
        box = [x for x in main["widgets"] if x["class"] == "GtkCheckButton"]
        self.assertEqual(1, len(box))
        self.assertTrue(box[0]["active"], "the box is checked at first")
        finish = button_at(main, NEXT_AT)
        self.assertEqual("Finish", finish["label"])
        run.click(main, finish)
        self.assertEqual(0, run.wait_exit(60))
        self.assertEqual([os.path.join(target, "docs/readme-en.html")],
                         self.scratch.opened_paths())
        self.assertEqual("ConfigurationTemplatesLocation=" + target,
                         self.config_text().splitlines()[0])

    def test_english_document_when_the_language_has_none(self):
        self.make_kit({"readme-en.txt": b"English\n", "liesmich.txt": b"Deutsch\n"},
                      [("en", "Demo Pack", "Qarn Ltd", "readme-en.txt"),
                       ("de", "Demo-Paket", "Qarn GmbH", "")])
        run = self.start(["-Lde"])
        main = run.wait_page_text("Demo-Paket (Qarn GmbH).")
        self.assertEqual("Weiter >", button_at(main, NEXT_AT)["label"])
        run.click(main, button_at(main, NEXT_AT))
        main = run.wait_main(lambda w: any(x["class"] == "GtkEntry" for x in w["widgets"]),
                             20, "the directory page")
        run.click(main, button_at(main, NEXT_AT))
        main = run.wait_main(lambda w: not any(x["class"] == "GtkButton" and
                                               (x["x"], x["y"]) == BACK_AT
                                               for x in w["widgets"]),
                             60, "a final page")
        self.assertTrue(any(x["class"] == "GtkCheckButton" for x in main["widgets"]))
        run.click(main, button_at(main, NEXT_AT))
        self.assertEqual(0, run.wait_exit(60))
        self.assertEqual([self.scratch.default_templates() + "readme-en.txt"],
                         self.scratch.opened_paths())

    def test_failing_install_changes_nothing(self):
        target = os.path.join(self.scratch.root, "templates")
        os.makedirs(target)
        with open(os.path.join(target, "a.txt"), "wb") as f:
            f.write(b"old a\n")
        os.utime(os.path.join(target, "a.txt"), (OLD_TIME, OLD_TIME))
        # A file where the kit needs a directory: the second entry fails.
        with open(os.path.join(target, "sub"), "wb") as f:
            f.write(b"in the way\n")
        config = self.scratch.config_path()
        os.makedirs(os.path.dirname(config))
        with open(config, "w") as f:
            f.write("InstallComponents=base\nConfigurationTemplatesLocation=%s\n" % target)
        self.make_kit({"a.txt": b"new a\n", "sub/b.txt": b"b\n", "z.txt": b"z\n"},
                      [("en", "Demo Pack", "Qarn Ltd", "a.txt")])
        tree_before = wd.tree_state(target)
        with open(config, "rb") as f:
            config_before = f.read()

        run = self.start()
        main = run.wait_page_text(WELCOME)
        run.click(main, button_at(main, NEXT_AT))
        main = run.wait_main(lambda w: any(x["class"] == "GtkEntry" and x["text"] == target
                                           for x in w["widgets"]), 20, "the configured target")
        run.click(main, button_at(main, NEXT_AT))
        cause = ("Cannot create the folder %s: a file stands where a folder is needed."
                 % os.path.join(target, "sub"))
        self.answer_box(run, "OK", "Installation error\n" + cause)
        main = run.wait_page_text(ERROR_PAGE + "\n\n" + cause)
        finish = button_at(main, NEXT_AT)
        self.assertEqual("Finish", finish["label"])
        run.click(main, finish)
        self.assertEqual(0, run.wait_exit(60))

        self.assertEqual(tree_before, wd.tree_state(target))
        with open(config, "rb") as f:
            self.assertEqual(config_before, f.read())
        self.assertEqual([], self.scratch.opened_paths())
        self.assertEqual([], [n for n in os.listdir(self.scratch.tmp) if n.startswith("zqstp")],
                         "no backup directory left")

    def test_cancel_during_install_rolls_back(self):
        flag = self.scratch.hold_installation()
        self.make_kit({"a.txt": b"a\n", "hold/b.txt": b"b\n", "z.txt": b"z\n"},
                      [("en", "Demo Pack", "Qarn Ltd", "")])
        run = self.start()
        main = run.wait_page_text(WELCOME)
        run.click(main, button_at(main, NEXT_AT))
        main = run.wait_page_text("Template directory:")
        run.click(main, button_at(main, NEXT_AT))
        main = run.wait_main(lambda w: any(x["class"] == "GtkProgressBar" and x["fraction"] > 0.3
                                           for x in w["widgets"]), 30, "the held progress page")
        run.click(main, button_at(main, CANCEL_AT))
        os.remove(flag)
        main = run.wait_page_text(CANCEL_PAGE)
        self.assertIsNone(run.message_box(), "a cancelled run shows no error box")
        run.click(main, button_at(main, NEXT_AT))
        self.assertEqual(0, run.wait_exit(60))
        self.assertFalse(os.path.exists(self.scratch.default_templates() + "a.txt"))
        self.assertFalse(os.path.exists(self.scratch.default_templates() + "hold"))
        self.assertFalse(os.path.exists(self.scratch.config_path()))

    def test_missing_kit(self):
        # The box names the file looked at: beside the program, or --kit's.
        for args, kit in (([], os.path.join(self.scratch.app, "tolm8.dkx")),
                          (["--kit=kits/none.dkx"], os.path.join(self.scratch.root,
                                                                 "kits/none.dkx"))):
            run = self.start(args)
            run.wait_message_box()
            self.assertIsNone(run.main_window(), "no wizard window before the checks pass")
            self.answer_box(run, "OK",
                            "Distribution kit file tolm8.dkx not found.\n" + KIT_LINE + kit)
            self.assertEqual(0, run.wait_exit(30))

    def test_damaged_kit(self):
        with open(os.path.join(self.scratch.app, "tolm8.dkx"), "wb") as f:
            f.write(b"this is no deflate stream" * 10)
        run = self.start(["-S"])
        self.answer_box(run, "OK", "Distribution kit file tolm8.dkx corrupted or not "
                        "designed for this installation program.\n" + KIT_LINE +
                        os.path.join(self.scratch.app, "tolm8.dkx"))
        self.assertEqual(0, run.wait_exit(30))
        self.assertEqual([], os.listdir(self.scratch.tmp), "no unpacked kit left behind")

    def test_usecwd_takes_the_working_directory_kit(self):
        work = os.path.join(self.scratch.root, "work")
        os.makedirs(work)
        self.make_kit({"a.txt": b"a\n"}, [("en", "Beside", "Exe", "")])
        self.make_kit({"a.txt": b"a\n"}, [("en", "Working", "Cwd", "")],
                      kit_path=os.path.join(work, "tolm8.dkx"))
        given = self.make_kit({"a.txt": b"a\n"}, [("en", "Given", "Kit", "")],
                              kit_path=os.path.join(work, "given.dkx"))
        # --kit=FILE beats both, relative to the working directory or not.
        for args, product in ((["usecwd"], "Working (Cwd)."), ([], "Beside (Exe)."),
                              (["--kit=given.dkx"], "Given (Kit)."),
                              (["usecwd", "--kit", given], "Given (Kit).")):
            run = self.start(args, cwd=work)
            main = run.wait_page_text(WELCOME + product)
            run.key(main, "Escape")
            self.answer_box(run, "Yes", "Do you really want to cancel installation?")
            self.assertEqual(0, run.wait_exit(30))
        self.assertFalse(os.path.exists(self.scratch.default_templates()), "nothing installed")


if __name__ == "__main__":
    unittest.main()
