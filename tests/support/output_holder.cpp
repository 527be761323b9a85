#include "support/output_holder.h"

#include <cstdio>
#include <filesystem>

#include "support/file_lock.h"

namespace mirel_rdp::test_support {

namespace {

std::string Inside(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

OutputHolder::OutputHolder() : folder("holder") {
    std::filesystem::create_directories(folder.Path());
}

// The files go with this object, so a holder that runs must see the release
// and end first; otherwise it would wait out its own limit.
OutputHolder::~OutputHolder() {
    if (std::FILE* made = std::fopen(Inside(folder.Path(), "release").c_str(), "wb")) {
        std::fclose(made);
    }
    // The holder is the server's child, not ours; it locks its lock file for
    // its whole life, so taking that lock waits for its end. Its own limit
    // bounds the wait.
    if (Running()) {
        WaitUntilFileUnlocked(Marker() + ".lock");
    }
}

std::string OutputHolder::Command() const {
    return "hold-output " + Inside(folder.Path(), "release") + " " + Marker();
}

bool OutputHolder::Running() const {
    return MarkerExists(".held") && !MarkerExists(".ended");
}

std::string OutputHolder::Marker() const {
    return Inside(folder.Path(), "holder");
}

bool OutputHolder::MarkerExists(const std::string& suffix) const {
    std::error_code ignored;
    return std::filesystem::exists(Marker() + suffix, ignored);
}

}  // namespace mirel_rdp::test_support
