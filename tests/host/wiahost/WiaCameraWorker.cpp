// Another application using the camera: a process of its own that loads the
// driver module through the WIA host.
//   browse PORT ROUNDS PICTURES   builds the tree and reads the root's
//                                 properties ROUNDS times; prints "round N"
//                                 when the tree has PICTURES pictures and the
//                                 root counts them, "bad ..." otherwise, then
//                                 "done"
//   delete PORT N                 builds the tree and deletes item N (from 1);
//                                 prints "deleted 0x<result>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"

namespace {

int browse(const std::u16string& port, int rounds, std::size_t pictures) {
    wiahost::WiaSession session;
    if (session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph) != S_OK ||
        session.initialize(port) != S_OK) {
        std::printf("bad open\n");
        return 1;
    }
    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        HRESULT hr = session.initializeWia(u"device", u"0000\\Root");
        if (hr != S_OK || session.items().size() != pictures + 1) {
            std::printf("bad tree %d: 0x%08x, %zu items\n", round, static_cast<unsigned>(hr),
                        session.items().size());
            ++failures;
            continue;
        }
        BYTE* root = session.items()[0].context;
        std::vector<wiahost::Property> properties;
        hr = session.initItemProperties(root);
        if (hr == S_OK) {
            hr = session.readAllProperties(root, properties);
        }
        const bool counted = hr == S_OK && properties.size() == 3 &&
                             properties[1].value.lVal == static_cast<LONG>(pictures);
        wiahost::clearProperties(properties);
        if (!counted) {
            std::printf("bad properties %d: 0x%08x\n", round, static_cast<unsigned>(hr));
            ++failures;
            continue;
        }
        std::printf("round %d\n", round);
        std::fflush(stdout);
    }
    session.close();
    std::printf("done\n");
    return failures == 0 ? 0 : 1;
}

int deleteItem(const std::u16string& port, std::size_t n) {
    wiahost::WiaSession session;
    if (session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph) != S_OK ||
        session.initialize(port) != S_OK ||
        session.initializeWia(u"device", u"0000\\Root") != S_OK || n == 0 ||
        n >= session.items().size()) {
        std::printf("bad open\n");
        return 1;
    }
    const HRESULT hr = session.deleteItem(session.items()[n].context);
    session.close();
    std::printf("deleted 0x%08x\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    return hr == S_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 5 && mode == "browse") {
        const std::string port = argv[2];
        return browse(std::u16string(port.begin(), port.end()), std::atoi(argv[3]),
                      static_cast<std::size_t>(std::atoi(argv[4])));
    }
    if (argc == 4 && mode == "delete") {
        const std::string port = argv[2];
        return deleteItem(std::u16string(port.begin(), port.end()),
                          static_cast<std::size_t>(std::atoi(argv[3])));
    }
    return 2;
}
