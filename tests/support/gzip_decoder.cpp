/*
 * Decodes gzip data by running the system's gzip through the shell, passing data in and out by
 * temporary files that are removed before returning.
 */
#include "support/gzip_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace mirel_rdp::test_support {
namespace {

// Files go to the working directory with plain relative names, which both
// platforms' shells take as they are; the suffix keeps parallel tests apart.
std::string UniqueName(const char* stem, const char* extension) {
    return std::string(stem) + std::to_string(std::random_device{}()) + extension;
}

}  // namespace

bool GzipProgramWorks() {
    const std::string probe = UniqueName("mrdp_gzip_probe_", ".txt");
    // Both output streams go to the probe file, which keeps them out of the test's own output.
    const bool works = std::system(("gzip --version > \"" + probe + "\" 2>&1").c_str()) == 0;
    std::remove(probe.c_str());
    return works;
}

std::optional<std::vector<uint8_t>> GunzipWithProgram(std::span<const uint8_t> stream) {
    const std::string input = UniqueName("mrdp_stream_", ".gz");
    const std::string output = input + ".out";
    {
        // The block closes the file, so all bytes are written out before gzip opens it.
        std::ofstream file(input, std::ios::binary);
        file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    const int status = std::system(("gzip -dc \"" + input + "\" > \"" + output + "\"").c_str());
    std::vector<uint8_t> decoded;
    {
        // This block closes the output as well, since Windows does not remove a file that is still
        // open.
        std::ifstream file(output, std::ios::binary);
        decoded.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    // Checked only after the clean-up, so a failed run leaves no files; an empty vector, by
    // contrast, is a successful decode of no bytes.
    if (status != 0) {
        return std::nullopt;
    }
    return decoded;
}

}  // namespace mirel_rdp::test_support
