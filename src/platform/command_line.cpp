/*
 * Cuts a command line into arguments in one pass. A single position, passed by reference, moves
 * through the line: the program name is taken first under its simpler rules, then blanks are
 * skipped and arguments taken in turn until the end.
 */
#include "platform/command_line.h"

namespace mirel_rdp::platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string TakeProgramName(const std::string& line, size_t& at) {
    std::string name;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsBlank(c)) {
            break;
        } else {
            name.push_back(c);
        }
    }
    return name;
}

std::string TakeArgument(const std::string& line, size_t& at) {
    std::string argument;
    bool quoted = false;
    while (at < line.size()) {
        const char c = line[at];
        if (!quoted && IsBlank(c)) {
            break;
        }
        if (c == '\\') {
            size_t run = 0;
            while (at < line.size() && line[at] == '\\') {
                ++run;
                ++at;
            }
            // Three backslashes and a quote give one backslash and a literal quote; two give one
            // backslash, and the quote then opens or closes a quoted part.
            if (at < line.size() && line[at] == '"') {
                argument.append(run / 2, '\\');
                if (run % 2 == 1) {
                    argument.push_back('"');
                    ++at;
                }
                // With an even run the quote is left for the next pass, where
                // it groups.
            } else {
                argument.append(run, '\\');
            }
        } else if (c == '"') {
            // Adds one quote and stays inside the quoted part.
            if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                argument.push_back('"');
                at += 2;
            } else {
                quoted = !quoted;
                ++at;
            }
        } else {
            argument.push_back(c);
            ++at;
        }
    }
    return argument;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    if (commandLine.empty()) {
        return arguments;
    }
    size_t at = 0;
    arguments.push_back(TakeProgramName(commandLine, at));
    for (;;) {
        while (at < commandLine.size() && IsBlank(commandLine[at])) {
            ++at;
        }
        // Tested after the blanks, so trailing ones add no empty argument, while a written ""
        // still does.
        if (at == commandLine.size()) {
            return arguments;
        }
        arguments.push_back(TakeArgument(commandLine, at));
    }
}

}  // namespace mirel_rdp::platform
