// Arbitrary TMDb answers, served by the fake backend to one of the TMDb
// operations, on an empty store or on one filled by an earlier search.
// Input: operation byte, status byte, body (see decode_answer).
#include "fuzz_support.h"

namespace {

constexpr char kBase[] = "https://api.themoviedb.org/3";

enum tmdb_op : unsigned {
    kSearch,
    kDiscoverMovie,
    kDiscoverTv,
    kAiringToday,
    kOnTheAir,
    kFind,
    kTvDetail,
    kExternalMovie,
    kExternalTv,
    kOps
};

// The path and query each operation below sends.
constexpr const char *kPaths[kOps] = {
    "/search/multi?query=fuzz&page=1&include_adult=false",
    "/discover/movie?sort_by=popularity.desc&include_adult=false&include_video=false&page=1",
    ("/discover/tv?sort_by=popularity.desc&page=1&timezone=America%2FNew_York"
     "&include_null_first_air_dates=false"),
    "/tv/airing_today?page=1",
    "/tv/on_the_air?page=1",
    "/find/tt0903747?external_source=imdb_id",
    "/tv/1399",
    "/movie/550/external_ids",
    "/tv/1399/external_ids",
};

// Media type a list row gets when its element names none.
constexpr const char *kFallback[kOps] = {"", "movie", "tv", "tv", "tv"};

constexpr long kStatuses[8] = {200, 200, 200, 200, 401, 404, 429, 500};

constexpr char kPrefillPath[] = "/search/multi?query=prefill&page=1&include_adult=false";
constexpr char kPrefillBody[] =
    "{\"page\":3,\"total_pages\":7,\"total_results\":130,\"results\":["
    "{\"id\":11,\"title\":\"Prefill one\"},{\"id\":12,\"name\":\"Prefill two\"}]}";

std::string url_of(const char *path_and_query) {
    std::string url = kBase;
    url += path_and_query;
    url += strchr(path_and_query, '?') ? '&' : '?';
    url += "api_key=";
    url += kFuzzKey;
    url += "&language=en-US";
    return url;
}

int run(unsigned op) {
    switch (op) {
    case kSearch: return lvmeta_tmdb_search_multi("fuzz", 1);
    case kDiscoverMovie: return lvmeta_tmdb_discover_movie(1, 0);
    case kDiscoverTv: return lvmeta_tmdb_discover_tv(1, 0, 0);
    case kAiringToday: return lvmeta_tmdb_tv_airing_today(1);
    case kOnTheAir: return lvmeta_tmdb_tv_on_the_air(1);
    case kFind: return lvmeta_tmdb_find_by_imdb("tt0903747");
    case kTvDetail: return lvmeta_tmdb_tv_detail(1399);
    case kExternalMovie: return lvmeta_tmdb_external_ids(550, 0);
    default: return lvmeta_tmdb_external_ids(1399, 1);
    }
}

// Number of elements of an array member; 0 for anything else.
size_t array_size(yyjson_val *obj, const char *name) {
    return yyjson_arr_size(yyjson_obj_get(obj, name));
}

// A paged list whose answer parsed: counters from the answer, one row per
// element of "results", NOT_FOUND exactly when there is none.
void check_list(unsigned op, int rc, yyjson_val *root, const store_snapshot &before) {
    check_plain_int(lvmeta_total_pages(), root, "total_pages", 0);
    check_plain_int(lvmeta_total_results(), root, "total_results", 0);
    check_plain_int(lvmeta_page(), root, "page", 0);
    FUZZ_CHECK(store_snapshot::take().same_tv(before));

    yyjson_val *results = yyjson_obj_get(root, "results");
    size_t n = yyjson_arr_size(results);
    FUZZ_CHECK(rc == (n > 0 ? LVMETA_OK : LVMETA_ERR_NOT_FOUND));
    FUZZ_CHECK(static_cast<size_t>(lvmeta_result_count()) == n);

    size_t i, max;
    yyjson_val *item;
    yyjson_arr_foreach(results, i, max, item) {
        const char *media = yyjson_get_str(yyjson_obj_get(item, "media_type"));
        const char *expected = media && *media ? media : kFallback[op];
        FUZZ_CHECK(strcmp(lvmeta_result_media_type(static_cast<int>(i)), expected) == 0);
    }
}

// A find answer: the three families in order, the asked id on row 0 only.
void check_find(int rc, yyjson_val *root, const store_snapshot &before) {
    size_t n = array_size(root, "movie_results") + array_size(root, "tv_results") +
               array_size(root, "person_results");
    FUZZ_CHECK(rc == (n > 0 ? LVMETA_OK : LVMETA_ERR_NOT_FOUND));
    FUZZ_CHECK(static_cast<size_t>(lvmeta_result_count()) == n);
    store_snapshot after = store_snapshot::take();
    FUZZ_CHECK(after.same_counters(before) && after.same_tv(before));
    for (int i = 0; i < lvmeta_result_count(); ++i)
        FUZZ_CHECK(strcmp(lvmeta_result_imdb_id(i), i == 0 ? "tt0903747" : "") == 0);
}

void check_tv_detail(int rc, yyjson_val *root, const store_snapshot &before) {
    store_snapshot after = store_snapshot::take();
    FUZZ_CHECK(after.same_counters(before));
    if (!yyjson_is_obj(root)) {
        FUZZ_CHECK(rc == LVMETA_ERR_BAD_JSON);
        FUZZ_CHECK(after.same_rows(before) && after.same_tv(before));
        return;
    }
    FUZZ_CHECK(rc == LVMETA_OK);
    FUZZ_CHECK(lvmeta_result_count() == 1);
    FUZZ_CHECK(static_cast<size_t>(lvmeta_tv_season_count()) == array_size(root, "seasons"));
    yyjson_val *last = yyjson_obj_get(root, "last_episode_to_air");
    check_plain_int(lvmeta_tv_last_episode_season(), last, "season_number", -1);
    check_plain_int(lvmeta_tv_last_episode_number(), last, "episode_number", -1);
}

// External ids edit row 0 in place, or add a minimal row to an empty store.
void check_external(unsigned op, int rc, yyjson_val *root, const store_snapshot &before) {
    std::string imdb = member_text(root, "imdb_id");
    FUZZ_CHECK(rc == (imdb.empty() ? LVMETA_ERR_NOT_FOUND : LVMETA_OK));
    store_snapshot after = store_snapshot::take();
    FUZZ_CHECK(after.same_counters(before) && after.same_tv(before));
    FUZZ_CHECK(after.imdb0 == imdb);
    if (before.count > 0) {
        FUZZ_CHECK(after.count == before.count && after.title0 == before.title0);
    } else {
        bool tv = op == kExternalTv;
        FUZZ_CHECK(after.count == 1);
        FUZZ_CHECK(strcmp(lvmeta_result_id(0), tv ? "1399" : "550") == 0);
        FUZZ_CHECK(strcmp(lvmeta_result_media_type(0), tv ? "tv" : "movie") == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    answer_input in;
    if (!decode_answer(data, size, kOps, kStatuses, &in)) return 0;

    lvmeta_use_fake();
    FUZZ_CHECK(lvmeta_tmdb_set_key(kFuzzKey) == LVMETA_OK);
    std::string url = url_of(kPaths[in.op]);
    serve_answer(in, url, url_of(kPrefillPath), kPrefillBody,
                 [] { return lvmeta_tmdb_search_multi("prefill", 1); }, 2);

    store_snapshot before = store_snapshot::take();
    int rc = run(in.op);
    check_exchange(url, in, true);
    check_accessors("TMDB");

    yyjson_doc *doc = fuzz_parse(in.body);
    int status_rc = status_code_rc(in.status, false);
    if (status_rc != 0 || !doc) {
        // Failed before the answer parsed: everything stays as it was.
        FUZZ_CHECK(rc == (status_rc != 0 ? status_rc : LVMETA_ERR_BAD_JSON));
        store_snapshot after = store_snapshot::take();
        FUZZ_CHECK(after.same_rows(before) && after.same_counters(before) &&
                   after.same_tv(before));
    } else {
        yyjson_val *root = yyjson_doc_get_root(doc);
        if (in.op <= kOnTheAir) {
            check_list(in.op, rc, root, before);
        } else if (in.op == kFind) {
            check_find(rc, root, before);
        } else if (in.op == kTvDetail) {
            check_tv_detail(rc, root, before);
        } else {
            check_external(in.op, rc, root, before);
        }
    }
    yyjson_doc_free(doc);

    // The body is also the last answer the field readers see.
    FUZZ_CHECK(strlen(lvmeta_omdb_field("status_message")) < 2048);

    fuzz_end_input();
    return 0;
}
