// mrdp-demo: a host application of MirelRDPClientSdk. It embeds two clients
// (or one, over TCP), runs the sample server program under each, and shows
// two shared folders travelling between the server programs at the same
// time, one each way. See --help.
#include <cstdio>

#include "demo_options.h"
#include "demo_setup.h"
#include "run_modes.h"
#include "watchdog.h"

namespace demo {

void PrintError(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "mrdp-demo: %s\n", text.c_str());
}

}  // namespace demo

int main(int argc, char** argv) {
    using namespace demo;
    DemoOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        PrintError(error + " (see mrdp-demo --help)");
        return ExitUsage;
    }
    if (options.help) {
        std::fputs(DemoHelp, stdout);
        return ExitOk;
    }
    DemoSetup setup;
    if (!PrepareDemo(options, argv[0], setup, error)) {
        PrintError(error);
        return ExitUsage;
    }
    // Stopping a server program includes a pause of up to 5 seconds; the
    // grace covers that and the server programs' own ending.
    const Watchdog watchdog(setup.deadline + std::chrono::seconds(30));
    return options.mode == DemoMode::InMemory ? RunInMemory(options, setup) : RunOverTcp(options, setup);
}
