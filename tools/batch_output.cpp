// Printing a batch's lines in input order, each from its own result.
#include "batch_output.h"

#include <stdio.h>

#include <string>

#include "batch_line.h"
#include "outside_text.h"

namespace {

// Failed line numbers the summary names.
constexpr size_t k_named_failures = 10;

}  // namespace

// Settles the line's outcome first, as ok, status, error and warnings, then counts it, then hands
// the same values to one of the two printers. ok starts false, so only a result with LVMETA_OK can
// turn it true; a line that failed in reading keeps the error and status stored in its job.
bool batch_output::print(const line_job &j) {
    std::string error = j.error;
    int status = j.error_status;
    bool ok = false;
    std::vector<std::string> warnings;
    const lvmeta_result *r = j.result;
    if (j.error.empty() && r) {
        const request_report &sent = j.report;
        if (o_.verbose) {
            // Indexed by answered_from, so the order must follow that enumeration's values. The
            // empty first entry adds nothing to the message.
            static const char *const k_from[] = {"", ", from cache (fresh)", ", from cache (revalidated)",
                                                 ", from cache (stale)"};
            fprintf(stderr, "line %d: request: %s status: %ld%s\n", j.number,
                    shown(sent.seen ? sent.url : std::string(lvmeta_result_url(r))).c_str(),
                    lvmeta_result_http_status(r), sent.seen ? k_from[sent.answered_from] : "");
        }
        int rc = lvmeta_result_code(r);
        // Asked to refresh, a line that only a stale copy answered fails as
        // its request did (the copy was said on stderr as it came).
        if (rc == LVMETA_OK && sent.seen && sent.answered_from == request_report::STALE && o_.refresh &&
            !o_.stale_ok) {
            error = stale_copy_text(sent) + " (--stale-ok prints it)";
            // A failed status kept in the report gives exit 5 (the service refused); zero gives
            // exit 4, the network's.
            status = sent.failed_status ? EXIT_SERVICE : EXIT_NETWORK;
        } else if (rc == LVMETA_OK) {
            ok = true;
            status = EXIT_OK;
        } else {
            failure f = describe_failure(*j.c, r, offline_);
            error = f.text;
            status = f.status;
            if (o_.verbose && f.library_text != f.text)
                fprintf(stderr, "line %d: library: %s\n", j.number, shown(f.library_text).c_str());
            warnings = result_warnings(r);
        }
    }
    // Counted before printing, because print_section reads lines_ to tell the first section from
    // later ones.
    ++lines_;
    if (!ok) {
        ++failed_;
        // failed_ goes on counting after the list is full, which lets the summary say how many
        // numbers it leaves out.
        if (failed_numbers_.size() < k_named_failures) failed_numbers_.push_back(j.number);
    }
    bool printed = o_.json ? print_json_line(j, ok, status, error, warnings)
                           : print_section(j, ok, status, error, warnings);
    // Flushing after each line brings a write error out now, not at exit. The stream's error flag
    // stays set, so once a write has failed later calls return false too.
    return fflush(stdout) == 0 && !ferror(stdout) && printed;
}

bool batch_output::print_section(const line_job &j, bool ok, int status, const std::string &error,
                                 const std::vector<std::string> &warnings) {
    // lines_ already includes this line, so 1 means the first section, which gets no blank line
    // above it.
    if (lines_ > 1) printf("\n");
    if (j.c) printf("== line %d: %s\n", j.number, shown(quoted_words(j.words)).c_str());
    else printf("== line %d\n", j.number);
    if (ok) {
        // Warnings go to stdout as well, which keeps them inside the section of the line they
        // belong to.
        print_result(*j.c, j.o, j.client, j.result, stdout);
        return true;
    }
    printf("error (exit %d): %s\n", status, shown(error).c_str());
    for (const std::string &w : warnings) printf("warning: %s\n", shown(w).c_str());
    return true;
}

// Every object opens with line, exit and error, so a reader can test error for null before looking
// at the other members.
bool batch_output::print_json_line(const line_job &j, bool ok, int status, const std::string &error,
                                   const std::vector<std::string> &warnings) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return false;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_int(doc, root, "line", j.number);
    yyjson_mut_obj_add_int(doc, root, "exit", status);
    if (ok) {
        yyjson_mut_obj_add_null(doc, root, "error");
        add_result_json(doc, root, *j.c, j.o, j.client, j.result);
    } else {
        std::string text = shown(error);
        // Copied into the document, because text is gone at the end of this block, before
        // write_json runs.
        yyjson_mut_obj_add_strncpy(doc, root, "error", text.data(), text.size());
        // add_result_json writes the header itself, so only this branch adds it, and only when the
        // line parsed to a command.
        if (j.c) add_json_header(doc, root, *j.c);
        add_json_warnings(doc, root, warnings);
    }
    return write_json(doc, true);
}

void batch_output::print_summary(bool output_ok, bool read_ok) const {
    std::string text = count_of(static_cast<long long>(lines_), "line", "lines") + ": " +
                       std::to_string(lines_ - failed_) + " succeeded, " + std::to_string(failed_) + " failed";
    if (failed_) {
        text += failed_ == 1 ? " (line " : " (lines ";
        for (size_t i = 0; i < failed_numbers_.size(); ++i)
            text += (i ? ", " : "") + std::to_string(failed_numbers_[i]);
        // With 13 failures the list holds 10 numbers, and the text ends in "and 3 more)".
        if (failed_ > failed_numbers_.size())
            text += " and " + std::to_string(failed_ - failed_numbers_.size()) + " more";
        text += ")";
    }
    if (!output_ok) text += "; stopped: standard output could not be written";
    else if (!read_ok) text += "; stopped: the input could not be read";
    fprintf(stderr, "%s\n", text.c_str());
}
