#!/usr/bin/env python3
"""Scores two media file name parsers with one scorer: lvmeta parse (the
library's parser, through the tool) and guessit, per field (type, title,
year, season, episode) and on all fields of a name together, on guessit's
labelled test names and on a held-out list of our own; then measures the
names per second of each, each in one process over the same names.

  names.py --lvmeta PATH --corpus DIR --heldout FILE [--heldout FILE...] [--failures N] [--seconds S] [--strict]

Labels are read into the parse's fields (one season, one title): several
seasons score on their lowest, and a title the label splits (an alternative
title after a dash, a film's part) is right alone or whole; --strict scores
the labels' own form.

--failures N prints the first N names of the public corpus where lvmeta
parse misses a field (never the held-out lists': they are kept for measuring).
"""
import argparse
import json
import re
import subprocess
import sys
import time

import yaml

FIELDS = ("type", "title", "year", "season", "episode")
CORPUS_FILES = ("movies.yml", "episodes.yml", "various.yml")


def ordered_pairs(text):
    """The (key, value) pairs of a YAML file's top mapping in file order
    (names without a value of their own share the next one's)."""
    loader = yaml.SafeLoader(text)
    try:
        root = loader.get_single_node()
        return [(loader.construct_object(k, deep=True), loader.construct_object(v, deep=True))
                for k, v in root.value]
    finally:
        loader.dispose()


def as_list(v):
    if v is None:
        return []
    if isinstance(v, list):
        return sorted(int(x) for x in v)
    return [int(v)]


def expected_of(raw, default_type):
    """The scored fields of one labelled name: only those the label gives."""
    exp = {}
    if raw.get("type", default_type) is not None:
        exp["type"] = raw.get("type", default_type)
    if "title" in raw:
        exp["title"] = str(raw["title"])
    if "year" in raw:
        exp["year"] = int(raw["year"])
    if "season" in raw:
        exp["season"] = as_list(raw["season"])
    if "episode" in raw:
        exp["episode"] = as_list(raw["episode"])
    if "part" in raw:
        exp["part"] = as_list(raw["part"])
    if isinstance(raw.get("alternative_title"), str):
        exp["alternative_title"] = raw["alternative_title"]
    return exp


def load_corpus(folder):
    cases = []
    for name in CORPUS_FILES:
        with open(f"{folder}/{name}", encoding="utf-8") as f:
            entries = ordered_pairs(f.read())
        default_type = None
        waiting = []
        for key, value in entries:
            if key == "__default__":
                default_type = (value or {}).get("type")
                continue
            waiting.append(str(key))
            if value is None:
                continue  # several names share the answer that follows
            keys, waiting = waiting, []
            # Negative cases, and names read with options, test something else.
            if not isinstance(value, dict) or "options" in value:
                continue
            for k in keys:
                if k.startswith("-") or k.startswith("+"):
                    continue
                cases.append((k, expected_of(value, default_type)))
    return cases


def load_heldout(path):
    cases = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, typ, title, year, season, eps = line.split("\t")
            cases.append((name, {
                "type": typ,
                "title": None if title == "-" else title,
                "year": None if year == "-" else int(year),
                "season": [] if season == "-" else [int(season)],
                "episode": [] if eps == "-" else sorted(int(e) for e in eps.split(",")),
            }))
    return cases


def norm_title(t):
    if t is None:
        return None
    t = re.sub(r"[\W_]+", " ", str(t).casefold()).strip()
    return t or None


ROMAN = {"i": 1, "v": 5, "x": 10}
PART_AT_END = re.compile(r"^(.*\S) part ([ivx]+)$")


def arabic(roman):
    total = 0
    for a, b in zip(roman, roman[1:] + " "):
        v = ROMAN[a]
        total += -v if ROMAN.get(b, 0) > v else v
    return total


def film_title(title):
    """A film's title compared with its part in arabic figures: "The
    Godfather Part III" reads as "the godfather part 3"."""
    t = norm_title(title)
    m = PART_AT_END.match(t) if t else None
    return f"{m.group(1)} part {arabic(m.group(2))}" if m else t


def same_title(want, got):
    # The interface has one title member. Where a label splits a work's name
    # (guessit's `alternative_title` after a dash, a film's `part`), the
    # label's title alone is the title, and so is the whole name as one: "Star
    # Wars: Episode IV - A New Hope", "The Godfather Part III" (TMDb's titles
    # keep both).
    got_title = norm_title(got.get("title"))
    if norm_title(want["title"]) == got_title:
        return True
    if STRICT:
        return False
    if "alternative_title" in want and got_title == norm_title(f"{want['title']} {want['alternative_title']}"):
        return True
    part = want.get("part") or []
    if want.get("type") != "movie" or len(part) != 1:
        return False
    return film_title(got.get("title")) == f"{norm_title(want['title'])} part {part[0]}"


def lowest(numbers):
    # The interface's season is one number: of several, the lowest, as its
    # episode is of several episodes.
    return numbers[:1]


def same(field, want, got):
    if field == "title":
        return same_title(want, got)
    if field == "season" and not STRICT:
        return lowest(want["season"]) == lowest(got.get("season") or [])
    return want[field] == got.get(field)


# --strict scores the labels' own form instead: several seasons as a list,
# the label's title alone.
STRICT = False


def score(cases, answers):
    hits = {f: 0 for f in FIELDS}
    counts = {f: 0 for f in FIELDS}
    whole = 0
    misses = []
    for (name, want), got in zip(cases, answers):
        ok = True
        for f in FIELDS:
            if f not in want:
                continue
            counts[f] += 1
            if same(f, want, got):
                hits[f] += 1
            else:
                ok = False
        whole += ok
        if not ok:
            misses.append((name, want, got))
    pct = {f: 100.0 * hits[f] / counts[f] if counts[f] else float("nan") for f in FIELDS}
    pct["all"] = 100.0 * whole / len(cases) if cases else float("nan")
    return pct, misses


def lvmeta_answers(tool, names):
    text = "".join(n + "\n" for n in names)
    out = subprocess.run([tool, "parse", "--json", "-"], input=text.encode(), capture_output=True,
                         check=True).stdout.decode()
    answers = []
    for line in out.splitlines():
        j = json.loads(line)
        answers.append({"type": j["type"], "title": j["title"], "year": j["year"],
                        "season": [] if j["season"] is None else [j["season"]],
                        "episode": j["episodes"]})
    if len(answers) != len(names):
        sys.exit(f"lvmeta parse gave {len(answers)} answers for {len(names)} names")
    return answers


def guessit_answer(g):
    return {"type": g.get("type"), "title": g.get("title"), "year": g.get("year"),
            "season": as_list(g.get("season")), "episode": as_list(g.get("episode"))}


def guessit_answers(guessit, names):
    return [guessit_answer(guessit(n)) for n in names]


def lvmeta_speed(tool, names, seconds):
    # One process over the names repeated until the run is long enough.
    repeat = 1
    while True:
        text = "".join(n + "\n" for n in names) * repeat
        start = time.perf_counter()
        subprocess.run([tool, "parse", "--json", "-"], input=text.encode(),
                       stdout=subprocess.DEVNULL, check=True)
        took = time.perf_counter() - start
        if took >= seconds or repeat >= 1 << 16:
            return len(names) * repeat / took
        repeat *= 2


def guessit_speed(guessit, names, seconds):
    done = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        for n in names:
            guessit(n)
        done += len(names)
    return done / (time.perf_counter() - start)


def print_scores(label, rows):
    print(f"\n{label}")
    print("| parser | names | type | title | year | season | episode | all fields |")
    print("|---|---|---|---|---|---|---|---|")
    for who, n, pct in rows:
        cells = " | ".join(f"{pct[f]:.1f} %" for f in FIELDS + ("all",))
        print(f"| {who} | {n} | {cells} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lvmeta", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--heldout", required=True, action="append")
    ap.add_argument("--failures", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--no-guessit", action="store_true", help="score lvmeta parse alone")
    ap.add_argument("--strict", action="store_true",
                    help="several seasons as a list, the label's title alone")
    args = ap.parse_args()
    global STRICT
    STRICT = args.strict

    corpus = load_corpus(args.corpus)
    names = [n for n, _ in corpus]
    guessit = None
    if not args.no_guessit:
        from guessit import guessit

    ours_c, misses = score(corpus, lvmeta_answers(args.lvmeta, names))
    rows = [("lvmeta parse", len(corpus), ours_c)]
    if guessit:
        rows.append(("guessit", len(corpus), score(corpus, guessit_answers(guessit, names))[0]))
    print_scores("public corpus (guessit's test names)", rows)

    held_names = []
    for path in args.heldout:
        heldout = load_heldout(path)
        these = [n for n, _ in heldout]
        held_names += these
        rows = [("lvmeta parse", len(heldout), score(heldout, lvmeta_answers(args.lvmeta, these))[0])]
        if guessit:
            rows.append(("guessit", len(heldout), score(heldout, guessit_answers(guessit, these))[0]))
        print_scores(f"held-out names ({path})", rows)

    for name, want, got in misses[:args.failures]:
        bad = {f: (want[f], got.get(f)) for f in FIELDS if f in want and not same(f, want, got)}
        print(f"MISS {name!r}: {bad}")

    all_names = names + held_names
    ours = lvmeta_speed(args.lvmeta, all_names, args.seconds)
    print(f"\nspeed over {len(all_names)} names")
    print(f"lvmeta parse: {ours:,.0f} names/s")
    if guessit:
        theirs = guessit_speed(guessit, all_names, args.seconds)
        print(f"guessit:      {theirs:,.0f} names/s")
        print(f"ratio:        {ours / theirs:,.0f}x")


if __name__ == "__main__":
    main()
