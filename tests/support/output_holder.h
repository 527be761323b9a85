#pragma once

#include <string>

#include "support/server_fixture.h"

namespace mirel_rdp::test_support {

// The child that mrdp-test-server's hold-output command leaves behind: it
// keeps the server's standard output open after the server has ended, until
// it is released. The server goes on only once it runs. Released, and
// waited for, at destruction.
class OutputHolder {
public:
    OutputHolder();
    ~OutputHolder();
    OutputHolder(const OutputHolder&) = delete;
    OutputHolder& operator=(const OutputHolder&) = delete;

    // The script line that starts it.
    std::string Command() const;
    // Started and not ended. It ends only once released (or after its own
    // limit of 120 s), so true means that it still holds the output.
    bool Running() const;

private:
    std::string Marker() const;
    bool MarkerExists(const std::string& suffix) const;

    // A folder for the release file and the holder's markers.
    TempFile folder;
};

}  // namespace mirel_rdp::test_support
