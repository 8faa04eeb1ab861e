// Arbitrary OMDb answers, served by the fake backend to a lookup by id, by
// title or by season, then read again through the field queries.
// Input: operation byte, status byte, body (see decode_answer).
#include <string.h>

#include "fuzz_support.h"

namespace {

constexpr const char *kQueries[] = {
    "i=tt1323594",
    "t=Game%20of%20Thrones",
    "i=tt0185906&Season=1",
};
constexpr unsigned kOps = sizeof kQueries / sizeof kQueries[0];

constexpr long kStatuses[8] = {200, 200, 200, 200, 401, 404, 429, 500};

constexpr char kPrefillQuery[] = "i=tt0000001";
constexpr char kPrefillBody[] =
    "{\"Title\":\"Prefill\",\"Year\":\"1999\",\"imdbID\":\"tt0000001\",\"Response\":\"True\"}";

std::string url_of(const char *query) {
    std::string url = "https://www.omdbapi.com/?";
    url += query;
    url += "&apikey=";
    url += kFuzzKey;
    return url;
}

int run(unsigned op) {
    switch (op) {
    case 0: return lvmeta_omdb_by_imdb("tt1323594");
    case 1: return lvmeta_omdb_by_title("Game of Thrones");
    default: return lvmeta_omdb_season("tt0185906", 1);
    }
}

// The field readers take any top-level string member of the last body,
// cut to 2047 bytes.
void check_fields(yyjson_val *root) {
    static const char *const names[] = {"Title", "Year", "Runtime", "imdbVotes", "Response",
                                        "Error", "Plot", "Poster", "imdbRating", "results"};
    for (const char *name : names) {
        const char *got = lvmeta_omdb_field(name);
        FUZZ_CHECK(got != nullptr);
        size_t len = strlen(got);
        FUZZ_CHECK(len <= 2047);
        yyjson_val *member = yyjson_obj_get(root, name);
        if (!yyjson_is_str(member)) {
            FUZZ_CHECK(len == 0);
        } else {
            // Up to the cut, and up to an escaped NUL inside the text.
            size_t n = yyjson_get_len(member) < 2047 ? yyjson_get_len(member) : 2047;
            FUZZ_CHECK(len <= n && memcmp(got, yyjson_get_str(member), len) == 0);
            if (len < n) FUZZ_CHECK(yyjson_get_str(member)[len] == '\0');
        }
    }
    FUZZ_CHECK(*lvmeta_omdb_field("") == '\0');
    FUZZ_CHECK(*lvmeta_omdb_field(nullptr) == '\0');

    int minutes = -7;
    int r = lvmeta_omdb_runtime_minutes(&minutes);
    FUZZ_CHECK(r == minutes && r >= -1);
    FUZZ_CHECK(lvmeta_omdb_runtime_minutes(nullptr) == r);
    if (!yyjson_is_str(yyjson_obj_get(root, "Runtime"))) FUZZ_CHECK(r == -1);

    unsigned long long votes = 7;
    int v = lvmeta_omdb_votes(&votes);
    FUZZ_CHECK(v == 0 || v == -1);
    FUZZ_CHECK((v == 0) == (votes > 0));
    FUZZ_CHECK(lvmeta_omdb_votes(nullptr) == v);
    if (!yyjson_is_str(yyjson_obj_get(root, "imdbVotes"))) FUZZ_CHECK(v == -1 && votes == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    answer_input in;
    if (!decode_answer(data, size, kOps, kStatuses, &in)) return 0;

    lvmeta_use_fake();
    FUZZ_CHECK(lvmeta_omdb_set_key(kFuzzKey) == LVMETA_OK);
    std::string url = url_of(kQueries[in.op]);
    serve_answer(in, url, url_of(kPrefillQuery), kPrefillBody,
                 [] { return lvmeta_omdb_by_imdb("tt0000001"); }, 1);

    store_snapshot before = store_snapshot::take();
    int rc = run(in.op);
    check_exchange(url, in, true);
    check_accessors("OMDB");

    store_snapshot after = store_snapshot::take();
    // OMDb never touches the paging counters or the TV details.
    FUZZ_CHECK(after.same_counters(before) && after.same_tv(before));

    yyjson_doc *doc = fuzz_parse(in.body);
    yyjson_val *root = yyjson_doc_get_root(doc);
    int status_rc = status_code_rc(in.status, false);
    if (status_rc != 0 || !yyjson_is_obj(root)) {
        FUZZ_CHECK(rc == (status_rc != 0 ? status_rc : LVMETA_ERR_BAD_JSON));
        FUZZ_CHECK(after.same_rows(before));
    } else {
        // One row either way: the title, or the not-found row.
        const char *response = yyjson_get_str(yyjson_obj_get(root, "Response"));
        bool not_found = response && strcmp(response, "False") == 0;
        FUZZ_CHECK(rc == (not_found ? LVMETA_ERR_NOT_FOUND : LVMETA_OK));
        FUZZ_CHECK(lvmeta_result_count() == 1);
        std::string imdb = member_text(root, "imdbID");
        FUZZ_CHECK(imdb == lvmeta_result_id(0) && imdb == lvmeta_result_imdb_id(0));
        FUZZ_CHECK(member_text(root, "Title") == lvmeta_result_title(0));
        if (not_found) {
            FUZZ_CHECK(*lvmeta_result_media_type(0) == '\0');
            FUZZ_CHECK(lvmeta_result_year(0) == 0 && lvmeta_result_rating_permille(0) == 0);
        } else {
            FUZZ_CHECK(*lvmeta_result_media_type(0) != '\0');
            FUZZ_CHECK(lvmeta_result_rating_permille(0) >= -1);
        }
    }
    // The readers see the body whatever its status.
    check_fields(root);
    yyjson_doc_free(doc);

    fuzz_end_input();
    return 0;
}
