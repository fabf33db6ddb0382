#include "camera/TransferGate.h"

TransferGate::Transfer::Transfer(TransferGate& gate) : gate_(gate) {
    qvthreads::MutexLock guard(gate_.mutex_);
    ++gate_.transfers_;
    gate_.readsEnded_.wait(guard, [this]() QV_REQUIRES(gate_.mutex_) { return gate_.reads_ == 0; });
}

TransferGate::Transfer::~Transfer() {
    qvthreads::MutexLock guard(gate_.mutex_);
    --gate_.transfers_;
}

TransferGate::Read::Read(TransferGate& gate) : gate_(gate) {
    qvthreads::MutexLock guard(gate_.mutex_);
    if (gate_.transfers_ == 0) {
        ++gate_.reads_;
        admitted_ = true;
    }
}

TransferGate::Read::~Read() {
    if (!admitted_) {
        return;
    }
    qvthreads::MutexLock guard(gate_.mutex_);
    if (--gate_.reads_ == 0) {
        gate_.readsEnded_.notify_all();
    }
}
