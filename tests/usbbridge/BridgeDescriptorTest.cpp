// What the camera's descriptors make of the bridge: the pipe configuration
// comes from the device's own descriptors, the camera's interface is found
// among several, every packet size carries the pictures, and a device the
// camera cannot work with is refused at open.
#include <cstring>

#include "protocol/FramedCameraProtocol.h"
#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

// The checks are EXPECT because a function returning a value cannot use ASSERT. The copy is
// bounded by the shorter of the two sizes, so a short answer leaves the remaining fields zero
// instead of reading past the buffer.
USBSCAN_PIPE_CONFIGURATION pipeConfiguration(HANDLE handle) {
    const Result result = ioControl(handle, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0,
                                    sizeof(USBSCAN_PIPE_CONFIGURATION));
    EXPECT_EQ(result.error, ERROR_SUCCESS);
    EXPECT_EQ(result.bytes.size(), sizeof(USBSCAN_PIPE_CONFIGURATION));
    USBSCAN_PIPE_CONFIGURATION config{};
    std::memcpy(&config, result.bytes.data(), std::min(result.bytes.size(), sizeof config));
    return config;
}

// Every picture of the camera, fetched through the protocol stack.
std::vector<Bytes> download(const std::string& port) {
    // This opens the port itself, so the caller needs no handle of its own. The object is local,
    // so it is destroyed before the caller goes on to stop().
    FramedCameraProtocol camera(WideString(port.c_str()));
    camera.openSession();
    std::vector<std::uint32_t> storages;
    camera.getStorageIDs(storages);
    std::vector<std::uint32_t> handles;
    // at(0) throws if the camera reported no storage, where an index would read past an empty
    // list.
    camera.getObjectHandles(handles, storages.at(0), 0, 0);
    std::vector<Bytes> pictures;
    for (const std::uint32_t handle : handles) {
        ObjectInfo info;
        camera.getObjectInfo(info, handle);
        // The buffer takes its size from the object's info, so getObjectInfo has to come first.
        // The same size is passed to getObject with the buffer.
        Bytes bytes(info.objectCompressedSize);
        camera.getObject(handle, bytes.data(), info.objectCompressedSize, nullptr);
        pictures.push_back(std::move(bytes));
    }
    camera.closeSession();
    return pictures;
}

// Only the middle interface should be picked: the first has no bulk pair, and the third has one
// (0x06 out, 0x87 in) that must not win over 0x03 and 0x84.
DeviceShape severalInterfaces() {
    DeviceShape shape;
    shape.interfaces = {
        {0, 0xFF, 0, 0, {{0x81, 0x03, 16, 4}}},  // events only
        {1, 0x06, 1, 1, {{0x03, 0x02, 64, 0}, {0x84, 0x02, 64, 0}, {0x85, 0x03, 8, 16}}},
        {2, 0xFF, 0, 0, {{0x06, 0x02, 512, 0}, {0x87, 0x02, 512, 0}}},  // a second pair, later
    };
    // An index into interfaces, not an interface number, though both are 1 here. The test looks up
    // the endpoints it expects through it.
    shape.camera = 1;
    return shape;
}

TEST_F(BridgeTest, ServesTheCameraInterfaceWithItsOwnDescriptors) {
    struct Case {
        const char* what;
        DeviceShape shape;
    };
    const Case cases[] = {
        {"full-speed packets of 64", cameraShape(64)},
        {"packets of 8", cameraShape(8)},
        {"high-speed packets of 512", cameraShape(512)},
        {"camera on the second of three interfaces", severalInterfaces()},
    };
    // The seeds make the first bytes 0, 1, 2 and 3, so pictures delivered in the wrong order
    // differ from the first byte on.
    std::vector<qvsim::Picture> pictures = {picture(1), picture(511, 1), picture(512, 2),
                                            picture(70000, 3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            start(c.shape, pictures);
            const Interface& camera = c.shape.interfaces[c.shape.camera];
            {
                // The handle lives only in this block. One still open at stop() would keep the
                // bridge running and fail its wait.
                Handle handle(port());
                ASSERT_TRUE(handle.valid()) << handle.openError();
                const USBSCAN_PIPE_CONFIGURATION config = pipeConfiguration(handle.get());
                // Fatal, because the loop below indexes PipeInfo by the expected count. Pipes must
                // also come in descriptor order.
                ASSERT_EQ(config.NumberOfPipes, camera.endpoints.size());
                for (std::size_t i = 0; i < camera.endpoints.size(); ++i) {
                    const Endpoint& e = camera.endpoints[i];
                    EXPECT_EQ(config.PipeInfo[i].EndpointAddress, e.bEndpointAddress) << i;
                    EXPECT_EQ(config.PipeInfo[i].MaximumPacketSize, e.wMaxPacketSize) << i;
                    // The low two bits of bmAttributes hold the transfer type: 2 is bulk, 3 is
                    // interrupt.
                    EXPECT_EQ(config.PipeInfo[i].PipeType, e.bmAttributes & 3) << i;
                    EXPECT_EQ(config.PipeInfo[i].InterfaceNumber, camera.number) << i;
                }
            }
            // And the pictures come over those endpoints, byte for byte.
            const auto fetched = download(port());
            // Fatal as well, since fetched is indexed by the position in pictures.
            ASSERT_EQ(fetched.size(), pictures.size());
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                EXPECT_EQ(fetched[i], pictures[i].jpeg) << "picture " << i;
            }
            stop();
        }();
    }
}

TEST_F(BridgeTest, RefusesAtOpenADeviceTheCameraCannotUse) {
    struct Case {
        const char* what;
        std::vector<Interface> interfaces;
        std::optional<Bytes> rawConfiguration;
    };
    const Case cases[] = {
        {"no bulk-in endpoint", {{0, 0x06, 1, 1, {{0x01, 0x02, 64, 0}, {0x83, 0x03, 8, 16}}}}, {}},
        {"no bulk-out endpoint", {{0, 0x06, 1, 1, {{0x82, 0x02, 64, 0}}}}, {}},
        {"an interface without endpoints", {{0, 0x06, 1, 1, {}}}, {}},
        {"no interface at all", {}, {}},
        {"bulk-in packets of no bytes",
         {{0, 0x06, 1, 1, {{0x01, 0x02, 64, 0}, {0x82, 0x02, 0, 0}}}},
         {}},
        {"pair split over two interfaces",
         {{0, 0x06, 1, 1, {{0x01, 0x02, 64, 0}}}, {1, 0x06, 1, 1, {{0x82, 0x02, 64, 0}}}},
         {}},
        // An endpoint descriptor cut to 3 bytes inside a configuration
        // whose total length says so.
        {"malformed configuration", {}, Bytes{9, 2, 21, 0, 1, 1, 0, 0x80, 50, 9,   4,
                                              0, 0, 1,  6, 1, 1, 0, 3,    5,  0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceShape shape;
        shape.interfaces = c.interfaces;
        shape.rawConfiguration = c.rawConfiguration;
        start(shape);
        // Taken before the handle is constructed, because the constructor does the open being
        // timed.
        const auto began = Clock::now();
        Handle handle(port());
        EXPECT_FALSE(handle.valid());
        EXPECT_EQ(handle.openError(), ERROR_GEN_FAILURE);
        EXPECT_LT(Clock::now() - began, 5s);
        // Nothing stays up for it.
        EXPECT_FALSE(exists(lockPath()));
        // Checked once, without polling, so both files must be gone by the time the failed open
        // returns.
        EXPECT_FALSE(exists(socketPath()));
        // With no lock file bridgePid() gives 0, so this does not wait for a bridge.
        stop();
    }
}

}  // namespace
}  // namespace usbemu::test
