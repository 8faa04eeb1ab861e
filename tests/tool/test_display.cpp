// Text as the tool's tables put it on a terminal: columns by display width,
// outside text made printable, cells clipped by columns.
#include <gtest/gtest.h>

#include <string>

#include "display.h"

namespace {

// Checks three functions on UTF-8 bytes, each through a table of cases: display_width counts
// terminal columns, printable puts U+FFFD in place of controls and malformed bytes, and clip
// shortens text to a number of columns. They have to agree with each other: a replaced character
// counts as one column, and clip replaces before it cuts, so its result can be measured with
// display_width.
TEST(Display, WidthCountsColumnsNotBytesOrCharacters) {
    // "Ame\xCC\x81lie" is 8 bytes and 7 code points but 6 columns. "ab\xE5\x8D" is 4, as both
    // bytes of the cut sequence count alone. Some literals are split because a hex escape would
    // swallow a following hex digit such as "b".
    const struct {
        const char *name, *text;
        size_t width;
    } cases[] = {
        {"ASCII", "Game of Thrones", 15},
        {"Latin with a precomposed accent", "Am\xC3\xA9lie", 6},
        {"a combining acute accent takes no column", "Ame\xCC\x81lie", 6},
        {"CJK ideographs are wide", "\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B", 8},  // 千と千尋
        {"Hangul syllables are wide", "\xEA\xB8\xB0\xEC\x83\x9D\xEC\xB6\xA9", 6},             // 기생충
        {"fullwidth Latin is wide", "\xEF\xBC\xA1\xEF\xBC\xA2", 4},                          // ＡＢ
        {"halfwidth katakana is narrow", "\xEF\xBD\xB1", 1},
        {"an emoji is wide", "\xF0\x9F\x8E\xAC", 2},                                         // 🎬
        {"a skin tone joins its emoji", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},
        {"a variation selector takes no column", "\xE2\x9D\xA4\xEF\xB8\x8F", 1},
        {"zero-width space and joiner", "a\xE2\x80\x8B" "b\xE2\x80\x8D" "c", 3},
        {"Devanagari vowel sign", "\xE0\xA4\x95\xE0\xA4\xBF", 2},  // कि: a spacing mark
        {"a combining mark beyond the BMP", "a\xF0\x9E\xA5\x84", 1},        // Adlam U+1E944
        {"a wide script beyond the BMP", "\xF0\x98\xAC\x80", 2},            // Khitan U+18B00
        {"an Arabic number sign shows a glyph", "\xD8\x80" "1", 2},          // U+0600
        {"a soft hyphen shows", "a\xC2\xAD" "b", 3},
        {"a control character shows as one replacement", "a\x1b" "b", 3},
        {"a stray continuation byte", "a\x80" "b", 3},
        {"a cut sequence", "ab\xE5\x8D", 4},
        {"empty", "", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.name;
}

// Malformed bytes are replaced one for one, so the three bytes of a surrogate give three marks,
// while the well-formed two-byte C1 character gives one.
TEST(Display, ControlsAndEscapesNeverReachTheTerminal) {
    const std::string rep = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        // A std::string rather than a pointer, so that the NUL case keeps its length of 3.
        std::string text, shown;
    } cases[] = {
        {"plain text stays", "Breaking Bad", "Breaking Bad"},
        {"UTF-8 stays", "\xE5\x8D\x83 \xF0\x9F\x8E\xAC", "\xE5\x8D\x83 \xF0\x9F\x8E\xAC"},
        {"a colour escape", "\x1b[31mred\x1b[0m", rep + "[31mred" + rep + "[0m"},
        {"a title-setting escape", "\x1b]0;owned\x07", rep + "]0;owned" + rep},
        {"newline, tab and carriage return", "a\nb\tc\rd", "a" + rep + "b" + rep + "c" + rep + "d"},
        {"DEL", "a\x7f", "a" + rep},
        {"C1 CSI as a character", "a\xC2\x9B" "2J", "a" + rep + "2J"},
        {"C1 CSI as a raw byte", "a\x9b" "2J", "a" + rep + "2J"},
        {"an overlong slash", "\xC0\xAF", rep + rep},
        {"a surrogate", "\xED\xA0\x80", rep + rep + rep},
        {"past U+10FFFF", "\xF4\x90\x80\x80", rep + rep + rep + rep},
        {"NUL inside", std::string("a\0b", 3), "a" + rep + "b"},
    };
    for (const auto &c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.name;
}

// The limit includes the ellipsis, one column wide: "Dune: Part Two" at 6 keeps the five columns
// of "Dune:".
TEST(Display, ClipCutsByColumnsAndNeverInsideACharacter) {
    const struct {
        const char *name, *text;
        size_t max;
        const char *clipped;
    } cases[] = {
        {"fits", "Dune", 4, "Dune"},
        {"cut with an ellipsis", "Dune: Part Two", 6, "Dune:…"},
        {"wide characters", "\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B", 6, "\xE5\x8D\x83\xE3\x81\xA8\xE2\x80\xA6"},
        {"a wide character that would straddle the cut", "a\xE5\x8D\x83\xE5\x8D\x83", 3, "a\xE2\x80\xA6"},
        {"a combining mark stays with its base", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 2, "e\xCC\x81\xE2\x80\xA6"},
        {"an escape is replaced before cutting", "\x1b[31mred", 3, "\xEF\xBF\xBD[\xE2\x80\xA6"},
    };
    for (const auto &c : cases) {
        std::string got = clip(c.text, c.max);
        EXPECT_EQ(got, c.clipped) << c.name;
        // May be less than max: at 3, "a" and a wide character would leave no column for the
        // ellipsis, so the result is 2 wide.
        EXPECT_LE(display_width(got), c.max) << c.name;
    }
}

}  // namespace
