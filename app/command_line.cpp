// The editor's command line, checked before the toolkit starts (it needs a display) and again after.
#include "app/command_line.h"

#include <span>
#include <string_view>

namespace tessary {

namespace {

// Qt 6.4's own options (without the leading "-"), taken in passes, each over what the one before left, as Qt's
// layers take them: the platform's choice, then the X11 platform's own, then the debugger's, then the rest.
enum class Takes
{
    Alone,
    NextWord,      // the next word, even when there is none (the option at the end of the line)
    NextWordIfAny, // the next word; alone at the end of the line the option is left
    JoinedValue    // "-name=value"
};

struct Option
{
    std::string_view name;
    Takes takes;
};

constexpr Option PLATFORM_PASS[] = {
    {"platform", Takes::NextWord},
    {"platformpluginpath", Takes::NextWord},
    {"platformtheme", Takes::NextWord},
    {"qwindowgeometry", Takes::NextWord},
    {"qwindowtitle", Takes::NextWord},
    {"qwindowicon", Takes::NextWord},
    // the X11 platform's older names of the three above
    {"geometry", Takes::NextWord},
    {"title", Takes::NextWord},
    {"icon", Takes::NextWord},
};
constexpr Option X11_PASS[] = {
    {"display", Takes::NextWordIfAny}, {"name", Takes::NextWordIfAny}, {"visual", Takes::NextWordIfAny},
    {"dograb", Takes::Alone},          {"nograb", Takes::Alone},
};
constexpr Option DEBUGGER_PASS[] = {
    {"qmljsdebugger=", Takes::JoinedValue},
    {"qmljsdebugger", Takes::NextWordIfAny},
};
constexpr Option APPLICATION_PASS[] = {
    {"plugin", Takes::NextWord},     {"session", Takes::NextWordIfAny},
    {"style", Takes::NextWordIfAny}, {"stylesheet", Takes::NextWordIfAny},
    {"style=", Takes::JoinedValue},  {"stylesheet=", Takes::JoinedValue},
    {"reverse", Takes::Alone},       {"testability", Takes::Alone},
    {"widgetcount", Takes::Alone},   {"qdevel", Takes::Alone},
    {"qdebug", Takes::Alone},
};

const Option *find_option(std::span<const Option> options, std::string_view name)
{
    for (const Option &option : options)
        if (option.takes == Takes::JoinedValue ? name.starts_with(option.name) : name == option.name)
            return &option;
    return nullptr;
}

std::vector<std::string> take_pass(const std::vector<std::string> &arguments, std::span<const Option> options)
{
    std::vector<std::string> left;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        const Option *option = nullptr;
        if (arg.size() > 1 && arg[0] == '-')
            option = find_option(options, arg.substr(arg[1] == '-' ? 2 : 1));
        const bool last = i + 1 == arguments.size();
        if (!option || (option->takes == Takes::NextWordIfAny && last)) {
            left.push_back(arguments[i]);
            continue;
        }
        if (option->takes == Takes::NextWord || option->takes == Takes::NextWordIfAny)
            ++i; // a missing value is no error to the toolkit
    }
    return left;
}

} // namespace

std::vector<std::string> without_toolkit_options(const std::vector<std::string> &arguments)
{
    std::vector<std::string> left = take_pass(arguments, PLATFORM_PASS);
    left = take_pass(left, X11_PASS);
    left = take_pass(left, DEBUGGER_PASS);
    return take_pass(left, APPLICATION_PASS);
}

CommandLine parse_command_line(const std::vector<std::string> &arguments)
{
    CommandLine line;
    bool files_only = false;
    for (const std::string &arg : arguments) {
        if (!files_only && arg == "--") {
            files_only = true;
            continue;
        }
        if (!files_only && arg.size() > 1 && arg.front() == '-') {
            line.usage_error = true;
            line.error = "unknown option: " + arg;
            return line;
        }
        if (line.file) {
            line.usage_error = true;
            line.error = "only one FILE can be opened: " + arg;
            return line;
        }
        line.file = arg;
    }
    return line;
}

} // namespace tessary
