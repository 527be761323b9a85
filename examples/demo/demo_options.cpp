#include "demo_options.h"

#include <cstdlib>

namespace demo {

const char* const DemoHelp =
    "usage: mrdp-demo [options] FOLDER\n"
    "       mrdp-demo --listen ADDRESS:PORT [options] [FOLDER]\n"
    "       mrdp-demo --connect ADDRESS:PORT [options] [FOLDER]\n"
    "\n"
    "Shows MirelRDPClientSdk at work. Two clients, A and B, each run the sample server\n"
    "program; A shares FOLDER, B's server program receives a copy, the two server\n"
    "programs ping each other, and the copy is compared with FOLDER byte for byte.\n"
    "Every observer callback of both sides is shown as a timeline. Exit status 0\n"
    "when everything worked, 1 when the demo failed, 2 for a usage or setup error.\n"
    "\n"
    "Without --listen or --connect both clients live in this process and their\n"
    "observers carry each other's packets. With them, this process runs one side and\n"
    "carries the packets over a TCP connection to another mrdp-demo: the side given\n"
    "a FOLDER shares it (side A), the other receives (side B).\n"
    "\n"
    "  FOLDER                the folder to share\n"
    "  --make-samples        first write a set of sample files into FOLDER\n"
    "  --listen ADDR:PORT    wait for the other side to connect (IPv4; port 0 picks one)\n"
    "  --connect ADDR:PORT   connect to a listening mrdp-demo; a refused connection is\n"
    "                        tried again every 0.2 s for up to 30 s (or --timeout)\n"
    "  --port-file FILE      with --listen: write the port listened on into FILE\n"
    "  --verify FOLDER       receiving side over TCP: compare the copy with FOLDER\n"
    "  --work FOLDER         where the server programs put what they receive\n"
    "                        (default: the temporary folder's mrdp-demo)\n"
    "  --server PATH         the server program (default: mrdp-sample-server beside\n"
    "                        mrdp-demo)\n"
    "  --name NAME           the share's name (default: samples)\n"
    "  --timeout SECONDS     give up after this long (default: 120)\n"
    "  --verbose             show the library's own log lines (\"<mirel_rdp>...\") too\n"
    "  --help                show this text\n";

bool ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error) {
    bool listen = false;
    bool connect = false;
    std::string timeout;
    const struct {
        const char* name;
        std::string* value;
    } valueOptions[] = {
        {"--listen", &options.endpoint},    {"--connect", &options.endpoint},
        {"--port-file", &options.portFile}, {"--verify", &options.verifyFolder},
        {"--work", &options.workFolder},    {"--server", &options.serverPath},
        {"--name", &options.shareName},     {"--timeout", &timeout},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        if (arg == "--make-samples" || arg == "--verbose") {
            (arg == "--verbose" ? options.verbose : options.makeSamples) = true;
            continue;
        }
        bool known = false;
        for (const auto& option : valueOptions) {
            if (arg == option.name) {
                if (i + 1 == argc) {
                    error = arg + " needs a value";
                    return false;
                }
                *option.value = argv[++i];
                known = true;
            }
        }
        listen = listen || arg == "--listen";
        connect = connect || arg == "--connect";
        if (known) {
            continue;
        }
        if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        }
        if (!options.shareFolder.empty()) {
            error = "only one FOLDER can be shared, got " + options.shareFolder + " and " + arg;
            return false;
        }
        options.shareFolder = arg;
    }
    if (!timeout.empty()) {
        char* end = nullptr;
        const long seconds = std::strtol(timeout.c_str(), &end, 10);
        if (*end != '\0' || seconds <= 0 || seconds > 86400) {
            error = "--timeout needs a number of seconds between 1 and 86400, not " + timeout;
            return false;
        }
        options.timeoutSeconds = static_cast<int>(seconds);
    }
    if (listen && connect) {
        error = "--listen and --connect exclude each other";
        return false;
    }
    options.mode = listen ? DemoMode::Listen : connect ? DemoMode::Connect : DemoMode::InMemory;
    if (options.mode == DemoMode::InMemory && options.shareFolder.empty()) {
        error = "no FOLDER to share";
        return false;
    }
    if (options.makeSamples && options.shareFolder.empty()) {
        error = "--make-samples needs the FOLDER to write them into";
        return false;
    }
    if (!options.portFile.empty() && !listen) {
        error = "--port-file goes with --listen";
        return false;
    }
    if (options.shareName.empty() || options.shareName.find_first_of("/\\:") != std::string::npos ||
        options.shareName == "." || options.shareName == "..") {
        error = "--name needs a plain name without / \\ or :";
        return false;
    }
    return true;
}

}  // namespace demo
