"""Shared pieces of the fault tests: a pier whose idle descriptor and thread
counts are known, the checks that it recovered after a fault, and a small
WebSocket client."""

import os
import socket
import struct
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "e2e"), os.path.join(here, "..", "support")]

from harness import PierTestCase, ReplyReader, connect, process_counts  # noqa: E402
from websocket_frames import client_frame  # noqa: E402

MiB = 1 << 20
GUID_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
UPGRADE = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\n\r\n" % GUID_KEY).encode()
PROBE_BODY = b"probe-contents-0123456789"


def usable_cpus():
    return len(os.sched_getaffinity(0))


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


def reset(s):
    """Closes with a reset instead of an orderly end (SO_LINGER 0)."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def read_reply_head(s):
    """The head of the next reply and whatever came after it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise EOFError("closed before the head ended")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest


def ws_connect(timeout=10):
    """A socket that has passed the opening handshake; returns it with any bytes after the 101 head."""
    s = connect(timeout)
    s.sendall(UPGRADE)
    head, rest = read_reply_head(s)
    if not head.startswith(b"HTTP/1.1 101 "):
        raise AssertionError("no upgrade: %r" % head)
    return s, rest


def recv_exactly(s, n, buffered=b""):
    data = bytearray(buffered)
    while len(data) < n:
        chunk = s.recv(min(n - len(data), 1 << 20))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return bytes(data)


def recv_server_frame(s, buffered=b""):
    """Reads one unmasked server frame: (opcode, payload, leftover bytes)."""
    data = recv_exactly(s, 2, buffered)
    length = data[1] & 0x7F
    need = 2 + {126: 2, 127: 8}.get(length, 0)
    data = recv_exactly(s, need, data)
    if length == 126:
        length = struct.unpack(">H", data[2:4])[0]
    elif length == 127:
        length = struct.unpack(">Q", data[2:10])[0]
    data = recv_exactly(s, need + length, data)
    return data[0] & 0x0F, data[need:need + length], data[need + length:]


class FaultTestCase(PierTestCase):
    """A pier over a fixture tree that holds probe.txt; the idle descriptor and
    thread counts are taken after every event loop has served connections."""

    @classmethod
    def make_fault_tree(cls, root):
        pass

    @classmethod
    def make_tree(cls, root):
        with open(os.path.join(root, "probe.txt"), "wb") as f:
            f.write(PROBE_BODY)
        cls.make_fault_tree(root)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = cls.pier.process.pid
        cls.warm_up()
        time.sleep(0.3)
        cls.idle = process_counts(cls.pid)
        sys.stderr.write("\n%s: idle pier holds %d descriptors and %d threads\n" % ((cls.__name__,) + cls.idle))

    @classmethod
    def warm_up(cls):
        # Connections go to the loops in turn, so 4 per loop reach every loop
        # (each may open its descriptors lazily on its first connection), for
        # HTTP and for WebSocket alike.
        held = [connect() for _ in range(4 * usable_cpus())]
        for s in held:
            s.sendall(b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        for s in held:
            ReplyReader(s).read()
            s.close()
        for _ in range(4 * usable_cpus()):
            s, rest = ws_connect()
            s.sendall(client_frame(1, b"warm"))
            recv_server_frame(s, rest)
            s.close()

    def assert_still_serving(self):
        self.assertIsNone(self.pier.process.poll(), "pier ended: %s" % self.pier.log()[-2000:])
        with connect() as s:
            s.sendall(b"GET /probe.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            reply = ReplyReader(s).read()
        self.assertEqual((reply.status, reply.body), (200, PROBE_BODY))

    def assert_back_to_idle(self, timeout=5):
        """The server answers and its descriptors and threads return to their idle counts."""
        self.assert_still_serving()
        deadline = time.time() + timeout
        counts = process_counts(self.pid)
        while counts != self.idle and time.time() < deadline:
            time.sleep(0.05)
            counts = process_counts(self.pid)
        self.assertEqual(counts, self.idle, "(descriptors, threads) now vs idle; open: %s" % self.open_targets())
        return counts

    def open_targets(self):
        names = []
        fd_dir = "/proc/%d/fd" % self.pid
        for name in os.listdir(fd_dir):
            try:
                names.append(os.readlink(os.path.join(fd_dir, name)))
            except OSError:
                pass
        return sorted(names)
