#include "share_receiver.h"

#include <algorithm>

#include "crc32.h"
#include "pipe_io.h"
#include "share_protocol.h"
#include "utf8_path.h"

namespace sample_server {

namespace {

// A path from the other side must land inside our own folder: relative
// parts only, none empty, none "." or "..", no drive or separator tricks.
std::optional<std::filesystem::path> SafeRelativePath(const std::string& text) {
    std::filesystem::path result;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
            return std::nullopt;
        }
        result /= PathFromUtf8(part);
        start = end + 1;
    }
    return result;
}

// MsgCreateRemoteDisk and MsgDestoryRemoteDisk: three string offsets at 16,
// 20 and 24, the end of the string area at 28, the strings from 32.
std::vector<uint8_t> RemoteDiskMessage(uint16_t type, const std::string& a, const std::string& b,
                                       const std::string& c) {
    const auto la = static_cast<uint32_t>(a.size() + 1);
    const auto lb = static_cast<uint32_t>(b.size() + 1);
    const auto lc = static_cast<uint32_t>(c.size() + 1);
    return MessageBuilder(0, type, 0)
        .U32(0)
        .U32(la)
        .U32(la + lb)
        .U32(la + lb + lc)
        .String(a)
        .String(b)
        .String(c)
        .Finish();
}

}  // namespace

ShareReceiver::ShareReceiver(std::filesystem::path inbox) : inbox(std::move(inbox)) {}

void ShareReceiver::OnMessage(const Message& message) {
    MessageReader reader(message);
    switch (message.type) {
        case ShareBegin:
            BeginShare(reader);
            break;
        case FileBegin:
            BeginFile(reader);
            break;
        case FileData:
            AddData(message);
            break;
        case FileEnd:
            EndFile(reader);
            break;
        case ShareEnd:
            EndShare();
            break;
        case ShareRemoved:
            RemoveShare(reader);
            break;
        case AllSharesRemoved:
            RemoveAllShares();
            break;
        default:
            break;
    }
}

void ShareReceiver::BeginShare(MessageReader& reader) {
    IncomingShare incoming;
    incoming.name = reader.Text();
    incoming.senderFolder = reader.Text();
    incoming.fileCount = reader.U32();
    incoming.totalBytes = reader.U64();
    const auto name = SafeRelativePath(incoming.name);
    file.reset();
    share.reset();
    if (!reader.ok() || !name || incoming.name.find('/') != std::string::npos) {
        LogText("[sample_server] refused a share with the name " + incoming.name);
        return;
    }
    incoming.folder = inbox / *name;
    std::error_code error;
    std::filesystem::remove_all(incoming.folder, error);
    std::filesystem::create_directories(incoming.folder, error);
    if (error) {
        LogText("[sample_server] cannot make " + Utf8FromPath(incoming.folder) + ": " + error.message());
        return;
    }
    LogText("[sample_server] receiving " + incoming.name + ": " + std::to_string(incoming.fileCount) +
            " files, " + std::to_string(incoming.totalBytes) + " bytes into " +
            Utf8FromPath(incoming.folder));
    share = std::move(incoming);
}

void ShareReceiver::BeginFile(MessageReader& reader) {
    if (!share) {
        return;
    }
    file.emplace();
    file->relative = reader.Text();
    file->expectedSize = reader.U64();
    const auto relative = SafeRelativePath(file->relative);
    if (!reader.ok() || !relative) {
        LogText("[sample_server] refused the file name " + file->relative);
        return;  // the file stays closed, so EndFile counts it as damaged
    }
    const std::filesystem::path path = share->folder / *relative;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    file->out.open(path, std::ios::binary | std::ios::trunc);
    if (!file->out) {
        LogText("[sample_server] cannot write " + Utf8FromPath(path));
    }
}

void ShareReceiver::AddData(const Message& message) {
    if (!share || !file) {
        return;
    }
    const uint8_t* data = message.bytes.data() + HeaderSize;
    const size_t size = message.bytes.size() - HeaderSize;
    file->out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file->crc = Crc32(file->crc, data, size);
    file->received += size;
    share->bytesDone += size;
    if (share->bytesDone >= share->nextReport) {
        ReportProgress();
    }
}

void ShareReceiver::EndFile(MessageReader& reader) {
    if (!share || !file) {
        return;
    }
    const uint32_t crc = reader.U32();
    file->out.close();
    const bool intact =
        reader.ok() && !file->out.fail() && file->received == file->expectedSize && file->crc == crc;
    if (intact) {
        ++share->filesIntact;
    } else {
        LogText("[sample_server] " + file->relative + " arrived damaged: " + std::to_string(file->received) +
                " of " + std::to_string(file->expectedSize) + " bytes, checksum " +
                (file->crc == crc ? "ok" : "wrong"));
    }
    ++share->filesDone;
    file.reset();
    ReportProgress();
}

void ShareReceiver::EndShare() {
    if (!share) {
        return;
    }
    const IncomingShare done = std::move(*share);
    share.reset();
    if (done.filesIntact != done.fileCount || done.filesDone != done.fileCount) {
        LogText("[sample_server] share " + done.name + " incomplete: " + std::to_string(done.filesIntact) +
                " of " + std::to_string(done.fileCount) + " files arrived intact");
        return;
    }
    const std::string folder = Utf8FromPath(done.folder);
    received[done.name] = {done.senderFolder, folder};
    LogText("[sample_server] received " + done.name + ": " + std::to_string(done.fileCount) + " files, " +
            std::to_string(done.bytesDone) + " bytes, every checksum matches");
    // onCreateRemoteDisk(name, where the copy is, where it came from).
    WriteMessage(RemoteDiskMessage(MsgCreateRemoteDisk, done.name, folder, done.senderFolder));
}

void ShareReceiver::RemoveShare(MessageReader& reader) {
    const std::string name = reader.Text();
    const auto it = received.find(name);
    if (!reader.ok() || it == received.end()) {
        return;
    }
    LogText("[sample_server] share " + name + " removed by the remote side; the copy stays in " +
            it->second.folder);
    // The client reads fields 16 and 24: onDestoryRemoteDisk(name, copy).
    WriteMessage(RemoteDiskMessage(MsgDestoryRemoteDisk, name, it->second.senderFolder, it->second.folder));
    received.erase(it);
}

void ShareReceiver::RemoveAllShares() {
    received.clear();
    WriteMessage(MessageBuilder(0, MsgDestoryRemoteDisks, 0).Finish());
}

// One text per finished file and per twentieth of the share; the host can
// draw a progress bar from them.
void ShareReceiver::ReportProgress() {
    const uint64_t step = std::max<uint64_t>(share->totalBytes / 20, 1);
    share->nextReport = (share->bytesDone / step + 1) * step;
    LogText("[sample_server] share " + share->name + ": " + std::to_string(share->filesDone) + "/" +
            std::to_string(share->fileCount) + " files, " + std::to_string(share->bytesDone) + "/" +
            std::to_string(share->totalBytes) + " bytes");
}

}  // namespace sample_server
