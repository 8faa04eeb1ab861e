// A folder of the test's own under the system's temporary folder ($TMPDIR
// or /tmp), removed with everything in it at the end of the scope. path is
// empty when the folder could not be made.
#ifndef LVMETA_TEST_TEMP_DIR_H
#define LVMETA_TEST_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct temp_dir {
    std::string path;
    temp_dir() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / "lvmeta-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

#endif
