/*
 * Keeps the table of disk names and answers each request about it. A handler reads its strings
 * from the request, picks a result, changes the map only if the request is valid, and writes one
 * reply carrying the request's id.
 */
#include "disk_table.h"

#include "log_quote.h"
#include "pipe_io.h"
#include "utf8_path.h"

namespace sample_server {

namespace {

// 0x8001 and 0x8002: the result at 16 and the name's offset at 20; the
// client reads the name from the string area at 32.
void SendDiskReply(const Message& request, int32_t result, const std::string& name) {
    // For the name "ab" the field at 24 holds 3: two bytes and the terminating zero, counted from
    // the start of the area.
    WriteMessage(MessageBuilder(0, ReplyFlag | request.type, request.id)
                     .U32(static_cast<uint32_t>(result))           // 16: result
                     .U32(0)                                       // 20: name, offset 0
                     .U32(static_cast<uint32_t>(name.size() + 1))  // 24: end of the area
                     .U32(0)                                       // 28
                     .String(name)                                 // 32: string area
                     .Finish());
}

}  // namespace

void DiskTable::OnCreateDisk(const Message& request) {
    MessageReader reader(request);
    const std::string name = reader.StringAt(16, 32);
    const std::string folder = reader.StringAt(20, 32);
    std::error_code ignored;
    int32_t result = DiskOk;
    // Checked first, since a failed read yields an empty string that must not be taken for a name
    // or folder.
    if (!reader.ok()) {
        result = DiskBadRequest;
    } else if (!std::filesystem::is_directory(PathFromUtf8(folder), ignored)) {
        result = DiskFolderNotFound;
    } else if (!disks.emplace(name, PathFromUtf8(folder)).second) {
        result = DiskNameInUse;
    }
    LogText("[sample_server] disk " + Quoted(name) + " on " + Quoted(folder) + ": result " +
            std::to_string(result));
    SendDiskReply(request, result, name);
}

void DiskTable::OnDestoryDisk(const Message& request) {
    MessageReader reader(request);
    const std::string name = reader.StringAt(16, 32);
    int32_t result = DiskOk;
    if (!reader.ok()) {
        result = DiskBadRequest;
    } else if (disks.erase(name) == 0) {
        result = DiskNotFound;
    }
    SendDiskReply(request, result, name);
}

// Replies even when the table was already empty; there is no result to report.
void DiskTable::OnDestoryDisks(const Message& request) {
    disks.clear();
    WriteMessage(MessageBuilder(0, ReplyFlag | MsgDestoryDisks, request.id).Finish());
}

}  // namespace sample_server
