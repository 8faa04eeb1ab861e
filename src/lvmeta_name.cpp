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
constexpr int k_max_episodes = 256;  // a range longer than this is not one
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

// The number of at most max digits at s.p[*i], moving *i past it; -1 when
// there is none or more digits follow. Values stay far below INT_MAX.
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

bool year_value(int v) { return v >= k_year_min && v <= k_year_max; }

bool is_year(span s) { return s.n == 4 && all_digits(s) && year_value(number_of(s)); }

// A bare number, with an anime release's version glued on ("07v2"); -1
// when the span is not one.
int episode_number(span s, size_t max_digits) {
    size_t i = 0;
    int v = read_number(s, &i, max_digits);
    if (v < 0) return -1;
    if (i == s.n) return v;
    if (i + 2 == s.n && lower(s.p[i]) == 'v' && is_digit(s.p[i + 1])) return v;
    return -1;
}

// ---- word tables -------------------------------------------------------------

// Tags that end a title wherever they stand: no title word is spelled so.
const char *const k_strong_tags[] = {
    // sources
    "bluray", "blu-ray", "bdrip", "brrip", "bdremux", "remux", "bd25", "bd50", "bdmv", "dvdrip",
    "dvdr", "dvd", "dvd5", "dvd9", "dvdscr", "dvd-rip", "hdtv", "pdtv", "sdtv", "hdtvrip", "ldtv",
    "dsr", "dsrip", "satrip", "tvrip", "hdrip", "webrip", "web-rip", "web-dl", "webdl",
    "web-dlrip", "webdlrip", "hddvd", "hd-dvd", "hdcam", "telesync", "telecine", "vhsrip",
    "uhdrip", "ppvrip", "r5", "dvdivx", "hdtc", "bdscr", "webscr", "bdmux", "brmux", "bdripmux",
    "brripmux", "hdlight", "mhd", "dvdmux", "webmux", "vhs", "hdtvmux",
    // video
    "x264", "x265", "h264", "h265", "hevc", "avc", "xvid", "divx", "av1", "vp9", "vc1", "wmv",
    "10bit", "8bit", "hi10p", "hi10", "mpeg2", "mpeg4", "hdr", "hdr10", "hdr10+", "dovi", "sdr",
    "hfr", "avchd",
    // audio
    "dts", "dts-hd", "dtshd", "dts-x", "ac3", "ac3d", "eac3", "aac", "flac", "mp3", "ddp", "dd+",
    "truehd", "atmos", "opus", "lpcm", "pcm", "dolby",
    // releases and streaming services
    "repack", "rerip", "readnfo", "nfofix", "amzn", "dsnp", "hmax", "atvp", "pcok", "pmtp",
    "hulu", "4k", "uhd", "xxx", "hsbs", "h-sbs", "half-sbs", "dubbed", "subbed", "multisub",
    "multisubs", "vostfr", "vost", "truefrench", "multi", "stv", "swissgerman", "doku",
    "subtitulos", "nlsubs", "mbcvod",
};

// Tags that are also words of titles ("Extended Family", "Final Cut"): they
// end a title when written in capitals, or followed by another tag, a year
// or a marker.
const char *const k_weak_tags[] = {
    "proper", "internal", "limited", "extended", "unrated", "uncut", "remastered", "theatrical",
    "criterion", "imax", "directors", "director's", "director", "dc", "se", "collectors",
    "collector", "complete", "festival", "ts", "tc", "cam", "scr", "screener", "workprint", "hd",
    "sd", "3d", "sbs", "ou", "hou", "ws", "fs", "widescreen", "fullscreen", "nf", "hc", "rip",
    "docu", "dv", "fansub", "fastsub", "dl", "ntsc", "pal", "convert", "om", "remastered",
    "restored", "vo", "vf", "vff", "vfq", "vfi", "ova", "ona", "oav",
};

// Words that are tags as often as title words (languages, "Web", "Real"):
// they end a title only when written in capitals or followed by a tag; a
// year after them is no proof ("The Girl in the Spiders Web 2019").
const char *const k_soft_tags[] = {
    "french", "german", "spanish", "italian", "english", "korean", "japanese", "chinese",
    "russian", "hindi", "dutch", "swedish", "danish", "norwegian", "finnish", "polish",
    "portuguese", "nordic", "dual", "eng", "ita", "fre", "ger", "spa", "jap", "rus", "esp",
    "castellano", "latino", "subs", "sub", "dub", "web", "real", "final", "special", "edition",
    "version", "cut", "audio", "fr",
};

// Words that may stand before a film's number without making it an episode:
// "Part 2", "Vol. 1".
const char *const k_sequel_words[] = {"part", "pt", "vol", "volume", "chapter", "chap", "cd",
                                      "disc", "disk", "dvd", "book", "tome", "act"};

// Folder names that say nothing about the title.
const char *const k_generic_folders[] = {
    "movies", "movie", "films", "film", "series", "tv", "tv shows", "tvshows", "shows",
    "videos", "video", "downloads", "download", "media", "complete", "anime", "kids", "new",
    "torrents", "incoming", "library", "home", "mnt", "data", "share", "public", "volumes",
    "unsorted", "completed", "temp", "tmp", "av",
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

// The words before a season's number and before an episode's.
const char *const k_season_words[] = {"season", "seasons", "saison", "staffel", "temporada",
                                      "stagione", "seizoen", "sezon", "temp", "tem"};
const char *const k_episode_words[] = {"episode", "ep", "episodio", "episodes", "eps", "episodios",
                                       "\xc3\xa9pisode", "\xc3\x89pisode", "folge", "capitulo", "cap\xc3\xadtulo",
                                       "aflevering", "odcinek"};

// Words between two markers of one name: "S01E01 & S01E02", "S14E00.and.S14E01".
const char *const k_marker_links[] = {"&", "and", "+", "et", "y"};

// Season numbers written as words: "Season Two", "Saison sept".
const char *const k_number_words[] = {"one", "two", "three", "four", "five", "six", "seven",
                                      "eight", "nine", "ten", "eleven", "twelve"};
const char *const k_french_numbers[] = {"un", "deux", "trois", "quatre", "cinq", "six", "sept",
                                        "huit", "neuf", "dix", "onze", "douze"};

const char *const k_roman[] = {"i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x",
                               "xi", "xii", "xiii", "xiv", "xv", "xvi", "xvii", "xviii", "xix", "xx"};

template <size_t N>
bool in_table(span s, const char *const (&table)[N]) {
    if (s.n == 0) return false;
    const char first = lower(s.p[0]);  // most words part at their first letter
    for (const char *w : table)
        if (w[0] == first && equals(s, w)) return true;
    return false;
}

template <size_t N>
int index_in(span s, const char *const (&table)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (equals(s, table[i])) return static_cast<int>(i);
    return -1;
}

// ---- tokens --------------------------------------------------------------------

enum token_kind : uint8_t {
    T_WORD,
    T_DASH,    // a free-standing "-"
    T_MARKER,  // S01E02, 1x02, E02, S01, ...
    T_STRONG,  // a tag that always ends a title
    T_WEAK,    // a tag that ends one in some company
    T_SOFT,    // a word that is a tag in more company still
    T_HINT,    // an id hint or an IMDb id
};

struct token {
    span s;
    token_kind kind = T_WORD;
    uint8_t group = 0;      // 0, or the number of the bracket group holding it (from 1)
    bool bracket = false;   // its group is [...] or {...}, not (...)
    bool joined = false;    // a dash inside a word comes right before it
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
    // The episodes after from up to to; from itself is in already.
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
    if (s.n < 2) return false;
    size_t i = 0;
    int first = -1;
    if (lower(s.p[0]) == 's' && is_digit(s.p[1])) {
        // S01, S01E02, S01E02E03, S01E02-E05, S01E02-05, S06xE01, S01-S03
        i = 1;
        int sn = read_number(s, &i, 4);
        if (sn < 0 || (sn > 999 && !year_value(sn))) return false;
        *season = sn;
        if (i == s.n) return true;
        if (s.p[i] == '-' && i + 1 < s.n && lower(s.p[i + 1]) == 's') {
            size_t j = i + 2;
            return read_number(s, &j, 3) >= 0 && j == s.n;
        }
        // S07D1: a season's disc; S01Extras, its extras
        if (lower(s.p[i]) == 'd' && i + 1 < s.n && is_digit(s.p[i + 1])) return true;
        if (equals({s.p + i, s.n - i}, "extras") || equals({s.p + i, s.n - i}, "bonus")) return true;
        if (lower(s.p[i]) == 'x' && i + 1 < s.n && lower(s.p[i + 1]) == 'e') ++i;
        if (lower(s.p[i]) != 'e' || i + 1 >= s.n || !is_digit(s.p[i + 1])) return false;
    } else if (is_digit(s.p[0])) {
        // 1x02, 1x02-03, 1x02x03, 2016x03
        int sn = read_number(s, &i, 4);
        if (sn >= 0 && i + 4 == s.n && i <= 2 && equals({s.p + i, 4}, "xall")) {
            *season = sn;
            return true;
        }
        if (sn < 0 || i >= s.n || lower(s.p[i]) != 'x' || i + 1 >= s.n || !is_digit(s.p[i + 1]))
            return false;
        // A season of four digits is a year's ("2016x03"), and then the
        // episode has at most two: 1920x1080 is a resolution.
        bool year_season = i > 2;
        if (year_season && !year_value(sn)) return false;
        ++i;
        first = read_number(s, &i, year_season ? 2 : 3);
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
        if (i >= s.n || !is_digit(s.p[i])) return false;
        int e = read_number(s, &i, 4);
        if (e < 0) return false;
        if (range && last >= 0) eps->add_range(last, e);
        else eps->add(e);
        last = e;
        // "S01E02v2": a release's version.
        if (i + 2 == s.n && lower(s.p[i]) == 'v' && is_digit(s.p[i + 1])) return true;
    }
    return true;
}

bool is_resolution(span s) {
    size_t i = 0;
    int v = read_number(s, &i, 4);
    if (v < 0 || i < 3) return false;
    if (i == s.n) return false;
    char c = lower(s.p[i]);
    if ((c == 'p' || c == 'i') && (i + 1 == s.n || all_digits({s.p + i + 1, s.n - i - 1}))) return true;
    // 1280x720, 1280*720
    if ((c == 'x' || c == '*') && i + 1 < s.n) {
        size_t j = i + 1;
        return read_number(s, &j, 4) >= 100 && j == s.n;
    }
    return false;
}

// 24fps, 48fps
bool is_frame_rate(span s) {
    size_t i = 0;
    return read_number(s, &i, 3) > 0 && s.n == i + 3 && equals({s.p + i, 3}, "fps");
}

// "VO+VFF", "DTS-HD": the part before a '+' or a dash.
span head_of(span s) {
    for (size_t i = 1; i < s.n; ++i)
        if (s.p[i] == '-' || (s.p[i] == '+' && i + 1 < s.n)) return {s.p, i};
    return s;
}

bool is_strong_tag(span s) {
    if (is_resolution(s) || is_frame_rate(s) || in_table(s, k_strong_tags)) return true;
    span h = head_of(s);
    if (h.n != s.n && (is_resolution(h) || in_table(h, k_strong_tags))) return true;
    // Codec names with a version glued on: "AAC2", "DD5", "H264", "AC3".
    size_t letters = 0;
    while (letters < h.n && is_alpha(h.p[letters])) ++letters;
    if (letters > 0 && letters < h.n && all_digits({h.p + letters, h.n - letters})) {
        static const char *const k_versioned[] = {"aac", "dd", "ddp", "ac", "eac", "dts", "mp",
                                                  "h", "x", "flac", "opus", "truehd", "divx"};
        if (in_table(span{h.p, letters}, k_versioned)) return true;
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

// The id of a bracketed TMDb hint: "tmdb-603", "tmdbid-603", "tmdbid=603",
// "tmdb=603"; -1 for anything else.
int tmdb_hint(span s) {
    static const char *const k_prefixes[] = {"tmdbid", "tmdb"};
    for (const char *prefix : k_prefixes) {
        size_t n = strlen(prefix);
        if (s.n <= n + 1 || !equals({s.p, n}, prefix)) continue;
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

// Control characters part words too: no word holds one.
bool is_sep(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c == ' ' || c == '.' || c == '_' || c == ',' || c == ':' || c < 0x20 || c == 0x7f;
}
bool is_open(char ch) { return ch == '(' || ch == '[' || ch == '{'; }
bool is_close(char ch) { return ch == ')' || ch == ']' || ch == '}'; }

// Cuts a component into tokens: words between separators (space, '.',
// '_', ','), free-standing dashes, and bracket groups, whose tokens carry
// the group's number. A dash inside a word parts it too; the word after it
// is marked joined, so that "WEB-DL" or "S01E01-E02" can be put together
// again.
int tokenize(span c, token *out) {
    int n = 0;
    uint8_t group = 0, depth = 0, groups = 0;
    bool bracket = false;
    size_t i = 0;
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
        token &t = out[n++];
        t = token{};
        t.group = group;
        t.bracket = bracket;
        if (ch == '-') {
            bool inside = i > 0 && is_alnum(c.p[i - 1]) && i + 1 < c.n && is_alnum(c.p[i + 1]);
            if (inside && n > 1) {
                // A dash inside a word: the word after it is joined.
                ++i;
                start = i;
                t.joined = true;
            } else {
                while (i < c.n && c.p[i] == '-') ++i;
                t.s = {c.p + start, i - start};
                t.kind = T_DASH;
                continue;
            }
        }
        while (i < c.n && !is_sep(c.p[i]) && !is_open(c.p[i]) && !is_close(c.p[i]) && c.p[i] != '-') ++i;
        t.s = {c.p + start, i - start};
    }
    return n;
}

// Puts dash-parted words back together where the whole is one tag, hint
// or marker: "WEB-DL", "tmdbid-603", "S01E01-E02", "1x01-02", "E01-E04".
int join_words(token *t, int n) {
    int out = 0;
    for (int i = 0; i < n; ++i) {
        token cur = t[i];
        int season;
        episodes scratch;
        while (i + 1 < n && t[i + 1].joined && t[i + 1].group == cur.group) {
            span whole{cur.s.p, static_cast<size_t>(t[i + 1].s.p + t[i + 1].s.n - cur.s.p)};
            bool marker = read_marker(cur.s, &season, &scratch) && read_marker(whole, &season, &scratch);
            if (!marker && !in_table(whole, k_strong_tags) && tmdb_hint(whole) < 0) break;
            cur.s = whole;
            ++i;
        }
        t[out++] = cur;
    }
    return out;
}

// Whether token i numbers a release's discs: "CD1", "Disc 2", "2 CD",
// "2CDs". The title ends there; "Part 2" and "Vol 2" stay in it.
bool is_disc(const token *t, int n, int i) {
    static const char *const k_discs[] = {"cd", "cds", "disc", "discs", "disk", "disks"};
    span s = t[i].s;
    if (s.n == 0 || (!is_digit(s.p[0]) && lower(s.p[0]) != 'c' && lower(s.p[0]) != 'd')) return false;
    size_t digits = 0;
    while (digits < s.n && is_digit(s.p[digits])) ++digits;
    if (digits > 0 && digits <= 2) {
        if (digits < s.n) return in_table(span{s.p + digits, s.n - digits}, k_discs);  // "2CD"
        return i + 1 < n && in_table(t[i + 1].s, k_discs);                              // "2 CD"
    }
    size_t letters = 0;
    while (letters < s.n && is_alpha(s.p[letters])) ++letters;
    if (letters == 0 || !in_table(span{s.p, letters}, k_discs)) return false;
    if (letters < s.n) return s.n - letters <= 2 && all_digits({s.p + letters, s.n - letters});  // "CD1"
    return i + 1 < n && t[i + 1].s.n <= 2 && all_digits(t[i + 1].s);                       // "CD 1"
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
        else if (in_table(k.s, k_soft_tags)) k.kind = T_SOFT;
        if (k.kind == T_WORD && is_disc(t, n, i)) k.kind = T_STRONG;
        // "H.264": the dot made two tokens of one codec.
        if (k.kind == T_WORD && i + 1 < n && (equals(k.s, "h") || equals(k.s, "x")) &&
            (equals(t[i + 1].s, "264") || equals(t[i + 1].s, "265")))
            k.kind = T_STRONG;
    }
}

// ---- one component ----------------------------------------------------------

struct component {
    const char *title_begin = nullptr, *title_end = nullptr;
    int title_words = 0;
    int year = -1, season = -1;
    episodes eps;          // from markers
    episodes loose;        // from bare numbers, used when no marker gives any
    bool marker = false;   // a season or an episode was read from a marker
    bool dated = false;    // a date of airing or a special: an episode without a number
    bool release = false;  // holds a release tag: a release's folder
    int tmdb_id = -1;
    span imdb;
};

bool is_link(span s) { return in_table(s, k_marker_links); }

// The season number of "Season 2", "Season 2of5", "Season 1-3", "Saison VII";
// -1 when the token has none.
int season_number(span s) {
    if (s.n > 0 && is_digit(s.p[0])) {
        int v = 0;
        for (size_t i = 0; i < s.n && i < 4 && is_digit(s.p[i]); ++i) v = v * 10 + (s.p[i] - '0');
        return v;
    }
    int r = index_in(s, k_roman);
    if (r < 0) r = index_in(s, k_number_words);
    if (r < 0) r = index_in(s, k_french_numbers);
    return r >= 0 ? r + 1 : -1;
}

// The number glued to word w ("Season2", "Episode12"), of at most max
// digits; -1 when s is not so made.
int glued_number(span s, const char *w, size_t max) {
    size_t len = strlen(w);
    if (s.n <= len || s.n > len + max || !equals({s.p, len}, w) || !all_digits({s.p + len, s.n - len}))
        return -1;
    return number_of({s.p + len, s.n - len});
}

// "Three" (or with ordinal, "Third"): the number; -1 for other words.
int word_number(span s, bool ordinal = false) {
    static const char *const k_ordinals[] = {"first", "second", "third", "fourth", "fifth", "sixth",
                                             "seventh", "eighth", "ninth", "tenth", "eleventh", "twelfth"};
    int r = ordinal ? index_in(s, k_ordinals) : index_in(s, k_number_words);
    return r >= 0 ? r + 1 : -1;
}

// "2nd", "3rd", "11th": the number; -1 for anything else.
int ordinal_number(span s) {
    size_t j = 0;
    int v = read_number(s, &j, 2);
    if (v < 0 || j + 2 != s.n) return -1;
    span end{s.p + j, 2};
    return equals(end, "st") || equals(end, "nd") || equals(end, "rd") || equals(end, "th") ? v : -1;
}

// A zero-led episode of two or three digits standing on its own: "03".
bool zero_led_episode(const token &k) {
    return k.kind == T_WORD && !k.joined && (k.s.n == 2 || k.s.n == 3) && k.s.p[0] == '0' && all_digits(k.s);
}

// Whether the number at token i is followed by another: "S01 02 03" lists
// seasons, not a season and its episode.
bool number_list(const token *t, int n, int i) {
    return i + 1 < n && all_digits(t[i + 1].s) && t[i + 1].s.n > 0;
}

// Whether a year not in brackets stands right before token i.
bool year_before(const token *t, int i) {
    return i > 0 && !t[i - 1].group && is_year(t[i - 1].s);
}

// Reads the markers from token i on: SxxEyy forms, "Season 2", "Episode 5",
// "S01 E02" written apart, "3 of 6". Returns the number of tokens used, 0
// when token i starts none.
int read_markers_at(const token *t, int n, int i, component *c) {
    const token &k = t[i];
    if (k.kind == T_MARKER) {
        int season;
        episodes found;
        read_marker(k.s, &season, &found);
        int used = 1;
        // A season written apart from its episodes: "S01 E02", "S01.E02.E03".
        const bool apart = season >= 0 && found.count == 0;
        while (apart && i + used < n && t[i + used].kind == T_MARKER) {
            int s2;
            episodes more;
            read_marker(t[i + used].s, &s2, &more);
            if (s2 >= 0 || more.count == 0) break;
            for (int e = 0; e < more.count; ++e) found.add(more.list[e]);
            ++used;
        }
        // "S2 03", as fansubs write it: a zero-led number right after a
        // season alone is its episode.
        if (apart && used == 1 && i + 1 < n && zero_led_episode(t[i + 1]) && !number_list(t, n, i + 1)) {
            found.add(number_of(t[i + 1].s));
            ++used;
        }
        // "Show.1991.E01": episodes after a year and no season belong to
        // a season named by its year, as "S2014E18" writes it.
        if (season < 0 && found.count > 0 && year_before(t, i)) season = number_of(t[i - 1].s);
        // "S2014E18": a season named by its year.
        if (season > 999 && c->year < 0) c->year = season;
        if (c->season < 0) c->season = season;
        if (c->eps.count == 0 || season < 0 || season == c->season)
            for (int e = 0; e < found.count; ++e) c->eps.add(found.list[e]);
        c->marker = true;
        return used;
    }
    // "s03-x01": an extra of a season already read.
    if (c->season >= 0 && c->eps.count == 0 && k.s.n >= 2 && k.s.n <= 3 && lower(k.s.p[0]) == 'x' &&
        all_digits({k.s.p + 1, k.s.n - 1})) {
        c->eps.add(number_of({k.s.p + 1, k.s.n - 1}));
        return 1;
    }
    // "Temporada1", "Season2", "Episode3": the word and its number in one token.
    const bool digit_last = k.s.n > 2 && is_digit(k.s.p[k.s.n - 1]);
    for (const char *w : k_season_words) {
        if (!digit_last) break;
        int v = glued_number(k.s, w, 2);
        if (v >= 0) {
            if (c->season < 0) c->season = v;
            c->marker = true;
            return 1;
        }
    }
    for (const char *w : k_episode_words) {
        if (!digit_last) break;
        int v = glued_number(k.s, w, 4);
        if (v >= 0) {
            if (c->eps.count == 0) c->eps.add(v);
            c->marker = true;
            return 1;
        }
    }
    if (i + 1 >= n) return 0;
    const token &next = t[i + 1];
    // "2 x 03", "2 x03", "2x 03": a season and its episode written apart.
    // x264 is a codec, x03 an episode; "5.1.x264" is no marker.
    const bool x_episode = next.kind == T_WORD || (next.s.n <= 3 && next.kind == T_STRONG);
    if (k.kind == T_WORD && x_episode && (!k.group || k.group == next.group)) {
        size_t j = 0;
        int sn = read_number(k.s, &j, 2);
        int e = -1, used = 0;
        if (sn >= 0 && j == k.s.n && !k.joined) {
            if (equals(next.s, "x") && i + 2 < n && !t[i + 2].joined) {
                e = episode_number(t[i + 2].s, 3);
                used = 3;
            } else if (next.s.n >= 2 && next.s.n <= 4 && lower(next.s.p[0]) == 'x' && !next.joined) {
                e = episode_number({next.s.p + 1, next.s.n - 1}, 3);
                used = 2;
            }
        } else if (sn >= 0 && j + 1 == k.s.n && lower(k.s.p[j]) == 'x' && !next.joined) {
            e = episode_number(next.s, 3);
            used = 2;
        }
        if (e >= 0) {
            if (c->season < 0) c->season = sn;
            if (c->eps.count == 0) c->eps.add(e);
            c->marker = true;
            return used;
        }
    }
    // "2nd Season", and "Series 2" as British broadcasters number seasons,
    // when an episode follows ("Series 2 Episode 3", "Series 2 - 03").
    int ordinal = ordinal_number(k.s);
    bool series = equals(k.s, "series") && i + 2 < n && season_number(next.s) >= 0 &&
                  (in_table(t[i + 2].s, k_episode_words) || t[i + 2].kind == T_MARKER ||
                   (t[i + 2].kind == T_DASH && i + 3 < n && episode_number(t[i + 3].s, 3) >= 0));
    // In words ("Third Season") only with an episode after it: "The First
    // Season" may be a film's title.
    if (ordinal < 0 && i + 2 < n && ((all_digits(t[i + 2].s) && !is_year(t[i + 2].s)) || t[i + 2].kind == T_DASH))
        ordinal = word_number(k.s, true);
    if (ordinal >= 0 && in_table(next.s, k_season_words)) {
        if (c->season < 0) c->season = ordinal;
        c->marker = true;
        // "2nd Season 05": the episode follows.
        if (i + 2 < n && !t[i + 2].joined && !is_year(t[i + 2].s) && all_digits(t[i + 2].s)) {
            int e = episode_number(t[i + 2].s, 3);
            if (e >= 0 && c->eps.count == 0) c->eps.add(e);
            return e >= 0 ? 3 : 2;
        }
        return 2;
    }
    if (in_table(k.s, k_season_words) || series) {
        int v = season_number(next.s);
        // "Season (2020)": a bracketed year is the title's, not a season's.
        if (v < 0 || (next.group != k.group && is_year(next.s))) return 0;
        if (c->season < 0) c->season = v;
        c->marker = true;
        int used = 2;
        if (i + 2 < n && zero_led_episode(t[i + 2]) && !number_list(t, n, i + 2)) {
            c->eps.add(number_of(t[i + 2].s));
            return 3;
        }
        // "Season 2 Episode 5", "Season.2.1of4"
        if (i + 2 < n) {
            size_t j = 0;
            int e = read_number(t[i + 2].s, &j, 3);
            if (e >= 0 && j + 2 < t[i + 2].s.n && equals({t[i + 2].s.p + j, 2}, "of")) {
                c->eps.add(e);
                ++used;
            }
        }
        return used;
    }
    if (in_table(k.s, k_episode_words)) {
        int v = episode_number(next.s, 4);
        if (v < 0) v = word_number(next.s);
        if (v < 0) return 0;
        if (c->eps.count == 0) c->eps.add(v);
        c->marker = true;
        return 2;
    }
    // "3 of 6", "3of6"
    size_t j = 0;
    int e = read_number(k.s, &j, 3);
    if (e >= 0 && j == k.s.n && equals(next.s, "of") && i + 2 < n && all_digits(t[i + 2].s)) {
        if (c->season < 0 && year_before(t, i)) c->season = number_of(t[i - 1].s);
        if (c->eps.count == 0) c->eps.add(e);
        c->marker = true;
        return 3;
    }
    return 0;
}

bool starts_marker(const token *t, int n, int i) {
    component scratch;
    return read_markers_at(t, n, i, &scratch) > 0;
}

// "3of6" in one token.
bool is_part_of(span s) {
    size_t j = 0;
    if (read_number(s, &j, 3) < 0 || j + 2 >= s.n || !equals({s.p + j, 2}, "of")) return false;
    j += 2;
    return read_number(s, &j, 3) >= 0 && j == s.n;
}

// A word of a letter and two or three digits: "f21", "x01".
bool coded_number(const token &k, char letter) {
    span s = k.s;
    return k.kind == T_WORD && (s.n == 3 || s.n == 4) && lower(s.p[0]) == letter && all_digits({s.p + 1, s.n - 1});
}

// Whether a year stands among the words from token i on, before any tag.
bool year_follows(const token *t, int n, int i) {
    for (; i < n; ++i) {
        if (is_year(t[i].s)) return true;
        if (t[i].kind != T_WORD && t[i].kind != T_DASH) return false;
    }
    return false;
}

// Whether token i is a television source ("HDTV", "PDTV"): a bare number
// before one is an episode's ("Show.13.HDTV"), where before "BluRay" it is a
// film's ("Ocean's.11.720p.BluRay").
bool before_tv_tag(const token *t, int n, int i) {
    static const char *const k_tv[] = {"hdtv", "pdtv", "sdtv", "hdtvrip", "tvrip", "dsr", "dsrip", "satrip"};
    return i < n && in_table(head_of(t[i].s), k_tv);
}

// Whether token i is a fansub's subtitle tag ("VOSTFR", "Subbed"): such
// releases number episodes straight through, so "Show 445 VOSTFR" is
// episode 445, not season 4.
bool before_fansub_tag(const token *t, int n, int i) {
    static const char *const k_fansub[] = {"vostfr", "vost", "vosta", "subbed"};
    return i < n && in_table(t[i].s, k_fansub);
}

// Whether token i ends the title.
bool ends_title(const token *t, int n, int i) {
    const token &k = t[i];
    switch (k.kind) {
    case T_MARKER:
    case T_STRONG:
    case T_HINT: return true;
    case T_WEAK:
    case T_SOFT: {
        if (k.s.n >= 3 && is_uppercase_word(k.s)) return true;
        if (i + 1 >= n) return false;
        const token &next = t[i + 1];
        if (next.kind == T_STRONG || next.kind == T_WEAK || next.kind == T_SOFT) return true;
        if (k.kind == T_SOFT) return false;
        return next.kind == T_MARKER || is_year(next.s) || (next.group && is_year(next.s));
    }
    default: return false;
    }
}

bool is_season_folder(const component &c) {
    return !c.title_begin && c.season >= 0 && c.eps.count == 0;
}

// A date of airing from token i: 2014.10.31, 2010-11-23, 03-29-2012,
// 15-05-2018. Returns the tokens it takes, 0 when there is none.
int date_at(const token *t, int n, int i) {
    if (i + 2 >= n) return 0;
    auto small = [](span s, int max) {
        int v = s.n <= 2 ? number_of(s) : -1;
        return v >= 1 && v <= max;
    };
    if (is_year(t[i].s) && small(t[i + 1].s, 12) && small(t[i + 2].s, 31)) return 3;
    if (small(t[i].s, 31) && small(t[i + 1].s, 31) && is_year(t[i + 2].s)) return 3;
    // 16.01.24: two digits each, a month in the middle
    bool two = t[i].s.n == 2 && t[i + 1].s.n == 2 && t[i + 2].s.n == 2;
    if (two && small(t[i].s, 99) && small(t[i + 1].s, 12) && small(t[i + 2].s, 31)) return 3;
    return 0;
}

// Whether a pack's name starts at token i: "Ultimate Fan Collection",
// "Complete Box Set", words that name how titles were put together and
// that the name ends with or follows with its tags.
bool pack_at(const token *t, int n, int i) {
    static const char *const k_pack[] = {"ultimate", "complete", "fan", "fans", "deluxe", "definitive",
                                         "collectors", "collector's", "box", "set", "boxset", "collection"};
    if (t[i].s.n == 0 || !strchr("ucfdbs", lower(t[i].s.p[0]))) return false;
    int k = i;
    while (k < n && t[k].kind != T_DASH && !t[k].group && in_table(t[k].s, k_pack)) ++k;
    if (k - i < 2) return false;
    span last = t[k - 1].s;
    if (!equals(last, "collection") && !equals(last, "boxset") && !(equals(last, "set") && equals(t[k - 2].s, "box")))
        return false;
    // "The Fan Collection (2020)" is a film's title.
    if (i > 0 && (equals(t[i - 1].s, "the") || equals(t[i - 1].s, "a"))) return false;
    return k == n || t[k].kind == T_STRONG || t[k].kind == T_WEAK || t[k].kind == T_SOFT;
}

// Whether a year that is no date's stands among tokens [from, to).
bool lone_year_in(const token *t, int n, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (date_at(t, n, i)) i += 2;
        else if (is_year(t[i].s)) return true;
    }
    return false;
}

// Where the title may begin: after leading bracket groups ("[Group]",
// "[ www.site.com ]") unless a group is all there is, "www.site.tld" and
// "site.com_" prefixes, a language before a dash, dashes, tags before the
// title, an absolute number before a titled episode, and a date the file
// was kept on.
int title_start(const token *t, int n) {
    int start = 0;
    for (;;) {
        if (start < n && t[start].group && !is_year(t[start].s)) {
            uint8_t g = t[start].group;
            int k = start;
            while (k < n && t[k].group == g) ++k;
            if (k < n) {
                start = k;
                continue;
            }
        }
        if (start < n && equals(t[start].s, "www")) {
            int k = start + 1;
            while (k < n && k < start + 5 && !in_table(t[k].s, k_domains)) ++k;
            if (k < n && k < start + 5) {
                start = k + 1;
                continue;
            }
        }
        // "UsaBit.com_": a site's name without its www.
        if (start + 2 < n && !t[start].group && t[start].kind == T_WORD &&
            (equals(t[start + 1].s, "com") || equals(t[start + 1].s, "net") ||
             equals(t[start + 1].s, "org") || equals(t[start + 1].s, "info")) &&
            !date_at(t, n, start + 2)) {
            start += 2;
            continue;
        }
        // "Fr - Title": a language before a dash.
        if (start + 2 < n && (t[start].kind == T_SOFT || t[start].kind == T_WEAK) &&
            t[start + 1].kind == T_DASH) {
            start += 2;
            continue;
        }
        if (start < n && t[start].kind == T_DASH) {
            ++start;
            continue;
        }
        break;
    }
    // Tags before the title ("h265 - HEVC Riddick ..."): skipped when words follow.
    if (start < n && (t[start].kind == T_STRONG || (t[start].kind == T_WEAK && ends_title(t, n, start)))) {
        int k = start;
        while (k < n && (t[k].kind == T_STRONG || t[k].kind == T_WEAK || t[k].kind == T_DASH)) ++k;
        if (k < n && t[k].kind == T_WORD && !t[k].group) start = k;
    }

    // "grp-the.film.2008.720p": a group's lowercase name glued by a dash to
    // a title opening with "the" (no title word ends so).
    if (start + 1 < n && start == 0 && t[0].kind == T_WORD && !t[0].group && t[1].joined && equals(t[1].s, "the") &&
        t[1].s.p[0] == 't' && t[0].s.n >= 3 && t[0].s.n <= 8) {
        bool lower_letters = true;
        for (size_t i = 0; i < t[0].s.n; ++i) lower_letters = lower_letters && t[0].s.p[i] >= 'a' && t[0].s.p[i] <= 'z';
        const char *last = t[n - 1].s.p + t[n - 1].s.n;
        bool spaced = memchr(t[0].s.p, ' ', static_cast<size_t>(last - t[0].s.p)) != nullptr;
        if (lower_letters && !spaced) start = 1;
    }
    // "165.Show Name.s08e014": an absolute number before the title.
    if (start + 1 < n && !t[start].group && all_digits(t[start].s) && t[start].s.n == 3 &&
        t[start + 1].kind == T_WORD) {
        bool marker_later = false;
        for (int i = start + 1; i < n; ++i) marker_later = marker_later || t[i].kind == T_MARKER;
        if (marker_later) ++start;
    }
    // A date opening the name ("09.03.08.The.Doors") is when it was kept.
    if (start < n && !t[start].group && date_at(t, n, start) && start + 3 < n && t[start + 3].kind == T_WORD)
        start += 3;

    return start;
}

// A number opening the name. In a season's folder (in_season) it is the
// episode and the rest its title: returns true, the component is read.
// Elsewhere it is an episode when zero-led, set off by a dash or a range
// ("01 - Pilot", "003. Show - Title", "003-005. Show"), and the title
// follows: *start moves past it.
bool leading_episode(const token *t, int n, bool in_season, int *start, component *c) {
    int at = *start;
    if (at >= n || t[at].group) return false;
    int v = episode_number(t[at].s, 3);
    if (v < 0) return false;
    if (in_season) {
        c->loose.add(v);
        return true;
    }
    // "09.03.08.Title": numbers in a row are a date, not an episode.
    if (at + 1 < n && all_digits(t[at + 1].s) && !t[at + 1].joined) return false;
    int k = at + 1;
    for (int last = v; k < n && t[k].joined && all_digits(t[k].s) && number_of(t[k].s) > last; ++k)
        last = number_of(t[k].s);
    bool led = t[at].s.p[0] == '0' && t[at].s.n >= 2;
    bool dash_after = k < n && t[k].kind == T_DASH;
    if (k >= n || !(led || dash_after || k > at + 1)) return false;
    c->loose.add(v);
    for (int r = at + 1, last = v; r < k; ++r) {
        int to = number_of(t[r].s);
        c->loose.add_range(last, to);
        last = to;
    }
    *start = dash_after ? k + 1 : k;
    return false;
}

// What follows the title, from token from on (stop: where the title
// ended): markers anywhere (those joined by "&" or a dash to the one before
// add their episodes), bracketed episode numbers, specials, a date, and a
// year when none came before, right after a marker or in brackets.
// year_read: a year ended the title.
void read_after_title(const token *t, int n, int from, int stop, bool year_read, int folder_season,
                      component *c) {
    int marker_end = -1;
    for (int i = from; i < n; ++i) {
        bool linked = marker_end >= 0 && (i == marker_end);
        // A marker further on counts when linked to the one before, or
        // while no episode is known ("Stagione 6 (2016) 720p ep13").
        if (!c->marker || linked || c->eps.count == 0) {
            int used = read_markers_at(t, n, i, c);
            if (used) {
                marker_end = i + used;
                i += used - 1;
                continue;
            }
        }
        // "[Cap.102]", "[Cap.1503_1506]": season and episode in one number.
        if (equals(t[i].s, "cap") && i + 1 < n && all_digits(t[i + 1].s) && t[i + 1].s.n >= 3 &&
            t[i + 1].s.n <= 4 && c->eps.count == 0) {
            int v = number_of(t[i + 1].s);
            if (c->season < 0) c->season = v / 100;
            c->eps.add(v % 100);
            if (i + 2 < n && t[i + 2].group == t[i + 1].group && all_digits(t[i + 2].s) &&
                t[i + 2].s.n == t[i + 1].s.n)
                c->eps.add_range(v % 100, number_of(t[i + 2].s) % 100);
            c->marker = true;
            continue;
        }
        // "The Office [401] Fun Run" in the folder of season 4.
        if (folder_season >= 0 && t[i].group && c->eps.count == 0 && t[i].s.n == 3 && all_digits(t[i].s) &&
            number_of(t[i].s) / 100 == folder_season && number_of(t[i].s) % 100 > 0) {
            c->season = folder_season;
            c->eps.add(number_of(t[i].s) % 100);
            c->marker = true;
            continue;
        }
        // "[Group] Show [05][1080p]": a group's release numbers its episode
        // in brackets of its own.
        if (t[0].group && t[i].group && t[i].group != t[0].group && c->eps.count == 0 && c->loose.count == 0 &&
            !c->marker && t[i].s.n <= 3 && all_digits(t[i].s) && t[i - 1].group != t[i].group &&
            (i + 1 >= n || t[i + 1].group != t[i].group)) {
            c->loose.add(number_of(t[i].s));
            continue;
        }
        // An anime's special: "Show ONA", "Show OVA".
        if (equals(t[i].s, "ova") || equals(t[i].s, "ona") || equals(t[i].s, "oav")) c->dated = true;
        // "Breaking.Bad.(Minisodes).01": a zero-led number right after a group.
        if (i > stop && i > 0 && t[i - 1].group && !t[i].group && c->eps.count == 0 && c->loose.count == 0 &&
            t[i].s.n == 2 && t[i].s.p[0] == '0' && all_digits(t[i].s))
            c->loose.add(number_of(t[i].s));
        // "Show - Other Name - 02": an episode after a later dash.
        if (t[i].kind == T_DASH && i > stop && i + 1 < n && c->eps.count == 0 && c->loose.count == 0) {
            int v = episode_number(t[i + 1].s, 4);
            if (v >= 0 && !is_year(t[i + 1].s)) c->loose.add(v);
        }
        if (marker_end == i && (t[i].kind == T_DASH || is_link(t[i].s))) {
            ++marker_end;
            continue;
        }
        // "Downton.Abbey.2013.Christmas.Special": a show's special, not a film.
        if (equals(t[i].s, "special") && !(i + 1 < n && equals(t[i + 1].s, "edition")) &&
            year_read) {
            c->dated = true;
            continue;
        }
        // A date's year is the airing's, not the series'.
        if (date_at(t, n, i)) {
            c->dated = true;
            i += 2;
            continue;
        }
        if (c->year < 0 && is_year(t[i].s) && (!c->marker || i == marker_end || t[i].group))
            c->year = number_of(t[i].s);
    }
}

// A bare number at token i (value v), the range dash-joined to it ("13-16")
// and the further numbers or ranges linked by "&" or "and" ("493-498 &
// 500-507"), each after the last.
void add_numbers(const token *t, int n, int i, int v, episodes *out) {
    for (;;) {
        out->add(v);
        int r = i + 1;
        for (; r < n && t[r].joined && all_digits(t[r].s); ++r) {
            out->add_range(v, number_of(t[r].s));
            v = number_of(t[r].s);
        }
        if (r + 1 >= n || !is_link(t[r].s) || t[r + 1].group != t[i].group) return;
        int next = episode_number(t[r + 1].s, 4);
        if (next <= v || is_year(t[r + 1].s)) return;
        i = r + 1;
        v = next;
    }
}

// Parses one component. folder_season: the season a folder above gives,
// -1 for none; in a season's folder a number opening a file name is its
// episode.
void parse_component(span text, int folder_season, component *c) {
    const bool in_season = folder_season >= 0;
    token t[k_max_tokens];
    int n = join_words(t, tokenize(text, t));
    classify(t, n);

    for (int i = 0; i < n; ++i) {
        if (t[i].kind == T_STRONG) c->release = true;
        if (t[i].kind != T_HINT) continue;
        int id = tmdb_hint(t[i].s);
        if (id > 0 && t[i].group) {
            if (c->tmdb_id < 0) c->tmdb_id = id;
        } else if (is_imdb_id(t[i].s)) {
            if (c->imdb.n == 0) c->imdb = t[i].s;
        } else {
            t[i].kind = T_WORD;  // "tmdb-603" outside brackets is no hint
        }
    }

    int start = title_start(t, n);

    bool has_year = false, has_marker = false;
    for (int i = start; i < n; ++i) {
        if (i > start && is_year(t[i].s)) has_year = true;
        if (t[i].kind == T_MARKER) has_marker = true;
    }

    if (!has_marker && leading_episode(t, n, in_season, &start, c)) return;

    int end = start;   // one past the title's last token
    int year_at = -1;  // the year token chosen so far
    int stop = n;
    int tv_at = -1;  // the first television source
    for (int i = start; i < n && tv_at < 0; ++i)
        if (t[i].kind == T_STRONG && before_tv_tag(t, n, i)) tv_at = i;
    for (int i = start; i < n; ++i) {
        const token &k = t[i];
        if (k.kind == T_DASH) {
            if (i == start) {
                ++start;
                end = start;
                continue;
            }
            // "Show - 03", "Show - 16-20": a dash, then a bare number, is an episode.
            if (i + 1 < n) {
                int v = episode_number(t[i + 1].s, 4);
                // "Show - 101 (01)": season and episode, the episode repeated.
                if (v >= 100 && v <= 999 && i + 2 < n && t[i + 2].group && !t[i + 1].group &&
                    number_of(t[i + 2].s) == v % 100) {
                    c->season = v / 100;
                    c->eps.add(v % 100);
                    c->marker = true;
                    v = -1;
                }
                if (v >= 0 && !is_year(t[i + 1].s)) add_numbers(t, n, i + 1, v, &c->loose);
            }
            // A film's title goes on over a dash when a year follows: "Mission
            // Impossible - Ghost Protocol (2011)", as colons are often written.
            if (c->loose.count == 0 && !has_marker && i + 1 < n && t[i + 1].kind == T_WORD &&
                !t[i + 1].group && year_follows(t, n, i + 1))
                continue;
            // Otherwise the title ends at the first dash set apart: what
            // follows is an episode's or an alternative title, or a group.
            stop = i;
            break;
        }
        if (k.group && k.group != t[start].group) {
            if (is_year(k.s) && !k.bracket) {
                year_at = i;
                continue;
            }
            // A bracket group that is not a year ends the title: a tag, an
            // original title, a group's name.
            stop = i;
            break;
        }
        // "Collection-f21-Film-x01-Extra": films of a collection numbered
        // fNN and extras numbered xNN, each between dashes. A film's title
        // follows its number; an extra's number ends the title (the
        // extras of films and of series are numbered alike, so it says
        // nothing of the type).
        if (i > start && k.joined && i + 1 < n && t[i + 1].joined && year_at < 0 && coded_number(k, 'f')) {
            start = i + 1;
            end = start;
            continue;
        }
        if (i > start && k.joined && (i + 1 >= n || t[i + 1].joined) && coded_number(k, 'x')) {
            stop = i;
            break;
        }
        if (i > start && date_at(t, n, i)) {
            c->dated = true;
            stop = i;
            break;
        }
        if (ends_title(t, n, i) || starts_marker(t, n, i) || (i > start && pack_at(t, n, i))) {
            stop = i;
            break;
        }
        if (i > start && in_table(k.s, k_episode_words) && i + 1 < n && t[i + 1].kind == T_MARKER) {
            stop = i;
            break;
        }
        if (is_year(k.s) && i > start) {
            year_at = i;
            continue;
        }
        // "Show.Name.313-315.s16e03-05": absolute numbers beside a marker.
        if (has_marker && i > start && all_digits(k.s) && i + 1 < n && t[i + 1].joined &&
            all_digits(t[i + 1].s) && number_of(t[i + 1].s) > number_of(k.s)) {
            stop = i;
            break;
        }
        if (i > start && year_at < 0 && is_part_of(k.s)) {
            size_t j = 0;
            c->loose.add(read_number(k.s, &j, 3));
            stop = i;
            break;
        }
        // Bare numbers after a title: "Neverwhere.05.Down.Street" (zero-led),
        // "Show.Name.13", "One_Piece_679_[VOSTFR]" (last before the tags),
        // "new.girl.117.hdtv" (season 1, episode 17).
        if (i > start && !has_marker && !k.joined) {
            int v = episode_number(k.s, 4);
            bool led = v >= 0 && k.s.p[0] == '0' && k.s.n >= 2;
            bool before_tag = i + 1 < n && t[i + 1].kind == T_STRONG;
            size_t digits = 0;
            while (digits < k.s.n && is_digit(k.s.p[digits])) ++digits;
            // A year, or one digit ("Bad Boys 2"), makes a number a film's;
            // "the.flash.2014.208.hdtv" still reads as season 2, episode 8, and
            // so does "Show.2005.211.Title": three digits right after the year.
            // Before a television source even one digit is an episode's
            // ("Show.7.PDTV").
            bool tv_next = before_tv_tag(t, n, i + 1);
            bool after_year = digits == 3 && !led && year_at >= 0 && year_at == i - 1 && v % 100 != 0;
            // "show.304.the.long.night.hdtv": three digits, the episode's title,
            // then a television source, as a broadcast's release is named.
            bool titled = digits == 3 && !led && year_at < 0 && v % 100 != 0 && tv_at > i + 1 &&
                          !lone_year_in(t, n, i + 1, tv_at);
            if ((year_at >= 0 || has_year || (digits < 2 && !tv_next)) && !(digits == 3 && before_tag && !led) &&
                !after_year && !titled)
                v = -1;
            bool last = i + 1 >= n || t[i + 1].kind == T_DASH || t[i + 1].group ||
                        ends_title(t, n, i + 1) || starts_marker(t, n, i + 1) ||
                        (t[i + 1].joined && all_digits(t[i + 1].s)) || after_year || titled;
            bool sequel = in_table(t[i - 1].s, k_sequel_words);
            // "Show Name 13-16": a range is episodes, whatever follows.
            bool range_after = i + 1 < n && t[i + 1].joined && all_digits(t[i + 1].s) &&
                               number_of(t[i + 1].s) > v;
            if (v >= 0 && !sequel && (led || last)) {
                bool group_named = start > 0 && t[0].group;
                if (digits == 4 && led) {
                    c->season = v / 100;
                    c->loose.add(v % 100);
                } else if (digits == 4 && tv_next && v % 100 != 0) {
                    // "the.simpsons.2401.hdtv": season 24, episode 1 (no year:
                    // a year took the number above).
                    c->season = v / 100;
                    c->loose.add(v % 100);
                    c->marker = true;
                } else if (digits == 3 && (before_tag || after_year || titled) && !group_named && v % 100 != 0 &&
                           !led && !before_fansub_tag(t, n, i + 1)) {
                    c->season = v / 100;
                    c->loose.add(v % 100);
                    c->marker = true;
                } else if (led || (digits == 2 && (group_named || tv_next || range_after)) ||
                           (digits == 1 && tv_next) || (digits == 3 && (group_named || before_tag))) {
                    add_numbers(t, n, i, v, &c->loose);
                } else {
                    end = i + 1;
                    continue;
                }
                stop = i;
                break;
            }
        }
        end = i + 1;
    }
    // "Show The Complete Season 2", "Show Complete Seasons 1 to 5": a pack's
    // word before its season is no part of the title.
    if (stop < n && (t[stop].kind == T_MARKER || starts_marker(t, n, stop)) && end - start >= 2 &&
        equals(t[end - 1].s, "complete")) {
        --end;
        if (end - start >= 2 && equals(t[end - 1].s, "the")) --end;
    }
    if (year_at >= 0) {
        c->year = number_of(t[year_at].s);
        // Tokens after the year but before the stop ("Blade Runner 1982 The
        // Final Cut") are no part of the title.
        if (end > year_at) end = year_at;
    }
    if (end > start) {
        c->title_begin = t[start].s.p;
        c->title_end = t[end - 1].s.p + t[end - 1].s.n;
        c->title_words = end - start;
    }
    // From the year on when one ended the title: words between it and the
    // first tag ("2013.Christmas.Special") are read too.
    read_after_title(t, n, year_at >= 0 && year_at + 1 < stop ? year_at + 1 : stop, stop,
                     year_at >= 0, folder_season, c);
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

constexpr size_t k_title_room = k_component_bytes * 3 + 1;

// Title texts compared as a person would: letters and digits only, case
// folded (ASCII).
// The next letter or digit of a title at *p, case and Latin-1 accents
// folded ("Rêves" reads as "reves"); 0 at the end.
char next_folded(const char **p) {
    // U+00C0 to U+00FF by their base letters.
    static const char k_latin1[] = "aaaaaaaceeeeiiiidnooooo ouuuuyts"
                                   "aaaaaaaceeeeiiiidnooooo ouuuuyty";
    for (;;) {
        unsigned char c = static_cast<unsigned char>(**p);
        if (!c) return 0;
        if (c == 0xc3 && static_cast<unsigned char>((*p)[1]) >= 0x80 &&
            static_cast<unsigned char>((*p)[1]) <= 0xbf) {
            char base = k_latin1[static_cast<unsigned char>((*p)[1]) - 0x80];
            *p += 2;
            if (base != ' ') return base;
            continue;
        }
        ++*p;
        if (is_alnum(static_cast<char>(c))) return lower(static_cast<char>(c));
        if (c >= 0x80) return static_cast<char>(c);
    }
}

// Whether two titles have the same letters and digits, case included: they
// differ in punctuation alone ("M.A.S.H" and "MASH").
bool same_letters(const char *a, const char *b) {
    for (;;) {
        while (*a && !is_alnum(*a) && static_cast<unsigned char>(*a) < 0x80) ++a;
        while (*b && !is_alnum(*b) && static_cast<unsigned char>(*b) < 0x80) ++b;
        if (*a != *b) return false;
        if (!*a) return true;
        ++a, ++b;
    }
}

bool same_title(const char *a, const char *b) {
    for (;;) {
        char x = next_folded(&a), y = next_folded(&b);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The words of [b, e) folded as next_folded reads them, one space before,
// between and after them, into out (room for k_fold_room bytes: the first
// k_component_bytes of the text are read).
constexpr size_t k_fold_room = k_component_bytes + 3;

void fold_into(const char *b, const char *e, char *out) {
    char raw[k_component_bytes + 1];
    size_t n = static_cast<size_t>(e - b);
    if (n > k_component_bytes) n = k_component_bytes;
    memcpy(raw, b, n);
    raw[n] = '\0';
    const char *p = raw;
    size_t o = 0;
    out[o++] = ' ';
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && !is_alnum(*p)) {
            if (out[o - 1] != ' ') out[o++] = ' ';
            ++p;
            continue;
        }
        char f = next_folded(&p);
        if (!f) break;
        out[o++] = f;
    }
    if (out[o - 1] != ' ') out[o++] = ' ';
    out[o] = '\0';
}

// Whether the words of [b, e) hold the title's words, folded as same_title
// folds, word for word.
bool holds_title(const char *b, const char *e, const char *title) {
    char hay[k_fold_room], needle[k_fold_room];
    fold_into(b, e, hay);
    fold_into(title, title + strlen(title), needle);
    return needle[1] && strstr(hay, needle) != nullptr;
}

// Whether the title ends with the other one after a prefix of its own:
// "blow-how to be single" and "How To Be Single".
bool ends_with_title(const char *title, const char *tail) {
    size_t a = strlen(title), b = strlen(tail);
    if (b == 0 || a <= b + 1) return false;
    const char *at = title + a - b;
    if (at[-1] != '-') return false;
    for (size_t i = 0; i < b; ++i)
        if (lower(at[i]) != lower(tail[i])) return false;
    return true;
}

// "Simpsons, The" reads "The Simpsons".
void article_first(char *title) {
    static const char *const k_articles[] = {", the", ", a", ", an"};
    size_t n = strlen(title);
    for (const char *a : k_articles) {
        size_t len = strlen(a);
        if (n <= len || !equals({title + n - len, len}, a)) continue;
        // What stands before the comma, without the spaces that may end it.
        size_t rest = n - len;
        while (rest > 0 && title[rest - 1] == ' ') --rest;
        if (rest == 0) return;
        char article[4];
        size_t word = len - 2;
        memcpy(article, title + n - word, word);
        memmove(title + word + 1, title, rest);
        memcpy(title, article, word);
        title[word] = ' ';
        title[word + 1 + rest] = '\0';
        return;
    }
}

// A name made to say nothing: a hash or a run of codes ("c48db7d2aeb0...",
// "XD607ebb-BRc59935-5155473f"), each word mixing letters and digits.
bool is_hash_title(const char *title) {
    size_t letters = 0, digits = 0;
    bool word_letter = false, word_digit = false;
    for (const char *p = title;; ++p) {
        if (is_alpha(*p)) {
            ++letters, word_letter = true;
        } else if (is_digit(*p)) {
            ++digits, word_digit = true;
        } else if (*p == '\0' || *p == ' ' || *p == '-') {
            if (word_letter != word_digit) return false;
            if (!*p) break;
            word_letter = word_digit = false;
        } else {
            return false;
        }
    }
    return letters + digits >= 12 && digits >= 4 && letters >= 2;
}

// Library folders that hold series only: what lies below them is an
// episode even when its name gives no number ("TV Shows/Show/Show - Pilot").
const char *const k_series_folders[] = {"series", "tv", "tv shows", "tvshows", "tv series", "shows"};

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
        // A slash inside [...] is part of a tag ("[720p/MKV]"), not a folder's end.
        size_t begin = end;
        int depth = 0;
        while (begin > 0 && ((name[begin - 1] != '/' && name[begin - 1] != '\\') || depth > 0)) {
            if (name[begin - 1] == ']') ++depth;
            else if (name[begin - 1] == '[' && depth > 0) --depth;
            --begin;
            if (end - begin > k_component_bytes * 4) depth = 0;
        }
        span s{name + begin, end - begin};
        if (s.n > k_component_bytes) s.n = k_component_bytes;
        if (s.n > 0 && !equals(s, ".") && !equals(s, "..")) comps[count++] = s;
        if (begin == 0) break;
        end = begin - 1;
    }

    component file, folder, show;
    bool have_folder = false, have_show = false, hash_folder = false;
    char file_title[k_title_room], show_title[k_title_room];
    file_title[0] = show_title[0] = '\0';
    int up = 1;
    if (count > 1) {
        parse_component(comps[1], -1, &folder);
        have_folder = true;
        // A "Specials" folder holds season 0.
        if (equals(comps[1], "specials")) {
            folder = component{};
            folder.season = 0;
        }
        if (is_season_folder(folder)) {
            up = 2;
        }
    }
    bool in_season = have_folder && is_season_folder(folder);
    if (count > 0) {
        span f = comps[0];
        drop_extension(&f);
        parse_component(f, in_season ? folder.season : -1, &file);
    }
    if (file.title_begin) write_title(file.title_begin, file.title_end, file_title);
    article_first(file_title);
    // The show's or film's folder: the nearest one above a season's that
    // names something.
    for (; up < count && !have_show; ++up) {
        component *c = up == 1 ? &folder : &show;
        if (up != 1) {
            show = component{};
            parse_component(comps[up], -1, &show);
        }
        if (!c->title_begin) continue;
        write_title(c->title_begin, c->title_end, show_title);
        article_first(show_title);
        if (generic_folder(show_title)) {
            show_title[0] = '\0';
            continue;
        }
        // A folder as obfuscated as the file in it names nothing either:
        // the release's folder stands above it.
        if (up + 1 < count && !c->marker && c->year < 0 && is_hash_title(show_title) &&
            is_hash_title(file_title)) {
            show_title[0] = '\0';
            hash_folder = true;
            continue;
        }
        if (c != &show) show = *c;
        have_show = true;
    }

    const episodes *eps = file.eps.count ? &file.eps : &file.loose;
    int season = file.season;
    int year = file.year;
    bool dated = file.dated;
    const char *title = file_title;
    if (have_show) {
        bool same = file_title[0] && same_title(file_title, show_title);
        // A file name that says nothing of its own in a release's folder
        // (a hash, "dmd-aw.avi", "160725_02.mkv"): the folder names the release.
        bool says_nothing = !file.marker && file.year < 0 && (file.title_words <= 2 || hash_folder) &&
                            (show.release || show.marker) && !in_season && up == (hash_folder ? 3 : 2);
        // An episode's release folder over a file that names no episode
        // (obfuscated, spelled backwards) says which one it is.
        if (!file.marker && file.loose.count == 0 && file.year < 0 && show.eps.count > 0 && up == 2)
            says_nothing = true;
        // A file in the release folder of the same episode that names it by
        // the episode's title, which the folder gives after its marker
        // ("Show.S02E06.Episode.Title.1080p/Episode Title - Show S2 (Ep 6)"),
        // and whose title the file gives after its own: the folder names the
        // show.
        bool same_episode = file.marker && show.marker && up == 2 && !in_season && file.season == show.season &&
                            file.eps.count > 0 && show.eps.count == file.eps.count &&
                            show.eps.list[0] == file.eps.list[0] && file_title[0] &&
                            holds_title(show.title_end, comps[1].p + comps[1].n, file_title) &&
                            holds_title(file.title_end, comps[0].p + comps[0].n, show_title);
        // A file that names the film of its "Title (Year)" folder after its
        // own first words ("Director - Title (tags)"): the folder's title.
        bool names_film_later = !file.marker && !show.marker && file.year < 0 && show.year >= 0 && file_title[0] &&
                                !same && holds_title(file.title_end, comps[0].p + comps[0].n, show_title);
        if (same_episode && !same && file.title_begin) {
            title = show_title;
            if (year < 0) year = show.year;
        } else if (says_nothing && !same) {
            title = show_title;
            year = show.year;
            if (show.eps.count) eps = &show.eps;
            season = show.season;
            dated = show.dated;
        } else if (!file_title[0] || (same && show.year >= 0 && !same_letters(file_title, show_title)) ||
                   ends_with_title(file_title, show_title) || names_film_later) {
            title = show_title;
            if (year < 0) year = show.year;
        }
        if (same && year < 0) year = show.year;
    }
    if (season < 0 && (eps->count > 0 || !file.title_begin)) {
        if (in_season) season = folder.season;
        else if (have_show && show.season >= 0) season = show.season;
    }

    int tmdb_id = -1;
    span imdb;
    for (const component *c : {&file, &folder, &show}) {
        if (tmdb_id < 0) tmdb_id = c->tmdb_id;
        if (imdb.n == 0) imdb = c->imdb;
    }

    size_t title_len = strlen(title);
    size_t ep_count = static_cast<size_t>(eps->count);
    int sorted[k_max_episodes];
    memcpy(sorted, eps->list, ep_count * sizeof(int));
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
    int *episode_list = reinterpret_cast<int *>(block + sizeof(lvmeta_name));
    char *text = block + sizeof(lvmeta_name) + ep_count * sizeof(int);
    memcpy(episode_list, sorted, ep_count * sizeof(int));
    memcpy(text, title, title_len + 1);
    r->episodes = episode_list;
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
    bool series_library = false;
    for (int i = 1; i < count; ++i) series_library = series_library || in_table(comps[i], k_series_folders);
    bool episode = season >= 0 || ep_count > 0 || dated || (series_library && title_len);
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
