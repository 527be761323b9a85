#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duplex_rounds.h"
#include "side_reports.h"
#include "spawned_child.h"

namespace mirel_rdp::bench {

// The two-way relay without the library: the same two full-duplex programs,
// and per direction two threads, one that reads whatever the sending
// program's output holds and one that writes each whole message once to
// the other program's input, so that reading and writing overlap.
//   program a --reader, writer--> program b
//   program a <--writer, reader-- program b
// The programs' reports are taken off on the way; a control code is
// written to both programs' inputs.
class RawDuplex {
public:
    RawDuplex(const std::string& program, const std::vector<DuplexRound>& rounds);
    // Closes both programs' inputs; they end, and so do the four threads.
    ~RawDuplex();
    RawDuplex(const RawDuplex&) = delete;
    RawDuplex& operator=(const RawDuplex&) = delete;

    bool Ready() const { return programA.Started() && programB.Started(); }
    DuplexRoundResult RunRound(uint8_t code, bool fromA, bool fromB);

private:
    // A program's input, written by the other direction's writer and by
    // the control codes of the main thread.
    struct Input {
        explicit Input(SpawnedChild& program) : program(program) {}
        bool Write(const uint8_t* bytes, size_t size);
        void Close();

        SpawnedChild& program;
        // lock guards the program's input descriptor and every write to it:
        // one direction's writer thread and the main thread.
        std::mutex lock;
    };

    // From one program's output to the other's input.
    class Direction {
    public:
        Direction(int from, Input& to, SideReports& reports);
        ~Direction();

    private:
        struct Block {
            std::vector<uint8_t> bytes;
            // Whole messages in bytes, from the front.
            size_t used = 0;
        };
        static constexpr size_t Blocks = 4;

        void Read();
        void Write();
        size_t TakeFree();
        void Hand(size_t block);

        const int from;
        Input& to;
        SideReports& reports;
        std::vector<Block> blocks{Blocks};
        // lock guards filled, unused and ended: the reader and the writer
        // thread.
        std::mutex lock;
        std::condition_variable changed;
        std::deque<size_t> filled;
        std::vector<size_t> unused;
        bool ended = false;
        std::thread reader;
        std::thread writer;
    };

    SpawnedChild programA;
    SpawnedChild programB;
    Input inputA{programA};
    Input inputB{programB};
    // What each side's program reports: on a, what b generated.
    SideReports reportsA;
    SideReports reportsB;
    Direction aToB{programA.output, inputB, reportsA};
    Direction bToA{programB.output, inputA, reportsB};
};

}  // namespace mirel_rdp::bench
