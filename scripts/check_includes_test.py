#!/usr/bin/env python3
"""The include check on small planted trees: each upward include is found."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")
FLOORS = 'set(STATION_FLOORS\n  "base"   # lowest\n  "left right"\n  "top"\n)\n'


class IncludeCheck(unittest.TestCase):
    def fresh_tree(self):
        self.top = tempfile.mkdtemp(prefix="check-includes-")
        self.addCleanup(shutil.rmtree, self.top)
        self.write("CMakeLists.txt", FLOORS)

    def write(self, path, text):
        full = os.path.join(self.top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        run = subprocess.run([sys.executable, CHECK, self.top], capture_output=True, text=True)
        return run.returncode, run.stdout

    def test_cases(self):
        # (file, its text, passes, what the report names)
        cases = [
            ("top/a.cpp", '#include "left/b.h"\n#include "base/c.h"\n#include <vector>\n', True, ""),
            ("left/b.cpp", '#include "left/b.h"\n#include "base/x/deep.h"\n', True, ""),
            ("base/c.cpp", '\n#include "top/a.h"\n', False, "base/c.cpp:2: includes top/a.h"),
            ("left/d.cpp", '#  include "right/e.h"\n', False, "room right/ is not below left/"),
            ("left/f.cpp", '#include "testing/peer.h"\n', False, "only test code may"),
            ("left/f_test.cpp", '#include "testing/peer.h"\n#include "base/c.h"\n', True, ""),
            ("left/g_test.cpp", '#include "top/a.h"\n', False, "left/g_test.cpp:1"),
            ("bench/h.cpp", '#include "top/a.h"\n', True, ""),
            ("stray/i.cpp", "int i;\n", False, "stray/: a folder"),
            ("build-x/j.cpp", '#include "top/a.h"\n', True, ""),
        ]
        for path, text, passes, said in cases:
            with self.subTest(path=path):
                self.fresh_tree()
                self.write(path, text)
                status, out = self.check()
                self.assertEqual(status == 0, passes, out)
                self.assertIn(said, out)


if __name__ == "__main__":
    unittest.main()
