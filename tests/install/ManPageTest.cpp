// The installed manual pages as man shows them: rendered without a warning,
// holding the sections a reader looks for, naming every option the
// programs' help prints (a command's own options under that command), and
// with EXAMPLES that work when typed as written.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/install/InstallFixture.h"

namespace installtest {
namespace {

// A page as man renders it at 80 columns: its sections in order, each with
// its text; a section's subsections (commands) by their first word.
struct Page {
    std::vector<std::pair<std::string, std::string>> sections;

    const std::string& section(const std::string& title) const {
        static const std::string none;
        for (const auto& [name, text] : sections) {
            if (name == title) {
                return text;
            }
        }
        return none;
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> names;
        for (const auto& section : sections) {
            names.push_back(section.first);
        }
        return names;
    }
};

Page parsePage(const std::string& rendered) {
    Page page;
    for (const std::string& line : linesOf(rendered)) {
        if (line[0] != ' ') {
            // A heading; the running header and footer name the page.
            if (line.find("(1)") == std::string::npos) {
                page.sections.emplace_back(line, "");
            }
        } else if (!page.sections.empty()) {
            page.sections.back().second += line + "\n";
        }
    }
    return page;
}

// Subsections (three blanks in) of a section, by their first word.
std::map<std::string, std::string> subsectionsOf(const std::string& section) {
    std::map<std::string, std::string> subsections;
    std::string* current = nullptr;
    for (const std::string& line : linesOf(section)) {
        if (line.size() > 3 && line.compare(0, 3, "   ") == 0 && line[3] != ' ') {
            current = &subsections[line.substr(3, line.find(' ', 3) - 3)];
        }
        if (current != nullptr) {
            *current += line + "\n";
        }
    }
    return subsections;
}

bool namesOption(const std::string& text, const std::string& option) {
    const std::regex word("(^|[^-A-Za-z0-9])" + option + "([^-A-Za-z0-9]|$)");
    return std::regex_search(text, word);
}

// The first words of one section ("Commands:") of qvdisk-style help.
std::vector<std::string> helpSection(const std::string& help, const std::string& title) {
    std::vector<std::string> words;
    bool inside = false;
    for (const std::string& line : linesOf(help)) {
        if (line == title + ":") {
            inside = true;
        } else if (line[0] != ' ') {
            inside = false;
        } else if (inside && line.size() > 2 && line[2] != ' ') {
            words.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return words;
}

class ManPageTest : public InstalledTree {
protected:
    static Result render(const std::string& program) {
        const fs::path page = prefix() / "share/man/man1" / (program + ".1");
        return run({{"man", "--warnings", "-l", page.string()},
                    inheritedEnvironment({"MANPAGER=cat", "MANWIDTH=80", "LANG=C.UTF-8"})});
    }

    static Page page(const std::string& program) {
        const Result rendered = render(program);
        EXPECT_EQ(rendered.exitCode, 0) << program << rendered.err;
        return parsePage(rendered.out);
    }

    // The command lines of each example: a block of lines that begin "$ ".
    static std::vector<std::vector<std::string>> examplesOf(const Page& page) {
        std::vector<std::vector<std::string>> blocks;
        bool inBlock = false;
        for (const std::string& line : linesOf(page.section("EXAMPLES"))) {
            const std::size_t start = line.find_first_not_of(' ');
            if (line.compare(start, 2, "$ ") == 0) {
                if (!inBlock) {
                    blocks.emplace_back();
                }
                blocks.back().push_back(line.substr(start + 2));
                inBlock = true;
            } else {
                inBlock = false;
            }
        }
        return blocks;
    }

    // A shell that runs the lines in turn, stopping at the first that fails,
    // from a home of their own. A line ending in '&' runs in the background
    // as typed; the next starts once it has said it is ready, as a person at
    // the terminal would wait: qvcamsim by its port name, qvdisk serve by its
    // URI. What is still running at the end is stopped.
    static std::string scriptOf(const std::vector<std::string>& lines) {
        std::string script =
            "set -e\ntrap 'kill $(jobs -p) 2>/dev/null || true; wait' EXIT\ncd ~\n";
        int background = 0;
        for (const std::string& line : lines) {
            if (line.size() > 2 && line.compare(line.size() - 2, 2, " &") == 0) {
                const std::string program = line.substr(0, line.find(' '));
                const std::string ready = program == "qvdisk" ? "^nbd" : "^\\\\\\\\";
                const std::string out = "\"$QVEX_DIR/job" + std::to_string(++background) + "\"";
                script += line.substr(0, line.size() - 2) + " > " + out + " 2>&1 &\n";
                script += "until grep -q '" + ready + "' " + out +
                          "; do kill -0 $! || exit 99; sleep 0.05; done\n";
            } else {
                script += line + "\n";
            }
        }
        return script;
    }

    // A fresh home holding a folder of JPEG files (~/Pictures/holiday), a
    // bus folder of its own and no USB devices: settings for runInstalled.
    static std::vector<std::string> freshUser(const std::string& name) {
        const fs::path dir = scratch() / "examples" / name;
        fs::remove_all(dir);
        for (const char* sub : {"home/Pictures", "bus", "sysfs", "jobs"}) {
            fs::create_directories(dir / sub);
        }
        const fs::path pictures = scratch() / "examples" / "holiday";
        if (!fs::exists(pictures)) {
            const Result made = runInstalled(
                {"qvcam", "--simulator", "get", "--all", "-q", "-o", pictures.string()});
            EXPECT_EQ(made.exitCode, 0) << made.err;
            fs::remove(pictures / ".qvcam-fetched");
        }
        fs::copy(pictures, dir / "home/Pictures/holiday");
        return {"HOME=" + (dir / "home").string(), "QV_USBSCAN_DIR=" + (dir / "bus").string(),
                "QV_SYSFS_ROOT=" + (dir / "sysfs").string(), "QVEX_DIR=" + (dir / "jobs").string()};
    }

    static std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
        std::vector<std::string> environment = userEnvironment();
        for (const std::string& setting : settings) {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(environment,
                          [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
            environment.push_back(setting);
        }
        return environment;
    }
};

const char* const kPrograms[] = {"qvcam", "qvcamsim", "qvdisk"};

TEST_F(ManPageTest, RenderWithoutWarningsAndHoldTheSectionsAReaderLooksFor) {
    struct Expected {
        const char* program;
        std::vector<std::string> sections;                      // in this order
        std::map<std::string, std::vector<std::string>> holds;  // section: words in it
    };
    const Expected pages[] = {
        {"qvcam",
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "SELECTIONS", "NAME PATTERNS",
          "THE MOUNTED FOLDER", "FILES", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "NOTES",
          "SEE ALSO"},
         {{"THE MOUNTED FOLDER", {"thumbnails/", "bmp/", "index.html"}},
          {"FILES", {".qvcam-fetched", "qvusbscan"}},
          {"ENVIRONMENT", {"QVCAM_PORT", "QV_USBSCAN_DIR", "QV_SYSFS_ROOT", "QV_TRACE"}},
          {"EXIT STATUS", {"0", "1", "2", "3", "130"}},
          {"NOTES", {"renumber", "minute", "ls -l bmp/"}},
          {"SEE ALSO", {"qvcamsim(1)", "qvdisk(1)"}}}},
        {"qvcamsim",
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS",
          "EXAMPLES", "SEE ALSO"},
         {{"ENVIRONMENT", {"QV_USBSCAN_DIR"}}, {"SEE ALSO", {"qvcam(1)"}}}},
        {"qvdisk",
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT",
          "EXAMPLES", "NOTES", "SEE ALSO"},
         {{"EXAMPLES", {"qemu-img"}}, {"SEE ALSO", {"qvcam(1)"}}}},
    };
    for (const Expected& expected : pages) {
        const Result rendered = render(expected.program);
        EXPECT_EQ(rendered.exitCode, 0) << expected.program;
        EXPECT_EQ(rendered.err, "") << expected.program << ": man warns";
        const Page page = parsePage(rendered.out);
        EXPECT_EQ(page.titles(), expected.sections) << expected.program;
        for (const auto& [section, words] : expected.holds) {
            // As one line: a phrase may wrap.
            const std::string text =
                std::regex_replace(page.section(section), std::regex("\\s+"), " ");
            for (const std::string& word : words) {
                EXPECT_NE(text.find(word), std::string::npos)
                    << expected.program << ": " << section << " does not say " << word;
            }
        }
        // No word is hyphenated at a line's end: an option or a variable
        // broken in two cannot be searched for or copied.
        for (const std::string& line : linesOf(rendered.out)) {
            const std::string hyphen = "\u2010";
            EXPECT_FALSE(line.size() >= hyphen.size() &&
                         line.compare(line.size() - hyphen.size(), hyphen.size(), hyphen) == 0)
                << expected.program << ": " << line;
        }
    }
}

TEST_F(ManPageTest, NameEveryOptionOfTheHelpWhereItApplies) {
    // qvcam: the shared options under OPTIONS, each command's own under it,
    // those that select pictures under SELECTIONS.
    const Page camera = page("qvcam");
    const std::string& shared = camera.section("OPTIONS");
    const std::string& selecting = camera.section("SELECTIONS");
    const auto commands = subsectionsOf(camera.section("COMMANDS"));
    const Result help = runInstalled({"qvcam", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const std::string& option : optionsInHelp(help.out)) {
        EXPECT_TRUE(namesOption(shared, option)) << "qvcam: OPTIONS does not name " << option;
    }
    const std::vector<std::string> names = commandsInHelp(help.out);
    ASSERT_FALSE(names.empty());
    for (const std::string& command : names) {
        ASSERT_EQ(commands.count(command), 1u) << "qvcam: COMMANDS has no " << command;
        const std::string& own = commands.at(command);
        const Result commandHelp = runInstalled({"qvcam", command, "--help"});
        for (const std::string& option : optionsInHelp(commandHelp.out)) {
            EXPECT_TRUE(namesOption(own, option) || namesOption(shared, option) ||
                        namesOption(selecting, option))
                << "qvcam " << command << ": " << option << " is in its help, not in the page";
        }
    }

    // qvdisk and qvcamsim: every option and command of the help in the page.
    for (const char* program : {"qvdisk", "qvcamsim"}) {
        const Page page = this->page(program);
        const std::string described = page.section("OPTIONS") + page.section("COMMANDS");
        const Result programHelp = runInstalled({program, "--help"});
        ASSERT_EQ(programHelp.exitCode, 0) << program;
        std::vector<std::string> wanted = optionsInHelp(programHelp.out);
        EXPECT_FALSE(wanted.empty()) << program;
        for (const std::string& command : helpSection(programHelp.out, "Commands")) {
            wanted.push_back(command);
        }
        for (const std::string& word : wanted) {
            EXPECT_TRUE(namesOption(described, word)) << program << ": the page lacks " << word;
        }
    }
}

TEST_F(ManPageTest, ExamplesWorkAsWritten) {
    const bool fuse = ::access("/dev/fuse", R_OK | W_OK) == 0;
    for (const char* program : kPrograms) {
        const auto blocks = examplesOf(page(program));
        EXPECT_FALSE(blocks.empty()) << program << ": no examples";
        int number = 0;
        for (const std::vector<std::string>& lines : blocks) {
            const std::string name = std::string(program) + "-" + std::to_string(++number);
            const std::string script = scriptOf(lines);
            if (!fuse && script.find("qvcam mount") != std::string::npos) {
                std::printf("%s: /dev/fuse is missing, the mount example is not tried\n",
                            name.c_str());
                continue;
            }
            const std::vector<std::string> user = freshUser(name);
            // qvcam's examples meet a camera on the bus, as a user's would;
            // qvcamsim's start their own.
            std::unique_ptr<Background> camera;
            if (std::string(program) == "qvcam") {
                camera =
                    std::make_unique<Background>(Command{{(prefix() / "bin/qvcamsim").string()},
                                                         environmentWith(user),
                                                         scratch().string(),
                                                         std::chrono::seconds(30)});
                ASSERT_FALSE(camera->firstLine().empty()) << name;
            }
            const Result result = runInstalled({"/bin/bash", "-c", script}, user);
            EXPECT_EQ(result.exitCode, 0) << name << ":\n"
                                          << script << "\n--- out:\n"
                                          << result.out << "--- err:\n"
                                          << result.err;
        }
    }
}

}  // namespace
}  // namespace installtest
