// A batch file's line and the masking of outside text, from arbitrary
// bytes: the first line of the input is a key, the rest a batch line.
//
// Invariants: splitting never fails but with its error text; the words
// written back split into the same words; the line masked with the key
// never shows the key (one of 6 bytes or more without '*', which the mask
// itself is made of) and ends, whatever the key; a line lvmeta_mask_needed
// passes comes out unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "batch_line.h"
#include "fuzz_support.h"
#include "lvmeta_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    std::string key = nl == std::string::npos ? std::string() : input.substr(0, nl);
    std::string line = nl == std::string::npos ? input : input.substr(nl + 1);

    std::vector<std::string> words;
    std::string error;
    if (split_words(line, &words, &error)) {
        FUZZ_CHECK(error.empty());
        std::string again = quoted_words(words);
        std::vector<std::string> reread;
        std::string reread_error;
        FUZZ_CHECK(split_words(again, &reread, &reread_error));
        FUZZ_CHECK(reread == words);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(words.empty());
    }

    lvmeta_secret secret{key.data(), key.size()};
    size_t len = 0;
    char *masked = lvmeta_mask_text(line.data(), line.size(), &secret, 1, &len);
    FUZZ_CHECK(masked != nullptr);
    FUZZ_CHECK(len <= line.size() * 3);
    FUZZ_CHECK(masked[len] == '\0');
    std::string out(masked, len);
    free(masked);
    // Told without a copy: a line said to need nothing comes out as it
    // went in (one that does may already show "***").
    if (!lvmeta_mask_needed(line.data(), line.size(), &secret, 1)) FUZZ_CHECK(out == line);
    if (key.size() >= LVMETA_MASK_ANYWHERE && key.find('*') == std::string::npos)
        FUZZ_CHECK(out.find(key) == std::string::npos);

    lvmeta_secret found[4];
    size_t n = lvmeta_url_secrets(line.c_str(), found, 4);
    for (size_t i = 0; i < n && i < 4; ++i) {
        FUZZ_CHECK(found[i].p >= line.c_str());
        FUZZ_CHECK(found[i].p + found[i].len <= line.c_str() + strlen(line.c_str()));
    }
    return 0;
}
