// A scriptable server program for the tests. It reads pipe messages from its
// standard input until end of file and ends then, as every server program
// must. Options:
//   --record PATH  append every message read to PATH, and "EOF" at the end
//   --echo         write every message read on a channel other than 0 back
//   --write-at-start HEX  write these raw bytes to standard output first
//   --record-each PREFIX  record as --record does, into PREFIX.N, N being
//                  the first number whose file does not exist yet, so that
//                  the runs of one client (one at a time) get a file each
//   --exit-at-start  end at once, before reading anything
//   --exit-at-first-start PATH  the same, but only while PATH does not
//                  exist; it is made first, so the next launch runs normally
//   --hold-output RELEASE MARKER  lock MARKER.lock for life, make
//                  MARKER.held, keep standard output open without writing
//                  or reading until RELEASE exists (at most 120 s), then make
//                  MARKER.ended and end; what the hold-output command starts
//   --watch        read the input as raw bytes, never as messages, and run
//                  no scripts; for every "MRDPMARK" followed by 8 hex digits
//                  in it, reply on channel 1 with those 16 bytes. A peer that
//                  sends garbage cannot make this server lose its place.
// A message on channel 0 of type ScriptType carries lines of commands:
//   write HEX                 these raw bytes to standard output
//   pause MS                  sleep, reading no input meanwhile
//   send CHANNEL LENGTH TYPE  a message with a patterned body
//   report CHANNEL TEXT       a message whose body is TEXT
//   args CHANNEL              a message whose body is argv[1..], each + '\0'
//   env CHANNEL NAME          body "=" + value, or "unset"
//   grep CHANNEL PATH PREFIX  body: the lines of PATH starting with PREFIX
//   listfd CHANNEL            body: "N target\n" per entry of /proc/self/fd
//   close-input PATH          close standard input, then end once PATH exists
//   hold PATH                 read no more input until PATH exists
//   hold-output RELEASE MARKER  start a copy of this program with
//                             --hold-output RELEASE MARKER that shares
//                             standard output and has no input, and go on
//                             once it has made MARKER.held
//   flood                     write zeros until a write fails, then end
//   exit CODE                 end at once
// Replies carry type ReplyType. Any failed write to standard output ends it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "../kit/test_server_messages.h"
#include "test_server_program_platform.h"

namespace {

using mirel_rdp::kit::ReplyType;
using mirel_rdp::kit::ScriptType;

std::vector<std::string> arguments;
std::FILE* record = nullptr;
bool echo = false;

uint32_t ReadU32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void PutU32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void PutU16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void WriteOut(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        std::exit(3);
    }
}

std::string Message(uint16_t channel, uint16_t type, const std::string& body) {
    std::string message = "MCTL";
    PutU32(message, static_cast<uint32_t>(16 + body.size()));
    PutU16(message, channel);
    PutU16(message, type);
    PutU32(message, 0);
    return message + body;
}

void Reply(int channel, const std::string& body) {
    WriteOut(Message(static_cast<uint16_t>(channel), ReplyType, body));
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// At most two minutes, so that a test that never makes the file cannot
// leave this program behind.
void WaitForFile(const std::string& path) {
    std::error_code ignored;
    for (int waited = 0; waited < 120000 && !std::filesystem::exists(path, ignored); waited += 10) {
        Pause(10);
    }
}

void MakeFile(const std::string& path) {
    if (std::FILE* made = std::fopen(path.c_str(), "wb")) {
        std::fclose(made);
    }
}

// The child that a server leaves behind holding its output, as a shell's
// background job does; the server's end is not delayed by it.
void StartOutputHolder(const std::string& release, const std::string& marker) {
    std::fflush(stdout);
    StartHoldingCopy(release, marker);
    WaitForFile(marker + ".held");
}

std::string Rest(std::istringstream& fields) {
    std::string rest;
    std::getline(fields, rest);
    if (!rest.empty() && rest[0] == ' ') {
        rest.erase(0, 1);
    }
    return rest;
}

void RunCommand(const std::string& line) {
    std::istringstream fields(line);
    std::string command;
    fields >> command;
    int channel = 0;
    if (command == "write") {
        std::string hex;
        fields >> hex;
        WriteOut(FromHex(hex));
    } else if (command == "pause") {
        int milliseconds = 0;
        fields >> milliseconds;
        Pause(milliseconds);
    } else if (command == "send") {
        uint32_t length = 0;
        unsigned type = 0;
        fields >> channel >> length >> type;
        std::string body;
        for (uint32_t i = 16; i < length; ++i) {
            body.push_back(static_cast<char>((i * 7 + static_cast<uint32_t>(channel)) & 0xFF));
        }
        WriteOut(Message(static_cast<uint16_t>(channel), static_cast<uint16_t>(type), body));
    } else if (command == "report") {
        fields >> channel;
        Reply(channel, Rest(fields));
    } else if (command == "args") {
        fields >> channel;
        std::string body;
        for (size_t i = 1; i < arguments.size(); ++i) {
            body += arguments[i];
            body.push_back('\0');
        }
        Reply(channel, body);
    } else if (command == "env") {
        std::string name;
        fields >> channel >> name;
        const char* value = std::getenv(name.c_str());
        Reply(channel, value != nullptr ? std::string("=") + value : std::string("unset"));
    } else if (command == "grep") {
        std::string path;
        std::string prefix;
        fields >> channel >> path >> prefix;
        std::ifstream file(path);
        std::string body;
        std::string text;
        while (std::getline(file, text)) {
            if (text.rfind(prefix, 0) == 0) {
                body += text + "\n";
            }
        }
        Reply(channel, body);
    } else if (command == "listfd") {
        fields >> channel;
        std::string body;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::error_code linkError;
            body += entry.path().filename().string() + " " +
                    std::filesystem::read_symlink(entry.path(), linkError).string() + "\n";
        }
        Reply(channel, body);
    } else if (command == "close-input") {
        const std::string path = Rest(fields);
        std::fclose(stdin);
        Reply(1, "input closed");
        WaitForFile(path);
        std::exit(0);
    } else if (command == "hold") {
        WaitForFile(Rest(fields));
    } else if (command == "hold-output") {
        std::string release;
        std::string marker;
        fields >> release >> marker;
        StartOutputHolder(release, marker);
    } else if (command == "flood") {
        const std::string zeros(65536, '\0');
        for (;;) {
            WriteOut(zeros);
        }
    } else if (command == "exit") {
        int code = 0;
        fields >> code;
        std::exit(code);
    }
}

std::string FirstFreePath(const std::string& prefix) {
    std::error_code ignored;
    for (int n = 0;; ++n) {
        const std::string path = prefix + "." + std::to_string(n);
        if (!std::filesystem::exists(path, ignored)) {
            return path;
        }
    }
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Byte by byte: getc returns what one read of the pipe brought, so a mark is
// answered as soon as it has arrived, whatever follows it.
void WatchForMarks() {
    const std::string mark = "MRDPMARK";
    constexpr size_t markSize = 16;
    std::string window;
    for (int c = std::getc(stdin); c != EOF; c = std::getc(stdin)) {
        window.push_back(static_cast<char>(c));
        if (window.size() > markSize) {
            window.erase(0, 1);
        }
        if (window.size() == markSize && window.compare(0, mark.size(), mark) == 0) {
            bool digits = true;
            for (size_t i = mark.size(); i < markSize; ++i) {
                digits = digits && IsHexDigit(window[i]);
            }
            if (digits) {
                Reply(1, window);
            }
        }
    }
}

bool ReadExactly(unsigned char* into, size_t size) {
    return std::fread(into, 1, size, stdin) == size;
}

}  // namespace

int main(int argc, char** argv) {
    UseBinaryStandardStreams();
    arguments = ArgumentsAsUtf8(argc, argv);
    bool watch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--record" && i + 1 < argc) {
            record = std::fopen(argv[++i], "ab");
        } else if (option == "--record-each" && i + 1 < argc) {
            record = std::fopen(FirstFreePath(argv[++i]).c_str(), "wb");
        } else if (option == "--write-at-start" && i + 1 < argc) {
            WriteOut(FromHex(argv[++i]));
        } else if (option == "--echo") {
            echo = true;
        } else if (option == "--exit-at-start") {
            return 0;
        } else if (option == "--exit-at-first-start" && i + 1 < argc) {
            const std::string path = argv[++i];
            std::error_code ignored;
            if (!std::filesystem::exists(path, ignored)) {
                MakeFile(path);
                return 0;
            }
        } else if (option == "--hold-output" && i + 2 < argc) {
            const std::string marker = argv[i + 2];
            LockFileForLife(marker + ".lock");
            MakeFile(marker + ".held");
            WaitForFile(argv[i + 1]);
            MakeFile(marker + ".ended");
            return 0;
        } else if (option == "--watch") {
            watch = true;
        }
    }
    if (watch) {
        WatchForMarks();
        return 0;
    }

    for (;;) {
        unsigned char header[16];
        if (!ReadExactly(header, sizeof header)) {
            break;
        }
        const uint32_t length = ReadU32(header + 4);
        const uint16_t channel = static_cast<uint16_t>(header[8] | (header[9] << 8));
        const uint16_t type = static_cast<uint16_t>(header[10] | (header[11] << 8));
        std::string message(reinterpret_cast<const char*>(header), sizeof header);
        if (length > 16) {
            std::string body(length - 16, '\0');
            if (!ReadExactly(reinterpret_cast<unsigned char*>(body.data()), body.size())) {
                break;
            }
            message += body;
        }
        if (record != nullptr) {
            std::fwrite(message.data(), 1, message.size(), record);
            std::fflush(record);
        }
        if (channel == 0 && type == ScriptType) {
            std::istringstream lines(message.substr(16));
            std::string line;
            while (std::getline(lines, line)) {
                RunCommand(line);
            }
        } else if (echo && channel != 0) {
            WriteOut(message);
        }
    }
    if (record != nullptr) {
        std::fputs("EOF", record);
        std::fclose(record);
    }
    return 0;
}
