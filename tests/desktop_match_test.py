#!/usr/bin/env python3
"""The player's window on a real X server (Xvfb) as a desktop sees it: its class is the desktop
entry's StartupWMClass, so the desktop finds the entry and shows its brick icon for the window,
while the window itself carries no icon of its own and its title stays "VODU - Movie".

Usage: desktop_match_test.py PLAYER DESKTOP_ENTRY
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

PLAYER = ENTRY = None
TITLE = "VODU - Movie"


def entry_value(key):
    with open(ENTRY, encoding="utf-8") as f:
        found = re.findall(r"^%s=(.*)$" % re.escape(key), f.read(), re.M)
    return found[0] if found else None


class PlayerWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        read, write = os.pipe()
        cls.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                       "-screen", "0", "1280x1024x24"], pass_fds=[write],
                                      stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop, cls.server)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        cls.env = dict(os.environ, DISPLAY=":" + number)
        cls.env.pop("QT_QPA_PLATFORM", None)
        # Under AddressSanitizer: libxkbcommon-x11 reads the server's keymap names with strndup
        # from buffers that have no terminating zero, which strndup allows and the sanitizer's
        # strict string checks report; the player's own code keeps every other check.
        cls.env["ASAN_OPTIONS"] = cls.env.get("ASAN_OPTIONS", "") + ":strict_string_checks=0"
        cls.folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.folder.cleanup)
        cls.errors = tempfile.TemporaryFile("w+")
        cls.addClassCleanup(cls.errors.close)
        cls.player = subprocess.Popen([PLAYER], cwd=cls.folder.name, env=cls.env,
                                      stderr=cls.errors)
        cls.addClassCleanup(cls.stop, cls.player)
        cls.window = None
        deadline = time.monotonic() + 20
        while cls.window is None and time.monotonic() < deadline:
            if cls.player.poll() is not None:
                break
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=cls.env,
                                  capture_output=True, text=True).stdout
            found = re.search(r"^\s+(0x[0-9a-f]+) \"%s\":" % re.escape(TITLE), tree, re.M)
            if found:
                cls.window = found.group(1)
            else:
                time.sleep(0.1)

    def assertWindow(self):
        if self.window is None:
            self.errors.seek(0)
            self.fail("no window titled %r appeared; the player printed:\n%s"
                      % (TITLE, self.errors.read()[-3000:]))

    @staticmethod
    def stop(process):
        process.terminate()
        process.wait()

    def prop(self, name):
        return subprocess.run(["xprop", "-id", self.window, name], env=self.env,
                              capture_output=True, text=True, check=True).stdout.strip()

    def test_window_class_is_the_entrys(self):
        self.assertWindow()
        wm_class = re.findall(r'"([^"]*)"', self.prop("WM_CLASS"))
        self.assertEqual(len(wm_class), 2, wm_class)  # instance, class
        self.assertEqual(wm_class[1], entry_value("StartupWMClass"))
        self.assertEqual(entry_value("Icon"), "vodu-movie")

    def test_window_has_no_icon_of_its_own(self):
        self.assertWindow()
        self.assertIn("not found", self.prop("_NET_WM_ICON"))
        self.assertNotIn("icon pixmap", self.prop("WM_HINTS"))
        self.assertEqual(self.prop("_NET_WM_NAME"), '_NET_WM_NAME(UTF8_STRING) = "%s"' % TITLE)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PLAYER, ENTRY = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
