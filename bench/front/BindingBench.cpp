// bench_front: the cost of one WiaServiceBinding call (find the system
// directory, load wiaservc.dll, look the function up, call it, unload)
// against a direct call of the same service function, in the same run.
// The service library stays loaded by this program, as the host keeps it.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "front/WiaServiceBinding.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Call>
double nanosecondsPerCall(long rounds, Call call) {
    const auto start = Clock::now();
    for (long i = 0; i < rounds; ++i) {
        if (call() != S_OK) {
            std::fprintf(stderr, "call failed\n");
            std::exit(1);
        }
    }
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / static_cast<double>(rounds);
}

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
    IWiaDrvItem* item = nullptr;
    BSTR name = SysAllocString(u"Picture");
    IWiaMiniDrv* driver = reinterpret_cast<IWiaMiniDrv*>(0x1000);  // never called
    if (wiasCreateDrvItem(3, name, name, driver, 8, nullptr, &item) != S_OK) {
        return 1;
    }
    BYTE* context = wiaservc::ItemContext::open(item);
    PROPID id = WIA_IPA_TYMED;
    LPOLESTR propertyName = name;
    wiasSetItemPropNames(context, 1, &id, &propertyName);
    wiasWritePropLong(context, WIA_IPA_TYMED, TYMED_FILE);

    LONG value = 0;
    auto direct = [&] { return wiasReadPropLong(context, WIA_IPA_TYMED, &value, nullptr, TRUE); };
    auto bound = [&] {
        return WiaServiceBinding::wiasReadPropLong(context, WIA_IPA_TYMED, &value, nullptr, TRUE);
    };
    nanosecondsPerCall(rounds / 10 + 1, direct);  // warm up both paths
    nanosecondsPerCall(rounds / 10 + 1, bound);
    const double directNs = nanosecondsPerCall(rounds, direct);
    const double boundNs = nanosecondsPerCall(rounds, bound);

    std::printf("wiasReadPropLong, %ld calls each\n", rounds);
    std::printf("  direct call:          %10.1f ns/call\n", directNs);
    std::printf("  WiaServiceBinding:    %10.1f ns/call (load, look up, call, unload)\n", boundNs);
    std::printf("  ratio binding/direct: %10.1f\n", boundNs / directNs);
    // A tree of 1,000 pictures: building it and initialising every item costs
    // on the order of 20 service calls per picture.
    std::printf("  binding overhead for 1,000 pictures x 20 calls: %.1f ms\n",
                (boundNs - directNs) * 20000.0 / 1e6);
#if defined(QV_UNLOADED_SERVICE_DIRECTORY)
    // The same call when no one keeps the library loaded: every call maps it
    // from the file and unmaps it again. (A stand-in library answers there.)
    setenv("QV_SYSTEM_DIRECTORY", QV_UNLOADED_SERVICE_DIRECTORY, 1);
    auto cold = [&] {
        const HRESULT hr =
            WiaServiceBinding::wiasReadPropLong(context, WIA_IPA_TYMED, &value, nullptr, TRUE);
        return hr == S_FALSE ? S_OK : hr;
    };
    const double coldNs = nanosecondsPerCall(rounds / 100 + 1, cold);
    unsetenv("QV_SYSTEM_DIRECTORY");
    std::printf("  binding, library not kept loaded: %10.1f ns/call, ratio %.1f\n", coldNs,
                coldNs / directNs);
#endif

    wiaservc::ItemContext::close(context);
    item->Release();
    SysFreeString(name);
    return 0;
}
