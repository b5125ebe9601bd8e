#include "app/usage_text.h"

#include "packaging/version_notice.h"

#ifndef TOLM8_VERSION
#error "TOLM8_VERSION must name the project version"
#endif

std::string help_text() {
  return
      "Usage: tolm8-setup [usecwd] [-S] [-L<code>] [OPTION]...\n"
      "  or:  tolm8-setup --help | --version\n"
      "Install the configuration templates of a distribution kit for the launcher.\n"
      "\n"
      "The wizard copies the files of the kit tolm8.dkx into a templates directory,\n"
      "restores every file it touched if the installation fails or is cancelled,\n"
      "and lists the directory first among the launcher's templates directories.\n"
      "\n"
      "Options:\n"
      "  usecwd         (only as the first argument) take tolm8.dkx from the working\n"
      "                 directory\n"
      "  -S, /S         silent: install into the proposed directory (or the one of\n"
      "                 --target) right after the welcome page and end when done;\n"
      "                 any case, any text after the S; without an X display, the\n"
      "                 same as --no-gui\n"
      "  -L<code>       interface language, one of ru uk en lv lt bg de ro ka kk vi\n"
      "                 tr (exact, lower case); the -S and -L options after the\n"
      "                 first -L are not looked at; without it (or with a code\n"
      "                 that names none) the language comes from the messages\n"
      "                 locale, English by default\n"
      "  --no-gui       install without a window: what silent mode shows in message\n"
      "                 boxes goes to standard error as 'tolm8-setup: TEXT' lines;\n"
      "                 no question is asked; a progress line on a terminal only\n"
      "  --target=DIR   install into DIR instead of the proposed directory (in the\n"
      "                 window: the directory page starts with DIR); relative to\n"
      "                 the working directory, '\\' counts as '/'; recorded like a\n"
      "                 chosen directory; an empty DIR, or one with a line break,\n"
      "                 is wrong usage\n"
      "  --exit-status  end with the exit status below also with the window\n"
      "  --json         at the end, print one JSON object on standard output:\n"
      "                 status, result, code, target, entries, installed, kept,\n"
      "                 recorded, backup, message\n"
      "  --help         display this help and exit\n"
      "  --version      output version information and exit\n"
      "\n"
      "Without a display and without -S or --no-gui, nothing is installed (status\n"
      "3). With --no-gui or --exit-status, an unknown option starting with '--' is\n"
      "wrong usage; otherwise it is ignored.\n"
      "\n"
      "Exit status (in text mode, and with --exit-status; otherwise always 0):\n"
      "  0    installed (also when every file there was as new as the kit's or\n"
      "       newer)\n"
      "  1    the installation failed or was cancelled in the window; everything\n"
      "       was rolled back (the templates directory is unchanged)\n"
      "  2    the kit is missing, damaged, or too large for the temporary\n"
      "       directory; nothing was done\n"
      "  3    wrong usage, or no display for a run that needs one\n"
      "  4    no templates directory to install into\n"
      "  5    the rollback could not put every original back: the backup\n"
      "       directory was kept, and its path follows the error text\n"
      "  129  cancelled by SIGHUP (a closed terminal), after the rollback\n"
      "  130  cancelled by SIGINT (Ctrl-C), after the rollback\n"
      "  143  cancelled by SIGTERM (a logout, kill), after the rollback\n"
      "\n"
      "In the JSON object, result is one of installed, failed, cancelled, no-kit,\n"
      "no-target, rollback-incomplete, usage, no-display; code is the engine's\n"
      "error code (0 for none); entries counts the kit's files, installed those\n"
      "copied that stay installed (0 after a rollback), kept those left as they\n"
      "were because they are as new as the kit's or newer; recorded tells whether\n"
      "every launcher file the run meant to write was written; target, backup (the\n"
      "directory of status 5) and message (the text shown) are null when there is\n"
      "none. Text is UTF-8.\n"
      "\n"
      "The kit tolm8.dkx is looked for in the directory of the tolm8-setup\n"
      "executable, or with usecwd in the working directory. The proposed templates\n"
      "directory is the first writable one listed in ~/.Qarn/vobrel/vobrel.cfg\n"
      "(or ~/.Qarn/vobrelt/vobrel.cfg), else ~/.tolm8/Qarn/tolm8/tmplts/. The kit\n"
      "is unpacked and backups are kept in $TMPDIR (or /tmp).\n";
}

std::string version_text() {
  return std::string("tolm8-setup ") + TOLM8_VERSION + "\n" + kVersionNotice;
}

std::string no_display_text() {
  return "no X display is available; -S (or --no-gui) installs without a window";
}

std::string unknown_option_text(const std::string& option) {
  return "unknown option '" + option + "' (see tolm8-setup --help)";
}
