/*
 * Cuts a descriptor's byte stream into messages by the length each header carries. The bytes from
 * begin to end are read but not yet handed out; Next serves from them first and reads more only
 * when they hold no whole message. Messages are handed out in place, so a later call may move or
 * overwrite them.
 */
#include "message_stream.h"

#include <cstring>

#include "pipe_io.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"

namespace mirel_rdp::bench {
namespace {

constexpr size_t ChunkBytes = 4 << 20;

}  // namespace

MessageStream::MessageStream(int fd, size_t largest) : fd(fd), buffer(largest + ChunkBytes) {}

bool MessageStream::Next(const uint8_t*& message, size_t& size) {
    for (;;) {
        if (end - begin >= PipeMessageHeader::Size) {
            const int32_t length = wire::ReadI32(buffer.data() + begin + PipeMessageHeader::LengthOffset);
            if (length < PipeMessageHeader::Size || length > MaxMessageLength) {
                return false;
            }
            if (end - begin >= static_cast<size_t>(length)) {
                message = buffer.data() + begin;
                size = static_cast<size_t>(length);
                begin += size;
                return true;
            }
            if (static_cast<size_t>(length) > buffer.size()) {
                buffer.resize(static_cast<size_t>(length) + ChunkBytes);
            }
        }
        if (begin == end) {
            begin = end = 0;
        } else if (buffer.size() - end < ChunkBytes) {
            // An unfinished message is shorter than the buffer here, so moving it to the front
            // leaves at least one byte free for the read.
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        const long got = ReadSome(fd, buffer.data() + end, buffer.size() - end);
        if (got <= 0) {
            return false;
        }
        end += static_cast<size_t>(got);
    }
}

}  // namespace mirel_rdp::bench
