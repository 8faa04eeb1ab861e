// The tool's arguments: one table of options drives parsing, the usage text
// and each command's help, so an option cannot be parsed without being
// documented or documented without being parsed.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "cli.h"
#include "identify_cmd.h"
#include "display.h"

namespace {

// Turns the words of a command line or a batch line into an options object and the command to run,
// and prints the help. parse_words goes through the words once, storing option values through the
// member pointers in k_options and collecting the rest; only then does it check conflicts, values,
// the command, its options and its arguments, in that order. Its first failed check sets the error
// and ends the parse. Stored texts and arguments point into the caller's words, which must outlive
// the options object. The help printers read the same tables.
enum option_kind { OPT_FLAG, OPT_NUMBER, OPT_TEXT, OPT_LIST };

// Who may give an option: the whole run (before 'batch', never on a batch
// line), or any command, batch lines included.
enum option_scope { FOR_RUN, FOR_LINE };

// Of the four member pointers just the one matching kind is set, and parse_words follows it
// without a null check. Build entries with the helpers below, which keep kind and pointer in step.
struct option_def {
    const char *name;   // "--page"
    const char *value;  // "N" in the help; null for a flag
    option_kind kind;
    option_scope scope;
    bool options::*flag;
    int options::*number;
    const char *options::*text;
    std::vector<const char *> options::*list;
    int min, max;          // a number's range
    const char *commands;  // "tmdb discover, batch": only these take it; null: every command
    const char *help;      // lines after the first are indented under it
};

constexpr option_def flag(const char *name, bool options::*f, option_scope scope, const char *commands,
                           const char *help) {
    return {name, nullptr, OPT_FLAG, scope, f, nullptr, nullptr, nullptr, 0, 0, commands, help};
}
// Both bounds are inclusive. A max of INT_MAX stands for no practical upper limit and changes the
// wording of the range error.
constexpr option_def number(const char *name, const char *value, int options::*n, int min, int max,
                             option_scope scope, const char *commands, const char *help) {
    return {name, value, OPT_NUMBER, scope, nullptr, n, nullptr, nullptr, min, max, commands, help};
}
constexpr option_def text(const char *name, const char *value, const char *options::*t,
                           option_scope scope, const char *commands, const char *help) {
    return {name, value, OPT_TEXT, scope, nullptr, nullptr, t, nullptr, 0, 0, commands, help};
}
// Takes no scope and no commands: a list option belongs to the whole run and every command accepts
// it.
constexpr option_def list(const char *name, const char *value, std::vector<const char *> options::*l,
                           const char *help) {
    return {name, value, OPT_LIST, FOR_RUN, nullptr, nullptr, nullptr, l, 0, 0, nullptr, help};
}

// takes() splits such lists at a comma followed by one blank and compares whole names, so both the
// separator and the spelling matter.
constexpr const char k_paged[] = "tmdb search, tmdb discover, tmdb airing-today, tmdb on-the-air";

// The order here is the order in the help. The longest left columns, such as "--tmdb-key-file
// PATH", fill exactly the 20 characters print_option reserves; a longer one would push its help
// text out of line.
const option_def k_options[] = {
    flag("--json", &options::json, FOR_RUN, nullptr, "print JSON (docs/json.md) instead of a table"),
    number("--page", "N", &options::page, 1, INT_MAX, FOR_LINE, k_paged, "page of a list (default 1)"),
    text("--lang", "TAGS", &options::lang, FOR_LINE, nullptr,
         "TMDb language, or up to 8 in order of preference\n(fr-CA,fr-FR,en-US; default en-US)"),
    text("--tmdb-key", "KEY", &options::tmdb_key, FOR_RUN, nullptr,
         "TMDb API key (default: $TMDB_API_KEY, then the\nconfiguration file)"),
    text("--tmdb-key-file", "PATH", &options::tmdb_key_file, FOR_RUN, nullptr, "read the TMDb key from this file"),
    text("--omdb-key", "KEY", &options::omdb_key, FOR_RUN, nullptr,
         "OMDb API key (default: $OMDB_API_KEY, then the\nconfiguration file)"),
    text("--omdb-key-file", "PATH", &options::omdb_key_file, FOR_RUN, nullptr, "read the OMDb key from this file"),
    text("--config", "PATH", &options::config, FOR_RUN, nullptr,
         "configuration file (default:\n~/.config/lvmeta/config.toml)"),
    flag("--offline", &options::offline, FOR_RUN, nullptr, "answer from the bundled samples (lvmeta samples)"),
    flag("--online", &options::online, FOR_RUN, nullptr, "use the network even without keys"),
    number("--timeout-ms", "N", &options::timeout_ms, 1, INT_MAX, FOR_RUN, nullptr,
           "connect and total timeout (default 10000)"),
    list("--override", "FROM=TO", &options::overrides,
         "send requests for base URL FROM to TO, e.g.\n"
         "https://api.themoviedb.org=http://127.0.0.1:8080"),
    list("--rate-limit", "SVC=N/T", &options::rate_limit_flags,
         "at most N requests to SVC (tmdb, omdb or itunes) in\n"
         "any period T (ms, s, min, h or day, after an optional\n"
         "number: itunes=20/min, omdb=1000/day); N 0: no limit"),
    text("--ca-file", "PATH", &options::ca_file, FOR_RUN, nullptr, "trust the CA certificates of this PEM file"),
    text("--user-agent", "TEXT", &options::user_agent, FOR_RUN, nullptr, "User-Agent header of every request"),
    number("--retries", "N", &options::retries, 0, 10, FOR_RUN, nullptr,
           "retries of a request after 429, 503 or a lost\nconnection, 0-10 (default 2)"),
    text("--cache", "PATH", &options::cache, FOR_RUN, nullptr, "keep answers in this file (default: lvmeta cache path)"),
    flag("--no-cache", &options::no_cache, FOR_RUN, nullptr, "keep no answers, use none"),
    flag("--refresh", &options::refresh, FOR_RUN, nullptr,
         "ask the services again for every kept answer; when\none does not answer, fail (status 4 or 5)"),
    flag("--stale-ok", &options::stale_ok, FOR_RUN, nullptr,
         "with --refresh, print a stale kept answer when the\nservice does not answer"),
    number("--stale-max-days", "N", &options::stale_max_days, 0, 3650, FOR_RUN, nullptr,
           "days past its freshness a kept answer may stand in\nfor a failed request (default 7; 0: never)"),
    flag("--verbose", &options::verbose, FOR_RUN, nullptr,
         "show the URL a request went to (keys masked, after\n--override), its status, whether the cache answered,\nand the library's own error text"),
    flag("--version", &options::version, FOR_RUN, nullptr, "the tool's version"),
    flag("--help", &options::help, FOR_RUN, nullptr, "this text; after a service or command, its help"),
    number("--year", "Y", &options::year, 1, 9999, FOR_LINE, "tmdb discover",
           "only titles of year Y (first-air year for tv)"),
    flag("--adult", &options::adult, FOR_LINE, "tmdb discover", "include adult titles (tv)"),
    flag("--movie", &options::movie, FOR_LINE, "tmdb external-ids", "the id is a film's, not a TV show's"),
    flag("--episodes", &options::episodes, FOR_LINE, "tmdb tv", "every season's episodes, specials included"),
    text("--media", "M", &options::media, FOR_LINE, "itunes search", "media type (default podcast)"),
    number("--limit", "N", &options::limit, 1, INT_MAX, FOR_LINE, "itunes search",
           "number of results, 1-200 (default 50)"),
    text("--country", "C", &options::country, FOR_LINE, "itunes search", "store country (default US)"),
    number("--jobs", "N", &options::jobs, 1, 64, FOR_RUN, "batch, identify", "requests at once, 1-64 (default 4)"),
};

// Options that say opposite things. (--no-cache beside --cache is no
// contradiction: it turns off whichever file would be used.)
const std::pair<const char *, const char *> k_conflicts[] = {
    {"--offline", "--online"},
    {"--tmdb-key", "--tmdb-key-file"},
    {"--omdb-key", "--omdb-key-file"},
};

// The attribute lets the compiler check each call's arguments against its format string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    // vsnprintf cuts longer text to 511 characters and still ends it with a null, so a very long
    // value shortens the message instead of overrunning the buffer.
    char out[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out, sizeof out, fmt, ap);
    va_end(ap);
    return out;
}

// Commands without a second word, such as batch, have an empty name and are known by their service
// alone.
std::string command_name(const command &c) {
    return *c.name ? std::string(c.service) + " " + c.name : std::string(c.service);
}

// Compares entry by entry, not by substring. For "batch, identify" and the command identify, the
// first pass compares "batch" and drops it with its separator, the second compares "identify",
// finds no comma left and would then end the loop.
bool takes(const command &c, const option_def &opt) {
    if (!opt.commands) return true;
    std::string name = command_name(c);
    for (std::string_view list = opt.commands; !list.empty();) {
        size_t comma = list.find(", ");
        if (list.substr(0, comma) == name) return true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
    }
    return false;
}

// Names must match in full; abbreviations are not accepted. The caller has already cut off any
// "=value".
const option_def *find_option(std::string_view name) {
    if (name == "-h") name = "--help";
    for (const option_def &opt : k_options)
        if (name == opt.name) return &opt;
    return nullptr;
}

// A whole number in [lo, hi]; false for anything else (signs, spaces, junk).
bool to_number(const char *s, long long lo, long long hi, long long *out) {
    // strtoll would skip leading blanks and accept a plus sign, so the first character is checked
    // beforehand. A minus gets through: "-5" is read as a number and left to the range check.
    if (!s || !*s || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) return false;
    char *end = nullptr;
    // strtoll reports overflow only through errno and leaves it alone on success, so an old ERANGE
    // has to be cleared first.
    errno = 0;
    long long v = strtoll(s, &end, 10);
    if (*end || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Expects a value outside the range. With bounds 1 to 64 the text names both; with 1 to INT_MAX, 0
// gives "must be 1 or more" and 3000000000 gives "is too large".
std::string range_text(const char *what, long long value, long long min, long long max) {
    if (max < INT_MAX) return format("%s must be %lld to %lld", what, min, max);
    if (value < min) return format("%s must be %lld or more", what, min);
    return format("%s is too large", what);
}

// A number's words: "'abc' is not a number", or its range.
bool check_number(const char *what, const char *value, long long min, long long max, long long *out,
                  std::string *error) {
    // Parsed first against the full width of long long, so that junk and a number outside the
    // range get different messages. The result is written only on success.
    long long any = 0;
    if (!to_number(value, LLONG_MIN, LLONG_MAX, &any)) {
        *error = format("%s: '%s' is not a number", what, printable(value).c_str());
        return false;
    }
    if (any < min || any > max) {
        *error = range_text(what, any, min, max);
        return false;
    }
    *out = any;
    return true;
}


// Guards the User-Agent value, where a line break would end the header and begin another. The cast
// matters where char is signed: bytes of UTF-8 text would otherwise be negative and count as below
// 0x20.
bool has_control(const char *s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
    return false;
}

// A null name, from a line with one word, matches nothing.
const command *find_command(const char *service, const char *name) {
    for (size_t i = 0; i < k_command_count; ++i) {
        const command &c = k_commands[i];
        if (strcmp(c.service, service) == 0 && name && strcmp(c.name, name) == 0) return &c;
    }
    return nullptr;
}

bool is_service(const char *word) {
    for (size_t i = 0; i < k_command_count; ++i)
        if (strcmp(k_commands[i].service, word) == 0) return true;
    return false;
}

// Argument i's word in the command's usage: "<imdb-id>", "<season>", "<field>".
std::string arg_name(const command &c, size_t i) {
    // Skips i blank-separated words. For "<id> <season>" and i = 1 this leaves "<season>"; when
    // the usage has fewer words the result is empty.
    std::string_view usage = c.usage;
    for (size_t k = 0; k < i && !usage.empty(); ++k) {
        size_t blank = usage.find(' ');
        usage = blank == std::string_view::npos ? std::string_view() : usage.substr(blank + 1);
    }
    std::string name(usage.substr(0, usage.find(' ')));
    // A repeatable argument is written with trailing dots, which do not belong in a message about
    // one value.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0) name.resize(name.size() - 3);
    return name;
}

// The command's arguments in the tool's words, before the library sees them.
bool check_args(const command &c, const options &o, std::string *error) {
    // iTunes ids are 64-bit; TMDb ids and season numbers are ints.
    const long long max = strcmp(c.service, "itunes") == 0 ? LLONG_MAX : INT_MAX;
    // Stops at the first bad argument, so the error names the leftmost one.
    for (size_t i = 0; i < o.args.size(); ++i) {
        // From the third argument on, the usage's second word is the name, since a repeated
        // argument has no word of its own.
        std::string name = arg_name(c, i < 2 ? i : 1);
        long long n = 0;
        // Bit i of number_args marks argument i as a number: the value 2, binary 10, means that
        // only the second one is. Ids and seasons start at 1, so 0 and negatives are refused here.
        if (c.number_args >> i & 1) {
            if (!check_number(name.c_str(), o.args[i], 1, max, &n, error)) return false;
        } else if (!*o.args[i]) {
            *error = format("%s must not be empty", name.c_str());
            return false;
        }
    }
    // Reads o.args[0] unchecked, so it relies on parse_words having compared the argument count
    // with min_args first.
    if (strcmp(c.name, "discover") == 0 && strcmp(o.args[0], "movie") != 0 && strcmp(o.args[0], "tv") != 0) {
        *error = format("discover takes movie or tv, not '%s'", printable(o.args[0]).c_str());
        return false;
    }
    // The option table can tie --adult to a command but not to an argument, so this finer rule
    // stands here.
    if (strcmp(c.name, "discover") == 0 && o.adult && strcmp(o.args[0], "movie") == 0) {
        *error = "--adult applies to tmdb discover tv only";
        return false;
    }
    return true;
}

void print_option(FILE *out, const option_def &opt) {
    std::string left = opt.value ? std::string(opt.name) + " " + opt.value : opt.name;
    std::string_view help = opt.help;
    // The first pass always runs, which prints the option's name even if its help were empty.
    // Later passes leave the left column blank.
    for (bool first = true; first || !help.empty(); first = false) {
        size_t nl = help.find('\n');
        std::string_view line = help.substr(0, nl);
        // The precision is needed because line is a view into the whole help text and has no null
        // at its own end.
        fprintf(out, "  %-20s %.*s\n", first ? left.c_str() : "", static_cast<int>(line.size()), line.data());
        help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
    }
}

void print_command_line(FILE *out, const command &c) {
    fprintf(out, "  %-20s %-22s %s\n", command_name(c).c_str(), c.usage, c.summary);
}

}  // namespace

bool override_ok(std::string_view mapping) {
    // Splits at the first "=", so any later one belongs to TO.
    size_t eq = mapping.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view from = mapping.substr(0, eq), to = mapping.substr(eq + 1);
    auto base = [](std::string_view url, std::string_view scheme) {
        return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme;
    };
    return base(from, "https://") && (base(to, "https://") || base(to, "http://"));
}

// A null result has two meanings. With an error text the words were wrong; with an empty one there
// was no command to run, and the caller decides from o, for example by service_only. On failure o
// keeps what was stored before the bad word.
const command *parse_words(const std::vector<const char *> &argv, parse_scope scope, options &o,
                           std::string *error) {
    error->clear();
    std::vector<const char *> words;
    // Holds each option as often as it was given, for the checks that have to wait until all words
    // are read or the command is known.
    std::vector<const option_def *> given;
    const size_t argc = argv.size();
    for (size_t i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // Everything after "--" is a plain word, which is how an argument that starts with a dash,
        // such as a file name, gets through.
        if (strcmp(a, "--") == 0) {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
            break;
        }
        // "-5" is a (wrong) number, not an option: the argument's check names it.
        if (a[0] != '-' || a[1] == '\0' || isdigit(static_cast<unsigned char>(a[1]))) {
            words.push_back(a);
            continue;
        }
        // --name=value or --name value; the value never shows in a message
        // about the name, since it may be a key.
        std::string_view word = a;
        // Only the first "=" separates, so --override=A=B keeps A=B as its value.
        size_t eq = word.find('=');
        std::string name(word.substr(0, eq));
        const option_def *opt = find_option(name);
        if (!opt) {
            *error = format("unknown option %s (see lvmeta --help)", printable(name).c_str());
            return nullptr;
        }
        // Refused before its value is looked at, so a batch line gets this message even when the
        // value is bad too.
        if (scope == SCOPE_BATCH_LINE && opt->scope == FOR_RUN) {
            *error = format("%s applies to the whole batch: give it before 'batch'", opt->name);
            return nullptr;
        }
        given.push_back(opt);
        if (opt->kind == OPT_FLAG) {
            if (eq != std::string_view::npos) {
                *error = format("%s takes no value", opt->name);
                return nullptr;
            }
            o.*opt->flag = true;
            continue;
        }
        const char *value;
        // With "=" the value may be empty: --lang= stores an empty text.
        if (eq != std::string_view::npos) {
            value = a + eq + 1;
        } else if (i + 1 < argc) {
            // The next word is taken whatever it looks like. Thus --year -5 reaches the number
            // check and is answered with the range 1 to 9999.
            value = argv[++i];
        } else {
            *error = format("%s needs a value (%s)", opt->name, opt->value);
            return nullptr;
        }
        switch (opt->kind) {
        case OPT_NUMBER: {
            long long n = 0;
            if (!check_number(opt->name, value, opt->min, opt->max, &n, error)) return nullptr;
            // The cast loses nothing, as each number option's bounds in the table fit an int.
            o.*opt->number = static_cast<int>(n);
            break;
        }
        // A repeated text option keeps its last value, while a list option below collects every
        // one.
        case OPT_TEXT: o.*opt->text = value; break;
        case OPT_LIST: (o.*opt->list).push_back(value); break;
        case OPT_FLAG: break;
        }
    }

    // Tells whether an option was written at all, which its stored value alone might not show.
    auto was_given = [&](const char *name) {
        for (const option_def *s : given)
            if (strcmp(s->name, name) == 0) return true;
        return false;
    };
    for (const auto &conflict : k_conflicts) {
        if (was_given(conflict.first) && was_given(conflict.second)) {
            *error = format("%s and %s contradict each other", conflict.first, conflict.second);
            return nullptr;
        }
    }
    for (const char *mapping : o.overrides) {
        if (!override_ok(mapping)) {
            *error = format("bad --override '%s' (want https://host=http://host:port)", printable(mapping).c_str());
            return nullptr;
        }
    }
    if (o.user_agent && has_control(o.user_agent)) {
        *error = "--user-agent must not hold control characters";
        return nullptr;
    }
    // Tested during parsing, so that an unreadable file is reported under the option's name before
    // any request is made.
    if (o.ca_file && access(o.ca_file, R_OK) != 0) {
        *error = format("cannot read --ca-file %s: %s", printable(o.ca_file).c_str(), strerror(errno));
        return nullptr;
    }
    // Options alone, such as --version, are no error: null goes back with the error text still
    // empty.
    if (words.empty()) return nullptr;

    const command *c = nullptr;
    size_t first_arg = 1;
    // The tool's own commands are one word, so their arguments start at words[1]; service commands
    // take two words and set first_arg to 2.
    for (const command *own : k_own_commands)
        if (strcmp(words[0], own->service) == 0) c = own;
    // Batch has a message of its own; the other own commands share the one below.
    if (c == &k_batch && scope == SCOPE_BATCH_LINE) {
        *error = "a batch line cannot run a batch";
        return nullptr;
    }
    if (c && scope == SCOPE_BATCH_LINE) {
        *error = format("a batch line cannot run '%s'", c->service);
        return nullptr;
    }
    if (!c) {
        // A service without a command, as in "lvmeta tmdb", is noted for the caller instead of
        // being refused.
        if (words.size() == 1 && is_service(words[0])) {
            o.service_only = words[0];
            return nullptr;
        }
        c = find_command(words[0], words.size() > 1 ? words[1] : nullptr);
        if (!c) {
            std::string what = printable(words[0]);
            if (words.size() > 1 && is_service(words[0]))
                *error = format("unknown command '%s %s' (lvmeta %s --help lists them)", what.c_str(),
                                printable(words[1]).c_str(), what.c_str());
            else
                *error = format("unknown command '%s' (see lvmeta --help)", what.c_str());
            return nullptr;
        }
        first_arg = 2;
    }
    // Returned before the option and argument checks, so "tmdb tv --help" works without the id the
    // command needs.
    if (o.help) return c;
    // A batch takes every line's options as defaults; anything else only its own.
    if (c != &k_batch) {
        // Done after the loop because options may come before the command's name.
        for (const option_def *opt : given) {
            if (!takes(*c, *opt)) {
                *error = format("%s does not take %s (lvmeta %s --help lists its options)",
                                command_name(*c).c_str(), opt->name, command_name(*c).c_str());
                return nullptr;
            }
        }
    }
    // Must precede check_args, which reads the arguments from o.
    o.args.assign(words.begin() + static_cast<long>(first_arg), words.end());
    int n = static_cast<int>(o.args.size());
    // The count is settled before any argument is read. Too many or too few are answered with both
    // numbers and the usage; none at all, where some are needed, gets the usage alone.
    if (n < c->min_args || n > c->max_args) {
        std::string usage = format("usage: lvmeta [options] %s%s%s", command_name(*c).c_str(),
                                   *c->usage ? " " : "", c->usage);
        if (n > c->max_args)
            *error = format("%s takes %s, not %d (%s)", command_name(*c).c_str(),
                            c->max_args == 0 ? "no arguments" : count_of(c->max_args, "argument", "arguments").c_str(),
                            n, usage.c_str());
        else if (n == 0 && c->min_args > 0) *error = usage;
        else
            *error = format("%s needs %s, not %d (%s)", command_name(*c).c_str(),
                            count_of(c->min_args, "argument", "arguments").c_str(), n, usage.c_str());
        return nullptr;
    }
    // Only commands with start set have their arguments checked here.
    if (c->start && !check_args(*c, o, error)) return nullptr;
    return c;
}

// print_usage takes entry 7 as the last one when it leaves out the comma, so a new entry means
// changing that index along with the size.
const exit_meaning k_exit_meanings[8] = {
    {EXIT_OK, "ok"},
    {EXIT_ARGUMENT, "bad arguments or settings (options, configuration, key files)"},
    {EXIT_KEY, "missing or rejected key"},
    {EXIT_NETWORK, "network"},
    {EXIT_SERVICE, "service error"},
    {EXIT_NOT_FOUND, "not found (offline: no bundled answer)"},
    {EXIT_LINES_FAILED, "a batch command failed"},
    {EXIT_INTERNAL, "anything else (a failed write included)"},
};

std::vector<option_doc> option_docs() {
    std::vector<option_doc> out;
    // The last field is true when the value's placeholder is exactly "PATH", so renaming a
    // placeholder changes more than the help text. Flags have no value, hence the null test before
    // strcmp.
    for (const option_def &opt : k_options)
        out.push_back({opt.name, opt.value, opt.commands, opt.help, opt.value && strcmp(opt.value, "PATH") == 0});
    return out;
}

void print_usage(FILE *out) {
    fprintf(out,
            "usage: lvmeta [options] <service> <command> [arguments]\n"
            "       lvmeta [options] batch [FILE]\n"
            "       lvmeta [options] parse NAME...\n"
            "       lvmeta [options] identify NAME...|FOLDER|-\n"
            "\n"
            "Film, TV and podcast metadata from TMDb, OMDb and the iTunes Search API.\n"
            "Without keys (TMDB_API_KEY, OMDB_API_KEY or the configuration file) lvmeta\n"
            "answers offline from bundled sample answers (lvmeta samples lists them);\n"
            "--online, or online = true in the configuration file, asks the services\n"
            "(iTunes needs no key).\n\ncommands:\n");
    for (size_t i = 0; i < k_command_count; ++i) print_command_line(out, k_commands[i]);
    for (const command *own : k_own_commands) print_command_line(out, *own);
    fprintf(out, "\noptions:\n");
    std::string own_options;
    // Options every command takes are printed in full. The others are only gathered by name for
    // the line below and described in their command's help.
    for (const option_def &opt : k_options) {
        if (!opt.commands) print_option(out, opt);
        else if (own_options.find(opt.name) == std::string::npos) own_options += std::string(" ") + opt.name;
    }
    fprintf(out, "\noptions of some commands (see the command's --help):\n %s\n\nexit status:", own_options.c_str());
    // The length of "exit status:", which is already on the line.
    size_t column = 12;
    for (const exit_meaning &e : k_exit_meanings) {
        std::string item = " " + std::to_string(e.status) + " " + e.meaning + (&e == &k_exit_meanings[7] ? "" : ",");
        // Wraps before an item would pass column 78. At column 70, an item of 9 characters would
        // end at 79, so it moves to a new line, loses its leading blank and counts as 8.
        if (column + item.size() > 78) {
            fprintf(out, "\n");
            item.erase(0, 1);
            column = 0;
        }
        fprintf(out, "%s", item.c_str());
        column += item.size();
    }
    fprintf(out, "\n");
}

void print_service_help(FILE *out, const char *service) {
    fprintf(out, "usage: lvmeta [options] %s <command> [arguments]\n\ncommands:\n", service);
    for (size_t i = 0; i < k_command_count; ++i)
        if (strcmp(k_commands[i].service, service) == 0) print_command_line(out, k_commands[i]);
    fprintf(out, "\nlvmeta %s <command> --help shows one command, lvmeta --help the options.\n", service);
}

void print_command_options(FILE *out, const command &c) {
    bool any = false;
    for (const option_def &opt : k_options) {
        // Options that every command takes are left out; print_command_help refers to the general
        // help for them.
        if (!opt.commands || !takes(c, opt)) continue;
        // The heading waits for the first match, so a command without options of its own prints
        // nothing.
        if (!any) fprintf(out, "\noptions:\n");
        any = true;
        print_option(out, opt);
    }
}

void print_command_help(const command &c) {
    std::string summary = c.summary;
    // The cast is required: toupper is undefined for a negative char other than EOF.
    if (!summary.empty()) summary[0] = static_cast<char>(toupper(static_cast<unsigned char>(summary[0])));
    // Adds the closing period itself, so summaries in the command table should not end with one.
    printf("usage: lvmeta [options] %s %s\n\n%s.\n", command_name(c).c_str(), c.usage, summary.c_str());
    print_command_options(stdout, c);
    printf("\nSee lvmeta --help for the options every command takes.\n");
}
