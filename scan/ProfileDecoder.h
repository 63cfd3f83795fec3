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

/// The band of rows of grey (8-bit single channel, bars running nearly vertically) that lies
/// over the bars, each column resampled along the bars' own slant so that they stand upright:
/// rows whose gradients run nearly all across the bars, the slant measured from the gradients'
/// structure tensor in each half of the bars and taken to change linearly between them (bars
/// seen in perspective fan out). Empty when no band of at least 6 such rows is found. Throws
/// std::invalid_argument for an image that is not 8-bit single-channel.
cv::Mat squareUpBars(const cv::Mat& grey);

/// The profile decoder's try on a crop whose bars run vertically (a rectified candidate): the
/// deskewed profile, then a few bands of rows, each as it is and with its edges sharpened, read
/// as Code 128 and then as Code 93; then
/// the same on the crop's bars squared up (squareUpBars). Returns
/// the accepted tracking number (acceptDecodedText) or an empty string. Throws
/// std::invalid_argument for an image that is not 8-bit single-channel.
std::string decodeBarProfile(const cv::Mat& grey);

}  // namespace lumenfold
