"""Load and soak check of the real binary on loopback: kept-alive HTTP clients
and WebSocket clients at once with every reply verified byte for byte, then
many idle connections held open with the server's resident memory reported.

The sizes come from the environment; the defaults are the short run that CI
does (scripts/soak runs the long one):
  PIER_LOAD_HTTP, PIER_LOAD_WS   concurrent clients of each kind (200 each)
  PIER_LOAD_SECONDS              how long they keep sending (3)
  PIER_LOAD_IDLE                 idle connections held at once (2000)
  PIER_LOAD_FAIR                 clients of the fairness check (1000)"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import PIER, ReplyReader, connect, process_counts  # noqa: E402

HTTP_CLIENTS = int(os.environ.get("PIER_LOAD_HTTP", "200"))
WS_CLIENTS = int(os.environ.get("PIER_LOAD_WS", "200"))
SECONDS = float(os.environ.get("PIER_LOAD_SECONDS", "3"))
IDLE = int(os.environ.get("PIER_LOAD_IDLE", "2000"))
FAIR = int(os.environ.get("PIER_LOAD_FAIR", "1000"))


def build_client():
    """Compiles load_client.cpp next to the pier binary unless it is newer than its sources."""
    source = os.path.join(HERE, "load_client.cpp")
    sources = [source, os.path.join(HERE, "..", "support", "client_frame.hpp")]
    target = os.path.join(os.path.dirname(os.path.abspath(PIER)), "load_client")
    if not os.path.exists(target) or os.path.getmtime(target) < max(map(os.path.getmtime, sources)):
        subprocess.run(["g++", "-std=c++20", "-O2", "-pthread", "-o", target + ".tmp", source], check=True)
        os.replace(target + ".tmp", target)
    return target


def raise_descriptor_limit(pid=0):
    """Lifts the soft descriptor limit to the hard one, or higher where permitted."""
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    for wanted in (max(hard, 65536), hard):
        try:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (wanted, wanted))
            return wanted
        except (PermissionError, ValueError):
            continue
    return soft


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_pier(root, preexec_fn=None):
    """Starts pier serving root, its log going nowhere (every message is logged
    with its payload: gigabytes in the long run), and waits until it answers."""
    pier = subprocess.Popen([os.path.abspath(PIER)], cwd=root, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=preexec_fn)
    deadline = time.time() + 10
    while True:
        try:
            connect(0.2).close()
            return pier
        except OSError:
            if time.time() > deadline or pier.poll() is not None:
                pier.kill()
                pier.wait()
                raise AssertionError("pier did not start")
            time.sleep(0.02)


def parse(output):
    return dict(line.split("=", 1) for line in output.decode().splitlines() if "=" in line)


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = build_client()
        cls.root = tempfile.mkdtemp(prefix="pier-load-")
        subprocess.run([cls.client, "files", cls.root], check=True)
        raise_descriptor_limit()
        cls.pier = start_pier(cls.root)
        cls.pid = cls.pier.pid
        cls.limit = raise_descriptor_limit(cls.pid)
        # Every loop opens what it needs on its first connections.
        held = [connect() for _ in range(4 * len(os.sched_getaffinity(0)))]
        for s in held:
            s.sendall(b"GET /f1 HTTP/1.1\r\nHost: x\r\n\r\n")
            ReplyReader(s).read()
            s.close()
        time.sleep(0.3)
        cls.idle = process_counts(cls.pid)
        cls.figures = []

    @classmethod
    def tearDownClass(cls):
        cls.pier.kill()
        cls.pier.wait()
        shutil.rmtree(cls.root, ignore_errors=True)
        sys.stderr.write("\n" + "\n".join(cls.figures) + "\n")

    def assert_back_to_idle(self):
        self.assertIsNone(self.pier.poll(), "pier ended")
        with connect() as s:
            s.sendall(b"GET /f2 HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(ReplyReader(s).read().status, 200)
        deadline = time.time() + 10
        while process_counts(self.pid) != self.idle and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(process_counts(self.pid), self.idle)

    def test_2_http_and_websocket_clients_at_once_get_exactly_their_replies(self):
        run = subprocess.run([self.client, "mixed", str(HTTP_CLIENTS), str(WS_CLIENTS), str(SECONDS)],
                             stdout=subprocess.PIPE, timeout=SECONDS + 60)
        result = parse(run.stdout)
        self.assertEqual(run.returncode, 0, run.stdout.decode())
        self.assertEqual(result.get("ok"), "1")
        self.assertGreaterEqual(int(result["least_per_connection"]), 1)
        self.figures.append(
            "load: %d HTTP + %d WebSocket clients for %ss: %s HTTP replies (%d MiB) and %s echoed messages "
            "(%d MiB, %s pongs) verified; pier resident %d KiB" % (
                HTTP_CLIENTS, WS_CLIENTS, result["seconds"], result["http_replies"],
                int(result["http_bytes"]) >> 20, result["ws_messages"], int(result["ws_bytes"]) >> 20,
                result["ws_pongs"], resident_kib(self.pid)))
        self.assert_back_to_idle()

    def test_1_idle_connections_held_at_once(self):
        count = min(IDLE, self.limit - self.idle[0] - 16)
        self.assertGreater(count, 0)
        before = resident_kib(self.pid)
        client = subprocess.Popen([self.client, "idle", str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            ready = client.stdout.readline()
            held = process_counts(self.pid)
            resident = resident_kib(self.pid)
            self.assertEqual(ready, b"ready=%d\n" % count)
            self.assertEqual(held, (self.idle[0] + count, self.idle[1]))
            client.stdin.close()
            rest = parse(client.stdout.read())
            self.assertEqual(client.wait(timeout=60), 0, rest)
            self.assertEqual(rest.get("ok"), "1")
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
            client.stdout.close()
        self.figures.append("idle: %d connections held and served twice; pier resident %d KiB (%d KiB before, "
                            "%.1f KiB per connection), %d descriptors, %d threads" % (
                                count, resident, before, (resident - before) / count, held[0], held[1]))
        self.assert_back_to_idle()


if __name__ == "__main__":
    unittest.main()


class Fairness(unittest.TestCase):
    """A server on one CPU, and so with one loop, kept busy by many clients
    that each send their next request as soon as the last is answered: every
    client must be served about as often as every other."""

    def test_3_every_client_of_a_busy_loop_is_served_alike(self):
        client = build_client()
        root = tempfile.mkdtemp(prefix="pier-fair-")
        subprocess.run([client, "files", root], check=True)
        raise_descriptor_limit()
        cpu = min(os.sched_getaffinity(0))
        pier = start_pier(root, preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
        try:
            raise_descriptor_limit(pier.pid)
            others = sorted(os.sched_getaffinity(0) - {cpu})
            run = subprocess.run([client, "fair", str(FAIR), "4", "2"], stdout=subprocess.PIPE, timeout=60,
                                 preexec_fn=(lambda: os.sched_setaffinity(0, others)) if others else None)
            result = parse(run.stdout)
            self.assertEqual(result.get("ok"), "1", run.stdout.decode())
            least, most = int(result["least_per_connection"]), int(result["most_per_connection"])
            self.assertGreater(least, 0)
            # Connections that once had to wait were served half as often as
            # those that never did, and clients of a burst waited seconds to
            # be accepted at all.
            self.assertGreaterEqual(least, 0.7 * most, result)
            sys.stderr.write("\nfairness: %d clients on one loop for 2 s: %s replies, %d to %d per client\n" % (
                FAIR, result["replies"], least, most))
        finally:
            pier.kill()
            pier.wait()
            shutil.rmtree(root, ignore_errors=True)
