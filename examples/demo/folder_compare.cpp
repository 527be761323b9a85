/*
 * Checks whether one folder tree matches another by the names and bytes of its regular files.
 * CompareFolders lists both trees as relative paths with FilesBelow, compares each original with
 * its copy through FirstDifference, then looks for names that only the copy has. It stops at the
 * first difference, and the file and byte counts then cover just the originals matched until then.
 * Empty directories play no part.
 */
#include "folder_compare.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

namespace demo {

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

std::set<std::filesystem::path> FilesBelow(const std::filesystem::path& folder, std::error_code& error) {
    std::set<std::filesystem::path> files;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            // Kept relative to the folder, so that paths from two trees can be matched; the sorted
            // set fixes the order in which they are compared.
            files.insert(std::filesystem::relative(it->path(), folder, error));
        }
    }
    return files;
}

// The offset of the first differing byte, or -1 when both files are equal.
int64_t FirstDifference(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 16);
    std::vector<char> y(1 << 16);
    int64_t offset = 0;
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        const auto got = first.gcount();
        // One file ended sooner, and the answer is where the shorter one ends. For 70000 and 70010
        // bytes with equal first blocks, the second round reads 4464 and 4474 bytes after 65536,
        // which gives 70000.
        if (got != second.gcount()) {
            return offset + std::min(got, second.gcount());
        }
        for (std::streamsize i = 0; i < got; ++i) {
            if (x[static_cast<size_t>(i)] != y[static_cast<size_t>(i)]) {
                return offset + i;
            }
        }
        if (got == 0) {
            return (first.bad() || second.bad()) ? offset : -1;
        }
        offset += got;
    }
}

}  // namespace

FolderComparison CompareFolders(const std::filesystem::path& original, const std::filesystem::path& copy) {
    FolderComparison result;
    std::error_code error;
    const auto originals = FilesBelow(original, error);
    if (error) {
        result.difference = "cannot read " + Utf8(original) + ": " + error.message();
        return result;
    }
    const auto copies = FilesBelow(copy, error);
    if (error) {
        result.difference = "cannot read " + Utf8(copy) + ": " + error.message();
        return result;
    }
    for (const auto& relative : originals) {
        if (!copies.count(relative)) {
            result.difference = Utf8(relative) + " is missing from the copy";
            return result;
        }
        const int64_t at = FirstDifference(original / relative, copy / relative);
        if (at >= 0) {
            result.difference = Utf8(relative) + " differs from byte " + std::to_string(at) + " on";
            return result;
        }
        ++result.files;
        result.bytes += std::filesystem::file_size(original / relative, error);
    }
    // Each original has been found in the copy by now, so only extra names can still differ.
    for (const auto& relative : copies) {
        if (!originals.count(relative)) {
            result.difference = "the copy has an extra file " + Utf8(relative);
            return result;
        }
    }
    result.same = true;
    return result;
}

}  // namespace demo
