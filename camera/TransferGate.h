// Keeps a camera object's property reads out of its picture transfers. A
// transfer holds the camera for the whole picture and calls the
// application's progress callback meanwhile: a read that waited for the
// camera would wait for the whole picture (and for ever when the callback
// waits for that read), and a read made from inside the callback would send
// a command in the middle of the picture's bulk data.
//
// So a read passes the gate only while no transfer is announced or running;
// otherwise it is turned away at once, sending nothing and waiting for
// nothing. A transfer announces itself first and then waits for the reads
// already let through: their exchanges are short and call nobody.
#pragma once

#include <condition_variable>

#include "platform/threads/ThreadSafety.h"

class TransferGate {
public:
    TransferGate() = default;
    TransferGate(const TransferGate&) = delete;
    TransferGate& operator=(const TransferGate&) = delete;

    // A transfer, from its start until it ends.
    class Transfer {
    public:
        explicit Transfer(TransferGate& gate);
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

    private:
        TransferGate& gate_;
    };

    // A read's camera exchange, when it is let through.
    class Read {
    public:
        explicit Read(TransferGate& gate);
        ~Read();
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;
        // False: a transfer is announced or running; the read must not reach
        // the camera.
        bool admitted() const { return admitted_; }

    private:
        TransferGate& gate_;
        bool admitted_ = false;
    };

private:
    qvthreads::Mutex mutex_;
    std::condition_variable_any readsEnded_;
    int transfers_ QV_GUARDED_BY(mutex_) = 0;
    int reads_ QV_GUARDED_BY(mutex_) = 0;
};
