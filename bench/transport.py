#!/usr/bin/env python3
"""The transport benchmark: the libcurl backend and lvmeta batch against a
loopback HTTPS server with a test CA, server-side latency and a 429 limit,
side by side with a Python peer (peer_transport.py) making the same
requests. scripts/bench-transport.sh builds the programs and runs this.

usage: transport.py SERVER TOOL CLIENT OUT_DIR [PEER_PYTHON [NODE]]

Runs, each from fresh server counters:
  fresh      200 sequential OMDb lookups, a new backend (connection, TLS
             handshake, CA store) per request: the old behaviour
  reuse      the same through one backend
  latency    200 sequential lookups with 20 ms server latency
  jobs1/8    lvmeta batch of 400 lookups, 20 ms latency, --jobs 1 and 8
  limited    lvmeta batch of 400 TMDb searches, --jobs 8, against a server
             admitting 40 requests a second (429 with Retry-After: 1); the
             backend's own limit for TMDb is 40 a second too
  limited_omdb  the same with OMDb lookups, which have no limit of the
             backend's: only the server's 429s pace them
  engine8    1,000 OMDb lookups, 20 ms latency, 8 in flight as asynchronous
             client calls on the backend record (one engine thread), beside
             Node's fetch (undici, peer_node.js --transport) making the same
             requests and parses 8 at a time: CPU (user + system) of each
  batch1000  lvmeta batch of 1,000 lookups, 20 ms latency, --jobs 8: CPU
  batch64    lvmeta batch of 2,000 lookups, 20 ms latency, --jobs 64: wall
             time against the floor its connection limit sets (8 per server:
             2,000 / 8 x 20 ms = 5 s) and the peak thread count of the
             process (/proc/PID/status polled every 5 ms)
The clients trust the system's CA bundle with the test CA added.
Prints a table and writes transport.json into OUT_DIR.
"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time

OMDB_BODY = ('{"Response":"True","Title":"Title of {{param:i}}","imdbID":"{{param:i}}",'
             '"Type":"movie","Year":"2001","Runtime":"90 min","imdbVotes":"1,234"}')
TMDB_BODY = ('{"page":1,"total_pages":1,"total_results":1,"results":[{"id":7,'
             '"media_type":"movie","title":"{{param:query}}","release_date":"2001-01-01"}]}')
KEY = "bench-key"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Server:
    """The loopback server as a child process, stopped on every path."""

    def __init__(self, binary, work, routes_text=None):
        self.ca = os.path.join(work, "ca.pem")
        port_file = os.path.join(work, "port")
        routes = os.path.join(work, "routes.tsv")
        for name, body in (("omdb.json", OMDB_BODY), ("tmdb.json", TMDB_BODY)):
            with open(os.path.join(work, name), "w", encoding="utf-8") as f:
                f.write(body)
        with open(routes, "w", encoding="utf-8") as f:
            f.write(routes_text or
                    f"/\t200\t{work}/omdb.json\n/3/search/multi\t200\t{work}/tmdb.json\n")
        self.proc = subprocess.Popen(
            [binary, "--tls", "--port-file", port_file, "--ca-file", self.ca, "--routes", routes,
             "--keep-alive-ms", "30000"], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise SystemExit("transport: the loopback server did not start")
            time.sleep(0.02)
        with open(port_file, encoding="utf-8") as f:
            self.port = int(f.read().strip())
        self.base = f"https://127.0.0.1:{self.port}"
        self.context = ssl.create_default_context(cafile=self.ca)
        self.admin_conn = None
        # What a host gives its clients: the system's bundle with the test CA
        # added, so that a new backend per request pays for reading a full
        # bundle, as before connections were kept.
        self.bundle = os.path.join(work, "bundle.pem")
        with open(self.bundle, "w", encoding="utf-8") as out:
            if os.path.exists(SYSTEM_BUNDLE):
                with open(SYSTEM_BUNDLE, encoding="utf-8") as f:
                    out.write(f.read())
            with open(self.ca, encoding="utf-8") as f:
                out.write(f.read())

    def admin(self, target):
        # One kept connection, opened before the first reset, so that reading
        # the counters adds no connection to them.
        for attempt in range(2):
            if self.admin_conn is None:
                self.admin_conn = http.client.HTTPSConnection("127.0.0.1", self.port,
                                                              context=self.context, timeout=10)
            try:
                self.admin_conn.request("GET", target)
                return json.loads(self.admin_conn.getresponse().read() or b"{}")
            except (OSError, http.client.HTTPException):
                self.admin_conn.close()
                self.admin_conn = None
                if attempt:
                    raise
        return {}

    def reset(self, latency_ms=0, rate=0):
        self.admin(f"/_config?latency_ms={latency_ms}&rate={rate}&window_ms=1000&retry_after=1")
        self.admin("/_reset")

    def stats(self):
        return self.admin("/_stats")

    def stop(self):
        if getattr(self, "admin_conn", None):
            self.admin_conn.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def run_json(argv, env=None):
    done = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=600)
    if done.returncode not in (0, 1, 7):
        raise SystemExit(f"transport: {argv[0]} exited {done.returncode}: {done.stderr.strip()}")
    return done


def client(args, server, extra):
    start = time.monotonic()
    done = run_json([args["client"], "--base", server.base, "--ca-file", server.bundle] + extra)
    out = json.loads(done.stdout)
    out["process_s"] = time.monotonic() - start
    out["server"] = server.stats()
    return out


def threads_of(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def watched(argv, env=None):
    """Runs argv to its end, polling its thread count; returns its stdout,
    wall time, CPU time (user + system) and peak thread count."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
        peak, status, usage = 0, None, None
        try:
            while status is None:
                peak = max(peak, threads_of(proc.pid))
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid == 0:
                    status = None
                    if time.monotonic() - start > 600:
                        raise SystemExit(f"transport: {argv[0]} took over 600 s")
                    time.sleep(0.005)
        finally:
            if status is None:
                proc.kill()
                proc.wait()
        proc.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - start
        if proc.returncode not in (0, 1, 7):
            raise SystemExit(f"transport: {argv[0]} exited {proc.returncode}")
        out.seek(0)
        return (out.read().decode("utf-8"), wall, usage.ru_utime + usage.ru_stime, peak)


def batch(args, server, lines_file, jobs, cache=None):
    """Runs the batch through the response cache file `cache`, or none."""
    env = dict(os.environ, no_proxy="127.0.0.1")
    argv = [args["tool"], "--tmdb-key", KEY, "--omdb-key", KEY, "--ca-file", server.bundle,
            "--override", f"https://api.themoviedb.org={server.base}",
            "--override", f"https://www.omdbapi.com={server.base}",
            *(["--cache", cache] if cache else ["--no-cache"]),
            "--json", "--jobs", str(jobs), "batch", lines_file]
    stdout, wall, cpu, peak = watched(argv, env)
    lines = [json.loads(line) for line in stdout.splitlines() if line.strip()]
    return {"requests": len(lines), "failed": sum(1 for o in lines if o["exit"] != 0),
            "wall_s": wall, "cpu_s": cpu, "peak_threads": peak, "server": server.stats()}


def node_peer(args, server, paths_file, inflight):
    env = dict(os.environ, no_proxy="127.0.0.1", NODE_EXTRA_CA_CERTS=server.ca)
    stdout, wall, cpu, peak = watched(
        [args["node"], os.path.join(os.path.dirname(__file__), "peer_node.js"), "--transport",
         str(server.port), paths_file, str(inflight)], env)
    out = json.loads(stdout)
    out.update(process_wall_s=wall, process_cpu_s=cpu, peak_threads=peak, server=server.stats())
    return out


def engine_client(args, server, requests, inflight):
    stdout, wall, cpu, peak = watched(
        [args["client"], "--base", server.base, "--ca-file", server.bundle, "--requests",
         str(requests), "--inflight", str(inflight)])
    out = json.loads(stdout)
    out.update(process_wall_s=wall, process_cpu_s=cpu, peak_threads=peak, server=server.stats())
    return out


def peer(args, server, paths_file, threads):
    done = run_json([args["python"], os.path.join(os.path.dirname(__file__), "peer_transport.py"),
                     str(server.port), server.bundle, paths_file, str(threads)])
    out = json.loads(done.stdout)
    out["server"] = server.stats()
    return out


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    args = {"server": sys.argv[1], "tool": sys.argv[2], "client": sys.argv[3], "out": sys.argv[4],
            "python": sys.argv[5] if len(sys.argv) > 5 else sys.executable,
            "node": sys.argv[6] if len(sys.argv) > 6 else "node"}
    os.makedirs(args["out"], exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="lvmeta-transport-") as work:
        ids = [f"tt{i:07d}" for i in range(1, 2001)]
        batch1000, batch2000 = os.path.join(work, "b1000.txt"), os.path.join(work, "b2000.txt")
        paths1000 = os.path.join(work, "p1000.paths")
        write_lines(batch1000, [f"omdb id {i}" for i in ids[:1000]])
        write_lines(batch2000, [f"omdb id {i}" for i in ids])
        write_lines(paths1000, [f"/?i={i}&apikey={KEY}" for i in ids[:1000]])
        omdb_batch, tmdb_batch = os.path.join(work, "omdb.txt"), os.path.join(work, "tmdb.txt")
        omdb_paths, tmdb_paths = os.path.join(work, "omdb.paths"), os.path.join(work, "tmdb.paths")
        omdb_200 = os.path.join(work, "omdb200.paths")
        write_lines(omdb_batch, [f"omdb id {i}" for i in ids[:400]])
        write_lines(tmdb_batch, [f"tmdb search q{n}" for n in range(1, 401)])
        write_lines(omdb_paths, [f"/?i={i}&apikey={KEY}" for i in ids[:400]])
        write_lines(omdb_200, [f"/?i={i}&apikey={KEY}" for i in ids[:200]])
        write_lines(tmdb_paths, [f"/3/search/multi?query=q{n}&api_key={KEY}&language=en-US"
                                 for n in range(1, 401)])

        server = Server(args["server"], work)
        r = {}
        try:
            steps = [
                ("fresh", 0, 0, lambda: client(args, server, ["--requests", "200", "--fresh"]), None),
                ("reuse", 0, 0, lambda: client(args, server, ["--requests", "200"]),
                 lambda: peer(args, server, omdb_200, 1)),
                ("latency", 20, 0, lambda: client(args, server, ["--requests", "200"]),
                 lambda: peer(args, server, omdb_200, 1)),
                ("jobs1", 20, 0, lambda: batch(args, server, omdb_batch, 1),
                 lambda: peer(args, server, omdb_paths, 1)),
                ("jobs8", 20, 0, lambda: batch(args, server, omdb_batch, 8),
                 lambda: peer(args, server, omdb_paths, 8)),
                ("limited", 20, 40, lambda: batch(args, server, tmdb_batch, 8),
                 lambda: peer(args, server, tmdb_paths, 8)),
                ("limited_omdb", 20, 40, lambda: batch(args, server, omdb_batch, 8), None),
                ("engine8", 20, 0, lambda: engine_client(args, server, 1000, 8),
                 lambda: node_peer(args, server, paths1000, 8)),
                ("batch1000", 20, 0, lambda: batch(args, server, batch1000, 8), None),
                ("batch64", 20, 0, lambda: batch(args, server, batch2000, 64), None),
            ]
            for name, latency, rate, ours, theirs in steps:
                print(f"  {name} ...", file=sys.stderr, flush=True)
                server.reset(latency, rate)
                r[name] = {"lvmeta": ours()}
                if theirs:
                    # The limit window of the run before must have passed.
                    time.sleep(1.1 if rate else 0)
                    server.reset(latency, rate)
                    r[name]["node" if name == "engine8" else "python"] = theirs()
                if rate:
                    time.sleep(1.1)
        finally:
            server.stop()

    with open(os.path.join(args["out"], "transport.json"), "w", encoding="utf-8") as f:
        json.dump(r, f, indent=2)
    report(r)


def report(r):
    def conn(x):
        return x["server"]["connections"]

    def cell(x, floor=None):
        if x is None:
            return "-"
        text = f"{x['wall_s']:.2f} s, {conn(x)} conn"
        if floor:
            text += f", {x['wall_s'] / floor:.2f}x floor"
        if x.get("failed"):
            text += f", {x['failed']} failed"
        return text

    rows = [
        ("200 sequential, new backend each", r["fresh"]["lvmeta"], None, None),
        ("200 sequential, one backend", r["reuse"]["lvmeta"], r["reuse"].get("python"), None),
        ("200 sequential, 20 ms latency", r["latency"]["lvmeta"], r["latency"].get("python"), 4.0),
        ("batch 400, 20 ms, --jobs 1", r["jobs1"]["lvmeta"], r["jobs1"].get("python"), 8.0),
        ("batch 400, 20 ms, --jobs 8", r["jobs8"]["lvmeta"], r["jobs8"].get("python"), None),
        ("batch 400, 40/s limit, --jobs 8", r["limited"]["lvmeta"], r["limited"].get("python"), 10.0),
        ("  the same, OMDb (no client limit)", r["limited_omdb"]["lvmeta"], None, 10.0),
    ]
    print(f"{'run':<34} {'lvmeta':<36} {'Python http.client':<36}")
    for name, ours, theirs, floor in rows:
        print(f"{name:<34} {cell(ours, floor):<36} {cell(theirs, floor):<36}")
    fresh, reuse = r["fresh"]["lvmeta"], r["reuse"]["lvmeta"]
    j1, j8 = r["jobs1"]["lvmeta"], r["jobs8"]["lvmeta"]
    lim = r["limited"]
    print(f"one backend vs a new one per request: {fresh['wall_s'] / reuse['wall_s']:.0f}x faster, "
          f"{reuse['wall_s'] / 200 * 1e3:.2f} ms against {fresh['wall_s'] / 200 * 1e3:.2f} ms a request")
    print(f"batch --jobs 8 vs --jobs 1: {j1['wall_s'] / j8['wall_s']:.1f}x faster, "
          f"{conn(j8)} connections")
    print(f"40/s limit: lvmeta {lim['lvmeta']['server']['limited']} answers 429 "
          f"({r['limited_omdb']['lvmeta']['server']['limited']} on OMDb), "
          f"{lim['lvmeta']['failed']} lines failed; Python {lim['python']['server']['limited']} "
          f"answers 429, {lim['python']['retries']} retries, {lim['python']['failed']} failed")
    e8, b1, b64 = r["engine8"], r["batch1000"]["lvmeta"], r["batch64"]["lvmeta"]
    ours, node = e8["lvmeta"], e8["node"]
    print(f"1,000 lookups, 8 in flight, 20 ms: lvmeta engine {ours['process_cpu_s']:.2f} s CPU, "
          f"{ours['wall_s']:.2f} s wall, {ours['peak_threads']} threads, {conn(ours)} conn, "
          f"{ours['failed']} failed; Node fetch {node['process_cpu_s']:.2f} s CPU, "
          f"{node['wall_s']:.2f} s wall, {node['peak_threads']} threads, {conn(node)} conn, "
          f"{node['failed']} failed")
    print(f"batch 1,000, --jobs 8, 20 ms: {b1['cpu_s']:.2f} s CPU, {b1['wall_s']:.2f} s wall, "
          f"{b1['peak_threads']} threads, {b1['failed']} failed")
    floor = 2000 / 8 * 0.020
    print(f"batch 2,000, --jobs 64, 20 ms: {b64['wall_s']:.2f} s wall ({b64['wall_s'] / floor:.2f}x "
          f"the {floor:.1f} s floor of 8 connections), {b64['cpu_s']:.2f} s CPU, "
          f"{b64['peak_threads']} threads at peak, {conn(b64)} conn, {b64['failed']} failed")


if __name__ == "__main__":
    main()
