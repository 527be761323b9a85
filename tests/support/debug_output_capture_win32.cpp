#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/debug_output_capture.h"

namespace mirel_rdp::test_support {

namespace {

// The monitor side of the system's debug-output hand-over: a writer waits
// for BUFFER_READY, puts its process id and text into the shared buffer and
// sets DATA_READY.
constexpr DWORD BufferSize = 4096;
constexpr char EndMark[] = "mirel-rdp-debug-capture-end";

class MonitorCapture final : public DebugOutputCapture {
public:
    MonitorCapture() {
        // Serialises the captures of all test processes on this machine.
        exclusive = CreateMutexW(nullptr, FALSE, L"MirelRdpDebugOutputCapture");
        WaitForSingleObject(exclusive, INFINITE);
        bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        mapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, BufferSize, L"DBWIN_BUFFER");
        view =
            mapping ? static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, BufferSize)) : nullptr;
        if (bufferReady && dataReady && view) {
            monitor = std::thread([this] { Serve(); });
        }
    }

    ~MonitorCapture() override {
        Finish();
        if (view) {
            UnmapViewOfFile(view);
        }
        for (HANDLE handle : {mapping, dataReady, bufferReady}) {
            if (handle) {
                CloseHandle(handle);
            }
        }
        ReleaseMutex(exclusive);
        CloseHandle(exclusive);
    }

    std::string Finish() override {
        if (monitor.joinable()) {
            // Lines of one process arrive in order, so the mark comes last.
            OutputDebugStringA(EndMark);
            monitor.join();
        }
        std::lock_guard<std::mutex> guard(lock);
        return text;
    }

private:
    void Serve() {
        const DWORD self = GetCurrentProcessId();
        for (;;) {
            SetEvent(bufferReady);
            if (WaitForSingleObject(dataReady, 60000) != WAIT_OBJECT_0) {
                return;
            }
            DWORD writer = 0;
            std::memcpy(&writer, view, sizeof writer);
            const char* line = view + sizeof writer;
            const std::string received(line, strnlen(line, BufferSize - sizeof writer));
            if (writer != self) {
                continue;
            }
            if (received == EndMark) {
                return;
            }
            std::lock_guard<std::mutex> guard(lock);
            text += received;
        }
    }

    HANDLE exclusive = nullptr;
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE mapping = nullptr;
    char* view = nullptr;
    std::thread monitor;
    // lock guards text: the monitor thread and the test thread.
    std::mutex lock;
    std::string text;
};

}  // namespace

std::unique_ptr<DebugOutputCapture> DebugOutputCapture::Start() {
    return std::make_unique<MonitorCapture>();
}

}  // namespace mirel_rdp::test_support
