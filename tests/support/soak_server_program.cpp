// mrdp-soak-server: the server program of the soak test. It sends numbered
// messages of every size on random channels and checks, byte for byte and
// in order, what arrives from the other side. Full duplex: this thread reads
// its input and never writes; a writer thread sends the stream and the
// reports, so a blocked output never stops the reading.
//
// Options:
//   --tag-file PATH  the run's tag is one more than the number in PATH (0
//                    when missing), written back: one client's runs, which
//                    never overlap, each get a tag of their own
//   --seed N         the sizes and channels of the stream
//   --rate-kib N     at most N KiB of stream a second (0: what the pipe takes)
//   --max-length N   the longest stream message
// Commands (channel 0, type 8, "SOAKCMD " and one of):
//   mark      a fault starts on the way here: a gap after the last good
//             message of a channel is allowed from now on
//   hold MS   read nothing for MS milliseconds
//   die       end at once, wherever the writer is in a message
//   die-mid   write the first half of the next stream message, then end
//   exit      end by itself after the message being written, input open
// Reports, as log texts: "soak: up TAG" at the start, "soak: ok MESSAGES
// BYTES LARGEST" (what was good since the last such report, at most four a
// second) and "soak: BAD WHAT" for every fault it sees.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_server_stdio.h"
#include "soak_stream.h"

namespace {

namespace soak = mirel_rdp::soak;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t ServerLogType = 11;
constexpr uint16_t ControlCodeType = 7;
constexpr uint16_t PeerReplyType = 0x8008;
constexpr uint32_t LongestMessage = 0xC800000;

struct Options {
    std::string tagFile;
    uint64_t seed = 1;
    uint64_t rateKib = 0;
    uint32_t maxLength = 1 << 20;
};

Bytes LogText(const std::string& text) {
    // Field 16 unused; the text runs from 0 to its size in the area at 28.
    Bytes message = soak::Header(static_cast<uint32_t>(28 + text.size()), 0, ServerLogType, 0);
    message.resize(28);
    soak::PutU32(message.data() + 24, static_cast<uint32_t>(text.size()));
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

void WriteOrEnd(const uint8_t* bytes, size_t size) {
    if (!WriteStandardOutput(bytes, size)) {
        std::_Exit(3);
    }
}

uint32_t PickLength(std::mt19937_64& random, uint32_t maxLength) {
    static constexpr uint32_t edges[] = {16, 17, 1120, 1121, 1136, 1137, 32767, 32768, 32769, 65536};
    const uint64_t bucket = random() % 1000;
    uint64_t length = 0;
    if (bucket < 40) {
        length = edges[random() % std::size(edges)];
    } else if (bucket < 450) {
        length = 16 + random() % 1105;
    } else if (bucket < 750) {
        length = 1121 + random() % (32 << 10);
    } else if (bucket < 920) {
        length = (32 << 10) + random() % (224 << 10);
    } else if (bucket < 985) {
        length = (256 << 10) + random() % (768 << 10);
    } else {
        length = (1 << 20) + random() % (maxLength > (1u << 20) ? maxLength - (1u << 20) + 1 : 1);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(length, maxLength));
}

// The messages this run sends: random channels and sizes, numbered per
// channel from 0.
class Stream {
public:
    Stream(uint64_t seed, uint16_t tag, uint32_t maxLength)
        : random(seed ^ soak::Mix(tag)), tag(tag), maxLength(maxLength) {}

    Bytes Next() {
        const int channel =
            soak::FirstStreamChannel +
            static_cast<int>(random() % (soak::LastStreamChannel - soak::FirstStreamChannel + 1));
        const uint32_t length = PickLength(random, maxLength);
        return soak::StreamMessage(static_cast<uint16_t>(channel), tag, numbers[channel]++, length);
    }

private:
    std::mt19937_64 random;
    const uint16_t tag;
    const uint32_t maxLength;
    uint32_t numbers[soak::LastStreamChannel + 1] = {};
};

enum class Ending { None, HalfMessage, Exit };

// Standard output, written by the writer thread alone: the reports that the
// reading side posts come first, the stream fills the rest.
class Output {
public:
    Output(Stream& stream, uint64_t rateKib) : stream(stream), bytesPerSecond(rateKib * 1024) {}

    void Post(Bytes message) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(std::move(message));
        wake.notify_one();
    }

    void End(Ending how) {
        std::lock_guard<std::mutex> guard(lock);
        ending = how;
        wake.notify_one();
    }

    void RunWriter() {
        const Clock::time_point start = Clock::now();
        uint64_t sent = 0;
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            if (!reports.empty()) {
                Bytes report = std::move(reports.front());
                reports.pop_front();
                guard.unlock();
                WriteOrEnd(report.data(), report.size());
                continue;
            }
            if (ending == Ending::Exit) {
                std::_Exit(0);
            }
            if (bytesPerSecond != 0) {
                const double due = static_cast<double>(sent) / static_cast<double>(bytesPerSecond);
                const auto at =
                    start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
                if (at > Clock::now()) {
                    wake.wait_until(guard, at);
                    continue;
                }
            }
            const Ending now = ending;
            guard.unlock();
            const Bytes message = stream.Next();
            if (now == Ending::HalfMessage) {
                WriteOrEnd(message.data(), message.size() / 2);
                std::_Exit(9);
            }
            WriteOrEnd(message.data(), message.size());
            sent += message.size();
        }
    }

private:
    Stream& stream;
    const uint64_t bytesPerSecond;
    std::mutex lock;  // the reading thread, which posts, and the writer thread
    std::condition_variable wake;
    std::deque<Bytes> reports;
    Ending ending = Ending::None;
};

// What one channel has seen in this run.
struct ChannelState {
    bool seen = false;
    uint16_t tag = 0;
    uint32_t next = 0;
    // Marks seen when its last good message arrived.
    uint64_t marksAtLastGood = 0;
};

class Checker {
public:
    explicit Checker(Output& output) : output(output) {}

    void Take(const Bytes& message) {
        const uint16_t channel = soak::GetU16(message.data() + 8);
        const uint16_t type = soak::GetU16(message.data() + 10);
        const uint32_t id = soak::GetU32(message.data() + 12);
        if (channel == 0) {
            TakeChannelZero(message, type, id);
        } else if (channel > soak::LastStreamChannel) {
            Bad("message on channel " + std::to_string(channel));
        } else {
            TakeStream(message, channel, type, id);
        }
        ReportProgress();
    }

private:
    void TakeChannelZero(const Bytes& message, uint16_t type, uint32_t id) {
        if (type == ControlCodeType || type == PeerReplyType) {
            return;
        }
        if (type != soak::PeerType) {
            Bad("a peer's channel-0 message of type " + std::to_string(type) + " reached the server");
            return;
        }
        const size_t size = message.size();
        const uint8_t* body = message.data() + soak::HeaderSize;
        if (size >= soak::HeaderSize + soak::PrefixSize &&
            std::memcmp(body, soak::CommandPrefix, soak::PrefixSize) == 0) {
            Command(std::string(body + soak::PrefixSize, message.data() + size));
        } else if (size >= soak::HeaderSize + soak::PrefixSize &&
                   std::memcmp(body, soak::BurstPrefix, soak::PrefixSize) == 0) {
            const size_t rest = soak::HeaderSize + soak::PrefixSize;
            if (!soak::BodyMatches(soak::BurstKey(id, static_cast<uint32_t>(size)), 0, message.data() + rest,
                                   size - rest)) {
                Bad("burst " + std::to_string(id) + " of " + std::to_string(size) + " bytes damaged");
            } else if (burstSeen && id <= lastBurst) {
                Bad("burst " + std::to_string(id) + " after burst " + std::to_string(lastBurst));
            } else {
                Good(size);
            }
            burstSeen = true;
            lastBurst = id;
        }
    }

    void TakeStream(const Bytes& message, uint16_t channel, uint16_t tag, uint32_t number) {
        const size_t size = message.size();
        const std::string what = "channel " + std::to_string(channel) + " run " + std::to_string(tag) +
                                 " message " + std::to_string(number) + " (" + std::to_string(size) +
                                 " bytes)";
        if (!soak::BodyMatches(soak::StreamKey(channel, tag, number, static_cast<uint32_t>(size)), 0,
                               message.data() + soak::HeaderSize, size - soak::HeaderSize)) {
            Bad(what + " damaged");
            return;
        }
        ChannelState& state = channels[channel];
        const bool faultSinceGood = marks != state.marksAtLastGood;
        if (state.seen && state.tag == tag && number < state.next) {
            Bad(what + " came again or out of order: " + std::to_string(state.next) + " was due");
        } else if (state.seen && state.tag == tag && number != state.next && !faultSinceGood) {
            Bad(what + " after a gap with no fault: " + std::to_string(state.next) + " was due");
        } else if (state.seen && state.tag != tag && number != 0 && !faultSinceGood) {
            Bad(what + " opens its run with no fault since message 0");
        }
        state.seen = true;
        state.tag = tag;
        state.next = number + 1;
        state.marksAtLastGood = marks;
        Good(size);
    }

    void Command(const std::string& command) {
        if (command == "mark") {
            ++marks;
        } else if (command.rfind("hold ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(command.c_str() + 5)));
        } else if (command == "die") {
            std::_Exit(9);
        } else if (command == "die-mid") {
            output.End(Ending::HalfMessage);
        } else if (command == "exit") {
            output.End(Ending::Exit);
        } else {
            Bad("unknown command " + command);
        }
    }

    void Good(size_t size) {
        ++goodMessages;
        goodBytes += size;
        largest = std::max(largest, size);
    }

    void Bad(const std::string& what) {
        output.Post(LogText(std::string(soak::ReportPrefix) + "BAD " + what));
    }

    void ReportProgress() {
        const Clock::time_point now = Clock::now();
        if (goodMessages == 0 || now - lastReport < std::chrono::milliseconds(250)) {
            return;
        }
        output.Post(LogText(std::string(soak::ReportPrefix) + "ok " + std::to_string(goodMessages) + " " +
                            std::to_string(goodBytes) + " " + std::to_string(largest)));
        goodMessages = 0;
        goodBytes = 0;
        largest = 0;
        lastReport = now;
    }

    Output& output;
    ChannelState channels[soak::LastStreamChannel + 1];
    uint64_t marks = 0;
    bool burstSeen = false;
    uint32_t lastBurst = 0;
    uint64_t goodMessages = 0;
    uint64_t goodBytes = 0;
    size_t largest = 0;
    Clock::time_point lastReport = Clock::now();
};

bool ReadExactly(uint8_t* into, size_t size) {
    return std::fread(into, 1, size, stdin) == size;
}

uint16_t NextTag(const std::string& path) {
    unsigned previous = 0;
    if (std::ifstream in(path); in) {
        in >> previous;
    }
    const uint16_t tag = static_cast<uint16_t>(previous + 1);
    std::ofstream(path, std::ios::trunc) << tag;
    return tag;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--tag-file") {
            options.tagFile = value;
        } else if (name == "--seed") {
            options.seed = std::strtoull(value, nullptr, 10);
        } else if (name == "--rate-kib") {
            options.rateKib = std::strtoull(value, nullptr, 10);
        } else if (name == "--max-length") {
            options.maxLength = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        }
    }
    options.maxLength = std::max<uint32_t>(options.maxLength, 16);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    MakeStandardInputBinary();
    const Options options = ParseOptions(argc, argv);
    const uint16_t tag = options.tagFile.empty() ? 1 : NextTag(options.tagFile);
    Stream stream(options.seed, tag, options.maxLength);
    Output output(stream, options.rateKib);
    output.Post(LogText(std::string(soak::ReportPrefix) + "up " + std::to_string(tag)));
    // Never joined: the program ends with its input, wherever the writer is.
    std::thread(&Output::RunWriter, &output).detach();

    Checker checker(output);
    Bytes message;
    for (;;) {
        message.resize(soak::HeaderSize);
        if (!ReadExactly(message.data(), soak::HeaderSize)) {
            break;
        }
        const uint32_t length = soak::GetU32(message.data() + 4);
        if (length < soak::HeaderSize || length > LongestMessage) {
            // The client writes only whole messages: the input is lost.
            output.Post(LogText(std::string(soak::ReportPrefix) + "BAD input out of step, length " +
                                std::to_string(length)));
            output.End(Ending::Exit);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        message.resize(length);
        if (!ReadExactly(message.data() + soak::HeaderSize, length - soak::HeaderSize)) {
            break;
        }
        checker.Take(message);
    }
    std::_Exit(0);
}
