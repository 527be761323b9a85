/*
 * Holds the demo's help text and turns the command line into a DemoOptions. One pass over the
 * arguments stores flags, option values and folders; numbers are kept as text and converted after
 * it, and then the combinations are checked against the chosen mode. The first problem found ends
 * the parse with an error, and the options may be partly filled in by then. Folders and addresses
 * are taken as text, without a look at the file system or the network.
 */
#include "demo_options.h"

#include <cstdlib>

namespace demo {

// The defaults in this text repeat the initializers of DemoOptions (5 MB, samples, 120 s), so a
// change to one needs the same change in the other.
const char* const DemoHelp =
    "usage: mrdp-demo [options] FOLDER [FOLDER-B]\n"
    "       mrdp-demo --listen ADDRESS:PORT [options] [FOLDER]\n"
    "       mrdp-demo --connect ADDRESS:PORT [options] [FOLDER]\n"
    "\n"
    "Shows MirelRDPClientSdk at work. Two clients, A and B, each run the sample server\n"
    "program. Both share a folder at the same time: A's server program sends FOLDER to\n"
    "B's, which writes a copy, while B's sends FOLDER-B (or FOLDER again) to A's. The\n"
    "two server programs ping each other, and each copy is compared with its original\n"
    "byte for byte. Every observer callback of both sides is shown as a timeline. Exit\n"
    "status 0 when everything worked, 1 when the demo failed, 2 for a usage or setup\n"
    "error.\n"
    "\n"
    "Without --listen or --connect both clients live in this process, and each one's\n"
    "observer hands its packets straight to the other client's RecvPacket. With them,\n"
    "this process runs one side, A with --listen and B with --connect, and carries the\n"
    "packets over a TCP connection to another mrdp-demo; a side given a FOLDER shares\n"
    "it, and at least one of the two must be.\n"
    "\n"
    "  FOLDER                the folder to share\n"
    "  --make-samples        first write a set of sample files into each FOLDER\n"
    "  --sample-size MB      about how many MB of sample files (default: 5)\n"
    "  --listen ADDR:PORT    side A: wait for side B to connect (IPv4; port 0 picks one)\n"
    "  --connect ADDR:PORT   side B: connect to a listening mrdp-demo; a refused\n"
    "                        connection is tried again every 0.2 s for up to 30 s (or\n"
    "                        --timeout)\n"
    "  --port-file FILE      with --listen: write the port listened on into FILE\n"
    "  --verify FOLDER       over TCP: compare this side's copy of the other side's\n"
    "                        share with FOLDER (without it, the server program's\n"
    "                        CRC-32 check of every file is what counts)\n"
    "  --work FOLDER         where the server programs put what they receive\n"
    "                        (default: the temporary folder's mrdp-demo)\n"
    "  --server PATH         the server program (default: mrdp-sample-server beside\n"
    "                        mrdp-demo)\n"
    "  --name NAME           the shares' name (default: samples)\n"
    "  --timeout SECONDS     give up after this long (default: 120)\n"
    "  --max-resident-mib N  fail when this process's peak resident size passes N MiB\n"
    "                        (where the system can tell it; the peak is shown anyway)\n"
    "  --verbose             show the library's own log lines (\"<mirel_rdp>...\") too\n"
    "  --help                show this text\n";

namespace {

// A whole number from `low` to `high`, or false.
bool ParseCount(const std::string& text, long low, long high, long& value) {
    // strtol stops at the first character that is no digit, so "12s" leaves `end` at the "s" and
    // is refused. A number too big for a long comes back as the largest long, which is above the
    // upper limits used here. An empty text would pass the end test with value 0, hence its own
    // test.
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

}  // namespace

bool ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error) {
    bool listen = false;
    bool connect = false;
    // The three numbers stay text until all arguments are read. Empty means not given, so an
    // option with an empty value keeps its default.
    std::string timeout;
    std::string sampleSize;
    std::string maxResident;
    // Ties each option that takes a value to the string it fills. --listen and --connect can share
    // the endpoint because giving both is refused later. An option given twice keeps its last
    // value.
    const struct {
        const char* name;
        std::string* value;
    } valueOptions[] = {
        {"--listen", &options.endpoint},    {"--connect", &options.endpoint},
        {"--port-file", &options.portFile}, {"--verify", &options.verifyFolder},
        {"--work", &options.workFolder},    {"--server", &options.serverPath},
        {"--name", &options.shareName},     {"--timeout", &timeout},
        {"--sample-size", &sampleSize},     {"--max-resident-mib", &maxResident},
    };
    std::string folders[2];
    int folderCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Returns before the checks below, so --help works without a FOLDER. Arguments after
            // it are not looked at, but an error in an earlier one is reported first.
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
                // The next argument is taken as the value whatever it looks like: "--name
                // --verbose" sets the name to "--verbose" and does not turn on the log lines.
                // `arg` is a copy, so moving `i` on does not disturb the comparisons still to
                // come.
                if (i + 1 == argc) {
                    error = arg + " needs a value";
                    return false;
                }
                *option.value = argv[++i];
                known = true;
            }
        }
        // The shared endpoint cannot tell which of the two options filled it, so that is
        // remembered here for the exclusion check and the mode.
        listen = listen || arg == "--listen";
        connect = connect || arg == "--connect";
        if (known) {
            continue;
        }
        if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        }
        if (folderCount == 2) {
            error = "at most two FOLDERs, got " + folders[0] + ", " + folders[1] + " and " + arg;
            return false;
        }
        folders[folderCount++] = arg;
    }
    long value = 0;
    if (!timeout.empty()) {
        if (!ParseCount(timeout, 1, 86400, value)) {
            error = "--timeout needs a number of seconds between 1 and 86400, not " + timeout;
            return false;
        }
        options.timeoutSeconds = static_cast<int>(value);
    }
    if (!sampleSize.empty()) {
        // The default of 5 is also the lowest size accepted.
        if (!ParseCount(sampleSize, 5, 4000, value)) {
            error = "--sample-size needs a number of MB between 5 and 4000, not " + sampleSize;
            return false;
        }
        options.sampleMegabytes = static_cast<uint64_t>(value);
    }
    if (!maxResident.empty()) {
        if (!ParseCount(maxResident, 1, 1 << 20, value)) {
            error = "--max-resident-mib needs a number of MiB between 1 and 1048576, not " + maxResident;
            return false;
        }
        options.maxResidentMebibytes = static_cast<uint64_t>(value);
    }
    if (listen && connect) {
        error = "--listen and --connect exclude each other";
        return false;
    }
    // Both flags cannot be set at this point, so the order of the tests does not matter.
    options.mode = listen ? DemoMode::Listen : connect ? DemoMode::Connect : DemoMode::InMemory;
    options.shareFolder = folders[0];
    options.secondFolder = folders[1];
    // Over TCP a side may come without a folder and only receive. That at least one side shares
    // can only be known once the two have met, so RunSide checks it.
    if (options.mode == DemoMode::InMemory && options.shareFolder.empty()) {
        error = "no FOLDER to share";
        return false;
    }
    if (options.mode != DemoMode::InMemory && !options.secondFolder.empty()) {
        error = "over TCP each side shares one FOLDER, got " + folders[0] + " and " + folders[1];
        return false;
    }
    // Only a TCP side can fail here, since in one process a missing folder has been refused above.
    if (options.makeSamples && options.shareFolder.empty()) {
        error = "--make-samples needs the FOLDER to write them into";
        return false;
    }
    if (!options.portFile.empty() && !listen) {
        error = "--port-file goes with --listen";
        return false;
    }
    if (!options.verifyFolder.empty() && options.mode == DemoMode::InMemory) {
        error = "--verify goes with --listen or --connect: in one process both copies are compared anyway";
        return false;
    }
    // The name must not work as a path: "a/b", "C:" and ".." are refused, while "a..b" passes,
    // since dots matter only when they are the whole name. It is empty only when --name was given
    // an empty value, because the default is "samples".
    if (options.shareName.empty() || options.shareName.find_first_of("/\\:") != std::string::npos ||
        options.shareName == "." || options.shareName == "..") {
        error = "--name needs a plain name without / \\ or :";
        return false;
    }
    return true;
}

}  // namespace demo
