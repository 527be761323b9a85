#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "message.h"

namespace sample_server {

// The sharing side: copies a local folder to the remote server program over
// the share channel and tells it when shares go away.
//
// The requests arrive on the input thread and are carried out in order on a
// thread of the sender's own, which reads the files and queues their data
// with WriteBulk: that one may wait for the client to read, and the input
// thread must never wait for that.
class ShareSender {
public:
    ShareSender();
    // Stops the sender first if Stop was not called.
    ~ShareSender();
    ShareSender(const ShareSender&) = delete;
    ShareSender& operator=(const ShareSender&) = delete;

    // MsgAddSharedDirectory: share name at field 24, folder at field 28,
    // strings from 36. Sends every file of the folder, then ShareEnd.
    void OnAddSharedDirectory(const Message& request);
    // MsgRemoveSharedDirectory: share name at field 24, strings from 32.
    void OnRemoveSharedDirectory(const Message& request);
    // MsgDestoryDisks drops every share as well.
    void ForgetAll();

    // The input has ended: the share on its way ends at its next file or
    // chunk, later requests are dropped, and the thread ends. After
    // RefuseBulk, which is what ends the share.
    void Stop();

private:
    void Post(std::function<void()> job);
    void Run();
    void AddSharedDirectory(const Message& request);
    void RemoveSharedDirectory(const Message& request);
    void RemoveAll();

    // Guards jobs and stopping: the input thread posts, the sender's thread
    // takes.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    // The sender's thread alone.
    std::map<std::string, std::filesystem::path> shares;
    std::thread thread;
};

}  // namespace sample_server
