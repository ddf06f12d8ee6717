#!/usr/bin/env python3
"""The manual page writer (tools/make_manual_page.py): help texts of several layouts render to
pages that groff reads without a warning and that keep every option, section and exit status;
and the installed vodu-convert(1) says what vodu-convert --help says.

Usage: manual_page_test.py PROGRAM PAGE   (the built vodu-convert and its page)
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import make_manual_page  # noqa: E402

PROGRAM = PAGE = None


def render(page_text):
    """The page as man shows it on a plain terminal, and groff's warnings."""
    with tempfile.NamedTemporaryFile("w", suffix=".1", delete=False) as f:
        f.write(page_text)
    try:
        warnings = subprocess.run(["groff", "-man", "-ww", "-z", f.name], capture_output=True,
                                  text=True).stderr
        shown = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n", f.name],
                               capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(f.name)
    return shown, warnings


def words(text):
    return " ".join(text.split())


BASIC = """Usage: tool [OPTION]... [FOLDER]
Does things to FOLDER.

Options:
  -j, --jobs N   N workers
                 (default: one per processor, here 15)
  -q, --quiet    no bar
      --version  the version

Exit status:
  0    fine
  130  interrupted; the frames in
       progress are finished
"""

# name, help text, texts the shown page holds (whitespace folded), texts it must not hold
CASES = [
    ("options and exit statuses", BASIC,
     ["SYNOPSIS tool [OPTION]... [FOLDER]", "DESCRIPTION Does things to FOLDER.",
      "OPTIONS -j, --jobs N N workers (default: one per processor)", "-q, --quiet no bar",
      "--version the version", "EXIT STATUS 0 fine",
      "130 interrupted; the frames in progress are finished"],
     ["here 15"]),
    ("a new section and a new long option",
     BASIC + "\nEnvironment:\n  TOOL_COLOUR   the bar's colour\n"
             "\nOptions for footage:\n  --fast         quick frames, zlib level 1\n"
             "  --crf=N        quality N, 0 to 51\n"
             "  --footage-codec NAME\n                 the codec of the footage\n"
             "                 written\n",
     ["ENVIRONMENT TOOL_COLOUR the bar's colour", "OPTIONS FOR FOOTAGE --fast quick frames",
      "--crf=N quality N, 0 to 51", "--footage-codec NAME the codec of the footage written"],
     []),
    ("second usage form and paragraphs with examples under a section",
     "Usage: tool [OPTION]... [FOLDER]\n  or: tool --footage FILE\n\nOptions:\n"
     "  -h, --help     help\n\nProblems are named, for example\n  tool: frame-0003.png: bad\n"
     "and the rest go on.\n",
     ["SYNOPSIS tool [OPTION]... [FOLDER] tool --footage FILE",
      "Problems are named, for example", "tool: frame-0003.png: bad and the rest go on."], []),
    ("several numbers to one exit status, continued under the first one's text, and a note",
     BASIC + "  129, 141, 143  ended at once by a signal (128 + the\n"
             "       signal's number)\nA killed run leaves a hidden file;\n"
             "the next run removes it.\n\nA closing paragraph.\n",
     ["130 interrupted; the frames in progress are finished",
      "129, 141, 143 ended at once by a signal (128 + the signal's number) "
      "A killed run leaves a hidden file; the next run removes it. A closing paragraph. SEE ALSO",
      "DESCRIPTION Does things to FOLDER. OPTIONS"], []),
    ("text that troff would take as markup",
     "Usage: tool [X]\n.hidden starts with a dot\n'quoted starts with a quote\n"
     "a back\\slash and \\fB not bold\n\nOptions:\n  -x         .x starts with a dot\n",
     [".hidden starts with a dot", "'quoted starts with a quote",
      "a back\\slash and \\fB not bold", "-x .x starts with a dot"], []),
]


class PageLayouts(unittest.TestCase):
    def test_layouts(self):
        for name, help_text, present, absent in CASES:
            with self.subTest(name):
                page = make_manual_page.make_page(help_text, "tool", "do things", "Tool 1.0",
                                                  ["other"])
                shown, warnings = render(page)
                self.assertEqual(warnings, "", page)
                folded = words(shown)
                for text in present:
                    self.assertIn(words(text), folded, page)
                for text in absent:
                    self.assertNotIn(text, folded)
                self.assertIn("SEE ALSO other(1)", folded)
                self.assertIn("tool - do things", folded)

    def test_every_entry_becomes_a_tagged_paragraph(self):
        help_text = BASIC.replace("Exit status:", "  --a-long-option NAME\n"
                                  "                 its text\n\nExit status:")
        page = make_manual_page.make_page(help_text, "tool", "do things", "", [])
        terms = re.findall(r"^\.TP\n(.*)$", page, re.M)
        self.assertEqual(terms, [r"\fB\-j\fR,\ \fB\-\-jobs\fR\ \fIN\fR",
                                 r"\fB\-q\fR,\ \fB\-\-quiet\fR", r"\fB\-\-version\fR",
                                 r"\fB\-\-a\-long\-option\fR\ \fINAME\fR",
                                 r"\fB0\fR", r"\fB130\fR"])


class InstalledPage(unittest.TestCase):
    """The page built with the program lists what the program's --help lists."""

    def setUp(self):
        self.help = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True,
                                   check=True).stdout
        with open(PAGE, encoding="utf-8") as f:
            self.page = f.read()
        self.shown, self.warnings = render(self.page)

    def test_renders_without_warnings(self):
        self.assertEqual(self.warnings, "")

    def test_every_option_and_exit_status(self):
        options = re.findall(r"^ +(?:-\w, )?(--[\w-]+)", self.help, re.M)
        statuses = re.findall(r"^ +(\d+(?:, \d+)*) {2,}\S", self.help, re.M)
        self.assertIn("--jobs", options)
        self.assertIn("130", statuses)
        sections = re.findall(r"^([A-Z][^\n]*):$", self.help, re.M)
        self.assertIn("Exit status", sections)
        for option in options:
            self.assertRegex(self.shown, r"(?m)^ +(-\w, )?%s\b" % re.escape(option), option)
        for status in statuses:
            self.assertRegex(self.shown, r"(?m)^ +%s(\s|$)" % re.escape(status), status)
        for section in sections:
            self.assertRegex(self.shown, r"(?m)^%s$" % re.escape(section.upper()), section)

    def test_every_message_example(self):
        examples = re.findall(r"^ +(vodu-convert: .*)$", self.help, re.M)
        self.assertTrue(examples)
        for example in examples:
            self.assertIn(example, self.shown)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAM, PAGE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
