#include "sample_files.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace demo {

namespace {

// xorshift64*: cheap, and the same sequence everywhere.
class Bytes {
public:
    explicit Bytes(uint64_t seed) : state(seed | 1) {}
    uint8_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<uint8_t>((state * 0x2545F4914F6CDD1DULL) >> 56);
    }

private:
    uint64_t state;
};

std::string RandomBytes(size_t size, uint64_t seed) {
    Bytes bytes(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(bytes.Next());
    }
    return data;
}

std::string Text(size_t size, uint64_t seed, const char* kind) {
    static const char* const words[] = {"remote", "desktop", "channel", "packet", "server",
                                        "client", "share",   "folder",  "disk",   "observer",
                                        "pipe",   "message", "copy",    "ping"};
    Bytes bytes(seed);
    std::string text;
    for (unsigned line = 1; text.size() < size; ++line) {
        text += kind + std::to_string(line) + ":";
        for (int w = 0; w < 8; ++w) {
            text += ' ';
            text += words[bytes.Next() % (sizeof words / sizeof words[0])];
        }
        text += '\n';
    }
    text.resize(size);
    return text;
}

}  // namespace

bool MakeSampleFiles(const std::filesystem::path& folder, std::string& error) {
    // 16 header bytes go with every chunk of a file: 1104 bytes make a
    // 1120-byte message, the largest that travels uncompressed.
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"README.txt",
         "Sample files of mrdp-demo. The demo shares this folder and checks that the copy\n"
         "on the other side has the very same bytes.\n"},
        {"notes/meeting-notes.txt", Text(300000, 1, "note ")},
        {"logs/server.log", Text(1500000, 2, "2024-01-01 12:00:00 event ")},
        {"photos/holiday-01.raw", RandomBytes(2 * 1024 * 1024, 3)},
        {"photos/holiday-02.raw", RandomBytes(1024 * 1024 + 12345, 4)},
        {"edge/empty.bin", ""},
        {"edge/one-packet.bin", RandomBytes(1104, 5)},
        {"edge/first-compressed.bin", RandomBytes(1105, 6)},
        {"edge/two-chunks.bin", RandomBytes(64 * 1024 + 1, 7)},
        {"deep/a/b/c/nested.txt", "five folders down\n"},
        // "ünïcødé file.txt" in UTF-8
        {"names/\xc3\xbc"
         "n"
         "\xc3\xaf"
         "c"
         "\xc3\xb8"
         "d"
         "\xc3\xa9"
         " file.txt",
         "a name that is not ASCII\n"},
    };
    for (const auto& file : files) {
        const std::string name = file.name;
        const std::filesystem::path path =
            folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
        out.close();
        if (!out) {
            error = "cannot write the sample file " + name;
            return false;
        }
    }
    return true;
}

}  // namespace demo
