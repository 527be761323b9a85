// The sample server program: what a server program for MirelRDPClientSdk
// does, in one small program. The client starts it with its standard input
// and output on pipes; it reads one message at a time and ends when its
// input ends.
//
// It is full duplex: main is the input thread and never waits for the
// output, whatever the client does with it. Everything it has to say goes
// into a queue that a writer thread drains (output_queue.h), and a shared
// folder is read on the share sender's own thread, which alone waits when
// much is queued. A server that stopped reading while its output was full
// would close a cycle through the two clients of a pair once both sides
// send at once.
//
//   mrdp-sample-server [--inbox FOLDER]
//
// Disks are names for local folders (disk_table). A shared folder is copied
// file by file to the remote server program on channel 1 (share_sender),
// which writes the copy under its inbox and reports it to its client as a
// remote disk (share_receiver). Control code 1 pings the remote server
// program (ping).
#include <cstdio>
#include <cstring>
#include <string>

#include "binary_stdio.h"
#include "disk_table.h"
#include "message.h"
#include "ping.h"
#include "pipe_io.h"
#include "share_protocol.h"
#include "share_receiver.h"
#include "share_sender.h"
#include "utf8_path.h"

using namespace sample_server;

namespace {

constexpr const char* Usage =
    "usage: mrdp-sample-server [--inbox FOLDER]\n"
    "Speaks the MirelRDPClientSdk server protocol on standard input and output; it is\n"
    "started by the client library, not by hand. Shares that the remote server program\n"
    "sends are written into FOLDER/<share name> (default: ./received), replacing an\n"
    "earlier copy of the same share.\n";

// Serves the input until it ends; answers why it ended early, if it did.
// The receiver's end removes a file left half-written, and the sender's
// thread ends, before the caller finishes the output.
std::string ServeInput(const std::filesystem::path& inbox) {
    DiskTable disks;
    ShareSender sender;
    ShareReceiver receiver(inbox);
    Pinger pinger;

    Message message;
    std::string error;
    while (!OutputBroken() && ReadMessage(message, error)) {
        if (message.channel == ShareChannel) {
            receiver.OnMessage(message);
            continue;
        }
        if (message.channel != 0) {
            continue;  // channels that this server does not use
        }
        switch (message.type) {
            case MsgCreateDisk:
                disks.OnCreateDisk(message);
                break;
            case MsgDestoryDisk:
                disks.OnDestoryDisk(message);
                break;
            case MsgDestoryDisks:
                disks.OnDestoryDisks(message);
                sender.ForgetAll();
                break;
            case MsgAddSharedDirectory:
                sender.OnAddSharedDirectory(message);
                break;
            case MsgRemoveSharedDirectory:
                sender.OnRemoveSharedDirectory(message);
                break;
            case MsgControlCode:
                pinger.OnControlCode(message);
                break;
            case MsgPeerRequest:
                pinger.OnPeerRequest(message);
                break;
            case ReplyFlag | MsgPeerRequest:
                pinger.OnPeerReply(message);
                break;
            default:
                break;  // nothing else is sent to a server program
        }
    }
    // A share on its way stops here; everything queued is still written.
    RefuseBulk();
    return error;
}

}  // namespace

int main(int argc, char** argv) {
    std::string inbox = "received";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--inbox") == 0 && i + 1 < argc) {
            inbox = argv[++i];
        } else {
            std::fputs(Usage, std::strcmp(argv[i], "--help") == 0 ? stdout : stderr);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    UseBinaryStdio();
    StartOutput();
    const std::string error = ServeInput(PathFromUtf8(inbox));
    if (!error.empty()) {
        LogText(error);
    }
    FinishOutput();
    return error.empty() ? 0 : 1;
}
