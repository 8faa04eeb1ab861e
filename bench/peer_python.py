#!/usr/bin/env python3
"""The benchmark answers mapped to the library's rows by Python's json module.

Reads the manifest, bodies and rows that lvmeta_bench wrote, checks once
that its own rows equal the library's, then times parse + mapping of each
body (best of several rounds) and prints one JSON object:
{"runtime": "python 3.x", "ns": {"<answer>": <ns per operation>, ...},
 "ns_item_json": {...}}, the second with each TMDb row also keeping its
item as compact JSON, as the library's rows do.
"""
import json
import math
import platform
import sys
import time

INT_MAX = 2**31 - 1


def jint(v, dflt):
    # A JSON integer, real or numeric text as int, saturating at the int range.
    if v is None or isinstance(v, bool):
        return dflt
    if isinstance(v, int):
        return max(min(v, INT_MAX), -INT_MAX - 1)
    if isinstance(v, float):
        if math.isnan(v):
            return dflt
        if v >= INT_MAX:
            return INT_MAX
        if v <= -INT_MAX - 1:
            return -INT_MAX - 1
        return int(v)
    if isinstance(v, str):
        s = v.lstrip()
        n = 0
        k = 1 if s[:1] in "+-" else 0
        j = k
        while j < len(s) and s[j].isdigit():
            j += 1
        if j == k:
            return dflt
        n = int(s[:j])
        return max(min(n, INT_MAX), -INT_MAX - 1)
    return dflt


def string(obj, name):
    v = obj.get(name) if isinstance(obj, dict) else None
    return v if isinstance(v, str) else None


def nonempty(obj, name):
    s = string(obj, name)
    return s if s else None


def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def year(date):
    if date is None:
        return -1
    i = 0
    while i < len(date) and not ("0" <= date[i] <= "9"):
        i += 1
    d = date[i:i + 4]
    if len(d) < 4 or not all("0" <= c <= "9" for c in d):
        return -1
    return int(d)


def permille_text(s):
    s = s.lstrip(" ")
    neg = s[:1] == "-"
    if neg:
        s = s[1:]
    j = 0
    while j < len(s) and "0" <= s[j] <= "9":
        j += 1
    whole = min(int(s[:j]) if j else 0, 10**12)
    frac = 0
    if s[j:j + 1] == ".":
        for k, scale in zip(s[j + 1:j + 4], (100, 10, 1)):
            if not "0" <= k <= "9":
                break
            frac += int(k) * scale
    p = whole * 1000 + frac
    p = -p if neg else p
    return max(min(p, INT_MAX), -INT_MAX - 1)


def first_or_second(item, first, second):
    s = nonempty(item, first) if first else None
    return s if s is not None else string(item, second)


def tmdb_rating(v):
    if is_num(v):
        x = v * 100.0
        x = x + 0.5 if x >= 0 else x - 0.5
        if not x > 0:
            return 0
        return 1000 if x >= 1000 else int(x)
    if isinstance(v, str):
        p = permille_text(v)
        return p if p < 0 else int(p / 10)
    return 0


def tmdb_popularity(item):
    p = item.get("popularity")
    if not is_num(p):
        return 0
    x = p * 10.0 + 0.5
    if not x > 0:
        return 0
    return INT_MAX if x >= INT_MAX else int(x)


# True while timing the rows as the library stores them: each TMDb row then
# also keeps its item as compact JSON, as the library's rows do.
KEEP_ITEM_JSON = False


def tmdb_row(item, media_fallback):
    media = nonempty(item, "media_type") or media_fallback
    row = {
        "source": "TMDB",
        "id": str(jint(item.get("id"), 0)),
        "imdb_id": "",
        "title": first_or_second(item, "title", "name") or "",
        "original_title": first_or_second(item, "original_title", "original_name") or "",
        "overview": string(item, "overview") or "",
        "media_type": media or "",
        "poster_path": string(item, "poster_path") or "",
        "backdrop_path": string(item, "backdrop_path") or "",
        "feed_url": "",
        "year": year(first_or_second(item, "release_date", "first_air_date")),
        "rating_permille": tmdb_rating(item.get("vote_average")),
        "popularity_permille": tmdb_popularity(item),
    }
    if KEEP_ITEM_JSON:
        row["json"] = json.dumps(item, ensure_ascii=False, separators=(",", ":"))
    return row


def map_tmdb_list(text):
    root = json.loads(text)
    counters = (jint(root.get("total_pages"), 0), jint(root.get("total_results"), 0),
                jint(root.get("page"), 0))
    results = root.get("results")
    rows = [tmdb_row(item, "") for item in results] if isinstance(results, list) else []
    return {"rows": rows}, counters


def map_tmdb_tv(text):
    show = json.loads(text)
    row = tmdb_row(show, "tv")
    row["year"] = year(string(show, "first_air_date"))
    seasons = []
    for s in show.get("seasons") or []:
        seasons.append({"number": jint(s.get("season_number"), -1) if isinstance(s, dict) else -1,
                        "poster": string(s, "poster_path") or ""})
    last = show.get("last_episode_to_air")
    last = last if isinstance(last, dict) else {}
    return {"rows": [row], "seasons": seasons,
            "last_episode": [jint(last.get("season_number"), -1),
                             jint(last.get("episode_number"), -1)]}, None


def map_omdb(text):
    obj = json.loads(text)
    kind = nonempty(obj, "Type")
    rating = nonempty(obj, "imdbRating")
    if rating is None or rating == "N/A":
        rating = -1
    else:
        p = permille_text(rating)
        rating = -1 if p < 0 else p // 10
    imdb = string(obj, "imdbID") or ""
    row = {
        "source": "OMDB", "id": imdb, "imdb_id": imdb,
        "title": string(obj, "Title") or "", "original_title": "",
        "overview": string(obj, "Plot") or "",
        "media_type": "movie" if kind is None else ("tv" if kind == "series" else kind),
        "poster_path": string(obj, "Poster") or "", "backdrop_path": "", "feed_url": "",
        "year": year(string(obj, "Year")), "rating_permille": rating,
        "popularity_permille": 0,
    }
    return {"rows": [row]}, None


def first_text(item, names):
    for n in names:
        s = nonempty(item, n)
        if s is not None:
            return s
    return ""


def itunes_id(item):
    for n in ("collectionId", "trackId", "artistId"):
        v = item.get(n)
        if isinstance(v, int) and not isinstance(v, bool):
            return str(v)
    return "0"


def itunes_media(item):
    if string(item, "feedUrl") is not None:
        return "podcast"
    kind = string(item, "kind")
    if kind is None:
        return ""
    if kind in ("feature-movie", "movie"):
        return "movie"
    if kind == "tv-episode":
        return "tv"
    if "podcast" in kind:
        return "podcast"
    return kind


def map_itunes(text):
    root = json.loads(text)
    results = root.get("results")
    results = results if isinstance(results, list) else []
    rows = []
    for item in results:
        if not isinstance(item, dict):
            item = {}
        rows.append({
            "source": "ITUNES", "id": itunes_id(item), "imdb_id": "",
            "title": first_text(item, ("collectionName", "trackName", "artistName")),
            "original_title": "",
            "overview": first_text(item, ("longDescription", "description")),
            "media_type": itunes_media(item),
            "poster_path": first_text(item, ("artworkUrl600", "artworkUrl100", "artworkUrl60")),
            "backdrop_path": "", "feed_url": string(item, "feedUrl") or "",
            "year": year(string(item, "releaseDate")),
            "rating_permille": -1, "popularity_permille": -1,
        })
    counters = (1, jint(root.get("resultCount"), len(results)), 1)
    return {"rows": rows}, counters


MAPPINGS = {"tmdb_list": map_tmdb_list, "tmdb_tv": map_tmdb_tv, "omdb": map_omdb,
            "itunes": map_itunes}


def best_ns(fn, text, budget_s=0.4, rounds=5):
    # Calibrates a loop to about budget_s / rounds, then keeps the best round.
    n = 1
    while True:
        t = time.perf_counter_ns()
        for _ in range(n):
            fn(text)
        dt = time.perf_counter_ns() - t
        if dt > budget_s / rounds * 1e9 / 4 or n >= 1 << 20:
            break
        n *= 2
    best = dt / n
    for _ in range(rounds):
        t = time.perf_counter_ns()
        for _ in range(n):
            fn(text)
        best = min(best, (time.perf_counter_ns() - t) / n)
    return best


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(f"{folder}/manifest.json", encoding="utf-8") as f:
        manifest = json.load(f)
    out = {"runtime": f"python {platform.python_version()}", "ns": {}}
    for a in manifest:
        with open(f"{folder}/{a['body']}", encoding="utf-8") as f:
            text = f.read()
        with open(f"{folder}/{a['rows_file']}", encoding="utf-8") as f:
            expected = json.load(f)
        fn = MAPPINGS[a["mapping"]]
        got, _ = fn(text)
        if got != expected:
            sys.exit(f"peer_python: {a['name']}: rows differ from the library's")
        out["ns"][a["name"]] = best_ns(fn, text)
    global KEEP_ITEM_JSON
    KEEP_ITEM_JSON = True
    out["ns_item_json"] = {}
    for a in manifest:
        with open(f"{folder}/{a['body']}", encoding="utf-8") as f:
            text = f.read()
        out["ns_item_json"][a["name"]] = best_ns(MAPPINGS[a["mapping"]], text)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
