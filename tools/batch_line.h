// One line of a batch file as words: shell-style splitting, and the words
// written back so that a shell (or the splitter) reads the same words.
#ifndef LVMETA_TOOL_BATCH_LINE_H
#define LVMETA_TOOL_BATCH_LINE_H

#include <string>
#include <string_view>
#include <vector>

// Splits a line into words as a POSIX shell does: blanks separate words,
// '...' keeps every character, "..." keeps every character but the escapes
// \" \\ \$ \`, a backslash elsewhere keeps the next character, and a '#'
// at the start of a word comments out the rest of the line. False with
// *error set for an open quote, a backslash at the end or a control
// character other than a tab; *words is then empty.
bool split_words(std::string_view line, std::vector<std::string> *words, std::string *error);

// The words as a shell would read them back, quoted where needed.
std::string quoted_words(const std::vector<std::string> &words);

#endif
