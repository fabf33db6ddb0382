// Where the contexts of one system meet the threads that wait on them. On
// Windows 98 global events and work items run at the VMM's event-processing
// points of the one processor; here a thread waiting for the 32-bit world
// (a request's completion, a call into a context) runs the contexts' queued
// tasks itself, one task of a context at a time and in each context's order,
// as that context (ContextThread::isCurrent holds while it does). Only a
// thread whose stack lies below 4 GiB helps, since the code it runs may hand
// out addresses of its locals; any other thread waits as before.
//
// While a helper is about, posting a task wakes a helper, not the context's
// own thread: a request then crosses its contexts without a context switch.
// A helper leaving wakes the own thread of every context with work left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace win98 {

class ContextThread;

class ContextBoard {
public:
    ContextBoard() = default;
    ContextBoard(const ContextBoard&) = delete;
    ContextBoard& operator=(const ContextBoard&) = delete;

    // At start-up, before anything is posted to the context.
    void attach(ContextThread& context);

    // True when this thread may help: its stack lies below 4 GiB.
    static bool mayHelp();
    // True when the calling thread is helping already.
    static bool helping();

    // Runs queued tasks of the attached contexts until done() holds (true)
    // or the deadline passes (done() as it then stands). Call only when mayHelp().
    bool helpUntil(const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline);

    // Something a helper may be waiting for happened. Returns true when a
    // helper is about (and so will see it). everyone: wake every waiting
    // helper (a completion one of them waits for), not just one (a task any
    // of them can run).
    bool changed(bool everyone = true);
    bool helpersAbout();

    // A thread that will help soon (it is sending a request it then waits
    // for) counts as about from the start, so that the request's first step
    // is left to it; a thread that may not help changes nothing.
    class Presence {
    public:
        explicit Presence(ContextBoard& board);
        ~Presence();
        Presence(const Presence&) = delete;
        Presence& operator=(const Presence&) = delete;

    private:
        ContextBoard* board_;
    };

private:
    void arrive();
    void leave();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t generation_ = 0;
    int helpers_ = 0;
    std::vector<ContextThread*> contexts_;
};

}  // namespace win98
