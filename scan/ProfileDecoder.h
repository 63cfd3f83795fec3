#pragma once

#include <span>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace lumenfold {

/// Mean grey level of every column over rows [rowFrom, rowTo) of an 8-bit single-channel image:
/// on a crop whose bars run vertically, one profile across the bars with the pixel noise and
/// the print defects of single rows averaged away.
std::vector<float> columnProfile(const cv::Mat& grey, int rowFrom, int rowTo);

/// One profile over every row of a crop whose bars run nearly vertically: the shift of the
/// bars from band to band of rows (cross-correlation against the middle band, a straight line
/// fitted through the shifts) is taken out of every row before averaging, so bars a degree or
/// two off vertical do not smear into each other over the crop's height. Throws
/// std::invalid_argument for an image that is not 8-bit single-channel.
std::vector<float> deskewedProfile(const cv::Mat& grey);

/// Decodes one Code 128 symbol from a grey profile across its bars (dark bars on light
/// ground, either reading direction). Edges are placed where the profile crosses the midpoint
/// of its local extremes, interpolated between samples, so module widths of about one pixel
/// survive where a binarized row would merge them. The text counts only with its start and stop
/// patterns, a matching check character, every character an unambiguous match and every
/// character's width consistent with the symbol's module. Returns the raw text or empty.
std::string decodeCode128Profile(std::span<const float> profile);

/// Decodes one Code 93 symbol from a grey profile the way decodeCode128Profile decodes Code
/// 128: start and stop characters (the stop with its termination bar), quiet zones, a
/// consistent module, unambiguous characters and both check characters. Full-ASCII shifts make
/// no tracking number and give nothing. Returns the text or empty.
std::string decodeCode93Profile(std::span<const float> profile);

/// Decodes one ITF symbol from a grey profile (either reading direction). ITF has no check
/// character, so the read holds only through its structure: start and stop patterns, an even
/// number of digits, every bar and every space clearly narrow or wide against the classes
/// measured over the symbol (a wide-to-narrow ratio of about 2 to 3, characters of a
/// consistent width), and plain ground of 10 modules on real samples of the profile before
/// the start and after the stop, as light as the symbol's spaces and varying well below its
/// contrast. The end of the samples is never taken for ground, so a symbol cut by the
/// profile's end, or by a frame edge beyond which the crop mirrors the source, gives nothing.
/// Returns the digits or empty.
std::string decodeItfProfile(std::span<const float> profile);

/// Decodes one Code 39 symbol from a grey profile as decodeItfProfile decodes ITF: asterisks at
/// both ends, every character an exact pattern of narrow and wide elements, narrow gaps
/// between characters, quiet zones of 10 modules on real samples. Returns the text between the
/// asterisks (any check character included) or empty.
std::string decodeCode39Profile(std::span<const float> profile);

/// The band of rows of grey (8-bit single channel, bars running nearly vertically) that lies
/// over the bars, each column resampled along the bars' own slant so that they stand upright:
/// rows whose gradients run nearly all across the bars, the slant measured from the gradients'
/// structure tensor in each half of the bars and taken to change linearly between them (bars
/// seen in perspective fan out). Empty when no band of at least 6 such rows is found. Throws
/// std::invalid_argument for an image that is not 8-bit single-channel.
cv::Mat squareUpBars(const cv::Mat& grey);

/// What the profile decoder read from one crop: the accepted tracking number (empty when
/// none) and whether its format carries a check character.
struct ProfileRead {
    std::string text;
    bool selfChecking = true;
};

/// The profile decoder's try on a crop whose bars run vertically (a rectified candidate): the
/// deskewed profile, then a few bands of rows, each as it is and with its edges sharpened, read
/// as Code 128, Code 93, ITF and Code 39; then the same on the crop's bars squared up
/// (squareUpBars) and on those at reduced widths. A read of Code 128 or Code 93 ends the tries;
/// after a read of ITF or Code 39 every band of the same stage is read too, and when two read
/// different texts nothing is taken. Throws std::invalid_argument for an image that is not
/// 8-bit single-channel.
ProfileRead readBarProfile(const cv::Mat& grey);

/// readBarProfile's tracking number, or an empty string.
std::string decodeBarProfile(const cv::Mat& grey);

}  // namespace lumenfold
