/*
 * Supplies the pictures a simulated camera holds, either drawn from a formula or read from a
 * folder of JPEG files. Both ways fill the same Picture: JPEG bytes, a thumbnail made from those
 * bytes and a fixed-width date text. makeSamplePictures derives pixels and dates from the index
 * alone, while loadPictures filters and sorts file names and passes over files it cannot use. No
 * state is kept between calls.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/camera/CameraSimulator.h"
#include "sim/camera/JpegTools.h"

namespace qvsim {
namespace {

// "MM/DD/YY hh:mm" and a zero byte: the camera's 15-byte date text.
std::string formatDate(int month, int day, int year, int hour, int minute) {
    // For non-negative numbers the remainders leave two digits each, so the text is exactly 14
    // characters and the fixed cut below takes all of it.
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", month % 100, day % 100, year % 100,
                  hour % 100, minute % 100);
    return std::string(text, 14) + '\0';
}

// A deterministic test picture: colour gradients and bars, with pseudo-random
// grain when noisy (grain makes JPEG data large).
RgbImage samplePixels(int width, int height, int seed, bool noisy) {
    RgbImage image{width, height,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::uint32_t random = 0x9E3779B9u * static_cast<std::uint32_t>(seed + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            int r = x * 255 / width;
            int g = y * 255 / height;
            // Squares 40 pixels wide alternate between blue 40 and 200; an odd seed swaps them.
            int b = ((x / 40 + y / 40 + seed) % 2) * 160 + 40;
            if (noisy) {
                random = random * 1664525u + 1013904223u;
                // The top six bits give 0..63, so grain runs from -32 to 31, and the generator's
                // state carries on from pixel to pixel. The sums can leave 0..255, which the
                // clamps below catch before the narrowing casts.
                const int grain = static_cast<int>(random >> 26) - 32;
                r += grain;
                g -= grain;
                b += grain / 2;
            }
            p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        }
    }
    return image;
}

bool hasJpegExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension == "jpg" || extension == "jpeg";
}

}  // namespace

std::vector<Picture> makeSamplePictures(int count) {
    std::vector<Picture> pictures;
    for (int i = 0; i < count; ++i) {
        // Even pictures are small (below 120000 bytes), odd ones large.
        const bool large = i % 2 == 1;
        const RgbImage pixels =
            large ? samplePixels(1280, 960, i, true) : samplePixels(640, 480, i, false);
        Picture picture;
        picture.jpeg = encodeJpeg(pixels, large ? 92 : 80);
        picture.thumbnail = makeThumbnail(picture.jpeg).value_or(std::vector<std::uint8_t>{});
        // Index 0 gives 07/12/01 21:39 and index 1 gives 08/23/02 22:46. Days stay within 1..28,
        // so the date exists in every month.
        picture.date = formatDate(1 + (i + 6) % 12, 1 + (i * 11 + 11) % 28, (i + 1) % 100,
                                  (21 + i) % 24, (39 + i * 7) % 60);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::vector<Picture> loadPictures(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        throw std::runtime_error("cannot read picture folder " + folder);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (hasJpegExtension(name)) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // readdir returns names in no set order; sorting makes the picture order depend on the names
    // alone.
    std::sort(names.begin(), names.end());

    std::vector<Picture> pictures;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        std::ifstream file(path, std::ios::binary);
        Picture picture;
        picture.jpeg.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        auto thumbnail = makeThumbnail(picture.jpeg);
        // A file that could not be opened has its fail bit set without the end bit, and is left
        // out instead of ending the load.
        if (!file.good() && !file.eof()) {
            continue;
        }
        if (!thumbnail) {
            continue;  // not a JPEG we can show
        }
        picture.thumbnail = std::move(*thumbnail);
        std::tm local{};
        ::localtime_r(&info.st_mtime, &local);
        // tm_mon counts from 0 and tm_year from 1900, so 2024 arrives as 124 and becomes 24.
        picture.date = formatDate(local.tm_mon + 1, local.tm_mday, local.tm_year % 100,
                                  local.tm_hour, local.tm_min);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace qvsim
