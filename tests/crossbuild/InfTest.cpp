// The installation file Windows' still-image class installer reads: it must
// name this driver's class and file, and mark the device as a WIA camera.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "front/DriverClass.h"

namespace crossbuildtest {
namespace {

std::string inf() {
    std::ifstream file(QV_INF);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string braced(const CLSID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                  id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(InfTest, NamesTheDriverClassAndFileAsAStillImageWiaCamera) {
    const std::string text = inf();
    ASSERT_FALSE(text.empty());
    const std::string clsid = braced(CLSID_QvWiaZph);
    EXPECT_NE(text.find("HKR,,USDClass,,\"" + clsid + "\""), std::string::npos) << clsid;
    EXPECT_EQ(count(text, "HKCR,CLSID\\" + clsid), 3u);
    EXPECT_NE(text.find("InProcServer32,,,%11%\\QvWiaZph.dll"), std::string::npos);
    EXPECT_NE(text.find("\nSubClass=StillImage\n"), std::string::npos);
    EXPECT_NE(text.find("\nDeviceType=2\n"), std::string::npos);
    const std::size_t capabilities = text.find("\nCapabilities=");
    ASSERT_NE(capabilities, std::string::npos);
    EXPECT_TRUE(std::stoul(text.substr(capabilities + 14), nullptr, 0) & 0x10) << "the WIA bit";
    // The camera's identifiers are defined once and used by both models.
    EXPECT_EQ(count(text, "CameraHardwareId=\"USB\\VID_"), 1u);
    EXPECT_EQ(count(text, "=Camera.Install,%CameraHardwareId%"), 2u);
}

}  // namespace
}  // namespace crossbuildtest
