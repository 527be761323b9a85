/*
 * Turns the demo's options into a filled DemoSetup. PrepareDemo fixes the deadline, then settles
 * the folders to share, the server program and the work folder in that order, and stops at the
 * first failure with a one-line error, leaving the setup partly filled. ServerCommandFor reads the
 * finished setup to build one side's command line. Folder and server names from the options pass
 * between strings and std::filesystem as UTF-8, through PathFromUtf8 and Utf8.
 */
#include "demo_setup.h"

#include <cctype>

#include "sample_files.h"
#include "server_command.h"

namespace demo {

namespace {

// The sample server is installed and built next to mrdp-demo.
std::filesystem::path DefaultServerPath(const char* argv0) {
    const std::filesystem::path self(argv0);
    // A bare argv0 such as mrdp-demo has an empty parent path, so this gives a bare
    // mrdp-sample-server, which PrepareDemo leaves to the search path.
    std::filesystem::path server = self.parent_path() / "mrdp-sample-server";
    if (self.extension() == ".exe") {
        server += ".exe";
    }
    return server;
}

bool IsProgram(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) {
        return true;
    }
    // The suffix is tried too, so a name given without .exe is accepted; the caller's path is not
    // changed.
    std::filesystem::path withSuffix = path;
    withSuffix += ".exe";
    return std::filesystem::is_regular_file(withSuffix, ignored);
}

// A folder to share, made absolute; with `makeSamples` the sample files are
// written into it first. Nothing to do for an empty `given`.
bool PrepareFolder(const std::string& given, bool makeSamples, uint64_t megabytes, int variant,
                   std::string& prepared, std::string& error) {
    if (given.empty()) {
        return true;
    }
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::absolute(PathFromUtf8(given), failure);
    if (makeSamples && !MakeSampleFiles(folder, megabytes, variant, error)) {
        return false;
    }
    if (!std::filesystem::is_directory(folder, failure)) {
        error = "no folder " + given + " to share";
        return false;
    }
    prepared = Utf8(folder.lexically_normal());
    return true;
}

}  // namespace

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Going through u8string makes the path read the bytes as UTF-8; on Windows a plain char string
// would be taken in the platform's narrow encoding.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool PrepareDemo(const DemoOptions& options, const char* argv0, DemoSetup& setup, std::string& error) {
    // Fixed before the preparation, so the time spent on writing samples counts against the
    // timeout.
    setup.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    // Side B's own set has other bytes, so that a copy cannot pass for the
    // other side's.
    const int firstVariant = options.mode == DemoMode::Connect ? 1 : 0;
    if (!PrepareFolder(options.shareFolder, options.makeSamples, options.sampleMegabytes, firstVariant,
                       setup.shareFolder, error) ||
        !PrepareFolder(options.secondFolder, options.makeSamples, options.sampleMegabytes, 1,
                       setup.secondShareFolder, error)) {
        return false;
    }
    if (options.mode == DemoMode::InMemory && setup.secondShareFolder.empty()) {
        setup.secondShareFolder = setup.shareFolder;
    }

    std::error_code failure;
    std::filesystem::path server =
        options.serverPath.empty() ? DefaultServerPath(argv0) : PathFromUtf8(options.serverPath);
    // A bare name is left to the search path, as a shell would.
    if (server.has_parent_path()) {
        server = std::filesystem::absolute(server, failure);
        if (!IsProgram(server)) {
            error = "no server program at " + Utf8(server) + "; name it with --server";
            return false;
        }
    }
    setup.serverPath = Utf8(server);

    setup.workFolder = options.workFolder.empty()
                           ? std::filesystem::temp_directory_path(failure) / "mrdp-demo"
                           : std::filesystem::absolute(PathFromUtf8(options.workFolder), failure);
    setup.workFolder = setup.workFolder.lexically_normal();
    std::filesystem::create_directories(setup.workFolder, failure);
    // create_directories answers false for a folder that already exists, so success is judged by
    // the error code and a look at the folder.
    if (failure || !std::filesystem::is_directory(setup.workFolder)) {
        error = "cannot make the work folder " + Utf8(setup.workFolder) + ": " + failure.message();
        return false;
    }
    return true;
}

std::string ServerCommandFor(const DemoSetup& setup, const std::string& label) {
    std::string inbox = label + "-received";
    for (char& c : inbox) {
        // tolower needs a value that fits unsigned char, and a plain char may be negative. Label
        // "A" gives "a-received".
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ServerCommandLine(setup.serverPath, Utf8(setup.workFolder / inbox));
}

}  // namespace demo
