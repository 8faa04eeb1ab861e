// The batch file's line syntax, apart from the run so that it can be
// fuzzed alone.
#include "batch_line.h"

#include <string.h>

namespace {

// Tab passes because it separates words. The cast keeps bytes from 0x80 up, as in UTF-8 text, from
// comparing as negative where char is signed.
bool holds_control(std::string_view line) {
    for (char ch : line)
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f) return true;
    return false;
}

}  // namespace

// Builds each word piece by piece, so adjacent quoted and bare parts join: a'b c'd is the one word
// "ab cd". On failure words is left empty and error is set; a blank or comment line succeeds with
// no words.
bool split_words(std::string_view line, std::vector<std::string> *words, std::string *error) {
    words->clear();
    if (holds_control(line)) {
        *error = "the line holds a control character";
        return false;
    }
    std::string word;
    // Kept apart from word being empty, so that '' still yields an empty argument.
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (ch == ' ' || ch == '\t') {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else if (ch == '#' && !in_word) {
            break;
        } else if (ch == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                *error = "unterminated ' quote";
                words->clear();
                return false;
            }
            word.append(line.substr(i + 1, end - i - 1));
            in_word = true;
            i = end;
        } else if (ch == '"') {
            size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                // Only these four characters lose their backslash; "a\qb" keeps it. NUL, which
                // strchr would match as the terminator, was refused above.
                if (line[j] == '\\' && j + 1 < line.size() && strchr("\"\\$`", line[j + 1])) ++j;
                word += line[j];
            }
            if (j >= line.size()) {
                *error = "unterminated \" quote";
                words->clear();
                return false;
            }
            in_word = true;
            i = j;
        } else if (ch == '\\') {
            if (i + 1 >= line.size()) {
                *error = "line ends in a backslash";
                words->clear();
                return false;
            }
            word += line[++i];
            in_word = true;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (in_word) words->push_back(word);
    return true;
}

// Writes words so that split_words reads the same ones back, if they hold no control characters.
std::string quoted_words(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) {
        if (!out.empty()) out += ' ';
        bool plain = !w.empty() && w.find_first_of(" \t'\"\\#$`*?[]{}()<>|&;~") == std::string::npos;
        if (plain) {
            out += w;
            continue;
        }
        out += '\'';
        // A single quote closes the quoting, adds an escaped quote and reopens: it's becomes
        // 'it'\''s'.
        for (char ch : w) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        out += '\'';
    }
    return out;
}
