#include "pipe_io.h"

#include <cstdio>
#include <thread>

#include "output_queue.h"

namespace sample_server {

namespace {

bool ReadExactly(uint8_t* into, size_t size) {
    return std::fread(into, 1, size, stdin) == size;
}

// Only the writer thread touches stdout.
OutputQueue output(
    [](const std::vector<uint8_t>& bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    },
    [] { return std::fflush(stdout) == 0; });

// Started and joined by the input thread.
std::thread writer;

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

void StartOutput() {
    writer = std::thread([] { output.RunWriter(); });
}

void RefuseBulk() {
    output.StopBulk();
}

void FinishOutput() {
    output.Finish();
    writer.join();
}

void WriteMessage(std::vector<uint8_t> bytes) {
    output.Post(std::move(bytes));
}

bool WriteBulk(std::vector<uint8_t> bytes) {
    return output.PostBulk(std::move(bytes));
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
    return output.Broken();
}

}  // namespace sample_server
