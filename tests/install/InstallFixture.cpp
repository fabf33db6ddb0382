/*
 * Installs the programs once per test suite into a scratch prefix and runs them from there under
 * an environment built for the purpose. Set-up has to come first: it fills the shared Suite, which
 * the path accessors, the environment and each run of an installed program read through suite()
 * until tear-down drops it. Such a run empties the trace folder and has the dynamic loader write
 * into it; reading the trace turns those files into lists of paths, so it must happen before the
 * next run. The help parsers work on plain text and share no state with the rest.
 */
#include "tests/install/InstallFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace installtest {
namespace {

struct Suite {
    ScratchDir scratch;
    // Lies inside scratch, so removing the scratch directory removes the installation with it.
    fs::path prefix;
    bool hidden = false;
};

// One installation per test suite, made in SetUpTestSuite.
std::unique_ptr<Suite>& suite() {
    // The owning pointer is handed out by reference so that set-up can fill it and tear-down can
    // empty it. Fixtures derived from InstalledTree share this one slot, each suite filling it in
    // its turn.
    static std::unique_ptr<Suite> instance;
    return instance;
}

// userEnvironment builds its list from nothing, so sanitizer options set by the caller reach the
// programs only if copied by name.
const char* const kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                      "TSAN_OPTIONS"};

}  // namespace

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char name[] = "/tmp/qvinstall-XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name;
}

ScratchDir::~ScratchDir() {
    // With an error_code, remove_all reports a failure instead of throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> optionsInHelp(const std::string& help) {
    std::vector<std::string> options;
    static const std::regex optionLine("^  -.*");
    static const std::regex name("-[-A-Za-z0-9]+");
    for (const std::string& line : linesOf(help)) {
        if (!std::regex_match(line, optionLine)) {
            continue;
        }
        // The option column ends at the first run of two blanks.
        const std::string column = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream words(column);
        for (std::string word; std::getline(words, word, ' ');) {
            std::smatch match;
            // One word can hold several names: "-o,--output" gives "-o", leaves ",--output", loses
            // the comma and then gives "--output". Asking for position 0 keeps a dash inside a
            // word, as in "read-only", from counting as an option.
            while (std::regex_search(word, match, name) && match.position(0) == 0) {
                options.push_back(match.str(0));
                word = match.suffix().str();
                if (!word.empty() && word[0] == ',') {
                    word.erase(0, 1);
                }
            }
        }
    }
    return options;
}

std::vector<std::string> commandsInHelp(const std::string& help) {
    std::vector<std::string> commands;
    bool inside = false;
    for (const std::string& line : linesOf(help)) {
        if (line == "Subcommands:") {
            inside = true;
        } else if (inside && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            // For "  get  Download" the blank after the name is at 5, so 5 - 2 = 3 characters from
            // position 2 give "get".
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else {
            // A heading or a line indented differently ends the list. Blank lines do not, since
            // linesOf has already dropped them.
            inside = false;
        }
    }
    return commands;
}

void InstalledTree::SetUpTestSuite() {
    auto fresh = std::make_unique<Suite>();
    // The blanks in the name split any path that is used unquoted.
    fresh->prefix = fresh->scratch.path() / "prefix with space";
    for (const char* dir : {"home", "tmp", "sockets", "lddebug", "work"}) {
        fs::create_directories(fresh->scratch.path() / dir);
    }
    const Result install =
        run({{QV_SOURCE_DIR "/scripts/install.sh", "--from", QV_BUILD_DIR, fresh->prefix.string()},
             inheritedEnvironment({}),
             "/",
             std::chrono::seconds(120)});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    // Tries out the hiding that runInstalled relies on. The mount exists only in the namespace of
    // this short-lived process, so the real source tree stays as it is for everyone else.
    const Result hiding =
        run({{"unshare", "-m", "sh", "-c",
              "mount -t tmpfs none \"$1\" && test ! -e \"$1/CMakeLists.txt\"", "sh", QV_SOURCE_DIR},
             inheritedEnvironment({}),
             "/",
             std::chrono::seconds(30)});
    fresh->hidden = hiding.exitCode == 0;
    if (!fresh->hidden) {
        std::printf("no private mount namespace here (%s): the trees stay visible\n",
                    hiding.err.c_str());
    }
    // Until here fresh owns the scratch directory, so returning early from a failed install also
    // removes it.
    suite() = std::move(fresh);
}

void InstalledTree::TearDownTestSuite() {
    suite().reset();
}

const fs::path& InstalledTree::prefix() {
    return suite()->prefix;
}

const fs::path& InstalledTree::scratch() {
    return suite()->scratch.path();
}

bool InstalledTree::treesHidden() {
    return suite()->hidden;
}

std::vector<std::string> InstalledTree::userEnvironment() {
    const fs::path& dir = scratch();
    std::vector<std::string> environment = {
        "PATH=" + (prefix() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin",
        "HOME=" + (dir / "home").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "QV_USBSCAN_DIR=" + (dir / "sockets").string(),
        "QVWIN32_OBJECT_NAMESPACE=qvinstall-" + std::to_string(::getpid()),
        "LANG=C.UTF-8",
        "TZ=UTC",
    };
    for (const char* name : kPassedThrough) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

Result InstalledTree::runInstalled(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& settings) {
    std::vector<std::string> argv;
    if (treesHidden()) {
        // The build tree is covered first: if it lies inside the source tree, covering that one
        // first would take away its mount point. After shift 2 the remaining words are the program
        // and its arguments, and exec puts the program in the shell's place.
        argv = {"unshare",
                "-m",
                "sh",
                "-c",
                "mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" && shift 2 && "
                "exec \"$@\"",
                "sh",
                QV_BUILD_DIR,
                QV_SOURCE_DIR};
    }
    const std::string program = arguments.at(0);
    argv.push_back(program.find('/') == std::string::npos ? (prefix() / "bin" / program).string()
                                                          : program);
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());

    const fs::path traces = scratch() / "lddebug";
    // Clearing old traces lets loaderTrace see this run alone.
    fs::remove_all(traces);
    fs::create_directories(traces);
    std::vector<std::string> environment = userEnvironment();
    environment.push_back("LD_DEBUG=libs,files");
    // The loader appends the process id to this name, so processes that inherit the environment
    // write separate files.
    environment.push_back("LD_DEBUG_OUTPUT=" + (traces / "run").string());
    for (const std::string& setting : settings) {
        // Keeping the '=' makes the comparison cover the whole name: "TZ=" does not match an entry
        // "TZDIR=...".
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(environment,
                      [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
        environment.push_back(setting);
    }
    return run({argv, environment, (scratch() / "work").string(), std::chrono::seconds(60)});
}

LoaderTrace InstalledTree::loaderTrace() {
    LoaderTrace trace;
    static const std::regex loaded(
        "file=(/.*) \\[[0-9]+\\];  generating link map|calling init: (/.*)");
    static const std::regex started("initialize program: (.*)");
    for (const auto& entry : fs::directory_iterator(scratch() / "lddebug")) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            trace.text += line + "\n";
            std::smatch match;
            if (std::regex_search(line, match, loaded)) {
                // The two forms of message fill different groups, and only one of them is set for
                // a match. A library can be listed twice, once when mapped and once when
                // initialized.
                const std::string path = match[1].matched ? match.str(1) : match.str(2);
                // Paths found through $ORIGIN contain "bin/../lib"; without resolving them they
                // would not equal the plain paths that tests compare with.
                trace.files.push_back(fs::weakly_canonical(path).string());
            } else if (std::regex_search(line, match, started)) {
                trace.programs.push_back(fs::weakly_canonical(match.str(1)).string());
            }
        }
    }
    return trace;
}

std::vector<std::string> InstalledTree::sampleCamera(const fs::path& qvcam) {
    // Started through run and not runInstalled, so the traces of the last installed run survive
    // this call.
    const Result help = run({{qvcam.string(), "--help"}, userEnvironment()});
    if (help.out.find("--simulator") != std::string::npos) {
        return {"--simulator"};
    }
    return {};
}

}  // namespace installtest
