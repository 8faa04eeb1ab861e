// JNI glue between com.tamrex.lvmeta and the shared object. One Java client
// is one lvmeta_client whose backend record hands each request to the
// client's Java side (Backend.start); the Java transport answers it from any
// thread through Native.complete, which calls lvmeta_call_complete. Every
// operation runs as the library's asynchronous form, and its done callback
// packs the result into one byte array for the Java call object (Call.finish).
// Texts cross as UTF-8 bytes, never as modified UTF-8, so any text a service
// sends survives.
//
// Lifetimes: a client's record (jclient) is counted: one hold for the Java
// handle and one per operation in flight, so the record and its global
// reference to the Java backend outlive the handle until the last done
// callback ran. Threads the library starts (a scan's) are attached to the
// JVM on their first request and detached when they end.
#include <jni.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "lvmeta_mask.h"
#include "lvmeta_name.h"

namespace {

JavaVM *g_vm;
// Looked up once; these names are in the keep rules.
jclass g_string_class;
jmethodID g_backend_start;   // Backend.start(long, String, String[], int, int)
jmethodID g_backend_cancel;  // Backend.cancel(long)
jmethodID g_call_finish;     // Call.finish(byte[], int)
std::atomic<int> g_global_refs;  // live global references this glue holds
std::atomic<int> g_live_calls;   // operations started and not yet delivered
std::atomic<int> g_live_clients; // client records not yet released
pthread_key_t g_detach_key;

// A native thread attached by the glue is detached when it ends.
void detach_thread(void *) {
    if (g_vm) g_vm->DetachCurrentThread();
}

JNIEnv *thread_env() {
    JNIEnv *env = nullptr;
    jint got = g_vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
    if (got == JNI_OK) return env;
    if (got != JNI_EDETACHED) return nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char *>("lvmeta-native"), nullptr};
#ifdef __ANDROID__
    // Android's jni.h takes the JNIEnv** itself.
    if (g_vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
#else
    if (g_vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
#endif
    pthread_setspecific(g_detach_key, env);
    return env;
}

jobject global_ref(JNIEnv *env, jobject o) {
    jobject g = env->NewGlobalRef(o);
    if (g) ++g_global_refs;
    return g;
}

void drop_global_ref(JNIEnv *env, jobject g) {
    if (!g) return;
    env->DeleteGlobalRef(g);
    --g_global_refs;
}

// One Java client: the library's client and the Java backend it calls.
struct jclient {
    lvmeta_client *client;
    jobject backend;  // global reference
    std::atomic<int> holds;
};

void release(JNIEnv *env, jclient *jc) {
    if (--jc->holds != 0) return;
    drop_global_ref(env, jc->backend);
    free(jc);
    --g_live_clients;
}

// An operation in flight: whom its result goes to.
struct pending {
    jclient *owner;
    jobject call;  // global reference to the Java Call
};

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

// A Java byte array's bytes, not NUL-terminated (a body may hold any byte).
struct bytes_arg {
    char *data = nullptr;
    size_t len = 0;
    bool failed = false;
    bytes_arg(JNIEnv *env, jbyteArray bytes) {
        if (!bytes) return;
        len = static_cast<size_t>(env->GetArrayLength(bytes));
        data = static_cast<char *>(malloc(len ? len : 1));
        if (!data) {
            failed = true;
            return;
        }
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(len), reinterpret_cast<jbyte *>(data));
    }
    ~bytes_arg() { free(data); }
    bytes_arg(const bytes_arg &) = delete;
    bytes_arg &operator=(const bytes_arg &) = delete;
};

// Whether s's len bytes are all below 0x80, eight at a time.
bool ascii(const char *s, size_t len) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        high |= w;
    }
    for (; i < len; ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ull) == 0;
}

// The packed answer: little-endian 32-bit numbers, texts as a length and
// their bytes. A failed growth marks the whole answer lost.
//
// A packer may instead write into memory it was lent (a Java array held
// critical): it never grows that, and past its end it only counts, so that
// the caller learns the size to lend next time. A flagged packer's text
// lengths carry bit 31 when the text holds a byte >= 0x80: the others are
// ASCII and Java makes them without decoding.
struct packer {
    uint8_t *p = nullptr;
    size_t n = 0, cap = 0;
    bool lost = false;
    bool lent = false;      // p is the caller's; short is set instead of growing
    bool short_of = false;  // a lent packer ran out of room (n counts on)
    bool flagged = false;
    ~packer() {
        if (!lent) free(p);
    }
    packer() = default;
    packer(void *room, size_t size) : p(static_cast<uint8_t *>(room)), cap(size), lent(true), flagged(true) {}
    packer(const packer &) = delete;
    packer &operator=(const packer &) = delete;

    void bytes(const void *s, size_t len) {
        if (lost) return;
        if (lent && (short_of || n + len > cap)) {
            short_of = true;
            n += len;
            return;
        }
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
    void reserve(size_t want) {
        if (lost || lent || want <= cap) return;
        void *grown = realloc(p, want);
        if (!grown) return;  // bytes() grows it later, or marks it lost
        p = static_cast<uint8_t *>(grown);
        cap = want;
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
        uint32_t head = static_cast<uint32_t>(len);
        if (flagged && !ascii(s, len)) head |= 0x80000000u;
        number(static_cast<int32_t>(head));
        bytes(s, len);
    }
};


jbyteArray to_java(JNIEnv *env, const packer &out) {
    if (out.lost) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(out.n));
    if (array)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(out.n),
                                reinterpret_cast<const jbyte *>(out.p));
    return array;  // null with OutOfMemoryError pending when it failed
}

// Ends a request that never reached Java.
void fail_request(lvmeta_call *call, const char *why) {
    lvmeta_http_answer a{};
    a.error = why;
    lvmeta_call_complete(call, &a);
}

// The backend record's start: hands the request to the client's Java
// backend. Backend.start catches whatever the transport throws and answers
// the request itself; a request it could not even be given is failed here.
void java_start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    auto *jc = static_cast<jclient *>(ctx);
    JNIEnv *env = thread_env();
    if (!env) return fail_request(call, "no Java thread for the request");
    for (const char *p = request->url; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return fail_request(call, "request URL is not ASCII");
    if (env->PushLocalFrame(8 + 2 * request->header_count) != JNI_OK) {
        env->ExceptionClear();
        return fail_request(call, "out of Java memory");
    }
    jstring url = env->NewStringUTF(request->url);
    jobjectArray headers = url ? env->NewObjectArray(2 * request->header_count, g_string_class, nullptr) : nullptr;
    bool ok = headers != nullptr;
    for (int i = 0; ok && i < request->header_count; ++i) {
        jstring name = env->NewStringUTF(request->headers[i].name);
        jstring value = name ? env->NewStringUTF(request->headers[i].value) : nullptr;
        ok = value != nullptr;
        if (ok) {
            env->SetObjectArrayElement(headers, 2 * i, name);
            env->SetObjectArrayElement(headers, 2 * i + 1, value);
        }
    }
    if (!ok) {
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
        return fail_request(call, "out of Java memory");
    }
    int service = request->service ? request->service->id : 0;
    env->CallVoidMethod(jc->backend, g_backend_start, reinterpret_cast<jlong>(call), url, headers,
                        static_cast<jint>(request->timeout_ms), static_cast<jint>(service));
    if (env->ExceptionCheck()) {
        // Backend.start catches every Throwable itself; this is what is
        // left (a stack overflow, say). A request it did answer already
        // is told apart by the library.
        env->ExceptionClear();
        fail_request(call, "the Java backend failed");
    }
    env->PopLocalFrame(nullptr);
}

void java_cancel(void *ctx, lvmeta_call *call) {
    auto *jc = static_cast<jclient *>(ctx);
    JNIEnv *env = thread_env();
    if (!env) return;
    env->CallVoidMethod(jc->backend, g_backend_cancel, reinterpret_cast<jlong>(call));
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// Rows, counters, seasons, details, episodes and warnings of one result, in
// the order Answer.java reads them.
void pack_result(packer &out, const lvmeta_result *r) {
    out.number(lvmeta_result_code(r));
    out.text(lvmeta_result_error(r));
    out.wide(lvmeta_result_http_status(r));
    out.text(lvmeta_result_service_message(r));
    out.text(lvmeta_result_header(r, "Retry-After"));
    int rows = lvmeta_row_count(r);
    out.number(rows);
    for (int i = 0; i < rows; ++i) {
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f) out.text(lvmeta_row_text(r, i, static_cast<lvmeta_field>(f)));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            out.wide(lvmeta_row_number(r, i, static_cast<lvmeta_field>(f)));
    }
    out.number(lvmeta_result_page(r));
    out.number(lvmeta_result_total_pages(r));
    out.number(lvmeta_result_total_results(r));
    int show_seasons = lvmeta_result_season_count(r);
    out.number(show_seasons);
    for (int i = 0; i < show_seasons; ++i) {
        out.number(lvmeta_result_season_number(r, i));
        out.text(lvmeta_result_season_poster(r, i));
    }
    out.number(lvmeta_result_last_episode_season(r));
    out.number(lvmeta_result_last_episode_number(r));
    out.number(lvmeta_result_runtime_minutes(r));
    out.wide(lvmeta_result_votes(r));
    int details = lvmeta_details_known(r);
    out.number(details);
    if (details) {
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
    out.text(lvmeta_result_image_base(r));
    for (int k = 0; k < LVMETA_IMAGE_KIND_COUNT; ++k) {
        auto kind = static_cast<lvmeta_image_kind>(k);
        int sizes = lvmeta_result_image_size_count(r, kind);
        out.number(sizes);
        for (int i = 0; i < sizes; ++i) out.text(lvmeta_result_image_size(r, kind, i));
    }
    int warnings = lvmeta_result_warning_count(r);
    out.number(warnings);
    for (int i = 0; i < warnings; ++i) out.text(lvmeta_result_warning(r, i));
}

// The Java array the calling thread lends for packed results, while it is
// in Native.start or Native.complete (a done callback runs inside one of
// them, on that thread); null elsewhere. A local reference of the frame
// that set it.
thread_local jbyteArray t_room;

// Sets the thread's lent array for one native call and puts back the one
// of the call around it.
struct lent_room {
    jbyteArray outer;
    explicit lent_room(jbyteArray room) : outer(t_room) { t_room = room; }
    ~lent_room() { t_room = outer; }
    lent_room(const lent_room &) = delete;
    lent_room &operator=(const lent_room &) = delete;
};

// Packs r straight into a Java array: the thread's lent one when it is
// large enough, else a new one of the size the first try counted. Returns
// the array (null when memory ran out) and its packed size in n.
jbyteArray pack_to_java(JNIEnv *env, const lvmeta_result *r, jsize *n) {
    jbyteArray room = t_room;
    size_t cap = room ? static_cast<size_t>(env->GetArrayLength(room)) : 0;
    if (!room) {
        // Room for the texts at once: they are at most about the body's size.
        size_t body_len = 0;
        lvmeta_result_body(r, &body_len);
        cap = body_len + 4096;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!room) {
            if (cap > INT32_MAX) return nullptr;
            room = env->NewByteArray(static_cast<jsize>(cap));
            if (!room) return nullptr;
        }
        void *mem = env->GetPrimitiveArrayCritical(room, nullptr);
        if (!mem) return nullptr;
        // No JNI call while the array is held: the accessors only read r.
        packer out(mem, cap);
        pack_result(out, r);
        env->ReleasePrimitiveArrayCritical(room, mem, 0);
        if (!out.short_of && out.n <= INT32_MAX) {
            *n = static_cast<jsize>(out.n);
            return room;
        }
        room = nullptr;
        cap = out.n;
    }
    return nullptr;
}

// The library's done callback: packs the result and hands it to the Java
// call, on the thread that completed the request.
void java_done(void *user, lvmeta_result *r) {
    auto *p = static_cast<pending *>(user);
    JNIEnv *env = thread_env();
    if (!env) {
        lvmeta_result_free(r);
        return;  // no JVM to tell: nothing can be released safely either
    }
    if (env->PushLocalFrame(4) == JNI_OK) {
        jsize n = 0;
        jbyteArray packed = r ? pack_to_java(env, r, &n) : nullptr;
        lvmeta_result_free(r);
        if (!packed) env->ExceptionClear();  // the call reads null as out of memory
        env->CallVoidMethod(p->call, g_call_finish, packed, n);
        if (env->ExceptionCheck()) env->ExceptionClear();
        env->PopLocalFrame(nullptr);
    } else {
        lvmeta_result_free(r);
        env->ExceptionClear();
    }
    drop_global_ref(env, p->call);
    jclient *owner = p->owner;
    free(p);
    --g_live_calls;
    release(env, owner);
}

enum op {
    op_search_multi, op_discover_movie, op_discover_tv, op_airing_today, op_on_the_air,
    op_find_by_imdb, op_tv_detail, op_external_ids, op_omdb_by_imdb, op_omdb_by_title,
    op_omdb_season, op_itunes_search, op_itunes_lookup, op_search_movie, op_search_tv,
    op_movie, op_tv, op_season, op_episode, op_configuration,
};

int start_op(lvmeta_client *c, int which, const char *s1, const char *s2, const char *s3, int i1,
             int i2, int i3, long long l1, pending *p) {
    switch (which) {
    case op_search_multi: return lvmeta_client_tmdb_search_multi_async(c, s1, i1, java_done, p);
    case op_discover_movie: return lvmeta_client_tmdb_discover_movie_async(c, i1, i2, java_done, p);
    case op_discover_tv: return lvmeta_client_tmdb_discover_tv_async(c, i1, i2, i3, java_done, p);
    case op_airing_today: return lvmeta_client_tmdb_tv_airing_today_async(c, i1, java_done, p);
    case op_on_the_air: return lvmeta_client_tmdb_tv_on_the_air_async(c, i1, java_done, p);
    case op_find_by_imdb: return lvmeta_client_tmdb_find_by_imdb_async(c, s1, java_done, p);
    case op_tv_detail: return lvmeta_client_tmdb_tv_detail_async(c, i1, java_done, p);
    case op_external_ids: return lvmeta_client_tmdb_external_ids_async(c, i1, i2, java_done, p);
    case op_omdb_by_imdb: return lvmeta_client_omdb_by_imdb_async(c, s1, java_done, p);
    case op_omdb_by_title: return lvmeta_client_omdb_by_title_async(c, s1, java_done, p);
    case op_omdb_season: return lvmeta_client_omdb_season_async(c, s1, i1, java_done, p);
    case op_itunes_search: return lvmeta_client_itunes_search_async(c, s1, s2, i1, s3, java_done, p);
    case op_itunes_lookup: return lvmeta_client_itunes_lookup_async(c, l1, java_done, p);
    case op_search_movie: return lvmeta_client_tmdb_search_movie_async(c, s1, i1, i2, java_done, p);
    case op_search_tv: return lvmeta_client_tmdb_search_tv_async(c, s1, i1, i2, java_done, p);
    case op_movie: return lvmeta_client_tmdb_movie_async(c, i1, s1, java_done, p);
    case op_tv: return lvmeta_client_tmdb_tv_async(c, i1, i2, s1, java_done, p);
    case op_season: return lvmeta_client_tmdb_season_async(c, i1, i2, s1, java_done, p);
    case op_episode: return lvmeta_client_tmdb_episode_async(c, i1, i2, i3, s1, java_done, p);
    case op_configuration: return lvmeta_client_tmdb_configuration_async(c, java_done, p);
    default: return LVMETA_ERR_INVALID_ARG;
    }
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

jbyteArray text_to_java(JNIEnv *env, const char *s) {
    size_t n = strlen(s);
    jbyteArray array = env->NewByteArray(static_cast<jsize>(n));
    if (array)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(n),
                                reinterpret_cast<const jbyte *>(s));
    return array;
}


// A service's descriptor, in the order Service.java reads it; the rest
// (lifetimes, credential parameters) is the host kit's business.
void pack_service(packer &out, const lvmeta_service_info *s) {
    out.number(s->id);
    out.text(s->name);
    out.text(s->base);
    out.text(s->host);
    out.number(s->rate_requests);
    out.wide(s->rate_period_ms);
    out.number(s->busy_status_count);
    for (int i = 0; i < s->busy_status_count; ++i) out.wide(s->busy_statuses[i]);
}

jclient *client_of(jlong handle) { return reinterpret_cast<jclient *>(handle); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    g_vm = vm;
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    if (pthread_key_create(&g_detach_key, detach_thread) != 0) return JNI_ERR;
    jclass string = env->FindClass("java/lang/String");
    jclass backend = string ? env->FindClass("com/tamrex/lvmeta/Backend") : nullptr;
    jclass call = backend ? env->FindClass("com/tamrex/lvmeta/Call") : nullptr;
    if (!call) return JNI_ERR;
    g_string_class = static_cast<jclass>(global_ref(env, string));
    g_backend_start = env->GetMethodID(backend, "start", "(JLjava/lang/String;[Ljava/lang/String;II)V");
    g_backend_cancel = env->GetMethodID(backend, "cancel", "(J)V");
    g_call_finish = env->GetMethodID(call, "finish", "([BI)V");
    env->DeleteLocalRef(string);
    env->DeleteLocalRef(backend);
    env->DeleteLocalRef(call);
    if (!g_string_class || !g_backend_start || !g_backend_cancel || !g_call_finish) return JNI_ERR;
    return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return;
    drop_global_ref(env, g_string_class);
    g_string_class = nullptr;
}

// A client of its own for one Java client: its handle, or a negative
// result code of the library.
JNIEXPORT jlong JNICALL Java_com_tamrex_lvmeta_Native_newClient(
    JNIEnv *env, jclass, jbyteArray tmdb_key, jbyteArray tmdb_bearer, jbyteArray omdb_key,
    jbyteArray language, jint timeout_ms, jboolean fake, jobject backend) {
    utf8_arg tmdb(env, tmdb_key), bearer(env, tmdb_bearer), omdb(env, omdb_key), lang(env, language);
    if (tmdb.failed || bearer.failed || omdb.failed || lang.failed) return LVMETA_ERR_OOM;
    auto *jc = static_cast<jclient *>(calloc(1, sizeof(jclient)));
    if (!jc) return LVMETA_ERR_OOM;
    jc->holds = 1;
    lvmeta_backend record{};
    record.struct_size = sizeof record;
    record.ctx = jc;
    record.start = java_start;
    record.cancel = java_cancel;
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = tmdb.text;
    o.tmdb_bearer = bearer.text;
    o.omdb_key = omdb.text;
    o.language = lang.text;
    o.timeout_ms = timeout_ms;
    if (fake) o.use_fake = 1;
    else o.backend = &record;
    int rc = lvmeta_client_new(&o, &jc->client);
    if (rc == LVMETA_OK && !fake) {
        jc->backend = global_ref(env, backend);
        if (!jc->backend) rc = LVMETA_ERR_OOM;
    }
    if (rc != LVMETA_OK) {
        env->ExceptionClear();
        lvmeta_client_free(jc->client);
        free(jc);
        return rc;
    }
    ++g_live_clients;
    return reinterpret_cast<jlong>(jc);
}

// Drops the Java handle's hold; calls in flight keep the record alive.
JNIEXPORT void JNICALL Java_com_tamrex_lvmeta_Native_freeClient(JNIEnv *env, jclass, jlong handle) {
    jclient *jc = client_of(handle);
    lvmeta_client_free(jc->client);
    jc->client = nullptr;
    release(env, jc);
}

// Starts one operation; its result goes to call.finish. Returns 0, or the
// library's code when the operation could not start (finish is then never
// called).
JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_start(
    JNIEnv *env, jclass, jlong handle, jint which, jbyteArray a1, jbyteArray a2, jbyteArray a3, jint i1,
    jint i2, jint i3, jlong l1, jobject call, jbyteArray room) {
    jclient *jc = client_of(handle);
    lent_room lent(room);
    utf8_arg s1(env, a1), s2(env, a2), s3(env, a3);
    if (s1.failed || s2.failed || s3.failed) return LVMETA_ERR_OOM;
    auto *p = static_cast<pending *>(malloc(sizeof(pending)));
    if (!p) return LVMETA_ERR_OOM;
    p->call = global_ref(env, call);
    if (!p->call) {
        env->ExceptionClear();
        free(p);
        return LVMETA_ERR_OOM;
    }
    p->owner = jc;
    ++jc->holds;
    ++g_live_calls;
    // From here p may be gone: done can run before this returns.
    int rc = start_op(jc->client, which, s1.text, s2.text, s3.text, i1, i2, i3, l1, p);
    if (rc != LVMETA_OK) {
        drop_global_ref(env, p->call);
        free(p);
        --g_live_calls;
        release(env, jc);
    }
    return rc;
}

// Answers a request: status and body, or error (non-null: no HTTP answer).
// headers holds names and values in turn, as UTF-8.
JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_complete(JNIEnv *env, jclass, jlong call, jint status,
                                                              jbyteArray body, jobjectArray headers,
                                                              jbyteArray error, jbyteArray room) {
    lent_room lent(room);
    utf8_arg why(env, error);
    bytes_arg bytes(env, body);
    auto *c = reinterpret_cast<lvmeta_call *>(call);
    if (why.failed || bytes.failed) {
        fail_request(c, "out of memory copying the answer");
        return LVMETA_ERR_OOM;
    }
    constexpr jsize k_most_headers = 32;
    jsize n = headers ? env->GetArrayLength(headers) / 2 : 0;
    if (n > k_most_headers) n = k_most_headers;
    lvmeta_header kept[k_most_headers];
    char *texts[2 * k_most_headers];
    jsize held = 0;
    for (jsize i = 0; i < 2 * n; ++i) {
        auto item = static_cast<jbyteArray>(env->GetObjectArrayElement(headers, i));
        utf8_arg text(env, item);
        if (item) env->DeleteLocalRef(item);
        if (!text.text) break;
        texts[held++] = text.text;
        text.text = nullptr;  // kept in texts
    }
    for (jsize i = 0; i + 1 < held; i += 2) kept[i / 2] = lvmeta_header{texts[i], texts[i + 1]};
    lvmeta_http_answer a{};
    a.error = why.text;
    a.status = status;
    a.body = bytes.data;
    a.body_len = bytes.len;
    a.headers = kept;
    a.header_count = static_cast<int>(held / 2);
    int rc = lvmeta_call_complete(c, &a);
    for (jsize i = 0; i < held; ++i) free(texts[i]);
    return rc;
}

JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_identify(JNIEnv *env, jclass, jlong handle,
                                                                    jbyteArray name) {
    bytes_arg text(env, name);
    packer out;
    if (text.failed) return nullptr;
    lvmeta_identity *id = lvmeta_client_identify(client_of(handle)->client, text.data ? text.data : "", text.len);
    if (!id) return nullptr;
    pack_identity(out, id);
    lvmeta_identity_free(id);
    return to_java(env, out);
}

JNIEXPORT jlong JNICALL Java_com_tamrex_lvmeta_Native_scanNew(JNIEnv *, jclass, jlong handle) {
    return reinterpret_cast<jlong>(lvmeta_scan_new(client_of(handle)->client));
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_scanAdd(JNIEnv *env, jclass, jlong scan, jbyteArray name) {
    bytes_arg text(env, name);
    if (text.failed) return LVMETA_ERR_OOM;
    return lvmeta_scan_add(reinterpret_cast<lvmeta_scan *>(scan), text.data ? text.data : "", text.len);
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_scanRun(JNIEnv *, jclass, jlong scan, jint jobs) {
    return lvmeta_scan_run(reinterpret_cast<lvmeta_scan *>(scan), jobs);
}

JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_scanIdentity(JNIEnv *env, jclass, jlong scan,
                                                                        jint i) {
    const lvmeta_identity *id = lvmeta_scan_identity(reinterpret_cast<lvmeta_scan *>(scan), i);
    if (!id) return nullptr;
    packer out;
    pack_identity(out, id);
    return to_java(env, out);
}

JNIEXPORT jlong JNICALL Java_com_tamrex_lvmeta_Native_scanRequests(JNIEnv *, jclass, jlong scan) {
    return lvmeta_scan_requests(reinterpret_cast<lvmeta_scan *>(scan));
}

JNIEXPORT void JNICALL Java_com_tamrex_lvmeta_Native_scanFree(JNIEnv *, jclass, jlong scan) {
    lvmeta_scan_free(reinterpret_cast<lvmeta_scan *>(scan));
}

JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_imageUrl(JNIEnv *env, jclass, jlong handle,
                                                                    jint kind, jbyteArray path, jint width) {
    utf8_arg p(env, path);
    if (p.failed) return nullptr;
    char *url = lvmeta_client_image_url(client_of(handle)->client, static_cast<lvmeta_image_kind>(kind), p.text,
                                        width);
    jbyteArray out = url ? text_to_java(env, url) : text_to_java(env, "");
    lvmeta_free(url);
    return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tamrex_lvmeta_Native_service(JNIEnv *env, jclass, jint id) {
    const lvmeta_service_info *s = lvmeta_service(id);
    if (!s) return nullptr;
    packer out;
    pack_service(out, s);
    return to_java(env, out);
}

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_globalRefs(JNIEnv *, jclass) { return g_global_refs; }

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_liveCalls(JNIEnv *, jclass) { return g_live_calls; }

JNIEXPORT jint JNICALL Java_com_tamrex_lvmeta_Native_liveClients(JNIEnv *, jclass) { return g_live_clients; }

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

JNIEXPORT void JNICALL Java_com_tamrex_lvmeta_Native_fakeReset(JNIEnv *, jclass) { lv_fake_reset(); }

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
