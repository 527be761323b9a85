/*
 * Plans a list of sample files and writes it to disk, generating each file's bytes from a seed.
 * SampleSet settles names, kinds, sizes and seeds before anything is written. MakeSampleFiles then
 * takes the entries one by one, asks a Content for piece after piece and cuts the last piece to
 * the planned size. Nothing depends on time or platform randomness, so equal arguments give equal
 * bytes.
 */
#include "sample_files.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace demo {

namespace {

// xorshift64*: cheap, and the same sequence everywhere.
class Bytes {
public:
    // A state of zero would stay zero for good, so the lowest bit is forced on: seed 0 runs as 1.
    explicit Bytes(uint64_t seed) : state(seed | 1) {}
    uint8_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // Takes the top byte of the product, because the high bits of such a multiplication are
        // the best mixed.
        return static_cast<uint8_t>((state * 0x2545F4914F6CDD1DULL) >> 56);
    }

private:
    uint64_t state;
};

enum class Kind { Fixed, Random, Text };

// For Fixed files the size is filled in later from the prefix, and the seed has no effect on the
// content.
struct SampleFile {
    std::string name;
    Kind kind;
    uint64_t size = 0;
    uint64_t seed = 0;
    std::string prefix;  // Fixed: the whole content; Text: the start of each line
};

// Makes a file's content piece by piece; each call adds the next bytes.
class Content {
public:
    explicit Content(const SampleFile& file) : file(file), bytes(file.seed) {}

    // How far `most` binds depends on the kind: Random gives exactly that many bytes, Text runs on
    // to the end of a line and may exceed it, and Fixed ignores it. The caller therefore has to
    // trim.
    void Next(std::string& piece, size_t most) {
        piece.clear();
        if (file.kind == Kind::Fixed) {
            piece = file.prefix;
            return;
        }
        if (file.kind == Kind::Random) {
            piece.resize(most);
            for (char& c : piece) {
                c = static_cast<char>(bytes.Next());
            }
            return;
        }
        static const char* const words[] = {"remote", "desktop", "channel", "packet", "server",
                                            "client", "share",   "folder",  "disk",   "observer",
                                            "pipe",   "message", "copy",    "ping"};
        while (piece.size() < most) {
            piece += file.prefix + std::to_string(++line) + ":";
            for (int w = 0; w < 8; ++w) {
                piece += ' ';
                piece += words[bytes.Next() % (sizeof words / sizeof words[0])];
            }
            piece += '\n';
        }
    }

private:
    // Only a reference, so the SampleFile must outlive this object.
    const SampleFile& file;
    Bytes bytes;
    // Runs on across pieces, so line numbers do not restart within a file.
    unsigned line = 0;
};

std::vector<SampleFile> SampleSet(uint64_t megabytes, int variant) {
    // 16 header bytes go with every chunk of a file: 1104 bytes make a
    // 1120-byte message, the largest that travels uncompressed.
    const uint64_t v = static_cast<uint64_t>(variant) * 1000;
    // Seeds follow from the variant: variant 2 uses 2001 to 2007 here and 2101 onwards for bulk
    // files. They do not depend on `megabytes`, so a larger set leaves these files unchanged.
    std::vector<SampleFile> files = {
        {"README.txt", Kind::Fixed, 0, 0,
         "Sample files of mrdp-demo. The demo shares this folder and checks that the copy\n"
         "on the other side has the very same bytes.\n"},
        {"notes/meeting-notes.txt", Kind::Text, 300000, v + 1, "note "},
        {"logs/server.log", Kind::Text, 1500000, v + 2, "2024-01-01 12:00:00 event "},
        {"photos/holiday-01.raw", Kind::Random, 2 * 1024 * 1024, v + 3, ""},
        {"photos/holiday-02.raw", Kind::Random, 1024 * 1024 + 12345, v + 4, ""},
        {"edge/empty.bin", Kind::Fixed, 0, 0, ""},
        {"edge/one-packet.bin", Kind::Random, 1104, v + 5, ""},
        {"edge/first-compressed.bin", Kind::Random, 1105, v + 6, ""},
        {"edge/two-chunks.bin", Kind::Random, 64 * 1024 + 1, v + 7, ""},
        {"deep/a/b/c/nested.txt", Kind::Fixed, 0, 0, "five folders down\n"},
        // "ünïcødé file.txt" in UTF-8
        {"names/\xc3\xbc"
         "n"
         "\xc3\xaf"
         "c"
         "\xc3\xb8"
         "d"
         "\xc3\xa9"
         " file.txt",
         Kind::Fixed, 0, 0, "a name that is not ASCII\n"},
    };
    uint64_t have = 0;
    for (SampleFile& file : files) {
        if (file.kind == Kind::Fixed) {
            file.size = file.prefix.size();
        }
        have += file.size;
    }
    // Pieces of 4 MB, the last one what is left.
    constexpr uint64_t BulkFileBytes = 4'000'000;
    const uint64_t wanted = megabytes * 1'000'000;
    // The standard files come to about 5.03 MB, so 5 or less adds nothing here. With 12,
    // part-1.raw gets 4 MB and part-2.txt the remaining 2.97 MB or so.
    for (int part = 1; have < wanted; ++part) {
        const uint64_t size = std::min(BulkFileBytes, wanted - have);
        const bool random = part % 2 == 1;
        files.push_back({"bulk/part-" + std::to_string(part) + (random ? ".raw" : ".txt"),
                         random ? Kind::Random : Kind::Text, size, v + 100 + static_cast<uint64_t>(part),
                         "bulk line "});
        have += size;
    }
    return files;
}

}  // namespace

bool MakeSampleFiles(const std::filesystem::path& folder, uint64_t megabytes, int variant,
                     std::string& error) {
    std::string piece;
    for (const SampleFile& file : SampleSet(megabytes, variant)) {
        // The names are UTF-8. Passing them as char8_t text makes the path read them so even on
        // Windows, where plain char strings are taken in another encoding.
        const std::filesystem::path path =
            folder / std::filesystem::path(std::u8string(file.name.begin(), file.name.end()));
        // A failure here needs no check of its own: the file then cannot be opened, and the test
        // after the loop reports it.
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        Content content(file);
        // An empty file skips the loop but exists already, since opening the stream created it. A
        // failed write ends the loop early.
        for (uint64_t left = file.size; left > 0 && out;) {
            content.Next(piece, static_cast<size_t>(std::min<uint64_t>(left, 64 * 1024)));
            const size_t size = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
            out.write(piece.data(), static_cast<std::streamsize>(size));
            left -= size;
        }
        // Closed before the check, because buffered bytes may fail to reach the disk only now.
        out.close();
        if (!out) {
            error = "cannot write the sample file " + file.name;
            return false;
        }
    }
    return true;
}

}  // namespace demo
