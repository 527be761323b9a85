#include "host/launch.h"

#include <new>
#include <string>
#include <vector>

#include "platform/command_line.h"

namespace mirel_rdp {

namespace {

// Short enough for the string's own storage, so that writing it allocates
// nothing when memory has just run out.
constexpr char OutOfMemory[] = "out of memory";

std::string ProgramNameOf(const char* commandLine) {
    const std::vector<std::string> arguments = platform::SplitCommandLine(commandLine != nullptr ? commandLine : "");
    return arguments.empty() ? std::string() : arguments[0];
}

}  // namespace

std::shared_ptr<platform::ProcessHandleSet> ExcuteEx(const char* commandLine, bool asUser, LaunchFailure* failure) {
    // Out of memory while preparing a launch is a failed launch: the worker
    // thread that calls this must not end the host.
    try {
        std::string reason;
        std::shared_ptr<platform::ProcessHandleSet> launched = platform::Launch(commandLine, asUser, reason);
        if (!launched && failure != nullptr) {
            failure->reason = std::move(reason);
            failure->program = ProgramNameOf(commandLine);
        }
        return launched;
    } catch (const std::bad_alloc&) {
    }
    if (failure != nullptr) {
        failure->reason = OutOfMemory;
        try {
            failure->program = ProgramNameOf(commandLine);
        } catch (const std::bad_alloc&) {
            failure->program.clear();
        }
    }
    return {};
}

}  // namespace mirel_rdp
