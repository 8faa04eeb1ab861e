// The configuration file and the key files, parsed with toml++ (header
// only, in the tool alone), and the order in which settings win: the
// command line, then the environment, then the file.
#include "config.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// These must stand before the toml++ include to take effect. With exceptions off, toml::parse
// returns a result that holds either the table or the error, which load_file tests.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "cli.h"
#include "display.h"

namespace {

constexpr size_t k_max_file = 1 << 20;  // a configuration file, at most
constexpr size_t k_max_key = 4096;      // a key file, at most

// Texts the options point to, kept for the whole run.
const char *kept(std::string text) {
    // A deque leaves its elements where they are when it grows at the end. In a vector the strings
    // would move, and pointers handed out earlier could dangle.
    static std::deque<std::string> texts;
    texts.push_back(std::move(text));
    return texts.back().c_str();
}

// A variable set to nothing counts as unset, so the next source gets its turn. The pointer leads
// into the environment itself, not to a copy.
const char *env(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

std::string quoted(const std::string &path) { return printable(path); }

// Reads a whole file of at most `most` bytes.
bool read_file(const std::string &path, size_t most, std::string *out, std::string *error) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read " + quoted(path) + ": " + strerror(errno);
        return false;
    }
    out->clear();
    // The loop reads on until the text has passed the limit, then stops, so a huge file is not
    // loaded whole. With a limit of 4096, a file of 4096 bytes is accepted and one of 4097
    // refused.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= most) out->append(buf, n);
    // Must be asked before fclose, after which f may not be used.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) *error = "cannot read " + quoted(path);
    else if (out->size() > most) *error = quoted(path) + " is larger than " + std::to_string(most) + " bytes";
    return !failed && out->size() <= most;
}

// Only warns, and says nothing if stat fails. Mode 0640 draws the warning, 0600 does not.
void warn_if_others_read(const std::string &path, const char *what) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
        fprintf(stderr, "lvmeta: warning: others can read %s %s; chmod 600 it\n", what, quoted(path).c_str());
}

// A key from its file: the first line, without surrounding blanks.
bool read_key_file(const std::string &path, const char **key, std::string *error) {
    std::string text;
    if (!read_file(path, k_max_key, &text, error)) return false;
    // Cutting at either character serves both line endings: "  abc \r\nnote" ends up as "abc".
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    // A blank first line is an error even if a key stands on a later one.
    if (first == std::string::npos) {
        *error = "the key file " + quoted(path) + " holds no key";
        return false;
    }
    warn_if_others_read(path, "the key file");
    *key = kept(text.substr(first, last - first + 1));
    return true;
}

// "~/x" under the home folder; a relative path from the folder of the file
// that names it.
std::string path_from(const std::string &path, const std::string &config_file) {
    // substr(1) drops the "~" and keeps the slash. Without HOME, the path is treated as a relative
    // one.
    if (path.rfind("~/", 0) == 0 && env("HOME")) return std::string(env("HOME")) + path.substr(1);
    if (path.empty() || path[0] == '/') return path;
    size_t slash = config_file.rfind('/');
    // "tmdb.key" named in "/etc/lvmeta/config.toml" becomes "/etc/lvmeta/tmdb.key". A file name
    // without a slash leaves the path relative to the working folder.
    return slash == std::string::npos ? path : config_file.substr(0, slash + 1) + path;
}

// What the file may set, each once.
struct file_settings {
    // An optional keeps a setting the file leaves out apart from one set to false or 0.
    std::optional<bool> online;
    std::optional<std::string> language, tmdb_key, tmdb_key_file, tmdb_bearer, omdb_key, omdb_key_file,
        cache_path;
    std::optional<long long> cache_max_bytes, cache_stale_max_days;
    std::vector<std::pair<std::string, std::string>> overrides, rate_limits;
};

// The file's plain settings by their dotted names; [overrides] and
// [rate_limits] map names of the user's choosing and are read apart.
enum setting_kind { SET_BOOL, SET_TEXT, SET_COUNT };
// kind tells which of the three member pointers is set; read_setting writes through that one, and
// the other two are null.
struct setting {
    const char *name;
    setting_kind kind;
    std::optional<bool> file_settings::*flag;
    std::optional<std::string> file_settings::*text;
    std::optional<long long> file_settings::*count;
    bool is_key;  // warn when others can read the file
};
// Names must be spelt as read_table builds them, table name, dot, key. A new row makes the file
// accept the setting, but settle_settings must still apply it.
const setting k_settings[] = {
    {"online", SET_BOOL, &file_settings::online, nullptr, nullptr, false},
    {"language", SET_TEXT, nullptr, &file_settings::language, nullptr, false},
    {"tmdb.key", SET_TEXT, nullptr, &file_settings::tmdb_key, nullptr, true},
    {"tmdb.key_file", SET_TEXT, nullptr, &file_settings::tmdb_key_file, nullptr, false},
    {"tmdb.bearer", SET_TEXT, nullptr, &file_settings::tmdb_bearer, nullptr, true},
    {"omdb.key", SET_TEXT, nullptr, &file_settings::omdb_key, nullptr, true},
    {"omdb.key_file", SET_TEXT, nullptr, &file_settings::omdb_key_file, nullptr, false},
    {"cache.path", SET_TEXT, nullptr, &file_settings::cache_path, nullptr, false},
    {"cache.max_bytes", SET_COUNT, nullptr, nullptr, &file_settings::cache_max_bytes, false},
    {"cache.stale_max_days", SET_COUNT, nullptr, nullptr, &file_settings::cache_stale_max_days, false},
};
// read_table files entries of "overrides" apart and puts those of any other map under rate_limits,
// so a third name needs a change there too.
const char *const k_maps[] = {"overrides", "rate_limits"};

const setting *find_setting(const std::string &name) {
    for (const setting &s : k_settings)
        if (name == s.name) return &s;
    return nullptr;
}

// Besides the maps, a table is known by the part before the dot: "tmdb.key" makes "tmdb" one. The
// whole name must match, so "tm" is refused.
bool is_table_name(const std::string &name) {
    for (const char *m : k_maps)
        if (name == m) return true;
    for (const setting &s : k_settings) {
        const char *dot = strchr(s.name, '.');
        if (dot && name.compare(0, std::string::npos, s.name, static_cast<size_t>(dot - s.name)) == 0) return true;
    }
    return false;
}

bool read_setting(const setting &s, const toml::node &value, file_settings *out, std::string *why) {
    switch (s.kind) {
    case SET_BOOL:
        // The comma sets the reason and returns false in one statement. Types are not converted:
        // the text "true" is no boolean.
        if (!value.is_boolean()) return *why = "must be true or false", false;
        out->*s.flag = *value.value<bool>();
        return true;
    case SET_TEXT:
        if (!value.is_string() || value.value<std::string>()->empty()) return *why = "must be a non-empty text", false;
        out->*s.text = *value.value<std::string>();
        return true;
    case SET_COUNT:
        if (!value.is_integer() || *value.value<long long>() < 0) return *why = "must be a whole number, 0 or more", false;
        out->*s.count = *value.value<long long>();
        return true;
    }
    return false;
}

// Every member of the file, checked against the settings above, so that a
// misspelt name is an error rather than a setting silently ignored.
bool read_table(const toml::table &table, const std::string &prefix, file_settings *out, bool *holds_key,
                std::string *error) {
    for (auto &&[key, value] : table) {
        std::string name = prefix + std::string(key.str());
        // The full dotted name is looked up first. A table such as [tmdb] is no setting itself, so
        // it falls to the next branch.
        if (const setting *s = find_setting(name)) {
            std::string why;
            if (!read_setting(*s, value, out, &why)) return *error = name + " " + why, false;
            *holds_key = *holds_key || s->is_key;
        } else if (prefix.empty() && value.is_table() && is_table_name(name)) {
            bool map = false;
            for (const char *m : k_maps) map = map || name == m;
            if (!map) {
                // The second level runs with "tmdb." as its prefix, and a non-empty prefix bars
                // further tables, so the nesting ends there.
                if (!read_table(*value.as_table(), name + ".", out, holds_key, error)) return false;
                continue;
            }
            // Only the type is checked here; settle_settings checks the service names, rates and
            // mappings.
            for (auto &&[from, to] : *value.as_table()) {
                if (!to.is_string()) return *error = name + "." + std::string(from.str()) + " must be a text", false;
                (name == "overrides" ? out->overrides : out->rate_limits)
                    .push_back({std::string(from.str()), *to.value<std::string>()});
            }
        } else {
            *error = "unknown setting '" + printable(name) + "'";
            return false;
        }
    }
    return true;
}

bool load_file(const std::string &path, bool must_exist, file_settings *out, std::string *error) {
    struct stat st;
    // Only a file that does not exist is forgiven, and only if it was not asked for by name. Any
    // other trouble goes on to read_file, which reports it.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT && !must_exist) return true;
    std::string text;
    if (!read_file(path, k_max_file, &text, error)) return false;
    toml::parse_result parsed = toml::parse(text, std::string_view(path));
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        *error = quoted(path) + ":" + std::to_string(e.source().begin.line) + ": " +
                 printable(std::string(e.description()));
        return false;
    }
    // Gathered over the whole file, so the warning comes once, and only after every setting has
    // been accepted.
    bool holds_key = false;
    if (!read_table(parsed.table(), "", out, &holds_key, error)) {
        *error = quoted(path) + ": " + *error;
        return false;
    }
    if (holds_key) warn_if_others_read(path, "the configuration file, which holds keys,");
    return true;
}

// "20/60s", "40/s", "10/500ms", "100/1h": requests per period.
bool parse_rate(const std::string &text, int *count, long *per_ms) {
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    // The bound lets n fit an int. A number too large for strtol comes back as LONG_MAX and is
    // refused as well.
    if (end == text.c_str() || *end != '/' || n < 1 || n > 1000000) return false;
    const char *p = end + 1;
    // A period without a number means one unit: "40/s" is 40 requests in 1000 ms.
    long amount = 1;
    if (*p >= '0' && *p <= '9') {
        amount = strtol(p, &end, 10);
        p = end;
    }
    static const struct {
        const char *unit;
        long ms;
    } k_units[] = {{"ms", 1}, {"s", 1000}, {"min", 60000}, {"m", 60000}, {"h", 3600000}};
    for (const auto &u : k_units) {
        if (strcmp(p, u.unit) != 0) continue;
        // Caps the period at a day, 24 for "h" or 86400 for "s". Dividing the limit, not
        // multiplying the amount, keeps a huge amount from overflowing. "20/60s" passes and gives
        // 20 in 60000 ms.
        if (amount < 1 || amount > 24L * 3600000 / u.ms) return false;
        *count = static_cast<int>(n);
        *per_ms = amount * u.ms;
        return true;
    }
    return false;
}

// The first tag of a list such as "fr-CA,fr-FR,en-US": TMDb takes one.
std::string first_language(const std::string &list) {
    std::string tag = list.substr(0, list.find(','));
    size_t first = tag.find_first_not_of(' '), last = tag.find_last_not_of(' ');
    return first == std::string::npos ? "" : tag.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> config_setting_names() {
    std::vector<std::string> out;
    for (const setting &s : k_settings) out.push_back(s.name);
    for (const char *m : k_maps) out.push_back(std::string(m) + ".*");
    return out;
}

// A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable the path is
// empty, and settle_settings then reads no file.
std::string config_path(const options &o) {
    if (o.config) return o.config;
    const char *xdg = env("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/lvmeta/config.toml";
    const char *home = env("HOME");
    return home ? std::string(home) + "/.config/lvmeta/config.toml" : "";
}

// Runs after the command line is parsed, since most steps fill only what is still unset. file is
// gone on return, so its texts go through kept. On failure o may be partly filled.
bool settle_settings(options &o, std::string *error) {
    file_settings file;
    std::string path = config_path(o);
    if (!path.empty() && !load_file(path, o.config != nullptr, &file, error)) return false;

    // Keys: the flag, its key file, the environment, then the file's key or key file.
    struct key_source {
        const char *options::*key;
        const char *options::*key_file;
        const char *env_name;
        std::optional<std::string> file_settings::*file_key;
        std::optional<std::string> file_settings::*file_key_file;
    };
    static const key_source k_keys[] = {
        {&options::tmdb_key, &options::tmdb_key_file, "TMDB_API_KEY", &file_settings::tmdb_key,
         &file_settings::tmdb_key_file},
        {&options::omdb_key, &options::omdb_key_file, "OMDB_API_KEY", &file_settings::omdb_key,
         &file_settings::omdb_key_file},
    };
    for (const key_source &k : k_keys) {
        if (o.*k.key) continue;
        // A key file that cannot be read ends the run of sources with an error; the environment is
        // not tried instead.
        if (o.*k.key_file) {
            if (!read_key_file(o.*k.key_file, &(o.*k.key), error)) return false;
        } else if (const char *from_env = env(k.env_name)) {
            o.*k.key = from_env;
        } else if (file.*k.file_key) {
            o.*k.key = kept(*(file.*k.file_key));
        } else if (file.*k.file_key_file) {
            // Resolved against the configuration file's folder, while a key file from the command
            // line is opened as typed.
            if (!read_key_file(path_from(*(file.*k.file_key_file), path), &(o.*k.key), error)) return false;
        }
    }
    // Must follow the loop: the file's bearer counts only when no source gave a TMDb key.
    if (!o.tmdb_key && !o.tmdb_bearer && file.tmdb_bearer) o.tmdb_bearer = kept(*file.tmdb_bearer);

    // The file can only switch online on; false there changes nothing, and --offline wins over
    // true.
    if (file.online && *file.online && !o.offline) o.online = true;
    if (!o.lang && file.language) {
        std::string tag = first_language(*file.language);
        if (tag.empty()) return *error = printable(path) + ": language names no tag", false;
        o.lang = kept(tag);
    }
    if (!o.cache && file.cache_path) o.cache = kept(path_from(*file.cache_path, path));
    if (file.cache_max_bytes) o.cache_max_bytes = *file.cache_max_bytes;
    // --stale-max-days beats the file; both are bounded alike.
    if (file.cache_stale_max_days && o.stale_max_days < 0)
        o.stale_max_days = static_cast<int>(std::min(*file.cache_stale_max_days, 3650LL));

    // An override on the command line beats the file's for the same base URL.
    for (const auto &[from, to] : file.overrides) {
        bool given = false;
        // The "=" test keeps a base URL from matching a longer one that starts with it. It reads
        // within the mapping, because strncmp has just found all of from there.
        for (const char *mapping : o.overrides)
            given = given || (strncmp(mapping, from.c_str(), from.size()) == 0 && mapping[from.size()] == '=');
        if (given) continue;
        std::string mapping = from + "=" + to;
        if (!override_ok(mapping))
            return *error = printable(path) + ": overrides: bad '" + printable(mapping) + "' (want \"https://host\" = \"http://host:port\")", false;
        o.overrides.push_back(kept(mapping));
    }
    for (const auto &[service, rate] : file.rate_limits) {
        const service_facts *s = find_service(service.c_str());
        if (!s) return *error = printable(path) + ": rate_limits." + printable(service) + ": no such service", false;
        int count = 0;
        long per_ms = 0;
        if (!parse_rate(rate, &count, &per_ms))
            return *error = printable(path) + ": rate_limits." + service + " must read like \"20/60s\"", false;
        // Ahead of those of --rate-limit, which are set after them and win.
        o.rate_limits.insert(o.rate_limits.begin(), {s->host, count, per_ms});
    }
    return true;
}
