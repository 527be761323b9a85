/*
 * Does the same work with Win32 calls: InspectEntry judges an entry by its attributes, and
 * LocalFile::Open judges the opened handle before keeping it. The handle is stored as an integer,
 * with -1 for none, and closed by the destructor. Read depends on an earlier successful Open.
 */
#include <windows.h>

#include "local_file.h"

namespace sample_server {

namespace {

std::string Reason(DWORD error) {
    return "Windows error " + std::to_string(error);
}

HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Joins the two halves of a file size: high 1 and low 0 give 4294967296. The cast comes first
// because a 32-bit value cannot be shifted by 32.
uint64_t SizeOf(DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

EntryInfo InspectEntry(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return {EntryKind::Unreadable, 0, Reason(GetLastError())};
    }
    const DWORD attributes = data.dwFileAttributes;
    // Tested before the directory bit, because a junction carries both and must count as a link,
    // not a folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return {EntryKind::Link, 0, {}};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return {EntryKind::Folder, 0, {}};
    }
    if (attributes & FILE_ATTRIBUTE_DEVICE) {
        return {EntryKind::Other, 0, {}};
    }
    return {EntryKind::RegularFile, SizeOf(data.nFileSizeHigh, data.nFileSizeLow), {}};
}

LocalFile::~LocalFile() {
    // INVALID_HANDLE_VALUE is also -1, so no real file handle is missed.
    if (handle != -1) {
        CloseHandle(AsHandle(handle));
    }
}

bool LocalFile::Open(const std::filesystem::path& path, std::string& why) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its
    // target, so the checks below see the link and refuse it.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = Reason(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Comes first: pipes and character devices are sorted out here, before file information is
    // asked for.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        why = "it is not a regular file";
    } else if (!GetFileInformationByHandle(file, &info)) {
        why = Reason(GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = "it is a link";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "it is not a regular file";
    } else {
        // The only path that keeps the handle; the others fall through to CloseHandle, with why
        // already set.
        handle = reinterpret_cast<intptr_t>(file);
        return true;
    }
    CloseHandle(file);
    return false;
}

bool LocalFile::Read(uint8_t* into, size_t size, size_t& got, std::string& why) {
    DWORD read = 0;
    // ReadFile takes a 32-bit count, so a larger size is capped at 0x40000000 bytes. The caller
    // gets the rest through further calls.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(AsHandle(handle), into, want, &read, nullptr)) {
        why = Reason(GetLastError());
        return false;
    }
    // At the end of the file ReadFile succeeds with 0 bytes, which becomes got == 0.
    got = read;
    return true;
}

}  // namespace sample_server
