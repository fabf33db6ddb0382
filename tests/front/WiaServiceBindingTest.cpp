// Every function of the per-call service binding, without its library and
// against a library that lacks it. (The binding has no state, so it is
// tested here on its own; the module's use of it is in ServiceBindingTest.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <string>

#include "front/WiaServiceBinding.h"

namespace {

using B = WiaServiceBinding;

struct Binding {
    const char* name;
    bool inStandIn;  // exported by the stand-in library
    std::function<HRESULT()> call;
};

std::vector<Binding> allBindings() {
    // Arguments that any service function would refuse; the binding must not
    // get as far as calling one.
    static BYTE context[8];
    static LONG value;
    static GUID guid;
    static BSTR text;
    static PROPSPEC spec;
    static PROPVARIANT variant;
    static ULONG flags;
    static IWiaDrvItem* item;
    static WIA_PROPERTY_INFO info;
    static PROPID id;
    static LPOLESTR name;
    static MINIDRV_TRANSFER_CONTEXT transfer;
    return {
        {"wiasCreateDrvItem", false,
         [] { return B::wiasCreateDrvItem(0, nullptr, nullptr, nullptr, 8, nullptr, &item); }},
        {"wiasGetDrvItem", true, [] { return B::wiasGetDrvItem(context, &item); }},
        {"wiasGetImageInformation", false,
         [] { return B::wiasGetImageInformation(context, 0, &transfer); }},
        {"wiasReadPropGuid", true,
         [] { return B::wiasReadPropGuid(context, 4105, &guid, nullptr, FALSE); }},
        {"wiasReadPropLong", true,
         [] { return B::wiasReadPropLong(context, 4108, &value, nullptr, TRUE); }},
        {"wiasReadPropStr", false,
         [] { return B::wiasReadPropStr(context, 4120, &text, nullptr, TRUE); }},
        {"wiasSetItemPropAttribs", false,
         [] { return B::wiasSetItemPropAttribs(context, 1, &spec, &info); }},
        {"wiasSetItemPropNames", false,
         [] { return B::wiasSetItemPropNames(context, 1, &id, &name); }},
        {"wiasWritePropLong", false, [] { return B::wiasWritePropLong(context, 4108, 2); }},
        {"wiasWritePropGuid", false, [] { return B::wiasWritePropGuid(context, 4106, GUID{}); }},
        {"wiasWriteMultiple", false,
         [] { return B::wiasWriteMultiple(context, 1, &spec, &variant); }},
        {"wiasWritePropStr", false, [] { return B::wiasWritePropStr(context, 4123, nullptr); }},
        {"wiasGetPropertyAttributes", false,
         [] { return B::wiasGetPropertyAttributes(context, 1, &spec, &flags, &variant); }},
    };
}

class SystemDirectory {
public:
    explicit SystemDirectory(const std::string& directory) {
        setenv("QV_SYSTEM_DIRECTORY", directory.c_str(), 1);
    }
    ~SystemDirectory() { unsetenv("QV_SYSTEM_DIRECTORY"); }
};

TEST(WiaServiceBindingTest, EveryFunctionFailsWithoutTheLibrary) {
    SystemDirectory missing(::testing::TempDir() + "/no-system-here");
    const auto bindings = allBindings();
    ASSERT_EQ(bindings.size(), 13u);
    for (const Binding& binding : bindings) {
        EXPECT_EQ(binding.call(), E_FAIL) << binding.name;
    }
}

TEST(WiaServiceBindingTest, AMissingExportFailsAndThePresentOnesPassTheirResult) {
    SystemDirectory standIn(QV_FAKE_SYSTEM_DIRECTORY);
    const std::string library = std::string(QV_FAKE_SYSTEM_DIRECTORY) + "/wiaservc.dll";
    for (const Binding& binding : allBindings()) {
        EXPECT_EQ(binding.call(), binding.inStandIn ? S_FALSE : E_FAIL) << binding.name;
        EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << binding.name << ": the library stays loaded after the call";
    }
}

// A directory of exactly length characters holding a link to the service library.
std::string directoryOfLength(size_t length) {
    std::string path = ::testing::TempDir() + "/binding-" + std::to_string(getpid());
    mkdir(path.c_str(), 0700);
    while (path.size() < length) {
        const size_t room = length - path.size();
        // Segments of up to 40 characters; never leave room for "/" alone.
        const size_t segment = room <= 41 ? room - 1 : std::min<size_t>(40, room - 3);
        path.push_back('/');
        path.append(segment, 'd');
        mkdir(path.c_str(), 0700);
    }
    symlink(QV_SERVICE_LIBRARY, (path + "/wiaservc.dll").c_str());
    return path;
}

TEST(WiaServiceBindingTest, TheLibraryPathMustFitTheDriversBuffer) {
    // 246 characters + "\wiaservc.dll" + the terminator make 260: the most that fits.
    const std::string fits = directoryOfLength(246);
    const std::string tooLong = directoryOfLength(247);
    ASSERT_EQ(fits.size(), 246u);
    ASSERT_EQ(tooLong.size(), 247u);
    BYTE notAContext[8] = {};
    IWiaDrvItem* item = nullptr;
    {
        SystemDirectory directory(fits);
        EXPECT_EQ(B::wiasGetDrvItem(notAContext, &item), E_INVALIDARG) << "reached the service";
    }
    {
        SystemDirectory directory(tooLong);
        EXPECT_EQ(B::wiasGetDrvItem(notAContext, &item), E_FAIL);
    }
    for (const std::string& directory : {fits, tooLong}) {
        unlink((directory + "/wiaservc.dll").c_str());
    }
}

}  // namespace
