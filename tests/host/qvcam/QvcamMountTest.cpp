// qvcam mount: the camera as a folder, read by the programs people use (ls,
// stat, cat, cmp, sha256sum, dd, tail, rm, ImageMagick) against the camera simulator,
// and ended by fusermount3, qvcam unmount and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamMountFixture.h"

namespace qvcamtest {
namespace {

// index.html of the mount opened in headless Chromium (a copy beside the
// test, its links resolved in the mount): "alt naturalWidth complete" of
// each image as the browser loaded it.
std::vector<std::string> loadedImages(const fs::path& mount, const fs::path& scratch) {
    // The sheet is read through the mount, then changed in memory, as the mounted file itself
    // cannot be written.
    const Bytes sheet = readFile(mount / "index.html");
    std::string html(sheet.begin(), sheet.end());
    // Runs on the window's load event, when the images have loaded or failed, and writes one line
    // for each into a pre element that the dumped page carries out. An image that failed has a
    // natural width of 0, so the width tells more than the complete flag, which can be true for a
    // broken image too.
    const std::string script =
        "<script>window.addEventListener('load', () => {"
        " const out = document.createElement('pre'); out.id = 'loaded';"
        " out.textContent = Array.from(document.images).map(i =>"
        "  i.alt + ' ' + i.naturalWidth + ' ' + i.complete).join('\\n');"
        " document.body.appendChild(out); });</script>";
    const auto body = html.rfind("</body>");
    const auto head = html.find("<head>");
    // A page without these tags gives an empty list, which cannot match the caller's expected
    // lines.
    if (body == std::string::npos || head == std::string::npos) {
        return {};
    }
    // The later position is filled first, so that the offset of the head found above still holds.
    // The 6 is the length of the opening head tag; the base element makes relative links resolve
    // in the mount although the page lies in scratch.
    html.insert(body, script);
    html.insert(head + 6, "<base href=\"file://" + mount.string() + "/\">");
    const fs::path probe = scratch / "probe.html";
    writeFile(probe, Bytes(html.begin(), html.end()));
    // The browser gets a profile of its own in scratch, and its error output is dropped inside the
    // command, because shell would otherwise mix it into the dumped page.
    const Shell dom = shell(
        "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
        "--no-first-run --disable-component-update --disable-sync --user-data-dir=" +
        quoted((scratch / "profile").string()) +
        " --allow-file-access-from-files --virtual-time-budget=5000 --dump-dom " +
        quoted("file://" + probe.string()) + " 2>/dev/null");
    // The script builds this element by calls, so its own source text does not contain the tag
    // searched for. No match means that the browser did not run or the load event did not come.
    const auto start = dom.out.find("<pre id=\"loaded\">");
    if (start == std::string::npos) {
        return {};
    }
    // 17 is the length of the opening pre tag, so the text starts right behind it and ends before
    // the next closing tag.
    std::istringstream lines(
        dom.out.substr(start + 17, dom.out.find("</pre>", start) - start - 17));
    std::vector<std::string> images;
    std::string line;
    while (std::getline(lines, line)) {
        images.push_back(line);
    }
    return images;
}

TEST_F(QvcamMountTest, LsAndStatAnswerFromTheListingWithoutCameraTraffic) {
    startCamera({samples()[0], samples()[1], noisePicture(70000, "03/04/05 06:07")});
    mount();
    // The thumbnails are made in the background once mounted; after that the
    // folder answers from what it holds.
    ASSERT_TRUE(waitFor([this] { return camera().commandCount(qvsim::kThumbnail) >= 3; }));
    // Taken after the three thumbnail requests, as the background work would otherwise look like
    // traffic caused by the listing.
    const auto before = camera().commandCounts();
    const Shell ls = shell("LC_ALL=C ls " + quoted(mnt_.string()));
    ASSERT_EQ(ls.status, 0) << ls.out;
    // The C locale sorts by byte value, which puts the upper-case picture names before the
    // lower-case ones whatever the locale of the machine.
    EXPECT_EQ(ls.out, "IMG00001.jpg\nIMG00002.jpg\nIMG00003.jpg\nbmp\nindex.html\nthumbnails\n");
    for (std::size_t n = 1; n <= pictures_.size(); ++n) {
        // Size in bytes, modification time in seconds and the permission string: the picture's
        // length, its capture date and read-only for everyone.
        const Shell stat = shell("stat -c '%s %Y %A' " + quoted(file(n).string()));
        ASSERT_EQ(stat.status, 0) << stat.out;
        const std::string expected = std::to_string(pictures_[n - 1].jpeg.size()) + " " +
                                     std::to_string(epochOf(pictures_[n - 1].date)) +
                                     " -r--r--r--\n";
        EXPECT_EQ(stat.out, expected) << itemName(n);
        // Its thumbnail and bitmap carry the capture time, as the picture does.
        for (const std::string& made :
             {"thumbnails/" + itemName(n) + ".png", "bmp/" + itemName(n) + ".bmp"}) {
            const Shell time = shell("stat -c %Y " + quoted((mnt_ / made).string()));
            EXPECT_EQ(time.out, std::to_string(epochOf(pictures_[n - 1].date)) + "\n") << made;
        }
    }
    // The awk filter prints regular files (lines starting with a dash) whose fifth column, the
    // size, is 0, so silence is the good result. The status is awk's, not that of ls, but an error
    // message from ls would still land in the output and fail the comparison.
    for (const std::string folder : {"", "/thumbnails", "/bmp"}) {
        const Shell sizes =
            shell("ls -l " + quoted(mnt_.string() + folder) + " | awk '/^-/ && $5 == 0'");
        EXPECT_EQ(sizes.status, 0);
        EXPECT_EQ(sizes.out, "") << "files without a size in " << folder;
    }
    EXPECT_EQ(camera().commandCounts(), before) << "a listing reached the camera";
}

TEST_F(QvcamMountTest, CatCmpDdAndTailServeOnlyTheCamerasBytes) {
    startCamera({samples()[0], samples()[1], noisePicture(300000)});
    mount();
    for (std::size_t n = 1; n <= pictures_.size(); ++n) {
        const fs::path copy = dir_ / ("copy" + std::to_string(n));
        ASSERT_EQ(shell("cat " + quoted(file(n).string()) + " > " + quoted(copy.string())).status,
                  0);
        EXPECT_EQ(readFile(copy), pictures_[n - 1].jpeg) << itemName(n);
        writeFile(dir_ / "expected", pictures_[n - 1].jpeg);
        EXPECT_EQ(
            shell("cmp " + quoted(file(n).string()) + " " + quoted((dir_ / "expected").string()))
                .status,
            0);
        // Both sums are taken from standard input, so the outputs carry a dash in place of a file
        // name and can be compared as whole lines.
        const Shell mounted = shell("sha256sum < " + quoted(file(n).string()));
        EXPECT_EQ(mounted.status, 0) << mounted.out;
        EXPECT_EQ(mounted.out, shell("sha256sum < " + quoted((dir_ / "expected").string())).out)
            << itemName(n);
    }
    // A picture not yet fetched, read at offsets first.
    const Bytes& noise = pictures_[2].jpeg;
    struct Piece {
        std::string command;
        std::size_t offset;
        std::size_t size;
    };
    const std::string noiseFile = quoted(file(3).string());
    // Each command is paired with the range it must print: blocks of 1000 with 150 skipped start
    // at 150000, and three of them make 3000 bytes. The last skips 4096000 bytes, past the end,
    // and must print nothing without failing. status=none keeps dd's own report out of the output,
    // into which shell folds the errors.
    const std::vector<Piece> pieces = {
        {"tail -c 100 " + noiseFile, noise.size() - 100, 100},
        {"dd bs=1000 skip=150 count=3 status=none if=" + noiseFile, 150000, 3000},
        {"dd bs=1 skip=12345 count=7 status=none if=" + noiseFile, 12345, 7},
        {"dd bs=4096 skip=1000 count=1 status=none if=" + noiseFile, noise.size(), 0},
    };
    for (const Piece& piece : pieces) {
        SCOPED_TRACE(piece.command);
        [&] {  // a failed ASSERT ends this case only
            const Shell read = shell(piece.command);
            ASSERT_EQ(read.status, 0) << piece.command << ": " << read.out;
            // The picture's zero bytes survive this comparison, because shell appends by count and
            // the expected string is built from a range.
            EXPECT_EQ(read.out,
                      std::string(noise.begin() + static_cast<long>(piece.offset),
                                  noise.begin() + static_cast<long>(piece.offset + piece.size)))
                << piece.command;
        }();
    }
}

TEST_F(QvcamMountTest, TwoReadersOfOnePictureShareOneTransfer) {
    // Both pictures are made with the same size, so that the commands counted for one reader of
    // the first can serve as the measure for two readers of the second.
    startCamera({noisePicture(400000), noisePicture(400000)}, true);
    mount();
    // Commands sent before the first read, subtracted below so that only those of the reads are
    // compared.
    const auto alone = camera().commandCount(qvsim::kPicture);
    ASSERT_EQ(shell("cat " + quoted(file(1).string()) + " > /dev/null").status, 0);
    const auto one = camera().commandCount(qvsim::kPicture) - alone;
    ASSERT_GT(one, 0u);
    const std::string a = quoted((dir_ / "a").string());
    const std::string b = quoted((dir_ / "b").string());
    const std::string source = quoted(file(2).string());
    // Both readers run in the background at the same time. A plain wait succeeds even if a cat
    // failed, so the comparisons of a and b below are what show a broken read.
    const Shell both =
        shell("cat " + source + " > " + a + " & cat " + source + " > " + b + " & wait");
    ASSERT_EQ(both.status, 0) << both.out;
    EXPECT_EQ(readFile(dir_ / "a"), pictures_[1].jpeg);
    EXPECT_EQ(readFile(dir_ / "b"), pictures_[1].jpeg);
    // What is left after the baseline and the first read belongs to the second picture. If one
    // read took 1 command, a second transfer would make this 2.
    EXPECT_EQ(camera().commandCount(qvsim::kPicture) - alone - one, one)
        << "two readers made two transfers";
}

TEST_F(QvcamMountTest, ASilentCameraFailsTheReadWithEioWhileLsKeepsAnswering) {
    startCamera({samples()[0], samples()[1]});
    mount();
    // Puts the first picture into the cache while the camera still answers; the second is left
    // unread on purpose.
    ASSERT_EQ(shell("cat " + quoted(file(1).string()) + " > /dev/null").status, 0);
    camera().goSilent();
    const auto start = std::chrono::steady_clock::now();
    // Only the data goes to /dev/null; the message of cat stays in the output. A hung read would
    // also end with a failure, killed by shell's limit of 120 seconds, so the message and the 60
    // second bound are what prove an error answered by the mount.
    const Shell read = shell("cat " + quoted(file(2).string()) + " > /dev/null");
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.out.find("Input/output error"), std::string::npos) << read.out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    const Shell ls = shell("ls -l " + quoted(mnt_.string()));
    EXPECT_EQ(ls.status, 0) << ls.out;
    EXPECT_NE(ls.out.find("IMG00002.jpg"), std::string::npos);
    // The picture read before stays readable from the cache.
    const Shell again =
        shell("cmp -s " + quoted(file(1).string()) + " " + quoted(file(1).string()));
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(mounted(mnt_));
}

TEST_F(QvcamMountTest, EndsCleanlyByEveryWayOfUnmounting) {
    enum class Way { Fusermount, QvcamUnmount, Sigterm };
    const std::vector<std::pair<Way, const char*>> ways = {
        {Way::Fusermount, "fusermount3 -u"},
        {Way::QvcamUnmount, "qvcam unmount"},
        {Way::Sigterm, "SIGTERM"},
    };
    // One camera serves all three rounds, so a round that kept its connection or its process would
    // disturb the next.
    startCamera({samples()[0]});
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        mount();
        // A read before the end makes sure that the mount has really used the camera in this
        // round.
        ASSERT_EQ(shell("cat " + quoted(file(1).string()) + " > /dev/null").status, 0);
        switch (way) {
            case Way::Fusermount:
                EXPECT_EQ(shell("fusermount3 -u " + quoted(mnt_.string())).status, 0);
                break;
            case Way::QvcamUnmount:
                EXPECT_EQ(run({"unmount", mnt_.string()}).exitCode, 0);
                break;
            case Way::Sigterm:
                // This way goes to the serving process itself, whose number mount() took from the
                // command's output, while the other two go through the mount point.
                EXPECT_EQ(::kill(server_, SIGTERM), 0);
                break;
        }
        // The three effects are waited for one by one, because the commands above may return
        // before the process has gone and the camera has seen its connection close.
        EXPECT_TRUE(waitFor([this] { return !mounted(mnt_); }));
        EXPECT_TRUE(waitFor([this] { return ended(server_); }));
        EXPECT_TRUE(waitFor([this] { return camera().connectionCount() == 0; }))
            << "the camera is still held";
        // Tells TearDown that no process is left to wait for. The system may give the old number
        // to another process, which would then be waited for in vain.
        server_ = -1;
    }
}

TEST_F(QvcamMountTest, AnotherQvcamWorksWhileMounted) {
    startCamera({samples()[0], samples()[1]});
    mount();
    const Outcome list = run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("IMG00002"), std::string::npos);
    const Outcome get = run({"get", "IMG00001", "-q", "-o", (dir_ / "got").string()});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(readFile(dir_ / "got" / "IMG00001.jpg"), pictures_[0].jpeg);
    // The second picture has not been read through the mount yet, so this shows that the mount
    // still works after other programs have talked to the camera.
    writeFile(dir_ / "expected", pictures_[1].jpeg);
    EXPECT_EQ(shell("cmp " + quoted(file(2).string()) + " " + quoted((dir_ / "expected").string()))
                  .status,
              0);
}

TEST_F(QvcamMountTest, MountRefusesWhatItCannotServe) {
    startCamera({samples()[0]});
    // The folder does not exist, and mount must not create it but fail with its own message.
    const Outcome missing = run({"mount", (dir_ / "nowhere").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot mount at"), std::string::npos) << missing.err;
    // Here the folder is the one SetUp made, so the named port is what makes the mount fail.
    // Nothing may stay mounted afterwards.
    const Outcome noCamera = runQvcam({"mount", mnt_.string(), "--port", "qvsim-none-1"});
    EXPECT_EQ(noCamera.exitCode, 1);
    EXPECT_NE(noCamera.err.find("qvcam: "), std::string::npos) << noCamera.err;
    EXPECT_FALSE(mounted(mnt_));
}

TEST_F(QvcamMountTest, ThumbnailsBitmapsAndTheSheetAreWhatQvcamMakes) {
    startCamera({samples()[0], samples()[1]});
    mount();
    const fs::path thumbs = dir_ / "thumbs";
    const fs::path bitmaps = dir_ / "bitmaps";
    // The reference files are made by the ordinary commands while the mount is up, then compared
    // byte for byte with what the folder serves.
    ASSERT_EQ(run({"thumbs", "--all", "-q", "-o", thumbs.string()}).exitCode, 0);
    ASSERT_EQ(run({"get", "--all", "-q", "--format", "bmp", "-o", bitmaps.string()}).exitCode, 0);
    for (std::size_t n = 1; n <= pictures_.size(); ++n) {
        SCOPED_TRACE(itemName(n));
        const fs::path png = mnt_ / "thumbnails" / (itemName(n) + ".png");
        const fs::path bmp = mnt_ / "bmp" / (itemName(n) + ".bmp");
        EXPECT_EQ(readFile(png), readFile(thumbs / (itemName(n) + ".png")));
        EXPECT_EQ(readFile(bmp), readFile(bitmaps / (itemName(n) + ".bmp")));
        // The size the folder reports must be the number of bytes it serves, as many programs
        // trust the size when they copy or map a file.
        EXPECT_EQ(fs::file_size(bmp), readFile(bmp).size());
        // Equal bytes could still be equally broken, so ImageMagick has to decode the thumbnail,
        // the bitmap and the picture.
        for (const fs::path& image : {png, bmp, file(n)}) {
            int width = 0;
            int height = 0;
            EXPECT_FALSE(magickPixels(image, width, height).empty()) << image;
            EXPECT_GT(width, 0);
        }
    }
    const Bytes sheet = readFile(mnt_ / "index.html");
    const std::string html(sheet.begin(), sheet.end());
    EXPECT_EQ(fs::file_size(mnt_ / "index.html"), sheet.size());
    // One page design with qvcam thumbs': the camera's name, and each
    // thumbnail linking to its picture.
    const Bytes madeSheet = readFile(thumbs / "index.html");
    std::string thumbsHtml(madeSheet.begin(), madeSheet.end());
    EXPECT_NE(html.find("<title>Pictures on "), std::string::npos);
    for (std::size_t n = 1; n <= pictures_.size(); ++n) {
        // The sheets differ in one thing here: the mount keeps its thumbnails in a folder, so
        // IMG00001 has the source thumbnails/IMG00001.png, while the thumbs command puts
        // IMG00001.png beside its page.
        const std::string link =
            "<a href=\"" + itemName(n) + ".jpg\"><img src=\"thumbnails/" + itemName(n) + ".png\"";
        EXPECT_NE(html.find(link), std::string::npos) << html;
        EXPECT_NE(thumbsHtml.find("<a href=\"" + itemName(n) + ".jpg\"><img src=\"" + itemName(n) +
                                  ".png\""),
                  std::string::npos)
            << thumbsHtml;
    }
    // Joins the captions in page order, so that a different text, a missing caption or another
    // order makes the two results unequal. Searching on from at + 1 steps past the caption just
    // taken.
    const auto captions = [](const std::string& page) {
        std::string all;
        for (auto at = page.find("<figcaption>"); at != std::string::npos;
             at = page.find("<figcaption>", at + 1)) {
            all += page.substr(at, page.find("</figcaption>", at) - at);
        }
        return all;
    };
    EXPECT_EQ(captions(html), captions(thumbsHtml)) << "the two sheets tell the pictures apart";
}

TEST_F(QvcamMountTest, RmDeletesThePictureOnlyWhenAllowedAndTheOtherNamesStay) {
    struct Case {
        const char* name;
        bool allowDelete;
        bool protect;
        bool removed;
        const char* refusal;  // what rm says when it cannot
    };
    // Two separate refusals are told apart: without --allow-delete the whole folder is read-only,
    // and with it a picture protected on the camera is still refused, with another error.
    const std::vector<Case> cases = {
        {"read-only", false, false, false, "Read-only file system"},
        {"--allow-delete", true, false, true, ""},
        {"protected", true, true, false, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {  // a failed ASSERT ends this case only
            // Each case starts from three pictures again, since the second case takes one away.
            startCamera({samples()[0], samples()[1], noisePicture(50000)});
            // The index counts from 0, so 1 is the picture that the folder calls file(2), the one
            // removed below.
            camera().setWriteProtected(1, c.protect);
            mount(c.allowDelete ? std::vector<std::string>{"--allow-delete"}
                                : std::vector<std::string>{});
            // With -f rm does not stop to ask about a file without write permission, yet it still
            // reports a refused removal.
            const Shell rm = shell("rm -f " + quoted(file(2).string()));
            EXPECT_EQ(rm.status == 0, c.removed) << rm.out;
            EXPECT_NE(rm.out.find(c.refusal), std::string::npos) << rm.out;
            EXPECT_EQ(fs::exists(file(2)), !c.removed);
            // Asked of the simulator, so a name that merely vanished from the folder would not
            // pass as a deletion.
            EXPECT_EQ(camera().pictureCount(), c.removed ? 2u : 3u);
            // The camera renumbers; the folder's names stay with their pictures.
            EXPECT_EQ(readFile(file(1)), pictures_[0].jpeg);
            // After the removal this is the second picture on the camera, yet the name ending in 3
            // must still read it and not fail or serve another.
            EXPECT_EQ(readFile(file(3)), pictures_[2].jpeg);
            EXPECT_EQ(fs::exists(mnt_ / "thumbnails" / (itemName(2) + ".png")), !c.removed);
            const Bytes sheet = readFile(mnt_ / "index.html");
            EXPECT_EQ(
                std::string(sheet.begin(), sheet.end()).find(itemName(2)) != std::string::npos,
                !c.removed);
            // Ended inside the loop, as the next case mounts on the same folder with other
            // options. The process must be gone before its number is forgotten.
            ASSERT_EQ(shell("fusermount3 -u " + quoted(mnt_.string())).status, 0);
            ASSERT_TRUE(waitFor([this] { return ended(server_); }));
            server_ = -1;
        }();
    }
}

TEST_F(QvcamMountTest, SigintOfTheOnlyReaderCancelsItsTransfer) {
    // Paced at full speed the large picture takes almost seven seconds on the
    // wire; the camera thread is free for the small one only once it stopped.
    // The camera keeps the bytes of the aborted transfer: the driver reads
    // them out at the wire speed, handing them to nobody, before the next.
    startCamera({noisePicture(8000000), samples()[0]}, true);
    mount();
    const pid_t reader = ::fork();
    // The child becomes cat itself, with no shell between, so the signal sent to this number
    // reaches the reader. If cat cannot be started, _exit leaves without running the test
    // program's exit handlers a second time.
    if (reader == 0) {
        ::execlp("cat", "cat", file(1).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(reader, 0);
    // The reader's transfer is under way (it takes seconds): SIGINT cancels it.
    ASSERT_TRUE(waitFor([this] { return camera().commandCount(qvsim::kPicture) >= 1; }));
    ::kill(reader, SIGINT);
    int status = 0;
    ::waitpid(reader, &status, 0);
    // Shows that cat died of the signal. A read that ended in an error or ran to the end would
    // give a normal exit instead.
    EXPECT_TRUE(WIFSIGNALED(status));
    const auto start = std::chrono::steady_clock::now();
    // Read by the test process itself. The bound below leaves room for reading out the rest of the
    // large picture, almost seven seconds, and then for the small one.
    EXPECT_EQ(readFile(file(2)), pictures_[1].jpeg);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10500ms)
        << "the transfer went on after its reader went";
}

TEST_F(QvcamMountTest, SigtermWithAFileOpenLeavesNothingBehind) {
    startCamera({samples()[0]});
    // The named objects of this test's namespace.
    const std::string ours = "@" + launch({}).environment.at("QVWIN32_OBJECT_NAMESPACE") + ".";
    // Lists the shared memory names that carry this test's namespace, so objects of other tests
    // running at the same time are not counted.
    const auto shm = [&ours] {
        std::vector<std::string> names;
        for (const std::string& name : namesIn("/dev/shm")) {
            if (name.find(ours) != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    };
    mount();
    // Stays open until the end of the test, which keeps the mount busy: the plain unmount below
    // has to be refused, while SIGTERM must end the mount all the same.
    std::ifstream open(file(1), std::ios::binary);
    char head[16];
    // Reading a few bytes proves that the file is really open and served; a failed open would
    // leave nothing to keep the mount busy.
    ASSERT_TRUE(open.read(head, sizeof head));
    const Outcome busy = run({"unmount", mnt_.string()});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.err.find("cannot unmount"), std::string::npos) << busy.err;
    ASSERT_EQ(::kill(server_, SIGTERM), 0);
    EXPECT_TRUE(waitFor([this] { return ended(server_); }));
    EXPECT_TRUE(waitFor([this] { return !mounted(mnt_); }));
    EXPECT_TRUE(waitFor([this] { return camera().connectionCount() == 0; }));
    // Looked at after the process has ended, because a running mount may still hold its named
    // objects.
    EXPECT_EQ(shm(), std::vector<std::string>{});
    server_ = -1;
}

TEST_F(QvcamMountTest, CpAndRsyncCopyEveryFileWithItsTime) {
    startCamera({samples()[0], samples()[1]});
    mount();
    struct Copier {
        const char* name;
        std::string command;  // the copy lands in dir_/<name>
    };
    // The target dir_/cp does not exist yet, so cp makes it the copy of the mounted folder itself.
    // For rsync the slash after the source means its contents, so both results have the pictures
    // directly under their own folder.
    const std::vector<Copier> copiers = {
        {"cp", "cp -r --preserve=timestamps " + quoted(mnt_.string()) + " " +
                   quoted((dir_ / "cp").string())},
        {"rsync",
         "rsync -a " + quoted(mnt_.string() + "/") + " " + quoted((dir_ / "rsync").string() + "/")},
    };
    for (const Copier& copier : copiers) {
        SCOPED_TRACE(copier.name);
        [&] {  // a failed ASSERT ends this case only
            const Shell copy = shell(copier.command);
            ASSERT_EQ(copy.status, 0) << copy.out;
            const fs::path to = dir_ / copier.name;
            for (std::size_t n = 1; n <= pictures_.size(); ++n) {
                const fs::path copied = to / (itemName(n) + ".jpg");
                EXPECT_EQ(readFile(copied), pictures_[n - 1].jpeg) << itemName(n);
                // Both commands were told to keep times, so the copy's modification time must be
                // the capture time that the mount reported.
                struct stat st {};
                ASSERT_EQ(::stat(copied.c_str(), &st), 0);
                EXPECT_EQ(st.st_mtime, epochOf(pictures_[n - 1].date)) << itemName(n);
                // Thumbnails and the sheet have no original on the camera to compare with, so the
                // copies are held against what the mount serves.
                EXPECT_EQ(readFile(to / "thumbnails" / (itemName(n) + ".png")),
                          readFile(mnt_ / "thumbnails" / (itemName(n) + ".png")));
            }
            EXPECT_EQ(readFile(to / "index.html"), readFile(mnt_ / "index.html"));
        }();
    }
}

TEST_F(QvcamMountTest, ACameraUnpluggedDuringCpFailsThatFileAndTheMountStays) {
    startCamera({samples()[0], noisePicture(4000000)}, true);
    mount();
    // The first picture goes into the cache now, to be read again at the end when the camera no
    // longer answers.
    ASSERT_EQ(shell("cat " + quoted(file(1).string()) + " > /dev/null").status, 0);
    // The thumbnails and the sheet made in the background are done first
    // (their sizes wait for them), so the fault meets the copy alone.
    ASSERT_EQ(shell("ls -l " + quoted(mnt_.string()) + " " + quoted((mnt_ / "thumbnails").string()))
                  .status,
              0);
    // The connection goes a quarter into the picture, and nothing answers after.
    camera().dropDuringBulkNext(1000000);
    // One more question is still answered before the silence. Both faults are set before cp
    // starts, so they meet its transfer and whatever the mount asks afterwards.
    camera().goSilentAfter(1);
    const Shell cp = shell("cp " + quoted(file(2).string()) + " " + quoted(dir_.string()));
    EXPECT_NE(cp.status, 0);
    // The reader must learn of the loss as an input/output error; a shortened file with a
    // successful cp would hide it.
    EXPECT_NE(cp.out.find("Input/output error"), std::string::npos) << cp.out;
    const Shell ls = shell("ls -l " + quoted(mnt_.string()));
    EXPECT_EQ(ls.status, 0) << ls.out;
    EXPECT_NE(ls.out.find(itemName(2)), std::string::npos);
    EXPECT_EQ(readFile(file(1)), pictures_[0].jpeg) << "a picture read before is still served";
    EXPECT_TRUE(mounted(mnt_));
}

TEST_F(QvcamMountTest, InTheForegroundSigtermEndsTheMount) {
    startCamera({samples()[0]});
    // This command stays running until it is told to end, so it is started without waiting for it,
    // and mount() with its printed process number is not used. server_ stays -1, and TearDown has
    // no process to wait for.
    QvcamProcess server(launch({"mount", mnt_.string(), "--foreground"}));
    // The mount table is watched for the moment when the folder is ready, as the command does not
    // return to tell it.
    ASSERT_TRUE(waitFor([this] { return mounted(mnt_); }));
    EXPECT_EQ(readFile(file(1)), pictures_[0].jpeg);
    server.signal(SIGTERM);
    const Outcome outcome = server.wait();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // Checked without waiting: once the process has exited with 0, the folder must already be
    // unmounted. The camera may notice the closed connection a little later, so that is waited
    // for.
    EXPECT_FALSE(mounted(mnt_));
    EXPECT_TRUE(waitFor([this] { return camera().connectionCount() == 0; }));
}

TEST_F(QvcamMountTest, ChromiumRendersTheSheetWithEveryThumbnail) {
    startCamera({samples()[0], samples()[1]});
    mount();
    const std::vector<std::string> images = loadedImages(mnt_, dir_);
    std::vector<std::string> expected;
    for (std::size_t n = 1; n <= pictures_.size(); ++n) {
        int width = 0;
        int height = 0;
        // ImageMagick gives the width the browser should find. The pixels it returns are not
        // needed here.
        magickPixels(mnt_ / "thumbnails" / (itemName(n) + ".png"), width, height);
        // Built in the form the page's script writes: the alt text, which is the item's name, the
        // width, and true. A thumbnail that did not load would show a width of 0.
        expected.push_back(itemName(n) + " " + std::to_string(width) + " true");
    }
    // Compares the number and the order of the images as well as their widths, so a missing or
    // doubled thumbnail fails too.
    EXPECT_EQ(images, expected);
}

}  // namespace
}  // namespace qvcamtest
