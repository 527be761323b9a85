#pragma once

#include "mirel_rdp/IMRDPClient.h"

namespace mirel_rdp::kit {

// An observer that ignores every call; a test, fuzz target or benchmark
// derives from it and overrides only the calls it cares about.
class QuietObserver : public IMRDPClientObserver {
public:
    void onStart() override {}
    void onSendData(int, const char*, int, int) override {}
    void onStop() override {}
    void afterCreateDisk(const char*, int) override {}
    void afterDestoryDisk(const char*, int) override {}
    void onCreateRemoteDisk(const char*, const char*, const char*) override {}
    void onDestoryRemoteDisk(const char*, const char*) override {}
    void afterDestoryDisks() override {}
    void onDestoryRemoteDisks() override {}
    void onLog(const char*, int) override {}
};

}  // namespace mirel_rdp::kit
