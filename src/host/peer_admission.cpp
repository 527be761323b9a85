// Whether a packet from the peer is taken now. A host thread waits here,
// before the packet is taken and with recvLock let go, while the server
// program's queue is at its bound: so the peer's pace follows the server's
// without a thread of ours ever waiting on itself. The client's own threads
// never wait (the worker they would wait for may be waiting for them).

#include <mutex>

#include "client/calling_thread.h"
#include "client/log.h"
#include "client/mirel_rdp_client_window.h"

namespace mirel_rdp {

bool MirelRdpClientWindow::AdmitPeerPacket(std::unique_lock<std::mutex>& recvGuard, int channel,
                                           int32_t packetLength) {
    if (!running) {
        CountPacketWhileDown(packetLength);
        return false;
    }
    if (calling_thread::IsThreadOf(this)) {
        return true;
    }
    while (inputQueue.AtBound()) {
        recvGuard.unlock();
        // What is said while the lock is let go goes out at once.
        const HeldLines::Pause linesGoOut;
        const bool room = inputQueue.WaitForRoom([](size_t queued, int seconds) {
            LogPrintf(
                "[MirelRdpClientWindow] RecvPacket waited %d s for room: the server program took nothing "
                "of the %llu bytes waiting for it (a server program must keep reading its input while it "
                "writes)\n",
                seconds, static_cast<unsigned long long>(queued));
        });
        recvGuard.lock();
        if (!room) {
            repeatedLines.Log(
                "[MirelRdpClientWindow] stopped while waiting for room, packet dropped (channel %d, "
                "%d bytes)\n",
                channel, packetLength);
            return false;
        }
    }
    return true;
}

void MirelRdpClientWindow::CountPacketWhileDown(int32_t length) {
    if (packetsWhileDown.fetch_add(1) == 0) {
        LogPrintf(
            "[MirelRdpClientWindow] packets from the peer arrive while no server program is up; they are "
            "dropped and counted\n");
    }
    bytesWhileDown.fetch_add(length > 0 ? static_cast<uint64_t>(length) : 0);
}

void MirelRdpClientWindow::ReportPacketsWhileDown() {
    const uint64_t packets = packetsWhileDown.exchange(0);
    const uint64_t bytes = bytesWhileDown.exchange(0);
    if (packets != 0) {
        LogPrintf(
            "[MirelRdpClientWindow] %llu packets (%llu bytes) from the peer arrived while no server program "
            "was up and were dropped\n",
            static_cast<unsigned long long>(packets), static_cast<unsigned long long>(bytes));
    }
}

}  // namespace mirel_rdp
