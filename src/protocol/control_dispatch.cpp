/*
 * Handles one control message from the pipe: the sign of its first checked word sends it to the
 * replies or to the notifications, and its type then picks the action. Most actions read offsets
 * from fixed places in the message, resolve them to text through the view and call the client's
 * observer; peer requests and their replies are passed on whole instead. A field or string that
 * fails its check is logged and ends the handling before the observer is called.
 */
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "client/log.h"
#include "client/mirel_rdp_client.h"
#include "protocol/control_message_view.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp {
namespace {

// Made on the stack for a single message. It holds a reference to the client and a span over bytes
// it does not own, so it must not outlive the call that made it.
class ControlDispatch {
public:
    ControlDispatch(MirelRdpClient& client, std::span<const uint8_t> message, uint16_t type)
        : client(client), message(message), view(message), type(type) {}

    void Reply() {
        switch (type) {
            // The type is compared as the full 16-bit value, so each reply case has to include the
            // flag.
            case MsgReplyFlag | MsgCreateDisk: {
                DiskReplyFields reply;
                if (!ReadDiskReply(reply)) {
                    return;
                }
                LogPrintf("[MirelRdpClient]  afterCreateDisk %s, %x\n", reply.name,
                          static_cast<unsigned>(reply.result));
                client.CallObserver(
                    [&](IMRDPClientObserver& target) { target.afterCreateDisk(reply.name, reply.result); });
                return;
            }
            case MsgReplyFlag | MsgDestoryDisk: {
                DiskReplyFields reply;
                if (!ReadDiskReply(reply)) {
                    return;
                }
                LogPrintf("[MirelRdpClient]  afterDestoryDisk %s, %x\n", reply.name,
                          static_cast<unsigned>(reply.result));
                client.CallObserver(
                    [&](IMRDPClientObserver& target) { target.afterDestoryDisk(reply.name, reply.result); });
                return;
            }
            case MsgReplyFlag | MsgDestoryDisks:
                LogPrintf("[MirelRdpClient]  afterDestoryDisks  \n");
                client.CallObserver([&](IMRDPClientObserver& target) { target.afterDestoryDisks(); });
                return;
            case MsgReplyFlag | MsgPeerRequest:
                return Relay();
            // An unknown type is dropped without a log line.
            default:
                return;
        }
    }

    void Notification() {
        switch (type) {
            case MsgCreateRemoteDisk:
                return CreateRemoteDisk();
            case MsgDestoryRemoteDisk:
                return DestoryRemoteDisk();
            case MsgDestoryRemoteDisks:
                LogPrintf("[MirelRdpClient]  onDestoryRemoteDisks \n");
                client.CallObserver([&](IMRDPClientObserver& target) { target.onDestoryRemoteDisks(); });
                return;
            case MsgPeerRequest:
                return Relay();
            case MsgServerLog:
                return ServerLog();
            default:
                return;
        }
    }

private:
    // The name stays null until ReadDiskReply succeeds, so use it only after a true result.
    struct DiskReplyFields {
        int32_t result = 0;
        const char* name = nullptr;
    };

    // The fields must be read first, since the offset of the name comes from them. Whichever step
    // fails has already logged the reason, so callers simply return.
    bool ReadDiskReply(DiskReplyFields& reply) {
        int32_t nameOffset = 0;
        return Fields({{16, &reply.result}, {20, &nameOffset}}) && AreaString(nameOffset, reply.name);
    }

    void CreateRemoteDisk() {
        int32_t offsets[3] = {};
        if (!Fields({{16, &offsets[0]}, {20, &offsets[1]}, {24, &offsets[2]}})) {
            return;
        }
        const char* strings[3] = {};
        // All three strings are resolved before the observer is called, so one bad offset drops
        // the whole message rather than passing on a partial set.
        for (int i = 0; i < 3; ++i) {
            if (!AreaString(offsets[i], strings[i])) {
                return;
            }
        }
        // The second string goes to the observer but is left out of the log.
        LogPrintf("[MirelRdpClient]  onCreateRemoteDisk %s, %s\n", strings[0], strings[2]);
        client.CallObserver([&](IMRDPClientObserver& target) {
            target.onCreateRemoteDisk(strings[0], strings[1], strings[2]);
        });
    }

    // The field at 20 names a string too, but it is not part of the call.
    void DestoryRemoteDisk() {
        int32_t offsets[2] = {};
        if (!Fields({{16, &offsets[0]}, {24, &offsets[1]}})) {
            return;
        }
        const char* strings[2] = {};
        for (int i = 0; i < 2; ++i) {
            if (!AreaString(offsets[i], strings[i])) {
                return;
            }
        }
        LogPrintf("[MirelRdpClient]  onDestoryRemoteDisk %s, %s\n", strings[0], strings[1]);
        client.CallObserver(
            [&](IMRDPClientObserver& target) { target.onDestoryRemoteDisk(strings[0], strings[1]); });
    }

    // The server's text is passed on as it is: no prefix, no tag, its own
    // length, and not necessarily zero-terminated.
    void ServerLog() {
        int32_t start = 0;
        int32_t end = 0;
        if (!Fields({{20, &start}, {24, &end}})) {
            return;
        }
        const uint8_t* text = nullptr;
        if (!view.Text(ServerLogTextArea, start, end, text)) {
            LogPrintf("[MirelRdpClient] control message %x, bad text %d-%d\n", type, start, end);
            return;
        }
        // Computed only once the view has accepted the pair. Example: start 4 and end 10 give a
        // length of 6.
        const int32_t length = end - start;
        // A true result ends the work here; the debugger output below is only the fallback for
        // when CallObserver returns false.
        if (client.CallObserver([&](IMRDPClientObserver& target) {
                target.onLog(reinterpret_cast<const char*>(text), length);
            })) {
            return;
        }
        // The debugger output wants a zero byte, which the text need not have
        // within its length. The copy is made on the reader thread, where
        // running out of memory must cost only this text.
        try {
            const std::string copy(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
            WriteDebugOutput(copy.c_str());
        } catch (const std::bad_alloc&) {
            LogPrintf("[MirelRdpClient] control message %x, out of memory %d\n", type, length);
        }
    }

    // Passes on the message from its first byte, header included, without reading any of its
    // fields.
    void Relay() { client.SendToPeer(message.data(), static_cast<int32_t>(message.size())); }

    // Pairs a byte position, counted from the start of the message, with the caller's variable
    // that receives the value.
    struct FieldRead {
        size_t at;
        int32_t* value;
    };

    // Reads in list order and stops at the first field that does not fit. Variables for earlier
    // fields may already be written by then, so callers use none of them after a false result.
    bool Fields(std::initializer_list<FieldRead> fields) {
        for (const FieldRead& field : fields) {
            if (!view.Field(field.at, *field.value)) {
                LogPrintf("[MirelRdpClient] control message %x, too short %d\n", type,
                          static_cast<int>(view.Size()));
                return false;
            }
        }
        return true;
    }

    // Resolves an offset taken from the message against the string area. The offset is the
    // sender's, so the text may be used only after a true result.
    bool AreaString(int32_t offset, const char*& text) {
        if (view.String(StringAreaOffset, offset, text)) {
            return true;
        }
        LogPrintf("[MirelRdpClient] control message %x, bad string %d\n", type, offset);
        return false;
    }

    MirelRdpClient& client;
    std::span<const uint8_t> message;
    ControlMessageView view;
    const uint16_t type;
};

}  // namespace

void MirelRdpClient::OnControlMessage(std::span<const uint8_t> message) {
    ControlMessageView view(message);
    int32_t typeWord = 0;
    // This check has to come before the type is read below: ReadU16 does no bounds check itself,
    // and the word read here covers the type's two bytes as well.
    if (!view.Field(PipeMessageHeader::ChannelOffset, typeWord)) {
        LogPrintf("[MirelRdpClient] control message, too short %d\n", static_cast<int>(message.size()));
        return;
    }
    // Bit 15 of the type is the sign bit of the word that holds channel and
    // type: a negative word is a reply.
    ControlDispatch dispatch(*this, message, wire::ReadU16(message.data() + PipeMessageHeader::TypeOffset));
    // Example: with channel 0, type 0x8001 makes the word 0x80010000, which is negative and goes
    // to Reply, while type 0x0001 makes 0x00010000 and goes to Notification.
    if (typeWord < 0) {
        dispatch.Reply();
    } else {
        dispatch.Notification();
    }
}

}  // namespace mirel_rdp
