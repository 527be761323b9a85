/*
 * Tests a task queue served by one worker thread: when tasks are accepted, in which order they
 * run, and what stopping, restarting and destroying the queue do to them. The first group uses the
 * default loop; the second replaces it with a script that calls WaitOnce step by step. WaitOnce
 * answers 1 after a semaphore count or window messages, -1 after the wake event, 0 on timeout or
 * failure and 192 after an asynchronous call. Counts and queued tasks are separate, so either can
 * be left over without the other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wait_objects.h"
#include "queue/message_que_base.h"
#include "support/thread_messages.h"

namespace mirel_rdp {
namespace {

using namespace std::chrono_literals;

// A queue whose worker runs a script of the test: the script starts once the
// test opens the gate, so that the test can set up tasks, events and messages
// before the worker's first wait.
class ScriptedQueue : public MessageQueBase {
public:
    using MessageQueBase::running;
    using MessageQueBase::tasks;
    using MessageQueBase::taskLock;

    // The worker runs this class's run() and uses its members, so it has to be stopped here. By
    // the time the base destructor runs, the script and the promises would already be gone.
    ~ScriptedQueue() override {
        if (running || workerThread) {
            StopWorker();
        }
    }

    void StartScript(std::function<void(ScriptedQueue&)> body) {
        script = std::move(body);
        // A promise can be fulfilled once, so each start needs new ones. They must be in place
        // before StartWorker, because the worker reads them as soon as it runs.
        gate = std::promise<void>();
        done = std::promise<void>();
        gateOpened = gate.get_future().share();
        finished = done.get_future();
        StartWorker();
    }
    // Call once per StartScript; a second set_value on the same promise throws. Until then the
    // worker sits in run() and cannot be joined.
    void OpenGate() { gate.set_value(); }
    // The limit turns a hung worker into a failed test. Once this returns true, the test may read
    // what the script wrote without a lock, since the future orders the two threads.
    bool WaitScriptDone() { return finished.wait_for(30s) == std::future_status::ready; }

    void run() override {
        gateOpened.wait();
        script(*this);
        // Comes last, so that the script has finished its writes when the test goes on.
        done.set_value();
    }

private:
    std::function<void(ScriptedQueue&)> script;
    std::promise<void> gate;
    std::promise<void> done;
    std::shared_future<void> gateOpened;
    std::future<void> finished;
};

// The task keeps references, so the vector and the mutex must live until it has run or been
// dropped.
Task Append(std::vector<int>& log, std::mutex& lock, int value) {
    return [&log, &lock, value] {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(value);
    };
}

TEST(TaskQueueTest, RefusesTasksWhenNeverStartedAndReleasesTheirCapturesAtOnce) {
    MessageQueBase queue;
    auto capture = std::make_shared<int>(7);
    bool ran = false;
    EXPECT_FALSE(queue.PostTask([capture, &ran] { ran = true; }));
    // Back to one owner: the refused task was destroyed together with its copy of the pointer and
    // is not kept for a later start.
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_FALSE(ran);
}

TEST(TaskQueueTest, RefusesTasksBetweenStopAndRestart) {
    MessageQueBase queue;
    queue.StartWorker();
    queue.StopWorker();
    auto capture = std::make_shared<int>(1);
    EXPECT_FALSE(queue.PostTask([capture] {}));
    EXPECT_EQ(capture.use_count(), 1);
    queue.StartWorker();
    std::promise<void> ran;
    EXPECT_TRUE(queue.PostTask([&ran] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    queue.StopWorker();
}

TEST(TaskQueueTest, DefaultRunServesEveryAcceptedTaskInOrderBeforeStopReturns) {
    MessageQueBase queue;
    std::vector<int> order;
    std::mutex lock;
    queue.StartWorker();
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(queue.PostTask(Append(order, lock, i)));
    }
    // Stopping serves the tasks already accepted and joins the worker, so the vector can be read
    // afterwards without the lock.
    queue.StopWorker();
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(TaskQueueTest, TasksOfSeveralThreadsAllRunAndKeepEachThreadsOrder) {
    MessageQueBase queue;
    std::mutex lock;
    std::vector<int> order;
    queue.StartWorker();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Packs the thread and the position into one number; with 200 tasks per thread the
                // positions stay below 1000. 3017 is task 17 of thread 3.
                queue.PostTask(Append(order, lock, t * 1000 + i));
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    queue.StopWorker();
    ASSERT_EQ(order.size(), 800u);
    int next[4] = {0, 0, 0, 0};
    for (int value : order) {
        const int t = value / 1000;
        // Tasks of different threads may interleave freely, but within one thread the positions
        // must come as 0, 1, 2 and so on.
        EXPECT_EQ(value % 1000, next[t]++);
    }
}

TEST(TaskQueueTest, TaskPostedFromATaskRunsAfterTheCurrentOne) {
    MessageQueBase queue;
    std::vector<int> order;
    std::mutex lock;
    std::promise<void> inner;
    queue.StartWorker();
    queue.PostTask([&] {
        queue.PostTask([&] {
            Append(order, lock, 2)();
            inner.set_value();
        });
        // The inner task was posted before this line, yet 1 comes first: posting from the worker
        // queues the task and does not run it in place.
        Append(order, lock, 1)();
    });
    ASSERT_EQ(inner.get_future().wait_for(30s), std::future_status::ready);
    queue.StopWorker();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TaskQueueTest, SecondStopReturnsAtOnceAndLonelyStopLeavesTheWakeEventSet) {
    MessageQueBase queue;
    queue.StartWorker();
    queue.StopWorker();
    queue.StopWorker();
    // Index 1 is the wake event. No worker is left to take the signal, so it is still there.
    EXPECT_EQ(platform::WaitForTwoObjectsOrInput(queue.semaphore, queue.wakeEvent, 0), 1u);

    MessageQueBase idle;
    idle.StopWorker();
    EXPECT_EQ(platform::WaitForTwoObjectsOrInput(idle.semaphore, idle.wakeEvent, 0), 1u);
    // The event resets itself when taken, so one stop leaves a single signal.
    EXPECT_EQ(platform::WaitForTwoObjectsOrInput(idle.semaphore, idle.wakeEvent, 0), platform::WaitTimeout);
}

TEST(TaskQueueTest, DestroyingAStartedQueueStopsAndJoinsItsWorker) {
    std::atomic<int> ran{0};
    {
        MessageQueBase queue;
        queue.StartWorker();
        for (int i = 0; i < 10; ++i) {
            queue.PostTask([&ran] { ++ran; });
        }
    }
    // The destructor serves the tasks like an explicit stop. The counter is declared outside the
    // block so that it outlives the worker.
    EXPECT_EQ(ran.load(), 10);
}

TEST(TaskQueueTest, StopFromTheWorkerItselfEndsTheLoopAndTheThreadIsJoinedLater) {
    std::promise<void> stopped;
    {
        MessageQueBase queue;
        queue.StartWorker();
        queue.PostTask([&] {
            // A thread cannot join itself, so this call just ends the loop and returns. Joining is
            // left to a later call from another thread.
            queue.StopWorker();
            stopped.set_value();
        });
        ASSERT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(queue.PostTask([] {}));
        queue.StopWorker();
        // A restart must first join the worker that stopped itself.
        queue.StartWorker();
        std::promise<void> again;
        queue.PostTask([&again] { again.set_value(); });
        EXPECT_EQ(again.get_future().wait_for(30s), std::future_status::ready);
    }
}

TEST(WorkerLoopTest, SemaphoreWinsOverTheWakeEventUntilItsCountsAreUsed) {
    ScriptedQueue queue;
    std::vector<int> order;
    std::mutex lock;
    std::vector<int32_t> results;
    queue.StartScript([&](ScriptedQueue& q) {
        for (int i = 0; i < 4; ++i) {
            results.push_back(q.WaitOnce(0));
        }
    });
    queue.PostTask(Append(order, lock, 1));
    queue.PostTask(Append(order, lock, 2));
    platform::SignalEvent(queue.wakeEvent);
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    // The two counts are used first, one task each; then the event answers -1, and the fourth wait
    // finds nothing.
    EXPECT_EQ(results, (std::vector<int32_t>{1, 1, -1, 0}));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(WorkerLoopTest, WakeEventDrainsTasksWhoseCountsWereAlreadyTaken) {
    ScriptedQueue queue;
    std::vector<int> order;
    std::mutex lock;
    std::vector<int32_t> results;
    queue.StartScript([&](ScriptedQueue& q) {
        // Eat both counts first, as a drain would leave them, then see the event.
        results.push_back(q.WaitOnce(0));
        results.push_back(q.WaitOnce(0));
        results.push_back(q.WaitOnce(0));
    });
    queue.PostTask(Append(order, lock, 1));
    queue.PostTask(Append(order, lock, 2));
    queue.PostTask(Append(order, lock, 3));
    {
        // Take two counts away so that only the event can deliver the rest.
        ASSERT_EQ(platform::WaitForTwoObjectsOrInput(queue.semaphore, queue.wakeEvent, 0), 0u);
        ASSERT_EQ(platform::WaitForTwoObjectsOrInput(queue.semaphore, queue.wakeEvent, 0), 0u);
    }
    platform::SignalEvent(queue.wakeEvent);
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    // One count is left for three tasks, so the first wait runs task 1. The event then runs tasks
    // 2 and 3 in a single step, which shows that it empties the queue without looking at counts.
    EXPECT_EQ(results, (std::vector<int32_t>{1, -1, 0}));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WorkerLoopTest, CountsLeftByADrainEndWaitsThatRunNothing) {
    ScriptedQueue queue;
    std::atomic<int> ran{0};
    std::vector<int32_t> results;
    queue.StartScript([&](ScriptedQueue& q) {
        // Runs both tasks but does not touch the semaphore, which keeps its two counts.
        q.RunAllTasks();
        for (int i = 0; i < 3; ++i) {
            results.push_back(q.WaitOnce(0));
        }
    });
    queue.PostTask([&ran] { ++ran; });
    queue.PostTask([&ran] { ++ran; });
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    EXPECT_EQ(ran.load(), 2);
    // The leftover counts end two waits with 1 although no task remains. An answer of 1 therefore
    // does not prove that a task ran.
    EXPECT_EQ(results, (std::vector<int32_t>{1, 1, 0}));
}

TEST(WorkerLoopTest, TimeoutAnswersZeroAfterTheTimeHasPassed) {
    ScriptedQueue queue;
    // Not an answer any of these waits gives, so a script that never stored its result is noticed.
    int32_t result = -5;
    std::chrono::steady_clock::duration waited{};
    queue.StartScript([&](ScriptedQueue& q) {
        const auto start = std::chrono::steady_clock::now();
        result = q.WaitOnce(100);
        waited = std::chrono::steady_clock::now() - start;
    });
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    EXPECT_EQ(result, 0);
    // Slightly under the 100 ms asked for, to allow for timer rounding. There is no upper limit,
    // since a busy machine may wake the worker late.
    EXPECT_GE(waited, 90ms);
}

TEST(WorkerLoopTest, PostedWindowMessageIsDispatchedOnTheWorkerAndTheStepAnswersOne) {
    ScriptedQueue queue;
    struct Seen {
        std::vector<uint32_t> values;
        std::thread::id thread;
    } seen;
    std::promise<test_support::MessageTarget*> targetReady;
    std::promise<void> posted;
    std::vector<int32_t> results;
    bool peeked = false;
    std::thread::id workerThread;
    queue.StartScript([&](ScriptedQueue& q) {
        workerThread = std::this_thread::get_id();
        // Created on the worker, because window messages are delivered to the thread that owns the
        // target.
        auto target = test_support::MessageTarget::CreateOnCallingThread(
            [](void* context, uint32_t value) {
                auto* s = static_cast<Seen*>(context);
                s->values.push_back(value);
                s->thread = std::this_thread::get_id();
            },
            &seen);
        targetReady.set_value(target.get());
        // Holds the worker until both messages are in its queue, so the result does not depend on
        // timing. The target belongs to the script, so the test must finish posting before it sets
        // this promise.
        posted.get_future().wait();
        // Input that was seen but not removed must still end the next wait.
        peeked = test_support::PeekPendingInput();
        results.push_back(q.WaitOnce(20000));
        results.push_back(q.WaitOnce(0));
    });
    queue.OpenGate();
    test_support::MessageTarget* target = targetReady.get_future().get();
    ASSERT_TRUE(target->Post(41));
    ASSERT_TRUE(target->Post(42));
    posted.set_value();
    ASSERT_TRUE(queue.WaitScriptDone());
    EXPECT_TRUE(peeked);
    // One step dispatches both messages, so the second wait has nothing left and answers 0.
    EXPECT_EQ(results, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(seen.values, (std::vector<uint32_t>{41, 42}));
    EXPECT_EQ(seen.thread, workerThread);
}

TEST(WorkerLoopTest, QueuedAsynchronousCallRunsInsideTheWaitWhichAnswers192) {
    ScriptedQueue queue;
    std::promise<void> queued;
    std::thread::id ranOn;
    std::thread::id workerThread;
    int32_t result = 0;
    queue.StartScript([&](ScriptedQueue& q) {
        workerThread = std::this_thread::get_id();
        // Keeps the worker out of WaitOnce until the call is queued, so that the call is pending
        // when the wait begins.
        queued.get_future().wait();
        result = q.WaitOnce(20000);
    });
    queue.OpenGate();
    // The id is 0 until the worker has started, and queuing a call needs the real id.
    while (queue.threadId == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(test_support::QueueCallToThread(
        queue.threadId, [](void* context) { *static_cast<std::thread::id*>(context) = std::this_thread::get_id(); },
        &ranOn));
    queued.set_value();
    ASSERT_TRUE(queue.WaitScriptDone());
    EXPECT_EQ(result, 192);
    EXPECT_EQ(ranOn, workerThread);
}

// A host may post to the worker by its id as soon as it knows the id, before
// the worker's first wait (which, in a client, comes after the first launch).
TEST(WorkerLoopTest, MessagePostedToTheWorkerBeforeItsFirstWaitIsKeptAndDispatched) {
    ScriptedQueue queue;
    std::promise<void> posted;
    int32_t result = 0;
    queue.StartScript([&](ScriptedQueue& q) {
        posted.get_future().wait();
        result = q.WaitOnce(20000);
    });
    queue.OpenGate();
    while (queue.threadId == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(test_support::PostToThread(queue.threadId, 43));
    posted.set_value();
    ASSERT_TRUE(queue.WaitScriptDone());
    EXPECT_EQ(result, 1);
}

TEST(WorkerLoopTest, DefaultRunGoesOnAfterAnAsynchronousCall) {
    MessageQueBase queue;
    queue.StartWorker();
    while (queue.threadId == 0) {
        std::this_thread::yield();
    }
    std::promise<void> called;
    ASSERT_TRUE(test_support::QueueCallToThread(
        queue.threadId, [](void* context) { static_cast<std::promise<void>*>(context)->set_value(); }, &called));
    // The call writes to a promise on this stack frame, so the test must not leave before it has
    // run.
    ASSERT_EQ(called.get_future().wait_for(30s), std::future_status::ready);
    std::promise<void> later;
    ASSERT_TRUE(queue.PostTask([&later] { later.set_value(); }));
    // An answer of 192 must not end the default loop; a task posted afterwards still gets served.
    EXPECT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
    queue.StopWorker();
}

TEST(WorkerLoopTest, TasksLeftWhenAWorkerEndedRunOnTheNextWorker) {
    ScriptedQueue queue;
    std::atomic<int> ran{0};
    // The empty script returns without waiting, so the task posted next is accepted but nobody
    // serves it.
    queue.StartScript([](ScriptedQueue&) {});
    queue.PostTask([&ran] { ++ran; });
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    queue.StopWorker();
    EXPECT_EQ(ran.load(), 0);

    int32_t result = 0;
    // No new task is posted: both the queued task and its semaphore count survive the stop, so the
    // first wait of the new worker ends at once with 1.
    queue.StartScript([&result](ScriptedQueue& q) { result = q.WaitOnce(20000); });
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerLoopTest, TasksStillQueuedAtDestructionAreDestroyedUnrun) {
    auto capture = std::make_shared<int>(3);
    bool ran = false;
    {
        ScriptedQueue queue;
        queue.StartScript([](ScriptedQueue&) {});
        queue.PostTask([capture, &ran] { ran = true; });
        queue.OpenGate();
        ASSERT_TRUE(queue.WaitScriptDone());
        queue.StopWorker();
        // One owner is the test, the other the task still in the queue. Stopping does not discard
        // it; the destructor does, and the count falls back to 1.
        EXPECT_EQ(capture.use_count(), 2);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.use_count(), 1);
}

TEST(WorkerLoopTest, FailedWaitOnAMissingHandleAnswersZeroAtOnce) {
    ScriptedQueue queue;
    int32_t result = -5;
    queue.StartScript([&result](ScriptedQueue& q) {
        // The real handle is put back before the script ends, because stopping and destroying the
        // queue still need it.
        platform::Handle saved = q.semaphore;
        q.semaphore = nullptr;
        result = q.WaitOnce(60000);
        q.semaphore = saved;
    });
    queue.OpenGate();
    ASSERT_TRUE(queue.WaitScriptDone());
    // A failed wait looks the same to the caller as a timeout, but it comes back without using up
    // the 60 seconds.
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace mirel_rdp
