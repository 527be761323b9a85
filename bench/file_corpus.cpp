/*
 * Turns files installed on this machine into one byte string of a requested size. A corpus is
 * first resolved to a sorted list of paths by walking a system directory with a name filter; the
 * files are then read in that order, unpacked where gzipped, and joined until the size is reached.
 * Unreadable files and missing directories contribute nothing instead of raising an error, so the
 * result can be short or empty.
 */
#include "file_corpus.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace mirel_rdp::bench {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> FilesUnder(const char* root, bool (*wanted)(const std::string&)) {
    std::vector<std::string> paths;
    std::error_code error;
    // With an error code given, a root that cannot be opened yields the end iterator, so the list
    // comes back empty.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error) {
            break;
        }
        // is_regular_file follows links, so the second test is what keeps a linked file from being
        // listed besides its target.
        if (it->is_regular_file(error) && !it->is_symlink(error) && wanted(it->path().string())) {
            paths.push_back(it->path().string());
        }
    }
    // Directory iteration has no specified order; sorting makes the joined bytes repeatable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The file's bytes, gunzipped when its name ends in .gz.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (EndsWith(path, ".gz")) {
        gzFile file = gzopen(path.c_str(), "rb");
        if (file == nullptr) {
            return bytes;
        }
        uint8_t chunk[65536];
        int got;
        // gzread returns 0 at the end and a negative number on an error; both end the loop, and
        // what was unpacked before stays.
        while ((got = gzread(file, chunk, sizeof chunk)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        gzclose(file);
        return bytes;
    }
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return bytes;
}

std::vector<std::string> PathsOf(Corpus corpus) {
    switch (corpus) {
        case Corpus::ManPages:
            return FilesUnder("/usr/share/man", [](const std::string& p) { return EndsWith(p, ".gz"); });
        case Corpus::Documents:
            return FilesUnder("/usr/share/doc", [](const std::string& p) {
                // Names ending in .gz pass this filter and are unpacked by ReadFile.
                return !EndsWith(p, ".png") && !EndsWith(p, ".jpg") && !EndsWith(p, ".xz") &&
                       !EndsWith(p, ".bz2") && !EndsWith(p, ".pdf");
            });
        case Corpus::Headers:
            return FilesUnder("/usr/include", [](const std::string& p) {
                return EndsWith(p, ".h") || EndsWith(p, ".hpp") || EndsWith(p, ".tcc");
            });
        case Corpus::Executables:
            return FilesUnder("/usr/bin", [](const std::string&) { return true; });
        case Corpus::MixedText: {
            // One file of each kind in turn, so that no kind fills the message.
            const std::vector<std::string> kinds[] = {PathsOf(Corpus::ManPages), PathsOf(Corpus::Documents),
                                                      PathsOf(Corpus::Headers)};
            std::vector<std::string> paths;
            // With 3, 1 and 2 paths the order is man 0, doc 0, header 0, man 1, header 1, man 2;
            // the round at i = 3 adds nothing and returns.
            for (size_t i = 0;; ++i) {
                bool any = false;
                for (const auto& kind : kinds) {
                    if (i < kind.size()) {
                        paths.push_back(kind[i]);
                        any = true;
                    }
                }
                if (!any) {
                    return paths;
                }
            }
        }
    }
    return {};
}

}  // namespace

const char* NameOf(Corpus corpus) {
    switch (corpus) {
        case Corpus::ManPages:
            return "man pages";
        case Corpus::Documents:
            return "/usr/share/doc";
        case Corpus::Headers:
            return "/usr/include sources";
        case Corpus::Executables:
            return "executables";
        case Corpus::MixedText:
            return "text (man, doc, include)";
    }
    return "?";
}

std::vector<uint8_t> LoadCorpus(Corpus corpus, size_t size) {
    std::vector<uint8_t> bytes;
    for (const auto& path : PathsOf(corpus)) {
        if (bytes.size() >= size) {
            break;
        }
        const auto file = ReadFile(path);
        // The last file is cut to fit: with size 100 and 70 bytes held, a 50-byte file gives its
        // first 30.
        bytes.insert(bytes.end(), file.begin(), file.begin() + std::min(file.size(), size - bytes.size()));
    }
    return bytes;
}

}  // namespace mirel_rdp::bench
