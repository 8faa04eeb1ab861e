#!/usr/bin/env python3
"""Compact table of the benchmark figures: the library's own results
(lvmeta_results.json) with the peer runtimes' times as ratios to it.

usage: summary.py <answers folder> <peer result file>...
"""
import json
import sys


def main():
    folder, peer_files = sys.argv[1], sys.argv[2:]
    with open(f"{folder}/lvmeta_results.json", encoding="utf-8") as f:
        lib = json.load(f)
    peers = []
    for path in peer_files:
        with open(path, encoding="utf-8") as f:
            peers.append(json.load(f))

    pair = lib["mutex_pair_ns"]
    head = (f"{'answer':<19} {'KB':>6} {'rows':>4} {'op us':>8} {'op/parse':>8} "
            f"{'allocs':>6} {'peak/body':>9} {'floor':>5} {'row/lock':>8}")
    for p in peers:
        head += f" {p['runtime'].split()[0] + '/lib':>17}"
    print(head)
    for a in lib["answers"]:
        line = (f"{a['name']:<19} {a['bytes'] / 1024:6.1f} {a['rows']:4d} {a['op_ns'] / 1e3:8.1f} "
                f"{a['op_ns'] / a['parse_ns']:8.2f} {a['allocs']:6.0f} "
                f"{a['peak_bytes'] / a['bytes']:9.2f} {a['floor_bytes'] / a['bytes']:5.2f} "
                f"{a['row_read_ns'] / pair:8.1f}")
        for p in peers:
            line += (f" {p['ns'][a['name']] / a['op_ns']:6.1f}x"
                     f" ({p['ns_item_json'][a['name']] / a['op_ns']:5.1f}x)")
        print(line)
    print(f"(row/lock: reading all 13 fields of one row, in uncontended mutex lock/unlock pairs "
          f"of {pair:.1f} ns; floor: kept body + yyjson's document, per body byte;\n"
          f" peer/lib: the peer's time for the rows a host reads, and in brackets for the rows"
          f" as the library stores them, TMDb rows with their item's compact JSON)")
    print()
    print(f"{'operations/s':<19}" + "".join(f" {t + ' thr':>10}" for t in ("1", "2", "4", "8")))
    for a in lib["answers"]:
        ops = a["ops_per_s"]
        print(f"{a['name']:<19}" + "".join(f" {ops[t]:10.0f}" for t in ("1", "2", "4", "8")))
    for p in peers:
        print(f"peer: {p['runtime']}")


if __name__ == "__main__":
    main()
