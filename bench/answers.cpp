// Growing the recorded samples into answers of realistic size. Items are
// repeated in order, and each repetition gets ids of its own so that no
// two rows are the same item. TMDb and OMDb answers are written compact,
// as those services send them; iTunes answers keep Apple's layout of one
// item per line.
#include "answers.h"

#include <stdio.h>
#include <stdlib.h>

#include "lvmeta.h"
#include "yyjson.h"

namespace {

// Prints to stderr and ends the process with status 2. Since it never returns, callers go on after
// a failed check without an else branch, and documents still open on that path are left to process
// exit.
[[noreturn]] void die(const std::string &message) {
    fprintf(stderr, "lvmeta_bench: %s\n", message.c_str());
    exit(2);
}

// A sample copied into `doc` as a mutable value.
yyjson_mut_val *sample(yyjson_mut_doc *doc, const std::string &dir, const char *file) {
    std::string path = dir + "/" + file;
    yyjson_read_err err;
    yyjson_doc *parsed = yyjson_read_file(path.c_str(), 0, nullptr, &err);
    if (!parsed) die(path + ": " + err.msg);
    // The copy takes its memory, strings included, from doc, so the parsed file can be freed
    // straight away. The value returned is valid until doc is freed, and it belongs to no
    // container yet, so a caller may attach it to one.
    yyjson_mut_val *copy = yyjson_val_mut_copy(doc, yyjson_doc_get_root(parsed));
    yyjson_doc_free(parsed);
    if (!copy) die("out of memory copying " + path);
    return copy;
}

// For members a sample must have: a missing one ends the run instead of yielding a null. The
// pointer leads into the tree itself, so setting a value through it edits the sample.
yyjson_mut_val *member(yyjson_mut_val *obj, const char *name) {
    yyjson_mut_val *v = yyjson_mut_obj_get(obj, name);
    if (!v) die(std::string("a sample lacks \"") + name + "\"");
    return v;
}

// Sets the integer member `name` (when present) to its value plus `offset`.
void shift_id(yyjson_mut_val *obj, const char *name, long long offset) {
    yyjson_mut_val *v = yyjson_mut_obj_get(obj, name);
    // yyjson's type test is false for null, so a missing member and one that is not an integer are
    // both left as they are.
    if (yyjson_mut_is_int(v)) yyjson_mut_set_sint(v, yyjson_mut_get_sint(v) + offset);
}

// `n` items cycling through `pool`; repetition r of an item has the id
// members `ids` shifted by r * `id_step`.
std::vector<yyjson_mut_val *> cycle(yyjson_mut_doc *doc, const std::vector<yyjson_mut_val *> &pool,
                                    size_t n, std::initializer_list<const char *> ids,
                                    long long id_step) {
    std::vector<yyjson_mut_val *> items;
    for (size_t k = 0; k < n; ++k) {
        // A yyjson mutable value carries the link to its next sibling, so it can sit in just one
        // container. The deep copy gives each item links of its own and keeps the id shift away
        // from the pool, which later rounds copy again. The pool must not be empty when n is above
        // 0, because the index is taken modulo its size.
        yyjson_mut_val *item = yyjson_mut_val_mut_copy(doc, pool[k % pool.size()]);
        // With a pool of 9, k = 8 is the last item of round 0 and keeps its ids, k = 9 is item 0
        // again in round 1, and k = 18 is item 0 in round 2, shifted by twice id_step.
        long long round = static_cast<long long>(k / pool.size());
        for (const char *id : ids) shift_id(item, id, round * id_step);
        items.push_back(item);
    }
    return items;
}

std::string write(yyjson_mut_val *v) {
    size_t len = 0;
    // Flag 0 asks for text without added whitespace. With no allocator given, yyjson allocates the
    // text with malloc, so it is released with free once copied.
    char *text = yyjson_mut_val_write(v, 0, &len);
    if (!text) die("out of memory writing an answer");
    std::string out(text, len);
    free(text);
    return out;
}

// The results of every TMDb list sample, each with the media type a multi
// search states for it.
std::vector<yyjson_mut_val *> tmdb_pool(yyjson_mut_doc *doc, const std::string &dir) {
    static const struct {
        const char *file;
        const char *media_type;  // for items that state none
    } lists[] = {
        {"tmdb_discover_movie.json", "movie"},
        {"tmdb_discover_tv.json", "tv"},
        {"tmdb_search_multi_game_of_thrones.json", nullptr},
        {"tmdb_search_multi_star_wars_person_collection.json", nullptr},
        {"tmdb_tv_airing_today.json", "tv"},
    };
    std::vector<yyjson_mut_val *> pool;
    for (const auto &list : lists) {
        yyjson_mut_val *results = member(sample(doc, dir, list.file), "results");
        size_t i, n;
        yyjson_mut_val *item;
        yyjson_mut_arr_foreach(results, i, n, item) {
            // The items go into a multi search answer, where movies and shows are told apart by
            // this member, while the discover and airing lists hold one kind and may leave it out.
            // Adding it changes the item's own member list, not the array being walked, so the
            // loop's links stay intact. yyjson keeps the pointer to the text without copying it,
            // which suits these literals.
            if (!yyjson_mut_obj_get(item, "media_type"))
                yyjson_mut_obj_add_str(doc, item, "media_type", list.media_type);
            pool.push_back(item);
        }
    }
    return pool;
}

std::string tmdb_page(const std::string &dir, size_t n, int page) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    // In round 1 an id of 11 becomes 10000011. Ids stay distinct across rounds as long as those in
    // the pool lie less than the step apart.
    std::vector<yyjson_mut_val *> items = cycle(doc, tmdb_pool(doc, dir), n, {"id"}, 10000000);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_int(doc, root, "page", page);
    yyjson_mut_val *results = yyjson_mut_obj_add_arr(doc, root, "results");
    for (yyjson_mut_val *item : items) yyjson_mut_arr_append(results, item);
    // Both totals are constants and do not follow n.
    yyjson_mut_obj_add_int(doc, root, "total_pages", 500);
    yyjson_mut_obj_add_int(doc, root, "total_results", 10000);
    std::string body = write(root);
    yyjson_mut_doc_free(doc);
    return body;
}

// The two sizes use different page numbers so that their request URLs differ and both routes can
// be registered side by side.
std::string tmdb_page_20(const std::string &dir) { return tmdb_page(dir, 20, 1); }
std::string tmdb_page_500(const std::string &dir) { return tmdb_page(dir, 500, 2); }

// The show's own seasons, numbered on until there are `n`.
std::string tmdb_tv_details(const std::string &dir) {
    constexpr size_t n = 20;
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *show = sample(doc, dir, "tmdb_tv_details_1399.json");
    yyjson_mut_val *seasons = member(show, "seasons");
    std::vector<yyjson_mut_val *> pool;
    size_t i, count;
    yyjson_mut_val *season;
    yyjson_mut_arr_foreach(seasons, i, count, season) pool.push_back(season);

    // The copies go into a new array, since the pool still points at values linked into the old
    // one.
    yyjson_mut_val *grown = yyjson_mut_arr(doc);
    std::vector<yyjson_mut_val *> items = cycle(doc, pool, n, {"id"}, 1000000);
    for (size_t k = 0; k < items.size(); ++k) {
        // The position replaces the number copied from the sample, so seasons run from 0 to 19
        // without repeats, whatever numbers the pool held.
        yyjson_mut_set_sint(member(items[k], "season_number"), static_cast<long long>(k));
        yyjson_mut_arr_append(grown, items[k]);
    }
    // Put replaces the member of that name, where an add would leave two. The old array's memory
    // stays with the document until it is freed.
    yyjson_mut_obj_put(show, yyjson_mut_str(doc, "seasons"), grown);
    // TMDb keeps season 0 for specials and does not count it, so 20 listed seasons give 19 here.
    yyjson_mut_set_sint(member(show, "number_of_seasons"), static_cast<long long>(n - 1));
    std::string body = write(show);
    yyjson_mut_doc_free(doc);
    return body;
}

std::string omdb_title(const std::string &dir) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    std::string body = write(sample(doc, dir, "omdb_by_id_movie_tt1323594.json"));
    yyjson_mut_doc_free(doc);
    return body;
}

// Every podcast of the samples, repeated to 200 items.
std::string itunes_search_200(const std::string &dir) {
    static const char *const files[] = {"itunes_search_podcast_gruber.json",
                                        "itunes_search_podcast_no_frillz.json",
                                        "itunes_lookup_podcast_537879700.json"};
    constexpr size_t n = 200;
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    std::vector<yyjson_mut_val *> pool;
    for (const char *file : files) {
        size_t i, count;
        yyjson_mut_val *item;
        yyjson_mut_arr_foreach(member(sample(doc, dir, file), "results"), i, count, item)
            pool.push_back(item);
    }
    // Both ids move by the same amount, so a row whose two ids were equal keeps them equal. The
    // step needs 64 bits: 537879700 becomes 10537879700 in round 1.
    std::vector<yyjson_mut_val *> items =
        cycle(doc, pool, n, {"collectionId", "trackId"}, 10000000000LL);
    // The frame is put together by hand because yyjson writes either compact or fully indented
    // text, not one compact item per line. The count comes from n, which is also the number of
    // items cycle returns.
    std::string body = "\n\n\n{\n \"resultCount\":" + std::to_string(n) + ",\n \"results\": [\n";
    for (size_t k = 0; k < items.size(); ++k) body += (k ? ",\n" : "") + write(items[k]);
    body += "]\n}\n";
    yyjson_mut_doc_free(doc);
    return body;
}

// Wrappers without parameters, so that they fit the op pointer of an answer. Their arguments must
// agree with the URL and row count of the matching recipe in make_answers, or the request finds no
// route or the row check fails.
int op_page_20() { return lvmeta_tmdb_search_multi("star wars", 1); }
int op_page_500() { return lvmeta_tmdb_search_multi("star wars", 2); }
int op_tv_details() { return lvmeta_tmdb_tv_detail(1399); }
int op_omdb_title() { return lvmeta_omdb_by_imdb("tt1323594"); }
int op_itunes_search() { return lvmeta_itunes_search("gruber", nullptr, 200, nullptr); }

// The same requests on a client, with the same arguments as the wrappers above. The result passes
// to the caller, who releases it with lvmeta_result_free.
lvmeta_result *client_page_20(lvmeta_client *c) { return lvmeta_client_tmdb_search_multi(c, "star wars", 1); }
lvmeta_result *client_page_500(lvmeta_client *c) { return lvmeta_client_tmdb_search_multi(c, "star wars", 2); }
lvmeta_result *client_tv_details(lvmeta_client *c) { return lvmeta_client_tmdb_tv_detail(c, 1399); }
lvmeta_result *client_omdb_title(lvmeta_client *c) { return lvmeta_client_omdb_by_imdb(c, "tt1323594"); }
lvmeta_result *client_itunes_search(lvmeta_client *c) {
    return lvmeta_client_itunes_search(c, "gruber", nullptr, 200, nullptr);
}

const char *const k_tmdb_multi =
    "https://api.themoviedb.org/3/search/multi?query=star%20wars&page=";

// Pairs an answer whose body is still empty with the function that produces the body.
struct recipe {
    answer shape;
    std::string (*build)(const std::string &dir);
};

}  // namespace

const char *mapping_name(mapping m) {
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // enumerator without a name.
    switch (m) {
        case mapping::tmdb_list: return "tmdb_list";
        case mapping::tmdb_tv: return "tmdb_tv";
        case mapping::omdb: return "omdb";
        case mapping::itunes: return "itunes";
    }
    return "";
}

std::vector<answer> make_answers(const std::string &fixtures) {
    // Static, because the answers returned keep the c_str() pointers; the text of a local string
    // would be gone once this function returns.
    static const std::string page_1 =
        std::string(k_tmdb_multi) + "1&include_adult=false&api_key=K&language=en-US";
    static const std::string page_2 =
        std::string(k_tmdb_multi) + "2&include_adult=false&api_key=K&language=en-US";
    const recipe recipes[] = {
        {{"tmdb_page_20", "TMDb multi search, 20 items", mapping::tmdb_list, page_1.c_str(),
          op_page_20, 20, {}, client_page_20},
         tmdb_page_20},
        {{"tmdb_page_500", "TMDb multi search, 500 items", mapping::tmdb_list, page_2.c_str(),
          op_page_500, 500, {}, client_page_500},
         tmdb_page_500},
        {{"tmdb_tv_20_seasons", "TMDb TV details, 20 seasons", mapping::tmdb_tv,
          "https://api.themoviedb.org/3/tv/1399?api_key=K&language=en-US", op_tv_details, 1, {}, client_tv_details},
         tmdb_tv_details},
        {{"omdb_title", "OMDb title by IMDb id", mapping::omdb,
          "https://www.omdbapi.com/?i=tt1323594&apikey=K", op_omdb_title, 1, {}, client_omdb_title},
         omdb_title},
        {{"itunes_200", "iTunes podcast search, 200 items", mapping::itunes,
          "https://itunes.apple.com/search?term=gruber&media=podcast&limit=200&country=US",
          op_itunes_search, 200, {}, client_itunes_search},
         itunes_search_200},
    };
    std::vector<answer> out;
    for (const recipe &r : recipes) {
        out.push_back(r.shape);
        // The recipe is const, so the body is set on the copy already in the vector.
        out.back().body = r.build(fixtures);
    }
    return out;
}

void install_answers(const std::vector<answer> &answers) {
    lvmeta_use_fake();
    // The keys are part of the requested URLs, so they must match the api_key=K and apikey=K
    // written in the routes.
    if (lvmeta_tmdb_set_key("K") != LVMETA_OK || lvmeta_omdb_set_key("K") != LVMETA_OK)
        die("cannot set the keys");
    for (const answer &a : answers)
        if (lv_fake_set("GET", a.url, 200, a.body.c_str()) != LVMETA_OK)
            die(std::string("cannot register the route of ") + a.name);
}

// ---- details ---------------------------------------------------------------

namespace {

// `n` copies of the elements of `from` (cycled, ids shifted) as the array
// member `name` of obj, in place of what it held.
void grow_array(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *name, yyjson_mut_val *from,
                size_t n, std::initializer_list<const char *> ids) {
    std::vector<yyjson_mut_val *> pool;
    size_t i, count;
    yyjson_mut_val *item;
    yyjson_mut_arr_foreach(from, i, count, item) pool.push_back(item);
    // Stops before cycle would take an index modulo zero.
    if (pool.empty()) die(std::string("nothing to grow \"") + name + "\" from");
    // Removing the key only unlinks the old array. Its elements live on in the document, so the
    // pool stays usable even when from is that very member. Without the removal the object would
    // hold the name twice.
    yyjson_mut_obj_remove_key(obj, name);
    yyjson_mut_val *arr = yyjson_mut_obj_add_arr(doc, obj, name);
    for (yyjson_mut_val *v : cycle(doc, pool, n, ids, 1000000)) yyjson_mut_arr_append(arr, v);
}

// A film with the appends a player asks for: a cast of 60 and a crew of
// 120 (grown from 603's credits), the images of 550 and its external ids.
std::string movie_with_appends(const std::string &dir) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *movie = sample(doc, dir, "tmdb_movie_details_348.json");
    yyjson_mut_val *credits = sample(doc, dir, "tmdb_movie_credits_603.json");
    // The order member is shifted along with the id, so repeats do not share a place in the cast:
    // order 3 becomes 1000003 in round 1.
    grow_array(doc, credits, "cast", member(credits, "cast"), 60, {"id", "order"});
    grow_array(doc, credits, "crew", member(credits, "crew"), 120, {"id"});
    // A sample's root has no parent, so it can be attached here without another copy.
    yyjson_mut_obj_add_val(doc, movie, "credits", credits);
    yyjson_mut_obj_add_val(doc, movie, "images", sample(doc, dir, "tmdb_movie_images_550_2014.json"));
    yyjson_mut_val *ids = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_str(doc, ids, "imdb_id", "tt0078748");
    yyjson_mut_obj_add_val(doc, movie, "external_ids", ids);
    std::string body = write(movie);
    yyjson_mut_doc_free(doc);
    return body;
}

// A season of 24 episodes with its appends (grown from 1396's season 2).
std::string season_with_appends(const std::string &dir) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *season = sample(doc, dir, "tmdb_tv_season_1396_s2_append.json");
    // Just the episode number is shifted, so episode 1 comes back as 1000001 while the copy's
    // other members repeat unchanged.
    grow_array(doc, season, "episodes", member(season, "episodes"), 24, {"episode_number"});
    std::string body = write(season);
    yyjson_mut_doc_free(doc);
    return body;
}

// Parsing and writing again drops the whitespace of the recorded file, so the body is compact like
// the grown ones.
std::string fixture_text(const std::string &dir, const char *file) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    std::string body = write(sample(doc, dir, file));
    yyjson_mut_doc_free(doc);
    return body;
}

}  // namespace

std::vector<details_answer> make_details_answers(const std::string &dir) {
    // The lambdas capture nothing, which lets them convert to the plain function pointer in call.
    // The ids they pass name the title each body was recorded for.
    return {
        {"movie_appends", "/movie/348 with credits (60 cast, 120 crew), images, external ids",
         movie_with_appends(dir), [](lvmeta_client *c) { return lvmeta_client_tmdb_movie(c, 348, nullptr); }},
        {"tv_details", "/tv/1399 with its 9 seasons listed",
         fixture_text(dir, "tmdb_tv_details_1399.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv(c, 1399, 0, nullptr); }},
        {"season_appends", "/tv/1396/season/2 with 24 episodes, credits and images",
         season_with_appends(dir), [](lvmeta_client *c) { return lvmeta_client_tmdb_season(c, 1396, 2, nullptr); }},
        {"episode_appends", "/tv/1399/season/1/episode/2 with every append",
         fixture_text(dir, "tmdb_tv_episode_1399_s1e2_append.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_episode(c, 1399, 1, 2, nullptr); }},
    };
}
