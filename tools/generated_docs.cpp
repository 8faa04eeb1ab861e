// Documents made from the option and command tables, so that none of them
// can name an option the tool does not take or miss one it does: the bash,
// zsh and fish completion scripts and the manual page. The build writes
// them with `lvmeta --generate bash|zsh|fish|man`.
#include <string.h>

#include <string>
#include <vector>

#include "cli.h"
#include "config.h"

namespace {

// Prints three shell completion scripts and the manual page from the command and option tables.
// write_generated picks a writer by name, and the writer sends fixed text to its FILE with
// generated lists in between. The helpers prepare those lists: they flatten the tables, group
// commands by service, pull the fixed words out of a usage, and join or quote the result for the
// target. A command with an empty name consists of its service word alone, and the writers branch
// on that to decide after which word its arguments are offered.
std::vector<const command *> all_commands() {
    std::vector<const command *> out;
    for (size_t i = 0; i < k_command_count; ++i) out.push_back(&k_commands[i]);
    for (const command *own : k_own_commands) out.push_back(own);
    return out;
}

// The services and the tool's own commands, as the first word.
std::vector<std::string> first_words() {
    // Only the last word added is compared, so the entries of one service must stand together in
    // the tables: a, a, b gives a, b, but a, b, a would list a twice.
    std::vector<std::string> out;
    for (const command *c : all_commands())
        if (out.empty() || out.back() != c->service) out.push_back(c->service);
    return out;
}

// Searches k_commands alone, so a word found only in k_own_commands gives an empty list; the
// writers take that to mean the word has no subcommands.
std::vector<const command *> commands_of(const std::string &service) {
    std::vector<const command *> out;
    for (size_t i = 0; i < k_command_count; ++i)
        if (service == k_commands[i].service) out.push_back(&k_commands[i]);
    return out;
}

// The fixed words a usage offers: "movie|tv" gives movie and tv.
std::vector<std::string> choices(const char *usage) {
    std::vector<std::string> out;
    if (!strchr(usage, '|') || strchr(usage, '<')) return out;
    std::string u = usage;
    // For "movie|tv" the bar is at 5, so movie is taken and at becomes 6; no bar follows, so tv is
    // taken and at becomes 9, past the size of 8, which ends the loop. The <= lets a trailing bar
    // yield an empty last word.
    for (size_t at = 0; at <= u.size();) {
        size_t bar = u.find('|', at);
        out.push_back(u.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        at = bar == std::string::npos ? u.size() + 1 : bar + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Completion entries are one line each, so a newline left in the help would break an entry in two.
std::string one_line(const char *help) {
    std::string out = help;
    for (char &ch : out)
        if (ch == '\n') ch = ' ';
    return out;
}

std::string command_words(const command &c) { return *c.name ? std::string(c.service) + " " + c.name : c.service; }

// Each shell's quoting of a text in single quotes.
std::string single_quoted(const std::string &s, const char *quote_as) {
    // A quote cannot stand as it is inside single quotes. With zsh's '\'' the text it's becomes
    // 'it'\''s' (close, escaped quote, reopen); fish takes an escape inside the quotes, so \'
    // gives 'it\'s'.
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string(quote_as) : std::string(1, ch);
    return out + "'";
}

void write_bash(FILE *out) {
    std::vector<option_doc> opts = option_docs();
    // all is separated by spaces for compgen -W, while valued and paths are separated by bars
    // because they become case patterns. Both of those need at least one option, as an empty
    // pattern is a syntax error in bash.
    std::string all, valued, paths;
    for (const option_doc &o : opts) {
        all += (all.empty() ? "" : " ") + std::string(o.name);
        if (o.value) valued += (valued.empty() ? "" : "|") + std::string(o.name);
        if (o.takes_path) paths += (paths.empty() ? "" : "|") + std::string(o.name);
    }
    // The paths arm comes before the valued arm because the first match wins and an option that
    // takes a path can be in both lists. The loop in the script collects the words before the
    // cursor without options and their values: after "--page 2 x" it holds only x, since --page
    // steps i past the 2.
    fprintf(out,
            "# bash completion for lvmeta, made from its option table.\n"
            "_lvmeta() {\n"
            "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
            "    case $prev in\n"
            "        %s) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
            "        %s) COMPREPLY=(); return ;;\n"
            "    esac\n"
            "    if [[ $cur == -* ]]; then\n"
            "        COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
            "        return\n"
            "    fi\n"
            "    local words=() i\n"
            "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
            "        case ${COMP_WORDS[i]} in\n"
            "            %s) ((i++)) ;;\n"
            "            -*) ;;\n"
            "            *) words+=(\"${COMP_WORDS[i]}\") ;;\n"
            "        esac\n"
            "    done\n"
            "    local offer=\n"
            "    case \"${words[*]}\" in\n"
            "        '') offer='%s' ;;\n",
            paths.c_str(), valued.c_str(), all.c_str(), valued.c_str(), joined(first_words()).c_str());
    for (const std::string &service : first_words()) {
        std::vector<std::string> names;
        for (const command *c : commands_of(service)) names.push_back(c->name);
        // A word without subcommands gets no arm here: an empty one would match first and hide the
        // arm with its fixed words that the next loop may write.
        if (!names.empty()) fprintf(out, "        %s) offer='%s' ;;\n", service.c_str(), joined(names).c_str());
    }
    for (const command *c : all_commands()) {
        std::vector<std::string> words = choices(c->usage);
        // The pattern is quoted because command_words can contain a space, and it has to equal the
        // typed words joined by one space.
        if (!words.empty()) fprintf(out, "        '%s') offer='%s' ;;\n", command_words(*c).c_str(), joined(words).c_str());
    }
    fprintf(out,
            "        batch) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
            "    esac\n"
            "    COMPREPLY=($(compgen -W \"$offer\" -- \"$cur\"))\n"
            "}\n"
            "complete -F _lvmeta lvmeta\n");
}

// zsh's _arguments reads "[...]" as the help and ":" as a separator.
std::string zsh_help(const char *help) {
    std::string out;
    for (char ch : one_line(help)) {
        // The backslash is escaped along with the separators, or one in the help would swallow the
        // character after it: "a: [b]" becomes "a\: \[b\]".
        if (ch == '[' || ch == ']' || ch == ':' || ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

void write_zsh(FILE *out) {
    fprintf(out,
            "#compdef lvmeta\n"
            "# zsh completion for lvmeta, made from its option table.\n"
            "_lvmeta() {\n"
            "    local -a opts\n"
            "    opts=(\n");
    for (const option_doc &o : option_docs()) {
        // An option --x with value N and help h becomes --x=[h]:N: followed by a space, an action
        // that shows the message but offers no matches; one that takes a path ends in :_files
        // instead. An option without a value stops after the bracket.
        std::string entry = std::string(o.name) + (o.value ? "=" : "") + "[" + zsh_help(o.help) + "]";
        if (o.value) entry += std::string(":") + o.value + (o.takes_path ? ":_files" : ": ");
        fprintf(out, "        %s\n", single_quoted(entry, "'\\''").c_str());
    }
    fprintf(out,
            "    )\n"
            "    local state line\n"
            "    _arguments -S $opts '1:service:(%s)' '2: :->second' '*: :->rest'\n"
            "    case $state in\n"
            "    second)\n"
            "        case $line[1] in\n",
            joined(first_words()).c_str());
    for (const std::string &service : first_words()) {
        std::vector<const command *> cs = commands_of(service);
        if (cs.empty()) continue;
        fprintf(out, "        %s) _values command", service.c_str());
        for (const command *c : cs)
            fprintf(out, " %s", single_quoted(std::string(c->name) + "[" + zsh_help(c->summary) + "]", "'\\''").c_str());
        fprintf(out, " ;;\n");
    }
    // Commands without a name offer their fixed words as the second word; the loop for the rest
    // state does the same for named commands, whose words come after service and name.
    for (const command *c : all_commands()) {
        std::vector<std::string> words = choices(c->usage);
        if (!*c->name && !words.empty()) fprintf(out, "        %s) _values %s %s ;;\n", c->service, c->service, joined(words).c_str());
    }
    fprintf(out,
            "        batch) _files ;;\n"
            "        esac ;;\n"
            "    rest)\n"
            "        case \"$line[1] $line[2]\" in\n");
    for (const command *c : all_commands()) {
        std::vector<std::string> words = choices(c->usage);
        if (*c->name && !words.empty())
            fprintf(out, "        '%s') _values %s %s ;;\n", command_words(*c).c_str(), c->name, joined(words).c_str());
    }
    fprintf(out,
            "        esac ;;\n"
            "    esac\n"
            "}\n"
            "_lvmeta \"$@\"\n");
}

void write_fish(FILE *out) {
    const char *q = "\\'";
    // File completion is turned off for the whole command here, so every place that wants files
    // has to ask for them again with -F, as path options and batch do below.
    fprintf(out,
            "# fish completion for lvmeta, made from its option table.\n"
            "complete -c lvmeta -f\n");
    for (const option_doc &o : option_docs()) {
        // fish's -l takes the long name without its dashes, so + 2 relies on each option name
        // starting with "--". A path option requires a value and offers files; another valued
        // option gets -x, a required value without files.
        fprintf(out, "complete -c lvmeta -l %s%s -d %s\n", o.name + 2,
                o.takes_path ? " -r -F" : o.value ? " -x" : "", single_quoted(one_line(o.help), q).c_str());
    }
    std::string firsts = joined(first_words());
    for (const command *c : all_commands()) {
        if (*c->name) continue;
        fprintf(out, "complete -c lvmeta -n 'not __fish_seen_subcommand_from %s' -a %s -d %s\n", firsts.c_str(),
                c->service, single_quoted(one_line(c->summary), q).c_str());
    }
    for (const std::string &service : first_words()) {
        std::vector<const command *> cs = commands_of(service);
        if (cs.empty()) continue;
        std::string names;
        for (const command *c : cs) names += (names.empty() ? "" : " ") + std::string(c->name);
        fprintf(out, "complete -c lvmeta -n 'not __fish_seen_subcommand_from %s' -a %s -d %s\n", firsts.c_str(),
                service.c_str(), single_quoted(std::string("commands of ") + service, q).c_str());
        // A subcommand is offered once its service is on the line and none of that service's names
        // is, so the list disappears after one has been chosen.
        for (const command *c : cs)
            fprintf(out,
                    "complete -c lvmeta -n '__fish_seen_subcommand_from %s; and not __fish_seen_subcommand_from %s' "
                    "-a %s -d %s\n",
                    service.c_str(), names.c_str(), c->name, single_quoted(one_line(c->summary), q).c_str());
    }
    for (const command *c : all_commands()) {
        std::vector<std::string> words = choices(c->usage);
        if (words.empty()) continue;
        fprintf(out, "complete -c lvmeta -n '__fish_seen_subcommand_from %s' -a %s\n", *c->name ? c->name : c->service,
                single_quoted(joined(words), q).c_str());
    }
    fprintf(out, "complete -c lvmeta -n '__fish_seen_subcommand_from batch' -F\n");
}

// Text for roff: backslashes and hyphens escaped, no line starting a request.
std::string roff(const std::string &s) {
    // Escaping comes first and line starts are guarded in a second pass, so the backslash of the
    // guard is not itself escaped. For example "-a", newline, ".b" becomes "\-a", newline, "\&.b".
    std::string out;
    for (char ch : s) {
        if (ch == '\\') out += "\\e";
        else if (ch == '-') out += "\\-";
        else if (ch == '\n') out += "\n";
        else out += ch;
    }
    std::string safe;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
        // roff reads a line that begins with a dot or a quote as a request and would drop the
        // text; \& prints nothing but moves that character out of the first column.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) safe += "\\&";
        safe += line;
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return safe;
}

void write_man(FILE *out) {
    fprintf(out,
            ".TH LVMETA 1 \"\" \"lvmeta %s\" \"User Commands\"\n"
            ".SH NAME\n"
            "lvmeta \\- film, TV and podcast metadata from TMDb, OMDb and the iTunes Search API\n"
            ".SH SYNOPSIS\n"
            ".B lvmeta\n"
            "[\\fIoptions\\fR] \\fIservice\\fR \\fIcommand\\fR [\\fIarguments\\fR]\n"
            ".br\n"
            ".B lvmeta\n"
            "[\\fIoptions\\fR] \\fBbatch\\fR [\\fIFILE\\fR]\n"
            ".SH DESCRIPTION\n"
            "lvmeta asks TMDb, OMDb and the iTunes Search API and prints the answers as a table, or as one\n"
            "JSON document with \\fB\\-\\-json\\fR. Without keys it answers from bundled sample answers\n"
            "(\\fBlvmeta samples\\fR lists them); \\fB\\-\\-online\\fR, a key, or \\fBonline = true\\fR in the\n"
            "configuration file make it ask the services.\n"
            ".SH COMMANDS\n",
            LVMETA_TOOL_VERSION);
    for (const command *c : all_commands()) {
        // .TP takes the next line as the tag and what follows as the body, so name and usage must
        // share one line and the summary must start a new one. The period is added here, so
        // summaries in the table carry none.
        fprintf(out, ".TP\n\\fB%s\\fR", roff(command_words(*c)).c_str());
        if (*c->usage) fprintf(out, " \\fI%s\\fR", roff(c->usage).c_str());
        fprintf(out, "\n%s.\n", roff(c->summary).c_str());
    }
    fprintf(out, ".SH OPTIONS\nOptions go anywhere on the line, as \\fB\\-\\-page 2\\fR or \\fB\\-\\-page=2\\fR; \\fB\\-\\-\\fR ends them.\n");
    for (const option_doc &o : option_docs()) {
        fprintf(out, ".TP\n\\fB%s\\fR", roff(o.name).c_str());
        if (o.value) fprintf(out, " \\fI%s\\fR", roff(o.value).c_str());
        fprintf(out, "\n%s.", roff(one_line(o.help)).c_str());
        if (o.commands) fprintf(out, " Only for: %s.", roff(o.commands).c_str());
        fprintf(out, "\n");
    }
    fprintf(out,
            ".SH FILES\n"
            ".TP\n"
            "\\fI$XDG_CONFIG_HOME/lvmeta/config.toml\\fR, else \\fI~/.config/lvmeta/config.toml\\fR\n"
            "The configuration, in TOML. Options beat the environment, which beats the file.\n"
            "It may set, by dotted name:");
    std::vector<std::string> names = config_setting_names();
    // The list continues the line begun above, and its last item supplies the period and the
    // newline: two names a and b print as " a, b." in bold. The next text relies on that newline
    // to start its own line.
    for (size_t i = 0; i < names.size(); ++i)
        fprintf(out, " \\fB%s\\fR%s", roff(names[i]).c_str(), i + 1 < names.size() ? "," : ".\n");
    fprintf(out,
            "\\fBoverrides\\fR maps a base URL to another, and \\fBrate_limits\\fR a service to a rate\n"
            "such as \\fB\"20/60s\"\\fR.\n"
            ".TP\n"
            "\\fI$XDG_CACHE_HOME/lvmeta/cache.sqlite\\fR, else \\fI~/.cache/lvmeta/cache.sqlite\\fR\n"
            "The answers kept when lvmeta goes online (\\fBlvmeta cache\\fR).\n"
            ".SH ENVIRONMENT\n"
            ".TP\n\\fBTMDB_API_KEY\\fR, \\fBOMDB_API_KEY\\fR\nThe services' keys, when no option gives them.\n"
            ".SH EXIT STATUS\n");
    for (const exit_meaning &e : k_exit_meanings) fprintf(out, ".TP\n%d\n%s.\n", e.status, roff(e.meaning).c_str());
}

}  // namespace

// The match is exact, and an unknown name returns false with nothing written. True means only that
// the writer ran: out is neither flushed nor closed here, so the caller must still check for write
// errors.
bool write_generated(FILE *out, const char *what) {
    static const struct {
        const char *name;
        void (*write)(FILE *);
    } k_documents[] = {{"bash", write_bash}, {"zsh", write_zsh}, {"fish", write_fish}, {"man", write_man}};
    for (const auto &d : k_documents) {
        if (strcmp(what, d.name) != 0) continue;
        d.write(out);
        return true;
    }
    return false;
}
