// MirelRDPClientSdk public interface.
//
// A host creates a client with IMRDPClient::createNew and its own observer,
// starts the server program with StartServer, carries the packets that the
// observer's onSendData hands out to the remote peer, feeds the peer's packets
// back in with RecvPacket, and stops and releases the client when done.
//
// Hosts are compiled against the order of the virtual operations below: never
// reorder them, never add a virtual operation in front of the last one.
#pragma once

#if defined(_WIN32)
#if defined(MIREL_RDP_BUILDING)
#define MIREL_RDP_API __declspec(dllexport)
#else
#define MIREL_RDP_API __declspec(dllimport)
#endif
#else
#define MIREL_RDP_API __attribute__((visibility("default")))
#endif

// The factory's calling convention is fixed, so that a host compiled with
// another default (MSVC's /Gv, /Gr) still asks for the name that the DLL
// exports.
#if defined(_WIN32)
#define MIREL_RDP_CALL __cdecl
#else
#define MIREL_RDP_CALL
#endif

namespace mirel_rdp {

// Implemented by the host. Calls come from the client's worker thread, its
// reader thread and, for onLog and onSendData, from the host's own threads
// inside client calls, possibly at the same time: the observer must accept
// concurrent calls. Every pointer handed over is valid only during the call;
// copy what you keep. Results are never read.
//
// Observer methods must not throw. One that does anyway is stopped where it
// leaves the observer method, written to the debugger output, and the client
// goes on as if the call had returned, whatever the host's compiler: an
// exception of g++'s runtime (mingw-w64's on Windows) is caught and
// destroyed; an MSVC C++ exception (code 0xE06D7363) is unwound through the
// host's own frames, but its exception object is never destroyed (whatever
// it holds is lost). The host's code that made the client call never sees
// the exception.
class IMRDPClientObserver {
public:
    // A server process was launched and its reader started. Worker thread.
    virtual void onStart() = 0;
    // One packet for the peer, header included (length at most 1136); carry
    // it to the peer's RecvPacket. Reader thread, or the host's thread inside
    // SendControlCode. reserved is always 0. The buffer is reused afterwards.
    virtual void onSendData(int channel, const char* packet, int length, int reserved) = 0;
    // A launched server process's run has ended. Worker thread.
    virtual void onStop() = 0;
    // The strings and results of the next six calls are the server
    // program's own, passed on unchanged: they mean what the server program
    // means by them. What mrdp-sample-server means follows "Sample:".
    //
    // The server program answered CreateDisk: the name it carried and the
    // server's result. Reader thread. Sample: 0 ok, 1 no such folder, 2 the
    // name is in use, 3 no such disk (DestoryDisk), 4 malformed request.
    virtual void afterCreateDisk(const char* name, int result) = 0;
    // The server program answered DestoryDisk; results as above. Reader
    // thread.
    virtual void afterDestoryDisk(const char* name, int result) = 0;
    // The server program announces a disk of the remote side. Reader
    // thread. Sample: on the side that receives an AddSharedDirectory of
    // the other side, the copy is complete and every file's checksum
    // matched: `name` is the share's name, `localCopy` the copy's folder on
    // this machine (<inbox>/<name>), `remoteFolder` the shared folder's path
    // on the sending machine. This call, not a log text, says that a copy
    // is complete.
    virtual void onCreateRemoteDisk(const char* name, const char* localCopy, const char* remoteFolder) = 0;
    // The server program says that a disk of the remote side is gone.
    // Reader thread. Sample: the other side called
    // RemoveSharedDirectory(name); `localCopy` is the copy's folder on this
    // machine, which stays on disk.
    virtual void onDestoryRemoteDisk(const char* name, const char* localCopy) = 0;
    // The server program answered DestoryDisks. Reader thread.
    virtual void afterDestoryDisks() = 0;
    // The server program says that the remote side's disks are all gone.
    // Reader thread. Sample: the other side called DestoryDisks.
    virtual void onDestoryRemoteDisks() = 0;
    // One log line of the library (zero-terminated, length counts the zero)
    // or one log text of the server process (length as the server gave it,
    // not necessarily zero-terminated). Whichever thread wrote it.
    virtual void onLog(const char* text, int length) = 0;

protected:
    // Not virtual: the client never destroys an observer.
    ~IMRDPClientObserver() = default;
};

// The client. Create it with createNew, destroy it with Release. Results are
// always 0: failures inside the client are reported only as log lines. No
// exception leaves any of these operations: one that fails inside (memory
// exhausted, a thread that cannot be made) ends with the line
// "[MirelRdpClient] <operation> failed: <reason>" and returns.
//
// StopServer and Release wait for threads and processes: never call them
// from DllMain or from the destructor of a static object, which run under
// the loader's lock (or, at process exit, after the other threads are gone).
class IMRDPClient {
public:
    // One packet from the peer; its size is its header's length field.
    // channel -1 takes the channel from the packet header; channels outside
    // 0 to 31 are ignored. The packet is read during the call only. Calls
    // from several threads at once are taken one after the other.
    //
    // A message is written to the server program only if its own header
    // agrees with what arrived: length equal to the delivered size, channel
    // equal to the channel it came on, and on channel 0 only the types a
    // peer's client sends (7 control code, 8 and 0x8008 for the remote
    // server program). Anything else is dropped with a log line.
    //
    // Backpressure: the bytes waiting for the server program are bounded per
    // client (32 MiB; one message of any accepted size is always taken). A
    // call from a host thread waits, before it takes its packet and holding
    // no lock, while the bound is reached, until the server program has
    // read enough or the client is stopped (then the packet is dropped with
    // a log line); so onSendData may call another client's RecvPacket
    // directly. A call on the client's own threads (from inside one of its
    // callbacks) never waits: beyond twice the bound its message is dropped
    // with a log line. Packets that come while the client is not started
    // (before StartServer, after StopServer) are dropped and counted in a
    // log line; once started, they wait for its server program, also across
    // a relaunch. So call StartServer on the receiving side before the
    // other side sends, and with two clients relayed to each other stop
    // both before releasing either: until both stops have returned, either
    // may still hand the other a packet. A server program must keep reading
    // its input while it writes, or two clients relayed to each other stop
    // for good.
    virtual void RecvPacket(int channel, const char* packet) = 0;
    // Copies the UTF-8 command line and starts the worker thread, which
    // launches the server program and relaunches it whenever it ends. asUser
    // launches it in the interactive user's session with that user's
    // identity and environment. Returns at once; while started, only logs.
    //
    // No shell sees the command line. On Linux it is split as the Microsoft
    // C runtime splits one: blanks separate, double quotes group, \" is a
    // literal quote, backslashes are literal elsewhere; single quotes, $, ~,
    // *, ; and | are ordinary characters. A program name without a slash is
    // looked up on the host's PATH. On Windows the line goes to the system
    // unchanged and the program's own runtime splits it. The program starts
    // in the host's current folder; with asUser in the user's home (Linux;
    // the root folder if it cannot be entered) or profile folder (Windows).
    // Its standard error goes nowhere: a server program logs with log texts
    // (type 11), which reach onLog.
    //
    // StartServer, StopServer and Release made by host threads are taken one
    // after the other. From inside an observer callback: StartServer and
    // Release are refused with a log line (the client's code is still below
    // the callback); StopServer only asks for the stop and returns at once,
    // and the host's next StopServer or Release waits for it.
    virtual void StartServer(const char* commandLine, bool asUser) = 0;
    // Lets the server program take what waits for it (while it reads, for 5
    // s at most), drops the rest with a log line, closes its input, waits
    // for it to end and for the worker and reader threads to finish; once
    // it returns, no callback of that run comes any more. While stopped,
    // only logs.
    virtual void StopServer() = 0;
    // Destroys the client; a started client is stopped first, and every
    // RecvPacket caller still inside is woken and waited for, with the
    // observer calls it is making. So an observer method must never wait for
    // the thread that calls Release (for a lock that thread holds across the
    // call, say): that Release would never return. The pointer is invalid
    // afterwards; the observer may be destroyed once this returns.
    virtual void Release() = 0;
    // Requests for the server program (one thread at a time, any thread,
    // also from inside observer callbacks). Strings are copied during the
    // call and reach the server program as they are; a request never waits
    // for the server program. Replies arrive later through the observer. A
    // request made once started waits for the server program to be up; one
    // made while not started is dropped with a log line.
    //
    // Asks for a disk `name` on `folder`, a folder of this machine as the
    // server program reads paths (a relative one from the folder it runs
    // in). Answered by afterCreateDisk(name, result). Sample: a disk is a
    // name for an existing folder.
    virtual int CreateDisk(const char* name, const char* folder) = 0;
    // Answered by afterDestoryDisk(name, result).
    virtual int DestoryDisk(const char* name) = 0;
    // Asks the server program to drop every disk and share; answered by
    // afterDestoryDisks. The argument is only written to the log line.
    virtual void DestoryDisks(const char* reason) = 0;
    // Sends the code to the local server program and to the peer (onSendData
    // on this thread). The peer's packet goes out while the reader thread may
    // be relaying: if a channel-0 message of 1121 bytes or more is being cut
    // into packets at that moment, the far side drops that relayed message.
    virtual void SendControlCode(unsigned char code) = 0;
    // Asks the server program to share `folder` of this machine under
    // `name` with the remote side; folder may be null, meaning the empty
    // string. No reply comes on this side. Sample: the folder's regular
    // files go to the remote server program, which writes them into
    // <inbox>/<name> on its machine (its --inbox FOLDER; by default
    // "received" in the folder it runs in) and, once all arrived intact,
    // announces the copy to its client with onCreateRemoteDisk.
    virtual int AddSharedDirectory(const char* name, const char* folder) = 0;
    // Only `name` is sent; `folder` is only logged. Sample: the other side
    // gets onDestoryRemoteDisk(name, its copy); the copy stays.
    virtual int RemoveSharedDirectory(const char* name, const char* folder) = 0;

    // Returns null, and writes "[MirelRdpClient] createNew failed: <reason>"
    // to the debugger output, when the client cannot be made (memory
    // exhausted); never throws. A null observer is accepted: log lines then
    // go to the debugger output and no other callback is made. Any thread.
    //
    // Messages of 32 KiB and more are compressed on a process-wide pool of
    // threads, started when first needed and ended when the last client is
    // released. The environment variable MIREL_RDP_COMPRESSION_THREADS
    // (1 to 64, read when the pool starts) sets its size; the default is 4,
    // or the number of cores if fewer; 1 compresses every message on the
    // sending thread alone. The sending thread compresses beside the pool
    // while it waits for a message, so one thread more than the size may be
    // busy at once. Pieces of a message that do not compress are stored as
    // they are, so the rest still compresses; a message goes out
    // uncompressed only when its whole gzip stream would be longer.
    MIREL_RDP_API static IMRDPClient* MIREL_RDP_CALL createNew(IMRDPClientObserver* observer);

protected:
    // Not virtual: destruction goes through Release.
    ~IMRDPClient() = default;
};

}  // namespace mirel_rdp
