/*
 * Answers usbdevfs requests from an in-memory device. onIoctl passes a request to handle under
 * mutex_; a submitted URB completes at once or waits in its endpoint's queue until firmware data,
 * a fault, a discard or a disconnect moves it to completed_, from where reap returns it to the
 * client that submitted it. A queued URB owns references to its client, its URB memory and its
 * buffer. After a change to completed_, updateReadiness must run, or the FIFO misleads whoever
 * polls the node. Held claims take another path: they are answered later, outside the lock.
 */
#include "tests/usbbridge/UsbdevfsDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace usbemu {
namespace {

constexpr std::uint8_t kIn = 0x80;
constexpr std::size_t kFifoChunk = 4096;  // one pipe buffer: the FIFO's unit of readiness

// The kernel's answers to usbdevfs requests without a device of their own.
constexpr unsigned kSpeedHigh = 3;

// Gives a view into umockdev's copy of the client's URB, so what is written through it can travel
// back to the client. The data must have been resolved with at least sizeof(usbdevfs_urb) bytes.
usbdevfs_urb& urbOf(UMockdevIoctlData* data) {
    return *reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

// The first bulk-in and the first interrupt-in endpoint of the camera interface become the ones
// that answer. Either stays 0 when there is none, or when camera is out of range; an IN address
// has bit 0x80 set, so 0 matches none and URBs on such endpoints end up in silent_.
UsbdevfsDevice::UsbdevfsDevice(DeviceShape shape, Firmware& firmware, int fifo)
    : shape_(std::move(shape)),
      firmware_(firmware),
      fifo_(fifo),
      handler_(umockdev_ioctl_base_new()) {
    if (shape_.camera < shape_.interfaces.size()) {
        for (const Endpoint& e : shape_.interfaces[shape_.camera].endpoints) {
            const bool in = (e.bEndpointAddress & kIn) != 0;
            if (in && (e.bmAttributes & 3) == 2 && bulkIn_ == 0) {
                bulkIn_ = e.bEndpointAddress;
                // The low 11 bits hold the packet size. At least 1 is kept because feedBulkIn
                // divides by this value.
                bulkInPacket_ = static_cast<std::uint16_t>(std::max(e.wMaxPacketSize & 0x7FF, 1));
            } else if (in && (e.bmAttributes & 3) == 3 && interruptIn_ == 0) {
                interruptIn_ = e.bEndpointAddress;
            }
        }
    }
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbdevfsDevice::onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&UsbdevfsDevice::onConnected), this);
}

// The signals are disconnected before the queues are emptied, so no new request is dispatched to
// this object meanwhile. Each container then gives back the references it owns; claims_ owns none.
UsbdevfsDevice::~UsbdevfsDevice() {
    g_signal_handlers_disconnect_by_data(handler_, this);
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto* list : {&bulkInUrbs_, &interruptUrbs_, &heldOut_, &silent_, &completed_}) {
        for (Urb& urb : *list) {
            drop(urb);
        }
        list->clear();
    }
    for (UMockdevIoctlClient* client : clients_) {
        g_object_unref(client);
    }
    for (const HeldClaim& held : heldClaims_) {
        g_object_unref(held.client);
    }
    g_object_unref(handler_);
}

// Releases the three references a queued URB owns: its buffer and URB memory from being resolved,
// and its client from submit. The caller must remove the entry from its queue, or the references
// would be released twice.
void UsbdevfsDevice::drop(Urb& urb) {
    g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
    g_object_unref(urb.client);
}

gboolean UsbdevfsDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* device = static_cast<UsbdevfsDevice*>(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Declared outside the locked block so that the memory it keeps outlives the completion at the
    // end, which happens without the lock.
    Call call(umockdev_ioctl_client_get_arg(client));
    long result = 0;
    {
        std::lock_guard<std::mutex> guard(device->mutex_);
        // Done before the request is looked at, so that an interface claimed by a process that has
        // died is free again and does not answer -EBUSY.
        device->pruneVanished();
        if ((request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM) &&
            device->holdClaims_ && !device->gone_) {
            // Answered later (umockdev lets a request be completed from
            // another thread), by holdClaims(false) or disconnect().
            if (const auto interface = number(call)) {
                device->heldClaims_.push_back({client, *interface});
                // This reference keeps the client alive until answerClaims or the destructor
                // releases it. A claim whose argument cannot be read is not held; it falls through
                // to handle and gets -EFAULT.
                g_object_ref(client);
                return TRUE;
            }
        }
        result = device->handle(client, request, call);
    }
    // A negative result is an errno: -EBUSY goes out as return value -1 with errno EBUSY. Zero and
    // above are the ioctl's own return value.
    if (result < 0) {
        umockdev_ioctl_client_complete(client, -1, static_cast<int>(-result));
    } else {
        umockdev_ioctl_client_complete(client, result, 0);
    }
    return TRUE;
}

void UsbdevfsDevice::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* device = static_cast<UsbdevfsDevice*>(self);
    std::lock_guard<std::mutex> guard(device->mutex_);
    // One reference per client, however often it is reported; pruneVanished or the destructor
    // releases it.
    if (device->clients_.insert(client).second) {
        g_object_ref(client);
    }
}

void UsbdevfsDevice::pruneVanished() {
    // A process that closed the node or died: its claims and URBs go with
    // it. (umockdev marks such a client disconnected but does not signal it.)
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (umockdev_ioctl_client_get_connected(*client)) {
            ++client;
            continue;
        }
        // Copied because the set entry is erased before the reference is released. The queues and
        // claims are cleared of this pointer first, since claims_ relies on the reference held
        // through clients_.
        UMockdevIoctlClient* gone = *client;
        for (auto* list : {&bulkInUrbs_, &interruptUrbs_, &heldOut_, &silent_, &completed_}) {
            for (auto it = list->begin(); it != list->end();) {
                if (it->client == gone) {
                    drop(*it);
                    it = list->erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::erase_if(claims_, [gone](const auto& claim) { return claim.second == gone; });
        client = clients_.erase(client);
        g_object_unref(gone);
    }
    // Dropping a dead client's completed URBs may have emptied completed_, in which case the FIFO
    // must stop being writable.
    updateReadiness();
}

UsbdevfsDevice::Call::~Call() {
    for (gpointer object : kept_) {
        g_object_unref(object);
    }
}

// For memory needed only while the request lasts: the reference is released with the Call. submit
// resolves its pieces directly instead, because they must outlive the request.
UMockdevIoctlData* UsbdevfsDevice::Call::resolve(UMockdevIoctlData* data, std::size_t offset,
                                                 std::size_t len) {
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, len, nullptr);
    if (resolved != nullptr) {
        kept_.push_back(resolved);
    }
    return resolved;
}

std::optional<unsigned> UsbdevfsDevice::number(Call& call) {
    UMockdevIoctlData* data = call.resolve(call.arg(), 0, sizeof(unsigned));
    if (data == nullptr) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::memcpy(&value, data->data, sizeof value);
    return value;
}

// The order of the checks matters: capabilities and reaping come before the test of gone_, so both
// still work after a disconnect, while every other request then gets -ENODEV.
long UsbdevfsDevice::handle(UMockdevIoctlClient* client, unsigned long request, Call& call) {
    if (request == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData* caps = call.resolve(call.arg(), 0, sizeof(std::uint32_t));
        if (caps == nullptr) {
            return -EFAULT;
        }
        // As a host controller that takes any bulk transfer in one URB.
        const std::uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        return 0;
    }
    // The blocking form is answered like the non-blocking one: with nothing to reap it returns at
    // once rather than holding up the request.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        return reap(client, call);  // a disconnected device still hands back its URBs
    }
    if (gone_) {
        return -ENODEV;
    }
    switch (request) {
        case USBDEVFS_SUBMITURB:
            return submit(client, call);
        case USBDEVFS_DISCARDURB:
            return discard(client, call);
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {
            // The disconnect-and-claim request starts with the interface number too.
            const auto interface = number(call);
            if (!interface) {
                return -EFAULT;
            }
            return request == USBDEVFS_RELEASEINTERFACE ? release(client, *interface)
                                                        : claim(client, *interface);
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            return clearHalt(call);
        case USBDEVFS_CONNECTINFO: {
            UMockdevIoctlData* info = call.resolve(call.arg(), 0, sizeof(usbdevfs_connectinfo));
            if (info == nullptr) {
                return -EFAULT;
            }
            auto& connect = *reinterpret_cast<usbdevfs_connectinfo*>(info->data);
            connect.devnum = shape_.address;
            connect.slow = 0;
            return 0;
        }
        case USBDEVFS_GET_SPEED:
            return kSpeedHigh;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            return -ENODATA;  // no kernel driver is bound to any interface
        // Accepted without effect: claims, halts and queued URBs stay as they were.
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_RESET:
            return 0;
        case USBDEVFS_CONTROL:
            return -EPIPE;  // nothing here answers control requests
        default:
            return -ENOTTY;
    }
}

long UsbdevfsDevice::claim(UMockdevIoctlClient* client, unsigned interface) {
    const bool exists =
        std::any_of(shape_.interfaces.begin(), shape_.interfaces.end(),
                    [interface](const Interface& i) { return i.number == interface; });
    if (!exists) {
        return -ENOENT;
    }
    // emplace leaves an existing entry alone and returns it. If A claims interface 0 it gets 0,
    // and 0 again on a repeat; B then gets -EBUSY until A releases it or vanishes.
    const auto [at, added] = claims_.emplace(interface, client);
    return added || at->second == client ? 0 : -EBUSY;
}

// Only the client that holds the claim can release it; an unclaimed interface or another client's
// gives -EINVAL.
long UsbdevfsDevice::release(UMockdevIoctlClient* client, unsigned interface) {
    const auto at = claims_.find(interface);
    if (at == claims_.end() || at->second != client) {
        return -EINVAL;
    }
    claims_.erase(at);
    return 0;
}

long UsbdevfsDevice::clearHalt(Call& call) {
    const auto value = number(call);
    if (!value) {
        return -EFAULT;
    }
    const auto endpoint = static_cast<std::uint8_t>(*value);
    if (!findEndpoint(shape_, endpoint)) {
        return -ENOENT;
    }
    // The count rises even when the endpoint was not halted. A stall still pending in stallNext_
    // is left in place and hits the next URB.
    halted_.erase(endpoint);
    ++clearedHalts_[endpoint];
    return 0;
}

// Takes an URB in and decides its fate by endpoint. The return value only says whether it was
// accepted: a stalled URB still returns 0, and its -EPIPE shows up in the status when it is
// reaped. Until the Urb is built, each early return must release by hand what was resolved.
long UsbdevfsDevice::submit(UMockdevIoctlClient* client, Call& call) {
    UMockdevIoctlData* urbData =
        umockdev_ioctl_data_resolve(call.arg(), 0, sizeof(usbdevfs_urb), nullptr);
    if (urbData == nullptr) {
        return -EFAULT;
    }
    const usbdevfs_urb& request = urbOf(urbData);
    // A negative length has to be refused here, as the cast to size_t below would turn it into a
    // huge one.
    if (request.buffer_length < 0 ||
        (request.type != USBDEVFS_URB_TYPE_BULK && request.type != USBDEVFS_URB_TYPE_INTERRUPT)) {
        g_object_unref(urbData);
        return -EINVAL;
    }
    const auto endpoint = findEndpoint(shape_, request.endpoint);
    if (!endpoint) {
        g_object_unref(urbData);
        return -ENOENT;
    }
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                    static_cast<std::size_t>(request.buffer_length), nullptr);
    if (buffer == nullptr) {
        g_object_unref(urbData);
        return -EFAULT;
    }
    ++submitted_;
    g_object_ref(client);
    // From here the Urb owns the references to client, URB memory and buffer, and passes them on
    // to whichever queue it enters.
    Urb urb{client, urbData, buffer, request.endpoint, request.type};
    // On an endpoint already halted the second test is not reached, so a pending stall is not used
    // up and waits for the first URB after the halt is cleared. Otherwise the pending stall is
    // consumed and the endpoint becomes halted.
    if (halted_.count(urb.endpoint) != 0 || stallNext_.erase(urb.endpoint) != 0) {
        halted_.insert(urb.endpoint);
        complete(urb, -EPIPE, 0);
    } else if ((urb.endpoint & kIn) == 0) {
        if (holdOut_) {
            heldOut_.push_back(urb);
        } else {
            // Called with mutex_ held, so the firmware must not call bulkIn, interrupt or another
            // locking method from within bulkOut on this thread: the mutex is not recursive.
            firmware_.bulkOut(buffer->data, static_cast<std::size_t>(buffer->data_len));
            ++outTaken_;
            complete(urb, 0, buffer->data_len);
        }
    } else if (urb.endpoint == bulkIn_) {
        bulkInUrbs_.push_back(urb);
        // Data may have arrived before the URB did, so it is matched against the queue right away.
        feedBulkIn();
    } else if (urb.endpoint == interruptIn_) {
        interruptUrbs_.push_back(urb);
        feedInterrupt();
    } else {
        silent_.push_back(urb);  // an endpoint nothing feeds: it never answers
    }
    updateReadiness();
    return 0;
}

// Hands back the client's oldest completed URB and passes over those of other clients. With none
// to hand back the answer is -EAGAIN, or -ENODEV once the device is gone.
long UsbdevfsDevice::reap(UMockdevIoctlClient* client, Call& call) {
    const auto found = std::find_if(completed_.begin(), completed_.end(),
                                    [client](const Urb& u) { return u.client == client; });
    if (found == completed_.end()) {
        return gone_ ? -ENODEV : -EAGAIN;
    }
    Urb urb = *found;
    completed_.erase(found);
    usbdevfs_urb& target = urbOf(urb.urb);
    target.status = urb.status;
    target.actual_length = urb.actual;
    // The URB goes back to the client with the request: our references
    // end with it.
    call.keep(urb.buffer);
    call.keep(urb.urb);
    call.keep(urb.client);
    updateReadiness();
    // The argument points to where the client wants the address of the reaped URB.
    UMockdevIoctlData* slot = call.resolve(call.arg(), 0, sizeof(void*));
    if (slot == nullptr || !umockdev_ioctl_data_set_ptr(slot, 0, urb.urb)) {
        return -EFAULT;
    }
    return 0;
}

long UsbdevfsDevice::discard(UMockdevIoctlClient* client, Call& call) {
    // The argument is the URB's own address.
    gulong address = 0;
    std::memcpy(
        &address, call.arg()->data,
        std::min<std::size_t>(sizeof address, static_cast<std::size_t>(call.arg()->data_len)));
    for (auto* list : {&bulkInUrbs_, &interruptUrbs_, &heldOut_, &silent_}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            // The client is compared as well as the address, because two processes can have URBs
            // at the same address in their own memory.
            if (it->client == client && it->urb->client_addr == address) {
                Urb urb = *it;
                list->erase(it);
                ++discarded_[urb.endpoint];
                // A discarded URB is not dropped: it completes with -ECONNRESET and the client
                // still has to reap it.
                complete(urb, -ECONNRESET, 0);
                updateReadiness();
                return 0;
            }
        }
    }
    return -EINVAL;  // not in flight (done already, or never submitted)
}

// Takes over the URB's references. The caller must already have taken it out of its queue, and
// must run updateReadiness afterwards.
void UsbdevfsDevice::complete(Urb urb, int status, int actual) {
    urb.status = status;
    urb.actual = actual;
    completed_.push_back(urb);
}

// Pairs waiting URBs with queued transfers, oldest first; one URB never joins two transfers. Take
// 100 bytes and 64-byte packets: a 512-byte buffer gets all 100. Two 64-byte buffers get 64 and
// then 36, as 64 is a whole packet. A 50-byte buffer gets 50 with -EOVERFLOW, and the other 50 are
// lost. An empty transfer completes an URB with 0 bytes.
void UsbdevfsDevice::feedBulkIn() {
    while (!bulkInUrbs_.empty() && !bulkData_.empty()) {
        Urb urb = bulkInUrbs_.front();
        bulkInUrbs_.pop_front();
        Pending& data = bulkData_.front();
        const auto room = static_cast<std::size_t>(urb.buffer->data_len);
        const std::size_t left = data.bytes.size() - data.offset;
        std::size_t take = std::min(room, left);
        int status = 0;
        // The device sends whole packets: more than the buffer holds in the
        // last one is babble.
        if (babbleNext_ || (left > room && room % bulkInPacket_ != 0)) {
            // The forced babble lasts for one URB, and stays armed until a bulk-in URB and data
            // meet.
            babbleNext_ = false;
            status = -EOVERFLOW;
            take = std::min(take, room);
        }
        std::memcpy(urb.buffer->data, data.bytes.data() + data.offset, take);
        data.offset += take;
        if (status != 0 || data.offset == data.bytes.size()) {
            bulkData_.pop_front();  // babble loses the rest of that transfer
        }
        complete(urb, status, static_cast<int>(take));
    }
}

// One event per URB, never split: an 8-byte event into a 4-byte buffer delivers 4 bytes with
// -EOVERFLOW and the rest is lost.
void UsbdevfsDevice::feedInterrupt() {
    while (!interruptUrbs_.empty() && !events_.empty()) {
        Urb urb = interruptUrbs_.front();
        interruptUrbs_.pop_front();
        const std::vector<std::uint8_t> event = std::move(events_.front());
        events_.pop_front();
        const auto room = static_cast<std::size_t>(urb.buffer->data_len);
        const std::size_t take = std::min(room, event.size());
        std::memcpy(urb.buffer->data, event.data(), take);
        complete(urb, event.size() > room ? -EOVERFLOW : 0, static_cast<int>(take));
    }
}

void UsbdevfsDevice::updateReadiness() {
    const bool wanted = !completed_.empty();
    // Acts only on a change. Another read while already writable would drain a further chunk, and
    // the single write later would no longer fill the FIFO.
    if (wanted == readable_) {
        return;
    }
    // Writable (one pipe buffer free) exactly while something waits.
    std::uint8_t chunk[kFifoChunk] = {};
    // Reading one chunk from the full FIFO makes it writable; writing one back fills it again.
    const ssize_t n =
        wanted ? ::read(fifo_, chunk, sizeof chunk) : ::write(fifo_, chunk, sizeof chunk);
    // The state flips only if the whole chunk moved, so a failed attempt is tried again at the
    // next call.
    if (n == static_cast<ssize_t>(sizeof chunk)) {
        readable_ = wanted;
    }
}

void UsbdevfsDevice::bulkIn(std::vector<std::uint8_t> transfer) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (gone_) {
        return;
    }
    // Without a waiting URB the transfer stays queued, to be picked up by a later submit.
    bulkData_.push_back({std::move(transfer), 0});
    feedBulkIn();
    updateReadiness();
}

void UsbdevfsDevice::interrupt(std::vector<std::uint8_t> data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (gone_) {
        return;
    }
    events_.push_back(std::move(data));
    if (events_.size() > 64) {
        events_.pop_front();  // nobody reads them: a real device would drop them too
    }
    feedInterrupt();
    updateReadiness();
}

// Either stalls the first URB already waiting on the endpoint or remembers the stall for the next
// one submitted, never both. As stallNext_ is a set, two calls before that URB arrives still make
// one stall.
void UsbdevfsDevice::stallNext(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An URB already waiting on the endpoint takes the stall at once.
    for (auto* list : {&bulkInUrbs_, &interruptUrbs_, &heldOut_, &silent_}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->endpoint == endpoint) {
                Urb urb = *it;
                list->erase(it);
                halted_.insert(endpoint);
                complete(urb, -EPIPE, 0);
                updateReadiness();
                return;
            }
        }
    }
    stallNext_.insert(endpoint);
}

void UsbdevfsDevice::babbleNext() {
    std::lock_guard<std::mutex> guard(mutex_);
    babbleNext_ = true;
}

void UsbdevfsDevice::holdOut(bool hold) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdOut_ = hold;
    if (!hold) {
        // Held transfers reach the firmware in the order they were submitted. The lock is kept
        // throughout, so a newly submitted one cannot overtake them.
        while (!heldOut_.empty()) {
            Urb urb = heldOut_.front();
            heldOut_.pop_front();
            firmware_.bulkOut(urb.buffer->data, static_cast<std::size_t>(urb.buffer->data_len));
            ++outTaken_;
            complete(urb, 0, urb.buffer->data_len);
        }
        updateReadiness();
    }
}

void UsbdevfsDevice::holdClaims(bool hold) {
    std::vector<HeldClaim> claims;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        holdClaims_ = hold;
        if (!hold) {
            // Taken out under the lock but answered after it is released, because answerClaims
            // locks mutex_ itself.
            claims.swap(heldClaims_);
        }
    }
    answerClaims(std::move(claims));
}

// Settles claims in order of arrival, so of two clients waiting for the same interface the first
// gets it and the second gets -EBUSY. The lock is taken anew for each claim, and gone_ checked
// again, as the device may be unplugged in between.
void UsbdevfsDevice::answerClaims(std::vector<HeldClaim> claims) {
    for (const HeldClaim& held : claims) {
        long result = -ENODEV;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!gone_) {
                result = claim(held.client, held.interface);
            }
        }
        if (result < 0) {
            umockdev_ioctl_client_complete(held.client, -1, static_cast<int>(-result));
        } else {
            umockdev_ioctl_client_complete(held.client, result, 0);
        }
        g_object_unref(held.client);
    }
}

void UsbdevfsDevice::disconnect() {
    std::vector<HeldClaim> claims;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        disconnectLocked();
        // gone_ is already set under this same lock, and onIoctl holds no claims once it is, so
        // none can be added after the swap. Those taken here are answered with -ENODEV.
        claims.swap(heldClaims_);
    }
    answerClaims(std::move(claims));
}

// URBs in flight move to completed_ so their owners can still reap them; those completed earlier
// keep their status. Firmware data not yet delivered is thrown away.
void UsbdevfsDevice::disconnectLocked() {
    gone_ = true;
    for (auto* list : {&bulkInUrbs_, &interruptUrbs_, &heldOut_, &silent_}) {
        while (!list->empty()) {
            Urb urb = list->front();
            list->pop_front();
            complete(urb, -ESHUTDOWN, 0);
        }
    }
    bulkData_.clear();
    events_.clear();
    updateReadiness();
}

int UsbdevfsDevice::clearedHalts(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Looked up with find because operator[] would insert an entry and cannot be used in a const
    // method; an endpoint without an entry counts as 0.
    const auto found = clearedHalts_.find(endpoint);
    return found == clearedHalts_.end() ? 0 : found->second;
}

int UsbdevfsDevice::discarded(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = discarded_.find(endpoint);
    return found == discarded_.end() ? 0 : found->second;
}

// Prunes first so that URBs of dead processes are not counted. URBs completed but not yet reaped
// are not in flight either.
std::size_t UsbdevfsDevice::urbsInFlight() {
    std::lock_guard<std::mutex> guard(mutex_);
    pruneVanished();
    return bulkInUrbs_.size() + interruptUrbs_.size() + heldOut_.size() + silent_.size();
}

std::size_t UsbdevfsDevice::clients() {
    std::lock_guard<std::mutex> guard(mutex_);
    pruneVanished();
    return clients_.size();
}

// Counts URBs accepted by submit, including those that stalled at once, but not those refused with
// an error.
std::size_t UsbdevfsDevice::submitted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return submitted_;
}

std::size_t UsbdevfsDevice::outTaken() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return outTaken_;
}

std::size_t UsbdevfsDevice::outHeld() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return heldOut_.size();
}

std::size_t UsbdevfsDevice::claimsWaiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return heldClaims_.size();
}

}  // namespace usbemu
