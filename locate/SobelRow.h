#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

namespace lumenfold {

/// Whether SobelRow keeps the derivatives' signs or their absolute values.
enum class SobelSign { Signed, Absolute };

/// The 3 x 3 Sobel derivatives of one row of an 8-bit image, in integers: exactly OpenCV's
/// values with its default border (reflect 101), without whole derivative images. With
/// smooth = above + 2 here + below and rise = below - above, d/dx is the difference of
/// smooth's neighbours and d/dy the [1 2 1] sum of rise; every value fits 16 bits
/// (|d| <= 1020). Inline, so the loops vectorize in the measures that use it.
class SobelRow {
  public:
    /// For rows of cols pixels (at least 2).
    explicit SobelRow(int cols)
        : cols_(cols),
          smooth_(static_cast<std::size_t>(cols)),
          rise_(static_cast<std::size_t>(cols)),
          gx_(static_cast<std::size_t>(cols)),
          gy_(static_cast<std::size_t>(cols)) {}

    /// Fills gx() and, when withGy, gy() for row of image (0 <= row < image.rows; image has
    /// cols columns).
    template <SobelSign sign>
    void load(const cv::Mat& image, int row, bool withGy) {
        const uchar* above =
            image.ptr<uchar>(cv::borderInterpolate(row - 1, image.rows, cv::BORDER_REFLECT_101));
        const uchar* here = image.ptr<uchar>(row);
        const uchar* below =
            image.ptr<uchar>(cv::borderInterpolate(row + 1, image.rows, cv::BORDER_REFLECT_101));
        std::int16_t* s = smooth_.data();
        std::int16_t* r = rise_.data();
        for (int x = 0; x < cols_; ++x) {
            s[x] = static_cast<std::int16_t>(above[x] + 2 * here[x] + below[x]);
            r[x] = static_cast<std::int16_t>(below[x] - above[x]);
        }
        // The border mirrors column 1 onto -1 (and cols - 2 onto cols): no x-step at the ends.
        std::int16_t* gx = gx_.data();
        gx[0] = 0;
        gx[cols_ - 1] = 0;
        for (int x = 1; x < cols_ - 1; ++x) {
            gx[x] = value<sign>(s[x + 1] - s[x - 1]);
        }
        if (!withGy) {
            return;
        }
        std::int16_t* gy = gy_.data();
        gy[0] = value<sign>(2 * r[1] + 2 * r[0]);
        gy[cols_ - 1] = value<sign>(2 * r[cols_ - 2] + 2 * r[cols_ - 1]);
        for (int x = 1; x < cols_ - 1; ++x) {
            gy[x] = value<sign>(r[x - 1] + 2 * r[x] + r[x + 1]);
        }
    }

    const std::int16_t* gx() const { return gx_.data(); }
    const std::int16_t* gy() const { return gy_.data(); }

  private:
    template <SobelSign sign>
    static std::int16_t value(int derivative) {
        return static_cast<std::int16_t>(sign == SobelSign::Absolute ? std::abs(derivative)
                                                                     : derivative);
    }

    int cols_;
    std::vector<std::int16_t> smooth_;
    std::vector<std::int16_t> rise_;
    std::vector<std::int16_t> gx_;
    std::vector<std::int16_t> gy_;
};

}  // namespace lumenfold
