// The editor's command line: at most one FILE, the toolkit's own options, and what is left a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessary {

struct CommandLine
{
    bool usage_error = false;
    std::optional<std::string> file;
    std::string error; // what was wrong, when usage_error
};

// The arguments (after the program's name) that the toolkit leaves once it has taken its own options, taken as
// Qt 6 takes them: anywhere on the line, "--name" as "-name", those that take a value with the word after them.
// Options that only some display platforms take count as taken, so that the result never holds fewer usage
// errors than the toolkit leaves (the check after the toolkit starts has the last word).
std::vector<std::string> without_toolkit_options(const std::vector<std::string> &arguments);

// At most one FILE and no other option; "--" makes every later word a FILE.
CommandLine parse_command_line(const std::vector<std::string> &arguments);

} // namespace tessary
