// Arbitrary iTunes answers, served by the fake backend to a search (with a
// limit in range or one that is clamped) or to a lookup.
// Input: operation byte, status byte, body (see decode_answer).
#include "fuzz_support.h"

namespace {

constexpr const char *kQueries[] = {
    "search?term=gruber&media=podcast&limit=50&country=US",
    "search?term=deadpool&media=movie&limit=200&country=GB",
    "lookup?id=537879700",
};
constexpr unsigned kOps = sizeof kQueries / sizeof kQueries[0];

constexpr long kStatuses[8] = {200, 200, 200, 200, 403, 404, 429, 500};

constexpr char kPrefillQuery[] = "lookup?id=1";
constexpr char kPrefillBody[] =
    "{\"resultCount\":2,\"results\":[{\"collectionId\":1,\"collectionName\":\"Prefill\"},"
    "{\"trackId\":2,\"trackName\":\"Two\"}]}";

std::string url_of(const char *query) { return std::string("https://itunes.apple.com/") + query; }

int run(unsigned op) {
    switch (op) {
    case 0: return lvmeta_itunes_search("gruber", nullptr, 50, nullptr);
    case 1: return lvmeta_itunes_search("deadpool", "movie", 500, "GB");
    default: return lvmeta_itunes_lookup(537879700);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    answer_input in;
    if (!decode_answer(data, size, kOps, kStatuses, &in)) return 0;

    lvmeta_use_fake();
    std::string url = url_of(kQueries[in.op]);
    serve_answer(in, url, url_of(kPrefillQuery), kPrefillBody, [] { return lvmeta_itunes_lookup(1); }, 2);

    store_snapshot before = store_snapshot::take();
    int warnings_before = lvmeta_warning_count();
    int rc = run(in.op);
    check_exchange(url, in, false);
    check_accessors("ITUNES");
    // Only the clamped limit warns, once per call, whatever the answer.
    FUZZ_CHECK(lvmeta_warning_count() == warnings_before + (in.op == 1 ? 1 : 0));

    store_snapshot after = store_snapshot::take();
    FUZZ_CHECK(after.same_tv(before));

    yyjson_doc *doc = fuzz_parse(in.body);
    yyjson_val *root = yyjson_doc_get_root(doc);
    int status_rc = status_code_rc(in.status, true);
    if (status_rc != 0 || !yyjson_is_obj(root)) {
        FUZZ_CHECK(rc == (status_rc != 0 ? status_rc : LVMETA_ERR_BAD_JSON));
        FUZZ_CHECK(after.same_rows(before) && after.same_counters(before));
    } else {
        // One page of one row per element, "resultCount" as the total.
        FUZZ_CHECK(rc == LVMETA_OK);
        yyjson_val *results = yyjson_obj_get(root, "results");
        size_t n = yyjson_arr_size(results);
        FUZZ_CHECK(static_cast<size_t>(lvmeta_result_count()) == n);
        FUZZ_CHECK(lvmeta_total_pages() == 1 && lvmeta_page() == 1);
        check_plain_int(lvmeta_total_results(), root, "resultCount",
                        n > INT_MAX ? INT_MAX : static_cast<int>(n));

        size_t i, max;
        yyjson_val *item;
        yyjson_arr_foreach(results, i, max, item) {
            int row = static_cast<int>(i);
            FUZZ_CHECK(lvmeta_result_rating_permille(row) == -1);
            FUZZ_CHECK(lvmeta_result_popularity_permille(row) == -1);
            FUZZ_CHECK(member_text(item, "feedUrl") == lvmeta_result_feed_url(row));
            // A feed makes the item a podcast.
            if (yyjson_is_str(yyjson_obj_get(item, "feedUrl")))
                FUZZ_CHECK(strcmp(lvmeta_result_media_type(row), "podcast") == 0);
            FUZZ_CHECK(*lvmeta_result_id(row) != '\0');
        }
    }
    yyjson_doc_free(doc);

    fuzz_end_input();
    return 0;
}
