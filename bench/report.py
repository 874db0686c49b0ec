"""Turns the raw measurements of scripts/bench into bench/results/latest.md
and latest.png: medians per scenario and server, pier's ratios to each peer,
CPU time and system calls per request, memory per idle connection, the
profile's top symbols, and whether pier meets its targets."""

import argparse
import os
import statistics
import subprocess
from collections import defaultdict

# scenario, what it is, the figure that counts ("rps" or "mbps")
HTTP_SCENARIOS = [
    ("1k_c64", "1 KiB file, keep-alive, 64 connections", "rps"),
    ("1k_c1000", "1 KiB file, keep-alive, 1000 connections", "rps"),
    ("1m_c1", "1 MiB file, 1 connection", "mbps"),
    ("1m_c8", "1 MiB file, 8 connections", "mbps"),
    ("256m_c1", "256 MiB file, 1 connection", "mbps"),
    ("256m_c8", "256 MiB file, 8 connections", "mbps"),
    ("dir1000_c64", "listing of 1000 entries, 64 connections", "rps"),
    ("range2_c64", "two ranges (bytes=0-99,200-299), 64 connections", "rps"),
    ("close_c64", "new connection per request, 64 connections", "rps"),
    ("1k_c256_cpu1", "one CPU: 1 KiB file, keep-alive, 256 connections", "rps"),
    ("close_c256_cpu1", "one CPU: new connection per request, 256 connections", "rps"),
]
WS_SCENARIOS = [
    ("ws64_c64", "64 B messages, 64 connections"),
    ("ws64_c1000", "64 B messages, 1000 connections"),
    ("ws64k_c64", "64 KiB messages, 64 connections"),
    ("ws64k_c1000", "64 KiB messages, 1000 connections"),
    ("ws16m_c1", "one 16 MiB message at a time, 1 connection"),
]
HTTP_PEERS = ["nginx", "lighttpd", "h2o"]
# The fixed-reply reference (the machine's limit) and the rules' limit (the
# least a file request may cost under pier's rules).
REFERENCES = ["ref", "rules"]
WS_PEERS = ["node", "node4", "uws"]
NAMES = {"pier": "pier", "nginx": "nginx", "lighttpd": "lighttpd", "h2o": "h2o", "ref": "fixed-reply reference",
         "rules": "rules' limit", "node": "Node.js ws", "node4": "Node.js ws, 4 workers", "uws": "uWebSockets.js"}


def load_runs(raw):
    runs = defaultdict(list)
    path = os.path.join(raw, "runs.tsv")
    if not os.path.exists(path):
        return {}
    for line in open(path):
        scenario, server, _round, ops, mbps, p50, p99, cpu, errors = line.rstrip("\n").split("\t")
        runs[(scenario, server)].append(dict(ops=float(ops), mbps=float(mbps), p50=float(p50), p99=float(p99),
                                             cpu=float(cpu), errors=int(errors)))
    medians = {}
    for key, samples in runs.items():
        medians[key] = {field: statistics.median(s[field] for s in samples) for field in ("ops", "mbps", "p50", "p99", "cpu")}
        medians[key]["errors"] = sum(s["errors"] for s in samples)
        medians[key]["rounds"] = len(samples)
    return medians


def value(medians, scenario, server, field):
    m = medians.get((scenario, server))
    return None if m is None else m[field]


def fmt(x, digits=0):
    if x is None:
        return "–"
    return f"{x:,.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fmt_ratio(r):
    return "–" if r is None else f"{r:.2f}x"


def error_mark(medians, scenario, server):
    m = medians.get((scenario, server))
    return " (errors!)" if m and m["errors"] else ""


def measured(medians, servers, scenarios):
    """The servers of the list that have a figure in any of the scenarios: a
    peer that was not available on this machine gets no column."""
    return [s for s in servers if any((scenario, s) in medians for scenario in scenarios)]


def best_of(medians, scenario, servers, field):
    figures = [value(medians, scenario, s, field) for s in servers]
    return max([f for f in figures if f is not None], default=None)


def figure_field(field):
    return "ops" if field == "rps" else "mbps"


def latency_table(medians, out, scenarios, servers, title):
    """p50 / p99 and CPU time per operation, one table each, every server."""
    header = "| scenario | " + " | ".join(NAMES[s] for s in servers) + " |"
    rule = "|---|" + "---:|" * len(servers)
    out.append(f"Latency p50 / p99 ({title}, microseconds):\n")
    out.extend([header, rule])
    for scenario, label in scenarios:
        cells = [f"{fmt(value(medians, scenario, s, 'p50'))} / {fmt(value(medians, scenario, s, 'p99'))}"
                 if (scenario, s) in medians else "–" for s in servers]
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("CPU time of the server (user + system, all its threads and processes) per request or message, "
               "in microseconds:\n")
    out.extend([header, rule])
    for scenario, label in scenarios:
        cells = [fmt(value(medians, scenario, s, "cpu"), 1) for s in servers]
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    out.append("")


def http_section(medians, out):
    scenarios = [s for s, _l, _f in HTTP_SCENARIOS]
    peers = measured(medians, HTTP_PEERS, scenarios)
    servers = ["pier"] + peers + REFERENCES
    out.append("## HTTP (wrk)\n")
    out.append("Medians. Requests/s, or MB/s where the scenario says so. Ratios are pier's figure over the other's; "
               "the best peer is the fastest of " + ", ".join(NAMES[p] for p in peers) + ".\n")
    out.append("| scenario | unit | " + " | ".join(NAMES[s] for s in servers) +
               " | pier / best peer | pier / fixed-reply reference | pier / rules' limit |")
    out.append("|---|---|" + "---:|" * (len(servers) + 3))
    for scenario, label, field in HTTP_SCENARIOS:
        f = figure_field(field)
        cells = [fmt(value(medians, scenario, s, f), 0 if field == "rps" else 1) + error_mark(medians, scenario, s)
                 for s in servers]
        pier = value(medians, scenario, "pier", f)
        ratios = [ratio(pier, best_of(medians, scenario, peers, f))] + \
                 [ratio(pier, value(medians, scenario, r, f)) for r in REFERENCES]
        unit = "req/s" if field == "rps" else "MB/s"
        out.append(f"| {label} | {unit} | " + " | ".join(cells) + " | " + " | ".join(map(fmt_ratio, ratios)) + " |")
    out.append("")
    latency_table(medians, out, [(s, l) for s, l, _f in HTTP_SCENARIOS], servers, "wrk")


def ws_section(medians, out):
    scenarios = [s for s, _l in WS_SCENARIOS]
    peers = measured(medians, WS_PEERS, scenarios)
    servers = ["pier"] + peers
    out.append("## WebSocket echo (bench/ws_load: one message in flight per connection, every echo compared)\n")
    out.append("Medians, messages/s. The best peer is the fastest of " + ", ".join(NAMES[p] for p in peers) + ".\n")
    out.append("| scenario | " + " | ".join(NAMES[s] for s in servers) + " | pier / best peer | " +
               " | ".join(f"pier / {NAMES[p]}" for p in peers) + " |")
    out.append("|---|" + "---:|" * (len(servers) + 1 + len(peers)))
    for scenario, label in WS_SCENARIOS:
        pier = value(medians, scenario, "pier", "ops")
        cells = [fmt(value(medians, scenario, s, "ops")) + error_mark(medians, scenario, s) for s in servers]
        ratios = [ratio(pier, best_of(medians, scenario, peers, "ops"))] + \
                 [ratio(pier, value(medians, scenario, p, "ops")) for p in peers]
        out.append(f"| {label} | " + " | ".join(cells) + " | " + " | ".join(map(fmt_ratio, ratios)) + " |")
    if value(medians, "ws16m_c1", "pier", "mbps") is not None:
        out.append("\n16 MiB messages, echoed payload: " + ", ".join(
            f"{NAMES[s]} {fmt(value(medians, 'ws16m_c1', s, 'mbps'), 1)} MB/s" for s in servers) + ".")
    out.append("")
    latency_table(medians, out, WS_SCENARIOS, servers, "ws_load")


def load_memory(raw):
    rows = []
    path = os.path.join(raw, "memory.tsv")
    if os.path.exists(path):
        for line in open(path):
            kind, server, before, after, count = line.split()
            rows.append((kind, server, int(before), int(after), (int(after) - int(before)) * 1024 / int(count), int(count)))
    return rows


def memory_section(rows, out):
    if not rows:
        return
    out.append("## Memory with idle connections (VmRSS of all the server's processes)\n")
    out.append("| connections | server | how many | RSS before (KiB) | RSS with them (KiB) | bytes per connection |")
    out.append("|---|---|---:|---:|---:|---:|")
    for kind, server, before, after, per, count in rows:
        out.append(f"| {'HTTP (after one keep-alive request)' if kind == 'http' else 'WebSocket (after the handshake)'} "
                   f"| {NAMES[server]} | {count:,} | {before:,} | {after:,} | {per:,.0f} |")
    if len({count for *_rest, count in rows}) > 1:
        out.append("\nlighttpd shares its open-file limit out among its workers; under this machine's hard limit "
                   "(20000, not raisable here) each of its 4 workers takes about 1700 connections, so it was measured "
                   "with fewer.")
    out.append("")


def syscall_counts(path):
    """(server, requests, calls, calls per request or None) for each line of a syscalls tsv."""
    rows = []
    for line in open(path):
        server, requests, calls = (line.split() + ["", "", ""])[:3]
        try:
            per = int(calls) / int(requests)
        except (ValueError, ZeroDivisionError):
            per = None
        rows.append((server, requests, calls, per))
    return rows


def syscall_section(raw, out):
    path = os.path.join(raw, "syscalls.tsv")
    if not os.path.exists(path):
        return
    out.append("## System calls per request (strace -c -f on every thread, wrk -c 8, 1 KiB file)\n")
    out.append("strace slows the servers down, so only the counts mean something here, not the rates.\n")
    out.append("| server | requests | system calls | per request | openat per request | most frequent |")
    out.append("|---|---:|---:|---:|---:|---|")
    for server, requests, calls, per in syscall_counts(path):
        top = []
        opens = None
        trace = os.path.join(raw, f"strace_{server}.txt")
        if os.path.exists(trace):
            counted = []
            for row in open(trace):
                f = row.split()
                if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
                    try:
                        counted.append((int(f[3]), f[-1]))
                    except ValueError:
                        pass
            counted.sort(reverse=True)
            for n, name in counted[:5]:
                top.append(f"{name} {n / max(int(requests or 1), 1):.2f}")
            # Whether a server keeps files open between requests shows here.
            opens = sum(n for n, name in counted if name == "openat") / max(int(requests or 1), 1)
        out.append(f"| {NAMES[server]} | {requests} | {calls} | {fmt(per, 2)} | {fmt(opens, 2)} | {', '.join(top)} |")
    out.append("")


def perf_syscall_section(raw, out):
    path = os.path.join(raw, "syscalls_perf.tsv")
    if not os.path.exists(path):
        return
    out.append("## System calls per request (perf stat of the system-call tracepoint, wrk -c 64, 1 KiB file)\n")
    out.append("Counted without slowing the servers, so lock waits that strace itself causes do not show up. "
               "The server keeps serving the whole time; the requests are wrk's over about the same 3 seconds.\n")
    out.append("| server | requests | system calls | per request |")
    out.append("|---|---:|---:|---:|")
    for server, requests, calls, per in syscall_counts(path):
        out.append(f"| {NAMES[server]} | {requests} | {calls} | {fmt(per, 2)} |")
    out.append("")


def perf_section(raw, out):
    path = os.path.join(raw, "perf_top.txt")
    if not os.path.exists(path):
        return
    out.append("## Profile of pier (perf record -e cpu-clock, 1 KiB file, 64 connections): top symbols\n")
    out.append("```")
    out.extend(line.rstrip() for line in open(path).readlines()[:15])
    out.append("```")
    for name, title in [("perf_user.txt", "In pier's own code and the C/C++ libraries"), ("perf_dso.txt", "By object")]:
        extra = os.path.join(raw, name)
        if os.path.exists(extra):
            out.append(f"\n{title}:\n\n```")
            out.extend(line.rstrip() for line in open(extra))
            out.append("```")
    out.append("")


# What pier should reach against uWebSockets.js: level with it for small
# messages, a fifth ahead for large ones.
WS_WANTED_AGAINST_UWS = {"ws64_c64": 1.0, "ws64_c1000": 1.0, "ws64k_c64": 1.2, "ws64k_c1000": 1.2}


def targets_section(medians, memory, out):
    out.append("## Targets\n")
    lines = []

    def verdict(ok):
        return "met" if ok else "NOT met"

    def against(scenario, other_name, other, want, field="ops"):
        r = ratio(value(medians, scenario, "pier", field), other)
        if r is None:
            return None
        return f"pier / {other_name} {r:.2f}x (want >= {want}): {verdict(r >= want)}"

    # scenario, the reference it is held against, the ratio wanted of that reference
    for scenario, reference, want in [("1k_c64", "rules", 0.9), ("1k_c1000", "rules", 0.9), ("close_c64", "ref", 0.8)]:
        parts = [against(scenario, "best peer", best_of(medians, scenario, HTTP_PEERS, "ops"), 1.0),
                 against(scenario, NAMES[reference], value(medians, scenario, reference, "ops"), want)]
        if all(parts):
            lines.append(f"- {scenario}: " + "; ".join(parts))
    # Every server on one CPU: the work per request decides.
    for scenario in ["1k_c256_cpu1", "close_c256_cpu1"]:
        part = against(scenario, "lighttpd", value(medians, scenario, "lighttpd", "ops"), 1.0)
        if part:
            lines.append(f"- {scenario}: {part}")
    for scenario in ["1m_c1", "1m_c8", "256m_c1", "256m_c8"]:
        part = against(scenario, "nginx", value(medians, scenario, "nginx", "mbps"), 1.0, "mbps")
        if part:
            lines.append(f"- {scenario}: {part}")
    # Against uWebSockets.js where it ran, otherwise against Node.js ws, as
    # before uWebSockets.js was a peer.
    with_uws = any((s, "uws") in medians for s, _l in WS_SCENARIOS)
    peer = "uws" if with_uws else "node"
    for scenario, want_against_uws in WS_WANTED_AGAINST_UWS.items():
        want = want_against_uws if with_uws else 3.0
        part = against(scenario, NAMES[peer], value(medians, scenario, peer, "ops"), want)
        p99, peer99 = value(medians, scenario, "pier", "p99"), value(medians, scenario, peer, "p99")
        if part and p99 is not None and peer99 is not None:
            lines.append(f"- {scenario}: {part}; p99 {p99:.0f} µs vs {peer99:.0f} µs (want lower): {verdict(p99 < peer99)}")
    for kind, server, _before, _after, per, _count in memory:
        if server == "pier":
            lines.append(f"- idle {kind} connection: {per:,.0f} bytes (want <= 8192): {verdict(per <= 8192)}")
    out.extend(lines or ["- no figures"])
    out.append("")


def plot(medians, out_dir, name, raw):
    others = HTTP_PEERS + REFERENCES + WS_PEERS
    rows = []
    for scenario, _label, field in HTTP_SCENARIOS:
        f = figure_field(field)
        pier = value(medians, scenario, "pier", f)
        rows.append([scenario] + [ratio(pier, value(medians, scenario, s, f)) if s not in WS_PEERS else None
                                  for s in others])
    for scenario, _label in WS_SCENARIOS:
        pier = value(medians, scenario, "pier", "ops")
        rows.append([scenario] + [ratio(pier, value(medians, scenario, s, "ops")) if s in WS_PEERS else None
                                  for s in others])
    columns = [i for i in range(len(others)) if any(row[i + 1] is not None for row in rows)]
    data = os.path.join(raw, "ratios.dat")
    with open(data, "w") as f:
        f.write("scenario " + " ".join('"vs ' + NAMES[others[i]].replace('"', '') + '"' for i in columns) + "\n")
        for row in rows:
            f.write(row[0].replace("_", "-") + " " +
                    " ".join("-" if row[i + 1] is None else f"{row[i + 1]:.3f}" for i in columns) + "\n")
    using = ", ".join(f"'' using {n + 2}" + (":xtic(1)" if n == 0 else "") for n in range(len(columns)))
    using = f'"{data}"' + using[2:]
    script = f"""
set terminal pngcairo size 1400,650 noenhanced font ",10"
set output "{os.path.join(out_dir, name + '.png')}"
set title "pier relative to each peer and reference (median throughput ratio; above 1 = pier faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set datafile missing "-"
set key autotitle columnheader top left
set xtics rotate by -35
set ylabel "pier / other"
set grid ytics
set yrange [0:*]
plot {using}, 1 with lines lw 2 lc rgb "black" notitle
"""
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        # pngcairo may be missing from a minimal gnuplot; the plain png terminal is always there.
        script = script.replace("pngcairo size 1400,650 noenhanced font \",10\"", "png size 1400,650")
        try:
            subprocess.run(["gnuplot"], input=script, text=True, check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError) as e2:
            print("gnuplot failed:", getattr(e2, "stderr", e2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--raw", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--mode", default="full")
    parser.add_argument("--name", default="latest")
    parser.add_argument("--duration", default="5")
    parser.add_argument("--rounds", default="3")
    parser.add_argument("--server-cpus", default="")
    parser.add_argument("--load-cpus", default="")
    parser.add_argument("--single-cpu", default="")
    a = parser.parse_args()

    if a.server_cpus:
        NAMES["uws"] = f"uWebSockets.js, {len(a.server_cpus.split(','))} threads"
    medians = load_runs(a.raw)
    memory = load_memory(a.raw)
    threads = ""
    tpath = os.path.join(a.raw, "pier_threads")
    if os.path.exists(tpath):
        threads = open(tpath).read().strip()
    out = ["# pier benchmark results\n"]
    out.append(f"Mode {a.mode}: {a.duration} s per run, {a.rounds} rounds interleaved (pier, peer, ..., again), "
               f"median reported. Loopback in a private network namespace. Servers on CPUs {a.server_cpus}, "
               f"load generators (wrk, ws_load) on CPUs {a.load_cpus}"
               f"{f'; in the one-CPU scenarios pier, nginx and lighttpd on CPU {a.single_cpu} alone, with one loop or worker each' if a.single_cpu else ''}"
               f". pier ran with {threads} threads. nginx, lighttpd and h2o: one worker or thread per "
               f"server CPU, access log to a file, no open-file cache (h2o: its HTTP/2 concurrency limit at 0, "
               f"from which it sizes that cache); pier logs every request to a file too (WebSocket runs: to "
               f"/dev/null, as the peers log nothing). uWebSockets.js: one App per server CPU, each in a thread "
               f"of its own on the same port, compression off. The fixed-reply reference answers every request "
               f"from memory; the rules' limit opens, examines, reads and closes the file and writes one log "
               f"entry for every request, the least pier's rules allow. Produced by `scripts/bench"
               f"{' --quick' if a.mode == 'quick' else ''}`.\n")
    absent = [NAMES[p] for p in HTTP_PEERS + WS_PEERS if p != "node4" and not any(k[1] == p for k in medians)]
    if absent and medians:
        out.append("Not measured in this run (not installed, or did not load): " + ", ".join(absent) + ".\n")
    targets_section(medians, memory, out)
    http_section(medians, out)
    ws_section(medians, out)
    memory_section(memory, out)
    syscall_section(a.raw, out)
    perf_syscall_section(a.raw, out)
    perf_section(a.raw, out)
    out.append("## Notes\n")
    out.append("- lighttpd does less per small request than the others: it keeps the file open between requests "
               "(even with its stat cache off) and writes its access log in batches, which the system call tables show "
               "(about 5 calls per request against 7 for nginx). pier keeps a few small files open too, but examines "
               "the path with one stat on every request and opens it afresh whenever the file it names has changed; "
               "it writes one log entry per request, like nginx.")
    out.append("- Figures come from one machine that other work may share; single runs can differ by a third, the medians "
               "of interleaved rounds much less. Compare ratios within one run rather than figures across runs.")
    out.append("- CPU time per request is the server's user + system time over the run divided by the requests served "
               "(clock ticks of 10 ms, so small runs are coarse).\n")
    out.append(f"![pier against each peer]({a.name}.png)\n")
    with open(os.path.join(a.out, f"{a.name}.md"), "w") as f:
        f.write("\n".join(out))
    plot(medians, a.out, a.name, a.raw)


if __name__ == "__main__":
    main()
