// The settings of a run from everywhere they can come from: the command
// line, the environment, key files and the configuration file
// ($XDG_CONFIG_HOME/lvmeta/config.toml, else ~/.config/lvmeta/config.toml,
// or --config PATH). The command line beats the environment, which beats
// the file.
#ifndef LVMETA_TOOL_CONFIG_H
#define LVMETA_TOOL_CONFIG_H

#include <string>
#include <vector>

struct options;

// The configuration file a run reads: --config PATH, else the default
// place. Empty when there is no home folder.
std::string config_path(const options &o);

// Completes o: the keys (flags, then key files, then TMDB_API_KEY and
// OMDB_API_KEY, then the file), and where the command line left them unset
// the file's online, language, cache, overrides and rate limits. A missing
// default file is no error; a missing --config file is. Returns false with
// *error set (one line, no key in it) when a file cannot be read or holds
// something wrong. Warns on stderr about keys that others can read. The
// texts o points to afterwards live until the process ends.
bool settle_settings(options &o, std::string *error);

// The names the file may set, dotted ("tmdb.key"; "overrides.*" for a map),
// for the manual page.
std::vector<std::string> config_setting_names();

#endif
