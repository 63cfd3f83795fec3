#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace lumenfold::scenes {

/// How hard a scene is to read. Module sizes are frame pixels per narrow bar (QR: per
/// module) at the symbol's centre; angles are in the image plane.
///  easy:     2-3.2 px (QR 3-5), within 6 degrees of a multiple of 90, slight tilt, light
///            blur and noise, JPEG quality >= 85 or none
///  medium:   1.4-2 px (QR 2.2-3.2), up to 25 degrees off the axes, tilt up to 22 degrees,
///            more blur, some motion blur, glare and clear tape on the code, contrast
///            0.6-0.9, JPEG 70-88
///  hard:     1-1.3 px (QR 1.6-2.2), 20-70 degrees off the axes, tilt 18-38 degrees seen
///            from close by (strong perspective), glare on the code in most scenes, contrast
///            0.5-0.8, noise, JPEG 65-88
///  negative: waybills and benches like the others (easy, medium or hard conditions),
///            carrying only codes the engine must not accept (EAN-13, too short or too long,
///            foreign characters, non-JD QR, JD QR of the wrong shape) or none at all
enum class SceneGrade { Easy, Medium, Hard, Negative };

inline constexpr std::array<SceneGrade, 4> kAllGrades{SceneGrade::Easy, SceneGrade::Medium,
                                                      SceneGrade::Hard, SceneGrade::Negative};

/// The scenes a run covers: perGrade scenes of each grade, numbered from firstIndex.
struct SceneSet {
    std::vector<SceneGrade> grades{kAllGrades.begin(), kAllGrades.end()};
    int firstIndex = 1;
    int perGrade = 40;
};

/// Frame size of every scene: a 1080p camera.
inline constexpr int kSceneWidth = 1920;
inline constexpr int kSceneHeight = 1080;

/// "easy", "medium", "hard" or "negative"; also the file name prefix.
const char* gradeName(SceneGrade grade);
/// The grade with that name, or nothing.
std::optional<SceneGrade> parseGrade(std::string_view name);

/// One camera frame of a packing bench with a waybill.
struct Scene {
    cv::Mat image;            ///< kSceneWidth x kSceneHeight, 8-bit BGR
    std::string expected;     ///< the tracking number a reader should report; "" for negative
    std::string description;  ///< one line: the codes, their size and angle, the degradations
    /// Outline of the tracking symbol (bars or QR modules, without quiet zone) in the frame:
    /// top-left, top-right, bottom-right, bottom-left of the upright symbol. All zero when
    /// the scene has no tracking code.
    std::array<cv::Point2f, 4> codeCorners{};
};

/// The scene (grade, index). Every draw comes from a generator seeded by grade and index
/// alone, so the same pair yields the same pixels on every run; any index >= 0 is valid.
Scene generateScene(SceneGrade grade, int index);

}  // namespace lumenfold::scenes
