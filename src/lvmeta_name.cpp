// Media file names to what they say: film or episode, title, year, season,
// episodes and id hints. Each path component is cut into tokens, the tokens
// are told apart by small word tables (release tags, season and episode
// markers, years), and the file name is then read together with the
// folders above it. Everything lives on the stack until the one allocation
// of the result, so a parse is bounded and shares nothing.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "lvmeta_name.h"

struct lvmeta_name {
    const char *type;  // a literal
    int year, season, tmdb_id;
    size_t episode_count;
    const int *episodes;
    const char *title;
    char imdb_id[12];
};

namespace {

constexpr size_t k_component_bytes = 1024;  // read of each path component
constexpr int k_components = 4;             // the file and three folders
constexpr int k_max_tokens = 192;
constexpr int k_max_episodes = 256;       // a range longer than this is not one
constexpr int k_year_min = 1900, k_year_max = 2039;

struct span {
    const char *p = nullptr;
    size_t n = 0;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }

bool equals(span s, const char *word) {
    size_t i = 0;
    for (; i < s.n && word[i]; ++i)
        if (lower(s.p[i]) != word[i]) return false;
    return i == s.n && !word[i];
}

bool all_digits(span s) {
    if (s.n == 0) return false;
    for (size_t i = 0; i < s.n; ++i)
        if (!is_digit(s.p[i])) return false;
    return true;
}

// Digits at p[*i..], at most max of them; -1 when there are none. Values
// stay far below INT_MAX since max is small.
int read_number(span s, size_t *i, size_t max) {
    size_t start = *i;
    int v = 0;
    while (*i < s.n && *i - start < max && is_digit(s.p[*i])) v = v * 10 + (s.p[(*i)++] - '0');
    if (*i == start || (*i < s.n && is_digit(s.p[*i]))) return -1;
    return v;
}

int number_of(span s) {
    size_t i = 0;
    int v = read_number(s, &i, 9);
    return i == s.n ? v : -1;
}

bool is_year(span s) {
    if (s.n != 4 || !all_digits(s)) return false;
    int v = number_of(s);
    return v >= k_year_min && v <= k_year_max;
}

// ---- word tables -------------------------------------------------------------

// Tags that end a title wherever they stand: no title word is spelled so.
const char *const k_strong_tags[] = {
    // sources
    "bluray", "blu-ray", "bdrip", "brrip", "bdremux", "remux", "bd25", "bd50", "bdmv", "dvdrip",
    "dvdr", "dvd", "dvd5", "dvd9", "dvdscr", "dvd-rip", "hdtv", "pdtv", "sdtv", "hdtvrip",
    "dsr", "dsrip", "satrip", "tvrip", "hdrip", "webrip", "web-rip", "web-dl", "webdl",
    "web-dlrip", "webdlrip", "hddvd", "hd-dvd", "hdcam", "telesync", "telecine", "vhsrip",
    "uhdrip", "ppvrip", "r5", "dvdivx", "hdtc", "bdscr", "webscr",
    // video
    "x264", "x265", "h264", "h265", "x.264", "hevc", "avc", "xvid", "divx", "av1", "vp9",
    "10bit", "8bit", "hi10p", "hi10", "mpeg2", "mpeg4", "hdr", "hdr10", "hdr10+", "dovi", "sdr",
    // audio
    "dts", "dts-hd", "dtshd", "dts-x", "ac3", "eac3", "aac", "aac2", "flac", "mp3", "dd5",
    "dd2", "ddp", "ddp5", "ddp2", "dd+", "truehd", "atmos", "opus", "lpcm", "pcm", "dolby",
    // releases and streaming services
    "repack", "rerip", "readnfo", "amzn", "dsnp", "hmax", "atvp", "pcok", "pmtp", "hulu",
    "720p", "1080p", "1080i", "2160p", "480p", "576p", "4k", "uhd", "xxx", "hsbs", "h-sbs",
    "half-sbs", "dubbed", "subbed", "multisub", "multisubs", "vostfr", "truefrench", "multi",
};

// Tags that are also words of titles ("The French Connection", "Extended
// Family"): they end a title only when written in capitals or followed by
// another tag, a year or a marker.
const char *const k_weak_tags[] = {
    "proper", "internal", "limited", "extended", "unrated", "uncut", "remastered", "theatrical",
    "criterion", "imax", "directors", "director's", "dc", "special", "edition", "collectors",
    "complete", "final", "festival", "ts", "tc", "cam", "scr", "screener", "workprint", "hd",
    "sd", "3d", "sbs", "ou", "hou", "ws", "fs", "widescreen", "fullscreen", "web", "nf", "hc",
    "french", "german", "spanish", "italian", "english", "eng", "korean", "japanese", "chinese",
    "russian", "hindi", "dutch", "swedish", "danish", "norwegian", "finnish", "polish",
    "portuguese", "nordic", "dual", "vf", "vff", "vo", "ita", "fre", "ger", "spa", "jap", "rus",
    "subs", "sub", "dub", "real", "rip", "docu", "ac", "hdr10", "dv", "fansub", "fastsub",
    "version", "cut", "dl", "ntsc", "pal", "pt", "ws",
};

// Folder names that say nothing about the title.
const char *const k_generic_folders[] = {
    "movies", "movie", "films", "film", "series", "tv", "tv shows", "tvshows", "shows",
    "videos", "video", "downloads", "download", "media", "complete", "anime", "kids", "new",
    "torrents", "incoming", "library", "home", "mnt", "data", "share", "public", "volumes",
};

// The endings of file names that are dropped before reading: media and
// their companions.
const char *const k_extensions[] = {
    "mkv", "avi", "mp4", "m4v", "mov", "wmv", "mpg", "mpeg", "ts", "m2ts", "mts", "webm",
    "flv", "ogm", "ogv", "divx", "xvid", "iso", "vob", "3gp", "rm", "rmvb", "asf", "srt", "sub",
    "idx", "ass", "ssa", "nfo", "part", "torrent", "strm",
};

// The last word of a site's domain in a "www.site.tld" prefix.
const char *const k_domains[] = {"com", "net", "org", "to", "ru", "me", "re", "io", "tv",
                                 "cc", "info", "in", "co", "uk", "se", "nu", "ws", "eu", "xyz"};

template <size_t N>
bool in_table(span s, const char *const (&table)[N]) {
    for (const char *w : table)
        if (equals(s, w)) return true;
    return false;
}

// The words before a season's number and before an episode's.
const char *const k_season_words[] = {"season", "saison", "staffel", "temporada", "stagione",
                                      "seizoen"};
const char *const k_episode_words[] = {"episode", "ep", "episodio", "episodes", "eps"};

// ---- tokens --------------------------------------------------------------------

enum token_kind : uint8_t {
    T_WORD,
    T_DASH,    // a free-standing "-"
    T_MARKER,  // S01E02, 1x02, E02, S01, ...
    T_STRONG,  // a tag that always ends a title
    T_WEAK,    // a tag that ends one in some company
    T_HINT,    // an id hint or an IMDb id
};

struct token {
    span s;
    token_kind kind = T_WORD;
    uint8_t group = 0;      // 0, or the number of the bracket group holding it (from 1)
    bool group_start = false;
    bool bracket = false;   // its group is [...] or {...}, not (...)
};

struct episodes {
    int list[k_max_episodes];
    int count = 0;
    void add(int e) {
        if (e < 0 || count >= k_max_episodes) return;
        for (int i = 0; i < count; ++i)
            if (list[i] == e) return;
        list[count++] = e;
    }
    void add_range(int from, int to) {
        if (to < from || to - from >= k_max_episodes) {
            add(to);
            return;
        }
        for (int e = from + 1; e <= to; ++e) add(e);
    }
};

// A season and episode marker in one token. Returns false when the token
// is not one; on success *season is the season or -1 and the episodes are
// added.
bool read_marker(span s, int *season, episodes *eps) {
    *season = -1;
    size_t i = 0;
    int first = -1;
    if (s.n >= 2 && lower(s.p[0]) == 's' && is_digit(s.p[1])) {
        // S01, S01E02, S01E02E03, S01E02-E05, S01E02-05, S01-S03
        i = 1;
        int sn = read_number(s, &i, 3);
        if (sn < 0) return false;
        if (i == s.n) {
            *season = sn;
            return true;
        }
        if (i + 2 < s.n + 1 && s.p[i] == '-' && i + 1 < s.n && lower(s.p[i + 1]) == 's') {
            size_t j = i + 2;
            if (read_number(s, &j, 3) >= 0 && j == s.n) {
                *season = sn;
                return true;
            }
        }
        if (lower(s.p[i]) != 'e') return false;
        *season = sn;
    } else if (is_digit(s.p[0])) {
        // 1x02, 1x02-03, 1x02x03
        int sn = read_number(s, &i, 2);
        if (sn < 0 || i >= s.n || lower(s.p[i]) != 'x' || i + 1 >= s.n || !is_digit(s.p[i + 1]))
            return false;
        ++i;
        first = read_number(s, &i, 3);
        if (first < 0) return false;
        *season = sn;
        eps->add(first);
    } else if (lower(s.p[0]) == 'e') {
        // E02, Ep02, E02-E04
        i = 1;
        if (i < s.n && lower(s.p[i]) == 'p') ++i;
        if (i >= s.n || !is_digit(s.p[i])) return false;
        first = read_number(s, &i, 4);
        if (first < 0) return false;
        eps->add(first);
    } else {
        return false;
    }
    // The rest: more episodes, each after 'e', 'x', '-', '-e' or '+'.
    int last = first;
    while (i < s.n) {
        bool range = false;
        if (s.p[i] == '-') {
            range = true;
            ++i;
        } else if (s.p[i] == '+' || s.p[i] == '&') {
            ++i;
        }
        if (i < s.n && (lower(s.p[i]) == 'e' || lower(s.p[i]) == 'x')) ++i;
        if (i >= s.n || !is_digit(s.p[i])) {
            // "S01E02v2", "E03-": a tail that is no episode ends the marker.
            return last >= 0 || *season >= 0;
        }
        int e = read_number(s, &i, 4);
        if (e < 0) return false;
        if (range && last >= 0) eps->add_range(last, e);
        else eps->add(e);
        last = e;
    }
    return true;
}

bool is_resolution(span s) {
    if (s.n < 4 || s.n > 5) return false;
    char end = lower(s.p[s.n - 1]);
    if (end != 'p' && end != 'i') return false;
    for (size_t i = 0; i + 1 < s.n; ++i)
        if (!is_digit(s.p[i])) return false;
    return true;
}

// "x264-GROUP", "DTS-HD.MA": the part before a dash.
span head_of(span s) {
    for (size_t i = 1; i < s.n; ++i)
        if (s.p[i] == '-') return {s.p, i};
    return s;
}

bool is_strong_tag(span s) {
    if (is_resolution(s) || in_table(s, k_strong_tags)) return true;
    span h = head_of(s);
    if (h.n != s.n && (is_resolution(h) || in_table(h, k_strong_tags))) return true;
    // Codec names with a version glued on: "AAC2", "DD5", "H264", "AC3".
    size_t letters = 0;
    while (letters < h.n && is_alpha(h.p[letters])) ++letters;
    if (letters > 0 && letters < h.n && all_digits({h.p + letters, h.n - letters})) {
        span word{h.p, letters};
        static const char *const k_versioned[] = {"aac", "dd", "ddp", "ac", "eac", "dts", "mp",
                                                  "h", "x", "flac", "opus", "truehd"};
        if (in_table(word, k_versioned)) return true;
    }
    return false;
}

bool is_uppercase_word(span s) {
    size_t letters = 0;
    for (size_t i = 0; i < s.n; ++i) {
        if (s.p[i] >= 'a' && s.p[i] <= 'z') return false;
        if (is_alpha(s.p[i])) ++letters;
    }
    return letters >= 3;
}

// An id hint of a bracket group: "tmdb-603", "tmdbid-603", "tmdbid=603",
// "tmdb=603". Returns the id or -1.
int tmdb_hint(span s) {
    static const char *const k_prefixes[] = {"tmdbid", "tmdb"};
    for (const char *prefix : k_prefixes) {
        size_t n = strlen(prefix);
        if (s.n <= n + 1) continue;
        if (!equals({s.p, n}, prefix)) continue;
        if (s.p[n] != '-' && s.p[n] != '=') continue;
        span digits{s.p + n + 1, s.n - n - 1};
        if (!all_digits(digits) || digits.n > 9) return -1;
        int v = number_of(digits);
        return v > 0 ? v : -1;
    }
    return -1;
}

bool is_imdb_id(span s) {
    if ((s.n != 9 && s.n != 10) || lower(s.p[0]) != 't' || lower(s.p[1]) != 't') return false;
    return all_digits({s.p + 2, s.n - 2});
}

// Cuts a component into tokens: words between separators (space, '.',
// '_'), free-standing dashes, and bracket groups, whose tokens carry the
// group's number.
int tokenize(span c, token *out) {
    int n = 0;
    uint8_t group = 0, depth = 0, groups = 0;
    bool bracket = false, group_open = false;
    size_t i = 0;
    auto is_sep = [](char ch) { return ch == ' ' || ch == '.' || ch == '_' || ch == '\t'; };
    auto is_open = [](char ch) { return ch == '(' || ch == '[' || ch == '{'; };
    auto is_close = [](char ch) { return ch == ')' || ch == ']' || ch == '}'; };
    while (i < c.n && n < k_max_tokens) {
        char ch = c.p[i];
        if (is_sep(ch)) {
            ++i;
            continue;
        }
        if (is_open(ch)) {
            if (depth++ == 0) {
                group = groups < 255 ? ++groups : groups;
                bracket = ch != '(';
                group_open = true;
            }
            ++i;
            continue;
        }
        if (is_close(ch)) {
            if (depth > 0 && --depth == 0) group = 0;
            ++i;
            continue;
        }
        size_t start = i;
        if (ch == '-' && (i + 1 >= c.n || is_sep(c.p[i + 1]) || c.p[i + 1] == '-' ||
                          is_open(c.p[i + 1]) || i == 0 || is_sep(c.p[i - 1]) ||
                          is_close(c.p[i - 1]))) {
            while (i < c.n && c.p[i] == '-') ++i;
            token &t = out[n++];
            t = token{};
            t.s = {c.p + start, i - start};
            t.kind = T_DASH;
            t.group = group;
            continue;
        }
        while (i < c.n && !is_sep(c.p[i]) && !is_open(c.p[i]) && !is_close(c.p[i])) {
            // A dash ends a word when a separator follows it ("Title- 03").
            if (c.p[i] == '-' && (i + 1 >= c.n || is_sep(c.p[i + 1]))) break;
            ++i;
        }
        token &t = out[n++];
        t = token{};
        t.s = {c.p + start, i - start};
        t.group = group;
        t.bracket = bracket;
        t.group_start = group && group_open;
        group_open = false;
    }
    return n;
}

void classify(token *t, int n) {
    for (int i = 0; i < n; ++i) {
        token &k = t[i];
        if (k.kind == T_DASH) continue;
        int season;
        episodes scratch;
        if (tmdb_hint(k.s) > 0 || is_imdb_id(k.s)) k.kind = T_HINT;
        else if (read_marker(k.s, &season, &scratch)) k.kind = T_MARKER;
        else if (is_strong_tag(k.s)) k.kind = T_STRONG;
        else if (in_table(k.s, k_weak_tags) || in_table(head_of(k.s), k_weak_tags)) k.kind = T_WEAK;
        // "H.264", "DD5.1": the dot made two tokens of one codec.
        if (k.kind == T_WORD && i + 1 < n && (equals(k.s, "h") || equals(k.s, "x")) &&
            (equals(head_of(t[i + 1].s), "264") || equals(head_of(t[i + 1].s), "265")))
            k.kind = T_STRONG;
    }
}

// ---- one component ----------------------------------------------------------

struct component {
    const char *title_begin = nullptr, *title_end = nullptr;
    int year = -1, season = -1;
    episodes eps;
    bool marker = false;  // a season or an episode was read
    int tmdb_id = -1;
    span imdb;
};

bool word_in(span s, const char *const *table, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (equals(s, table[i])) return true;
    return false;
}

bool is_season_word(span s) {
    return word_in(s, k_season_words, sizeof k_season_words / sizeof *k_season_words);
}
bool is_episode_word(span s) {
    return word_in(s, k_episode_words, sizeof k_episode_words / sizeof *k_episode_words);
}

// Reads the markers from token i on: SxxEyy forms, "Season 2", "Episode 5",
// and "S01 E02" written apart. Returns the number of tokens used, 0 when
// token i starts none.
int read_markers_at(const token *t, int n, int i, component *c) {
    if (t[i].kind == T_MARKER) {
        int season;
        episodes found;
        read_marker(t[i].s, &season, &found);
        int used = 1;
        // "S01 E02", "S01.E02-E03"
        if (season >= 0 && found.count == 0 && i + 1 < n && t[i + 1].kind == T_MARKER) {
            int s2;
            episodes more;
            read_marker(t[i + 1].s, &s2, &more);
            if (s2 < 0 && more.count > 0) {
                found = more;
                used = 2;
            }
        }
        if (c->season < 0) c->season = season;
        if (c->eps.count == 0)
            for (int k = 0; k < found.count; ++k) c->eps.add(found.list[k]);
        c->marker = true;
        return used;
    }
    if (i + 1 < n && all_digits(t[i + 1].s) && t[i + 1].s.n <= 4) {
        int v = number_of(t[i + 1].s);
        if (is_season_word(t[i].s)) {
            if (c->season < 0) c->season = v;
            c->marker = true;
            return 2;
        }
        if (is_episode_word(t[i].s)) {
            if (c->eps.count == 0) c->eps.add(v);
            c->marker = true;
            return 2;
        }
    }
    return 0;
}

// Whether token i ends the title.
bool ends_title(const token *t, int n, int i) {
    const token &k = t[i];
    switch (k.kind) {
    case T_MARKER:
    case T_STRONG:
    case T_HINT: return true;
    case T_WEAK: {
        if (k.s.n >= 3 && is_uppercase_word(k.s) && k.s.n != 0) return true;
        if (i + 1 >= n) return false;
        const token &next = t[i + 1];
        return next.kind == T_STRONG || next.kind == T_MARKER || next.kind == T_WEAK ||
               is_year(next.s);
    }
    default: return false;
    }
}

bool is_season_folder(const component &c) {
    return !c.title_begin && c.season >= 0 && c.eps.count == 0;
}

// Parses one component. in_season: a folder above says which season this
// is, so a number opening a file name is its episode.
void parse_component(span text, bool in_season, component *c) {
    token t[k_max_tokens];
    int n = tokenize(text, t);
    classify(t, n);

    for (int i = 0; i < n; ++i) {
        if (t[i].kind != T_HINT) continue;
        int id = tmdb_hint(t[i].s);
        if (id > 0 && t[i].group) {
            if (c->tmdb_id < 0) c->tmdb_id = id;
        } else if (is_imdb_id(t[i].s) && c->imdb.n == 0) {
            c->imdb = t[i].s;
        } else if (id > 0) {
            t[i].kind = T_WORD;  // "tmdb-603" outside brackets is no hint
        }
    }

    // Prefixes: leading bracket groups ("[Group]", "[ www.site.com ]"),
    // "www.site.tld", and dashes after them.
    int start = 0;
    for (;;) {
        if (start < n && t[start].group && !is_year(t[start].s)) {
            uint8_t g = t[start].group;
            while (start < n && t[start].group == g) ++start;
            continue;
        }
        if (start < n && equals(t[start].s, "www")) {
            int k = start + 1;
            while (k < n && k < start + 5 && !in_table(t[k].s, k_domains)) ++k;
            if (k < n && k < start + 5) {
                start = k + 1;
                continue;
            }
        }
        if (start < n && t[start].kind == T_DASH) {
            ++start;
            continue;
        }
        break;
    }

    // A number opening a file name in a season's folder is its episode;
    // the rest is the episode's title.
    if (in_season && start < n && all_digits(t[start].s) && t[start].s.n <= 3) {
        c->eps.add(number_of(t[start].s));
        c->marker = true;
        return;
    }

    int end = start;      // one past the title's last token
    int year_at = -1;     // the year token chosen so far
    int stop = n;
    for (int i = start; i < n; ++i) {
        const token &k = t[i];
        if (k.kind == T_DASH) {
            // "Show - 03": a dash, then a bare number, is an episode.
            if (i + 1 < n && all_digits(t[i + 1].s) && t[i + 1].s.n <= 4 && !is_year(t[i + 1].s) &&
                i > start) {
                c->eps.add(number_of(t[i + 1].s));
                c->marker = true;
                stop = i;
                break;
            }
            if (i + 1 < n && ends_title(t, n, i + 1)) {
                stop = i;
                break;
            }
            continue;
        }
        if (k.group && i > start) {
            if (is_year(k.s) && !t[i].bracket) {
                year_at = i;
                continue;
            }
            // A bracket group that is not a year ends the title: a tag, an
            // original title, a group's name.
            stop = i;
            break;
        }
        if (read_markers_at(t, n, i, c)) {
            stop = i;
            break;
        }
        if (ends_title(t, n, i)) {
            stop = i;
            break;
        }
        if (is_year(k.s) && i > start) {
            year_at = i;
            continue;
        }
        // "Neverwhere.05.Down.Street": a zero-led number after a title.
        if (i > start && year_at < 0 && all_digits(k.s) && k.s.n >= 2 && k.s.n <= 3 &&
            k.s.p[0] == '0' && !(i + 1 < n && is_year(t[i + 1].s))) {
            c->eps.add(number_of(k.s));
            c->marker = true;
            stop = i;
            break;
        }
        end = i + 1;
    }
    if (year_at >= 0) {
        c->year = number_of(t[year_at].s);
        // Tokens after the year but before the stop ("Blade Runner 1982 The
        // Final Cut") are no part of the title.
        if (end > year_at) end = year_at;
    }
    if (end > start) {
        // The title's last token ends on a dash when the next began with one.
        c->title_begin = t[start].s.p;
        c->title_end = t[end - 1].s.p + t[end - 1].s.n;
    }
    // After the title: markers anywhere, and a year when none came before.
    for (int i = stop; i < n; ++i) {
        int used = read_markers_at(t, n, i, c);
        if (used) {
            i += used - 1;
            continue;
        }
        if (c->year < 0 && is_year(t[i].s) && !c->marker) c->year = number_of(t[i].s);
    }
}

// ---- titles --------------------------------------------------------------------

size_t utf8_length(const unsigned char *p, size_t n) {
    unsigned char b = p[0];
    size_t len = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xc0) != 0x80) return 0;
    if (len == 2 && b < 0xc2) return 0;
    if (len == 3) {
        unsigned cp = (b & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu);
        if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    }
    if (len == 4) {
        unsigned cp = (b & 0x07u) << 18 | (p[1] & 0x3fu) << 12 | (p[2] & 0x3fu) << 6 | (p[3] & 0x3fu);
        if (cp < 0x10000 || cp > 0x10ffff) return 0;
    }
    return len;
}

// Writes the title of the bytes [b, e) to out (room for 3 bytes per input
// byte and a NUL): separators become single spaces, outer dashes and
// spaces go, and what is not printable UTF-8 becomes U+FFFD. In a title
// written with spaces a dot before a space stays ("Vol. 1").
size_t write_title(const char *b, const char *e, char *out) {
    bool spaced = memchr(b, ' ', static_cast<size_t>(e - b)) != nullptr;
    size_t o = 0;
    bool pending_space = false;
    for (const char *p = b; p < e;) {
        unsigned char ch = static_cast<unsigned char>(*p);
        bool sep = ch == ' ' || ch == '_' || ch == '\t' ||
                   (ch == '.' && !(spaced && p + 1 < e && p[1] == ' ') &&
                    !(p + 1 == e && spaced));
        if (sep) {
            pending_space = o > 0;
            ++p;
            continue;
        }
        if (pending_space) out[o++] = ' ';
        pending_space = false;
        size_t len = utf8_length(reinterpret_cast<const unsigned char *>(p), static_cast<size_t>(e - p));
        if (len == 0 || ch < 0x20 || ch == 0x7f ||
            (len == 2 && ch == 0xc2 && static_cast<unsigned char>(p[1]) < 0xa0)) {
            memcpy(out + o, "\xef\xbf\xbd", 3);
            o += 3;
            p += len ? len : 1;
            continue;
        }
        memcpy(out + o, p, len);
        o += len;
        p += len;
    }
    // Dashes and spaces at either end: "Title -", "- Title".
    while (o > 0 && (out[o - 1] == '-' || out[o - 1] == ' ')) --o;
    size_t lead = 0;
    while (lead < o && (out[lead] == '-' || out[lead] == ' ')) ++lead;
    if (lead) memmove(out, out + lead, o - lead), o -= lead;
    out[o] = '\0';
    return o;
}

// Title texts compared as a person would: letters and digits only, case
// folded (ASCII).
bool same_title(const char *a, const char *b) {
    for (;;) {
        while (*a && !is_alnum(*a) && static_cast<unsigned char>(*a) < 0x80) ++a;
        while (*b && !is_alnum(*b) && static_cast<unsigned char>(*b) < 0x80) ++b;
        if (!*a || !*b) return !*a && !*b;
        if (lower(*a) != lower(*b)) return false;
        ++a, ++b;
    }
}

bool generic_folder(const char *title) {
    span s{title, strlen(title)};
    return in_table(s, k_generic_folders);
}

bool drop_extension(span *file) {
    for (size_t i = file->n; i-- > 0 && file->n - i <= 8;) {
        if (file->p[i] != '.') continue;
        span ext{file->p + i + 1, file->n - i - 1};
        if (!in_table(ext, k_extensions)) return false;
        file->n = i;
        return true;
    }
    return false;
}

constexpr size_t k_title_room = k_component_bytes * 3 + 1;

}  // namespace

extern "C" {

lvmeta_name *lvmeta_name_parse(const char *name, size_t len) {
    if (!name && len > 0) return nullptr;
    if (!name) name = "";

    // The last components, newest first; empty ones ("a//b", a trailing
    // slash) and "." and ".." say nothing.
    span comps[k_components];
    int count = 0;
    for (size_t end = len; count < k_components;) {
        size_t begin = end;
        while (begin > 0 && name[begin - 1] != '/' && name[begin - 1] != '\\') --begin;
        span s{name + begin, end - begin};
        if (s.n > k_component_bytes) s.n = k_component_bytes;
        if (s.n > 0 && !equals(s, ".") && !equals(s, "..")) comps[count++] = s;
        if (begin == 0) break;
        end = begin - 1;
    }

    component file, folder, show;
    bool have_folder = false, have_show = false;
    char file_title[k_title_room], show_title[k_title_room];
    file_title[0] = show_title[0] = '\0';
    int up = 1;
    if (count > 1) {
        parse_component(comps[1], false, &folder);
        have_folder = true;
        if (is_season_folder(folder)) {
            up = 2;
        }
    }
    bool in_season = have_folder && is_season_folder(folder);
    if (count > 0) {
        span f = comps[0];
        drop_extension(&f);
        parse_component(f, in_season, &file);
    }
    if (file.title_begin) write_title(file.title_begin, file.title_end, file_title);
    // The show's or film's folder: the nearest one above a season's that
    // names something.
    for (; up < count && !have_show; ++up) {
        component *c = up == 1 ? &folder : &show;
        if (up != 1) {
            show = component{};
            parse_component(comps[up], false, &show);
        }
        if (!c->title_begin) continue;
        write_title(c->title_begin, c->title_end, show_title);
        if (generic_folder(show_title)) {
            show_title[0] = '\0';
            continue;
        }
        if (c != &show) show = *c;
        have_show = true;
    }

    int season = file.season;
    if (season < 0 && (file.eps.count > 0 || !file.title_begin)) {
        if (in_season) season = folder.season;
        else if (have_show && show.season >= 0) season = show.season;
    }
    int year = file.year;
    const char *title = file_title;
    if (have_show) {
        bool same = file_title[0] && same_title(file_title, show_title);
        if (!file_title[0] || (same && show.year >= 0)) {
            title = show_title;
            if (year < 0) year = show.year;
        }
        if (same && year < 0) year = show.year;
    }

    int tmdb_id = -1;
    span imdb;
    for (const component *c : {&file, &folder, &show}) {
        if (tmdb_id < 0) tmdb_id = c->tmdb_id;
        if (imdb.n == 0) imdb = c->imdb;
    }

    size_t title_len = strlen(title);
    size_t ep_count = static_cast<size_t>(file.eps.count);
    int sorted[k_max_episodes];
    memcpy(sorted, file.eps.list, ep_count * sizeof(int));
    for (size_t i = 1; i < ep_count; ++i)
        for (size_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
            int tmp = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = tmp;
        }

    size_t size = sizeof(lvmeta_name) + ep_count * sizeof(int) + title_len + 1;
    char *block = static_cast<char *>(malloc(size));
    if (!block) return nullptr;
    lvmeta_name *r = reinterpret_cast<lvmeta_name *>(block);
    int *eps = reinterpret_cast<int *>(block + sizeof(lvmeta_name));
    char *text = block + sizeof(lvmeta_name) + ep_count * sizeof(int);
    memcpy(eps, sorted, ep_count * sizeof(int));
    memcpy(text, title, title_len + 1);
    r->episodes = eps;
    r->episode_count = ep_count;
    r->title = text;
    r->year = year;
    r->season = season;
    r->tmdb_id = tmdb_id;
    r->imdb_id[0] = '\0';
    if (imdb.n) {
        for (size_t i = 0; i < imdb.n; ++i) r->imdb_id[i] = lower(imdb.p[i]);
        r->imdb_id[imdb.n] = '\0';
    }
    bool episode = season >= 0 || ep_count > 0;
    r->type = episode ? "episode" : title_len ? "movie" : "";
    return r;
}

void lvmeta_name_free(lvmeta_name *n) { free(n); }

const char *lvmeta_name_type(const lvmeta_name *n) { return n ? n->type : ""; }
const char *lvmeta_name_title(const lvmeta_name *n) { return n ? n->title : ""; }
int lvmeta_name_year(const lvmeta_name *n) { return n ? n->year : -1; }
int lvmeta_name_season(const lvmeta_name *n) { return n ? n->season : -1; }
size_t lvmeta_name_episode_count(const lvmeta_name *n) { return n ? n->episode_count : 0; }
int lvmeta_name_episode(const lvmeta_name *n, size_t i) {
    return n && i < n->episode_count ? n->episodes[i] : -1;
}
int lvmeta_name_tmdb_id(const lvmeta_name *n) { return n ? n->tmdb_id : -1; }
const char *lvmeta_name_imdb_id(const lvmeta_name *n) { return n ? n->imdb_id : ""; }

}  // extern "C"
