#include "memory_link.h"

#include <condition_variable>

namespace demo {

class MemoryLinkPair::End final : public PacketLink {
public:
    void Connect(End& other) { peer = &other; }

    bool Send(const char* packet, int length) override { return peer->Deliver(packet, length); }

    void Start(LinkSink& newSink) override {
        std::lock_guard<std::mutex> guard(lock);
        sink = &newSink;
    }

    void Close() override {
        {
            std::unique_lock<std::mutex> guard(lock);
            closed = true;
            // A delivery in progress may wait inside RecvPacket; it ends
            // once this side's client has stopped, which is done by now.
            idle.wait(guard, [&] { return deliveries == 0; });
        }
        peer->PeerGone();
    }

private:
    // On the sending thread of the other side. Deliveries run side by side:
    // the client takes its RecvPacket calls one after the other itself.
    bool Deliver(const char* packet, int length) {
        LinkSink* target = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (closed || !sink) {
                return false;
            }
            target = sink;
            ++deliveries;
        }
        target->OnPacket(packet, length);
        std::lock_guard<std::mutex> guard(lock);
        if (--deliveries == 0) {
            idle.notify_all();
        }
        return true;
    }

    void PeerGone() {
        LinkSink* target = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            target = closed ? nullptr : sink;
        }
        if (target) {
            target->OnLinkDown("the other side has gone");
        }
    }

    End* peer = nullptr;
    // Guards sink, closed and deliveries: the other side's sending threads,
    // and this side's thread when it starts and closes the end.
    std::mutex lock;
    std::condition_variable idle;
    LinkSink* sink = nullptr;
    bool closed = false;
    int deliveries = 0;
};

MemoryLinkPair::MemoryLinkPair() {
    ends[0] = std::make_unique<End>();
    ends[1] = std::make_unique<End>();
    ends[0]->Connect(*ends[1]);
    ends[1]->Connect(*ends[0]);
}

MemoryLinkPair::~MemoryLinkPair() = default;

PacketLink& MemoryLinkPair::First() {
    return *ends[0];
}

PacketLink& MemoryLinkPair::Second() {
    return *ends[1];
}

}  // namespace demo
