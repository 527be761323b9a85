// The sender's compression alone, on realistic messages: one level-9 stream
// on one thread (what every message got before the pool) against the blocks
// of the same message on pools of 4 and 8 threads, each followed by the
// inflate that the receiving side does. The three take turns within each run
// so that a change in the machine's load falls on all of them alike. Every
// compressed stream is checked by zlib's inflate and by `gzip -d`.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_messages.h"
#include "counting_client.h"
#include "file_corpus.h"
#include "transport/compression_pool.h"
#include "transport/deflate_states.h"
#include "transport/large_buffer.h"
#include "transport/parallel_gzip.h"

namespace mirel_rdp::bench {
namespace {

using Bytes = std::vector<uint8_t>;
// Both paths write into the buffer type the sender uses for its streams.
using Stream = LargeBuffer;
constexpr size_t MiB = 1024 * 1024;
constexpr int Runs = 3;
constexpr int PoolSizes[] = {4, 8};

struct Shape {
    std::string name;
    Bytes message;
};

// zlib's own single level-9 stream with the sender's parameters and room,
// its state reused between messages as the sender reuses its own.
class ZlibSingleStream {
public:
    ZlibSingleStream() { ready = deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) == Z_OK; }
    ZlibSingleStream(const ZlibSingleStream&) = delete;
    ZlibSingleStream& operator=(const ZlibSingleStream&) = delete;
    ~ZlibSingleStream() {
        if (ready) {
            deflateEnd(&stream);
        }
    }

    int Compress(const Bytes& message, Stream& out) {
        if (!ready || deflateReset(&stream) != Z_OK) {
            return -1;
        }
        out.resize(message.size() + 64);
        stream.next_in = message.data();
        stream.avail_in = static_cast<uInt>(message.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        return result == Z_STREAM_END ? 0 : -1;
    }

private:
    z_stream stream{};
    bool ready = false;
};

// Inflate as the receiver does: all of the output room at once.
bool InflatesTo(const Stream& stream, const Bytes& message) {
    Bytes output(message.size() + 1);
    z_stream inflater{};
    if (inflateInit2(&inflater, 31) != Z_OK) {
        return false;
    }
    inflater.next_in = stream.data();
    inflater.avail_in = static_cast<uInt>(stream.size());
    inflater.next_out = output.data();
    inflater.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&inflater, Z_FINISH);
    const bool whole = result == Z_STREAM_END && inflater.total_out == message.size() && inflater.avail_in == 0;
    inflateEnd(&inflater);
    return whole && std::equal(message.begin(), message.end(), output.begin());
}

bool GzipProgramDecodesTo(const Stream& stream, const Bytes& message) {
    const std::string input = "/tmp/mrdp-bench-compression.gz";
    const std::string output = "/tmp/mrdp-bench-compression.out";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const bool ran = std::system(("gzip -dc " + input + " > " + output).c_str()) == 0;
    std::ifstream file(output, std::ios::binary);
    const Bytes decoded{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::remove(input.c_str());
    std::remove(output.c_str());
    return ran && decoded == message;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    size_t streamSize = 0;  // 0: sent uncompressed
};

// One path over `repeat` copies of the work: compress, then inflate what was
// compressed. Exits on a stream that does not decode.
template <typename Compress>
Measure Time(const Shape& shape, int repeat, bool checkWithGzip, Compress compress) {
    Measure measure;
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    Stream stream;
    for (int i = 0; i < repeat; ++i) {
        stream.clear();
        if (compress(stream) == 0) {
            if (!InflatesTo(stream, shape.message)) {
                std::fprintf(stderr, "%s: stream does not inflate\n", shape.name.c_str());
                std::exit(1);
            }
            measure.streamSize = stream.size();
        }
    }
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeat;
    measure.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / repeat;
    if (checkWithGzip && measure.streamSize != 0 && !GzipProgramDecodesTo(stream, shape.message)) {
        std::fprintf(stderr, "%s: gzip -d does not give the message back\n", shape.name.c_str());
        std::exit(1);
    }
    return measure;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Spread(const std::vector<double>& values, const char* format) {
    char text[96];
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char median[32], lowText[32], highText[32];
    std::snprintf(median, sizeof median, format, Median(values));
    std::snprintf(lowText, sizeof lowText, format, *low);
    std::snprintf(highText, sizeof highText, format, *high);
    std::snprintf(text, sizeof text, "%s (%s-%s)", median, lowText, highText);
    return text;
}

// Random bytes, then zeros: the part that does not shrink must not keep the
// rest from shrinking.
Bytes RandomThenZeros(size_t size, size_t randomBytes) {
    Bytes message = MakeMessage(static_cast<int32_t>(size), false);
    std::fill(message.begin() + static_cast<std::ptrdiff_t>(randomBytes), message.end(), uint8_t{0});
    return message;
}

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    shapes.push_back({"1 MiB words (the relay's shape)", MakeMessage(static_cast<int32_t>(MiB), true)});
    shapes.push_back({"1 MiB man pages", LoadCorpus(Corpus::ManPages, MiB)});
    shapes.push_back({"1 MiB /usr/share/doc", LoadCorpus(Corpus::Documents, MiB)});
    shapes.push_back({"1 MiB /usr/include", LoadCorpus(Corpus::Headers, MiB)});
    shapes.push_back({"1 MiB executables", LoadCorpus(Corpus::Executables, MiB)});
    shapes.push_back({"16 MiB text", LoadCorpus(Corpus::MixedText, 16 * MiB)});
    shapes.push_back({"16 MiB executables", LoadCorpus(Corpus::Executables, 16 * MiB)});
    shapes.push_back({"256 KiB text", LoadCorpus(Corpus::MixedText, 256 * 1024)});
    shapes.push_back({"64 KiB text", LoadCorpus(Corpus::MixedText, 64 * 1024)});
    shapes.push_back({"1 MiB random", MakeMessage(static_cast<int32_t>(MiB), false)});
    shapes.push_back({"16 MiB random", MakeMessage(static_cast<int32_t>(16 * MiB), false)});
    shapes.push_back({"1 MiB: 128 KiB random, then zeros", RandomThenZeros(MiB, 128 * 1024)});
    return shapes;
}

}  // namespace
}  // namespace mirel_rdp::bench

int main() {
    using namespace mirel_rdp;
    using namespace mirel_rdp::bench;
    // The size check line of a random message goes here, not to the terminal.
    CountingObserver observer;
    CountingClient logSink(&observer);
    std::vector<std::unique_ptr<CompressionPool>> pools;
    for (int threads : PoolSizes) {
        pools.push_back(CompressionPool::Start(threads));
        if (!pools.back()) {
            std::fprintf(stderr, "no pool of %d threads\n", threads);
            return 1;
        }
    }

    std::printf("| Message | Single stream MB/s | Pool of 4 MB/s | Speed-up, 4 | Pool of 8 MB/s | Speed-up, 8 | "
                "Size, 4 vs single | Size, 8 vs single | CPU per byte, 4 vs single |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Shape& shape : Shapes()) {
        if (shape.message.size() < 64 * 1024) {
            std::fprintf(stderr, "%s: too few files on this machine\n", shape.name.c_str());
            continue;
        }
        const int32_t n = static_cast<int32_t>(shape.message.size());
        // Enough work per measurement that the clock's grain does not show.
        const int repeat = static_cast<int>(std::max<size_t>(1, 4 * MiB / shape.message.size()));
        std::vector<double> singleRate, rate[2], speedup[2], size[2], cpu;
        ZlibSingleStream zlibStream;
        DeflateStates own;
        for (int run = 0; run < Runs; ++run) {
            const bool check = run == 0;
            const Measure single =
                Time(shape, repeat, check, [&](Stream& out) { return zlibStream.Compress(shape.message, out); });
            singleRate.push_back(n / single.seconds / 1e6);
            for (size_t p = 0; p < pools.size(); ++p) {
                const Measure pooled = Time(shape, repeat, check, [&](Stream& out) {
                    ParallelGzip gzip = ParallelGzip::Start(pools[p].get(), shape.message.data(), n, own);
                    return gzip ? gzip.Finish(own, out) : -1;
                });
                rate[p].push_back(n / pooled.seconds / 1e6);
                speedup[p].push_back(single.seconds / pooled.seconds);
                size[p].push_back(single.streamSize == 0 || pooled.streamSize == 0
                                      ? 0.0
                                      : 100.0 * (static_cast<double>(pooled.streamSize) / single.streamSize - 1));
                if (p == 0) {
                    cpu.push_back(100.0 * (pooled.cpuSeconds / single.cpuSeconds - 1));
                }
            }
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s %% | %s %% | %s %% |\n", shape.name.c_str(),
                    Spread(singleRate, "%.2f").c_str(), Spread(rate[0], "%.2f").c_str(),
                    Spread(speedup[0], "%.2f").c_str(), Spread(rate[1], "%.2f").c_str(),
                    Spread(speedup[1], "%.2f").c_str(), Spread(size[0], "%+.3f").c_str(),
                    Spread(size[1], "%+.3f").c_str(), Spread(cpu, "%+.0f").c_str());
        std::fflush(stdout);
    }
    std::printf("\nMB/s: 10^6 bytes of message per second of deflate and inflate; median (lowest-highest) of %d "
                "runs. Sizes 0 where a path sends the message uncompressed.\n",
                Runs);
    return 0;
}
