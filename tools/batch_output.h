// What a batch prints: each line's results under a header naming it, or
// one JSON object a line, and the summary it ends with.
#ifndef LVMETA_TOOL_BATCH_OUTPUT_H
#define LVMETA_TOOL_BATCH_OUTPUT_H

#include <stddef.h>

#include <vector>

#include "batch_reader.h"

class batch_output {
public:
    // offline: the answers are the bundled ones (failures say so).
    batch_output(const options &o, bool offline) : o_(o), offline_(offline) {}

    // Prints finished line j from its own result; false when standard
    // output could not be written. Notes (--verbose) go to stderr.
    bool print(const line_job &j);

    // The last line on standard error.
    void print_summary(bool output_ok, bool read_ok) const;

    // The batch's exit status from its lines.
    int status() const { return failed_ == 0 ? EXIT_OK : EXIT_LINES_FAILED; }

private:
    bool print_section(const line_job &j, bool ok, int status, const std::string &error,
                       const std::vector<std::string> &warnings);
    bool print_json_line(const line_job &j, bool ok, int status, const std::string &error,
                         const std::vector<std::string> &warnings);

    const options &o_;
    bool offline_;
    size_t lines_ = 0, failed_ = 0;
    std::vector<int> failed_numbers_;
};

#endif
