// Arbitrary packet streams into a live client: one made by the factory, whose
// worker and reader threads run and whose server process (mrdp-fuzz-server
// --watch) reads everything the client writes to it.
//
// Input: packet records as fuzzing::NextPacketRecord reads them. After
// each packet, no channel may hold more than twice the payload that reached
// it. After the input, a well-formed message carrying a mark goes to every
// channel that the input touched; the server answers every mark it finds in
// its raw input, and each must come back. A missing answer or a channel that
// holds what was only announced ends the run as a crash.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../tests/kit/packet_cutter.h"
#include "../tests/kit/quiet_observer.h"
#include "../tests/kit/reference_gzip.h"
#include "client/mirel_rdp_client.h"
#include "fuzz_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "transport/mirel_rdp_channel.h"
#include "transport/peer_packet.h"

namespace {

using namespace mirel_rdp;

constexpr size_t MarkSize = 16;

std::string MarkText(uint32_t number) {
    char text[MarkSize + 1];
    std::snprintf(text, sizeof text, "MRDPMARK%08x", number);
    return text;
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "live_client_fuzzer: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

// Reads everything it is handed; keeps the marks that the server answered.
// Calls come from the reader, worker and fuzzing threads at once.
class MarkObserver : public kit::QuietObserver {
public:
    void onStart() override {
        std::lock_guard<std::mutex> guard(lock);
        ++starts;
        changed.notify_all();
    }
    void onSendData(int channel, const char* packet, int length, int) override {
        Read(fuzzing::Touch(packet, static_cast<size_t>(length)));
        const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
        // An answer is one pipe message of 32 bytes in one plain packet.
        constexpr int answerLength = PeerPacketHeader::Size + PipeMessageHeader::Size + MarkSize;
        if (channel != 1 || length != answerLength ||
            (wire::ReadU16(bytes + PeerPacketHeader::FlagsOffset) & FlagCompressed) != 0) {
            return;
        }
        const char* body = packet + PeerPacketHeader::Size + PipeMessageHeader::Size;
        if (std::memcmp(body, "MRDPMARK", 8) != 0) {
            return;
        }
        const uint32_t number =
            static_cast<uint32_t>(std::strtoul(std::string(body + 8, 8).c_str(), nullptr, 16));
        std::lock_guard<std::mutex> guard(lock);
        answered.insert(number);
        changed.notify_all();
    }
    void afterCreateDisk(const char* name, int) override { Read(fuzzing::TouchString(name)); }
    void afterDestoryDisk(const char* name, int) override { Read(fuzzing::TouchString(name)); }
    void onCreateRemoteDisk(const char* a, const char* b, const char* c) override {
        Read(fuzzing::TouchString(a) ^ fuzzing::TouchString(b) ^ fuzzing::TouchString(c));
    }
    void onDestoryRemoteDisk(const char* a, const char* b) override {
        Read(fuzzing::TouchString(a) ^ fuzzing::TouchString(b));
    }
    void onLog(const char* text, int length) override {
        Read(fuzzing::Touch(text, static_cast<size_t>(length)));
    }

    bool WaitForStart() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return starts > 0; });
    }
    bool WaitForMarks(uint32_t first, uint32_t end) {
        std::unique_lock<std::mutex> guard(lock);
        const bool all = changed.wait_for(guard, std::chrono::seconds(30), [&] {
            for (uint32_t number = first; number < end; ++number) {
                if (!answered.count(number)) {
                    return false;
                }
            }
            return true;
        });
        answered.erase(answered.begin(), answered.lower_bound(end));
        return all;
    }

private:
    void Read(uint32_t sum) { sink ^= sum; }

    std::atomic<uint32_t> sink{0};
    // Guards the fields below: the reader thread, the worker thread and the
    // fuzzing thread.
    std::mutex lock;
    std::condition_variable changed;
    std::set<uint32_t> answered;
    int starts = 0;
};

bool Gzip(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
    out = kit::GzipLevel9(data);
    return !out.empty();
}

class LiveClient {
public:
    LiveClient() : client(IMRDPClient::createNew(&observer)) {
        const std::string commandLine = std::string("\"") + MIREL_RDP_FUZZ_SERVER + "\" --watch";
        client->StartServer(commandLine.c_str(), false);
        if (!observer.WaitForStart()) {
            Fail("the server process was not launched");
        }
    }
    ~LiveClient() {
        client->StopServer();
        client->Release();
    }

    void Run(const uint8_t* data, size_t size) {
        MirelRdpClient& core = *static_cast<MirelRdpClient*>(client);
        // Each input starts with empty channels, so that what a channel may
        // hold is bounded by this input's packets alone.
        {
            std::lock_guard<std::mutex> guard(core.recvLock);
            for (auto& entry : core.channels) {
                entry.reset();
            }
        }
        size_t received[ChannelCount] = {};
        bool touched[ChannelCount] = {};

        size_t at = 0;
        fuzzing::PacketRecord record;
        while (fuzzing::NextPacketRecord(data, size, at, record)) {
            const int channel = record.channel;
            const std::vector<uint8_t>& packet = record.packet;
            const int32_t length = wire::ReadI32(packet.data());
            int target = channel;
            if (channel == -1) {
                target = length >= PeerPacketHeader::ChannelOffset + 2
                             ? wire::ReadU16(packet.data() + PeerPacketHeader::ChannelOffset)
                             : -1;
            }
            client->RecvPacket(channel, reinterpret_cast<const char*>(packet.data()));
            if (target < 0 || target >= ChannelCount) {
                continue;
            }
            const size_t index = static_cast<size_t>(target);
            touched[index] = true;
            if (length > PeerPacketHeader::Size) {
                received[index] += static_cast<size_t>(length - PeerPacketHeader::Size);
            }
            size_t held = 0;
            {
                std::lock_guard<std::mutex> guard(core.recvLock);
                const auto& entry = core.channels[index];
                held = entry ? entry->buffer.capacity() : 0;
            }
            if (held > 2 * received[index] + 64) {
                Fail("channel " + std::to_string(target) + " holds " + std::to_string(held) +
                     " bytes after receiving " + std::to_string(received[index]));
            }
        }

        const uint32_t first = nextMark;
        for (uint16_t channel = 0; channel < ChannelCount; ++channel) {
            if (touched[channel]) {
                SendMark(channel, nextMark++);
            }
        }
        if (!observer.WaitForMarks(first, nextMark)) {
            Fail("a well-formed message after the input was not delivered to the server process");
        }
    }

private:
    // Odd marks travel as a compressed stream in several packets, even ones
    // as one plain packet.
    void SendMark(uint16_t channel, uint32_t number) {
        const std::string mark = MarkText(number);
        std::vector<uint8_t> message(PipeMessageHeader::Size);
        wire::WriteU32(message.data(), PipeMessageHeader::Magic);
        wire::WriteU16(message.data() + PipeMessageHeader::ChannelOffset, channel);
        // A type that a peer may send on channel 0 too.
        wire::WriteU16(message.data() + PipeMessageHeader::TypeOffset, MsgPeerRequest);
        message.insert(message.end(), mark.begin(), mark.end());
        const bool compressed = number % 2 == 1;
        if (compressed) {
            for (size_t i = 0; message.size() < 4000; ++i) {
                message.push_back(static_cast<uint8_t>('a' + i % 7));
            }
        }
        wire::WriteI32(message.data() + PipeMessageHeader::LengthOffset,
                       static_cast<int32_t>(message.size()));
        std::vector<uint8_t> data = message;
        if (compressed && !Gzip(message, data)) {
            Fail("gzip failed");
        }
        for (const std::vector<uint8_t>& packet :
             kit::CutIntoPackets(channel, data, compressed ? FlagCompressed : 0)) {
            client->RecvPacket(channel, reinterpret_cast<const char*>(packet.data()));
        }
    }

    MarkObserver observer;
    IMRDPClient* client;
    uint32_t nextMark = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LiveClient live;
    live.Run(data, size);
    return 0;
}
