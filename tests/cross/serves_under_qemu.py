"""A pier built for another CPU, run under qemu-user: it serves a file, a
range of it and a WebSocket echo. Uses the end-to-end tests' own client
pieces, and runs inside a private network namespace (netns_run.sh).

    serves_under_qemu.py <pier binary> <qemu-user binary> <target's library root>

The target's loader and C library must come from one package set, or its
threads hang at start: both are taken from the library root (Debian's cross
packages put them in /usr/aarch64-linux-gnu), the other libraries (OpenSSL)
from the target's multiarch directory as usual."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
from test_websocket import Client  # noqa: E402
from websocket_frames import client_frame  # noqa: E402

PIER, QEMU, LIBRARY_ROOT = sys.argv[1:4]
ELF_MACHINE_AARCH64 = 183


class ServesUnderQemu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PIER, "rb") as f:
            head = f.read(20)
        machine = int.from_bytes(head[18:20], "little")
        assert head[:4] == b"\x7fELF" and machine == ELF_MACHINE_AARCH64, "%s is no aarch64 program" % PIER
        cls.root = tempfile.mkdtemp(prefix="pier-qemu-")
        cls.body = bytes(range(256)) * 16
        with open(os.path.join(cls.root, "data.bin"), "wb") as f:
            f.write(cls.body)
        harness.PIER = PIER
        wrapper = [QEMU, "-L", LIBRARY_ROOT, "-E", "LD_LIBRARY_PATH=" + os.path.join(LIBRARY_ROOT, "lib")]
        # Emulated, pier takes longer to start than the tests' default allows.
        cls.pier = harness.Pier(cls.root, wrapper=wrapper).wait_ready(timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.pier.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_file(self):
        reply = harness.get("/data.bin")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, self.body)
        self.pier.wait_log(b"Serving file: /data.bin\n")

    def test_range(self):
        reply = harness.get("/data.bin", {"Range": "bytes=250-261"})
        self.assertEqual(reply.status, 206)
        self.assertEqual(reply.header("Content-Range"), "bytes 250-261/4096")
        self.assertEqual(reply.body, self.body[250:262])

    def test_websocket_echo(self):
        client = Client()
        try:
            self.assertTrue(client.handshake().startswith(b"HTTP/1.1 101 "))
            client.send(client_frame(0x1, b"hello from arm64"))
            self.assertEqual(client.recv_frame(), (0x81, b"hello from arm64"))
        finally:
            client.close()
        self.pier.wait_log(b"recv: hello from arm64\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
