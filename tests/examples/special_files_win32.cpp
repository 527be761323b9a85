/*
 * Makes both kinds of symbolic link through one helper that checks the result on disk, and answers
 * a FIFO request with a fixed reason.
 */
#include <windows.h>

#include <filesystem>

#include "special_files.h"

namespace mirel_rdp::test_support {

namespace {

// Made only if the link really is one afterwards: some Wine versions
// report success and leave nothing, or a plain copy.
std::string MakeLink(const std::string& target, const std::string& link, DWORD flags) {
    const std::filesystem::path linkPath(link);
    // The unprivileged flag lets an account without the symbolic link right succeed when Developer
    // Mode is on.
    if (!CreateSymbolicLinkW(linkPath.c_str(), std::filesystem::path(target).c_str(),
                             flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
    }
    // Reads the attributes of the link itself, not of its target, so a plain copy lacks the
    // reparse bit.
    const DWORD attributes = GetFileAttributesW(linkPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Clears a leftover copy; the answer is a failure whether or not this works.
        std::error_code ignored;
        std::filesystem::remove(linkPath, ignored);
        return "CreateSymbolicLinkW made no reparse point";
    }
    return {};
}

}  // namespace

std::string MakeFileLink(const std::string& target, const std::string& link) {
    return MakeLink(target, link, 0);
}

std::string MakeFolderLink(const std::string& target, const std::string& link) {
    return MakeLink(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

std::string MakeFifo(const std::string&) {
    return "Windows has no FIFOs in folders";
}

void ReleaseFifoReaders(const std::string&) {}

}  // namespace mirel_rdp::test_support
