#include "share_sender.h"

#include <algorithm>
#include <vector>

#include "crc32.h"
#include "local_file.h"
#include "log_quote.h"
#include "pipe_io.h"
#include "share_names.h"
#include "share_protocol.h"
#include "utf8_path.h"

namespace sample_server {

namespace {

struct FileToSend {
    std::filesystem::path path;
    std::string relative;  // UTF-8, '/' between the parts
    uint64_t size = 0;
};

// One progress note for each entry that the share leaves out, so that the
// user learns why it is missing on the other side.
void NoteSkipped(const std::string& shareName, const std::string& relative, const std::string& reason) {
    LogText("[sample_server] share " + Quoted(shareName) + ": skipped " + Quoted(relative) + ": " + reason);
}

// Lists the regular files below one folder of a share. Links are neither
// sent nor followed, so a share holds only what lies inside its folder;
// pipes and devices are left out because reading them may never end.
class ShareListing {
public:
    explicit ShareListing(const std::string& shareName) : shareName(shareName) {}

    // The error that stopped the listing of `folder` itself, if any.
    std::error_code Add(const std::filesystem::path& folder, const std::string& prefix) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = Utf8FromPath(it->path().filename());
            const std::string relative = prefix.empty() ? name : prefix + "/" + name;
            // The receiver would refuse such a name; leaving it out here
            // lets the rest of the share arrive intact.
            if (!IsPortableName(name) || relative.size() > MaxPathBytes) {
                Skip(relative, "its name cannot be used on every system");
                continue;
            }
            const EntryInfo entry = InspectEntry(it->path());
            switch (entry.kind) {
                case EntryKind::RegularFile:
                    files.push_back({it->path(), relative, entry.size});
                    break;
                case EntryKind::Folder:
                    if (const std::error_code inner = Add(it->path(), relative)) {
                        Skip(relative, inner.message());
                    }
                    break;
                case EntryKind::Link:
                    Skip(relative, "it is a link");
                    break;
                case EntryKind::Other:
                    Skip(relative, "it is not a regular file");
                    break;
                case EntryKind::Unreadable:
                    Skip(relative, entry.why);
                    break;
            }
        }
        return error;
    }

    // The same folder is always sent in the same order.
    std::vector<FileToSend> Sorted() {
        std::sort(files.begin(), files.end(),
                  [](const FileToSend& a, const FileToSend& b) { return a.relative < b.relative; });
        return std::move(files);
    }

private:
    void Skip(const std::string& relative, const std::string& reason) {
        NoteSkipped(shareName, relative, reason);
    }

    const std::string& shareName;
    std::vector<FileToSend> files;
};

enum class FileOutcome { Sent, Skipped, Stopped };

// Opened before FileBegin goes out: a file that turned into a link, pipe or
// device after the listing is skipped, and the receiver, one file short,
// reports the share as incomplete. Sends at most the size that FileBegin
// announced: a file that grew since the listing is cut there, one that
// shrank arrives short and the receiver reports it as damaged. Stopped: the
// input has ended or the output has gone.
FileOutcome SendFile(const std::string& shareName, const FileToSend& file) {
    LocalFile in;
    std::string why;
    if (!in.Open(file.path, why)) {
        NoteSkipped(shareName, file.relative, why);
        return FileOutcome::Skipped;
    }
    if (!WriteBulk(MessageBuilder(ShareChannel, FileBegin, 0).Text(file.relative).U64(file.size).Finish())) {
        return FileOutcome::Stopped;
    }
    std::vector<uint8_t> chunk(FileChunkSize);
    uint32_t crc = 0;
    uint64_t left = file.size;
    size_t got = 0;
    while (left > 0 &&
           in.Read(chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())), got, why) &&
           got > 0) {
        crc = Crc32(crc, chunk.data(), got);
        left -= got;
        if (!WriteBulk(MessageBuilder(ShareChannel, FileData, 0).Bytes(chunk.data(), got).Finish())) {
            return FileOutcome::Stopped;
        }
    }
    if (left > 0) {
        LogText("[sample_server] cannot read " + Quoted(file.relative) + ": " +
                (why.empty() ? "it became shorter while being sent" : why));
    }
    WriteMessage(MessageBuilder(ShareChannel, FileEnd, 0).U32(crc).Finish());
    return FileOutcome::Sent;
}

}  // namespace

ShareSender::ShareSender() : thread([this] { Run(); }) {}

ShareSender::~ShareSender() {
    Stop();
}

void ShareSender::OnAddSharedDirectory(const Message& request) {
    Post([this, request] { AddSharedDirectory(request); });
}

void ShareSender::OnRemoveSharedDirectory(const Message& request) {
    Post([this, request] { RemoveSharedDirectory(request); });
}

void ShareSender::ForgetAll() {
    Post([this] { RemoveAll(); });
}

void ShareSender::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        changed.notify_all();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void ShareSender::Post(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back(std::move(job));
    changed.notify_all();
}

void ShareSender::Run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [&] { return stopping || !jobs.empty(); });
        if (stopping) {
            return;
        }
        const std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        guard.unlock();
        job();
        guard.lock();
    }
}

void ShareSender::AddSharedDirectory(const Message& request) {
    MessageReader reader(request);
    const std::string name = reader.StringAt(24, 36);
    const std::string folderText = reader.StringAt(28, 36);
    const std::filesystem::path folder = PathFromUtf8(folderText);
    std::error_code error;
    if (!reader.ok() || name.empty()) {
        LogText("[sample_server] AddSharedDirectory without a share name");
        return;
    }
    // The name becomes a folder name on the remote side.
    if (!IsPortableName(name) || folderText.size() > MaxPathBytes) {
        LogText("[sample_server] cannot share " + Quoted(name) + ": the name or the folder " +
                Quoted(folderText) + " cannot be used on every system");
        return;
    }
    if (!std::filesystem::is_directory(folder, error)) {
        LogText("[sample_server] cannot share " + name + ": no folder " + folderText);
        return;
    }
    ShareListing listing(name);
    error = listing.Add(folder, "");
    if (error) {
        LogText("[sample_server] cannot share " + name + ": " + error.message());
        return;
    }
    const std::vector<FileToSend> files = listing.Sorted();
    uint64_t total = 0;
    for (const FileToSend& file : files) {
        total += file.size;
    }
    shares[name] = folder;
    LogText("[sample_server] sharing " + name + ": " + std::to_string(files.size()) + " files, " +
            std::to_string(total) + " bytes from " + folderText);
    // ShareBegin, FileBegin and FileData go the bounded way: a share may be
    // a great many files, empty ones included.
    bool stopped = !WriteBulk(MessageBuilder(ShareChannel, ShareBegin, 0)
                                  .Text(name)
                                  .Text(folderText)
                                  .U32(static_cast<uint32_t>(files.size()))
                                  .U64(total)
                                  .Finish());
    size_t sent = 0;
    for (auto file = files.begin(); !stopped && file != files.end(); ++file) {
        const FileOutcome outcome = SendFile(name, *file);
        sent += outcome == FileOutcome::Sent ? 1 : 0;
        stopped = outcome == FileOutcome::Stopped;
    }
    if (stopped) {
        // The other side sees no ShareEnd and keeps nothing of the file that
        // was on its way.
        LogText("[sample_server] share " + name + " stopped after " + std::to_string(sent) +
                " files: the input has ended");
        return;
    }
    WriteMessage(MessageBuilder(ShareChannel, ShareEnd, 0).Finish());
    LogText("[sample_server] shared " + name + ": " + std::to_string(sent) + " of " +
            std::to_string(files.size()) + " files sent");
}

void ShareSender::RemoveSharedDirectory(const Message& request) {
    MessageReader reader(request);
    const std::string name = reader.StringAt(24, 32);
    if (!reader.ok() || shares.erase(name) == 0) {
        LogText("[sample_server] no share named " + Quoted(name));
        return;
    }
    WriteMessage(MessageBuilder(ShareChannel, ShareRemoved, 0).Text(name).Finish());
}

void ShareSender::RemoveAll() {
    shares.clear();
    WriteMessage(MessageBuilder(ShareChannel, AllSharesRemoved, 0).Finish());
}

}  // namespace sample_server
