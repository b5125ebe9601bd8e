/*
 * Builds the fixed English texts of the program and returns them as strings; nothing is written
 * here, so output and its failures stay with the caller. The help and version texts are complete,
 * line feeds included. The other functions give a bare sentence that still needs the program name
 * and a line feed, which is what report_line in app/text_mode.cpp puts around a text. Arguments
 * and paths quoted in such a sentence first pass through one_line, so that a control character in
 * them cannot split it. The only table read is g_langs, for the language codes; otherwise a result
 * depends on the parameters alone.
 */
#include "app/usage_text.h"

#include <cstring>

#include "packaging/version_notice.h"
#include "platform/path_parts.h"
#include "platform/text.h"
#include "resources/resources.h"

#ifndef TOLM8_VERSION
#error "TOLM8_VERSION must name the project version"
#endif

// One text, kept whole as it is printed (and as the manual page is made
// from it): the length of the function is the length of the help.
std::string help_text() {
  // The compiler joins these literals into one, so each printed line needs its own "\n", and a
  // literal without it would run into the next. Escapes make a source line look wider than it
  // prints: '\\' and \" take one column each. The option names, language codes and exit statuses
  // are plain words here, tied to no constant, so a change to any of them elsewhere has to be
  // repeated by hand. The codes under -L are the easiest to forget, as wrong_argument_text takes
  // its own list from g_langs.
  return "Usage: tolm8-setup [usecwd] [-S] [-L<code>] [OPTION]...\n"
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
         "                 any case, and from a script (see below) nothing after the\n"
         "                 S; without an X display, the same as --no-gui\n"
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
         "                 is wrong usage; '--target DIR' is the same\n"
         "  --kit=FILE     install the kit FILE instead of the tolm8.dkx the program\n"
         "                 would take; relative to the working directory; '--kit\n"
         "                 FILE' is the same\n"
         "  --dry-run      in text mode, check the kit and the target and decide for\n"
         "                 every file and launcher file what a run would do, but\n"
         "                 write nothing; the same statuses and report as the run,\n"
         "                 and a summary line (on a terminal, the first changes)\n"
         "  --exit-status  end with the exit status below also with the window\n"
         "  --json         at the end, print one JSON object on standard output:\n"
         "                 status, result, code, target, entries, installed, kept,\n"
         "                 recorded, changed, backup, message, kit, dry_run, changes,\n"
         "                 detail\n"
         "  --help         display this help and exit\n"
         "  --version      output version information and exit\n"
         "\n"
         "With --no-gui, --dry-run, --exit-status, --json or --target, a script is\n"
         "the caller, and every argument must be one the program knows: usecwd as\n"
         "the first, -S or /S alone, -L with one of the codes above, the options\n"
         "above and their values. Anything else is wrong usage (status 3), refused\n"
         "before anything is done. Without these options, an unknown option\n"
         "starting with '--' is wrong usage in text mode and ignored with the\n"
         "window, and other arguments that are no -S or -L option are ignored.\n"
         "Without a display and without -S or --no-gui, nothing is installed\n"
         "(status 3).\n"
         "\n"
         "Exit status (in text mode, and with --exit-status; otherwise always 0):\n"
         "  0    installed (also when every file there was as new as the kit's or\n"
         "       newer)\n"
         "  1    the installation failed or was cancelled in the window; everything\n"
         "       was rolled back (the templates directory is unchanged)\n"
         "  2    the kit is missing, damaged, or too large for the temporary\n"
         "       directory; nothing was done\n"
         "  3    wrong usage, no display for a run that needs one, or the help or\n"
         "       version text could not be written to standard output\n"
         "  4    no templates directory to install into\n"
         "  5    the rollback could not put every original back: the backup\n"
         "       directory was kept, and its path follows the error text\n"
         "  6    the JSON report could not be written to standard output (a full\n"
         "       disk, a closed pipe); a line on standard error says whether the\n"
         "       kit was installed\n"
         "  129  cancelled by SIGHUP (a closed terminal), after the rollback\n"
         "  130  cancelled by SIGINT (Ctrl-C), after the rollback\n"
         "  143  cancelled by SIGTERM (a logout, kill), after the rollback\n"
         "\n"
         "In the JSON object, result is one of installed, failed, cancelled, no-kit,\n"
         "no-target, rollback-incomplete, usage, no-display; code is the engine's\n"
         "error code (0 for none); entries counts the kit's files, installed those\n"
         "copied that stay installed (0 after a rollback), kept those left as they\n"
         "were because they are as new as the kit's or newer; recorded tells whether\n"
         "every launcher file the run meant to write was written (or already held\n"
         "the list); changed whether a file stays installed or a launcher file was\n"
         "written; target (without a trailing '/'), backup (the directory of status\n"
         "5), message (the text shown) and kit (the kit file looked for) are null\n"
         "when there is none; changes lists, after a run that installed, every file\n"
         "of the kit as {\"path\", \"action\"} with the action create, replace or\n"
         "keep, then each launcher file written (create or replace). After a dry run\n"
         "(dry_run true) they all tell what the run would do. detail is null unless\n"
         "something failed (or a launcher file could not be written); else it holds\n"
         "operation, path, reason (permission-denied, read-only, no-space,\n"
         "not-a-directory, is-a-directory, name-too-long, not-found, damaged-kit,\n"
         "temp-unusable, system-error), errno (or null) and text, the line shown.\n"
         "Text is UTF-8.\n"
         "\n"
         "The kit tolm8.dkx is looked for in the directory of the tolm8-setup\n"
         "executable (an installed /usr/bin/tolm8-setup takes /usr/bin/tolm8.dkx),\n"
         "with usecwd in the working directory; --kit=FILE names it. When it is\n"
         "missing or damaged, a second line names the file. The proposed templates\n"
         "directory is the first writable one listed in ~/.Qarn/vobrel/vobrel.cfg\n"
         "(or ~/.Qarn/vobrelt/vobrel.cfg), else ~/.tolm8/Qarn/tolm8/tmplts/. The kit\n"
         "is unpacked and backups are kept in $TMPDIR (or /tmp).\n";
}

std::string version_text() {
  // The first operand is made a std::string because two character literals cannot be added. The
  // line feed after the version comes from here, but nothing follows kVersionNotice, so the notice
  // has to bring the final one itself.
  return std::string("tolm8-setup ") + TOLM8_VERSION + "\n" + kVersionNotice;
}

// Names both ways out, since -S without a display behaves as --no-gui does.
std::string no_display_text() {
  return "no X display is available; -S (or --no-gui) installs without a window";
}

namespace {

// |text| with its control characters shown as '?'.
std::string one_line(std::string text) {
  // Works on its own copy and replaces byte for byte, so the length stays the same: "a", line
  // feed, "b" becomes "a?b".
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The cast matters where char is signed: a byte of a UTF-8 letter such as 0xC3 would then be
    // negative, pass the test for less than 0x20 and turn into '?'. As unsigned it is 195 and is
    // kept, so names outside ASCII stay readable.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

// Starts with a blank because it is appended directly to a finished sentence. It is a plain array,
// so what stands to its left in a sum must already be a std::string.
const char kSeeHelp[] = " (see tolm8-setup --help)";

}  // namespace

// The option is the user's own text, hence one_line; the quotes show where it begins and ends,
// even if it holds blanks.
std::string unknown_option_text(const std::string& option) {
  return "unknown option '" + one_line(option) + "'" + kSeeHelp;
}

// Expects the bare option name, such as "--kit", and puts it in unchanged, without the one_line
// pass that the texts quoting user input make.
std::string missing_value_text(const std::string& name) {
  return "option '" + name + "' requires an argument" + kSeeHelp;
}

// Picks the most helpful sentence for an argument already found to be wrong; it does not judge the
// argument itself. Called with a correct "-Lru" it would still say that no language is named, so
// the caller has to decide first.
std::string wrong_argument_text(const std::string& argument) {
  const std::string shown = "'" + one_line(argument) + "'";
  // Compared with the raw argument, not with the quoted one. The word is a valid one in the wrong
  // place, and without this test it would end as an "unexpected argument", which hides the reason.
  if (argument == "usecwd") return shown + " counts only as the first argument" + kSeeHelp;
  const bool dash = !argument.empty() && argument[0] == '-';
  // The size test keeps the look at the second character inside the string for a lone "-", which
  // then counts as an unknown option. A bare "-L" gets in here, as does "-lru", because codes and
  // option are matched exactly and a lower-case l is a likely slip. "--Lru" has '-' in second
  // place and stays an unknown option.
  if (dash && argument.size() > 1 && (argument[1] == 'L' || argument[1] == 'l')) {
    std::string codes;
    // Each code brings its own blank in front, so the sentence can end in "are" and needs no
    // separator handling. The list follows the table, so a language added there shows up without a
    // change here.
    for (const auto& lang : g_langs) codes += " " + lang.second.langCode;
    return shown + " names no interface language; the codes are" + codes;
  }
  if (dash) return "unknown option " + shown + kSeeHelp;
  return "unexpected argument " + shown + kSeeHelp;
}

// The errno comes in as a parameter because later library calls may overwrite the global one; the
// caller has to save it right after the failed write.
std::string unwritten_text(const std::string& what, int error) {
  return what + " could not be written to standard output: " + std::strerror(error);
}

// Puts the write error first and the outcome of the run after a semicolon, since the caller has
// lost the report that would have told it.
std::string unwritten_report_text(const RunReport& report, int error) {
  std::string done;
  if (report.result == RunResult::kInstalled) {
    done = "the kit was installed in " + narrow_lib(without_trailing_separator(report.target));
  } else if (report.result == RunResult::kRollbackIncomplete) {
    // This result has a branch of its own because the user needs the path of the backup directory
    // to recover the originals; the general sentence below would lose it.
    done = "the installation failed and the backup directory " + narrow_lib(report.backup) +
           " was kept";
  } else {
    // Takes every result not named above, so a new RunResult that leaves files in place needs its
    // own branch before this one. The result's name in brackets tells the cases apart.
    done = std::string("nothing was installed (") + result_name(report.result) + ")";
  }
  // one_line runs over the finished sentence, not over each path: a directory name may hold a line
  // break, and the target and the backup path are both covered this way.
  return unwritten_text("the result", error) + "; " + one_line(done);
}
