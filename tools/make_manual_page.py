#!/usr/bin/env python3
"""Writes a manual page (man(7) markup) from a program's --help text.

The help text is read in this layout:
  - a "Usage: PROGRAM ..." line, and further forms as "  or: PROGRAM ..." lines: the SYNOPSIS;
  - the text up to the first heading: the DESCRIPTION;
  - a line at column 0 that ends with ':' heads a section ("Options:", "Exit status:", any
    other), which runs to the next heading;
  - in the description and in a section, lines at column 0 are paragraphs; indented lines
    right under a paragraph's line are examples, shown as typed;
  - other indented lines are entries: a term, two or more spaces and its text
    ("  -j, --jobs N   text", "  130  text", "  .mp4, .mkv   text"), or an option alone on its
    line with its text on the lines below; a line indented further than the entry's term, or
    as far as its text, that is no entry itself continues it.
Anything else in the text is kept as plain text, so new sections and options need no change
here. Figures of the machine that runs the program, written in the help as "here 15" in
parentheses ("(default: one per online processor, here 15)", "(here 11.8 GiB)"), are left out:
the page describes every machine.
"""

import argparse
import re
import subprocess
import sys

ENTRY = re.compile(r"^( +)(\S.*?)( {2,})(\S.*)$")
MACHINE_FIGURE = re.compile(r"(,\s+here\s[^()]*(?=\))|\s*\(here\s[^()]*\))")
OPTION_WORD = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def escape(text):
    """Text as man(7) shows it literally: backslashes escaped, a leading control character
    defused, and the dashes of option names made real minus signs so they can be copied."""
    text = text.replace("\\", "\\e")
    text = OPTION_WORD.sub(lambda m: m.group(1).replace("-", "\\-"), text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def bold_term(term):
    """An entry's term: option names in bold, their arguments in italics."""
    parts = []
    for word in re.split(r"(,? +|=)", term):
        if word == "" or re.fullmatch(r",? +|=", word):
            parts.append(word.replace(" ", "\\ "))
        elif word.startswith("-") or word.isdigit():
            parts.append("\\fB" + escape(word) + "\\fR")
        else:
            parts.append("\\fI" + escape(word) + "\\fR")
    return "".join(parts)


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def is_heading(line):
    return line[:1] not in ("", " ") and line.rstrip().endswith(":")


def split_help(text):
    """Returns (synopsis lines, description lines, [(heading, lines)])."""
    text = MACHINE_FIGURE.sub("", text)
    lines = text.expandtabs().rstrip("\n").split("\n")
    synopsis = []
    i = 0
    while i < len(lines) and re.match(r"^\s*(Usage|or):\s", lines[i]):
        synopsis.append(re.sub(r"^\s*(Usage|or):\s*", "", lines[i]))
        i += 1
    description = []
    sections = []
    current = description
    for line in lines[i:]:
        if is_heading(line):
            current = []
            sections.append((line.rstrip()[:-1], current))
        else:
            current.append(line)
    return synopsis, description, sections


def render_body(lines, out):
    """Paragraphs, examples and entries, as laid out in the module's description."""
    state = None  # "paragraph", "example", "entry" or None after a blank line
    entry_indent = text_column = 0

    def leave_example():
        if state == "example":
            out.extend([".fi", ".RE"])

    for line in lines:
        indent = indent_of(line)
        match = ENTRY.match(line)
        option_alone = line.lstrip().startswith("-") and not match
        if not line.strip():
            leave_example()
            state = None
        elif indent == 0:
            leave_example()
            if state != "paragraph":
                out.append(".PP")
            out.append(escape(line))
            state = "paragraph"
        elif state == "entry" and (indent >= text_column - 1 or
                                   (indent > entry_indent and not match and not option_alone)):
            out.append(escape(line.strip()))
        elif state in ("paragraph", "example"):
            if state == "paragraph":
                out.extend([".RS 4", ".nf"])
            out.append(escape(line.strip()))
            state = "example"
        elif match or option_alone:
            if match:
                lead, term, gap, body = match.groups()
                out.extend([".TP", bold_term(term), escape(body)])
                text_column = len(lead) + len(term) + len(gap)
            else:  # an option too long for its column: its text is on the lines below
                out.extend([".TP", bold_term(line.strip())])
                text_column = indent + 2
            entry_indent = indent
            state = "entry"
        else:  # indented text that is no entry: a paragraph of its own
            if state != "paragraph":
                out.append(".PP")
            out.append(escape(line.strip()))
            state = "paragraph"
    leave_example()


def make_page(help_text, name, summary, source, see_also):
    synopsis, description, sections = split_help(help_text)
    # .nh: no words broken at line ends, so that names and options stay whole.
    out = ['.TH %s 1 "" "%s" "User Commands"' % (name.upper(), escape(source)), ".nh",
           ".SH NAME", "%s \\- %s" % (escape(name), escape(summary)), ".SH SYNOPSIS"]
    for form in synopsis:
        words = form.split(" ", 1)
        out.append(".B " + escape(words[0]))
        if len(words) > 1:
            out.append(escape(words[1]))
        out.append(".br")
    if out[-1] == ".br":
        out.pop()
    out.append(".SH DESCRIPTION")
    render_body(description, out)
    for heading, lines in sections:
        out.append(".SH " + escape(heading.upper()))
        render_body(lines, out)
    if see_also:
        out.append(".SH SEE ALSO")
        out.append(",\n".join(".BR %s (1)" % escape(page) for page in see_also))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--program", help="the program to run with --help")
    source.add_argument("--help-file", help="a file holding the help text")
    parser.add_argument("--name", required=True, help="the page's name, e.g. vodu-convert")
    parser.add_argument("--summary", required=True, help="the NAME line's text after the dash")
    parser.add_argument("--source", default="", help="the footer's source, e.g. 'VODU 1.0'")
    parser.add_argument("--see-also", action="append", default=[], help="a related page")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    if args.program:
        run = subprocess.run([args.program, "--help"], capture_output=True, text=True)
        if run.returncode != 0 or not run.stdout.startswith("Usage:"):
            sys.exit("%s --help failed (status %d): %s" % (args.program, run.returncode,
                                                            run.stderr.strip()))
        help_text = run.stdout
    else:
        with open(args.help_file, encoding="utf-8") as f:
            help_text = f.read()
    page = make_page(help_text, args.name, args.summary, args.source, args.see_also)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
