#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace sample_server {

// What a folder entry is by itself: a link is a link, wherever it points.
enum class EntryKind {
    RegularFile,
    Folder,
    Link,   // a symbolic link, or on Windows any reparse point (junctions too)
    Other,  // a pipe, socket or device: reading it may block for ever
    Unreadable,
};

struct EntryInfo {
    EntryKind kind = EntryKind::Unreadable;
    uint64_t size = 0;  // regular files only
    std::string why;    // Unreadable only: the system's reason
};

// Looks at the entry without following it.
EntryInfo InspectEntry(const std::filesystem::path& path);

// A regular file opened for reading. Open refuses, with the reason, what is
// not one at the moment of opening: a link put in the file's place after
// the folder was listed is not followed (O_NOFOLLOW, or on Windows
// FILE_FLAG_OPEN_REPARSE_POINT), and a pipe or device is refused before
// the first read could block.
class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool Open(const std::filesystem::path& path, std::string& why);
    // The next bytes, at most `size`; `got` is 0 at the end of the file.
    bool Read(uint8_t* into, size_t size, size_t& got, std::string& why);

private:
    intptr_t handle = -1;  // a descriptor, or a HANDLE on Windows
};

}  // namespace sample_server
