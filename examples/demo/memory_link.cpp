#include "memory_link.h"

namespace demo {

class MemoryLinkPair::End final : public PacketLink {
public:
    End(Inbox& own, Inbox& other) : own(own), other(other) {}
    ~End() override { Close(); }

    bool Send(const char* packet, int length) override {
        std::lock_guard<std::mutex> guard(other.lock);
        if (other.stopping) {
            return false;
        }
        other.packets.emplace_back(packet, packet + length);
        other.changed.notify_one();
        return true;
    }

    void Start(LinkSink& sink) override {
        delivery = std::thread([this, &sink] { Deliver(sink); });
    }

    void Close() override {
        {
            std::lock_guard<std::mutex> guard(own.lock);
            own.stopping = true;
            own.changed.notify_one();
        }
        if (delivery.joinable()) {
            delivery.join();
        }
        std::lock_guard<std::mutex> guard(other.lock);
        other.senderGone = true;
        other.changed.notify_one();
    }

private:
    void Deliver(LinkSink& sink) {
        std::unique_lock<std::mutex> guard(own.lock);
        for (;;) {
            own.changed.wait(guard, [&] { return own.stopping || own.senderGone || !own.packets.empty(); });
            if (own.stopping) {
                return;
            }
            if (own.packets.empty()) {
                guard.unlock();
                sink.OnLinkDown("the other side has gone");
                guard.lock();
                own.changed.wait(guard, [&] { return own.stopping; });
                return;
            }
            const std::vector<char> packet = std::move(own.packets.front());
            own.packets.pop_front();
            // Unlocked: the sink calls into the client, which may log and
            // send packets back through this pair.
            guard.unlock();
            sink.OnPacket(packet.data(), static_cast<int>(packet.size()));
            guard.lock();
        }
    }

    Inbox& own;
    Inbox& other;
    std::thread delivery;
};

MemoryLinkPair::MemoryLinkPair() {
    ends[0] = std::make_unique<End>(inboxes[0], inboxes[1]);
    ends[1] = std::make_unique<End>(inboxes[1], inboxes[0]);
}

MemoryLinkPair::~MemoryLinkPair() = default;

PacketLink& MemoryLinkPair::First() {
    return *ends[0];
}

PacketLink& MemoryLinkPair::Second() {
    return *ends[1];
}

}  // namespace demo
