#include "pipe_io.h"

#include <cstdio>

namespace sample_server {

namespace {

bool outputBroken = false;

bool ReadExactly(uint8_t* into, size_t size) {
    return std::fread(into, 1, size, stdin) == size;
}

}  // namespace

bool ReadMessage(Message& message, std::string& error) {
    message.bytes.resize(HeaderSize);
    if (!ReadExactly(message.bytes.data(), HeaderSize)) {
        return false;
    }
    MessageReader header(message);
    const uint32_t length = header.U32At(4);
    const uint32_t channelAndType = header.U32At(8);
    if (length < HeaderSize || length > MaxMessageLength) {
        error = "[sample_server] message with an impossible length " + std::to_string(length) + ", stopping";
        return false;
    }
    message.channel = static_cast<uint16_t>(channelAndType);
    message.type = static_cast<uint16_t>(channelAndType >> 16);
    message.id = static_cast<int32_t>(header.U32At(12));
    message.bytes.resize(length);
    return ReadExactly(message.bytes.data() + HeaderSize, length - HeaderSize);
}

void WriteMessage(const std::vector<uint8_t>& bytes) {
    if (outputBroken) {
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        outputBroken = true;
    }
}

void LogText(std::string_view text) {
    // Field 16 is unused; the text runs from offset 0 to the end offset of
    // the string area at 28. The zero byte is a courtesy for hosts that
    // print the text as a C string.
    WriteMessage(MessageBuilder(0, MsgServerLog, 0)
                     .U32(0)                                   // 16
                     .U32(0)                                   // 20: start of the text
                     .U32(static_cast<uint32_t>(text.size()))  // 24: end of the text
                     .String(text)                             // 28: the text
                     .Finish());
}

bool OutputBroken() {
    return outputBroken;
}

}  // namespace sample_server
