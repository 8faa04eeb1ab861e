// The network backend the tool installs when it is not offline.
#ifndef LVMETA_TOOL_ONLINE_H
#define LVMETA_TOOL_ONLINE_H

#include <vector>

struct lvmeta_curl;

class online_backend {
public:
    online_backend() = default;
    ~online_backend();
    online_backend(const online_backend &) = delete;
    online_backend &operator=(const online_backend &) = delete;

    // Installs the backend into the library, with the base-URL overrides
    // given ("FROM=TO"); false after printing why.
    bool install(int timeout_ms, const std::vector<const char *> &overrides);

private:
    lvmeta_curl *curl_ = nullptr;
};

#endif
