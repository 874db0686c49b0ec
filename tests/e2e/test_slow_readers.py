"""Replies that wait for slow readers stay their own.

Several clients share one event loop (pier runs on one CPU), each with a tiny
receive buffer, and none reads while its large reply is pending. The
namespace's send buffers are small too, so every large reply is left half
written while the other connections of the loop run. Each reply must then be
byte for byte the one its own request asked for: a reply built in memory
that another connection can reuse would carry the other client's bytes (and,
under AddressSanitizer, stop the server)."""

import os
import shutil
import socket
import struct
import tempfile
import time
import unittest

from harness import PORT, Pier, ReplyReader, read_until_close
from test_websocket import client_frame, upgrade_request

SMALL_SEND_BUFFERS = "4096 16384 65536"


def slow_client():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(20)
    s.connect(("127.0.0.1", PORT))
    return s


def listing_of(names):
    return b"<pre>\n" + b"".join(b'<a href="%s">%s</a>\n' % (n, n) for n in sorted(names)) + b"</pre>\n"


def read_ws_frame(s, buffered):
    def take(n):
        nonlocal buffered
        while len(buffered) < n:
            data = s.recv(1 << 20)
            if not data:
                raise EOFError("connection closed")
            buffered += data
        taken, buffered = buffered[:n], buffered[n:]
        return taken

    first, second = take(2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", take(2))[0]
    elif length == 127:
        length = struct.unpack(">Q", take(8))[0]
    return first, take(length)


class SlowReaders(unittest.TestCase):
    def setUp(self):
        try:
            with open("/proc/sys/net/ipv4/tcp_wmem") as f:
                self.saved_wmem = f.read().strip()
            with open("/proc/sys/net/ipv4/tcp_wmem", "w") as f:
                f.write(SMALL_SEND_BUFFERS)
        except OSError as error:
            self.skipTest("cannot lower this namespace's send buffers: %s" % error)
        self.root = tempfile.mkdtemp(prefix="pier-root-")
        self.listed = {}
        for letter in "xy":
            directory = os.path.join(self.root, "list-" + letter)
            os.mkdir(directory)
            names = [(letter * 40 + "-%05d" % i).encode() for i in range(2500)]
            for name in names:
                open(os.path.join(directory.encode(), name), "wb").close()
            self.listed[letter] = names
        for letter in "pq":
            with open(os.path.join(self.root, "ranges-" + letter), "wb") as f:
                f.write(letter.encode() * 400000)
        self.pier = Pier(self.root, wrapper=["taskset", "-c", "0"]).wait_ready()

    def tearDown(self):
        self.pier.stop()
        shutil.rmtree(self.root, ignore_errors=True)
        with open("/proc/sys/net/ipv4/tcp_wmem", "w") as f:
            f.write(self.saved_wmem)

    def test_every_pending_reply_stays_its_own(self):
        checks = []

        def redirect(letter, length):
            query = letter.upper().encode() * length
            s = slow_client()
            s.sendall(b"GET //" + letter.encode() + b"?" + query + b" HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")

            def check():
                reply = ReplyReader(s).read()
                self.assertEqual(reply.status, 301)
                self.assertEqual(reply.header("Location").encode(), b"/" + letter.encode() + b"?" + query)
            checks.append(("redirect " + letter, check))

        def listing(letter):
            s = slow_client()
            s.sendall(b"GET /list-" + letter.encode() + b"/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")

            def check():
                reply = ReplyReader(s).read()
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.body, listing_of(self.listed[letter]))
            checks.append(("listing " + letter, check))

        def multipart(letter):
            s = slow_client()
            s.sendall(b"GET /ranges-" + letter.encode() + b" HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                      b"Range: bytes=0-99999,150000-249999,300000-\r\n\r\n")

            def check():
                reply = ReplyReader(s).read()
                self.assertEqual(reply.status, 206)
                boundary = reply.header("Content-Type").split("boundary=")[1].encode()
                parts = reply.body.split(b"--" + boundary)
                self.assertEqual(parts[-1], b"--\r\n")
                bodies = [part.split(b"\r\n\r\n", 1)[1][:-2] for part in parts[1:-1]]
                self.assertEqual(bodies, [letter.encode() * 100000] * 3)
            checks.append(("multipart " + letter, check))

        def echo(letter):
            s = slow_client()
            s.sendall(upgrade_request())
            head = b""
            while b"\r\n\r\n" not in head:
                head += s.recv(4096)
            head, rest = head.split(b"\r\n\r\n", 1)
            self.assertTrue(head.startswith(b"HTTP/1.1 101 "))
            payload = letter.encode() * 600000
            s.sendall(client_frame(0x2, payload))

            def check():
                first, echoed = read_ws_frame(s, rest)
                self.assertEqual(first, 0x82)
                self.assertTrue(echoed == payload, "echo %s carries other bytes" % letter)
            checks.append(("echo " + letter, check))

        redirect("a", 900000)
        time.sleep(0.3)
        redirect("b", 900000)
        listing("x")
        multipart("p")
        echo("e")
        time.sleep(0.3)
        redirect("c", 300000)
        listing("y")
        multipart("q")
        echo("f")
        time.sleep(0.5)
        for name, check in checks:
            with self.subTest(reply=name):
                try:
                    check()
                except (AssertionError, ValueError, EOFError, OSError) as failure:
                    raise AssertionError(str(failure)[:300]) from None
        self.assertIsNone(self.pier.process.poll(), "pier ended: " + self.pier.log().decode(errors="replace")[-2000:])


if __name__ == "__main__":
    unittest.main()
