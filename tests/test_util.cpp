// Escaping, conversions, the byte buffer, redaction and the message table.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "lvmeta_internal.h"

namespace {

// Takes ownership of a heap string: copies it, frees it and returns the copy, so a table row can
// compare a result in one expression without leaking. Null becomes "<null>", because building a
// std::string from a null pointer is undefined; a call that unexpectedly returns null then shows
// up as an ordinary mismatch.
std::string take(char *p) {
    std::string s = p ? p : "<null>";
    free(p);
    return s;
}

TEST(QueryEscape, EncodesEverythingButUnreservedBytes) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Hello World", "Hello%20World"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {"/?#[]@", "%2F%3F%23%5B%5D%40"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"\xC3\xA9", "%C3%A9"},
        {"\x7F\x01\xFF", "%7F%01%FF"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(take(lv_query_escape(c.in)), c.out) << c.in;
    // Compared as a raw pointer, since take would turn the null into text.
    EXPECT_EQ(lv_query_escape(nullptr), nullptr);
}

// Parses `json` and converts its root.
int json_int_of(const char *json, int dflt) {
    lv_doc doc(yyjson_read(json, strlen(json), 0));
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, which does not compile
    // in a function returning int.
    EXPECT_TRUE(doc) << json;
    return lv_json_int(doc.root(), dflt);
}

// Fractions are cut toward zero, so -7.9 gives -7 and not -8. A string counts by its leading
// number, so "12abc" gives 12, while one with no digits gives the default, as do booleans, null,
// arrays and objects.
TEST(JsonInt, ConvertsNumbersAndNumericStrings) {
    struct Case {
        const char *json;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-3", -3},
        {"7.9", 7},
        {"-7.9", -7},
        {"\"42\"", 42},
        {"\"12abc\"", 12},
        {"\" 7\"", 7},
        {"\"-3\"", -3},
        {"\"abc\"", 99},
        {"\"\"", 99},
        {"\"-\"", 99},
        {"true", 99},
        {"null", 99},
        {"[1]", 99},
        {"{\"a\":1}", 99},
        // Beyond the int range the value saturates.
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"18446744073709551615", INT_MAX},
        {"-2147483649", INT_MIN},
        {"1e300", INT_MAX},
        {"-1e300", INT_MIN},
        {"\"99999999999999999999999\"", INT_MAX},
        {"\"-99999999999999999999999\"", INT_MIN},
    };
    // No row converts to 99 on its own, so a 99 can only be the default coming back.
    for (const Case &c : cases) EXPECT_EQ(json_int_of(c.json, 99), c.expected) << c.json;
    EXPECT_EQ(lv_json_int(nullptr, 5), 5);
}

// 1009 has a zero inside its last two digits, which is lost if that pair is written as a bare 9.
// Sign and magnitude are passed apart because the last row, minus ULLONG_MAX, fits no 64-bit
// signed type.
TEST(DecimalText, WritesEveryDigitAroundThePairAndWordLimits) {
    struct {
        unsigned long long magnitude;
        bool negative;
        const char *text;
    } cases[] = {
        {0, false, "0"},
        {7, true, "-7"},
        {10, false, "10"},
        {99, false, "99"},
        {100, false, "100"},
        {1009, false, "1009"},
        {2147483648ull, true, "-2147483648"},
        {4294967295ull, false, "4294967295"},
        {4294967296ull, false, "4294967296"},
        {10000000000ull, false, "10000000000"},
        {ULLONG_MAX, true, "-18446744073709551615"},
    };
    for (const auto &c : cases) {
        // The longest row needs 22 bytes: a sign, 20 digits and the terminator.
        char out[24];
        size_t len = lv_decimal_text(c.magnitude, c.negative, out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(len, strlen(c.text)) << c.text;
    }
}

// The first run of digits decides. In "May 5, 2023" that is the lone 5, too short for a year, so
// the answer is -1 although 2023 follows. A longer run gives its first four digits: "x12345y" is
// 1234.
TEST(YearFromDate, TakesTheFirstRunOfFourDigits) {
    struct Case {
        const char *in;
        int expected;
    } cases[] = {
        {"2023-05-01", 2023}, {"c. 1999", 1999},     {"-2020", 2020}, {"20231", 2023},
        {"0099-01-01", 99},   {"x12345y", 1234},     {"123", -1},     {"May 5, 2023", -1},
        {"", -1},             {"no digits", -1},     {"1999\xE2\x80\x93", 1999},
    };
    for (const Case &c : cases) EXPECT_EQ(lv_year_from_date(c.in), c.expected) << c.in;
    EXPECT_EQ(lv_year_from_date(nullptr), -1);
}

// Digits past the third decimal are dropped, so "7.2599" is 7259. Leading spaces are skipped but a
// tab or a plus sign is not, and text after the number is ignored: "8.7/10" is 8700. The
// saturation rows start at 2147483.647, which is exactly INT_MAX thousandths.
TEST(PermilleFromDecimalText, ReadsThousandthsWithoutRounding) {
    struct Case {
        const char *in;
        int expected;
    } cases[] = {
        {"7.25", 7250}, {".5", 500},   {"-3", -3000},  {"-.5", -500},  {"7.", 7000},
        {"  8.1", 8100}, {"6.05", 6050}, {"0.001", 1},  {"7.2599", 7259}, {"abc", 0},
        {"", 0},         {"+7.5", 0},    {"\t7", 0},    {"10", 10000},  {"8.7/10", 8700},
        // Beyond the int range the value saturates.
        {"2147483.647", INT_MAX},
        {"2147483.648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483.648", INT_MIN},
        {"-99999999999999999999999.9", INT_MIN},
    };
    for (const Case &c : cases) EXPECT_EQ(lv_permille_from_double_str(c.in), c.expected) << c.in;
    // Null gives -1, unlike text without a number, which gives 0.
    EXPECT_EQ(lv_permille_from_double_str(nullptr), -1);
}

TEST(Buffer, GrowsFrom256ByDoublingAndStaysTerminated) {
    lvbuf b;
    EXPECT_EQ(lv_buf_adds(&b, ""), 0);
    EXPECT_EQ(lv_buf_adds(&b, nullptr), 0);
    EXPECT_EQ(b.p, nullptr) << "an empty append allocates nothing";

    ASSERT_EQ(lv_buf_add(&b, "x", 1), 0);
    EXPECT_EQ(b.cap, 256u);
    EXPECT_STREQ(b.p, "x");
    // Freeing also resets the fields, which lets the same buffer start afresh below.
    lv_buf_free(&b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.n, 0u);
    EXPECT_EQ(b.cap, 0u);

    std::string s300(300, 'a');
    ASSERT_EQ(lv_buf_adds(&b, s300.c_str()), 0);
    // 300 bytes and a terminator do not fit in 256, so the capacity doubles once.
    EXPECT_EQ(b.cap, 512u);
    lv_buf_free(&b);

    std::string s500(500, 'b'), s100(100, 'c');
    ASSERT_EQ(lv_buf_adds(&b, s500.c_str()), 0);
    ASSERT_EQ(b.cap, 512u);
    ASSERT_EQ(lv_buf_adds(&b, s100.c_str()), 0);
    // 500 bytes and the terminator fitted in 512; 600 do not, so this append has to grow a buffer
    // that already holds data and keep it.
    EXPECT_EQ(b.cap, 1024u);
    EXPECT_EQ(b.n, 600u);
    EXPECT_EQ(std::string(b.p), s500 + s100);
    EXPECT_EQ(lv_buf_add(&b, "zz", 0), 0);
    EXPECT_EQ(b.n, 600u);
    lv_buf_free(&b);
    lv_buf_free(nullptr);
    EXPECT_EQ(lv_buf_add(nullptr, "x", 1), -1);
}

TEST(Buffer, RefusesASizeThatWouldOverflow) {
    lvbuf b;
    ASSERT_EQ(lv_buf_adds(&b, "abc"), 0);
    // With 3 bytes held, this length makes the sum wrap around to 0, which would pass a plain
    // capacity check.
    EXPECT_EQ(lv_buf_add(&b, "x", SIZE_MAX - 2), -1);
    // Here the sum does not wrap, but it exceeds the largest power of two a size_t holds, so
    // doubling the capacity could never reach it.
    EXPECT_EQ(lv_buf_add(&b, "x", SIZE_MAX / 2 + 10), -1);
    // A refused append must leave length, capacity and contents as they were.
    EXPECT_EQ(b.n, 3u);
    EXPECT_EQ(b.cap, 256u);
    EXPECT_STREQ(b.p, "abc");
    lv_buf_free(&b);
}

TEST(RedactUrl, MasksKeysAndBearerTokens) {
    struct Case {
        const char *name, *in, *out;
    } cases[] = {
        {"key then parameter", "https://h/3/x?api_key=SECRET&language=en-US",
         "https://h/3/x?api_key=***&language=en-US"},
        {"omdb key at the end", "https://h/?i=tt1&apikey=SECRET", "https://h/?i=tt1&apikey=***"},
        {"no marker", "https://h/search?term=a%20b", "https://h/search?term=a%20b"},
        {"two markers in order", "u?api_key=A&x=1&apikey=B&y=2", "u?api_key=***&x=1&apikey=***&y=2"},
        {"bearer stops at a quote", "h=Bearer%20TOKEN\"rest", "h=Bearer%20***\"rest"},
        {"bearer stops at an ampersand", "Bearer%20T&x=1", "Bearer%20***&x=1"},
        {"a quote does not end a key", "u?api_key=AB\"CD&x=1", "u?api_key=***&x=1"},
        {"empty key value", "u?api_key=&x=1", "u?api_key=***&x=1"},
        {"marker ending a longer name", "u?my_api_key=S&tapikey=T", "u?my_api_key=***&tapikey=***"},
        {"bearer before a key", "Bearer%20T&api_key=K", "Bearer%20***&api_key=***"},
        {"key before a bearer", "api_key=K&Bearer%20T", "api_key=***&Bearer%20***"},
        {"markers are case-sensitive", "u?API_KEY=S&ApiKey=T&bearer%20U", "u?API_KEY=S&ApiKey=T&bearer%20U"},
        {"marker alone", "api_key=", "api_key=***"},
    };
    // The secrets are left empty, so these rows exercise masking by marker alone.
    for (const Case &c : cases) EXPECT_EQ(take(lv_redact_url(c.in, lv_secrets{})), c.out) << c.name;
    EXPECT_EQ(take(lv_redact_url(nullptr, lv_secrets{})), "");
    // Empty input gives null, whereas null input above gives an allocated empty string; callers
    // cannot treat the two alike.
    EXPECT_EQ(lv_redact_url("", lv_secrets{}), nullptr);
}

// The key sits behind 3000 other bytes, so the test fails if a long URL is cut short or its tail
// is left unmasked.
TEST(RedactUrl, HandlesALongUrl) {
    std::string url = "https://h/x?q=" + std::string(3000, 'q') + "&api_key=SECRET";
    std::string out = take(lv_redact_url(url.c_str(), lv_secrets{}));
    EXPECT_EQ(out, "https://h/x?q=" + std::string(3000, 'q') + "&api_key=***");
}

TEST(Strings, CopiesAndMessages) {
    EXPECT_EQ(take(lv_strdup("abc")), "abc");
    EXPECT_EQ(lv_strdup(nullptr), nullptr);
    // The source has no terminator after the third byte, so the copy must add its own for take to
    // read it.
    EXPECT_EQ(take(lv_strndup("abcdef", 3)), "abc");
    EXPECT_EQ(take(lv_strndup("a\0b", 3)).size(), 1u);
    EXPECT_EQ(lv_strndup(nullptr, 3), nullptr);

    struct Case {
        int rc;
        const char *text;
    } cases[] = {
        {0, "OK"},
        {-1, "transport failure"},
        {-2, "HTTP error"},
        {-3, "auth failed (check the key)"},
        {-4, "rate limited (back off)"},
        {-5, "response is not valid JSON"},
        {-6, "not found"},
        {-7, "empty result"},
        {-8, "no API key set for this service"},
        {-9, "no IO backend installed"},
        {-10, "invalid argument"},
        {-11, "out of memory"},
        {1, "unknown error"},
        {-12, "unknown error"},
        {INT_MIN, "unknown error"},
        {INT_MAX, "unknown error"},
    };
    // The rows just outside the table, 1 and -12, and both int extremes must get the fallback
    // text. INT_MIN matters because negating it to form an index overflows. The text is not passed
    // to take, so it is never freed here.
    for (const Case &c : cases) EXPECT_STREQ(lv_errstr(c.rc), c.text) << c.rc;
}

}  // namespace
