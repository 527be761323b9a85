#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "message.h"

namespace sample_server {

// The results that this server gives in its disk replies; the client passes
// them to the host's afterCreateDisk and afterDestoryDisk unchanged.
enum DiskResult : int32_t {
    DiskOk = 0,
    DiskFolderNotFound = 1,
    DiskNameInUse = 2,
    DiskNotFound = 3,
    DiskBadRequest = 4,
};

// A disk is a name for a local folder. Every request is answered, with the
// name that it carried.
class DiskTable {
public:
    // MsgCreateDisk: name at field 16, folder at field 20, strings from 32.
    void OnCreateDisk(const Message& request);
    // MsgDestoryDisk: name at field 16, strings from 32.
    void OnDestoryDisk(const Message& request);
    // MsgDestoryDisks: answered with the bare header.
    void OnDestoryDisks(const Message& request);

private:
    std::map<std::string, std::filesystem::path> disks;
};

}  // namespace sample_server
