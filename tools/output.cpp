// What a command prints: aligned tables by display width, with outside text
// made printable, or JSON documents of the schema in docs/json.md.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli.h"
#include "details.h"
#include "display.h"
#include "outside_text.h"

namespace {

// The version of the JSON documents' layout; docs/json.md describes it.
constexpr int k_json_schema_version = 1;

// The terminal's width in columns; 0 when standard output is no terminal,
// and tables print whole texts.
size_t g_table_width = 0;

// Ratings come in hundredths of a point out of ten, negative when unknown. The second decimal is
// cut, not rounded: 760 and 769 both give "7.6/10", and 1000 gives "10.0/10".
std::string rating_text(int permille) {
    if (permille < 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "%d.%d/10", permille / 100, permille / 10 % 10);
    return text;
}

std::string or_dash(const std::string &s) { return s.empty() ? "-" : s; }

std::string number_or_dash(long long n) { return n < 0 ? "-" : std::to_string(n); }

// A cell as the terminal gets it: printable, and clipped when stdout is one.
std::string cell(const std::string &s, size_t max) { return g_table_width ? clip(s, max) : printable(s); }

// How a table gives way on a narrow terminal: steps taken in order until it
// fits, each shrinking a column down to `least` columns, or dropping it
// (least 0). Columns are named by their place before anything is dropped.
struct fit_step {
    size_t column, least;
};
struct table_fit {
    // Whether the first line holds headings. Without them every line is data, so no idle column is
    // dropped and no heading limits how far a column may shrink.
    bool header = true;
    std::vector<fit_step> steps;
};

void drop_column(std::vector<std::vector<std::string>> &cells, size_t column) {
    for (auto &line : cells)
        if (column < line.size()) line.erase(line.begin() + static_cast<long>(column));
}

// Drops the columns a reader learns nothing from: all "-", or the same
// values as a column before them. Returns each kept column's first index.
std::vector<size_t> drop_idle_columns(std::vector<std::vector<std::string>> &cells) {
    // The first line sets the column count; the loops below index each other line by it, so all
    // lines need the same length.
    size_t n = cells.empty() ? 0 : cells[0].size();
    std::vector<size_t> kept;
    for (size_t c = 0; c < n; ++c) kept.push_back(c);
    auto same = [&](size_t a, size_t b) {
        for (size_t r = 1; r < cells.size(); ++r)
            if (cells[r][a] != cells[r][b]) return false;
        return true;
    };
    // Goes from right to left, so that removing column c leaves the places of those still to be
    // checked unchanged. It also means that of two equal columns the left one stays.
    for (size_t c = n; c-- > 0;) {
        bool empty = true;
        for (size_t r = 1; r < cells.size(); ++r) empty = empty && cells[r][c] == "-";
        bool repeated = false;
        for (size_t before = 0; before < c && !repeated; ++before) repeated = same(before, c);
        // With headings alone both tests would hold for want of a value to contradict them, and
        // the headings would vanish; hence at least one data line is required.
        if (cells.size() > 1 && (empty || repeated)) {
            drop_column(cells, c);
            kept.erase(kept.begin() + static_cast<long>(c));
        }
    }
    return kept;
}

// The widest cell of each column, headings included, in display columns rather than bytes.
std::vector<size_t> column_widths(const std::vector<std::vector<std::string>> &cells) {
    std::vector<size_t> widths;
    for (const auto &line : cells)
        for (size_t c = 0; c < line.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], display_width(line[c]));
        }
    return widths;
}

// Adds the two blanks print_table puts between columns: widths 10, 4 and 6 make 20 + 2 * 2 = 24.
size_t table_width(const std::vector<size_t> &widths) {
    size_t total = 0;
    for (size_t w : widths) total += w;
    return total + (widths.empty() ? 0 : 2 * (widths.size() - 1));
}

// On a terminal: idle columns dropped, then the steps of `fit` taken until
// the table fits the terminal's width.
void fit_table(std::vector<std::vector<std::string>> &cells, const table_fit &fit) {
    // kept[i] is the original place of the column now at i. The steps name original places, so
    // this list has to shrink together with the cells.
    std::vector<size_t> kept;
    if (fit.header) kept = drop_idle_columns(cells);
    else if (!cells.empty())
        for (size_t c = 0; c < cells[0].size(); ++c) kept.push_back(c);
    // Finds where an original column stands now. For a dropped one it returns the column count,
    // which the range check in the loop below skips.
    auto now = [&](size_t original) {
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i] == original) return i;
        return kept.size();
    };
    // The steps only change these planned widths; the cells stay whole until the end, so that the
    // widths can be worked out afresh after a column is dropped.
    std::vector<size_t> widths = column_widths(cells);
    for (size_t i = 0; i < fit.steps.size() && table_width(widths) > g_table_width; ++i) {
        size_t c = now(fit.steps[i].column), least = fit.steps[i].least;
        if (c >= widths.size()) continue;
        if (least == 0) {
            // A dropped column gives its room back: the steps start again
            // from whole widths.
            drop_column(cells, c);
            kept.erase(kept.begin() + static_cast<long>(c));
            widths = column_widths(cells);
            // The loop's ++i wraps this back to 0. The restarts come to an end because each one
            // has removed a column, and the step that dropped it is skipped from then on.
            i = static_cast<size_t>(-1);
            continue;
        }
        // A heading is never cut: a column headed "RATING" keeps at least 6 columns even if its
        // step asks for less.
        least = std::max(least, fit.header ? display_width(cells[0][c]) : size_t(0));
        // Takes no more than the table is too wide by, and no more than the column can give. With
        // width 42, least 24 and a limit of 80, a table of 90 brings the column to 32, while one
        // of 110 brings it to 24 and leaves the rest to the next steps.
        if (widths[c] > least) widths[c] -= std::min(widths[c] - least, table_width(widths) - g_table_width);
    }
    // Now the plan is carried out on the cells. If the steps ran out before the table fitted, it
    // stays wider than the terminal.
    for (auto &line : cells)
        for (size_t c = 0; c < line.size(); ++c)
            if (display_width(line[c]) > widths[c]) line[c] = clip(line[c], widths[c]);
}

// Takes the cells by value because fitting drops columns and clips texts in them. Off a terminal
// the table is printed whole.
void print_table(std::vector<std::vector<std::string>> cells, const table_fit &fit = {}) {
    if (g_table_width) fit_table(cells, fit);
    // Measured again after fitting, as a clipped column may have become narrower than planned.
    std::vector<size_t> widths = column_widths(cells);
    for (const auto &line : cells) {
        std::string out;
        for (size_t c = 0; c < line.size(); ++c) {
            out += line[c];
            // Pads by display width, since std::string's size counts bytes and would misalign
            // accented or double-width text. The last cell gets no padding.
            if (c + 1 < line.size()) out += std::string(widths[c] - display_width(line[c]) + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        printf("%s\n", out.c_str());
    }
}

void print_rows(const std::vector<row> &rows) {
    if (rows.empty()) {
        printf("no results\n");
        return;
    }
    // One row with a feed address turns the last column into FEED for the whole table; rows
    // without one then show "-", even if they have a poster.
    bool feeds = false;
    for (const row &r : rows) feeds = feeds || !r.feed_url.empty();
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"TITLE", "YEAR", "TYPE", "RATING", "ID", "IMDB", feeds ? "FEED" : "POSTER"});
    for (const row &r : rows)
        cells.push_back({cell(r.title.empty() ? "(untitled)" : r.title, 42), number_or_dash(r.year),
                         cell(or_dash(r.media_type), 12), rating_text(r.rating), cell(or_dash(r.id), 24),
                         cell(or_dash(r.imdb_id), 12), printable(or_dash(feeds ? r.feed_url : r.poster_url))});
    // The title gives way first, then the address; then the address goes,
    // and the title, type and id give way further.
    print_table(cells, {true, {{0, 24}, {6, 24}, {6, 0}, {0, 12}, {2, 6}, {4, 8}, {0, 6}}});
}

// A season of 0 or less is printed as "the season", and the total is left out unless positive.
// With season 2 of 5 and 10 episodes the line reads "season 2 of 5, 10 episodes".
void print_episodes(const outcome &out) {
    std::string season = out.season > 0 ? "season " + std::to_string(out.season) : "the season";
    if (out.total_seasons > 0) season += " of " + std::to_string(out.total_seasons);
    printf("\n%s, %s\n", season.c_str(), count_of(static_cast<long long>(out.episodes.size()), "episode", "episodes").c_str());
    if (out.episodes.empty()) return;
    std::vector<std::vector<std::string>> cells = {{"EPISODE", "TITLE", "RELEASED", "RATING", "IMDB"}};
    for (const episode &e : out.episodes)
        cells.push_back({number_or_dash(e.number), cell(or_dash(e.title), 42), cell(or_dash(e.released), 12),
                         rating_text(e.rating), cell(or_dash(e.imdb_id), 12)});
    // The title shrinks to 20 first; if that is not enough, the IMDB column goes and the title
    // starts again from its whole width, then may shrink to 8.
    print_table(cells, {true, {{1, 20}, {4, 0}, {1, 8}}});
}

// Writes an empty text as null, so the member is present either way. The value is copied into the
// document but the key is not, so keys have to outlive it, as string literals do.
void add_text(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const std::string &s) {
    if (s.empty()) yyjson_mut_obj_add_null(doc, obj, key);
    else yyjson_mut_obj_add_strncpy(doc, obj, key, s.data(), s.size());
}

// Negative numbers mean unknown in these records and become null; 0 is a real value and is
// written.
void add_int(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, long long n) {
    if (n < 0) yyjson_mut_obj_add_null(doc, obj, key);
    else yyjson_mut_obj_add_sint(doc, obj, key, n);
}

// A value in tenths or thousandths as a decimal number: 7.6, not 760.
void add_scaled(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, long long n, int per_unit) {
    // The cast makes this a floating-point division; in integers 760 / 100 would lose the .6.
    if (n < 0) yyjson_mut_obj_add_null(doc, obj, key);
    else yyjson_mut_obj_add_real(doc, obj, key, static_cast<double>(n) / per_unit);
}

}  // namespace

// Takes effect for tables printed afterwards. It also decides whether cells are clipped when
// built, so it has to be set before the rows are turned into cells.
void set_table_width(size_t columns) { g_table_width = columns; }

// The bits of c.show choose the sections, which come out in the order below whatever the command.
// Results go to stdout and warnings to notes, so a caller can keep the two apart.
void print_outcome(const command &c, const outcome &out, FILE *notes) {
    if (c.show & SHOW_ROWS) print_rows(out.rows);
    if (c.show & SHOW_PAGING)
        printf("\npage %d of %d, %s\n", out.page, out.total_pages,
               count_of(out.total_results, "result", "results").c_str());
    if (c.show & SHOW_SEASONS) {
        printf("\n%s\n", count_of(static_cast<long long>(out.seasons.size()), "season", "seasons").c_str());
        std::vector<std::vector<std::string>> cells = {{"SEASON", "POSTER"}};
        for (const auto &s : out.seasons)
            cells.push_back({s.first == 0 ? "0 (specials)" : std::to_string(s.first), printable(or_dash(s.second))});
        if (!out.seasons.empty()) print_table(cells, {true, {{1, 12}}});
        // Tests for negative, not for 0, because season 0 holds the specials and may well contain
        // the last aired episode.
        if (out.last_season >= 0)
            printf("last aired episode: season %d, episode %d\n", out.last_season, out.last_episode);
        else
            printf("last aired episode: none\n");
    }
    if (c.show & SHOW_EPISODES) print_episodes(out);
    if (c.show & SHOW_RUNTIME_VOTES) {
        if (c.show & SHOW_ROWS) printf("\n");
        // The commands votes and runtime share one flag, so the name decides: each prints its own
        // line only, and other commands with the flag print both. The "unknown" format has no
        // place for the number, and printf ignores the surplus argument.
        if (strcmp(c.name, "votes") != 0)
            printf(out.runtime >= 0 ? "runtime: %d min\n" : "runtime: unknown\n", out.runtime);
        if (strcmp(c.name, "runtime") != 0) {
            // A flag of its own tells an unknown count from 0 votes, as the unsigned number has no
            // negative value to spare.
            if (out.has_votes) printf("votes: %llu\n", out.votes);
            else printf("votes: unknown\n");
        }
    }
    if (c.show & SHOW_FIELDS) {
        std::vector<std::vector<std::string>> cells;
        // Empty values show as "-" here too. As the table is declared without headings, such a
        // column is kept even when every value is missing.
        for (const auto &f : out.fields) cells.push_back({printable(f.first) + ":", printable(or_dash(f.second))});
        print_table(cells, {false, {{1, 12}}});
    }
    for (const std::string &w : out.warnings) fprintf(notes, "warning: %s\n", printable(w).c_str());
}

// The service and command names are stored as pointers, not copied, so they have to stay valid
// until the document is written.
void add_json_header(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c) {
    yyjson_mut_obj_add_int(doc, root, "schema_version", k_json_schema_version);
    yyjson_mut_obj_add_str(doc, root, "service", c.service);
    yyjson_mut_obj_add_str(doc, root, "command", c.name);
}

// The array is added even when there are no warnings, so a reader finds the member in any case.
void add_json_warnings(yyjson_mut_doc *doc, yyjson_mut_val *root, const std::vector<std::string> &warnings) {
    yyjson_mut_val *arr = yyjson_mut_obj_add_arr(doc, root, "warnings");
    for (const std::string &w : warnings) yyjson_mut_arr_add_strncpy(doc, arr, w.data(), w.size());
}

// Fills a root object made by the caller, with the same sections as print_outcome but whole texts.
// Which members appear depends on c.show alone; missing values become null instead of being left
// out.
void add_json_members(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c, const outcome &out) {
    add_json_header(doc, root, c);
    if (c.show & SHOW_ROWS) {
        yyjson_mut_val *rows = yyjson_mut_obj_add_arr(doc, root, "results");
        for (const row &r : out.rows) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, rows);
            const std::pair<const char *, const std::string *> texts[] = {
                {"source", &r.source},       {"id", &r.id},
                {"imdb_id", &r.imdb_id},     {"title", &r.title},
                {"original_title", &r.original_title}, {"overview", &r.overview},
                {"media_type", &r.media_type},
            };
            for (const auto &t : texts) add_text(doc, o, t.first, *t.second);
            add_int(doc, o, "year", r.year);
            // Ratings are held in hundredths and popularity in tenths, hence the two divisors: a
            // rating of 760 becomes 7.6 and a popularity of 123 becomes 12.3.
            add_scaled(doc, o, "rating", r.rating, 100);
            add_scaled(doc, o, "popularity", r.popularity, 10);
            const std::pair<const char *, const std::string *> links[] = {
                {"poster_path", &r.poster}, {"poster_url", &r.poster_url},
                {"backdrop_path", &r.backdrop}, {"feed_url", &r.feed_url},
            };
            for (const auto &t : links) add_text(doc, o, t.first, *t.second);
        }
    }
    if (c.show & SHOW_PAGING) {
        yyjson_mut_obj_add_int(doc, root, "page", out.page);
        yyjson_mut_obj_add_int(doc, root, "total_pages", out.total_pages);
        yyjson_mut_obj_add_int(doc, root, "total_results", out.total_results);
    }
    if (c.show & SHOW_SEASONS) {
        yyjson_mut_val *seasons = yyjson_mut_obj_add_arr(doc, root, "seasons");
        for (const auto &s : out.seasons) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, seasons);
            yyjson_mut_obj_add_int(doc, o, "number", s.first);
            add_text(doc, o, "poster_url", s.second);
        }
        // The member is null when no episode has aired, and otherwise an object; season 0 counts
        // as a season.
        if (out.last_season < 0) {
            yyjson_mut_obj_add_null(doc, root, "last_episode");
        } else {
            yyjson_mut_val *last = yyjson_mut_obj_add_obj(doc, root, "last_episode");
            yyjson_mut_obj_add_int(doc, last, "season", out.last_season);
            add_int(doc, last, "episode", out.last_episode);
        }
    }
    if (c.show & SHOW_EPISODES) {
        add_int(doc, root, "season", out.season);
        add_int(doc, root, "total_seasons", out.total_seasons);
        yyjson_mut_val *episodes = yyjson_mut_obj_add_arr(doc, root, "episodes");
        for (const episode &e : out.episodes) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, episodes);
            add_int(doc, o, "episode", e.number);
            add_text(doc, o, "title", e.title);
            add_text(doc, o, "released", e.released);
            add_scaled(doc, o, "rating", e.rating, 100);
            add_text(doc, o, "imdb_id", e.imdb_id);
        }
    }
    if (c.show & SHOW_RUNTIME_VOTES) {
        add_int(doc, root, "runtime_minutes", out.runtime);
        if (out.has_votes) yyjson_mut_obj_add_uint(doc, root, "votes", out.votes);
        else yyjson_mut_obj_add_null(doc, root, "votes");
    }
    if (c.show & SHOW_FIELDS) {
        yyjson_mut_val *fields = yyjson_mut_obj_add_obj(doc, root, "fields");
        for (const auto &f : out.fields) {
            // These names come from the outcome, not from literals, so the key is copied as well;
            // the outcome is gone by the time the document is written.
            yyjson_mut_val *key = yyjson_mut_strncpy(doc, f.first.data(), f.first.size());
            yyjson_mut_val *value = f.second.empty() ? yyjson_mut_null(doc)
                                                     : yyjson_mut_strncpy(doc, f.second.data(), f.second.size());
            yyjson_mut_obj_add(fields, key, value);
        }
    }
    add_json_warnings(doc, root, out.warnings);
}

// A command with SHOW_DETAILS is printed straight from the library's result, and its other show
// bits are not looked at here. The rest first go through read_outcome.
void print_result(const command &c, const options &o, lvmeta_client *client, const lvmeta_result *r,
                  FILE *notes) {
    if (!(c.show & SHOW_DETAILS)) {
        print_outcome(c, read_outcome(c, o, client, r), notes);
        return;
    }
    print_details(c, client, r);
    for (const std::string &w : result_warnings(r)) fprintf(notes, "warning: %s\n", shown(w).c_str());
}

// The outcome is a temporary that ends with its statement, while the document is written later.
// This works because the texts taken from it are copied into the document.
void add_result_json(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c, const options &o,
                     lvmeta_client *client, const lvmeta_result *r) {
    if (c.show & SHOW_DETAILS) add_details_json(doc, root, c, client, r);
    else add_json_members(doc, root, c, read_outcome(c, o, client, r));
}

// Returns false when the document cannot be created or turned into text. Ownership of it passes to
// write_json, so nothing is freed here.
bool print_result_json(const command &c, const options &o, lvmeta_client *client, const lvmeta_result *r) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return false;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    add_result_json(doc, root, c, o, client, r);
    return write_json(doc, false);
}

// Takes ownership of doc and frees it even on failure; the caller must not use it afterwards. The
// document ends with a newline in both forms, so with one_line each takes exactly one line.
bool write_json(yyjson_mut_doc *doc, bool one_line) {
    size_t len = 0;
    char *text = yyjson_mut_write(doc, one_line ? 0 : YYJSON_WRITE_PRETTY_TWO_SPACES, &len);
    // The text is a buffer of its own, so the document can go before the check for failure, which
    // covers both ways out.
    yyjson_mut_doc_free(doc);
    if (!text) return false;
    fwrite(text, 1, len, stdout);
    fputc('\n', stdout);
    // yyjson allocated the text with malloc, as no allocator of its own was passed, so plain free
    // is the match.
    free(text);
    return true;
}
