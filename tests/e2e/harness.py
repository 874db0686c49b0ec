"""Shared pieces of the end-to-end tests: start the real pier binary in a
directory, talk raw HTTP/1.1 to it on port 9000, read its log.

Tests run inside a private network namespace (netns_run.sh), so port 9000 is
theirs alone."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

PIER = os.environ.get("PIER_BINARY", os.path.join(os.path.dirname(__file__), "..", "..", "build", "pier"))
PORT = 9000
STAMP = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


KEPT_FILES_PER_LOOP = 8


def process_counts(pid):
    """Descriptors and threads of a pier process. The small served files
    each loop keeps open between requests are left out of the descriptors:
    they come and go with the files served (and go first when descriptors
    run short), but each loop keeps only a few."""
    threads = len(os.listdir("/proc/%d/task" % pid))
    descriptors, kept_files = 0, 0
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except OSError:
            continue
        if target.startswith("/") and os.path.isfile(target):
            kept_files += 1
        else:
            descriptors += 1
    assert kept_files <= KEPT_FILES_PER_LOOP * threads, kept_files
    return descriptors, threads


class Pier:
    """One pier process serving `root`; its standard error goes to a file.

    The file has no name from the start, so its space goes back when this
    object does, however the test ends: a log can grow to hundreds of
    megabytes, and every run leaving one behind fills the disk."""

    def __init__(self, root, extra_env=None, preexec=None, wrapper=None):
        self.root = root
        self.log_file = tempfile.TemporaryFile(prefix="pier-log-")
        env = dict(os.environ)
        env.update(extra_env or {})
        command = (wrapper or []) + [os.path.abspath(PIER)]
        self.process = subprocess.Popen(command, cwd=root, stdout=subprocess.DEVNULL, stderr=self.log_file,
                                        env=env, preexec_fn=preexec)

    def wait_ready(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("pier ended early: " + self.log().decode(errors="replace"))
            try:
                with socket.create_connection(("127.0.0.1", PORT), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.02)
        raise AssertionError("pier did not listen on port %d" % PORT)

    def log(self):
        # pread, because pier writes through the same file offset.
        text = bytearray()
        while chunk := os.pread(self.log_file.fileno(), 1 << 20, len(text)):
            text += chunk
        return bytes(text)

    def log_lines(self):
        """Entries with their time stamps removed (continuation lines kept as they are)."""
        return [STAMP.sub(b"", line) for line in self.log().split(b"\n") if line]

    def wait_log(self, needle, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.log():
                return
            time.sleep(0.02)
        raise AssertionError("log lacks %r:\n%s" % (needle, self.log().decode(errors="replace")))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def descriptors_beside_kept_files(self):
        """Open descriptors other than the few small files the loops keep."""
        return process_counts(self.process.pid)[0]


class PierTestCase(unittest.TestCase):
    """Starts one pier per test class over a fixture tree made by make_tree()."""

    @classmethod
    def make_tree(cls, root):
        pass

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pier-root-")
        cls.make_tree(cls.root)
        cls.pier = Pier(cls.root).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.pier.stop()
        shutil.rmtree(cls.root, ignore_errors=True)


def connect(timeout=5):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_until_close(s, limit=1 << 26):
    chunks = []
    total = 0
    while total < limit:
        try:
            data = s.recv(65536)
        except ConnectionResetError:
            break
        if not data:
            break
        chunks.append(data)
        total += len(data)
    return b"".join(chunks)


def exchange(raw, timeout=5):
    """Sends raw bytes, half-closes, and returns everything until the server closes."""
    with connect(timeout) as s:
        s.sendall(raw)
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        return read_until_close(s)


class Reply:
    def __init__(self, status_line, headers, body):
        self.status_line = status_line
        self.status = int(status_line.split(b" ")[1])
        self.headers = headers  # list of (name, value) as bytes, in order
        self.body = body

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower().encode():
                return v.decode("latin-1")
        return None

    def names(self):
        return [n.decode() for n, _ in self.headers]


class ReplyReader:
    """Reads replies one at a time from a kept-alive socket."""

    def __init__(self, s):
        self.s = s
        self.buffer = b""

    def _fill(self):
        data = self.s.recv(65536)
        if not data:
            raise EOFError("connection closed")
        self.buffer += data

    def _take_line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def read(self, head=False):
        status_line = self._take_line()
        headers = []
        while True:
            line = self._take_line()
            if not line:
                break
            name, value = line.split(b":", 1)
            headers.append((name, value.strip()))
        reply = Reply(status_line, headers, b"")
        if head or reply.status in (204, 304) or 100 <= reply.status < 200:
            return reply
        if (reply.header("Transfer-Encoding") or "").lower() == "chunked":
            body = b""
            while True:
                size = int(self._take_line().split(b";")[0], 16)
                if size == 0:
                    self._take_line()
                    break
                body += self._take(size)
                self._take(2)
            reply.body = body
        elif reply.header("Content-Length") is not None:
            reply.body = self._take(int(reply.header("Content-Length")))
        else:
            while True:
                try:
                    self._fill()
                except EOFError:
                    break
            reply.body, self.buffer = self.buffer, b""
        return reply


def request(raw, head=False, timeout=5):
    """Sends one raw request on a new connection and reads one reply."""
    with connect(timeout) as s:
        s.sendall(raw)
        return ReplyReader(s).read(head=head)


def get(path, headers=None, method="GET"):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:9000"]
    for name, value in (headers or {}).items():
        lines.append("%s: %s" % (name, value))
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    return request(raw, head=(method == "HEAD"))
