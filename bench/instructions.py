#!/usr/bin/env python3
"""Counts the user-space instructions a server spends per request.

Each server (pier, lighttpd, nginx) runs alone under callgrind, pinned to one
CPU, with one worker and its log of every request going to a file. A client
of its own (this script, on other CPUs) sends a fixed number of requests and
stops by itself: a warm-up batch while callgrind does not count, then a
counted batch; the figure is the counted batch's instructions divided by its
requests (or, for the WebSocket echo, by its echoed messages).

Why instructions and not seconds: on a shared machine the requests per second
of one server move by a factor of two within the hour, so ratios between runs
mislead, and even within a run they hold only as long as the neighbours keep
still. The instructions a server executes for one request do not depend on
the machine's load: they repeat from run to run to a fraction of a percent,
and a change to the code shows up in them at once. They leave out the kernel
(the system calls are counted apart, by scripts/bench's profile) and the cost
of a cache miss, so they complement the timed runs rather than replace them.

The client keeps one request in flight at a time, taking the connections in
turn, so every request costs the server one wake-up: the same for every
server, and the same from run to run.

scripts/bench --instructions runs it in the benchmark's private network
namespace with the peers' configurations it generates; by hand:

  bench/instructions.py --pier build/pier --www DIR --lighttpd-conf F --nginx-conf F --out table.md
"""

import argparse
import glob
import os
import socket
import subprocess
import sys
import time

PORTS = {"pier": 9000, "nginx": 9001, "lighttpd": 9002}
ORDER = ["pier", "lighttpd", "nginx"]

# name, what the table says, the client's mode, the path, which servers
SCENARIOS = [
    ("keep_bin", "1 KiB file, kept alive (8 connections), 1k.bin: type found by sniffing", "keep", "/1k.bin", ORDER),
    ("keep_txt", "1 KiB file, kept alive (8 connections), 1k.txt: type from the extension", "keep", "/1k.txt", ORDER),
    ("close_bin", "1 KiB file, a new connection per request, 1k.bin", "close", "/1k.bin", ORDER),
    ("ws64", "WebSocket echo of 64-byte messages, 1 connection (per message)", "ws", "/ws", ["pier"]),
]
KEPT_CONNECTIONS = 8
# --code-lines: the 64-byte lines of code a request fetches, as the misses of
# a simulated 4 KiB instruction cache, which keeps next to nothing of a
# request's code until its next use. On a real CPU the kernel's code runs
# between a server's system calls and evicts much of its own from the
# 32 KiB first-level cache, so these lines are roughly what each request
# fetches again from the second level: the cost that instructions alone do
# not show (two servers with equal counts can differ here by half).
CODE_LINES_CACHE = ["--cache-sim=yes", "--I1=4096,8,64"]
BODY_SIZE = 1024
WS_SIZE = 64


class ClientError(Exception):
    pass


# ---------------------------------------------------------------------------
# The client: fixed counts, every reply checked, so that a server answering
# with an error page cannot look cheap.

def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_reply(sock, buffered):
    """Reads one reply with a Content-Length body; returns the bytes after it."""
    while True:
        end = buffered.find(b"\r\n\r\n")
        if end >= 0:
            break
        chunk = sock.recv(65536)
        if not chunk:
            raise ClientError("the connection closed before a reply's head")
        buffered += chunk
    head = buffered[:end].decode("latin-1").split("\r\n")
    if not head[0].startswith("HTTP/1.1 200 "):
        raise ClientError(f"status line {head[0]!r}")
    length = None
    for line in head[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    if length != BODY_SIZE:
        raise ClientError(f"Content-Length {length}, want {BODY_SIZE}")
    total = end + 4 + length
    while len(buffered) < total:
        chunk = sock.recv(65536)
        if not chunk:
            raise ClientError("the connection closed inside a body")
        buffered += chunk
    return buffered[total:]


def request_line(path, port, close):
    # What wrk sends, so that every server parses the same head as in the timed runs.
    return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + ("Connection: close\r\n" if close else "") +
            "\r\n").encode()


class KeptAlive:
    """Requests over a few kept-alive connections, one in flight, in turn."""

    def __init__(self, port, path):
        self.request = request_line(path, port, close=False)
        self.socks = [connect(port) for _ in range(KEPT_CONNECTIONS)]
        self.buffers = [b""] * KEPT_CONNECTIONS

    def run(self, count):
        for k in range(count):
            j = k % KEPT_CONNECTIONS
            self.socks[j].sendall(self.request)
            self.buffers[j] = read_reply(self.socks[j], self.buffers[j])
            if self.buffers[j]:
                raise ClientError("bytes after a reply that nobody asked for")

    def close(self):
        for s in self.socks:
            s.close()


class NewConnections:
    """A new connection per request: the server closes it after the reply."""

    def __init__(self, port, path):
        self.port = port
        self.request = request_line(path, port, close=True)

    def run(self, count):
        for _ in range(count):
            s = connect(self.port)
            s.sendall(self.request)
            rest = read_reply(s, b"")
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                rest += chunk
            if rest:
                raise ClientError("bytes after the reply")
            s.close()

    def close(self):
        pass


class Echo:
    """WebSocket echo over one connection: a masked 64-byte text message, then its echo, compared."""

    MASK = bytes([0x37, 0xfa, 0x21, 0x3d])

    def __init__(self, port, path):
        self.sock = connect(port)
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
        buffered = b""
        while b"\r\n\r\n" not in buffered:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ClientError("the connection closed during the handshake")
            buffered += chunk
        if not buffered.startswith(b"HTTP/1.1 101 "):
            raise ClientError(f"handshake answered {buffered.splitlines()[0]!r}")
        self.buffered = buffered[buffered.find(b"\r\n\r\n") + 4:]

    def run(self, count):
        for n in range(count):
            payload = f"{n:064d}".encode()
            masked = bytes(b ^ self.MASK[i % 4] for i, b in enumerate(payload))
            self.sock.sendall(bytes([0x81, 0x80 | WS_SIZE]) + self.MASK + masked)
            want = bytes([0x81, WS_SIZE]) + payload
            while len(self.buffered) < len(want):
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise ClientError("the connection closed before an echo")
                self.buffered += chunk
            if self.buffered[:len(want)] != want:
                raise ClientError(f"echo {self.buffered[:len(want)]!r}, want {want!r}")
            self.buffered = self.buffered[len(want):]

    def close(self):
        self.sock.close()


CLIENTS = {"keep": KeptAlive, "close": NewConnections, "ws": Echo}


# ---------------------------------------------------------------------------
# The server under callgrind.

def server_command(name, a):
    if name == "pier":
        return [a.pier]
    if name == "nginx":
        return ["nginx", "-p", os.path.dirname(a.nginx_conf), "-c", a.nginx_conf]
    return ["lighttpd", "-D", "-f", a.lighttpd_conf]


def start(name, a, dump, log_path):
    # Instrumentation off until the counted batch: with --collect-atstart=no
    # instead, turning instrumentation on would count nothing.
    command = ["taskset", "-c", a.cpu, "valgrind", "--tool=callgrind", "--instr-atstart=no",
               f"--callgrind-out-file={dump}"]
    if a.code_lines:
        command += CODE_LINES_CACHE
    command += server_command(name, a)
    # pier's log goes to standard error: to a file, as the peers' access logs.
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(command, cwd=a.www, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.time() + 60
    while time.time() < deadline:
        if proc.poll() is not None:
            raise ClientError(f"{name} ended at start: {tail(log_path)}")
        try:
            socket.create_connection(("127.0.0.1", PORTS[name])).close()
            return proc
        except OSError:
            time.sleep(0.1)
    stop(proc)
    raise ClientError(f"nothing listens on port {PORTS[name]}")


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def tail(path, lines=3):
    with open(path, "rb") as f:
        return b" ".join(f.read().splitlines()[-lines:]).decode(errors="replace")


def callgrind_control(proc, *args):
    subprocess.run(["callgrind_control", *args, str(proc.pid)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def dump_total(dump, event):
    """The total of one event (Ir, I1mr) in the one dump callgrind_control -d wrote (dump.1)."""
    path = dump + ".1"
    for _ in range(100):
        if os.path.exists(path):
            events = []
            with open(path) as f:
                for line in f:
                    if line.startswith("events:"):
                        events = line.split()[1:]
                    if line.startswith("totals:"):
                        return int(line.split()[1 + events.index(event)])
        time.sleep(0.1)
    raise ClientError(f"callgrind wrote no totals to {path}")


def measure(name, scenario, a):
    key, _label, mode, path, _servers = scenario
    dump = os.path.join(a.raw, f"{'codelines' if a.code_lines else 'callgrind'}_{name}_{key}.out")
    for old in glob.glob(dump + "*"):
        os.remove(old)
    proc = start(name, a, dump, os.path.join(a.work, f"{name}_{key}.stderr"))
    try:
        client = CLIENTS[mode](PORTS[name], path)
        client.run(a.warmup)
        callgrind_control(proc, "-i", "on")
        client.run(a.requests)
        callgrind_control(proc, "-d")
        callgrind_control(proc, "-i", "off")
        client.close()
        return dump_total(dump, "I1mr" if a.code_lines else "Ir") / a.requests
    finally:
        stop(proc)


# ---------------------------------------------------------------------------
# The table.

def version(command, prefix):
    out = subprocess.run(command, capture_output=True, text=True)
    for word in (out.stdout + out.stderr).replace("/", " ").split():
        if word[:1].isdigit():
            return f"{prefix} {word.rstrip(',')}"
    return prefix


def fmt(x):
    return "–" if x is None else f"{x:,.0f}"


def fmt_ratio(a, b):
    return "–" if a is None or not b else f"{a / b:.2f}x"


def table(counts, a, seconds):
    names = {"pier": "pier", "lighttpd": version(["lighttpd", "-v"], "lighttpd"),
             "nginx": version(["nginx", "-v"], "nginx")}
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe", "--always",
                             "--dirty"], capture_output=True, text=True).stdout.strip()
    valgrind = subprocess.run(["valgrind", "--version"], capture_output=True, text=True).stdout.strip()
    what = ("Lines of code (64 bytes each) each server fetches per request: the misses of a simulated 4 KiB "
            "instruction cache (callgrind's I1mr with `--I1=4096,8,64`, all its threads)" if a.code_lines else
            "User-space instructions each server executes per request (callgrind's Ir, all its threads)")
    out = [f"# {'Code lines' if a.code_lines else 'Instructions'} per request\n",
           f"{what}, "
           f"counted over {a.requests:,} requests after {a.warmup:,} uncounted ones to warm up. Each server runs "
           f"alone under {valgrind}, pinned to one CPU, with one worker (nginx: `master_process off`; lighttpd: "
           f"one process), its log of every request to a file (pier: its standard error). The client keeps one "
           f"request in flight, taking the connections in turn, and checks every reply. Counts, unlike requests "
           f"per second, do not move with the machine's load: they repeat from run to run. pier {commit or '?'}; "
           f"produced by `scripts/bench {'--code-lines' if a.code_lines else '--instructions'}` in {seconds:.0f} s.\n",
           f"| scenario | {names['pier']} | {names['lighttpd']} | {names['nginx']} | pier / lighttpd | pier / nginx |",
           "|---|---:|---:|---:|---:|---:|"]
    for key, label, _mode, _path, servers in SCENARIOS:
        if not any((name, key) in counts for name in servers):
            continue
        pier, lighttpd, nginx = (counts.get((s, key)) for s in ORDER)
        out.append(f"| {label} | {fmt(pier)} | {fmt(lighttpd)} | {fmt(nginx)} | {fmt_ratio(pier, lighttpd)} | "
                   f"{fmt_ratio(pier, nginx)} |")
    out.append("")
    annotate = ("--show=I1mr --sort=I1mr codelines_pier_keep_txt.out.1" if a.code_lines else
                "callgrind_pier_keep_txt.out.1")
    out.append(f"The callgrind dumps of the counted batches stay in `bench/results/raw/` "
               f"(`callgrind_annotate {annotate}` shows where pier's go).\n")
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--pier", required=True, help="the pier binary")
    p.add_argument("--www", required=True, help="the directory served: 1k.bin and 1k.txt of 1024 bytes each")
    p.add_argument("--nginx-conf", help="nginx.conf (one worker, master_process off, port 9001)")
    p.add_argument("--lighttpd-conf", help="lighttpd.conf (one process, port 9002)")
    p.add_argument("--cpu", default="0", help="the CPU the server runs on")
    p.add_argument("--client-cpus", help="the CPUs this client runs on (all but the server's by default)")
    p.add_argument("--servers", default=",".join(ORDER))
    p.add_argument("--scenarios", default=",".join(s[0] for s in SCENARIOS))
    p.add_argument("--warmup", type=int, default=2000)
    p.add_argument("--requests", type=int, default=10000)
    p.add_argument("--work", help="where the servers' standard error goes (a temporary directory by default)")
    p.add_argument("--raw", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "results", "raw"))
    p.add_argument("--out", help="the Markdown table is written there too")
    p.add_argument("--code-lines", action="store_true",
                   help="count the lines of code fetched per request instead of instructions")
    a = p.parse_args()
    a.pier = os.path.abspath(a.pier)
    a.www = os.path.abspath(a.www)
    if a.work is None:
        import tempfile
        a.work = tempfile.mkdtemp(prefix="pier-instructions.")
    os.makedirs(a.raw, exist_ok=True)
    client_cpus = ({int(c) for c in a.client_cpus.split(",")} if a.client_cpus else
                   os.sched_getaffinity(0) - {int(a.cpu)})
    if client_cpus:
        os.sched_setaffinity(0, client_cpus)

    servers = [s for s in ORDER if s in a.servers.split(",")]
    for s, option in [("nginx", a.nginx_conf), ("lighttpd", a.lighttpd_conf)]:
        if s in servers and not option:
            p.error(f"{s} needs --{s}-conf")
    started = time.time()
    counts = {}
    failed = False
    for scenario in SCENARIOS:
        if scenario[0] not in a.scenarios.split(","):
            continue
        for name in servers:
            if name not in scenario[4]:
                continue
            began = time.time()
            try:
                counts[(name, scenario[0])] = measure(name, scenario, a)
            except (ClientError, OSError, subprocess.SubprocessError) as e:
                print(f"   {scenario[0]} {name}: {e}", file=sys.stderr)
                failed = True
                continue
            print(f"   {scenario[0]:9} {name:8}: {counts[(name, scenario[0])]:10,.1f} "
                  f"{'code lines' if a.code_lines else 'instructions'} per "
                  f"{'message' if scenario[2] == 'ws' else 'request'} ({time.time() - began:.0f} s)", flush=True)
    markdown = table(counts, a, time.time() - started)
    if a.out:
        with open(a.out, "w") as f:
            f.write(markdown)
    print(markdown)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
