#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "message.h"

namespace sample_server {

// The sharing side: copies a local folder to the remote server program over
// the share channel and tells it when shares go away.
class ShareSender {
public:
    // MsgAddSharedDirectory: share name at field 24, folder at field 28,
    // strings from 36. Sends every file of the folder, then ShareEnd.
    void OnAddSharedDirectory(const Message& request);
    // MsgRemoveSharedDirectory: share name at field 24, strings from 32.
    void OnRemoveSharedDirectory(const Message& request);
    // MsgDestoryDisks drops every share as well.
    void ForgetAll();

private:
    std::map<std::string, std::filesystem::path> shares;
};

}  // namespace sample_server
