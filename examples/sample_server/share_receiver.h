#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "message.h"

namespace sample_server {

// The receiving side: writes the shares that the remote server program
// sends into <inbox>/<share name>/, reports progress to its own client as
// log texts, and announces a share that arrived intact as a remote disk
// (MsgCreateRemoteDisk). Removal notices become MsgDestoryRemoteDisk and
// MsgDestoryRemoteDisks; the copies stay on disk.
//
// Nothing that the other side announces is taken on trust: names must be
// portable (share_names.h), a share gets no more files and bytes than its
// ShareBegin announced and a file no more bytes than its FileBegin, and a
// file that ends damaged is removed rather than left in the inbox.
class ShareReceiver {
public:
    explicit ShareReceiver(std::filesystem::path inbox);
    ~ShareReceiver();
    ShareReceiver(const ShareReceiver&) = delete;
    ShareReceiver& operator=(const ShareReceiver&) = delete;

    // Every message of the share channel.
    void OnMessage(const Message& message);

private:
    struct IncomingShare {
        std::string name;
        std::string senderFolder;
        std::filesystem::path folder;
        uint32_t fileCount = 0;
        uint64_t totalBytes = 0;
        uint64_t filesBegun = 0;      // refused ones included
        uint64_t bytesAnnounced = 0;  // by the FileBegin of the accepted files
        uint32_t filesIntact = 0;
        uint32_t filesDone = 0;
        uint64_t bytesDone = 0;
        uint64_t nextReport = 0;
    };
    struct IncomingFile {
        std::string relative;
        std::filesystem::path path;  // empty unless the file is open in the inbox
        uint64_t expectedSize = 0;
        uint64_t received = 0;
        uint32_t crc = 0;
        std::ofstream out;
    };
    struct ReceivedShare {
        std::string senderFolder;
        std::string folder;
    };

    void BeginShare(MessageReader& reader);
    void BeginFile(MessageReader& reader);
    void OpenFile(const std::filesystem::path& path);
    void AddData(const Message& message);
    void EndFile(MessageReader& reader);
    void DiscardFile();
    void RemovePartialFile();
    void EndShare();
    void RemoveShare(MessageReader& reader);
    void RemoveAllShares();
    void ReportProgress();

    std::filesystem::path inbox;
    std::optional<IncomingShare> share;
    std::optional<IncomingFile> file;
    std::map<std::string, ReceivedShare> received;
};

}  // namespace sample_server
