// The masking of keys in outside text that the tool, the Java binding and
// the response cache share.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lvmeta_mask.h"

namespace {

std::string mask(const std::string &text, const std::vector<std::string> &keys) {
    std::vector<lvmeta_secret> secrets;
    // Each secret points into the caller's string, so k must stay a reference: a copy would be
    // gone by the time the mask runs.
    for (const std::string &k : keys) secrets.push_back({k.data(), k.size()});
    size_t len = 0;
    char *out = lvmeta_mask_text(text.data(), text.size(), secrets.data(), secrets.size(), &len);
    if (!out) return "<null>";
    // Built with the length handed back, not up to the first NUL, so the row with a NUL inside its
    // text is compared whole. The buffer is the caller's to free.
    std::string s(out, len);
    free(out);
    return s;
}

TEST(Mask, KeysAndKeyParameters) {
    const std::string k = "SECRETKEY";
    struct row {
        const char *name;
        std::string text;
        // Parameter values are masked even with no keys given. A short key such as "abc" is masked
        // only where it is a whole value: "q=abc&r=abcd" becomes "q=***&r=abcd", and prose keeps
        // it.
        std::vector<std::string> keys;
        std::string masked;
    } rows[] = {
        {"a key anywhere", "Invalid key SECRETKEY.", {k}, "Invalid key ***."},
        {"percent-escaped", "q=S%45CRETKEY", {k}, "q=***"},
        {"api_key value", "/3/tv/1?api_key=anything&language=en", {}, "/3/tv/1?api_key=***&language=en"},
        {"apikey in any case", "?i=tt1&APIKEY=v\"", {}, "?i=tt1&APIKEY=***\""},
        {"empty value", "api_key=&x=1", {}, "api_key=&x=1"},
        {"a key holding '&' leaves no tail", "api_key=ab&cdefg&n=1", {"ab&cdefg"}, "api_key=***&n=1"},
        {"a short key as a value", "q=abc&r=abcd", {"abc"}, "q=***&r=abcd"},
        {"a short key in prose stays", "abc is abcdef", {"abc"}, "abc is abcdef"},
        {"keys of the mask's own stars", "a * b *** c q=*", {"*", "***"}, "a * b *** c q=***"},
        {"a long starred key", "x******y", {"******"}, "x***y"},
        {"a key over a parameter name", "api_key=secret", {"i_key=secret"}, "ap***"},
        {"the longest key wins", "xSECRETKEY2x", {k, "SECRETKEY2"}, "x***x"},
        {"no keys, no parameters", "plain text", {}, "plain text"},
        {"a value masked already", "api_key=***", {}, "api_key=***"},
        {"an empty key is skipped", "plain", {""}, "plain"},
        {"bytes past a NUL", std::string("a\0SECRETKEY", 11), {k}, std::string("a\0***", 5)},
    };
    for (const row &r : rows) {
        EXPECT_EQ(mask(r.text, r.keys), r.masked) << r.name;
        // Whether anything needs masking, told without a copy: always when
        // masking changes the text.
        std::vector<lvmeta_secret> secrets;
        for (const std::string &k : r.keys) secrets.push_back({k.data(), k.size()});
        bool needed = lvmeta_mask_needed(r.text.data(), r.text.size(), secrets.data(), secrets.size());
        // Checked in one direction only: a text that masking leaves alone, such as "api_key=***",
        // may get either answer, but a text that changes must be reported.
        if (r.masked != r.text) {
            EXPECT_TRUE(needed) << r.name;
        }
    }
}

TEST(Mask, UrlSecrets) {
    lvmeta_secret found[2];
    const char *url = "https://h/p?x=1&api_key=K1&apikey=K2&api_key=#frag";
    // The third parameter is empty, ended by the "#", and is not counted.
    ASSERT_EQ(lvmeta_url_secrets(url, found, 2), 2u);
    // The results point into url and are not terminated there, so they are read by length and only
    // while url lives.
    EXPECT_EQ(std::string(found[0].p, found[0].len), "K1");
    EXPECT_EQ(std::string(found[1].p, found[1].len), "K2");
    // The return value counts all that were found, here 3 with room for 2, so a caller must cap it
    // at the array's size before reading the entries.
    EXPECT_EQ(lvmeta_url_secrets("https://h/p?a=1&apikey=1&api_key=2&apikey=3", found, 2), 3u);
    // Without a "?" before it, the name is part of the path and not a parameter.
    EXPECT_EQ(lvmeta_url_secrets("https://h/api_key=1", found, 2), 0u);
    EXPECT_EQ(lvmeta_url_secrets(nullptr, found, 2), 0u);
    // What it finds masks the body that came from the URL.
    const char *keyed = "https://api.themoviedb.org/3/tv/1?api_key=0123456789abcdef";
    ASSERT_EQ(lvmeta_url_secrets(keyed, found, 2), 1u);
    const char *body = "{\"echo\":\"key 0123456789abcdef\"}";
    size_t len = 0;
    // found[0] still points into keyed. The key is masked here in running text, where a short one
    // like "abc" would have stayed.
    char *out = lvmeta_mask_text(body, strlen(body), found, 1, &len);
    ASSERT_TRUE(out);
    EXPECT_STREQ(out, "{\"echo\":\"key ***\"}");
    free(out);
}

}  // namespace
