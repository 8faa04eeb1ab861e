// Runs the lvmeta tool as a child process and collects its exit status and
// output, with standard input from a text and standard output or standard
// error optionally on a pseudo-terminal.
#ifndef LVMETA_TOOL_RUNNER_H
#define LVMETA_TOOL_RUNNER_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

struct tool_result {
    int status = -1;
    std::string out, err;
};

inline std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

inline bool write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

struct tool_run {
    std::vector<std::string> args;
    std::string env;          // extra NAME=VALUE words for env(1)
    std::string input;        // standard input
    bool terminal_err = false;  // standard error on a pseudo-terminal
    bool terminal_out = false;  // standard output on a pseudo-terminal (not with terminal_err)
    std::string shell_words;  // appended to the command line as the shell reads them
    std::string stdout_to;    // a redirection of standard output ("> /dev/full", ">&-")
};

// Runs the tool with no keys in its environment unless `env` sets some, and
// with cache and configuration folders of the run's own (so that each run
// starts without kept answers or the user's settings) unless `env` names
// others.
inline tool_result run_tool(const tool_run &r) {
    temp_dir dir;
    if (dir.path.empty()) return {};
    std::string out = dir.file("out"), err = dir.file("err"), in = dir.file("in");
    if (!write_text(in, r.input)) return {};
    std::string cmd = "env -u TMDB_API_KEY -u OMDB_API_KEY XDG_CACHE_HOME=" + dir.path +
                      " XDG_CONFIG_HOME=" + dir.path + " " +
                      r.env + " " LVMETA_TOOL_RUNNER;
    for (const std::string &a : r.args) cmd += " " + shell_quote(a);
    if (!r.shell_words.empty()) cmd += " " + r.shell_words;
    cmd += " <" + in;
    if (!r.terminal_out) cmd += r.stdout_to.empty() ? " >" + out : " " + r.stdout_to;
    tool_result res;
    if (r.terminal_out) cmd += " 2>" + err;
    if (!r.terminal_err && !r.terminal_out) {
        int raw = system((cmd + " 2>" + err).c_str());
        res.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        res.err = slurp(err);
    } else {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
        pid_t pid = fork();
        if (pid == 0) {
            dup2(slave, r.terminal_out ? 1 : 2);
            close(master);
            close(slave);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(slave);
        // Read until the terminal closes: every writer has exited. Bounded.
        char buf[4096];
        for (int idle = 0; idle < 300;) {
            pollfd p = {master, POLLIN, 0};
            int ready = poll(&p, 1, 100);
            if (ready == 0) {
                ++idle;
                continue;
            }
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            (r.terminal_out ? res.out : res.err).append(buf, static_cast<size_t>(n));
        }
        close(master);
        int raw = 0;
        if (pid > 0 && waitpid(pid, &raw, 0) == pid) res.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    if (r.terminal_out) res.err = slurp(err);
    else res.out = slurp(out);
    return res;
}

inline tool_result run_tool(const std::vector<std::string> &args, const std::string &env = "") {
    tool_run r;
    r.args = args;
    r.env = env;
    return run_tool(r);
}

#endif
