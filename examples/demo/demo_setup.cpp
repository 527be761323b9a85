#include "demo_setup.h"

#include <cctype>

#include "sample_files.h"
#include "server_command.h"

namespace demo {

namespace {

// The sample server is installed and built next to mrdp-demo.
std::filesystem::path DefaultServerPath(const char* argv0) {
    const std::filesystem::path self(argv0);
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
    std::filesystem::path withSuffix = path;
    withSuffix += ".exe";
    return std::filesystem::is_regular_file(withSuffix, ignored);
}

}  // namespace

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool PrepareDemo(const DemoOptions& options, const char* argv0, DemoSetup& setup, std::string& error) {
    setup.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    std::error_code failure;
    if (!options.shareFolder.empty()) {
        const std::filesystem::path folder =
            std::filesystem::absolute(PathFromUtf8(options.shareFolder), failure);
        if (options.makeSamples && !MakeSampleFiles(folder, error)) {
            return false;
        }
        if (!std::filesystem::is_directory(folder, failure)) {
            error = "no folder " + options.shareFolder + " to share";
            return false;
        }
        setup.shareFolder = Utf8(folder.lexically_normal());
    }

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
    if (failure || !std::filesystem::is_directory(setup.workFolder)) {
        error = "cannot make the work folder " + Utf8(setup.workFolder) + ": " + failure.message();
        return false;
    }
    return true;
}

std::string ServerCommandFor(const DemoSetup& setup, const std::string& label) {
    std::string inbox = label + "-received";
    for (char& c : inbox) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ServerCommandLine(setup.serverPath, Utf8(setup.workFolder / inbox));
}

}  // namespace demo
