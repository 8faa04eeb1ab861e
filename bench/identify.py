#!/usr/bin/env python3
"""Identification benchmark: lvmeta identify against a loopback TMDb.

Serves the catalogue of identify_catalogue.py on 127.0.0.1 as TMDb's v3
search, details, season and find endpoints (searches are as lenient as
TMDb's: case, accents and punctuation aside, half the query's words will do,
so near-namesakes come back; the most words first), runs `lvmeta identify --json -` over the names,
and reports:
  - correct top matches among names with one right answer;
  - names of titles the catalogue does not hold that get no match or a
    confidence below 0.5;
  - precision among answers with a confidence of 0.8 or more;
  - names that fit several titles equally: the likelier taken, below 0.8;
  - the scan's requests against one per distinct (title, year, type) search
    plus one per distinct show season looked up.
The server runs on a thread of this process and is stopped on every path.
"""
import argparse
import http.server
import json
import os
import subprocess
import sys
import threading
import unicodedata
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import identify_catalogue as cat  # noqa: E402

FILM_FORMS = [
    "{dots}.{year}.1080p.BluRay.x264-GRP.mkv",
    "{title} ({year})/{title} ({year}).mkv",
    "{lower} {year} 720p WEB-DL AAC.mp4",
]
SHOW_FORMS = [
    "{dots}.S{s:02d}E{e:02d}.720p.HDTV.x264-GRP.mkv",
    "{title}/Season {s}/{title} - {s}x{e:02d}.mkv",
]


def fold(text):
    text = unicodedata.normalize("NFKD", text or "")
    text = "".join(c for c in text if not unicodedata.combining(c)).lower()
    out = []
    for c in text:
        if c == "'" or c == "\u2019":
            continue
        out.append(c if c.isalnum() else (" and " if c == "&" else " "))
    return "".join(out).split()


def search_score(query, title):
    """How many of the query's words start one of the title's (all of
    them when the query runs inside the title once spaces are gone); 0 when
    fewer than half do."""
    want, have = fold(query), fold(title)
    if not want or not have:
        return 0
    if "".join(want) in "".join(have):
        return len(want)
    found = sum(1 for w in want if any(h.startswith(w) for h in have))
    return found if found * 2 >= len(want) else 0


def file_title(title):
    """A title as a release name writes it: marks the file system or the
    habit leaves out dropped."""
    t = unicodedata.normalize("NFKD", title)
    t = "".join(c for c in t if not unicodedata.combining(c))
    for a, b in (("'", ""), (":", ""), ("*", ""), ("\u00b7", "-"), ("\u00b3", "3"), ("&", "and"), (",", ""),
                 ("?", ""), ("/", " ")):
        t = t.replace(a, b)
    return " ".join(t.split())


def entries():
    """Every title as a record."""
    out = []
    for t in cat.TITLES:
        ident, kind, title, original, year, popularity = t[:6]
        out.append({"id": ident, "kind": kind, "title": title, "original": original or title,
                    "year": year, "popularity": popularity, "seasons": t[6] if len(t) > 6 else 0})
    return out


def episode_name(show, season, number):
    return "%s %d.%d" % (show["title"], season, number)


def names():
    """(name, kind of expectation, answer): 'one' movie:ID / tv:ID,
    'ambiguous' the likelier, 'none' for titles not held."""
    out = []
    titles = entries()
    counts = {}
    for t in titles:
        counts[(t["kind"], t["title"])] = counts.get((t["kind"], t["title"]), 0) + 1
    for t in titles:
        answer = "%s:%d" % (t["kind"], t["id"])
        ft = file_title(t["title"])
        if t["kind"] == "movie":
            for form in FILM_FORMS:
                out.append((form.format(dots=ft.replace(" ", "."), title=ft, lower=ft.lower(), year=t["year"]),
                            "one", answer))
        else:
            # Shows of one name are told apart by their year in the name.
            label = ft if counts[(t["kind"], t["title"])] == 1 else "%s (%d)" % (ft, t["year"])
            for s in range(1, min(t["seasons"], 3) + 1):
                for e in (1, 2, 3):
                    form = SHOW_FORMS[(s + e) % 2]
                    dots = label.replace(" (", ".").replace(")", "").replace(" ", ".")
                    out.append((form.format(dots=dots, title=label, s=s, e=e), "one", answer))
    out += [(n, "one", a) for n, a in cat.NAMES]
    out += [(n, "ambiguous", a) for n, a in cat.AMBIGUOUS]
    out += [(n, "none", None) for n in cat.UNKNOWN]
    return out


class Catalogue(http.server.BaseHTTPRequestHandler):
    titles = entries()
    lock = threading.Lock()
    requests = 0
    by_endpoint = {}
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    @staticmethod
    def item(t, with_type):
        d = {"id": t["id"], "popularity": t["popularity"], "vote_average": 7.0, "vote_count": 100}
        if with_type:
            d["media_type"] = t["kind"]
        date = "%04d-06-01" % t["year"]
        if t["kind"] == "tv":
            d.update(name=t["title"], original_name=t["original"], first_air_date=date)
        else:
            d.update(title=t["title"], original_title=t["original"], release_date=date)
        return d

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/_stats":
            return self.reply(200, {"requests": Catalogue.requests})
        path = url.path[2:] if url.path.startswith("/3/") else url.path
        endpoint = "/tv/{id}/season" if "/season/" in path else path if path.startswith("/search/") else \
            "/" + path.strip("/").split("/")[0]
        if path.startswith("/search/") and ("year=" in url.query):
            endpoint += " (with a year)"
        with Catalogue.lock:
            Catalogue.requests += 1
            Catalogue.by_endpoint[endpoint] = Catalogue.by_endpoint.get(endpoint, 0) + 1
        searches = {"/search/movie": ("movie", "year"), "/search/tv": ("tv", "first_air_date_year"),
                    "/search/multi": (None, None)}
        if path in searches:
            kind, year_param = searches[path]
            year = int(q.get(year_param, 0) or 0) if year_param else 0
            query = q.get("query", "")
            scored = [(max(search_score(query, t["title"]), search_score(query, t["original"])), t)
                      for t in self.titles
                      if (kind is None or t["kind"] == kind) and (not year or t["year"] == year)]
            # Most words first, then the more popular, as TMDb's relevance does.
            scored.sort(key=lambda st: (-st[0], -st[1]["popularity"]))
            found = [t for score, t in scored if score > 0]
            results = [self.item(t, kind is None) for t in found[:20]]
            return self.reply(200, {"page": 1, "results": results, "total_pages": 1,
                                    "total_results": len(found)})
        parts = path.strip("/").split("/")
        if len(parts) == 4 and parts[0] == "tv" and parts[2] == "season":
            show = next((t for t in self.titles if t["kind"] == "tv" and str(t["id"]) == parts[1]), None)
            season = int(parts[3])
            if not show or not 1 <= season <= show["seasons"]:
                return self.reply(404, {"status_code": 34, "status_message": "not found"})
            eps = [{"id": show["id"] * 1000 + n, "episode_number": n, "name": episode_name(show, season, n)}
                   for n in range(1, 11)]
            return self.reply(200, {"season_number": season, "episodes": eps})
        if len(parts) == 2 and parts[0] in ("movie", "tv"):
            kind = parts[0]
            t = next((t for t in self.titles if t["kind"] == kind and str(t["id"]) == parts[1]), None)
            if t:
                return self.reply(200, self.item(t, False))
        if len(parts) == 2 and parts[0] == "find":
            held = {"tt0245429": 129}
            ident = held.get(parts[1])
            movies = [self.item(t, False) for t in self.titles if t["kind"] == "movie" and t["id"] == ident]
            return self.reply(200, {"movie_results": movies, "tv_results": [], "person_results": []})
        return self.reply(404, {"status_code": 34, "status_message": "not found"})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lvmeta", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--failures", type=int, default=0, help="show this many wrong answers")
    args = ap.parse_args()

    cases = names()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Catalogue)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        base = "http://127.0.0.1:%d" % server.server_address[1]
        run = subprocess.run(
            [args.lvmeta, "--tmdb-key", "bench", "--no-cache", "--retries", "0", "--override",
             "https://api.themoviedb.org=" + base, "identify", "--json", "--jobs", str(args.jobs), "-"],
            input="\n".join(n for n, _, _ in cases) + "\n", capture_output=True, text=True, timeout=600,
            env=dict(os.environ, no_proxy="127.0.0.1"))
        requests = Catalogue.requests
    finally:
        server.shutdown()
        server.server_close()
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    if len(lines) != len(cases):
        sys.exit("bench-identify: %d answers for %d names (status %d): %s"
                 % (len(lines), len(cases), run.returncode, run.stderr[:500]))

    one = correct = unknown = unknown_ok = ambiguous = ambiguous_ok = sure = sure_right = 0
    wrong = []
    searches, seasons = set(), set()
    for (name, kind, answer), got in zip(cases, lines):
        m = got["match"]
        p = got["parsed"]
        conf = got["confidence"]
        top = "%s:%d" % (m["media_type"], m["tmdb_id"]) if m else None
        if p["title"]:
            # One title in any case is one question: TMDb's searches ignore case.
            searches.add((p["title"].lower(), p["year"], p["type"]))
        if m and m["media_type"] == "tv" and m["season"] is not None and m["episode"] is not None:
            seasons.add((m["tmdb_id"], m["season"]))
        if got["error"]:
            wrong.append((name, "error: " + got["error"]))
        if kind == "one":
            one += 1
            correct += top == answer
            if top != answer:
                wrong.append((name, "%s at %.3f, want %s" % (top, conf, answer)))
        elif kind == "ambiguous":
            ambiguous += 1
            ok = top == answer and conf < 0.8
            ambiguous_ok += ok
            if not ok:
                wrong.append((name, "%s at %.3f, want %s below 0.8" % (top, conf, answer)))
        else:
            unknown += 1
            ok = m is None or conf < 0.5
            unknown_ok += ok
            if not ok:
                wrong.append((name, "%s at %.3f, want no match" % (top, conf)))
        if m and conf >= 0.8:
            sure += 1
            sure_right += kind != "none" and top == answer

    baseline = len(searches) + len(seasons)

    def pct(a, b):
        return 100.0 * a / b if b else 0.0

    print("names: %d (%d with one right answer, %d ambiguous, %d not in the catalogue); titles: %d"
          % (len(cases), one, ambiguous, unknown, len(cat.TITLES)))
    print("correct top matches (one right answer): %d/%d = %.1f %%" % (correct, one, pct(correct, one)))
    print("not in the catalogue, no match or confidence < 0.5: %d/%d = %.1f %%"
          % (unknown_ok, unknown, pct(unknown_ok, unknown)))
    print("precision at confidence >= 0.8: %d/%d = %.1f %%" % (sure_right, sure, pct(sure_right, sure)))
    print("ambiguous names, the likelier below 0.8: %d/%d = %.1f %%"
          % (ambiguous_ok, ambiguous, pct(ambiguous_ok, ambiguous)))
    print("requests: %d for %d distinct searches + %d distinct seasons = %.3fx"
          % (requests, len(searches), len(seasons), requests / baseline if baseline else 0))
    print("  by endpoint: " + ", ".join("%s %d" % kv for kv in sorted(Catalogue.by_endpoint.items())))
    for name, why in wrong[:args.failures]:
        print("  %s: %s" % (name, why))


if __name__ == "__main__":
    main()
