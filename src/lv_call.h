// One call from its operation to its result: the service descriptors, the
// result record, the call with its request, the one path to a backend and
// back, and the three ways a call is made (flat, client, client async).
#ifndef LV_CALL_H
#define LV_CALL_H

#include <pthread.h>

#include "lv_base.h"
#include "lv_store.h"

// ---- credentials ---------------------------------------------------------------

// Keys, token and language of one client, or a snapshot of the flat
// configuration: immutable once made, shared by the calls that use it.
struct lv_creds {
    std::atomic<int> refs;
    char *tmdb_key;
    char *tmdb_bearer;
    char *omdb_key;
    char *language;  // null reads as "en-US"
};
// New credentials holding copies of the texts (null or "" for none); null
// when memory ran out.
lv_creds *lv_creds_new(const char *tmdb_key, const char *tmdb_bearer, const char *omdb_key,
                       const char *language);
void lv_creds_hold(lv_creds *c);
void lv_creds_release(lv_creds *c);
lv_secrets lv_creds_secrets(const lv_creds *c);

// ---- services ----------------------------------------------------------------

// A status a service reports with a code of its own; every other status
// outside 200-299 gives LVMETA_ERR_HTTP with "<name> HTTP <status>".
struct lv_status_rule {
    long status;
    int code;
    const char *message;
};

// Which credential a service needs.
enum class lv_key { none, tmdb, omdb };

// Everything that sets one service's requests apart. Descriptors are made
// by constexpr functions that set each member by name.
struct lv_service {
    lvmeta_service_info info{};
    const lv_status_rule *rules = nullptr;
    int nrules = 0;
    // True when every answer must be a JSON object: another root is
    // reported as LVMETA_ERR_BAD_JSON with "<name>: not an object".
    bool object_root = false;
    lv_key key = lv_key::none;
    const char *no_key = nullptr;  // the text when the key is not set
    // TMDb: a v4 token stands in for the key (as a header).
    bool bearer = false;
    // TMDb: the language goes along as "language".
    bool language = false;
    // A bare GET: the answer, whatever its status, is not classified or
    // parsed (lv_http_get).
    bool raw = false;
    // The member of its error answers that holds the service's own words.
    const char *message_member = nullptr;
};

extern const lv_service k_lv_tmdb;
extern const lv_service k_lv_omdb;
extern const lv_service k_lv_itunes;

// ---- results ---------------------------------------------------------------------

// A header of an answer that the result keeps.
struct lv_header {
    char *name;
    char *value;
};

struct lv_details;

// A chain of language tags ("fr-CA,fr-FR,en-US"), parsed.
constexpr int k_lv_max_langs = 8;
struct lv_langs {
    int n = 0;
    char tag[k_lv_max_langs][36] = {};
};
// Parses chain into *out; false for a chain of more than 8 tags, an empty
// tag or one that is no language tag (primary subtag of 2-3 letters, then
// subtags of 1-8 letters or digits).
bool lv_langs_parse(const char *chain, lv_langs *out);

// Paging counters that an answer gave.
enum : unsigned char { lv_has_pages = 1, lv_has_results = 2, lv_has_page = 4 };

// What one call left behind. For the flat interface the flags say which
// pieces of the process-wide state the call replaces.
struct lvmeta_result {
    int rc = LVMETA_OK;
    char *error = nullptr;

    // The exchange with the backend.
    bool exchanged = false;  // a backend call was made: status and URL
    long http_status = 0;
    // The URL as sent, masked: a client's result masks it when it is first
    // asked for (lvmeta_result_url), from raw_url and the call's
    // credentials, which it holds until then; a flat call's at once.
    char *url = nullptr;
    char *raw_url = nullptr;
    lv_creds *url_creds = nullptr;
    bool body_kept = false;  // an answer arrived and its body is kept
    lvbuf body;
    lv_header *headers = nullptr;
    int nheaders = 0;

    bool rows_set = false;
    lv_store rows;
    bool seasons_set = false;
    lv_seasons seasons;
    bool paging_set = false;
    unsigned char paging_known = 0;
    int total_pages = 0;
    int total_results = 0;
    int page = 0;
    bool last_episode_set = false;
    int last_ep_season = -1;
    int last_ep_number = -1;

    // Flat external ids: row 0 of the stored rows takes this IMDb id, or a
    // row of its own (rows) stands in when there is none.
    bool edit_row0 = false;
    char *row0_imdb = nullptr;

    char **warnings = nullptr;
    int nwarnings = 0;
    int capwarnings = 0;

    // The service's own words in an answer of a status outside 200-299:
    // control characters replaced, at most k_lv_message_max bytes.
    char *service_message = nullptr;

    // Details calls only (lv_details.h).
    lv_details *details = nullptr;
};

lvmeta_result *lv_result_new();
// Releases everything a result holds, leaving it empty (its record stays).
void lv_result_clear(lvmeta_result *r);

// ---- calls ----------------------------------------------------------------------

// What an operation does with a parsed answer: fills the call's result and
// returns its code (failures through lv_call_fail).
typedef int (*lv_mapper)(lvmeta_call &call, yyjson_val *root);

// The arguments the mappers take from their operation.
struct lv_map_args {
    const void *table = nullptr;  // an operation's own table row
    int number = 0;
    bool flag = false;
    char *text = nullptr;  // a copy the call owns
    int number2 = 0;
    int number3 = 0;
    lv_langs *langs = nullptr;  // owned by the call
};

// The next request of a call of several, made once an answer is mapped.
typedef void (*lv_follow)(lvmeta_call &call);

// How the result of a call reaches its caller.
enum class lv_delivery { wait, callback };

// One call. Its record is the token a backend completes for the call's
// first request; each later request of the call goes out with a record of
// its own (a follow-up record: `owner` set, nothing else), so that a late
// second completion of an earlier request finds its record completed. See
// lvmeta_client.h for what a backend must guarantee.
struct lvmeta_call {
    std::atomic<int> refs{1};
    std::atomic<int> state{0};  // k_idle, k_pending, k_completed
    // A follow-up record: the call its request belongs to. The completion
    // that takes the record reaches the call through the hold that sending
    // it took on the call.
    lvmeta_call *owner = nullptr;
    // The record of the request in flight: the call itself or a follow-up
    // record, which the call then holds. Guarded by m.
    lvmeta_call *in_flight = nullptr;
    lvmeta_result *res = nullptr;
    const char *op = "";
    const lv_service *svc = nullptr;

    // The URL, grown as its parts are appended, each escaped as it goes
    // in, and refused whole once it would pass k_lv_url_max.
    lvbuf url;
    bool query = false;
    bool too_long = false;
    bool oom = false;
    char *authorization = nullptr;  // "Bearer <token>" when sent

    lv_creds *creds = nullptr;  // held
    lvmeta_client *client = nullptr;  // held; null for the flat interface
    const tamrex_io *io = nullptr;    // a blocking record (flat, or a client's)
    int timeout_ms = 0;

    lv_mapper map = nullptr;
    lv_map_args args;
    // Set by a mapper that needs another request: run once its answer is
    // mapped, on the same call and result.
    lv_follow next = nullptr;
    // Sent as the language in place of the credentials' language.
    const char *language = nullptr;
    // A 404 is LVMETA_ERR_NOT_FOUND with the service's status_message.
    bool not_found_message = false;

    bool flat = false;  // a call of the flat interface
    lv_delivery delivery = lv_delivery::wait;
    lvmeta_done done = nullptr;
    void *user = nullptr;
    // A waiting caller and a completing backend meet here.
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    bool finished = false;
    bool abandoned = false;
};

constexpr size_t k_lv_message_max = 300;

// The longest URL the library sends; a longer request is refused whole.
constexpr size_t k_lv_url_max = 8000;

// A call of the flat interface, in the caller's storage, filling `res`:
// the configuration's snapshot and the backend installed, both taken in
// one locked section.
// Flat calls go to blocking records only, so the call has ended once its
// operation returns; lv_call_flat_end then releases what it holds.
void lv_call_flat_begin(lvmeta_call &call, const char *op, lvmeta_result *res);
void lv_call_flat_end(lvmeta_call &call);
// A call on a client, delivered as said; without a client its failure is
// recorded already and the operation must not run. Null when memory ran
// out.
lvmeta_call *lv_call_client(lvmeta_client *client, const char *op, lv_delivery delivery,
                            lvmeta_done done, void *user);

// Records the text as the call's failure and returns `code`: the one line
// every failure path of an operation ends with.
int lv_call_fail(lvmeta_call &call, int code, const char *fmt, ...) LV_PRINTF(3, 4);
void lv_call_warn(lvmeta_call &call, const char *fmt, ...) LV_PRINTF(2, 3);
// Ends a call before any request: its result goes to the caller with
// `code` (its text recorded already).
void lv_call_end(lvmeta_call &call, int code);

// Building the request: the service's base first, then these.
void lv_call_begin(lvmeta_call &call, const lv_service &svc);
// A literal part of the path, sent as it stands.
void lv_call_path(lvmeta_call &call, const char *literal);
// One path segment of outside text, percent-escaped.
void lv_call_segment(lvmeta_call &call, const char *text);
void lv_call_segment(lvmeta_call &call, long long number);
// A query parameter: '?' before the first, '&' before the others.
void lv_call_param(lvmeta_call &call, const char *name, const char *value);
void lv_call_param(lvmeta_call &call, const char *name, long long value);
// The same with a value of the library's own, escaped already.
void lv_call_param_escaped(lvmeta_call &call, const char *name, const char *escaped);
// Adds the key or token and the language, checks, and sends the request;
// the answer is classified, parsed and handed to `map`, and the result is
// delivered, now or once the backend completes.
void lv_call_send(lvmeta_call &call, lv_mapper map);

// Readies a call for its next request: the URL and the exchange of the
// last one (status, URL, body, headers) are dropped.
void lv_call_again(lvmeta_call &call);

// TMDb's vote (0-10, a number or text) in thousandths of 10, and its
// popularity in tenths (lvmeta_tmdb.cpp): one reading for rows and details.
int lv_tmdb_rating(yyjson_val *vote);
int lv_tmdb_popularity(yyjson_val *popularity);
// Stores the row of a show's details answer, as TV details store it (its
// texts borrowed from the answer's document); false when memory ran out.
bool lv_tmdb_show_row(lvmeta_call &call, yyjson_val *show, const char *imdb_id);
// The members of a TMDb object that its row is made of, in the order of
// the row's slots (lvmeta_tmdb.cpp).
inline constexpr const char *k_lv_tmdb_row_members[] = {
    "media_type",   "id",           "title",          "name",         "original_title",
    "original_name", "overview",    "poster_path",    "backdrop_path", "release_date",
    "first_air_date", "vote_average", "vote_count",   "popularity",
};
// The same row from the members a mapping of the show found in its own
// pass over it: members[k] is the first member named
// k_lv_tmdb_row_members[k], or null. The row is the one lv_tmdb_show_row
// stores, without a second pass over the show.
bool lv_tmdb_show_row_of(lvmeta_call &call, yyjson_val *show, yyjson_val *const *members,
                         const char *imdb_id);
// Bytes an image URL carries as they are.
bool lv_image_byte_kept(unsigned char c);

// A bare GET of url through the flat interface's backend, on the one
// request path: the status and redacted URL are recorded as for any
// request and the body is appended to *body_out; the answer is neither
// classified nor parsed.
int lv_http_get(const char *url, lvbuf *body_out);

// How long a caller waits for an answer a backend record owes it: the
// client's timeout, or 30 s when that is 0; and the failure's text of a
// wait that ended unanswered (LVMETA_ERR_TRANSPORT).
inline int lv_wait_ms(int timeout_ms) { return timeout_ms > 0 ? timeout_ms : 30000; }
#define LV_TIMED_OUT_FMT "transport: timed out after %d ms"

// Asks the client's backend to drop the request call has in flight (its
// own, or the follow-up it is waiting for); the backend still completes it.
void lv_call_cancel(lvmeta_call *call);
// Waits for a call to be delivered (at most the client's timeout) and
// returns its result, the caller's from then on.
lvmeta_result *lv_call_wait(lvmeta_call *call);
// Drops the caller's hold on a call whose result goes to a callback.
void lv_call_release(lvmeta_call *call);

// The client forms of an operation. `start` runs the operation on the call
// right away (checks, request, send); only its completion may come later.
template <class Start>
lvmeta_result *lv_client_call(lvmeta_client *client, const char *op, Start &&start) {
    lvmeta_call *call = lv_call_client(client, op, lv_delivery::wait, nullptr, nullptr);
    if (!call) return nullptr;
    if (client) start(*call);
    else lv_call_end(*call, LVMETA_ERR_INVALID_ARG);
    return lv_call_wait(call);
}

// With `held`, the caller keeps its hold on the call's record and gets it
// in *held (null when none was made), to cancel the request should it stop
// waiting, and gives it back with lv_call_release.
template <class Start>
int lv_client_async(lvmeta_client *client, const char *op, lvmeta_done done, void *user,
                    Start &&start, lvmeta_call **held = nullptr) {
    if (held) *held = nullptr;
    if (!done) return LVMETA_ERR_INVALID_ARG;
    lvmeta_call *call = lv_call_client(client, op, lv_delivery::callback, done, user);
    if (!call) return LVMETA_ERR_OOM;
    if (client) start(*call);
    else lv_call_end(*call, LVMETA_ERR_INVALID_ARG);
    if (held) *held = call;
    else lv_call_release(call);
    return LVMETA_OK;
}

// The flat form: the call's result is installed in the process-wide state
// (lv_flat.h), emptied, and its code returned. Nothing of the call's own is
// allocated.
int lv_flat_install(lvmeta_result *res);
template <class Start>
int lv_flat_call(const char *op, Start &&start) {
    lvmeta_result res;
    lvmeta_call call;
    lv_call_flat_begin(call, op, &res);
    start(call);
    lv_call_flat_end(call);
    return lv_flat_install(&res);
}

// The client forms of an operation `name` whose checks, request and send
// are start(call, args...): lvmeta_client_<name>, lvmeta_client_<name>_async
// and the internal lv_client_<name>_held (the asynchronous form keeping the
// call's record, see lv_client_async; declared with LV_HELD_FORM by who
// calls it). `params` and `args` are the operation's parameter list and
// argument list, in parentheses.
#define LV_UNPAREN(...) __VA_ARGS__
#define LV_HELD_FORM(name, params)                                                            \
    int lv_client_##name##_held(lvmeta_client *client_, LV_UNPAREN params, lvmeta_done done_, \
                                void *user_, lvmeta_call **held_)
#define LV_CLIENT_FORMS(name, op, start, params, args)                                        \
    lvmeta_result *lvmeta_client_##name(lvmeta_client *client_, LV_UNPAREN params) {          \
        return lv_client_call(client_, op,                                                    \
                              [&](lvmeta_call &call_) { start(call_, LV_UNPAREN args); });    \
    }                                                                                         \
    int lvmeta_client_##name##_async(lvmeta_client *client_, LV_UNPAREN params,               \
                                     lvmeta_done done_, void *user_) {                        \
        return lv_client_async(client_, op, done_, user_,                                     \
                               [&](lvmeta_call &call_) { start(call_, LV_UNPAREN args); });   \
    }                                                                                         \
    LV_HELD_FORM(name, params) {                                                              \
        return lv_client_async(                                                               \
            client_, op, done_, user_,                                                        \
            [&](lvmeta_call &call_) { start(call_, LV_UNPAREN args); }, held_);               \
    }

// The three exported forms of an operation: the flat lvmeta_<name> beside
// the two client forms.
#define LV_OPERATION_FORMS(name, op, start, params, args)                                     \
    int lvmeta_##name params {                                                                \
        return lv_flat_call(op, [&](lvmeta_call &call_) { start(call_, LV_UNPAREN args); });  \
    }                                                                                         \
    LV_CLIENT_FORMS(name, op, start, params, args)

// An OMDb season answer's episodes into a client's result (lvmeta_details.cpp).
int lv_omdb_season_episodes(lvmeta_call &call, yyjson_val *root);

#endif  // LV_CALL_H
