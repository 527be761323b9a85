// How a server run starts and stops. The pieces live in several files
// (queue/message_que_base.cpp, queue/worker_loop.cpp, host/pipe_reader.cpp,
// host/pipe_writer.cpp, host/server_input_queue.cpp); the invariants that
// tie them are these:
//
// - Host threads change the lifecycle only under lifecycleLock: StartServer,
//   StopServer and Release. The client's own threads never take it, so a
//   stop can join the worker (and with it the reader) while holding it.
// - From inside an observer callback nothing is joined: the calling thread may
//   be the worker or the reader. StopServer then only asks (AskStop) and the
//   host's next StopServer or Release joins (JoinWorker); StartServer refuses.
//   StartServer joins a worker that was asked to stop before it starts anew,
//   since that worker may still be reading commandLine.
// - running is the one stop flag. StopWorker and AskWorkerToStop clear it and
//   set wakeEvent under taskLock, so every wait of the worker ends, and every
//   later test of running sees the stop.
// - wakeEvent is set by a stop and by the reader as it ends (before it sets
//   readerEnded). The worker resets it only through resetWakeUnlessStopped,
//   under taskLock and only while running is still set, so a reset can never
//   swallow a stop: either the loop ends there, or the signal stays for the
//   waits of this cycle and the relaunch pause.
// - readerEnded ends the serving loop even while tasks keep the waits busy;
//   the worker clears it before each new reader.
// - AskStop closes inputQueue before it clears running: a host thread that
//   waits for room gives up at once, nothing appended after the close
//   reaches any run, and what was appended before it is either written or
//   dropped, with one line, by the worker as it leaves (the teardown of the
//   run, or the end of run() for what came during the pause).
// - The worker never waits in a write: a full pipe is watched in its waits,
//   so a stop always reaches it, whatever the server reads.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>

#include "client/calling_thread.h"
#include "client/boundary.h"
#include "client/log.h"
#include "client/mirel_rdp_client_window.h"
#include "host/launch.h"
#include "platform/server_input.h"
#include "platform/wait_objects.h"

namespace mirel_rdp {

namespace {

constexpr uint32_t ServeStepMs = 1000;
constexpr uint32_t RelaunchPauseMs = 5000;
// How long a stop lets the server take what waits for it: while it keeps
// taking, within a bound in all, so that a server that reads nothing or
// crawls holds the stop for seconds at most.
constexpr auto HandOverStall = std::chrono::seconds(1);
constexpr auto HandOverTime = std::chrono::seconds(5);

}  // namespace

void MirelRdpClientWindow::StartServer(const char* commandLine, bool asUser) try {
    LogPrintf("[rdp_client] StartServer\n");
    // From a callback the worker being replaced may be the calling thread.
    if (calling_thread::IsInsideCallback(this)) {
        LogPrintf("[rdp_client] StartServer refused inside an observer callback\n");
        return;
    }
    // The count line below waits until lifecycleLock is let go.
    HeldLines heldLines;
    std::lock_guard<std::mutex> guard(lifecycleLock);
    if (running) {
        return;
    }
    // A worker that a callback asked to stop may still be tearing down and
    // reading commandLine: it goes first.
    JoinWorker();
    ReportPacketsWhileDown();
    this->commandLine = commandLine != nullptr ? commandLine : "";
    this->asUser = asUser;
    platform::ResetSignal(wakeEvent);
    inputQueue.Open();
    StartWorker();
} catch (...) {
    LogFailedOperation("StartServer");
}

// From a callback the stop is only asked for: the calling thread may be the
// worker or the reader, which the worker joins. The host's next StopServer
// or Release waits for it.
void MirelRdpClientWindow::StopServer() try {
    LogPrintf("[MirelRdpClientWindow] StopServer\n");
    if (calling_thread::IsInsideCallback(this)) {
        AskStop();
        return;
    }
    std::lock_guard<std::mutex> guard(lifecycleLock);
    StopAndJoin();
} catch (...) {
    LogFailedOperation("StopServer");
}

// The queue closes first: whatever is appended before running is clear is
// seen by the worker, which drops it as it leaves.
void MirelRdpClientWindow::AskStop() {
    inputQueue.Close();
    AskWorkerToStop();
}

bool MirelRdpClientWindow::PauseBeforeRelaunch() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RelaunchPauseMs);
    while (running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        // Tasks that come meanwhile run (their bytes wait for the next
        // server process); only a stop ends the pause early, and the loop
        // sees it in running.
        WaitOnce(static_cast<uint32_t>(left.count()) + 1);
    }
    return false;
}

void MirelRdpClientWindow::StopAndJoin() {
    AskStop();
    JoinWorker();
}

void MirelRdpClientWindow::HandOverBeforeStop() {
    const auto deadline = std::chrono::steady_clock::now() + HandOverTime;
    for (;;) {
        WritePending();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Not watching: everything is written, or the input failed.
        if (watchedInput == nullptr || left.count() <= 0) {
            return;
        }
        const auto wait = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(HandOverStall));
        if (!platform::WaitServerInputWritable(*processHandles, static_cast<uint32_t>(wait.count()) + 1)) {
            return;
        }
    }
}

void MirelRdpClientWindow::run() {
    LogPrintf("[MirelRdpClientWindow] enter run\n");
    const calling_thread::ClientThreadScope workerOfThisClient(this);
    workerThreadId = platform::CurrentThreadId();

    // The reset is made under taskLock and only while running is still set:
    // StopWorker clears running and sets wakeEvent under the same lock, so a
    // stop either ends the loop here or finds its signal kept for the waits
    // of this cycle. A reset without the lock could swallow a stop that came
    // just after the test of running, and launch a server after the stop.
    const auto resetWakeUnlessStopped = [this] {
        std::lock_guard<std::mutex> guard(taskLock);
        if (!running) {
            return false;
        }
        platform::ResetSignal(wakeEvent);
        return true;
    };

    const auto startReader = [this] {
        try {
            readerThread = std::make_shared<std::thread>([this] {
                const calling_thread::ClientThreadScope readerOfThisClient(this);
                ReadLoop();
            });
            return true;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        LogPrintf("[MirelRdpClientWindow] start reader failed\n");
        return false;
    };

    while (running && resetWakeUnlessStopped()) {
        LaunchFailure launchFailure;
        processHandles = ExcuteEx(commandLine.c_str(), asUser, &launchFailure);
        if (processHandles) {
            LogPrintf("[MirelRdpClientWindow] ExcuteEx ok\n");
            readerEnded = false;
            inputFailed = false;
            if (startReader()) {
                CallObserver([](IMRDPClientObserver& target) { target.onStart(); });
                // What came before the launch, during the pause or before
                // the first run, goes first.
                WritePending();
                while (WaitOnce(ServeStepMs) >= 0) {
                    // Tasks win over the wake event, so a host that sends
                    // faster than writes to an ended server fail would keep
                    // that run alive for ever. Once the reader has ended,
                    // its wake is taken here (left set when a stop came
                    // meanwhile, so that the pause ends at once) and the
                    // queue drained as the wait would have done.
                    if (readerEnded) {
                        resetWakeUnlessStopped();
                        RunAllTasks();
                        break;
                    }
                }
            }
        } else {
            LogPrintf("[MirelRdpClientWindow] ExcuteEx failed\n");
            LogPrintf("[MirelRdpClientWindow] ExcuteEx: %s: %s\n", launchFailure.program.c_str(),
                      launchFailure.reason.c_str());
        }

        if (processHandles) {
            // What the pipe takes now goes in; the rest was meant for this
            // server process and is dropped. The close also ends a write in
            // flight, before the bytes it holds go.
            if (!running) {
                HandOverBeforeStop();
            }
            processHandles->CloseWritePipe();
            DropQueuedInput(running ? "its run ended" : "the client is stopping");
            if (readerThread) {
                CallObserver([](IMRDPClientObserver& target) { target.onStop(); });
                readerThread->join();
            }
            // Nobody reads the server's output any more. A server that is
            // still writing (the reader stopped on a refused length) would
            // wait in that write for ever and never see the end of its
            // input; closing our end makes the write fail, so the release
            // below, which waits for the process, always ends.
            processHandles->CloseReadPipe();
            processHandles.reset();
            readerThread.reset();
            repeatedLines.EndRun();
        }

        if (!PauseBeforeRelaunch()) {
            break;
        }
    }
    // Appended during the pause or before the queue closed: no run takes it.
    DropQueuedInput("the client is stopping");
    repeatedLines.EndRun();

    LogPrintf("[MirelRdpClientWindow] leave run\n");
}

}  // namespace mirel_rdp
