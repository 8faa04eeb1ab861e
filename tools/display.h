// Text as a terminal shows it: how many columns it takes, and outside text
// made safe to print (no control character or escape sequence reaches the
// terminal; each is replaced by a visible U+FFFD).
#ifndef LVMETA_TOOL_DISPLAY_H
#define LVMETA_TOOL_DISPLAY_H

#include <stddef.h>

#include <string>
#include <string_view>

// The text with every control character (C0, DEL, C1) and every byte that is
// not part of valid UTF-8 replaced by U+FFFD.
std::string printable(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, control characters kept: for JSON, whose escapes carry those.
std::string valid_utf8(std::string_view text);

// Columns the text takes on a terminal: 2 for East Asian wide and fullwidth
// characters and emoji, 0 for combining marks and zero-width characters, 1
// for the rest (a replaced byte included).
size_t display_width(std::string_view text);

// The printable text cut to at most max columns, ending in "…" when cut;
// never splits a character or leaves a combining mark without its base.
std::string clip(std::string_view text, size_t max);

#endif
