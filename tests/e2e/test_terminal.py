"""What a client sends cannot drive the terminal that shows the log: on a
terminal the bytes that would make it act are written escaped; to a file
the log keeps every byte as it came."""

import os
import pty
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import tty
import unittest

from harness import PIER, PORT, Pier, get

# A path that, logged raw, retitles the window, colours what follows, moves
# up and erases the entry before it, and carries a carriage return, a C1
# control and a byte that is not UTF-8.
FORGED_PATH = "/a%1b%5d0;title%07%1b%5b31mRED%1b%5b0m%1b%5b1A%1b%5b2K%0d%c2%9b%ff"
RAW = b"Serving file: /a\x1b]0;title\x07\x1b[31mRED\x1b[0m\x1b[1A\x1b[2K\r\xc2\x9b\xff\n"
ESCAPED = (b"Serving file: /a\\x1b]0;title\\x07\\x1b[31mRED\\x1b[0m\\x1b[1A\\x1b[2K\\x0d\\xc2\\x9b\\xff\n")


def wait_listening(process, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if process.poll() is not None:
            raise AssertionError("pier ended early")
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise AssertionError("pier did not listen on port %d" % PORT)


class Terminal(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pier-root-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_a_terminal_shows_the_controls_a_client_sent_escaped(self):
        terminal, screen = pty.openpty()
        tty.setraw(screen)  # the bytes as pier wrote them, line feeds not made CR LF
        shown = bytearray()

        def read_screen():
            while True:
                try:
                    data = os.read(terminal, 65536)
                except OSError:  # the last holder of the screen end closed it
                    return
                if not data:
                    return
                shown.extend(data)

        reader = threading.Thread(target=read_screen)
        reader.start()
        process = subprocess.Popen([os.path.abspath(PIER)], cwd=self.root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=screen)
        os.close(screen)
        try:
            wait_listening(process)
            self.assertEqual(get(FORGED_PATH).status, 404)
            deadline = time.time() + 5
            while b"Serving file:" not in shown and time.time() < deadline:
                time.sleep(0.02)
        finally:
            process.kill()
            process.wait()
            reader.join(5)
            os.close(terminal)
        self.assertIn(ESCAPED, bytes(shown))
        for byte in (b"\x1b", b"\x07", b"\r", b"\x9b", b"\xff"):
            self.assertNotIn(byte, bytes(shown))
        self.assertIn(b" Starting server on :9000\n", bytes(shown))

    def test_a_file_gets_the_bytes_as_they_came(self):
        pier = Pier(self.root).wait_ready()
        try:
            self.assertEqual(get(FORGED_PATH).status, 404)
            pier.wait_log(b"Serving file:")
            self.assertIn(RAW, pier.log())
            self.assertNotIn(b"\\x1b", pier.log())
        finally:
            pier.stop()


if __name__ == "__main__":
    unittest.main()
