// A host as an MSVC-built application is: compiled by clang for
// x86_64-pc-windows-msvc against the library's own header, linked by
// lld-link against the DLL's import library, with no C runtime of its own
// (no Windows SDK or MSVC libraries here): its entry point is HostEntry, and
// what it needs of the system is declared below and imported from
// kernel32.dll and msvcrt.dll through import libraries made from our .def
// files. It calls every operation of the client, sees every observer call,
// makes an allocation inside the library fail (through the DLL's import of
// malloc, see HookLibraryMalloc), and throws an MSVC C++
// exception from its observer. Exit code 0 when all held; each failure is a
// line "FAIL: ..." on standard output.
//
//   msvc_host.exe SERVER-PROGRAM
#include "mirel_rdp/IMRDPClient.h"

extern "C" {
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) void* __stdcall CreateEventW(void* attributes, int manualReset, int initialState,
                                                   const wchar_t* name);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) const char* __stdcall GetCommandLineA();
__declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, unsigned long long size);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* memory);
__declspec(dllimport) int __stdcall SetEvent(void* event);
__declspec(dllimport) int __stdcall VirtualProtect(void* address, unsigned long long size,
                                                   unsigned long protection, unsigned long* previous);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size,
                                              unsigned long* written, void* overlapped);
}

// The type descriptors of thrown classes point at type_info's virtual
// table, which MSVC's static runtime would give; the table's content is
// never read by the exception machinery, which compares names.
void* typeInfoTable[2] = {};
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=?typeInfoTable@@3PAPEAXA")

namespace {

constexpr unsigned long StdOutput = static_cast<unsigned long>(-11);
constexpr unsigned long PageReadWrite = 0x04;
constexpr unsigned long WaitMs = 60000;

unsigned failures = 0;

unsigned long Length(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

void Say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(StdOutput), text, Length(text), &written, nullptr);
}

void Check(bool holds, const char* what) {
    if (!holds) {
        ++failures;
        Say("FAIL: ");
        Say(what);
        Say("\n");
    }
}

bool Contains(const char* text, int length, const char* part) {
    const int partLength = static_cast<int>(Length(part));
    for (int at = 0; at + partLength <= length; ++at) {
        int same = 0;
        while (same < partLength && text[at + same] == part[same]) {
            ++same;
        }
        if (same == partLength) {
            return true;
        }
    }
    return false;
}

// What the observer has seen, one bit per kind; any thread sets bits.
enum Seen : unsigned {
    SeenStart = 1u << 0,
    SeenRelayedData = 1u << 1,
    SeenControlCodeData = 1u << 2,
    SeenStop = 1u << 3,
    SeenAfterCreateDisk = 1u << 4,
    SeenAfterDestoryDisk = 1u << 5,
    SeenCreateRemoteDisk = 1u << 6,
    SeenDestoryRemoteDisk = 1u << 7,
    SeenAfterDestoryDisks = 1u << 8,
    SeenDestoryRemoteDisks = 1u << 9,
    SeenLog = 1u << 10,
    SeenOutOfMemoryLine = 1u << 11,
    SeenRefusedLine = 1u << 12,
};

struct Thrown {
    int code;
};

class Observer final : public mirel_rdp::IMRDPClientObserver {
public:
    Observer() : changed(CreateEventW(nullptr, 0, 0, nullptr)) {}

    // Until every bit of `wanted` has been seen, or a minute has passed.
    bool WaitFor(unsigned wanted) {
        for (;;) {
            if ((__atomic_load_n(&seen, __ATOMIC_SEQ_CST) & wanted) == wanted) {
                return true;
            }
            if (WaitForSingleObject(changed, WaitMs) != 0) {
                return (__atomic_load_n(&seen, __ATOMIC_SEQ_CST) & wanted) == wanted;
            }
        }
    }
    bool Saw(unsigned bits) { return (__atomic_load_n(&seen, __ATOMIC_SEQ_CST) & bits) == bits; }
    void Forget(unsigned bits) { __atomic_fetch_and(&seen, ~bits, __ATOMIC_SEQ_CST); }

    void onStart() override { Mark(SeenStart); }
    void onSendData(int channel, const char*, int length, int reserved) override {
        Check(length > 16 && length <= 1136 && reserved == 0, "onSendData's length and reserved");
        Mark(channel == 0 ? SeenControlCodeData : SeenRelayedData);
    }
    void onStop() override { Mark(SeenStop); }
    void afterCreateDisk(const char* name, int result) override {
        Check(name[0] == 'c' && result == 5, "afterCreateDisk's arguments");
        Mark(SeenAfterCreateDisk);
    }
    void afterDestoryDisk(const char* name, int result) override {
        Check(name[0] == 'd' && result == 6, "afterDestoryDisk's arguments");
        Mark(SeenAfterDestoryDisk);
    }
    void onCreateRemoteDisk(const char* first, const char* second, const char* third) override {
        Check(first[0] == 'x' && second[0] == 'y' && third[0] == 'z', "onCreateRemoteDisk's arguments");
        Mark(SeenCreateRemoteDisk);
    }
    void onDestoryRemoteDisk(const char* first, const char* second) override {
        Check(first[0] == 'u' && second[0] == 'v', "onDestoryRemoteDisk's arguments");
        Mark(SeenDestoryRemoteDisk);
    }
    void afterDestoryDisks() override { Mark(SeenAfterDestoryDisks); }
    void onDestoryRemoteDisks() override { Mark(SeenDestoryRemoteDisks); }
    void onLog(const char* text, int length) override {
        unsigned bits = SeenLog;
        if (Contains(text, length, "[MirelRdpClient] AddSharedDirectory failed: out of memory")) {
            bits |= SeenOutOfMemoryLine;
        }
        if (Contains(text, length, "refused inside an observer callback")) {
            bits |= SeenRefusedLine;
        }
        Mark(bits);
        if (__atomic_exchange_n(&throwOnce, false, __ATOMIC_SEQ_CST)) {
            throw Thrown{7};
        }
    }

    // Set by the host; the next onLog throws.
    bool throwOnce = false;

private:
    void Mark(unsigned bits) {
        __atomic_fetch_or(&seen, bits, __ATOMIC_SEQ_CST);
        SetEvent(changed);
    }

    unsigned seen = 0;
    void* const changed;
};

// A byte string of our own: the host has no standard library.
class Bytes {
public:
    void Byte(unsigned value) { data[size++] = static_cast<unsigned char>(value); }
    void U16(unsigned value) {
        Byte(value & 0xFF);
        Byte(value >> 8);
    }
    void U32(unsigned value) {
        U16(value & 0xFFFF);
        U16(value >> 16);
    }
    void Text(const char* text) {
        for (unsigned long i = 0; i <= Length(text); ++i) {
            Byte(static_cast<unsigned char>(text[i]));
        }
    }
    void ZerosUpTo(unsigned long at) {
        while (size < at) {
            Byte(0);
        }
    }
    // A pipe message's header at `start`, its length counted up to now.
    void PipeHeader(unsigned long start, unsigned channel, unsigned type) {
        const unsigned long end = size;
        size = start;
        U32(0x4C54434D);
        U32(static_cast<unsigned>(end - start));
        U16(channel);
        U16(type);
        U32(0);
        size = end;
    }

    unsigned char data[4096] = {};
    unsigned long size = 0;
};

// Channel-0 messages as a server program writes them: the replies and
// notifications that make every other observer call.
void ServerMessages(Bytes& out) {
    struct Strings {
        unsigned type;
        const char* texts[3];
        unsigned fields[3];
        int result;
    };
    const Strings messages[] = {
        {0x8001, {"c", nullptr, nullptr}, {20, 0, 0}, 5},
        {0x8002, {"d", nullptr, nullptr}, {20, 0, 0}, 6},
        {3, {"x", "y", "z"}, {16, 20, 24}, -1},
        {4, {"u", "v", nullptr}, {16, 24, 0}, -1},
    };
    for (const Strings& message : messages) {
        const unsigned long start = out.size;
        out.ZerosUpTo(start + 32);
        unsigned offset = 0;
        for (int i = 0; i < 3 && message.texts[i] != nullptr; ++i) {
            const unsigned long end = out.size;
            out.size = start + message.fields[i];
            out.U32(offset);
            out.size = end;
            out.Text(message.texts[i]);
            offset += Length(message.texts[i]) + 1;
        }
        if (message.result >= 0) {
            const unsigned long end = out.size;
            out.size = start + 16;
            out.U32(static_cast<unsigned>(message.result));
            out.size = end;
        }
        out.PipeHeader(start, 0, message.type);
    }
    const unsigned bare[] = {0x8005, 6};
    for (unsigned type : bare) {
        const unsigned long start = out.size;
        out.ZerosUpTo(start + 16);
        out.PipeHeader(start, 0, type);
    }
}

void AppendText(char* line, unsigned long& at, const char* text) {
    for (unsigned long i = 0; text[i] != '\0'; ++i) {
        line[at++] = text[i];
    }
    line[at] = '\0';
}

// The server program (this program's argument) with --echo, writing the
// messages above first.
void ServerCommandLine(char* line) {
    const char* arguments = GetCommandLineA();
    bool quoted = false;
    while (*arguments != '\0' && (quoted || (*arguments != ' ' && *arguments != '\t'))) {
        quoted = *arguments == '"' ? !quoted : quoted;
        ++arguments;
    }
    while (*arguments == ' ' || *arguments == '\t') {
        ++arguments;
    }
    unsigned long at = 0;
    line[0] = '\0';
    AppendText(line, at, arguments);
    AppendText(line, at, " --echo --write-at-start ");
    static Bytes messages;
    ServerMessages(messages);
    const char digits[] = "0123456789abcdef";
    for (unsigned long i = 0; i < messages.size; ++i) {
        line[at++] = digits[messages.data[i] >> 4];
        line[at++] = digits[messages.data[i] & 0xF];
    }
    line[at] = '\0';
}

// One peer packet that carries a whole small message for channel 1.
void RelayedPacket(Bytes& packet) {
    packet.ZerosUpTo(16);
    const unsigned long start = packet.size;
    packet.ZerosUpTo(start + 16);
    packet.Text("ping");
    packet.PipeHeader(start, 1, 0);
    const unsigned long end = packet.size;
    packet.size = 0;
    packet.U32(static_cast<unsigned>(end));
    packet.U16(1);
    packet.U16(3);  // the first and the last packet of its message
    packet.U32(0);
    packet.U32(1);
    packet.size = end;
}

// The library's allocations go through msvcrt.dll's malloc, reached through
// the DLL's import address table. The host points that entry at its own
// allocator, which refuses every block of 32 MiB or more while armed, as an
// exhausted heap refuses it: the library's own code sees a real null from
// malloc and makes of it what it makes of running out of memory.
using Malloc = void* (*)(unsigned long long size);
Malloc systemMalloc = nullptr;
bool refuseLarge = false;

void* HostMalloc(unsigned long long size) {
    if (refuseLarge && size >= (32ull << 20)) {
        return nullptr;
    }
    return systemMalloc(size);
}

unsigned ReadU32(const unsigned char* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<unsigned>(at[3]) << 24);
}

bool SameName(const char* name, const char* wanted) {
    for (;; ++name, ++wanted) {
        const char a = (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name + 32) : *name;
        if (a != *wanted) {
            return false;
        }
        if (a == '\0') {
            return true;
        }
    }
}

// PE32+: the NT headers at e_lfanew, the optional header after the 4-byte
// signature and the 20-byte file header, the import directory (entry 1)
// 112 bytes into it; each import descriptor is 20 bytes, its name at 12, its
// name table at 0 and its address table at 16; thunks are 8 bytes, a name
// entry's name after its 2-byte hint.
bool HookLibraryMalloc() {
    auto* base = static_cast<unsigned char*>(GetModuleHandleW(L"MirelRDPClientSdk.dll"));
    if (base == nullptr) {
        return false;
    }
    const unsigned char* optional = base + ReadU32(base + 0x3C) + 4 + 20;
    for (const unsigned char* descriptor = base + ReadU32(optional + 112 + 8); ReadU32(descriptor + 12) != 0;
         descriptor += 20) {
        if (!SameName(reinterpret_cast<const char*>(base + ReadU32(descriptor + 12)), "msvcrt.dll")) {
            continue;
        }
        auto* names = reinterpret_cast<const unsigned long long*>(base + ReadU32(descriptor));
        auto* addresses = reinterpret_cast<void**>(base + ReadU32(descriptor + 16));
        for (int i = 0; names[i] != 0; ++i) {
            if ((names[i] >> 63) != 0 ||
                !SameName(reinterpret_cast<const char*>(base + static_cast<unsigned>(names[i]) + 2),
                          "malloc")) {
                continue;
            }
            unsigned long previous = 0;
            if (!VirtualProtect(&addresses[i], sizeof(void*), PageReadWrite, &previous)) {
                return false;
            }
            systemMalloc = reinterpret_cast<Malloc>(addresses[i]);
            addresses[i] = reinterpret_cast<void*>(&HostMalloc);
            VirtualProtect(&addresses[i], sizeof(void*), previous, &previous);
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" void HostEntry() {
    Observer observer;
    mirel_rdp::IMRDPClient* client = mirel_rdp::IMRDPClient::createNew(&observer);
    Check(client != nullptr, "createNew gave a client");
    if (client == nullptr) {
        ExitProcess(1);
    }

    static char commandLine[16384];
    ServerCommandLine(commandLine);
    client->StartServer(commandLine, false);
    Check(observer.WaitFor(SeenStart | SeenAfterCreateDisk | SeenAfterDestoryDisk | SeenCreateRemoteDisk |
                           SeenDestoryRemoteDisk | SeenAfterDestoryDisks | SeenDestoryRemoteDisks),
          "onStart and the six calls of the server's replies and notifications");

    static Bytes packet;
    RelayedPacket(packet);
    client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data));
    Check(observer.WaitFor(SeenRelayedData),
          "the server's echo of a relayed message came back to onSendData");

    Check(client->CreateDisk("first", "second") == 0, "CreateDisk answers 0");
    Check(client->DestoryDisk("name") == 0, "DestoryDisk answers 0");
    client->DestoryDisks("reason");
    client->SendControlCode(3);
    Check(observer.Saw(SeenControlCodeData), "SendControlCode's packet went to onSendData on this thread");
    Check(client->AddSharedDirectory("name", nullptr) == 0, "AddSharedDirectory answers 0");
    Check(client->RemoveSharedDirectory("name", "path") == 0, "RemoveSharedDirectory answers 0");
    client->StopServer();
    Check(observer.Saw(SeenStop), "StopServer brought onStop before it returned");
    Check(observer.Saw(SeenLog), "onLog");

    // 64 MiB: under the largest message the library takes, so that only the
    // refused allocation of the request's message stops it.
    constexpr unsigned long long NameSize = 64ull << 20;
    char* name = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, NameSize + 1));
    Check(name != nullptr, "the large name was allocated");
    Check(HookLibraryMalloc(), "the library's malloc import was found");
    if (name != nullptr && systemMalloc != nullptr) {
        for (unsigned long long i = 0; i < NameSize; ++i) {
            name[i] = 'n';
        }
        name[NameSize] = '\0';
        refuseLarge = true;
        const int result = client->AddSharedDirectory(name, "path");
        refuseLarge = false;
        HeapFree(GetProcessHeap(), 0, name);
        Check(result == 0, "AddSharedDirectory out of memory answers 0");
        Check(observer.Saw(SeenOutOfMemoryLine), "AddSharedDirectory out of memory is a log line");
    }

    // The throw leaves onLog inside the client's call and stops at its door:
    // the host's catch never runs, and the client is still whole, so the
    // lifecycle calls on this thread are not refused.
    bool caught = false;
    observer.throwOnce = true;
    try {
        client->DestoryDisks("throwing");
    } catch (const Thrown&) {
        caught = true;
    }
    Check(!observer.throwOnce, "the observer threw");
    Check(!caught, "the observer's exception did not reach the host's call");
    observer.Forget(SeenStart | SeenStop);
    client->StartServer(commandLine, false);
    Check(observer.WaitFor(SeenStart), "a new run started after the throw");
    client->StopServer();
    Check(observer.Saw(SeenStop), "and it stopped");
    client->Release();
    Check(!observer.Saw(SeenRefusedLine), "no lifecycle call was refused after the throw");

    Say(failures == 0 ? "msvc_host: all checks held\n" : "msvc_host: some checks failed\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
