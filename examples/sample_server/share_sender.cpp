#include "share_sender.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "crc32.h"
#include "pipe_io.h"
#include "share_protocol.h"
#include "utf8_path.h"

namespace sample_server {

namespace {

struct FileToSend {
    std::filesystem::path path;
    std::string relative;  // UTF-8, '/' between the parts
    uint64_t size = 0;
};

std::vector<FileToSend> ListFiles(const std::filesystem::path& folder, std::error_code& error) {
    std::vector<FileToSend> files;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            const auto relative = std::filesystem::relative(it->path(), folder, error);
            files.push_back({it->path(), GenericUtf8FromPath(relative), it->file_size(error)});
        }
    }
    // The same folder is always sent in the same order.
    std::sort(files.begin(), files.end(),
              [](const FileToSend& a, const FileToSend& b) { return a.relative < b.relative; });
    return files;
}

void SendFile(const FileToSend& file) {
    WriteMessage(MessageBuilder(ShareChannel, FileBegin, 0).Text(file.relative).U64(file.size).Finish());
    std::ifstream in(file.path, std::ios::binary);
    std::vector<uint8_t> chunk(FileChunkSize);
    uint32_t crc = 0;
    while (in && !OutputBroken()) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        crc = Crc32(crc, chunk.data(), got);
        WriteMessage(MessageBuilder(ShareChannel, FileData, 0).Bytes(chunk.data(), got).Finish());
    }
    if (!in.eof()) {
        // The receiver sees the short size and reports the file as damaged.
        LogText("[sample_server] cannot read " + Utf8FromPath(file.path));
    }
    WriteMessage(MessageBuilder(ShareChannel, FileEnd, 0).U32(crc).Finish());
}

}  // namespace

void ShareSender::OnAddSharedDirectory(const Message& request) {
    MessageReader reader(request);
    const std::string name = reader.StringAt(24, 36);
    const std::string folderText = reader.StringAt(28, 36);
    const std::filesystem::path folder = PathFromUtf8(folderText);
    std::error_code error;
    if (!reader.ok() || name.empty()) {
        LogText("[sample_server] AddSharedDirectory without a share name");
        return;
    }
    if (!std::filesystem::is_directory(folder, error)) {
        LogText("[sample_server] cannot share " + name + ": no folder " + folderText);
        return;
    }
    const std::vector<FileToSend> files = ListFiles(folder, error);
    if (error) {
        LogText("[sample_server] cannot share " + name + ": " + error.message());
        return;
    }
    uint64_t total = 0;
    for (const FileToSend& file : files) {
        total += file.size;
    }
    shares[name] = folder;
    LogText("[sample_server] sharing " + name + ": " + std::to_string(files.size()) + " files, " +
            std::to_string(total) + " bytes from " + folderText);
    WriteMessage(MessageBuilder(ShareChannel, ShareBegin, 0)
                     .Text(name)
                     .Text(folderText)
                     .U32(static_cast<uint32_t>(files.size()))
                     .U64(total)
                     .Finish());
    for (const FileToSend& file : files) {
        SendFile(file);
    }
    WriteMessage(MessageBuilder(ShareChannel, ShareEnd, 0).Finish());
    LogText("[sample_server] shared " + name + ": " + std::to_string(files.size()) + " files sent");
}

void ShareSender::OnRemoveSharedDirectory(const Message& request) {
    MessageReader reader(request);
    const std::string name = reader.StringAt(24, 32);
    if (!reader.ok() || shares.erase(name) == 0) {
        LogText("[sample_server] no share named " + name);
        return;
    }
    WriteMessage(MessageBuilder(ShareChannel, ShareRemoved, 0).Text(name).Finish());
}

void ShareSender::ForgetAll() {
    shares.clear();
    WriteMessage(MessageBuilder(ShareChannel, AllSharesRemoved, 0).Finish());
}

}  // namespace sample_server
