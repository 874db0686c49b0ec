"""The server process end to end: start-up, the listen failure, request
reading on kept-alive connections, the fixed replies to bad requests, and the
accept back-off when descriptors run out."""

import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import PIER, Pier, PierTestCase, ReplyReader, connect, exchange, read_until_close

ERROR_BLOCK = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


def fixed(status, text=None):
    line = status if text is None else status + b": " + text
    return b"HTTP/1.1 " + line + ERROR_BLOCK + line


def wait_listening(process, timeout=10):
    """True once the process accepts connections, False when it ended first."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", 9000), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    raise AssertionError("neither listening nor ended")


class StartUp(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pier-root-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_start_up_entries_then_bind_failure(self):
        first = Pier(self.root).wait_ready()
        try:
            self.assertEqual(first.log_lines(), [b"Starting server on :9000",
                                                 b"Server is configured and serving on port 9000..."])
            second = Pier(self.root)
            self.assertEqual(second.process.wait(timeout=10), 1)
            second.stop()
            self.assertEqual(second.log_lines(), [b"Starting server on :9000",
                                                  b"Server is configured and serving on port 9000...",
                                                  b"listen tcp :9000: bind: Address already in use"])
            for line in second.log().splitlines():
                self.assertRegex(line, rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
        finally:
            first.stop()

    def test_interrupt_ends_without_an_entry(self):
        pier = Pier(self.root).wait_ready()
        pier.process.send_signal(signal.SIGINT)
        self.assertEqual(pier.process.wait(timeout=10), -signal.SIGINT)
        pier.stop()
        self.assertEqual(len(pier.log_lines()), 2)

    def test_closed_standard_descriptors_keep_the_log_off_sockets(self):
        with open(os.path.join(self.root, "a.txt"), "wb") as f:
            f.write(b"hello")

        def close_standard_descriptors():
            for descriptor in (0, 1, 2):
                os.close(descriptor)
        process = subprocess.Popen([os.path.abspath(PIER)], cwd=self.root, preexec_fn=close_standard_descriptors)
        try:
            wait_listening(process)
            for descriptor in (0, 1, 2):
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (process.pid, descriptor)), "/dev/null")
            for _ in range(3):
                with connect() as s:
                    s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                    reply = ReplyReader(s).read()
                self.assertEqual((reply.status, reply.body), (200, b"hello"))
            self.assertIsNone(process.poll())
        finally:
            process.kill()
            process.wait()

    def test_low_descriptor_limits_serve_or_end_with_a_fatal_entry(self):
        with open(os.path.join(self.root, "a.txt"), "wb") as f:
            f.write(b"hello")
        for limit in (4, 8, 16, 32, 48, 64, 256):
            with self.subTest(limit=limit):
                pier = Pier(self.root, preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
                try:
                    if wait_listening(pier.process):
                        # Serving, or out of descriptors for the next
                        # connection, which is the accept loop's to retry.
                        try:
                            with connect(timeout=2) as s:
                                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                                self.assertEqual(ReplyReader(s).read().body, b"hello")
                        except socket.timeout:
                            self.assertIn(b"accept4: too many open files; retrying in", pier.log())
                    else:
                        self.assertEqual(pier.process.returncode, 1)
                        lines = pier.log().splitlines()
                        self.assertEqual(len(lines), 3, lines)
                        for line in lines:
                            self.assertRegex(line, rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
                        self.assertRegex(lines[-1], rb"(too many open files|Too many open files)$")
                finally:
                    pier.stop()

    def test_accept_back_off_when_descriptors_run_out(self):
        with open(os.path.join(self.root, "a.txt"), "wb") as f:
            f.write(b"hello")
        pier = Pier(self.root).wait_ready()
        try:
            time.sleep(0.2)
            idle = pier.open_descriptors()
            limit = idle + 8
            resource.prlimit(pier.process.pid, resource.RLIMIT_NOFILE, (limit, limit))
            held = []
            for _ in range(40):
                try:
                    held.append(socket.create_connection(("127.0.0.1", 9000), timeout=2))
                except OSError:
                    break
            pier.wait_log(b"http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 5ms")
            for s in held:
                s.close()
            time.sleep(1.5)
            # Service resumes once descriptors are free again.
            with connect() as s:
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = ReplyReader(s).read()
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.body, b"hello")
            self.assertIsNone(pier.process.poll())
        finally:
            pier.stop()


class Requests(PierTestCase):
    @classmethod
    def make_tree(cls, root):
        with open(os.path.join(root, "a.txt"), "wb") as f:
            f.write(b"0123456789")

    def test_kept_alive_and_pipelined(self):
        with connect() as s:
            reader = ReplyReader(s)
            for _ in range(3):
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = reader.read()
                self.assertEqual((reply.status, reply.body), (200, b"0123456789"))
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nHEAD /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(reader.read().body, b"0123456789")
            head = reader.read(head=True)
            self.assertEqual((head.status, head.header("Content-Length")), (200, "10"))
            # After a POST a stray line end is tolerated.
            s.sendall(b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok\r\n"
                      b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(reader.read().status, 200)
            self.assertEqual(reader.read().status, 200)

    def test_http10_closes_and_keep_alive_stays(self):
        raw = exchange(b"GET /a.txt HTTP/1.0\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.0 200 OK\r\n"))
        self.assertNotIn(b"Connection:", raw)
        with connect() as s:
            reader = ReplyReader(s)
            for _ in range(2):
                s.sendall(b"GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
                reply = reader.read()
                self.assertEqual(reply.header("Connection"), "keep-alive")

    def test_fixed_replies_to_bad_requests(self):
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n", fixed(b"400 Bad Request", b"missing required Host header")),
            (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n",
             fixed(b"505 HTTP Version Not Supported", b"unsupported protocol version")),
            (b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: y\r\n\r\n", fixed(b"400 Bad Request", b"invalid header name")),
            (b"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", fixed(b"400 Bad Request", b"malformed Host header")),
            (b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", fixed(b"400 Bad Request")),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
             fixed(b"400 Bad Request")),
            (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
             b"HTTP/1.1 501 Not Implemented" + ERROR_BLOCK + b"Unsupported transfer encoding"),
            (b"nonsense\r\n\r\n", fixed(b"400 Bad Request")),
            (b"GET / HTTP/1.1\r\nHost: x", fixed(b"400 Bad Request")),
            (b"", b""),
        ]
        for raw, expected in cases:
            with self.subTest(raw=raw):
                self.assertEqual(exchange(raw), expected)

    def test_head_too_large(self):
        with connect(timeout=10) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
            try:
                for _ in range(2000):
                    s.sendall(line)
            except (BrokenPipeError, ConnectionResetError):
                pass
            reply = read_until_close(s)
        self.assertEqual(reply, b"HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                                b"charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large")

    def test_the_head_limit_is_exact_in_every_layout(self):
        limit = 1052672

        def head(layout, total):
            start = b"GET /a.txt HTTP/1.1\r\nHost: x\r\n"
            if layout == "long request line":
                fixed_part = len(b"GET /a.txt? HTTP/1.1\r\nHost: x\r\n\r\n")
                return b"GET /a.txt?" + b"q" * (total - fixed_part) + b" HTTP/1.1\r\nHost: x\r\n\r\n"
            if layout == "one large field":
                return start + b"X-Big: " + b"v" * (total - len(start) - len(b"X-Big: \r\n\r\n")) + b"\r\n\r\n"
            line = b"X-Small: " + b"v" * 90 + b"\r\n"
            count, rest = divmod(total - len(start) - 2, len(line))
            return start + line * (count - 1) + b"X-Small: " + b"v" * (90 + rest) + b"\r\n" + b"\r\n"

        for layout in ("long request line", "one large field", "many small fields"):
            for total, served in ((limit, True), (limit + 1, False)):
                with self.subTest(layout=layout, total=total):
                    raw = head(layout, total)
                    self.assertEqual(len(raw), total)
                    reply = exchange(raw, timeout=10)
                    if served:
                        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
                    else:
                        self.assertTrue(reply.startswith(b"HTTP/1.1 431 "), reply[:100])

    def test_ambiguous_framing_gets_one_reply_and_a_closed_connection(self):
        follow = b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"

        def post(fields, body, version=b"HTTP/1.1"):
            return b"POST /a.txt " + version + b"\r\nHost: x\r\n" + fields + b"\r\n" + body

        chunked_end = b"0\r\n\r\n"
        smuggling = [
            post(b"Content-Length: 45\r\nTransfer-Encoding: chunked\r\n", chunked_end),
            post(b"Content-Length: +45\r\nTransfer-Encoding: chunked\r\n", chunked_end),
            post(b"Content-Length: 45x\r\nTransfer-Encoding: chunked\r\n", chunked_end),
            post(b"Content-Length: 45\r\nTransfer-Encoding:\r\n chunked\r\n", chunked_end),
            post(b"Content-Length: 45\r\nTransfer-Encoding: chunked \r\n", chunked_end),
            post(b"Content-Length: 45\r\nTransfer-Encoding: Chunked\r\n", chunked_end),
            post(b"Content-Length: 6\r\nTransfer-Encoding: chunked\r\n", chunked_end + b"X"),
            post(b"Connection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"hello",
                 version=b"HTTP/1.0"),
        ]
        for raw in smuggling:
            with self.subTest(raw=raw):
                with connect() as s:
                    s.sendall(raw + follow)
                    reader = ReplyReader(s)
                    reply = reader.read()
                    self.assertEqual(reply.status, 200)
                    if raw.startswith(b"POST /a.txt HTTP/1.1"):
                        self.assertEqual(reply.header("Connection"), "close")
                    else:
                        self.assertIsNone(reply.header("Connection"))
                    self.assertEqual(reader.buffer + read_until_close(s), b"")

        unambiguous = [
            post(b"Transfer-Encoding: chunked\r\n", b"5\r\nhello\r\n" + chunked_end),
            post(b"Content-Length: 5\r\n", b"hello"),
            follow,
        ]
        for raw in unambiguous:
            with self.subTest(raw=raw):
                with connect() as s:
                    s.sendall(raw + follow)
                    reader = ReplyReader(s)
                    for _ in range(2):
                        reply = reader.read()
                        self.assertEqual((reply.status, reply.header("Connection")), (200, None))

    def test_bad_request_on_a_kept_alive_connection_closes_it(self):
        with connect() as s:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/9.9\r\nHost: x\r\n\r\n")
            reader = ReplyReader(s)
            self.assertEqual(reader.read().status, 200)
            self.assertTrue(reader.buffer + read_until_close(s) ==
                            fixed(b"505 HTTP Version Not Supported", b"unsupported protocol version"))

    def test_idle_connection_stays_open(self):
        with connect() as s:
            time.sleep(2)
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(ReplyReader(s).read().status, 200)


if __name__ == "__main__":
    unittest.main()
