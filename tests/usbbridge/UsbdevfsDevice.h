// The kernel's side of a USB device node, played for umockdev: the usbdevfs
// requests libusb sends (claims, URBs submitted, reaped and discarded,
// halts cleared) answered as the kernel answers them, on a device whose
// endpoints are fed by its "firmware".
//
// umockdev hands us each request on its own thread; it does not see poll()
// on the node, which libusb relies on to learn that an URB can be reaped.
// So the node is a FIFO kept full by us: it turns writable, as the kernel's
// node does, exactly while a completed URB waits to be reaped.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "tests/usbbridge/UsbDescriptors.h"

namespace usbemu {

class UsbdevfsDevice {
public:
    // Receives what the host sends to the device.
    class Firmware {
    public:
        virtual ~Firmware() = default;
        virtual void bulkOut(const std::uint8_t* bytes, std::size_t size) = 0;
    };

    // fifo: the device node's FIFO, opened read-write and non-blocking.
    UsbdevfsDevice(DeviceShape shape, Firmware& firmware, int fifo);
    ~UsbdevfsDevice();
    UsbdevfsDevice(const UsbdevfsDevice&) = delete;
    UsbdevfsDevice& operator=(const UsbdevfsDevice&) = delete;

    // The handler to attach to the node (umockdev_testbed_attach_ioctl).
    UMockdevIoctlBase* handler() const { return handler_; }

    // From the firmware: one device transfer on the bulk-in endpoint (it ends
    // with a short packet), or one on the interrupt endpoint.
    void bulkIn(std::vector<std::uint8_t> transfer);
    void interrupt(std::vector<std::uint8_t> data);

    // Faults. The next URB on endpoint stalls, and the endpoint stays halted
    // until the host clears it.
    void stallNext(std::uint8_t endpoint);
    // The next bulk-in URB gets more than its buffer holds (babble).
    void babbleNext();
    // While held, bulk-out URBs are never taken (the device NAKs them).
    void holdOut(bool hold);
    // While held, a claim of an interface waits (its opener is under way)
    // until released or unplugged.
    void holdClaims(bool hold);
    // Unplugged: URBs in flight end with -ESHUTDOWN, every later request
    // fails with -ENODEV.
    void disconnect();

    // Observations.
    int clearedHalts(std::uint8_t endpoint) const;
    // URBs on endpoint the host took back while the device still held them.
    int discarded(std::uint8_t endpoint) const;
    std::size_t urbsInFlight();
    // Processes that have the device node open.
    std::size_t clients();
    std::size_t submitted() const;
    // Bulk-out transfers the device has taken.
    std::size_t outTaken() const;
    // Bulk-out URBs the device holds (holdOut).
    std::size_t outHeld() const;
    // Claims waiting to be answered (holdClaims).
    std::size_t claimsWaiting() const;

private:
    struct Urb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* urb;     // the usbdevfs_urb, as the client holds it
        UMockdevIoctlData* buffer;  // its data
        std::uint8_t endpoint;
        std::uint8_t type;
        int status = 0;
        int actual = 0;
    };

    struct HeldClaim {
        UMockdevIoctlClient* client;
        unsigned interface;
    };
    // Answers claims that were held (no device: -ENODEV); without mutex_ held.
    void answerClaims(std::vector<HeldClaim> claims);

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    // The client memory one request reaches: resolved pieces (and URBs
    // handed back) must live until the request is completed, which writes
    // them back into the client.
    class Call {
    public:
        explicit Call(UMockdevIoctlData* arg) : arg_(arg) {}
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        UMockdevIoctlData* arg() const { return arg_; }
        // The len bytes the pointer at offset of data points to; nullptr
        // when the client's memory cannot be read.
        UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t len);
        void keep(gpointer object) { kept_.push_back(object); }

    private:
        UMockdevIoctlData* arg_;
        std::vector<gpointer> kept_;
    };

    // Each returns the request's result: 0 or above, or -errno.
    long handle(UMockdevIoctlClient* client, unsigned long request, Call& call);
    long submit(UMockdevIoctlClient* client, Call& call);
    long reap(UMockdevIoctlClient* client, Call& call);
    long discard(UMockdevIoctlClient* client, Call& call);
    long claim(UMockdevIoctlClient* client, unsigned interface);
    long release(UMockdevIoctlClient* client, unsigned interface);
    long clearHalt(Call& call);
    // The unsigned int the argument points to.
    static std::optional<unsigned> number(Call& call);

    // With mutex_ held.
    void pruneVanished();
    void complete(Urb urb, int status, int actual);
    void disconnectLocked();
    void feedBulkIn();
    void feedInterrupt();
    void updateReadiness();
    static void drop(Urb& urb);

    const DeviceShape shape_;
    Firmware& firmware_;
    const int fifo_;
    UMockdevIoctlBase* handler_;
    std::uint8_t bulkIn_ = 0;
    std::uint16_t bulkInPacket_ = 64;
    std::uint8_t interruptIn_ = 0;

    mutable std::mutex mutex_;
    bool readable_ = false;  // the FIFO shows a reapable URB
    bool gone_ = false;
    bool holdOut_ = false;
    bool holdClaims_ = false;
    std::vector<HeldClaim> heldClaims_;
    bool babbleNext_ = false;
    std::set<std::uint8_t> stallNext_;
    std::set<std::uint8_t> halted_;
    std::map<std::uint8_t, int> clearedHalts_;
    std::map<std::uint8_t, int> discarded_;
    std::map<unsigned, UMockdevIoctlClient*> claims_;
    std::set<UMockdevIoctlClient*> clients_;
    std::deque<Urb> bulkInUrbs_;
    std::deque<Urb> interruptUrbs_;
    std::deque<Urb> heldOut_;
    std::deque<Urb> silent_;
    std::deque<Urb> completed_;
    struct Pending {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
    };
    std::deque<Pending> bulkData_;
    std::deque<std::vector<std::uint8_t>> events_;
    std::size_t submitted_ = 0;
    std::size_t outTaken_ = 0;
};

}  // namespace usbemu
