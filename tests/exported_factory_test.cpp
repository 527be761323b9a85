#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kit/quiet_observer.h"
#include "mirel_rdp/IMRDPClient.h"
#include "support/shared_library.h"

namespace mirel_rdp {
namespace {

class LogRecorder : public kit::QuietObserver {
public:
    void onLog(const char* text, int length) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.emplace_back(text, length);
    }

    // The test thread and any thread of the library that writes a line.
    std::mutex lock;
    std::vector<std::string> lines;
};

using Factory = IMRDPClient* (*)(IMRDPClientObserver*);

// A host that loads the library at run time finds the factory under each of
// its exported names, and what it gets is a working client bound to the
// host's observer.
TEST(ExportedFactoryTest, EveryExportedNameYieldsAClientThatLogsToTheHostsObserver) {
    test_support::LoadedLibrary library(test_support::SharedLibraryPath());
    ASSERT_TRUE(library.IsLoaded()) << test_support::SharedLibraryPath() << ": " << library.Error();

    void* firstAddress = nullptr;
    for (const std::string& name : test_support::ExportedFactoryNames()) {
        SCOPED_TRACE(name);
        void* address = library.Symbol(name.c_str());
        ASSERT_NE(address, nullptr);
        if (!firstAddress) {
            firstAddress = address;
        }
        EXPECT_EQ(address, firstAddress) << "every name must lead to the one factory";

        LogRecorder observer;
        IMRDPClient* client = reinterpret_cast<Factory>(address)(&observer);
        ASSERT_NE(client, nullptr);
        client->StopServer();
        client->Release();
        const std::string stopLine = std::string("<mirel_rdp>[MirelRdpClientWindow] StopServer\n") + '\0';
        ASSERT_EQ(observer.lines.size(), 1u);
        EXPECT_EQ(observer.lines[0], stopLine);
    }
}

}  // namespace
}  // namespace mirel_rdp
