// Every operation of the flat interface with its two client forms and an
// answer to serve it, for the client tests and their allocation sweeps.
#ifndef LVMETA_CLIENT_OPERATIONS_H
#define LVMETA_CLIENT_OPERATIONS_H

#include <functional>
#include <string>
#include <vector>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "test_backend.h"

// One operation in three callable forms that pass the same arguments, so a test can run each form
// against the same body and compare the outcomes. The lambdas stored here capture nothing, so an
// entry can be copied and called again and again.
struct Operation {
    const char *name;
    // The answer to serve while the operation runs, held by value, so it stays valid after the
    // function that builds the list has returned.
    std::string body;
    // Takes no client and hands back the flat function's int unchanged.
    std::function<int()> flat;
    // The library's pointer is passed on as it comes, neither checked nor freed here; both are
    // left to the caller.
    std::function<lvmeta_result *(lvmeta_client *)> client;
    // The callback and its context pointer go through untouched as the last two arguments. The int
    // is what the starting call returns, separate from what the callback gets.
    std::function<int(lvmeta_client *, lvmeta_done, void *)> async;
};

// Every operation of the flat interface with its two client forms.
inline std::vector<Operation> operations() {
    // Built anew on each call, with fixture called once per entry. The arguments are written out
    // in each of the three forms, so a change to one, say from page 1 to page 2 in search_multi,
    // has to be made in all three, or the forms no longer ask for the same thing.
    return {
        {"search_multi", fixture("tmdb_search_multi_game_of_thrones.json"),
         [] { return lvmeta_tmdb_search_multi("game of thrones", 1); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_search_multi(c, "game of thrones", 1); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_tmdb_search_multi_async(c, "game of thrones", 1, d, u);
         }},
        {"discover_movie", fixture("tmdb_discover_movie.json"),
         [] { return lvmeta_tmdb_discover_movie(2, 2020); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_discover_movie(c, 2, 2020); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_tmdb_discover_movie_async(c, 2, 2020, d, u);
         }},
        {"discover_tv", fixture("tmdb_discover_tv.json"), [] { return lvmeta_tmdb_discover_tv(1, 1, 0); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_discover_tv(c, 1, 1, 0); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_tmdb_discover_tv_async(c, 1, 1, 0, d, u);
         }},
        {"airing_today", fixture("tmdb_tv_airing_today.json"), [] { return lvmeta_tmdb_tv_airing_today(1); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv_airing_today(c, 1); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_tmdb_tv_airing_today_async(c, 1, d, u);
         }},
        {"on_the_air", fixture("tmdb_tv_airing_today_page_2.json"), [] { return lvmeta_tmdb_tv_on_the_air(2); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv_on_the_air(c, 2); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             // The body is the second page of the airing_today list, in step with the page 2 asked
             // for in all three forms.
             return lvmeta_client_tmdb_tv_on_the_air_async(c, 2, d, u);
         }},
        {"find_by_imdb", fixture("tmdb_find_imdb_tt0903747_tv.json"),
         [] { return lvmeta_tmdb_find_by_imdb("tt0903747"); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_find_by_imdb(c, "tt0903747"); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_tmdb_find_by_imdb_async(c, "tt0903747", d, u);
         }},
        {"tv_detail", fixture("tmdb_tv_details_1399.json"), [] { return lvmeta_tmdb_tv_detail(1399); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv_detail(c, 1399); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_tmdb_tv_detail_async(c, 1399, d, u);
         }},
        {"external_ids", fixture("tmdb_movie_external_ids_550.json"),
         [] { return lvmeta_tmdb_external_ids(550, 0); },
         [](lvmeta_client *c) { return lvmeta_client_tmdb_external_ids(c, 550, 0); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             // The 0 goes with a movie's answer, as the fixture holds the ids of movie 550.
             return lvmeta_client_tmdb_external_ids_async(c, 550, 0, d, u);
         }},
        {"omdb_by_imdb", fixture("omdb_by_id_movie_tt1323594.json"),
         [] { return lvmeta_omdb_by_imdb("tt1323594"); },
         [](lvmeta_client *c) { return lvmeta_client_omdb_by_imdb(c, "tt1323594"); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_omdb_by_imdb_async(c, "tt1323594", d, u);
         }},
        {"omdb_by_title", fixture("omdb_error_movie_not_found.json"),
         [] { return lvmeta_omdb_by_title("no such film"); },
         [](lvmeta_client *c) { return lvmeta_client_omdb_by_title(c, "no such film"); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             // The body is an OMDb error answer, so this entry takes the three forms through a
             // not-found reply rather than a found title.
             return lvmeta_client_omdb_by_title_async(c, "no such film", d, u);
         }},
        {"omdb_season", fixture("omdb_season_band_of_brothers_s1.json"),
         [] { return lvmeta_omdb_season("tt0185906", 1); },
         [](lvmeta_client *c) { return lvmeta_client_omdb_season(c, "tt0185906", 1); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_omdb_season_async(c, "tt0185906", 1, d, u);
         }},
        {"itunes_search", fixture("itunes_search_podcast_gruber.json"),
         [] { return lvmeta_itunes_search("gruber", nullptr, 500, nullptr); },
         [](lvmeta_client *c) { return lvmeta_client_itunes_search(c, "gruber", nullptr, 500, nullptr); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_itunes_search_async(c, "gruber", nullptr, 500, nullptr, d, u);
         }},
        {"itunes_lookup", fixture("itunes_lookup_podcast_537879700.json"),
         [] { return lvmeta_itunes_lookup(537879700); },
         [](lvmeta_client *c) { return lvmeta_client_itunes_lookup(c, 537879700); },
         [](lvmeta_client *c, lvmeta_done d, void *u) {
             return lvmeta_client_itunes_lookup_async(c, 537879700, d, u);
         }},
    };
}

// The operations that exist on clients only, with an answer each (every
// request of a call of several gets the same answer).
struct ClientOperation {
    // A label, not a function name: "tmdb_movie" and "tmdb_movie in a chain" both call
    // lvmeta_client_tmdb_movie.
    const char *name;
    std::string body;
    // Only the form that returns a result is kept; an entry has no flat function to compare with
    // and no callback form.
    std::function<lvmeta_result *(lvmeta_client *)> client;
};

// A function may appear more than once with different arguments: movie 348 passes null last, while
// movie 11 passes the list "fr-CA,fr-FR,en-US" and is served an fr-FR body, the middle choice of
// the three.
inline std::vector<ClientOperation> client_only_operations() {
    // Each call builds a new list, bodies included, so a caller may change its copy without
    // touching another's.
    return {
        {"tmdb_movie", fixture("tmdb_movie_details_348.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_movie(c, 348, nullptr); }},
        {"tmdb_movie in a chain", fixture("tmdb_movie_details_11_fr_FR.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_movie(c, 11, "fr-CA,fr-FR,en-US"); }},
        {"tmdb_tv with episodes", fixture("tmdb_tv_details_1399.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv(c, 1399, LVMETA_TV_EPISODES, nullptr); }},
        {"tmdb_tv in production", fixture("tmdb_tv_details_85844_in_production_next_episode.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv(c, 85844, 0, nullptr); }},
        {"tmdb_season", fixture("tmdb_tv_season_1396_s2_append.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_season(c, 1396, 2, nullptr); }},
        {"tmdb_episode", fixture("tmdb_tv_episode_1399_s1e2_append.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_episode(c, 1399, 1, 2, "en-US,de"); }},
        {"tmdb_configuration", fixture("tmdb_configuration.json"),
         [](lvmeta_client *c) { return lvmeta_client_tmdb_configuration(c); }},
    };
}

#endif
