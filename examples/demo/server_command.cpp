#include "server_command.h"

namespace demo {

namespace {

// Backslashes are literal except in front of a quote, where each one must
// be doubled, and the quote itself escaped.
std::string Quote(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, '\\');  // before the closing quote
    return quoted + "\"";
}

}  // namespace

std::string ServerCommandLine(const std::string& serverPath, const std::string& inbox) {
    // In the program name quotes only group and backslashes stay as they are.
    return "\"" + serverPath + "\" --inbox " + Quote(inbox);
}

}  // namespace demo
