"""A real browser against pier: the system's Chromium, headless, driven by
playwright-core (pinned in tests/interop) through tests/interop/browser_test.mjs,
over a copy of the demo site in examples/site."""

import os
import shutil
import subprocess
import unittest

from harness import PierTestCase

HERE = os.path.dirname(os.path.abspath(__file__))
INTEROP = os.path.join(HERE, "..", "interop")
SITE = os.path.join(HERE, "..", "..", "examples", "site")


def required_tool(test, name, hint):
    path = shutil.which(name)
    test.assertIsNotNone(path, "%s is not on PATH; %s" % (name, hint))
    return path


class Browser(PierTestCase):
    @classmethod
    def make_tree(cls, root):
        shutil.copytree(SITE, root, dirs_exist_ok=True)

    def test_chromium_browses_the_demo_site_and_talks_to_the_echo(self):
        chromium = required_tool(self, "chromium", "install it with `scripts/setup --tests` (apt-get install chromium)")
        node = required_tool(self, "node", "install it with `scripts/setup --tests`")
        self.assertTrue(os.path.isdir(os.path.join(INTEROP, "node_modules", "playwright-core")),
                        "tests/interop/node_modules/playwright-core is missing: run `npm ci --prefix tests/interop`")
        try:
            result = subprocess.run([node, os.path.join(INTEROP, "browser_test.mjs"), chromium, self.root],
                                    capture_output=True, text=True, timeout=180)
        except subprocess.TimeoutExpired as expired:
            self.fail("the browser test did not finish in 180 s:\n%s%s" % (expired.stdout or "", expired.stderr or ""))
        self.assertEqual(result.returncode, 0, "browser test failed:\n" + result.stdout + result.stderr)
        self.pier.wait_log(b"Read error: websocket: close 4002: from the browser")
        self.pier.wait_log(b"Upgrade error: websocket: request origin not allowed by UpgradeConfig.originCheck")


if __name__ == "__main__":
    unittest.main()
