#include "share_receiver.h"

#include <algorithm>

#include "crc32.h"
#include "log_quote.h"
#include "pipe_io.h"
#include "share_names.h"
#include "share_protocol.h"
#include "utf8_path.h"

namespace sample_server {

namespace {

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

// Input that ends in the middle of a file leaves no part of it behind.
ShareReceiver::~ShareReceiver() {
    DiscardFile();
}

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

// Every message of a refused share or file is dropped without a text of its
// own: the one refusal already says why.
void ShareReceiver::BeginShare(MessageReader& reader) {
    IncomingShare incoming;
    incoming.name = reader.Text();
    incoming.senderFolder = reader.Text();
    incoming.fileCount = reader.U32();
    incoming.totalBytes = reader.U64();
    DiscardFile();
    share.reset();
    // The sender's folder comes back in MsgCreateRemoteDisk, which must stay
    // a message that the client accepts.
    if (!reader.ok() || !IsPortableName(incoming.name) || incoming.senderFolder.size() > MaxPathBytes) {
        LogText("[sample_server] refused a share with the name " + Quoted(incoming.name) + " from " +
                Quoted(incoming.senderFolder));
        return;
    }
    incoming.folder = inbox / PathFromUtf8(incoming.name);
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
    DiscardFile();
    file.emplace();
    file->relative = reader.Text();
    file->expectedSize = reader.U64();
    const auto relative = SafeRelativePath(file->relative);
    // A file counts against the share as soon as it begins, so refused
    // files cannot make room for more than ShareBegin announced.
    const bool beyondCount = share->filesBegun++ >= share->fileCount;
    const uint64_t bytesLeft = share->totalBytes - share->bytesAnnounced;
    // A refused file is never opened, so EndFile counts it as damaged.
    if (!reader.ok() || !relative) {
        LogText("[sample_server] refused the file name " + Quoted(file->relative));
    } else if (beyondCount) {
        LogText("[sample_server] refused " + Quoted(file->relative) + ": the share announced only " +
                std::to_string(share->fileCount) + " files");
    } else if (file->expectedSize > bytesLeft) {
        LogText("[sample_server] refused " + Quoted(file->relative) + ": " +
                std::to_string(file->expectedSize) + " bytes, but only " + std::to_string(bytesLeft) +
                " of the share's bytes are left");
    } else {
        share->bytesAnnounced += file->expectedSize;
        OpenFile(share->folder / *relative);
    }
}

void ShareReceiver::OpenFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    file->out.open(path, std::ios::binary | std::ios::trunc);
    if (!file->out) {
        LogText("[sample_server] cannot write " + Utf8FromPath(path));
        return;
    }
    file->path = path;
}

void ShareReceiver::AddData(const Message& message) {
    if (!share || !file || file->path.empty()) {
        return;
    }
    const uint8_t* data = message.bytes.data() + HeaderSize;
    const size_t size = message.bytes.size() - HeaderSize;
    if (size > file->expectedSize - file->received) {
        LogText("[sample_server] refused data beyond the " + std::to_string(file->expectedSize) +
                " bytes announced for " + Quoted(file->relative));
        RemovePartialFile();
        return;
    }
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
    const bool intact = reader.ok() && !file->path.empty() && !file->out.fail() &&
                        file->received == file->expectedSize && file->crc == crc;
    if (intact) {
        ++share->filesIntact;
    } else {
        LogText("[sample_server] " + Quoted(file->relative) + " arrived damaged: " +
                std::to_string(file->received) + " of " + std::to_string(file->expectedSize) +
                " bytes, checksum " + (file->crc == crc ? "ok" : "wrong"));
        RemovePartialFile();
    }
    ++share->filesDone;
    file.reset();
    ReportProgress();
}

// A file whose end never came: the next file or share begins, or the input
// ends.
void ShareReceiver::DiscardFile() {
    if (!file) {
        return;
    }
    if (!file->path.empty()) {
        LogText("[sample_server] " + Quoted(file->relative) + " ended before its FileEnd, removed");
        RemovePartialFile();
    }
    file.reset();
}

// The file stays known until its FileEnd, but nothing more is written.
void ShareReceiver::RemovePartialFile() {
    if (file->path.empty()) {
        return;
    }
    file->out.close();
    std::error_code error;
    std::filesystem::remove(file->path, error);
    if (error) {
        LogText("[sample_server] cannot remove the damaged " + Utf8FromPath(file->path) + ": " +
                error.message());
    }
    file->path.clear();
}

void ShareReceiver::EndShare() {
    if (!share) {
        return;
    }
    DiscardFile();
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
        LogText("[sample_server] the remote side removed " + Quoted(name) + ", which never arrived");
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
