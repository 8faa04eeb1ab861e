// A fuzzed file name identified against fuzzed TMDb answers. The input is
// lines: the name (NUL bytes kept), then the answer to every search, to
// every season lookup, and to every details or /find lookup, each a status
// byte (see k_statuses) followed by the body; a missing line answers 404.
// Whatever comes back, an identity holds together: a confidence in [0, 1]
// that is 0 exactly when nothing matched, at most five candidates best
// first with scores in [0, 1], the match as candidate 0, an error text for
// every failure and never the key; and a scan of the name twice gives the
// same identity twice without asking anything a second time.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "lvmeta_client.h"

namespace {

constexpr long k_statuses[8] = {200, 200, 404, 500, 429, 401, 200, 503};

struct answer {
    long status = 404;
    std::string body = "{\"status_code\":34,\"status_message\":\"The resource could not be found.\"}";
};

struct fuzz_input {
    std::string name;
    answer searches, seasons, details;
    long requests = 0;
};

// Splits the input into its lines: the name first, then the answers.
void decode(const uint8_t *data, size_t size, fuzz_input *in) {
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    auto line = [&](std::string *out) {
        if (at > all.size()) return false;
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        *out = all.substr(at, end - at);
        at = end + 1;
        return true;
    };
    line(&in->name);
    for (answer *a : {&in->searches, &in->seasons, &in->details}) {
        std::string text;
        if (!line(&text) || text.empty()) continue;
        a->status = k_statuses[static_cast<unsigned char>(text[0] - '0') & 7u];
        // A backend hands the body back as a C text.
        a->body = text.substr(1);
        a->body.resize(strlen(a->body.c_str()));
    }
}

void start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    auto *in = static_cast<fuzz_input *>(ctx);
    ++in->requests;
    const char *url = request->url;
    const answer &a = strstr(url, "/search/")   ? in->searches
                      : strstr(url, "/season/") ? in->seasons
                                                : in->details;
    lvmeta_http_answer out{};
    out.status = a.status;
    out.body = a.body.data();
    out.body_len = a.body.size();
    lvmeta_call_complete(call, &out);
}

void check(const lvmeta_identity *id) {
    FUZZ_CHECK(id != nullptr);
    int rc = lvmeta_identity_code(id);
    const char *error = lvmeta_identity_error(id);
    FUZZ_CHECK(error != nullptr && !fuzz_contains(error, kFuzzKey));
    FUZZ_CHECK((rc == LVMETA_OK) == (*error == '\0'));
    FUZZ_CHECK(lvmeta_identity_parsed(id) != nullptr);

    double conf = lvmeta_identity_confidence(id);
    bool matched = lvmeta_identity_matched(id) != 0;
    FUZZ_CHECK(conf >= 0.0 && conf <= 1.0);
    FUZZ_CHECK(matched == (conf > 0.0));
    if (rc != LVMETA_OK) FUZZ_CHECK(!matched);

    int n = lvmeta_identity_candidate_count(id);
    FUZZ_CHECK(n >= 0 && n <= LVMETA_IDENTITY_MAX_CANDIDATES);
    if (matched) FUZZ_CHECK(n >= 1);
    for (int i = 0; i < n; ++i) {
        double score = lvmeta_identity_candidate_score(id, i);
        FUZZ_CHECK(score >= 0.0 && score <= 1.0);
        if (i > 0) FUZZ_CHECK(score <= lvmeta_identity_candidate_score(id, i - 1));
        FUZZ_CHECK(lvmeta_identity_candidate_tmdb_id(id, i) > 0);
        const char *type = lvmeta_identity_candidate_media_type(id, i);
        FUZZ_CHECK(strcmp(type, "movie") == 0 || strcmp(type, "tv") == 0);
        FUZZ_CHECK(lvmeta_identity_candidate_title(id, i) != nullptr);
    }
    FUZZ_CHECK(lvmeta_identity_candidate_tmdb_id(id, n) == -1);

    if (!matched) {
        FUZZ_CHECK(lvmeta_identity_tmdb_id(id) == -1 && !*lvmeta_identity_title(id));
        FUZZ_CHECK(!*lvmeta_identity_media_type(id) && !*lvmeta_identity_episode_title(id));
        return;
    }
    FUZZ_CHECK(lvmeta_identity_tmdb_id(id) == lvmeta_identity_candidate_tmdb_id(id, 0));
    FUZZ_CHECK(strcmp(lvmeta_identity_media_type(id), lvmeta_identity_candidate_media_type(id, 0)) == 0);
    if (strcmp(lvmeta_identity_media_type(id), "movie") == 0)
        FUZZ_CHECK(lvmeta_identity_season(id) == -1 && lvmeta_identity_episode(id) == -1);
    if (*lvmeta_identity_episode_title(id)) FUZZ_CHECK(lvmeta_identity_episode(id) >= 0);
}

bool same(const lvmeta_identity *a, const lvmeta_identity *b) {
    if (lvmeta_identity_code(a) != lvmeta_identity_code(b) ||
        lvmeta_identity_confidence(a) != lvmeta_identity_confidence(b) ||
        lvmeta_identity_tmdb_id(a) != lvmeta_identity_tmdb_id(b) ||
        strcmp(lvmeta_identity_episode_title(a), lvmeta_identity_episode_title(b)) != 0 ||
        lvmeta_identity_candidate_count(a) != lvmeta_identity_candidate_count(b))
        return false;
    for (int i = 0; i < lvmeta_identity_candidate_count(a); ++i)
        if (lvmeta_identity_candidate_tmdb_id(a, i) != lvmeta_identity_candidate_tmdb_id(b, i) ||
            lvmeta_identity_candidate_score(a, i) != lvmeta_identity_candidate_score(b, i))
            return false;
    return true;
}

void scan_over(void *user, lvmeta_scan *) { ++*static_cast<int *>(user); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_input in;
    decode(data, size, &in);

    lvmeta_backend backend;
    lvmeta_client *client = fuzz_client(&backend, &in, start);

    lvmeta_identity *alone = lvmeta_client_identify(client, in.name.data(), in.name.size());
    check(alone);
    long asked = in.requests;
    // A search, its fallbacks, a hint's lookups and a season at most.
    FUZZ_CHECK(asked <= 6);

    // The backend answers inside start: the scan is over before it returns.
    lvmeta_scan *s = lvmeta_scan_new(client);
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(lvmeta_scan_add(s, in.name.data(), in.name.size()) == LVMETA_OK);
    FUZZ_CHECK(lvmeta_scan_add(s, in.name.data(), in.name.size()) == LVMETA_OK);
    int over = 0;
    FUZZ_CHECK(lvmeta_scan_start(s, 2, scan_over, &over) == LVMETA_OK);
    FUZZ_CHECK(over == 1);
    FUZZ_CHECK(in.requests - asked == asked);
    for (int i = 0; i < 2; ++i) {
        const lvmeta_identity *id = lvmeta_scan_identity(s, i);
        check(id);
        FUZZ_CHECK(same(id, alone));
    }
    lvmeta_scan_free(s);
    lvmeta_identity_free(alone);
    lvmeta_client_free(client);
    return 0;
}
