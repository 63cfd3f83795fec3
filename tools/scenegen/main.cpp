// scenegen OUTDIR [--per-grade N] [--first N] [--grades easy,medium,hard,negative]
//          [--describe] [--crops]
//
// Writes the benchmark's scenes as PNG files (easy-0001.png, ...) and a manifest.tsv with
// one line per file: file, grade, expected tracking number (empty for negative scenes).
// --describe prints each scene's description; --crops also writes the tracking symbol's
// surroundings enlarged four times (easy-0001-code.png), to judge a grade by eye.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/SceneGenerator.h"
#include "tools/scenes/SceneArgs.h"

namespace {

using namespace lumenfold;
using namespace lumenfold::scenes;

int usage() {
    std::cerr << "usage: scenegen OUTDIR [--per-grade N] [--first N] "
                 "[--grades easy,medium,hard,negative] [--describe] [--crops]\n";
    // Bad arguments exit with 2, failed writes with 1.
    return 2;
}

// The frame around the tracking symbol, each pixel drawn as a 4 x 4 block.
cv::Mat codeCrop(const fixtures::Scene& scene) {
    // Needs a scene that has a tracking symbol; main calls this only when the expected number is
    // not empty.
    const std::vector<cv::Point2f> corners(scene.codeCorners.begin(), scene.codeCorners.end());
    const cv::Rect box = cv::boundingRect(corners);
    // The margin is an eighth of the longer side plus 4 pixels. A 160 x 80 box gets 160 / 8 + 4 =
    // 24 on each side, so the area is 208 x 128 and the crop 832 x 512.
    const int pad = std::max(box.width, box.height) / 8 + 4;
    // Intersecting with the image bounds matters for symbols near an edge, since taking a cv::Mat
    // region outside the image throws.
    const cv::Rect area =
        cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
        cv::Rect(0, 0, scene.image.cols, scene.image.rows);
    cv::Mat crop;
    // The empty size makes resize use the two scale factors, and nearest-neighbour sampling
    // repeats pixels without blending, so the real sharpness stays visible.
    cv::resize(scene.image(area), crop, cv::Size(), 4, 4, cv::INTER_NEAREST);
    return crop;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path outDir;
    fixtures::SceneSet set;
    bool describe = false;
    bool crops = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The shared set options are tried first. When one is taken, i has already moved on to its
        // value, so continue goes to the next argument.
        const SetOption option = parseSetOption(argc, argv, i, set);
        if (option == SetOption::Bad) {
            return usage();
        }
        if (option == SetOption::Taken) {
            continue;
        }
        if (arg == "--describe") {
            describe = true;
        } else if (arg == "--crops") {
            // Only the first argument without a leading "--" becomes the output directory; a
            // second one ends in the usage text.
            crops = true;
        } else if (!arg.starts_with("--") && outDir.empty()) {
            outDir = arg;
        } else {
            return usage();
        }
    }
    if (outDir.empty()) {
        return usage();
    }

    std::error_code error;
    // A directory that already exists is not an error, and files of the same name in it are
    // overwritten.
    std::filesystem::create_directories(outDir, error);
    if (error) {
        std::cerr << "scenegen: cannot create " << outDir << ": " << error.message() << "\n";
        return 1;
    }
    std::ofstream manifest(outDir / "manifest.tsv");
    manifest << "file\tgrade\texpected\n";
    int written = 0;
    for (fixtures::SceneGrade grade : set.grades) {
        for (int i = 0; i < set.perGrade; ++i) {
            // "--first 5 --per-grade 3" gives indices 5, 6 and 7 in every chosen grade, and the
            // file names carry these same numbers.
            const int index = set.firstIndex + i;
            const fixtures::Scene scene = fixtures::generateScene(grade, index);
            char name[64];
            std::snprintf(name, sizeof name, "%s-%04d.png", fixtures::gradeName(grade), index);
            if (!cv::imwrite((outDir / name).string(), scene.image)) {
                std::cerr << "scenegen: cannot write " << (outDir / name) << "\n";
                return 1;
            }
            // Scenes without an expected number have no symbol to crop.
            if (crops && !scene.expected.empty()) {
                std::snprintf(name, sizeof name, "%s-%04d-code.png", fixtures::gradeName(grade),
                              index);
                if (!cv::imwrite((outDir / name).string(), codeCrop(scene))) {
                    std::cerr << "scenegen: cannot write " << (outDir / name) << "\n";
                    return 1;
                }
                // The crop reused the name buffer, so the scene's own name is restored for the
                // manifest row and the description below.
                std::snprintf(name, sizeof name, "%s-%04d.png", fixtures::gradeName(grade), index);
            }
            manifest << name << '\t' << fixtures::gradeName(grade) << '\t' << scene.expected
                     << '\n';
            if (describe) {
                std::cout << name << '\t' << scene.description << '\n';
            }
            ++written;
        }
    }
    // Stream errors stick, so this one check covers a failed open as well as any failed row.
    // Flushing first pushes buffered rows out, so that a late write error shows up before success
    // is reported.
    manifest.flush();
    if (!manifest) {
        std::cerr << "scenegen: cannot write " << (outDir / "manifest.tsv") << "\n";
        return 1;
    }
    // The summary goes to stderr, leaving only the --describe lines on stdout.
    std::cerr << "scenegen: wrote " << written << " scenes and manifest.tsv to " << outDir << "\n";
    return 0;
}
