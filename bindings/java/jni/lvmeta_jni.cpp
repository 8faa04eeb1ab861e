// JNI glue between com.tamrex.lvmeta and the shared object. It installs one
// backend record whose http_get calls back into the Java transport of the
// call in progress on this thread, runs one operation, and packs everything
// that operation left (result code, error, rows, counters, seasons, new
// warnings) into one byte array that the Java side decodes. Texts cross as
// UTF-8 bytes, never as modified UTF-8, so any text a service sends survives.
//
// The Java side serialises every call into this file under one lock, so the
// library's per-operation state read here is the state of this operation;
// the name parser shares no state and is called without it.
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "lvmeta_mask.h"
#include "lvmeta_name.h"

namespace {

// Kept as small as the Java side: these names are in the keep rules.
jclass g_exchange_class;  // global reference, released in JNI_OnUnload
jmethodID g_exchange_get;
jfieldID g_exchange_body;
jfieldID g_exchange_error;
int g_global_refs;  // live global references this glue holds

// What the backend needs to know about the call running on its thread.
struct java_call {
    JNIEnv *env;
    jobject exchange;  // local reference of the caller's frame
    bool probe;        // record the URL and answer nothing
    char *probed_url;  // set by a probe
};
thread_local java_call *tl_call;

char *copy_text(const char *s, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}
char *copy_text(const char *s) { return copy_text(s, strlen(s)); }

// A Java byte array as a NUL-terminated C text (null stays null).
struct utf8_arg {
    char *text = nullptr;
    bool failed = false;
    utf8_arg(JNIEnv *env, jbyteArray bytes) {
        if (!bytes) return;
        jsize n = env->GetArrayLength(bytes);
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (!text) {
            failed = true;
            return;
        }
        env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte *>(text));
        text[n] = '\0';
    }
    ~utf8_arg() { free(text); }
    utf8_arg(const utf8_arg &) = delete;
    utf8_arg &operator=(const utf8_arg &) = delete;
};

// The packed answer: little-endian 32-bit numbers, texts as a length and
// their bytes. A failed growth marks the whole answer lost.
struct packer {
    uint8_t *p = nullptr;
    size_t n = 0, cap = 0;
    bool lost = false;
    ~packer() { free(p); }
    packer() = default;
    packer(const packer &) = delete;
    packer &operator=(const packer &) = delete;

    void bytes(const void *s, size_t len) {
        if (lost) return;
        if (n + len > cap) {
            size_t want = cap ? cap : 4096;
            while (want < n + len) want *= 2;
            void *grown = realloc(p, want);
            if (!grown) {
                lost = true;
                return;
            }
            p = static_cast<uint8_t *>(grown);
            cap = want;
        }
        memcpy(p + n, s, len);
        n += len;
    }
    void number(int32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void wide(int64_t v) {
        number(static_cast<int32_t>(v & 0xffffffff));
        number(static_cast<int32_t>(v >> 32));
    }
    void text(const char *s) {
        size_t len = strlen(s);
        if (len > INT32_MAX) len = INT32_MAX;
        number(static_cast<int32_t>(len));
        bytes(s, len);
    }
};

// The backend record's http_get: hands the request to the Java exchange of
// the call on this thread. Whatever the Java side throws ends this request
// as a transport failure; no exception is left pending for the caller.
int java_http_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
    java_call *call = tl_call;
    if (!call || !call->exchange) {
        *out_err = copy_text("no Java transport for this call");
        return -1;
    }
    if (call->probe) {
        free(call->probed_url);
        call->probed_url = copy_text(url);
        return -1;
    }
    JNIEnv *env = call->env;
    size_t url_len = strlen(url);
    jbyteArray jurl = env->NewByteArray(static_cast<jsize>(url_len));
    if (!jurl) {
        env->ExceptionClear();
        *out_err = copy_text("out of Java memory");
        return -1;
    }
    env->SetByteArrayRegion(jurl, 0, static_cast<jsize>(url_len),
                            reinterpret_cast<const jbyte *>(url));
    jint status = env->CallIntMethod(call->exchange, g_exchange_get, jurl);
    env->DeleteLocalRef(jurl);
    if (env->ExceptionCheck()) {
        // Exchange.get catches every Throwable itself; this is what is left
        // (an exception thrown while it handled another one).
        env->ExceptionClear();
        *out_err = copy_text("Java transport threw");
        return -1;
    }
    jfieldID field = status < 0 ? g_exchange_error : g_exchange_body;
    auto bytes = static_cast<jbyteArray>(env->GetObjectField(call->exchange, field));
    char *text = nullptr;
    if (bytes) {
        jsize n = env->GetArrayLength(bytes);
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (text) {
            env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte *>(text));
            text[n] = '\0';
        }
        env->DeleteLocalRef(bytes);
    }
    if (status < 0) {
        *out_err = text;
        return -1;
    }
    if (bytes && !text) {
        *out_err = copy_text("out of memory copying the answer");
        return -1;
    }
    *out_body = text;
    *http_code = status;
    return 0;
}

const tamrex_io k_java_io = {nullptr, java_http_get, nullptr, nullptr};

enum op {
    op_search_multi, op_discover_movie, op_discover_tv, op_airing_today, op_on_the_air,
    op_find_by_imdb, op_tv_detail, op_external_ids, op_omdb_by_imdb, op_omdb_by_title,
    op_omdb_season, op_itunes_search, op_itunes_lookup,
};

int run_op(int which, const char *s1, const char *s2, const char *s3, int i1, int i2, int i3,
           long long l1) {
    switch (which) {
    case op_search_multi: return lvmeta_tmdb_search_multi(s1, i1);
    case op_discover_movie: return lvmeta_tmdb_discover_movie(i1, i2);
    case op_discover_tv: return lvmeta_tmdb_discover_tv(i1, i2, i3);
    case op_airing_today: return lvmeta_tmdb_tv_airing_today(i1);
    case op_on_the_air: return lvmeta_tmdb_tv_on_the_air(i1);
    case op_find_by_imdb: return lvmeta_tmdb_find_by_imdb(s1);
    case op_tv_detail: return lvmeta_tmdb_tv_detail(i1);
    case op_external_ids: return lvmeta_tmdb_external_ids(i1, i2);
    case op_omdb_by_imdb: return lvmeta_omdb_by_imdb(s1);
    case op_omdb_by_title: return lvmeta_omdb_by_title(s1);
    case op_omdb_season: return lvmeta_omdb_season(s1, i1);
    case op_itunes_search: return lvmeta_itunes_search(s1, s2, i1, s3);
    case op_itunes_lookup: return lvmeta_itunes_lookup(l1);
    default: return LVMETA_ERR_INVALID_ARG;
    }
}

constexpr int32_t k_deferred = 1;  // a probe stopped at the request

// Everything one operation left, in the order Answer.java reads it.
void pack_results(packer &out, int which, int rc, int warnings_before) {
    out.number(rc);
    out.text(rc != LVMETA_OK ? lvmeta_last_error() : "");
    out.wide(lvmeta_last_http_code());
    int rows = lvmeta_result_count();
    out.number(rows);
    for (int i = 0; i < rows; ++i) {
        // Every field in the library's own order, texts first.
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f)
            out.text(lvmeta_result_text(i, static_cast<lvmeta_field>(f)));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            out.number(lvmeta_result_number(i, static_cast<lvmeta_field>(f)));
    }
    out.number(lvmeta_page());
    out.number(lvmeta_total_pages());
    out.number(lvmeta_total_results());
    int seasons = which == op_tv_detail ? lvmeta_tv_season_count() : 0;
    out.number(seasons);
    for (int i = 0; i < seasons; ++i) {
        out.number(lvmeta_tv_season_number(i));
        out.text(lvmeta_tv_season_poster(i));
    }
    out.number(lvmeta_tv_last_episode_season());
    out.number(lvmeta_tv_last_episode_number());
    bool omdb = which == op_omdb_by_imdb || which == op_omdb_by_title || which == op_omdb_season;
    int runtime = -1;
    unsigned long long votes = 0;
    int votes_rc = -1;
    if (omdb && rc == LVMETA_OK) {
        runtime = lvmeta_omdb_runtime_minutes(nullptr);
        votes_rc = lvmeta_omdb_votes(&votes);
    }
    out.number(runtime);
    out.number(votes_rc);
    // Java's long is signed: a count past its range is capped, never wrapped.
    out.wide(votes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(votes));
    int warnings = lvmeta_warning_count();
    if (warnings < warnings_before) warnings_before = 0;
    out.number(warnings - warnings_before);
    for (int i = warnings_before; i < warnings; ++i) out.text(lvmeta_warning(i));
}

jbyteArray to_java(JNIEnv *env, const packer &out) {
    if (out.lost) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(out.n));
    if (array)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(out.n),
                                reinterpret_cast<const jbyte *>(out.p));
    return array;  // null with OutOfMemoryError pending when it failed
}

// A details call's result, in the order Details.java reads it: code,
// error, status, the service's words, the fields (texts, then numbers), the
// name lists, cast and crew, seasons, episodes, the next episode, warnings.
void pack_details(packer &out, const lvmeta_result *r) {
    int rc = lvmeta_result_code(r);
    out.number(rc);
    out.text(lvmeta_result_error(r));
    out.wide(lvmeta_result_http_status(r));
    out.text(lvmeta_result_service_message(r));
    for (int f = 0; f < LVMETA_DETAIL_TEXT_COUNT; ++f) out.text(lvmeta_details_text(r, static_cast<lvmeta_detail>(f)));
    for (int f = LVMETA_DETAIL_TEXT_COUNT; f < LVMETA_DETAIL_COUNT; ++f)
        out.wide(lvmeta_details_number(r, static_cast<lvmeta_detail>(f)));
    for (int l = 0; l < LVMETA_LIST_COUNT; ++l) {
        auto list = static_cast<lvmeta_list>(l);
        int n = lvmeta_details_list_count(r, list);
        out.number(n);
        for (int i = 0; i < n; ++i) out.text(lvmeta_details_list_item(r, list, i));
    }
    for (int which : {LVMETA_CAST, LVMETA_CREW}) {
        int n = lvmeta_credit_count(r, which);
        out.number(n);
        for (int i = 0; i < n; ++i) {
            for (int f = 0; f < LVMETA_CREDIT_TEXT_COUNT; ++f)
                out.text(lvmeta_credit_text(r, which, i, static_cast<lvmeta_credit_field>(f)));
            for (int f = LVMETA_CREDIT_TEXT_COUNT; f < LVMETA_CREDIT_COUNT; ++f)
                out.wide(lvmeta_credit_number(r, which, i, static_cast<lvmeta_credit_field>(f)));
        }
    }
    int seasons = lvmeta_details_season_count(r);
    out.number(seasons);
    for (int i = 0; i < seasons; ++i) {
        for (int f = 0; f < LVMETA_SEASON_TEXT_COUNT; ++f)
            out.text(lvmeta_details_season_text(r, i, static_cast<lvmeta_season_field>(f)));
        for (int f = LVMETA_SEASON_TEXT_COUNT; f < LVMETA_SEASON_COUNT; ++f)
            out.wide(lvmeta_details_season_number(r, i, static_cast<lvmeta_season_field>(f)));
    }
    int episodes = lvmeta_episode_count(r);
    out.number(episodes);
    for (int i = 0; i <= episodes; ++i) {
        // The episodes, then the next one when there is one.
        bool next = i == episodes;
        if (next) {
            out.number(lvmeta_next_episode_known(r));
            if (!lvmeta_next_episode_known(r)) break;
        }
        for (int f = 0; f < LVMETA_EPISODE_TEXT_COUNT; ++f) {
            auto field = static_cast<lvmeta_episode_field>(f);
            out.text(next ? lvmeta_next_episode_text(r, field) : lvmeta_episode_text(r, i, field));
        }
        for (int f = LVMETA_EPISODE_TEXT_COUNT; f < LVMETA_EPISODE_COUNT; ++f) {
            auto field = static_cast<lvmeta_episode_field>(f);
            out.wide(next ? lvmeta_next_episode_number(r, field) : lvmeta_episode_number(r, i, field));
        }
    }
    int warnings = lvmeta_result_warning_count(r);
    out.number(warnings);
    for (int i = 0; i < warnings; ++i) out.text(lvmeta_result_warning(r, i));
}

jbyteArray text_to_java(JNIEnv *env, const char *s) {
    size_t n = strlen(s);
    jbyteArray array = env->NewByteArray(static_cast<jsize>(n));
    if (array)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(n),
                                reinterpret_cast<const jbyte *>(s));
    return array;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    jclass local = env->FindClass("com/tamrex/lvmeta/Exchange");
    if (!local) return JNI_ERR;
    g_exchange_class = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!g_exchange_class) return JNI_ERR;
    ++g_global_refs;
    g_exchange_get = env->GetMethodID(g_exchange_class, "get", "([B)I");
    g_exchange_body = env->GetFieldID(g_exchange_class, "body", "[B");
    g_exchange_error = env->GetFieldID(g_exchange_class, "error", "[B");
    if (!g_exchange_get || !g_exchange_body || !g_exchange_error) return JNI_ERR;
    return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return;
    lvmeta_set_io(nullptr);
    if (g_exchange_class) {
        env->DeleteGlobalRef(g_exchange_class);
        g_exchange_class = nullptr;
        --g_global_refs;
    }
}

JNIEXPORT void JNICALL Java_com_tamrex_lvmeta_Native_configure(
    JNIEnv *env, jclass, jbyteArray tmdb_key, jbyteArray omdb_key, jbyteArray language,
    jint timeout_ms, jboolean fake, jboolean reset) {
    utf8_arg tmdb(env, tmdb_key), omdb(env, omdb_key), lang(env, language);
    // The library cannot unset a key other than through shutdown.
    if (reset) lvmeta_shutdown();
    if (tmdb.text) lvmeta_tmdb_set_key(tmdb.text);
    if (omdb.text) lvmeta_omdb_set_key(omdb.text);
    lvmeta_set_language(lang.text);
    lvmeta_set_timeout_ms(timeout_ms);
    if (fake)
        lvmeta_use_fake();
    else
        lvmeta_set_io(&k_java_io);
}

JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_run(
    JNIEnv *env, jclass, jint which, jbyteArray a1, jbyteArray a2, jbyteArray a3, jint i1,
    jint i2, jint i3, jlong l1, jobject exchange, jboolean probe) {
    utf8_arg s1(env, a1), s2(env, a2), s3(env, a3);
    packer out;
    if (s1.failed || s2.failed || s3.failed) {
        out.number(LVMETA_ERR_OOM);
        out.text("oom copying the arguments");
        return to_java(env, out);
    }
    java_call call = {env, exchange, probe != JNI_FALSE, nullptr};
    java_call *outer = tl_call;
    tl_call = &call;
    int warnings_before = lvmeta_warning_count();
    int rc = run_op(which, s1.text, s2.text, s3.text, i1, i2, i3, l1);
    tl_call = outer;
    if (call.probed_url) {
        out.number(k_deferred);
        out.text(call.probed_url);
        free(call.probed_url);
    } else {
        pack_results(out, which, rc, warnings_before);
    }
    return to_java(env, out);
}

// A details call on a client of its own (keys and languages of the Java
// client), answered through the Java transport on this thread or by the
// fake routes. Needs no lock: a client shares nothing with other calls.
JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_details(
    JNIEnv *env, jclass, jint op, jint id, jint season, jint episode, jint flags, jbyteArray languages,
    jbyteArray tmdb_key, jbyteArray language, jint timeout_ms, jboolean fake, jobject exchange) {
    utf8_arg langs(env, languages), key(env, tmdb_key), lang(env, language);
    packer out;
    if (langs.failed || key.failed || lang.failed) return nullptr;
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = key.text && *key.text ? key.text : nullptr;
    o.language = lang.text && *lang.text ? lang.text : nullptr;
    o.timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
    if (fake) o.use_fake = 1;
    else o.io = &k_java_io;
    lvmeta_client *c = nullptr;
    int rc = lvmeta_client_new(&o, &c);
    if (rc != LVMETA_OK) {
        out.number(rc);
        out.text(rc == LVMETA_ERR_INVALID_ARG ? "language: up to 8 language tags separated by commas"
                                              : lvmeta_strerror(rc));
        return to_java(env, out);
    }
    java_call call = {env, exchange, false, nullptr};
    java_call *outer = tl_call;
    tl_call = &call;
    lvmeta_result *r = nullptr;
    switch (op) {
    case 0: r = lvmeta_client_tmdb_movie(c, id, langs.text); break;
    case 1: r = lvmeta_client_tmdb_tv(c, id, flags, langs.text); break;
    case 2: r = lvmeta_client_tmdb_season(c, id, season, langs.text); break;
    default: r = lvmeta_client_tmdb_episode(c, id, season, episode, langs.text); break;
    }
    tl_call = outer;
    lvmeta_client_free(c);
    if (!r) return nullptr;
    pack_details(out, r);
    lvmeta_result_free(r);
    return to_java(env, out);
}

// A score or confidence in [0, 1] as millionths, for the packed answer.
int32_t millionths(double x) { return static_cast<int32_t>(x * 1e6 + 0.5); }

// An identity, in the order Identification.java reads it.
void pack_identity(packer &out, const lvmeta_identity *id) {
    out.number(lvmeta_identity_code(id));
    out.text(lvmeta_identity_error(id));
    out.number(lvmeta_identity_matched(id));
    out.number(lvmeta_identity_tmdb_id(id));
    out.text(lvmeta_identity_media_type(id));
    out.text(lvmeta_identity_title(id));
    out.number(lvmeta_identity_year(id));
    out.number(lvmeta_identity_season(id));
    out.number(lvmeta_identity_episode(id));
    out.text(lvmeta_identity_episode_title(id));
    out.number(millionths(lvmeta_identity_confidence(id)));
    int n = lvmeta_identity_candidate_count(id);
    out.number(n);
    for (int i = 0; i < n; ++i) {
        out.number(lvmeta_identity_candidate_tmdb_id(id, i));
        out.text(lvmeta_identity_candidate_media_type(id, i));
        out.text(lvmeta_identity_candidate_title(id, i));
        out.number(lvmeta_identity_candidate_year(id, i));
        out.number(millionths(lvmeta_identity_candidate_score(id, i)));
    }
}

JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_imageUrl(JNIEnv *env, jclass,
                                                                    jbyteArray path,
                                                                    jbyteArray size) {
    utf8_arg p(env, path), s(env, size);
    if (p.failed || s.failed) return text_to_java(env, "");
    return text_to_java(env, lvmeta_tmdb_image_url(p.text, s.text));
}

// Pure: touches no state of the library, so it needs no lock.
JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_mask(JNIEnv *env, jclass,
                                                                jbyteArray text,
                                                                jobjectArray keys) {
    if (!text) return nullptr;
    jsize n = env->GetArrayLength(text);
    jsize nkeys = keys ? env->GetArrayLength(keys) : 0;
    constexpr jsize k_most_keys = 16;
    if (nkeys > k_most_keys) nkeys = k_most_keys;
    jbyteArray key_arrays[k_most_keys];
    jbyte *key_bytes[k_most_keys];
    lvmeta_secret secrets[k_most_keys];
    jsize held = 0;
    for (jsize i = 0; i < nkeys; ++i) {
        key_arrays[held] = static_cast<jbyteArray>(env->GetObjectArrayElement(keys, i));
        if (!key_arrays[held]) continue;
        key_bytes[held] = env->GetByteArrayElements(key_arrays[held], nullptr);
        if (!key_bytes[held]) {
            env->DeleteLocalRef(key_arrays[held]);
            break;
        }
        secrets[held] = lvmeta_secret{reinterpret_cast<const char *>(key_bytes[held]),
                                      static_cast<size_t>(env->GetArrayLength(key_arrays[held]))};
        ++held;
    }
    jbyte *bytes = env->GetByteArrayElements(text, nullptr);
    jbyteArray result = nullptr;
    if (bytes) {
        size_t len = 0;
        char *masked = lvmeta_mask_text(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n),
                                        secrets, static_cast<size_t>(held), &len);
        env->ReleaseByteArrayElements(text, bytes, JNI_ABORT);
        if (masked && len <= static_cast<size_t>(INT32_MAX)) {
            result = env->NewByteArray(static_cast<jsize>(len));
            if (result)
                env->SetByteArrayRegion(result, 0, static_cast<jsize>(len),
                                        reinterpret_cast<const jbyte *>(masked));
        }
        free(masked);
    }
    for (jsize i = 0; i < held; ++i) {
        env->ReleaseByteArrayElements(key_arrays[i], key_bytes[i], JNI_ABORT);
        env->DeleteLocalRef(key_arrays[i]);
    }
    return result;  // null when memory ran out
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_fakeSet(JNIEnv *env, jclass, jbyteArray url,
                                                             jlong status, jbyteArray body) {
    utf8_arg u(env, url), b(env, body);
    if (u.failed || b.failed) return LVMETA_ERR_OOM;
    return lv_fake_set("GET", u.text, static_cast<long>(status), b.text);
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_fakeFail(JNIEnv *env, jclass, jbyteArray url,
                                                              jbyteArray text) {
    utf8_arg u(env, url), t(env, text);
    if (u.failed || t.failed) return LVMETA_ERR_OOM;
    return lv_fake_fail("GET", u.text, t.text);
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_fakeCalls(JNIEnv *env, jclass,
                                                               jbyteArray url) {
    utf8_arg u(env, url);
    if (u.failed) return 0;
    return lv_fake_calls("GET", u.text);
}

JNIEXPORT void JNICALL Java_com_tamrex_lvmeta_Native_fakeReset(JNIEnv *, jclass) {
    lv_fake_reset();
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_globalRefs(JNIEnv *, jclass) {
    return g_global_refs;
}

// Identifies one name on a client of its own (so nothing of the flat state
// is read or changed, and no lock is needed): its requests go to the Java
// exchange on this thread, or to the fake routes.
JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_identify(
    JNIEnv *env, jclass, jbyteArray tmdb_key, jbyteArray language, jint timeout_ms, jboolean fake,
    jbyteArray name, jobject exchange) {
    utf8_arg key(env, tmdb_key), lang(env, language), text(env, name);
    packer out;
    if (key.failed || lang.failed || text.failed) {
        out.number(LVMETA_ERR_OOM);
        out.text("oom copying the arguments");
        return to_java(env, out);
    }
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = key.text;
    o.language = lang.text;
    o.timeout_ms = timeout_ms;
    o.use_fake = fake != JNI_FALSE;
    if (!o.use_fake) o.io = &k_java_io;
    lvmeta_client *client = nullptr;
    int rc = lvmeta_client_new(&o, &client);
    if (rc != LVMETA_OK) {
        out.number(rc);
        out.text(lvmeta_strerror(rc));
        return to_java(env, out);
    }
    java_call call = {env, exchange, false, nullptr};
    java_call *outer = tl_call;
    tl_call = &call;
    size_t len = text.text ? strlen(text.text) : 0;
    lvmeta_identity *id = lvmeta_client_identify(client, text.text, len);
    tl_call = outer;
    lvmeta_client_free(client);
    if (!id) {
        out.number(LVMETA_ERR_OOM);
        out.text("oom identifying the name");
    } else {
        pack_identity(out, id);
    }
    lvmeta_identity_free(id);
    return to_java(env, out);
}

// One name's parse, packed: type, title, year, season, the episodes, the
// TMDb id and the IMDb id. The name's bytes are read by their length, so a
// NUL in it is read too. Null when memory runs out.
JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_parseName(JNIEnv *env, jclass,
                                                                     jbyteArray name) {
    jsize n = env->GetArrayLength(name);
    char *bytes = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!bytes) return nullptr;
    env->GetByteArrayRegion(name, 0, n, reinterpret_cast<jbyte *>(bytes));
    lvmeta_name *parsed = lvmeta_name_parse(bytes, static_cast<size_t>(n));
    free(bytes);
    if (!parsed) return nullptr;
    packer out;
    out.text(lvmeta_name_type(parsed));
    out.text(lvmeta_name_title(parsed));
    out.number(lvmeta_name_year(parsed));
    out.number(lvmeta_name_season(parsed));
    size_t count = lvmeta_name_episode_count(parsed);
    out.number(static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i) out.number(lvmeta_name_episode(parsed, i));
    out.number(lvmeta_name_tmdb_id(parsed));
    out.text(lvmeta_name_imdb_id(parsed));
    lvmeta_name_free(parsed);
    if (out.lost) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(out.n));
    if (array) env->SetByteArrayRegion(array, 0, static_cast<jsize>(out.n), reinterpret_cast<const jbyte *>(out.p));
    return array;
}

}  // extern "C"
