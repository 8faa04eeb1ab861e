// The tool's configuration file and key files: which source wins, what the
// file may set, its errors, and the warnings about keys others can read.
// Every online run is sent to a closed loopback port by an override.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// Runs the tool with small configuration files and judges each run by its exit status and its
// text. Each row of a table is a config_case, which run_case turns into a configuration folder,
// environment words and an argument list. The loops then look in the output for the texts that
// must and must not appear. The overrides point at a closed loopback port, so a run that goes
// online fails with status 4 instead of reaching a service. Status 2 marks a refused setting or
// key file, and status 0 a bundled answer.
constexpr const char k_closed[] = "http://127.0.0.1:9";

struct config_case {
    const char *name;
    std::string file;               // config.toml under the run's XDG_CONFIG_HOME; empty: none
    std::string env;                // extra NAME=VALUE words
    std::vector<std::string> args;  // before the command
    std::vector<std::string> command;
    int status;
    std::vector<std::string> err;   // each in stderr
    // Must be absent from stderr; the precedence test searches stdout for these as well.
    std::vector<std::string> not_err;
};

// Needs a fresh dir for each case: an empty file writes nothing, so a config.toml left by an
// earlier case would still be read. The caller owns dir and must keep it alive until the tool has
// ended.
tool_result run_case(const temp_dir &dir, const config_case &c) {
    tool_run r;
    if (!c.file.empty()) {
        mkdir(dir.file("lvmeta").c_str(), 0700);
        write_text(dir.file("lvmeta/config.toml"), c.file);
        // These files may hold keys, and mode 0600 keeps the warning about readable files out of
        // stderr whatever the umask is.
        chmod(dir.file("lvmeta/config.toml").c_str(), 0600);
    }
    r.env = "XDG_CONFIG_HOME=" + dir.path + " " + c.env;
    // --verbose prints the request, which is where the language cases find "&language=...". Both
    // options go before the command, as do those of the case.
    r.args = {"--no-cache", "--verbose"};
    r.args.insert(r.args.end(), c.args.begin(), c.args.end());
    r.args.insert(r.args.end(), c.command.begin(), c.command.end());
    return run_tool(r);
}

// Opens a table of its own, so it has to come last in a file's text: a top-level setting such as
// online, written after it, would become a member of [overrides].
const std::string k_overrides = std::string("[overrides]\n") + "\"https://api.themoviedb.org\" = \"" + k_closed +
                                "\"\n\"https://itunes.apple.com\" = \"" + k_closed + "\"\n";

TEST(ToolConfig, TheCommandLineBeatsTheEnvironmentWhichBeatsTheFile) {
    const std::vector<std::string> tv = {"tmdb", "tv", "1399"};
    // A key file that cannot be read shows whether that source was used.
    const std::string file_key_file = "[tmdb]\nkey_file = \"/nonexistent/tmdb.key\"\n" + k_overrides;
    // The status tells which source won. With file_key_file as the configuration and TMDB_API_KEY
    // set, status 4 shows that the environment's key went online; had the file won, its unreadable
    // key file would have given 2. The flag case turns this round: the environment's key would
    // give 4, so 2 shows that --tmdb-key-file was used.
    const config_case cases[] = {
        {"a key in the file goes online", "[tmdb]\nkey = \"from-file\"\n" + k_overrides, "", {}, tv, 4,
         {"cannot reach TMDb"}, {"from-file", "no bundled answer"}},
        {"the file's key file is read", file_key_file, "", {}, tv, 2, {"cannot read /nonexistent/tmdb.key"}, {}},
        {"the environment beats the file", file_key_file, "TMDB_API_KEY=from-env", {}, tv, 4, {"cannot reach TMDb"},
         {"from-env", "nonexistent"}},
        {"a flag beats the environment", k_overrides, "TMDB_API_KEY=from-env", {"--tmdb-key-file", "/nonexistent/k"},
         tv, 2, {"cannot read /nonexistent/k"}, {}},
        {"the file's language, its first tag", "language = \"fr-CA,fr-FR,en-US\"\n[tmdb]\nkey = \"k\"\n" + k_overrides,
         "", {}, tv, 4, {"&language=fr-CA\n"}, {}},
        {"--lang beats the file's language", "language = \"fr-CA\"\n[tmdb]\nkey = \"k\"\n" + k_overrides, "",
         {"--lang", "de-DE"}, tv, 4, {"&language=de-DE\n"}, {}},
        {"online = true without keys", "online = true\n" + k_overrides, "", {}, {"itunes", "lookup", "1"}, 4,
         {"cannot reach iTunes: cannot connect"}, {}},
        {"--offline beats online = true", "online = true\n" + k_overrides, "", {"--offline"}, tv, 0, {}, {}},
        {"no file: the bundled answers", "", "", {}, tv, 0, {}, {}},
    };
    for (const config_case &c : cases) {
        temp_dir dir;
        tool_result r = run_case(dir, c);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string &s : c.err) EXPECT_TRUE(contains(r.err, s)) << c.name << ": no '" << s << "' in\n" << r.err;
        for (const std::string &s : c.not_err) EXPECT_FALSE(contains(r.err + r.out, s)) << c.name << ": '" << s << "' in\n" << r.err;
    }
}

// A refusal has to come before any answer: the command is one that succeeds from the bundled
// answers when nothing is configured, so status 2 can only come from the file or the flags.
TEST(ToolConfig, AWrongFileIsRefusedWithWhereAndWhy) {
    const std::vector<std::string> tv = {"tmdb", "tv", "1399"};
    // The kye case also forbids the quoted value in stderr, since a setting with a misspelt name
    // may still hold a key. The last two cases have no file and test flags instead.
    const config_case cases[] = {
        {"a misspelt name", "onlin = true\n", "", {}, tv, 2, {"config.toml: unknown setting 'onlin'"}, {}},
        {"a misspelt table member", "[tmdb]\nkye = \"x\"\n", "", {}, tv, 2, {"unknown setting 'tmdb.kye'"}, {"\"x\""}},
        {"a wrong type", "online = \"yes\"\n", "", {}, tv, 2, {"online must be true or false"}, {}},
        {"a negative size", "[cache]\nmax_bytes = -1\n", "", {}, tv, 2, {"cache.max_bytes must be a whole number"}, {}},
        {"not TOML", "online = \n", "", {}, tv, 2, {"config.toml:1: "}, {}},
        {"a rate of no service", "[rate_limits]\nnetflix = \"1/s\"\n", "", {}, tv, 2, {"rate_limits.netflix: no such service"}, {}},
        {"a rate that does not parse", "[rate_limits]\nitunes = \"20 a minute\"\n", "", {}, tv, 2,
         {"rate_limits.itunes must read like \"20/60s\""}, {}},
        {"a bad override", "[overrides]\n\"api.themoviedb.org\" = \"x\"\n", "", {}, tv, 2, {"overrides: bad 'api.themoviedb.org=x'"}, {}},
        {"a missing --config file", "", "", {"--config", "/nonexistent/config.toml"}, tv, 2,
         {"cannot read /nonexistent/config.toml"}, {}},
        {"a key and its file", "", "", {"--tmdb-key", "a", "--tmdb-key-file", "/dev/null"}, tv, 2, {"contradict"}, {}},
    };
    for (const config_case &c : cases) {
        temp_dir dir;
        tool_result r = run_case(dir, c);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string &s : c.err) EXPECT_TRUE(contains(r.err, s)) << c.name << ": no '" << s << "' in\n" << r.err;
        for (const std::string &s : c.not_err) EXPECT_FALSE(contains(r.err, s)) << c.name << "\n" << r.err;
    }
    // rate limits that parse are taken
    temp_dir dir;
    // Without a key or online = true the run ends on a bundled answer, so status 0 shows that the
    // three spellings are accepted: a count of seconds, a bare unit and milliseconds.
    tool_result ok = run_case(dir, {"rates", "[rate_limits]\nitunes = \"20/60s\"\ntmdb = \"40/s\"\nomdb = \"5/500ms\"\n", "",
                                    {}, tv, 0, {}, {}});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(ToolConfig, KeysOthersCanReadAreWarnedOfAndNeverShown) {
    temp_dir dir;
    const std::string key_file = dir.file("tmdb.key"), config = dir.file("config.toml");
    // Rows that share a path differ in mode or content, so that each warning has a counterpart
    // where it must stay away. The OMDb key is warned of although the command asks TMDb: holding a
    // key is enough, using it is not needed.
    struct Case {
        const char *name;
        std::string file_text;
        std::vector<std::string> args;
        mode_t mode;
        const char *warning;  // null: none
    } cases[] = {
        {"a key file others can read", "  sekrit-key-file\n", {"--tmdb-key-file", key_file}, 0644,
         "warning: others can read the key file"},
        {"a key file of one's own", "sekrit-key-file\n", {"--tmdb-key-file", key_file}, 0600, nullptr},
        {"a configuration with keys others can read", "[omdb]\nkey = \"sekrit-in-config\"\n" + k_overrides,
         {"--config", config}, 0644, "warning: others can read the configuration file, which holds keys"},
        {"a configuration without keys", "language = \"de-DE\"\n", {"--config", config}, 0644, nullptr},
    };
    for (const Case &c : cases) {
        // Each row's args must be an option followed by its path, because the file written here is
        // the one the tool is told to read.
        const std::string &path = c.args[1];
        write_text(path, c.file_text);
        // Set for each row, since rows reuse a path: tmdb.key goes from 0644 to 0600 between the
        // first two.
        chmod(path.c_str(), c.mode);
        tool_run r;
        r.args = c.args;
        r.args.insert(r.args.end(), {"--no-cache", "--verbose", "--override", std::string("https://api.themoviedb.org=") + k_closed,
                                     "--override", std::string("https://www.omdbapi.com=") + k_closed, "tmdb", "tv", "1399"});
        tool_result got = run_tool(r);
        // Going online or answering from the bundle are both fine here; only a refusal of the file
        // or the options would be wrong.
        EXPECT_NE(got.status, 2) << c.name << "\n" << got.err;
        // Compares two booleans, so a warning that appears where none is expected fails too.
        EXPECT_EQ(contains(got.err, "warning: others can read"), c.warning != nullptr) << c.name << "\n" << got.err;
        if (c.warning) {
            EXPECT_TRUE(contains(got.err, c.warning)) << c.name << "\n" << got.err;
        }
        // The secrets in the table all begin with "sekrit", so one search covers them; a new row
        // with a key must keep that prefix.
        EXPECT_FALSE(contains(got.err + got.out, "sekrit")) << c.name << "\n" << got.err;
    }
}

}  // namespace
