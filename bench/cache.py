#!/usr/bin/env python3
"""The response cache benchmark: lvmeta batch rescans against the loopback
HTTPS server of the transport benchmark with 20 ms of latency, then what a
hit costs against the library operation it feeds (lvmeta_cache_bench).
scripts/bench-cache.sh builds the programs and runs this.

usage: cache.py SERVER TOOL CACHE_BENCH OUT_DIR

Runs, each from a new cache file and fresh server counters:
  rescan      400 OMDb lookups answered with Cache-Control: max-age=3600:
              the batch, then the same batch again (all hits, no request)
  revalidate  the same answered with max-age=0 and an ETag: the second run
              revalidates every answer and gets a 304 for each
  no cache    the batch with --no-cache, for the time of the network alone
  hits        lvmeta_cache_bench on the benchmark command's answers
Prints a table and writes cache.json into OUT_DIR.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transport  # noqa: E402  (the loopback server and the batch runner)

LATENCY_MS = 20
JOBS = 4  # the tool's default


def rescan(args, routes, work, name):
    """Two runs of the same batch through one new cache file."""
    server = transport.Server(args["server"], os.path.join(work, name), routes)
    try:
        cache = os.path.join(work, name, "cache.sqlite")
        runs = []
        for _ in range(2):
            server.reset(LATENCY_MS)
            runs.append(transport.batch(args, server, args["lines"], JOBS, cache))
        server.reset(LATENCY_MS)
        uncached = transport.batch(args, server, args["lines"], JOBS)
    finally:
        server.stop()
    return {"first": runs[0], "second": runs[1], "no_cache": uncached}


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    args = {"server": sys.argv[1], "tool": sys.argv[2], "bench": sys.argv[3], "out": sys.argv[4]}
    os.makedirs(args["out"], exist_ok=True)
    r = {}
    with tempfile.TemporaryDirectory(prefix="lvmeta-cache-") as work:
        args["lines"] = os.path.join(work, "rescan.txt")
        transport.write_lines(args["lines"], [f"omdb id tt{i:07d}" for i in range(1, 401)])
        for name, headers in (("rescan", "Cache-Control: max-age=3600"),
                              ("revalidate", 'Cache-Control: max-age=0\tETag: "v1"')):
            folder = os.path.join(work, name)
            os.makedirs(folder)
            with open(os.path.join(folder, "omdb.json"), "w", encoding="utf-8") as f:
                f.write(transport.OMDB_BODY)
            routes = f"/\t200\t{folder}/omdb.json\t{headers}\n"
            print(f"  {name} ...", file=sys.stderr, flush=True)
            r[name] = rescan(args, routes, work, name)
    print("  hits ...", file=sys.stderr, flush=True)
    hits_file = os.path.join(args["out"], "cache_hits.json")
    subprocess.run([args["bench"], f"--out={hits_file}", "--benchmark_min_time=0.3"],
                   check=True, stdout=subprocess.DEVNULL, timeout=600)
    with open(hits_file, encoding="utf-8") as f:
        r["hits"] = json.load(f)
    with open(os.path.join(args["out"], "cache.json"), "w", encoding="utf-8") as f:
        json.dump(r, f, indent=2)
    report(r)


def report(r):
    print(f"\nlvmeta batch of 400 OMDb lookups, {LATENCY_MS} ms server latency, --jobs {JOBS}")
    print(f"{'run':<34} {'wall':>8} {'requests':>9} {'304s':>6} {'failed':>7}")
    for name, label in (("rescan", "max-age=3600"), ("revalidate", "max-age=0, ETag")):
        for run, what in (("no_cache", "--no-cache"), ("first", "first run"),
                          ("second", "second run")):
            x = r[name][run]
            print(f"{label + ', ' + what:<34} {x['wall_s']:>6.2f} s {x['server']['requests']:>9} "
                  f"{x['server']['not_modified']:>6} {x['failed']:>7}")
    a, b = r["rescan"]["first"], r["rescan"]["second"]
    print(f"second run within max-age: {a['wall_s'] / b['wall_s']:.0f}x faster than the first, "
          f"{b['server']['requests']} requests")
    v = r["revalidate"]["second"]["server"]
    print(f"second run with max-age=0: {v['requests']} requests, {v['not_modified']} answered 304")
    print(f"\n{'answer':<20} {'op':>9} {'hit':>9} {'op + hit':>9} {'store':>9} {'hit / op':>9}")
    for name, x in r["hits"].items():
        print(f"{name:<20} {x['op_us']:>6.1f} us {x['hit_us']:>6.1f} us {x['op_hit_us']:>6.1f} us "
              f"{x['store_us']:>6.1f} us {x['hit_us'] / x['op_us']:>9.2f}")


if __name__ == "__main__":
    main()
