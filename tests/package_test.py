#!/usr/bin/env python3
"""The Debian package as a user's apt would see it: built with CPack from the build tree,
unpacked into a scratch root, its files, its declared dependencies, the unpacked programs, the
desktop entry, metainfo, icons and manual pages, and lintian's verdict.

Usage: package_test.py BUILD_DIR VERSION hardened|plain
(plain: a build that leaves out the distribution's hardening on purpose, as the sanitizer
build does)
"""

import glob
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = VERSION = None
HARDENED = True
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        out = os.path.join(cls.scratch.name, "out")
        made = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        debs = glob.glob(os.path.join(out, "*.deb"))
        if len(debs) != 1:
            raise AssertionError("cpack made %s" % debs)
        cls.deb = debs[0]
        cls.root = os.path.join(cls.scratch.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.files = set()
        for folder, _, names in os.walk(cls.root):
            for name in names:
                cls.files.add(os.path.relpath(os.path.join(folder, name), cls.root))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.strip()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_name_version_and_architecture(self):
        arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), "vodu-movie_%s_%s.deb" % (VERSION, arch))
        self.assertEqual(self.field("Package"), "vodu-movie")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(self.field("Section"), "video")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertIn("\n", self.field("Description"))  # a summary and a long description

    def test_file_list(self):
        expected = {"usr/bin/vodu-movie", "usr/bin/vodu-convert",
                    "usr/share/applications/vodu-movie.desktop",
                    "usr/share/icons/hicolor/scalable/apps/vodu-movie.svg",
                    "usr/share/metainfo/org.vodu.movie.metainfo.xml",
                    "usr/share/man/man1/vodu-movie.1.gz", "usr/share/man/man1/vodu-convert.1.gz",
                    "usr/share/doc/vodu-movie/copyright", "usr/share/doc/vodu-movie/changelog.gz"}
        expected |= {"usr/share/icons/hicolor/%dx%d/apps/vodu-movie.png" % (s, s)
                     for s in ICON_SIZES}
        self.assertEqual(self.files, expected)
        for program in ("usr/bin/vodu-movie", "usr/bin/vodu-convert"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)

    def test_every_linked_library_is_a_dependency(self):
        """Each shared library a program links comes from a package named in Depends, so apt
        installs it (the Qt 6, libpng and zlib libraries, and whatever else the programs use)."""
        depends = {re.split(r"[\s(]", d.strip())[0] for d in self.field("Depends").split(",")}
        for program in ("usr/bin/vodu-movie", "usr/bin/vodu-convert"):
            needed = re.findall(r"^\s+NEEDED\s+(\S+)$",
                                run(["objdump", "-p", self.path(program)], check=True).stdout,
                                re.M)
            self.assertTrue(needed, program)
            resolved = dict(re.findall(r"^\s+(\S+) => (\S+)",
                                       run(["ldd", self.path(program)], check=True).stdout, re.M))
            for soname in needed:
                with self.subTest(program=program, library=soname):
                    self.assertIn(soname, resolved)
                    owner = run(["dpkg", "-S", resolved[soname]])
                    if owner.returncode != 0:  # merged /usr: dpkg knows the other spelling
                        owner = run(["dpkg", "-S", os.path.realpath(resolved[soname])])
                    self.assertEqual(owner.returncode, 0, owner.stderr)
                    package = owner.stdout.split(":")[0]
                    self.assertIn(package, depends)
        for package in ("libqt6widgets6", "libpng16-16", "libcairo2"):
            self.assertIn(package, depends)
        # zlib comes with libpng, which links it.
        self.assertRegex(run(["dpkg-query", "-W", "-f=${Depends}", "libpng16-16"],
                             check=True).stdout, r"\bzlib1g\b")

    def test_unpacked_converter_runs(self):
        version = run([self.path("usr/bin/vodu-convert"), "--version"])
        self.assertEqual(version.returncode, 0)
        self.assertEqual(version.stdout, "vodu-convert %s\n" % VERSION)

    def test_programs_carry_the_distributions_hardening(self):
        """What dpkg-buildflags' hardening=+all gives, as hardening-check reads it from the ELF:
        a position-independent program, relocations made read-only and bound at start, the
        stack protector and fortified libc calls."""
        if not HARDENED:
            return
        for program in ("usr/bin/vodu-movie", "usr/bin/vodu-convert"):
            with self.subTest(program=program):
                path = self.path(program)
                header = run(["readelf", "-hW", path], check=True).stdout
                self.assertRegex(header, r"Type:\s+DYN\b")
                segments = run(["readelf", "-lW", path], check=True).stdout
                self.assertIn("GNU_RELRO", segments)
                dynamic = run(["readelf", "-dW", path], check=True).stdout
                self.assertRegex(dynamic, r"\(FLAGS\)\s+.*\bBIND_NOW\b")
                symbols = run(["readelf", "--dyn-syms", "-W", path], check=True).stdout
                self.assertRegex(symbols, r"\b__stack_chk_fail\b")
                self.assertRegex(symbols, r"\b__(?!stack_chk_fail)\w+_chk\b")

    def test_desktop_entry_and_metainfo_validate(self):
        entry = run(["desktop-file-validate", self.path(
            "usr/share/applications/vodu-movie.desktop")])
        self.assertEqual((entry.returncode, entry.stdout + entry.stderr), (0, ""))
        metainfo = run(["appstreamcli", "validate", "--pedantic",
                        self.path("usr/share/metainfo/org.vodu.movie.metainfo.xml")])
        self.assertEqual(metainfo.returncode, 0, metainfo.stdout + metainfo.stderr)

    def test_icons_have_the_size_their_folder_names(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                with open(self.path("usr/share/icons/hicolor/%dx%d/apps/vodu-movie.png"
                                    % (size, size)), "rb") as f:
                    head = f.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", head[16:24]), (size, size))

    def test_manual_pages_render_without_warnings(self):
        for page in ("vodu-movie", "vodu-convert"):
            with self.subTest(page=page):
                with gzip.open(self.path("usr/share/man/man1/%s.1.gz" % page), "rt") as f:
                    text = f.read()
                self.assertIn(".SH NAME\n%s \\- " % page, text)
                self.assertIn("VODU Movie %s" % VERSION, text.split("\n")[0])
                checked = run(["groff", "-man", "-ww", "-z"], input=text)
                self.assertEqual((checked.returncode, checked.stderr), (0, ""))

    def test_lintian_finds_no_error(self):
        checked = run(["lintian", "--no-tag-display-limit", self.deb])
        tags = [line for line in checked.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        sys.stderr.write("lintian:\n" + "\n".join(tags or ["(no tags)"]) + "\n")
        errors = [line for line in tags if line.startswith("E: ")]
        self.assertEqual(errors, [])
        self.assertNotIn(checked.returncode, (2,), checked.stderr)  # 2: lintian itself failed


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[3] not in ("hardened", "plain"):
        sys.exit(__doc__)
    BUILD, VERSION, HARDENED = sys.argv[1], sys.argv[2], sys.argv[3] == "hardened"
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
