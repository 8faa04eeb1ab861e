#!/usr/bin/env node
// The benchmark answers mapped to the library's rows by JavaScript's
// JSON.parse, as peer_python.py does: checks its rows against the library's
// once, then times parse + mapping of each body (best of several rounds,
// after a warm-up for the JIT) and prints
// {"runtime": "node vX", "ns": {"<answer>": <ns per operation>, ...}}.
//
// With --transport PORT PATHS INFLIGHT it is instead the transport
// benchmark's peer: the OMDb lookups of PATHS (one path a line) from
// https://127.0.0.1:PORT through fetch (undici), INFLIGHT at a time, each
// answer mapped as above; the test CA comes in through NODE_EXTRA_CA_CERTS.
// Prints {"requests", "failed", "wall_s", "cpu_s"}, the CPU time (user +
// system) of the whole process.
'use strict';
const fs = require('fs');
const util = require('util');

const INT_MAX = 2147483647;
const INT_MIN = -2147483648;

const clamp = (n) => (n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : n);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (o, k) => (isObj(o) && typeof o[k] === 'string' ? o[k] : null);
const nonempty = (o, k) => {
  const s = str(o, k);
  return s ? s : null;
};
const isDigit = (c) => c >= '0' && c <= '9';

// Every JSON number is a double here, so integers and reals read alike.
function jint(v, dflt) {
  if (typeof v === 'number') return Number.isNaN(v) ? dflt : clamp(Math.trunc(v));
  if (typeof v === 'string') {
    const m = /^\s*[+-]?\d+/.exec(v);
    return m ? clamp(parseInt(m[0], 10)) : dflt;
  }
  return dflt;
}

function year(date) {
  if (date === null) return -1;
  let i = 0;
  while (i < date.length && !isDigit(date[i])) ++i;
  let y = 0;
  for (let k = 0; k < 4; ++k) {
    if (!isDigit(date[i + k] || '')) return -1;
    y = y * 10 + (date.charCodeAt(i + k) - 48);
  }
  return y;
}

function permilleText(s) {
  let i = 0;
  while (s[i] === ' ') ++i;
  const neg = s[i] === '-';
  if (neg) ++i;
  let whole = 0;
  for (; i < s.length && isDigit(s[i]); ++i) if (whole < 1e12) whole = whole * 10 + (s.charCodeAt(i) - 48);
  let frac = 0;
  if (s[i] === '.') {
    ++i;
    const scale = [100, 10, 1];
    for (let k = 0; k < 3 && isDigit(s[i + k] || ''); ++k) frac += (s.charCodeAt(i + k) - 48) * scale[k];
  }
  const p = whole * 1000 + frac;
  return clamp(neg ? -p : p);
}

const firstOrSecond = (item, first, second) => {
  const s = first ? nonempty(item, first) : null;
  return s !== null ? s : str(item, second);
};

function tmdbRating(v) {
  if (typeof v === 'number') {
    let x = v * 100.0;
    x = x >= 0 ? x + 0.5 : x - 0.5;
    if (!(x > 0)) return 0;
    return x >= 1000 ? 1000 : Math.trunc(x);
  }
  if (typeof v === 'string') {
    const p = permilleText(v);
    return p < 0 ? p : Math.trunc(p / 10);
  }
  return 0;
}

function tmdbPopularity(item) {
  const p = item.popularity;
  if (typeof p !== 'number') return 0;
  const x = p * 10.0 + 0.5;
  if (!(x > 0)) return 0;
  return x >= INT_MAX ? INT_MAX : Math.trunc(x);
}

// True while timing the rows as the library stores them: each TMDb row then
// also keeps its item as compact JSON, as the library's rows do.
let keepItemJson = false;

function tmdbRow(item, mediaFallback) {
  const row = {
    source: 'TMDB',
    id: String(jint(isObj(item) ? item.id : null, 0)),
    imdb_id: '',
    title: firstOrSecond(item, 'title', 'name') || '',
    original_title: firstOrSecond(item, 'original_title', 'original_name') || '',
    overview: str(item, 'overview') || '',
    media_type: nonempty(item, 'media_type') || mediaFallback || '',
    poster_path: str(item, 'poster_path') || '',
    backdrop_path: str(item, 'backdrop_path') || '',
    feed_url: '',
    year: year(firstOrSecond(item, 'release_date', 'first_air_date')),
    rating_permille: tmdbRating(isObj(item) ? item.vote_average : null),
    popularity_permille: isObj(item) ? tmdbPopularity(item) : 0,
  };
  if (keepItemJson) row.json = JSON.stringify(item);
  return row;
}

function mapTmdbList(text) {
  const root = JSON.parse(text);
  const counters = [jint(root.total_pages, 0), jint(root.total_results, 0), jint(root.page, 0)];
  const rows = Array.isArray(root.results) ? root.results.map((it) => tmdbRow(it, '')) : [];
  return { rows, counters };
}

function mapTmdbTv(text) {
  const show = JSON.parse(text);
  const row = tmdbRow(show, 'tv');
  row.year = year(str(show, 'first_air_date'));
  const seasons = (Array.isArray(show.seasons) ? show.seasons : []).map((s) => ({
    number: isObj(s) ? jint(s.season_number, -1) : -1,
    poster: str(s, 'poster_path') || '',
  }));
  const last = isObj(show.last_episode_to_air) ? show.last_episode_to_air : {};
  return {
    rows: [row],
    seasons,
    last_episode: [jint(last.season_number, -1), jint(last.episode_number, -1)],
  };
}

function mapOmdb(text) {
  const obj = JSON.parse(text);
  const kind = nonempty(obj, 'Type');
  const ratingText = nonempty(obj, 'imdbRating');
  let rating = -1;
  if (ratingText !== null && ratingText !== 'N/A') {
    const p = permilleText(ratingText);
    rating = p < 0 ? -1 : Math.trunc(p / 10);
  }
  const imdb = str(obj, 'imdbID') || '';
  return {
    rows: [{
      source: 'OMDB', id: imdb, imdb_id: imdb, title: str(obj, 'Title') || '',
      original_title: '', overview: str(obj, 'Plot') || '',
      media_type: kind === null ? 'movie' : kind === 'series' ? 'tv' : kind,
      poster_path: str(obj, 'Poster') || '', backdrop_path: '', feed_url: '',
      year: year(str(obj, 'Year')), rating_permille: rating, popularity_permille: 0,
    }],
  };
}

const firstText = (item, names) => {
  for (const n of names) {
    const s = nonempty(item, n);
    if (s !== null) return s;
  }
  return '';
};

function itunesId(item) {
  for (const n of ['collectionId', 'trackId', 'artistId']) {
    if (Number.isInteger(item[n])) return String(item[n]);
  }
  return '0';
}

function itunesMedia(item) {
  if (str(item, 'feedUrl') !== null) return 'podcast';
  const kind = str(item, 'kind');
  if (kind === null) return '';
  if (kind === 'feature-movie' || kind === 'movie') return 'movie';
  if (kind === 'tv-episode') return 'tv';
  if (kind.includes('podcast')) return 'podcast';
  return kind;
}

function mapItunes(text) {
  const root = JSON.parse(text);
  const results = Array.isArray(root.results) ? root.results : [];
  const rows = results.map((it) => {
    const item = isObj(it) ? it : {};
    return {
      source: 'ITUNES', id: itunesId(item), imdb_id: '',
      title: firstText(item, ['collectionName', 'trackName', 'artistName']), original_title: '',
      overview: firstText(item, ['longDescription', 'description']),
      media_type: itunesMedia(item),
      poster_path: firstText(item, ['artworkUrl600', 'artworkUrl100', 'artworkUrl60']),
      backdrop_path: '', feed_url: str(item, 'feedUrl') || '',
      year: year(str(item, 'releaseDate')), rating_permille: -1, popularity_permille: -1,
    };
  });
  return { rows, counters: [1, jint(root.resultCount, results.length), 1] };
}

const MAPPINGS = { tmdb_list: mapTmdbList, tmdb_tv: mapTmdbTv, omdb: mapOmdb, itunes: mapItunes };

function bestNs(fn, text, budgetMs = 400, rounds = 5) {
  const now = () => Number(process.hrtime.bigint());
  let n = 1;
  let dt;
  for (;;) {  // calibration doubles as the JIT's warm-up
    const t = now();
    for (let i = 0; i < n; ++i) fn(text);
    dt = now() - t;
    if (dt > (budgetMs / rounds) * 1e6 / 4 || n >= 1 << 20) break;
    n *= 2;
  }
  let best = dt / n;
  for (let r = 0; r < rounds; ++r) {
    const t = now();
    for (let i = 0; i < n; ++i) fn(text);
    best = Math.min(best, (now() - t) / n);
  }
  return best;
}

async function transport(port, pathsFile, inflight) {
  const paths = fs.readFileSync(pathsFile, 'utf8').split('\n').filter((l) => l.length);
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  let next = 0;
  let failed = 0;
  const worker = async () => {
    while (next < paths.length) {
      const path = paths[next++];
      try {
        const res = await fetch(`https://127.0.0.1:${port}${path}`);
        const rows = mapOmdb(await res.text());
        if (res.status !== 200 || !rows) ++failed;
      } catch (e) {
        ++failed;
      }
    }
  };
  await Promise.all(Array.from({ length: inflight }, worker));
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  console.log(JSON.stringify({ requests: paths.length, failed, wall_s: wall,
                               cpu_s: (cpu.user + cpu.system) / 1e6 }));
}

function main() {
  if (process.argv[2] === '--transport') {
    transport(Number(process.argv[3]), process.argv[4], Number(process.argv[5] || 8));
    return;
  }
  const folder = process.argv[2] || '.';
  const manifest = JSON.parse(fs.readFileSync(`${folder}/manifest.json`, 'utf8'));
  const out = { runtime: `node ${process.version}`, ns: {} };
  for (const a of manifest) {
    const text = fs.readFileSync(`${folder}/${a.body}`, 'utf8');
    const expected = JSON.parse(fs.readFileSync(`${folder}/${a.rows_file}`, 'utf8'));
    const fn = MAPPINGS[a.mapping];
    const got = fn(text);
    delete got.counters;
    if (!util.isDeepStrictEqual(got, expected)) {
      console.error(`peer_node: ${a.name}: rows differ from the library's`);
      process.exit(1);
    }
    out.ns[a.name] = bestNs(fn, text);
  }
  keepItemJson = true;
  out.ns_item_json = {};
  for (const a of manifest) {
    const text = fs.readFileSync(`${folder}/${a.body}`, 'utf8');
    out.ns_item_json[a.name] = bestNs(MAPPINGS[a.mapping], text);
  }
  console.log(JSON.stringify(out));
}

main();
