// Pictures moved off the camera in rounds, with deletes and new pictures in
// between: the camera numbers its pictures by place, so the default names
// come back, and no round may cost a picture an earlier one saved.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

using nlohmann::json;

class QvcamRoundsTest : public QvcamTest {
protected:
    // Pictures of their own bytes (each size once), a minute apart.
    std::vector<qvsim::Picture> newPictures(std::size_t count) {
        std::vector<qvsim::Picture> taken;
        for (std::size_t i = 0; i < count; ++i) {
            char date[32];
            std::snprintf(date, sizeof date, "07/12/01 %02zu:%02zu", 8 + taken_ / 60, taken_ % 60);
            taken.push_back(noisePicture(3000 + 37 * taken_, date));
            everTaken_.push_back(taken.back().jpeg);
            ++taken_;
        }
        return taken;
    }

    // Runs qvcam, expects exit 0, and checks that no file of an earlier
    // round changed.
    Outcome round(const std::vector<std::string>& arguments) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 0)
            << arguments[0] << " " << arguments[1] << ": " << outcome.err;
        for (const auto& [name, bytes] : files_) {
            EXPECT_EQ(readFile(dir_ / "d" / name), bytes) << name << " was replaced";
        }
        for (const std::string& name : namesIn(dir_ / "d")) {
            files_.emplace(name, readFile(dir_ / "d" / name));
        }
        return outcome;
    }

    std::vector<Bytes> everTaken_;
    std::map<std::string, Bytes> files_;

private:
    std::size_t taken_ = 0;
};

TEST_F(QvcamRoundsTest, EveryPictureEverTakenEndsUpOnDiskAndNoneIsReplaced) {
    const std::string d = (dir_ / "d").string();
    startCamera(newPictures(8));
    round({"get", "--all", "--delete", "-o", d});
    EXPECT_EQ(camera().pictureCount(), 0u);

    // The new pictures take the names of the first ones; those files stay.
    takePictures(newPictures(4));
    const Outcome second = round({"get", "--new", "--delete", "--json", "-o", d});
    EXPECT_EQ(camera().pictureCount(), 0u);
    const json doc = json::parse(second.out);
    ASSERT_EQ(doc["pictures"].size(), 4u);
    EXPECT_EQ(doc["pictures"][0]["file"], d + "/IMG00001-2.jpg");
    EXPECT_EQ(doc["pictures"][0]["message"],
              d + "/IMG00001.jpg holds another picture; deleted on the camera");
    EXPECT_EQ(doc["pictures"][0]["outcome"], "done");

    // Copied, then one deleted on the camera: the others move down a place.
    takePictures(newPictures(5));
    const Outcome third = round({"get", "--all", "-o", d});
    EXPECT_NE(third.out.find("IMG00001 -> " + d + "/IMG00001-3.jpg (" + d +
                             "/IMG00001.jpg holds another picture)\n"),
              std::string::npos)
        << third.out;
    EXPECT_NE(third.out.find("IMG00005 -> " + d + "/IMG00005-2.jpg ("), std::string::npos)
        << third.out;
    ASSERT_EQ(run({"delete", "2"}).exitCode, 0);
    round({"get", "--all", "--skip-existing", "-o", d});

    // More rounds: new pictures beside old ones, moved in two steps.
    takePictures(newPictures(3));
    // Those fetched before go too, their files shown to hold their bytes.
    round({"get", "--new", "--delete", "-o", d});
    EXPECT_EQ(camera().pictureCount(), 0u);
    takePictures(newPictures(2));
    round({"get", "--all", "--delete", "-o", d});
    EXPECT_EQ(camera().pictureCount(), 0u);
    takePictures(newPictures(9));
    ASSERT_EQ(run({"delete", "1,4"}).exitCode, 0);
    everTaken_.erase(everTaken_.end() - 9);  // deleted before any copy: the user's choice
    everTaken_.erase(everTaken_.end() - 6);
    round({"get", "--all", "--delete", "-o", d});

    std::vector<Bytes> onDisk;
    for (const auto& [name, bytes] : files_) {
        onDisk.push_back(bytes);
    }
    for (std::size_t i = 0; i < everTaken_.size(); ++i) {
        EXPECT_NE(std::find(onDisk.begin(), onDisk.end(), everTaken_[i]), onDisk.end())
            << "picture " << i + 1 << " of those taken is lost";
    }
}

}  // namespace
}  // namespace qvcamtest
