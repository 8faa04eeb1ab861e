// tmdb movie, tv, season, episode and config: a call's result printed as
// the library gives it (unknown values as "-" in tables and null in JSON,
// never re-derived here).
#include "details.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "cli.h"
#include "display.h"
#include "lvmeta_client.h"
#include "outside_text.h"
#include "yyjson.h"

namespace {

// Numbers as the tool shows them: "-" when unknown.
std::string number_text(long long n) { return n < 0 ? "-" : std::to_string(n); }

// Ratings arrive as thousandths of a ten-point scale, so dividing by 100 gives points: 784 becomes
// 7.84 and prints as "7.8", and 1000 prints as "10.0". A negative value means unknown, while 0 is
// a real value and prints as "0.0".
std::string rating_text(long long permille) {
    if (permille < 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.1f", static_cast<double>(permille) / 100.0);
    return text;
}

// Needs a non-null string, since the first character is read to tell empty from filled. The dash
// it returns for empty text is also the sign by which print_line drops a line.
std::string text_or_dash(const char *s) { return *s ? shown(s) : "-"; }

// Outside text clipped for a table, keys masked.
std::string clipped(const char *s, size_t max) { return clip(masked(s), max); }

// Copies the library's C string into a std::string and hands the original back to lvmeta_free, so
// callers own nothing. When no URL can be made the result is empty, which json::text then writes
// as null.
std::string image_url(lvmeta_client *c, lvmeta_image_kind kind, const char *path, int width) {
    char *url = lvmeta_client_image_url(c, kind, path, width);
    std::string out = url ? url : "";
    lvmeta_free(url);
    return out;
}

// ---- JSON ------------------------------------------------------------------

struct json {
    // Borrowed, not owned: the caller keeps the document alive and frees it. yyjson stores the key
    // pointers given to the obj_add calls without copying them, so each key has to outlive the
    // document; string literals do.
    yyjson_mut_doc *doc;
    // Outside text, with the keys in use masked.
    void text(yyjson_mut_val *o, const char *key, std::string_view s) {
        // Empty stands for unknown, so it becomes null and never "". Callers lean on this by
        // passing "" when they have no URL or id to give.
        if (s.empty()) {
            yyjson_mut_obj_add_null(doc, o, key);
            return;
        }
        // The masked copy dies when this method returns, which is why the strncpy variant is used:
        // it copies the bytes into the document.
        std::string m = masked(s);
        yyjson_mut_obj_add_strncpy(doc, o, key, m.data(), m.size());
    }
    // Negative means unknown and becomes null; 0 is a value and stays 0, as for season 0.
    void number(yyjson_mut_val *o, const char *key, long long n) {
        if (n >= 0) yyjson_mut_obj_add_int(doc, o, key, n);
        else yyjson_mut_obj_add_null(doc, o, key);
    }
    // Writes n divided by per as a real number: a rating of 784 with per 100 gives 7.84, a
    // popularity of 12345 with per 10 gives 1234.5. Unlike rating_text it does no rounding to one
    // decimal. The sign is tested before the division, so unknown stays null.
    void scaled(yyjson_mut_val *o, const char *key, long long n, double per) {
        if (n >= 0) yyjson_mut_obj_add_real(doc, o, key, static_cast<double>(n) / per);
        else yyjson_mut_obj_add_null(doc, o, key);
    }
    // Three states in one number: negative is null, 0 is false, anything above is true.
    void boolean(yyjson_mut_val *o, const char *key, long long n) {
        if (n >= 0) yyjson_mut_obj_add_bool(doc, o, key, n != 0);
        else yyjson_mut_obj_add_null(doc, o, key);
    }
};

// The members of details, in one list: each member's field and how it is
// written.
enum class kind { text, number, rating, popularity, boolean, id };
// One row of the table that drives the details object. The loop in add_details reads the field
// through the text or the number accessor according to how, so a wrong kind would ask the library
// for the wrong sort of value.
struct detail_member {
    const char *key;
    lvmeta_detail field;
    kind how;
};
// The order here is the order of the members in the JSON. poster_url, collection and the lists are
// not rows, because add_details derives them or gives them a shape of their own after the loop.
constexpr detail_member k_detail_members[] = {
    {"id", LVMETA_DETAIL_ID, kind::id},
    {"kind", LVMETA_DETAIL_KIND, kind::text},
    {"title", LVMETA_DETAIL_TITLE, kind::text},
    {"original_title", LVMETA_DETAIL_ORIGINAL_TITLE, kind::text},
    {"original_language", LVMETA_DETAIL_ORIGINAL_LANGUAGE, kind::text},
    {"overview", LVMETA_DETAIL_OVERVIEW, kind::text},
    {"tagline", LVMETA_DETAIL_TAGLINE, kind::text},
    {"date", LVMETA_DETAIL_DATE, kind::text},
    {"year", LVMETA_DETAIL_YEAR, kind::number},
    {"last_air_date", LVMETA_DETAIL_LAST_AIR_DATE, kind::text},
    {"status", LVMETA_DETAIL_STATUS, kind::text},
    {"in_production", LVMETA_DETAIL_IN_PRODUCTION, kind::boolean},
    {"imdb_id", LVMETA_DETAIL_IMDB_ID, kind::text},
    {"runtime_minutes", LVMETA_DETAIL_RUNTIME, kind::number},
    {"rating", LVMETA_DETAIL_RATING_PERMILLE, kind::rating},
    {"vote_count", LVMETA_DETAIL_VOTE_COUNT, kind::number},
    {"popularity", LVMETA_DETAIL_POPULARITY_PERMILLE, kind::popularity},
    {"number_of_seasons", LVMETA_DETAIL_SEASON_TOTAL, kind::number},
    {"number_of_episodes", LVMETA_DETAIL_EPISODE_TOTAL, kind::number},
    {"season_number", LVMETA_DETAIL_SEASON_NUMBER, kind::number},
    {"episode_number", LVMETA_DETAIL_EPISODE_NUMBER, kind::number},
    {"poster_path", LVMETA_DETAIL_POSTER_PATH, kind::text},
    {"backdrop_path", LVMETA_DETAIL_BACKDROP_PATH, kind::text},
    {"still_path", LVMETA_DETAIL_STILL_PATH, kind::text},
};

// Writes one episode into o, either number i of the result's list or, with next set, the show's
// upcoming one. In the second case i is ignored, and the caller has to check
// lvmeta_next_episode_known first.
void add_episode(json &j, yyjson_mut_val *o, lvmeta_client *c, const lvmeta_result *r, int i,
                 bool next) {
    // These two lambdas are the only place where the two sources differ; everything below goes
    // through them, so both kinds of episode get the same members.
    auto text = [&](lvmeta_episode_field f) {
        return next ? lvmeta_next_episode_text(r, f) : lvmeta_episode_text(r, i, f);
    };
    auto num = [&](lvmeta_episode_field f) {
        return next ? lvmeta_next_episode_number(r, f) : lvmeta_episode_number(r, i, f);
    };
    j.number(o, "season", num(LVMETA_EPISODE_SEASON));
    j.number(o, "episode", num(LVMETA_EPISODE_NUMBER));
    j.text(o, "name", text(LVMETA_EPISODE_NAME));
    j.text(o, "overview", text(LVMETA_EPISODE_OVERVIEW));
    j.text(o, "air_date", text(LVMETA_EPISODE_AIR_DATE));
    j.number(o, "runtime_minutes", num(LVMETA_EPISODE_RUNTIME));
    j.scaled(o, "rating", num(LVMETA_EPISODE_RATING_PERMILLE), 100);
    j.number(o, "vote_count", num(LVMETA_EPISODE_VOTE_COUNT));
    const char *still = text(LVMETA_EPISODE_STILL_PATH);
    j.text(o, "still_path", still);
    // No path means no URL call, and the "" turns into null. The temporary string made here lives
    // until the call ends, and j.text has copied it by then.
    j.text(o, "still_url", *still ? image_url(c, LVMETA_IMAGE_STILL, still, 300) : "");
}

// Shared by movie, tv, season and episode. Members go out in a fixed order: results (tv only),
// details, credits, then seasons, last_episode and next_episode (tv only), and finally episodes.
// For the other commands the tv members are absent rather than null.
void add_details(json &j, yyjson_mut_val *root, const command &cmd, lvmeta_client *c,
                 const lvmeta_result *r) {
    yyjson_mut_doc *doc = j.doc;
    bool tv = strcmp(cmd.name, "tv") == 0;
    if (tv) {
        // Today's members of the command: the show's row, field by field.
        yyjson_mut_val *rows = yyjson_mut_obj_add_arr(doc, root, "results");
        for (int i = 0; i < lvmeta_row_count(r); ++i) {
            yyjson_mut_val *row = yyjson_mut_arr_add_obj(doc, rows);
            // Walks the field enum by value, which relies on its values running from 0 and on the
            // text fields all coming before LVMETA_FIELD_TEXT_COUNT.
            for (int f = 0; f < LVMETA_FIELD_COUNT; ++f) {
                auto field = static_cast<lvmeta_field>(f);
                const char *key = lvmeta_field_name(field);
                long long n = lvmeta_row_number(r, i, field);
                if (f < LVMETA_FIELD_TEXT_COUNT) j.text(row, key, lvmeta_row_text(r, i, field));
                else if (field == LVMETA_FIELD_RATING_PERMILLE) j.scaled(row, "rating", n, 100);
                else if (field == LVMETA_FIELD_POPULARITY_PERMILLE) j.scaled(row, "popularity", n, 10);
                else j.number(row, key, n);
            }
            const char *poster = lvmeta_row_poster_path(r, i);
            j.text(row, "poster_url", *poster ? image_url(c, LVMETA_IMAGE_POSTER, poster, 500) : "");
        }
    }

    yyjson_mut_val *d = yyjson_mut_obj_add_obj(doc, root, "details");
    for (const detail_member &m : k_detail_members) {
        // Read for every row, but the text case ignores it and uses the text accessor instead.
        long long n = lvmeta_details_number(r, m.field);
        switch (m.how) {
        case kind::text: j.text(d, m.key, lvmeta_details_text(r, m.field)); break;
        case kind::number: j.number(d, m.key, n); break;
        case kind::rating: j.scaled(d, m.key, n, 100); break;
        case kind::popularity: j.scaled(d, m.key, n, 10); break;
        case kind::boolean: j.boolean(d, m.key, n); break;
        // Ids are written as strings, so 603 becomes "603"; an unknown one passes "" and ends as
        // null. The collection and person ids below follow the same rule.
        case kind::id: j.text(d, m.key, n >= 0 ? std::to_string(n) : ""); break;
        }
    }
    const char *poster = lvmeta_details_text(r, LVMETA_DETAIL_POSTER_PATH);
    j.text(d, "poster_url", *poster ? image_url(c, LVMETA_IMAGE_POSTER, poster, 500) : "");
    // Whether there is a collection is decided by its name alone. One with an id but no name is
    // written as null, and one with a name but no id is an object whose id is null.
    if (*lvmeta_details_text(r, LVMETA_DETAIL_COLLECTION_NAME)) {
        yyjson_mut_val *coll = yyjson_mut_obj_add_obj(doc, d, "collection");
        long long id = lvmeta_details_number(r, LVMETA_DETAIL_COLLECTION_ID);
        j.text(coll, "id", id >= 0 ? std::to_string(id) : "");
        j.text(coll, "name", lvmeta_details_text(r, LVMETA_DETAIL_COLLECTION_NAME));
    } else {
        yyjson_mut_obj_add_null(doc, d, "collection");
    }
    // Every list gets its array even when it has no items, so a reader meets [] and not null here.
    for (int l = 0; l < LVMETA_LIST_COUNT; ++l) {
        auto list = static_cast<lvmeta_list>(l);
        yyjson_mut_val *arr = yyjson_mut_obj_add_arr(doc, d, lvmeta_list_name(list));
        // Items skip j.text, so an empty one would stay "" instead of turning into null. The
        // strcpy variant is needed because the masked string is a temporary.
        for (int i = 0; i < lvmeta_details_list_count(r, list); ++i)
            yyjson_mut_arr_add_strcpy(doc, arr, masked(lvmeta_details_list_item(r, list, i)).c_str());
    }

    yyjson_mut_val *credits = yyjson_mut_obj_add_obj(doc, root, "credits");
    j.text(credits, "source", "credits");
    // Cast and crew share one loop and one set of accessors. The role field is written as
    // "character" for cast and "job" for crew; department appears only for crew and order only for
    // cast.
    for (int which : {LVMETA_CAST, LVMETA_CREW}) {
        yyjson_mut_val *arr = yyjson_mut_obj_add_arr(doc, credits, which == LVMETA_CAST ? "cast" : "crew");
        for (int i = 0; i < lvmeta_credit_count(r, which); ++i) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, arr);
            j.text(o, "name", lvmeta_credit_text(r, which, i, LVMETA_CREDIT_NAME));
            j.text(o, which == LVMETA_CAST ? "character" : "job", lvmeta_credit_text(r, which, i, LVMETA_CREDIT_ROLE));
            if (which == LVMETA_CREW) j.text(o, "department", lvmeta_credit_text(r, which, i, LVMETA_CREDIT_DEPARTMENT));
            long long person = lvmeta_credit_number(r, which, i, LVMETA_CREDIT_PERSON_ID);
            j.text(o, "person_id", person >= 0 ? std::to_string(person) : "");
            const char *profile = lvmeta_credit_text(r, which, i, LVMETA_CREDIT_PROFILE_PATH);
            j.text(o, "profile_path", profile);
            j.text(o, "profile_url", *profile ? image_url(c, LVMETA_IMAGE_PROFILE, profile, 185) : "");
            if (which == LVMETA_CAST) j.number(o, "order", lvmeta_credit_number(r, which, i, LVMETA_CREDIT_ORDER));
        }
    }

    // Seasons, last_episode and next_episode belong to a show as a whole, hence the test on the
    // command and not on whether the result happens to hold them.
    if (tv) {
        yyjson_mut_val *seasons = yyjson_mut_obj_add_arr(doc, root, "seasons");
        for (int i = 0; i < lvmeta_details_season_count(r); ++i) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, seasons);
            j.number(o, "number", lvmeta_details_season_number(r, i, LVMETA_SEASON_NUMBER));
            const char *sp = lvmeta_details_season_text(r, i, LVMETA_SEASON_POSTER_PATH);
            j.text(o, "poster_url", *sp ? image_url(c, LVMETA_IMAGE_POSTER, sp, 500) : "");
            j.text(o, "name", lvmeta_details_season_text(r, i, LVMETA_SEASON_NAME));
            j.text(o, "air_date", lvmeta_details_season_text(r, i, LVMETA_SEASON_AIR_DATE));
            j.number(o, "episode_count", lvmeta_details_season_number(r, i, LVMETA_SEASON_EPISODE_COUNT));
        }
        // A negative season marks the last episode as unknown. Season 0 counts as known, so the
        // test has to be below zero and not a plain truth test.
        if (lvmeta_result_last_episode_season(r) < 0) {
            yyjson_mut_obj_add_null(doc, root, "last_episode");
        } else {
            yyjson_mut_val *last = yyjson_mut_obj_add_obj(doc, root, "last_episode");
            j.number(last, "season", lvmeta_result_last_episode_season(r));
            j.number(last, "episode", lvmeta_result_last_episode_number(r));
        }
        // The 0 is only a filler for the index, which add_episode does not use when next is true.
        if (lvmeta_next_episode_known(r)) add_episode(j, yyjson_mut_obj_add_obj(doc, root, "next_episode"), c, r, 0, true);
        else yyjson_mut_obj_add_null(doc, root, "next_episode");
    }
    // A show's are there with --episodes.
    yyjson_mut_val *episodes = yyjson_mut_obj_add_arr(doc, root, "episodes");
    // Stands outside the tv branch, so each command that comes through here has an episodes array,
    // empty when the result holds none.
    for (int i = 0; i < lvmeta_episode_count(r); ++i)
        add_episode(j, yyjson_mut_arr_add_obj(doc, episodes), c, r, i, false);
}

// Writes the image settings: the base URL and, for each kind of image, the array of sizes on
// offer. A kind without sizes keeps an empty array.
void add_configuration(json &j, yyjson_mut_val *root, const lvmeta_result *r) {
    // Indexed by lvmeta_image_kind, so the names have to stand in the order of that enum. A kind
    // added there without a name here would leave a null pointer as its key.
    static constexpr const char *k_kinds[LVMETA_IMAGE_KIND_COUNT] = {
        "poster_sizes", "backdrop_sizes", "still_sizes", "profile_sizes", "logo_sizes"};
    yyjson_mut_val *images = yyjson_mut_obj_add_obj(j.doc, root, "images");
    j.text(images, "base_url", lvmeta_result_image_base(r));
    for (int k = 0; k < LVMETA_IMAGE_KIND_COUNT; ++k) {
        auto kind_k = static_cast<lvmeta_image_kind>(k);
        yyjson_mut_val *arr = yyjson_mut_obj_add_arr(j.doc, images, k_kinds[k]);
        for (int i = 0; i < lvmeta_result_image_size_count(r, kind_k); ++i)
            yyjson_mut_arr_add_strcpy(j.doc, arr, masked(lvmeta_result_image_size(r, kind_k, i)).c_str());
    }
}

// ---- tables -------------------------------------------------------------------

void print_line(const char *label, const std::string &value) {
    // Drops unknown values instead of showing them, so callers can pass the result of text_or_dash
    // or joined without testing it. Only an exact "-" is caught, so a value with a unit or a count
    // attached needs its own test before the call.
    if (value != "-" && !value.empty()) printf("%-14s %s\n", label, value.c_str());
}

// Puts the separator before every item but the first, giving "Drama, Crime". An empty list gives
// an empty string, which print_line then leaves out.
std::string joined(const lvmeta_result *r, lvmeta_list list) {
    std::string out;
    for (int i = 0; i < lvmeta_details_list_count(r, list); ++i)
        out += (i ? ", " : "") + shown(lvmeta_details_list_item(r, list, i));
    return out;
}

// Season 0 is where specials are kept, so it is labelled as such. The label is 12 characters long
// and fits the 13-wide column of the season table.
std::string season_label(long long n) { return n == 0 ? "0 (specials)" : number_text(n); }

// Pads to at least two digits without cutting longer numbers: 3 and 7 give "S03E07", 1 and 100
// give "S01E100". Negative numbers print as 00. The buffer has room for two 19-digit values.
std::string episode_code(long long season, long long number) {
    char text[48];
    snprintf(text, sizeof text, "S%02lldE%02lld", season < 0 ? 0 : season, number < 0 ? 0 : number);
    return text;
}

// Prints a heading, the labelled lines, then cast, crew, seasons and episodes, each block only
// when it has entries. Apart from the lines on the last and next episode, what appears depends on
// the result and not on the command.
void print_details_table(const command &cmd, lvmeta_client *c, const lvmeta_result *r) {
    auto t = [&](lvmeta_detail f) { return text_or_dash(lvmeta_details_text(r, f)); };
    auto n = [&](lvmeta_detail f) { return lvmeta_details_number(r, f); };
    // The heading goes through printf directly, so unlike the lines below it does show "-" for an
    // unknown year or id. The strings behind c_str() are temporaries that last until this
    // statement ends.
    printf("%s (%s) — %s %s\n", t(LVMETA_DETAIL_TITLE).c_str(), number_text(n(LVMETA_DETAIL_YEAR)).c_str(),
           t(LVMETA_DETAIL_KIND).c_str(), number_text(n(LVMETA_DETAIL_ID)).c_str());
    print_line("original", t(LVMETA_DETAIL_ORIGINAL_TITLE));
    print_line("language", t(LVMETA_DETAIL_ORIGINAL_LANGUAGE));
    print_line("date", t(LVMETA_DETAIL_DATE));
    print_line("last aired", t(LVMETA_DETAIL_LAST_AIR_DATE));
    print_line("status", t(LVMETA_DETAIL_STATUS));
    print_line("imdb id", t(LVMETA_DETAIL_IMDB_ID));
    // Tested here because an unknown runtime would become "- min", which print_line would not
    // recognise as empty.
    if (n(LVMETA_DETAIL_RUNTIME) >= 0) print_line("runtime", number_text(n(LVMETA_DETAIL_RUNTIME)) + " min");
    // The rating decides whether the line appears; the vote count only goes along with it.
    if (n(LVMETA_DETAIL_RATING_PERMILLE) >= 0)
        print_line("rating", rating_text(n(LVMETA_DETAIL_RATING_PERMILLE)) + " (" +
                                 count_of(n(LVMETA_DETAIL_VOTE_COUNT), "vote", "votes") + ")");
    if (n(LVMETA_DETAIL_SEASON_TOTAL) >= 0)
        print_line("size", count_of(n(LVMETA_DETAIL_SEASON_TOTAL), "season", "seasons") + ", " +
                               count_of(n(LVMETA_DETAIL_EPISODE_TOTAL), "episode", "episodes"));
    print_line("collection", t(LVMETA_DETAIL_COLLECTION_NAME));
    print_line("genres", joined(r, LVMETA_LIST_GENRES));
    print_line("networks", joined(r, LVMETA_LIST_NETWORKS));
    print_line("created by", joined(r, LVMETA_LIST_CREATED_BY));
    print_line("languages", joined(r, LVMETA_LIST_SPOKEN_LANGUAGES));
    print_line("countries", joined(r, LVMETA_LIST_PRODUCTION_COUNTRIES));
    const char *poster = lvmeta_details_text(r, LVMETA_DETAIL_POSTER_PATH);
    if (*poster) print_line("poster", shown(image_url(c, LVMETA_IMAGE_POSTER, poster, 500)));
    print_line("tagline", t(LVMETA_DETAIL_TAGLINE));
    // Clipping also turns control characters into U+FFFD, so a line break inside the text cannot
    // split the entry. A text wider than 400 columns is cut to at most 399 plus an ellipsis.
    print_line("overview", clipped(lvmeta_details_text(r, LVMETA_DETAIL_OVERVIEW), 400));

    int cast = lvmeta_credit_count(r, LVMETA_CAST);
    // The count guards the heading, so an empty list leaves neither a blank line nor a title
    // behind.
    if (cast) printf("\ncast, in billing order (TMDb credits)\n");
    for (int i = 0; i < cast; ++i)
        printf("  %-30s %s\n", clipped(lvmeta_credit_text(r, LVMETA_CAST, i, LVMETA_CREDIT_NAME), 30).c_str(),
               text_or_dash(lvmeta_credit_text(r, LVMETA_CAST, i, LVMETA_CREDIT_ROLE)).c_str());
    int crew = lvmeta_credit_count(r, LVMETA_CREW);
    if (crew) printf("\ncrew\n");
    for (int i = 0; i < crew; ++i)
        printf("  %-30s %s\n", clipped(lvmeta_credit_text(r, LVMETA_CREW, i, LVMETA_CREDIT_NAME), 30).c_str(),
               text_or_dash(lvmeta_credit_text(r, LVMETA_CREW, i, LVMETA_CREDIT_ROLE)).c_str());

    int seasons = lvmeta_details_season_count(r);
    if (seasons) printf("\n%s\n", count_of(seasons, "season", "seasons").c_str());
    for (int i = 0; i < seasons; ++i)
        printf("  %-13s %-24s %-10s %s\n", season_label(lvmeta_details_season_number(r, i, LVMETA_SEASON_NUMBER)).c_str(),
               clipped(lvmeta_details_season_text(r, i, LVMETA_SEASON_NAME), 24).c_str(),
               text_or_dash(lvmeta_details_season_text(r, i, LVMETA_SEASON_AIR_DATE)).c_str(),
               count_of(lvmeta_details_season_number(r, i, LVMETA_SEASON_EPISODE_COUNT), "episode", "episodes").c_str());
    // Uses the same tests as the JSON: the last episode is known from a season of 0 or more, the
    // next one from lvmeta_next_episode_known. An unknown one gets no line at all.
    if (strcmp(cmd.name, "tv") == 0) {
        if (lvmeta_result_last_episode_season(r) >= 0)
            printf("last aired episode: season %d, episode %d\n", lvmeta_result_last_episode_season(r),
                   lvmeta_result_last_episode_number(r));
        if (lvmeta_next_episode_known(r))
            printf("next: %s %s %s\n",
                   episode_code(lvmeta_next_episode_number(r, LVMETA_EPISODE_SEASON),
                                lvmeta_next_episode_number(r, LVMETA_EPISODE_NUMBER)).c_str(),
                   text_or_dash(lvmeta_next_episode_text(r, LVMETA_EPISODE_AIR_DATE)).c_str(),
                   text_or_dash(lvmeta_next_episode_text(r, LVMETA_EPISODE_NAME)).c_str());
    }
    int episodes = lvmeta_episode_count(r);
    if (episodes) printf("\n%s\n", count_of(episodes, "episode", "episodes").c_str());
    // The name is clipped to its column of 40 so that the rating after it keeps its place; an
    // unknown rating shows as "-".
    for (int i = 0; i < episodes; ++i)
        printf("  %s  %-10s %-40s %4s\n",
               episode_code(lvmeta_episode_number(r, i, LVMETA_EPISODE_SEASON),
                            lvmeta_episode_number(r, i, LVMETA_EPISODE_NUMBER)).c_str(),
               text_or_dash(lvmeta_episode_text(r, i, LVMETA_EPISODE_AIR_DATE)).c_str(),
               clipped(lvmeta_episode_text(r, i, LVMETA_EPISODE_NAME), 40).c_str(),
               rating_text(lvmeta_episode_number(r, i, LVMETA_EPISODE_RATING_PERMILLE)).c_str());
}

// Prints with printf and not print_line, so every kind of image keeps its row and one without
// sizes shows "-".
void print_configuration_table(const lvmeta_result *r) {
    // Same rule as the JSON names: the order has to match lvmeta_image_kind, because the loop uses
    // k both as the index here and as the kind asked for.
    static constexpr const char *k_kinds[LVMETA_IMAGE_KIND_COUNT] = {"poster", "backdrop", "still",
                                                                     "profile", "logo"};
    printf("%-14s %s\n", "base", text_or_dash(lvmeta_result_image_base(r)).c_str());
    for (int k = 0; k < LVMETA_IMAGE_KIND_COUNT; ++k) {
        auto kind_k = static_cast<lvmeta_image_kind>(k);
        std::string sizes;
        for (int i = 0; i < lvmeta_result_image_size_count(r, kind_k); ++i)
            sizes += (i ? " " : "") + shown(lvmeta_result_image_size(r, kind_k, i));
        printf("%-14s %s\n", k_kinds[k], sizes.empty() ? "-" : sizes.c_str());
    }
}

}  // namespace

// Fills root in three steps, header, body and warnings, which is also the order of the members in
// the output. The caller creates the document and root and writes them out afterwards.
void add_details_json(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &cmd, lvmeta_client *c,
                      const lvmeta_result *r) {
    add_json_header(doc, root, cmd);
    json j{doc};
    // Only "config" has a result of another shape; any other command name falls through to
    // add_details. print_details makes the same choice, so a new command with its own shape needs
    // a branch in both.
    if (strcmp(cmd.name, "config") == 0) add_configuration(j, root, r);
    else add_details(j, root, cmd, c, r);
    add_json_warnings(doc, root, result_warnings(r));
}

// The client is needed only for image URLs, so the config table does without it. Warnings are part
// of the JSON alone; neither table function prints them.
void print_details(const command &cmd, lvmeta_client *c, const lvmeta_result *r) {
    if (strcmp(cmd.name, "config") == 0) print_configuration_table(r);
    else print_details_table(cmd, c, r);
}
