// The catalogue backend: a small TMDb answering from its table.
#include "catalogue_backend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

// Lower case, "é" and its kin as their letters, "&" as "and", apostrophes
// dropped, every other mark a space: the searching TMDb does is as lenient.
std::string fold(const std::string &s) {
    // Each entry is a two-byte UTF-8 sequence, which the comparison and the step of 2 below rely
    // on.
    static const std::pair<const char *, char> k_accents[] = {
        {"\xC3\xA9", 'e'}, {"\xC3\xA8", 'e'}, {"\xC3\xAA", 'e'}, {"\xC3\xA1", 'a'}, {"\xC3\xA0", 'a'},
        {"\xC3\xA4", 'a'}, {"\xC3\xB6", 'o'}, {"\xC3\xBC", 'u'}, {"\xC3\xB1", 'n'}, {"\xC3\xA7", 'c'},
        {"\xC3\xAD", 'i'}, {"\xC3\xB3", 'o'}, {"\xC3\x89", 'e'},
    };
    std::string out;
    // No increment in the header: an accented letter moves i by two bytes, anything else by one.
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto &a : k_accents)
            if (s.compare(i, 2, a.first) == 0) {
                out += a.second;
                i += 2;
                done = true;
                break;
            }
        if (done) continue;
        // Unsigned, because isalnum() and tolower() are undefined for negative values, which bytes
        // from 0x80 up would be where char is signed.
        unsigned char c = static_cast<unsigned char>(s[i++]);
        if (c == '\'') continue;
        // The spaces keep "Tom&Jerry" from running together: it becomes "tom and jerry". Bytes
        // from 0x80 up are kept below, so that letters missing from the table are not torn apart
        // by spaces.
        if (c == '&') out += " and ";
        else if (isalnum(c) || c >= 0x80) out += static_cast<char>(tolower(c));
        else out += ' ';
    }
    return out;
}

// Reading with >> swallows runs of spaces, so "Fast & Furious" gives three words. A text of
// nothing but marks gives an empty list.
std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(fold(s));
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Makes spacing irrelevant: "d Amelie" and "d'Amélie" both become "damelie".
std::string compact(const std::string &s) {
    std::string out;
    for (char c : fold(s))
        if (c != ' ') out += c;
    return out;
}

// At least half the query's words start a word of the title, or the query
// runs inside the title once spaces are gone ("d Amelie", "d'Amélie"):
// looser than TMDb, so that near-namesakes come back as they do there.
bool matches(const std::string &query, const char *title) {
    // A title without a separate original name passes null here.
    if (!title) return false;
    std::vector<std::string> want = words(query), have = words(title);
    // Without this an empty query would match every title, as 0 found of 0 wanted meets the half
    // below.
    if (want.empty()) return false;
    size_t found = 0;
    for (const std::string &w : want) {
        bool hit = false;
        // Compares only the start of the title's word, so "throne" finds "Thrones"; a title word
        // shorter than w does not match.
        for (const std::string &h : have) hit |= h.compare(0, w.size(), w) == 0;
        found += hit;
    }
    // Doubling avoids rounding: of three words two must be found (4 >= 3, but 2 < 3), of two words
    // one is enough.
    return found * 2 >= want.size() || compact(title).find(compact(query)) != std::string::npos;
}

// Makes a JSON string by escaping quotes and backslashes. s must not be null, which is why item()
// falls back to the title when there is no original.
std::string quoted(const char *s) {
    std::string out = "\"";
    for (const char *p = s; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

// Turns "%C3%A9" back into the two bytes that fold() knows as "é", and "+" into a space. A percent
// sign with fewer than two characters after it is copied as it is.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// One title as TMDb's JSON, with the field names that differ between shows and films. with_type is
// set for the mixed search, where the client could not tell them apart otherwise.
std::string item(const catalogue_title &t, bool with_type) {
    char buf[160];
    snprintf(buf, sizeof buf, "{\"id\":%d,\"popularity\":%.3f,", t.id, t.popularity);
    std::string out = buf;
    if (with_type) out += std::string("\"media_type\":\"") + (t.tv ? "tv" : "movie") + "\",";
    const char *original = t.original ? t.original : t.title;
    // buf is used again here, which works because its first content has already been copied into
    // out. The table knows only the year, so 1999 becomes "1999-06-01".
    snprintf(buf, sizeof buf, "\"%04d-06-01\"", t.year);
    if (t.tv)
        out += "\"name\":" + quoted(t.title) + ",\"original_name\":" + quoted(original) +
               ",\"first_air_date\":" + buf;
    else
        out += "\"title\":" + quoted(t.title) + ",\"original_title\":" + quoted(original) +
               ",\"release_date\":" + buf;
    if (t.imdb) out += ",\"imdb_id\":" + quoted(t.imdb);
    return out + "}";
}

}  // namespace

catalogue_backend::catalogue_backend(std::vector<catalogue_title> titles,
                                     std::vector<catalogue_episode> episodes)
    : titles_(std::move(titles)), episodes_(std::move(episodes)) {
    // The record carries this object's address to the static callbacks, so the object has to stay
    // where it is for as long as a client uses the record.
    record_.struct_size = sizeof record_;
    record_.ctx = this;
    record_.start = start;
    record_.cancel = cancel;
}

catalogue_backend::~catalogue_backend() {
    // There is a thread only after make_async(); otherwise just the stalled requests are left to
    // answer.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
            // A hold still in force would keep the thread from emptying its queue, and the join
            // below would not end.
            hold_at_ = -1;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Every request is completed, the stalled ones last.
    answer_stalled();
}

// steps must be at least 1, since start() divides by it. With a step of 5 ms and 3 steps, requests
// wait 0, 5 or 10 ms depending on their number modulo 3.
void catalogue_backend::delay(int step_ms, int steps) {
    std::lock_guard<std::mutex> lk(mu_);
    delay_step_ms_ = step_ms;
    delay_steps_ = steps;
}

// The prefix is compared with the path after "/3", for example "/tv/". Matching requests are kept
// until answer_stalled().
void catalogue_backend::stall(const std::string &prefix) {
    std::lock_guard<std::mutex> lk(mu_);
    stall_prefix_ = prefix;
    stalling_ = true;
}

// False if the count was not reached within 10 s, so that a test fails instead of hanging.
bool catalogue_backend::wait_stalled(int count) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return static_cast<int>(stalled_.size()) >= count; });
}

void catalogue_backend::answer_stalled() {
    std::vector<waiting> late;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Taken out under the lock but completed after it is released: a completion may lead
        // straight into start(), which locks the same mutex. Stalling is switched off in the same
        // step, so such a new request is not caught again.
        late.swap(stalled_);
        stalling_ = false;
    }
    // The answer only points into w.body, which stays alive in late until the call is completed.
    for (waiting &w : late) {
        lvmeta_http_answer a{};
        a.status = w.status;
        a.body = w.body.data();
        a.body_len = w.body.size();
        lvmeta_call_complete(w.call, &a);
    }
}

int catalogue_backend::cancels() const {
    std::lock_guard<std::mutex> lk(mu_);
    return cancels_;
}

// Counted only: a cancelled request is answered as any other, stalled ones
// included, so that the client meets the worst a backend may do.
void catalogue_backend::cancel(void *ctx, lvmeta_call *) {
    auto *self = static_cast<catalogue_backend *>(ctx);
    std::lock_guard<std::mutex> lk(self->mu_);
    ++self->cancels_;
}

// Call once, before the first request: these fields are set without the lock, and the thread reads
// gather_ as soon as it runs. With inline_every 3 the third, sixth and so on are still answered
// inside start(); 0 turns that off.
void catalogue_backend::make_async(int gather, int inline_every) {
    gather_ = gather;
    inline_every_ = inline_every;
    async_ = true;
    thread_ = std::thread([this] { complete_later(); });
}

// Counts the thread's answers since the beginning, not since this call. At 0 it holds at once, and
// a negative value means no hold.
void catalogue_backend::hold_after(int count) {
    std::lock_guard<std::mutex> lk(mu_);
    hold_at_ = count;
}

// True straight away when no hold is set. The thread counts an answer before delivering it, so the
// last one may still be on its way to the client when this returns.
bool catalogue_backend::wait_held() {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return answered_ >= hold_at_; });
}

void catalogue_backend::release() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        hold_at_ = -1;
    }
    cv_.notify_all();
}

// Counts only requests queued for the thread; stalled ones and those answered inline are not in
// it.
int catalogue_backend::peak_waiting() const {
    std::lock_guard<std::mutex> lk(mu_);
    return peak_;
}

std::set<std::thread::id> catalogue_backend::callers() const {
    std::lock_guard<std::mutex> lk(mu_);
    return callers_;
}

// The answering thread: the newest waiting request first once enough
// gathered (or none came for 2 ms), so that answers overtake each other.
void catalogue_backend::complete_later() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        // After hold_after(2) this becomes true once two answers are counted, and stays so until
        // release() or the destructor lifts the hold.
        bool held = hold_at_ >= 0 && answered_ >= hold_at_;
        if (waiting_.empty() || held) {
            // Stopping waits for an empty queue, so that no request is left without its answer.
            if (stop_ && waiting_.empty()) return;
            cv_.wait_for(lk, std::chrono::milliseconds(50));
            continue;
        }
        // Waits once, for 2 ms at most, then goes on with what there is: fewer requests than
        // gather_ must not block for good.
        if (static_cast<int>(waiting_.size()) < gather_ && !stop_)
            cv_.wait_for(lk, std::chrono::milliseconds(2));
        if (waiting_.empty()) continue;
        // The newest that is due, or a wait for the first to be.
        auto now = std::chrono::steady_clock::now();
        auto first_due = std::chrono::steady_clock::time_point::max();
        // The size stands for "none found", as no valid index equals it.
        size_t pick = waiting_.size();
        // Goes from the newest back and stops at the first that is due: if the last of three is
        // not due but the second is, the second goes. first_due is used only when none is due, and
        // then the loop has seen them all.
        for (size_t i = waiting_.size(); i-- > 0 && pick == waiting_.size();) {
            if (waiting_[i].due <= now) pick = i;
            first_due = std::min(first_due, waiting_[i].due);
        }
        if (pick == waiting_.size()) {
            // A new request wakes this early; the loop then judges the whole queue again.
            cv_.wait_until(lk, first_due);
            continue;
        }
        // Moved out and erased while locked, because start() may add to the vector as soon as the
        // lock is gone and so move its elements.
        waiting w = std::move(waiting_[pick]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(pick));
        // Counted before the next turn checks the hold, so that no more than the asked number get
        // out.
        ++answered_;
        // Released for the delivery, since the client may call start() from inside it and the
        // mutex cannot be locked twice by one thread.
        lk.unlock();
        cv_.notify_all();
        lvmeta_http_answer a{};
        a.status = w.status;
        a.body = w.body.data();
        a.body_len = w.body.size();
        // The client may hand over its next request from inside.
        lvmeta_call_complete(w.call, &a);
        lk.lock();
    }
}

// The prefix starts with a slash: at + 2 is the one after the 3, so ".../3/tv/1399?x" is compared
// from "/tv/1399?x". "/tv/1" would count it too.
int catalogue_backend::count(const std::string &prefix) const {
    std::lock_guard<std::mutex> lk(mu_);
    int n = 0;
    for (const std::string &u : urls_) {
        size_t at = u.find("/3/");
        n += at != std::string::npos && u.compare(at + 2, prefix.size(), prefix) == 0;
    }
    return n;
}

std::vector<std::string> catalogue_backend::urls() const {
    std::lock_guard<std::mutex> lk(mu_);
    return urls_;
}

// Runs on the client's thread, possibly on several at once. It records the request, works out the
// answer immediately, and only then decides whether to stall it, queue it for the thread or
// complete it here.
void catalogue_backend::start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    auto *self = static_cast<catalogue_backend *>(ctx);
    std::string url = request->url;
    bool later = self->async_;
    {
        std::lock_guard<std::mutex> lk(self->mu_);
        self->urls_.push_back(url);
        self->callers_.insert(std::this_thread::get_id());
        // The size already includes this request, so the first is number 1.
        if (self->inline_every_ > 0 && self->urls_.size() % static_cast<size_t>(self->inline_every_) == 0)
            later = false;
    }
    size_t at = url.find("/3/");
    std::string rest = at == std::string::npos ? "" : url.substr(at + 2);
    std::string path = rest.substr(0, rest.find('?'));
    std::map<std::string, std::string> query;
    if (rest.find('?') != std::string::npos) {
        std::istringstream in(rest.substr(rest.find('?') + 1));
        // Split before unescaping, so that a "%26" inside a value does not end it. A part without
        // "=" becomes its own value, as npos + 1 is 0.
        for (std::string kv; std::getline(in, kv, '&');)
            query[kv.substr(0, kv.find('='))] = unescape(kv.substr(kv.find('=') + 1));
    }
    long status = 200;
    // A set fail_status_ replaces every answer with an empty object and that status, and the table
    // is not asked.
    std::string body = self->fail_status_ ? (status = self->fail_status_, std::string("{}"))
                                          : self->answer(path, query, &status);
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lk(self->mu_);
        // Tested and queued under one lock: if answer_stalled() could run in between, this request
        // would be put aside after the others had been let go.
        stalled = self->stalling_ && path.compare(0, self->stall_prefix_.size(), self->stall_prefix_) == 0;
        if (stalled) self->stalled_.push_back({call, status, std::move(body)});
    }
    if (stalled) {
        self->cv_.notify_all();
        return;
    }
    if (later) {
        {
            std::lock_guard<std::mutex> lk(self->mu_);
            size_t n = self->urls_.size();
            // Spread by the number of requests so far, so that neighbours fall due at different
            // times and can overtake each other.
            auto due = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(n % static_cast<size_t>(self->delay_steps_)) *
                                                 self->delay_step_ms_);
            self->waiting_.push_back({call, status, std::move(body), due});
            self->peak_ = std::max(self->peak_, static_cast<int>(self->waiting_.size()));
        }
        self->cv_.notify_all();
        return;
    }
    // Answered on the caller's own thread before start() returns, with no lock held.
    lvmeta_http_answer a{};
    a.status = status;
    a.body = body.data();
    a.body_len = body.size();
    lvmeta_call_complete(call, &a);
}

std::string catalogue_backend::answer(const std::string &path, const std::map<std::string, std::string> &q,
                                      long *status) const {
    // A missing parameter reads as empty text, which matches no title and counts as no year.
    auto get = [&](const char *k) {
        auto it = q.find(k);
        return it == q.end() ? std::string() : it->second;
    };
    auto list = [&](int want_tv, const std::string &year_param) {  // want_tv -1: both
        std::string out = "{\"page\":1,\"results\":[";
        int n = 0;
        // atoi() gives 0 for empty text, and 0 switches the year filter off. The mixed search
        // names no year parameter.
        int year = atoi(get(year_param.c_str()).c_str());
        for (const catalogue_title &t : titles_) {
            if (want_tv >= 0 && t.tv != (want_tv == 1)) continue;
            if (year > 0 && t.year != year) continue;
            if (!matches(get("query"), t.title) && !matches(get("query"), t.original)) continue;
            out += (n++ ? "," : "") + item(t, want_tv < 0);
        }
        return out + "],\"total_pages\":1,\"total_results\":" + std::to_string(n) + "}";
    };
    if (path == "/search/movie") return list(0, "year");
    if (path == "/search/tv") return list(1, "first_air_date_year");
    if (path == "/search/multi") return list(-1, "");
    int id = 0, season = -1;
    char tail[64] = "";
    // Exactly two values means nothing follows the season number: "/tv/1399/season/1/x" fills tail
    // as well, gives 3 and ends as a 404.
    if (sscanf(path.c_str(), "/tv/%d/season/%d%63s", &id, &season, tail) == 2) {
        std::string out = "{\"season_number\":" + std::to_string(season) + ",\"episodes\":[";
        int n = 0;
        for (const catalogue_episode &e : episodes_)
            if (e.show == id && e.season == season)
                out += std::string(n++ ? "," : "") + "{\"id\":" + std::to_string(id * 1000 + e.number) +
                       ",\"episode_number\":" + std::to_string(e.number) + ",\"name\":" + quoted(e.name) + "}";
        // A season without episodes in the table counts as unknown, though the body is still a
        // well-formed list.
        if (n == 0) *status = 404;
        return out + "]}";
    }
    bool tv = path.compare(0, 4, "/tv/") == 0;
    // One value means a bare id, as in "/movie/603"; anything after it fills tail and makes two.
    if ((tv && sscanf(path.c_str(), "/tv/%d%63s", &id, tail) == 1) ||
        (!tv && sscanf(path.c_str(), "/movie/%d%63s", &id, tail) == 1)) {
        for (const catalogue_title &t : titles_)
            if (t.id == id && t.tv == tv) return item(t, false);
        *status = 404;
        return "{\"status_code\":34}";
    }
    if (path.compare(0, 6, "/find/") == 0) {
        std::string imdb = unescape(path.substr(6));
        // Kept apart by kind, since the answer has a list for each, and both are present even when
        // empty.
        std::string movies, shows;
        for (const catalogue_title &t : titles_)
            if (t.imdb && imdb == t.imdb) (t.tv ? shows : movies) += (t.tv ? shows : movies).empty() ? item(t, false) : "," + item(t, false);
        return "{\"movie_results\":[" + movies + "],\"tv_results\":[" + shows + "],\"person_results\":[]}";
    }
    *status = 404;
    return "{\"status_code\":34}";
}
