"""The echo endpoint against an independent WebSocket client library (the
npm package ws, pinned in tests/interop)."""

import os
import shutil
import subprocess
import unittest

from harness import PierTestCase

INTEROP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "interop"))


class IndependentClient(PierTestCase):
    def test_ws_library_exchanges_messages_fragments_pings_and_closes(self):
        node = shutil.which("node")
        self.assertIsNotNone(node, "node is not installed; the interop test needs it")
        self.assertTrue(os.path.isdir(os.path.join(INTEROP, "node_modules", "ws")),
                        "tests/interop/node_modules is missing: run `npm ci --prefix tests/interop` first")
        result = subprocess.run([node, os.path.join(INTEROP, "ws_client_test.mjs"), "ws://127.0.0.1:9000/ws"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, "ws client failed:\n" + result.stdout + result.stderr)
        self.pier.wait_log(b"recv: hello, interop")
        self.pier.wait_log(b"recv: fragmented \xe2\x9c\x93")
        self.pier.wait_log(b"Read error: websocket: close 4001: custom reason")
        self.pier.wait_log(b"Read error: websocket: close 1005 (no status)")
        self.pier.wait_log(b"Read error: websocket: read limit exceeded")
        self.pier.wait_log(b"Upgrade error: websocket: request origin not allowed by UpgradeConfig.originCheck")
        self.pier.wait_log(b"Read error: websocket: close 1000 (normal): done")


if __name__ == "__main__":
    unittest.main()
