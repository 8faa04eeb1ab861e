// Arbitrary TMDb answers to the details operations of a client: a movie, a
// show with every season's episodes (each request of the call gets the same
// answer), a season, an episode, each in a language chain or not, and the
// image configuration. Every accessor is swept; the code must follow from
// the status and the answer's shape.
// Input: operation byte, status byte, body (see decode_answer).
#include "fuzz_support.h"
#include "lvmeta_client.h"

namespace {

enum details_op : unsigned { kMovie, kTv, kSeason, kEpisode, kConfiguration, kOps };

constexpr long kStatuses[8] = {200, 200, 200, 200, 401, 404, 429, 500};

struct served {
    const answer_input *in;
    int requests = 0;
};

void start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    auto *s = static_cast<served *>(ctx);
    ++s->requests;
    FUZZ_CHECK(!fuzz_contains(request->url, kFuzzKey) || fuzz_contains(request->url, "api_key="));
    lvmeta_http_answer a{};
    a.status = s->in->status;
    a.body = s->in->body.c_str();
    a.body_len = s->in->body.size();
    FUZZ_CHECK(lvmeta_call_complete(call, &a) == LVMETA_OK);
    FUZZ_CHECK(lvmeta_call_complete(call, &a) == LVMETA_ERR_INVALID_ARG);
}

lvmeta_result *run(lvmeta_client *c, unsigned op, bool chain) {
    const char *languages = chain ? "fr-CA,fr-FR,en-US" : nullptr;
    switch (op) {
    case kMovie: return lvmeta_client_tmdb_movie(c, 550, languages);
    case kTv: return lvmeta_client_tmdb_tv(c, 1399, LVMETA_TV_EPISODES, languages);
    case kSeason: return lvmeta_client_tmdb_season(c, 1399, 0, languages);
    case kEpisode: return lvmeta_client_tmdb_episode(c, 1399, 1, 2, languages);
    default: return lvmeta_client_tmdb_configuration(c);
    }
}

// Every reader of the result gives a text or an unknown, never NULL.
void sweep(const lvmeta_result *r) {
    for (int f = 0; f < LVMETA_DETAIL_COUNT; ++f) {
        auto field = static_cast<lvmeta_detail>(f);
        FUZZ_CHECK(lvmeta_details_text(r, field) != nullptr);
        FUZZ_CHECK(lvmeta_details_number(r, field) >= -1);
    }
    for (int l = 0; l < LVMETA_LIST_COUNT; ++l) {
        auto list = static_cast<lvmeta_list>(l);
        int n = lvmeta_details_list_count(r, list);
        for (int i = 0; i < n; ++i) FUZZ_CHECK(*lvmeta_details_list_item(r, list, i) != '\0');
    }
    for (int which : {LVMETA_CAST, LVMETA_CREW}) {
        int n = lvmeta_credit_count(r, which);
        for (int i = 0; i < n; ++i) {
            FUZZ_CHECK(*lvmeta_credit_text(r, which, i, LVMETA_CREDIT_NAME) != '\0');
            for (int f = LVMETA_CREDIT_TEXT_COUNT; f < LVMETA_CREDIT_COUNT; ++f)
                FUZZ_CHECK(lvmeta_credit_number(r, which, i, static_cast<lvmeta_credit_field>(f)) >= -1);
        }
        FUZZ_CHECK(*lvmeta_credit_text(r, which, n, LVMETA_CREDIT_NAME) == '\0');
    }
    int episodes = lvmeta_episode_count(r);
    for (int i = 0; i < episodes; ++i)
        for (int f = 0; f < LVMETA_EPISODE_COUNT; ++f) {
            auto field = static_cast<lvmeta_episode_field>(f);
            FUZZ_CHECK(lvmeta_episode_text(r, i, field) != nullptr);
            FUZZ_CHECK(lvmeta_episode_number(r, i, field) >= -1);
        }
    int seasons = lvmeta_details_season_count(r);
    for (int i = 0; i < seasons; ++i)
        FUZZ_CHECK(lvmeta_details_season_number(r, i, LVMETA_SEASON_NUMBER) >= -1);
    for (int k = 0; k < LVMETA_IMAGE_KIND_COUNT; ++k) {
        auto kind = static_cast<lvmeta_image_kind>(k);
        int n = lvmeta_result_image_size_count(r, kind);
        for (int i = 0; i < n; ++i) FUZZ_CHECK(*lvmeta_result_image_size(r, kind, i) != '\0');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    answer_input in;
    if (!decode_answer(data, size, kOps, kStatuses, &in)) return 0;
    served s{&in};
    lvmeta_backend backend;
    lvmeta_client *c = fuzz_client(&backend, &s, start);

    lvmeta_result *r = run(c, in.op, in.prefill);
    FUZZ_CHECK(r != nullptr);
    int rc = lvmeta_result_code(r);
    FUZZ_CHECK(!fuzz_contains(lvmeta_result_error(r), kFuzzKey));
    FUZZ_CHECK(!fuzz_contains(lvmeta_result_url(r), kFuzzKey));
    sweep(r);

    // A show asks for its seasons 20 at a time, and at most once per season.
    int seasons = lvmeta_details_season_count(r);
    FUZZ_CHECK(s.requests >= 1 && s.requests <= 1 + (seasons + 19) / 20);

    yyjson_doc *doc = fuzz_parse(in.body);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (in.status == 404) {
        FUZZ_CHECK(rc == LVMETA_ERR_NOT_FOUND);
    } else if (status_code_rc(in.status, false) != 0) {
        FUZZ_CHECK(rc == status_code_rc(in.status, false));
    } else if (!yyjson_is_obj(root)) {
        FUZZ_CHECK(rc == LVMETA_ERR_BAD_JSON);
    } else {
        FUZZ_CHECK(rc == LVMETA_OK || rc == LVMETA_ERR_BAD_JSON);
        if (in.op == kConfiguration)
            FUZZ_CHECK((rc == LVMETA_OK) == yyjson_is_obj(yyjson_obj_get(root, "images")));
        else
            FUZZ_CHECK((rc == LVMETA_OK) == (lvmeta_details_known(r) == 1));
    }
    yyjson_doc_free(doc);

    // Image URLs from whatever configuration the answer gave.
    char *url = lvmeta_client_image_url(c, LVMETA_IMAGE_POSTER, "/p.jpg", 300);
    FUZZ_CHECK(url != nullptr && fuzz_contains(url, "/p.jpg"));
    lvmeta_free(url);
    lvmeta_result_free(r);
    lvmeta_client_free(c);
    return 0;
}
