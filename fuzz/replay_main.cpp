// A main for the fuzz targets in builds without libFuzzer: feeds every file
// of the folders (or the files) named on the command line, in name order,
// to LLVMFuzzerTestOneInput once. Fails when a path cannot be read or no
// input was found; a broken invariant stops the run from inside the target.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The regular files of a folder, sorted; false when it cannot be listed.
bool list_folder(const std::string &dir, std::vector<std::string> *files) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "replay: %s: no such file or folder\n", argv[i]);
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!list_folder(argv[i], &files)) {
                fprintf(stderr, "replay: %s: cannot list\n", argv[i]);
                return 1;
            }
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    std::vector<uint8_t> data;
    for (const std::string &path : files) {
        if (!read_file(path, &data)) {
            fprintf(stderr, "replay: %s: cannot read\n", path.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("replay: %zu inputs passed\n", files.size());
    return 0;
}
