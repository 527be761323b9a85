#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace mirel_rdp::kit {

// The reference stream: one level-9 gzip stream with the sender's deflate
// parameters (memory level 9, default strategy), made with zlib alone and
// none of the library's code. Empty when zlib fails.
inline std::vector<uint8_t> GzipLevel9(const std::vector<uint8_t>& data) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

}  // namespace mirel_rdp::kit
