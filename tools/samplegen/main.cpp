// samplegen: writes the bundled bench clip (MJPEG in AVI) and the settings it is made for, or
// the back-to-back clip of parcels swapped at once, or a long 1080p30 H.264 clip for measuring
// the recorder, or a minute of a quiet 1080p30 bench (empty, or with an unreadable waybill in
// view) for measuring what the scan engine costs at rest, or measures how soon a replay of the
// bench clip read each waybill.
//
//   samplegen [--back-to-back] OUTPUT.avi [SETTINGS.ini]
//   samplegen --long-1080p OUTPUT.mp4 [SETTINGS.ini]
//   samplegen --empty-1080p OUTPUT.mp4 [SETTINGS.ini]
//   samplegen --unreadable-1080p OUTPUT.mp4 [SETTINGS.ini]
//   lumenfold-replay ... bench-clip.avi | samplegen --latency
//
// The clip is drawn from tools/samplegen/BenchClip.h with fixed seeds, so the same build gives
// the same pixels on every machine. --latency reads the replay's output and prints, per showing
// that gives evidence, the time from the first frame in which its whole symbol is in view to
// its read, and the median.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/fixtures/SceneLabel.h"
#include "tools/fixtures/SceneRandom.h"
#include "tools/fixtures/Symbols.h"
#include "tools/samplegen/BenchClip.h"

namespace fs = std::filesystem;
using namespace lumenfold;
using namespace lumenfold::samplegen;

namespace {

// Frame pixels per label pixel: linear codes at 2.4 px per narrow bar, QR at 3.6 px per
// module (the scene generator's easy grade).
constexpr double kLinearScale = 0.6;
constexpr double kQrScale = 0.9;
constexpr double kSlideSeconds = 0.5;

struct Parcel {
    cv::Mat label;  // 8-bit grey, cropped to the part of the waybill that faces the camera
    cv::Rect code;  // the main symbol within label
    cv::Size box;   // the parcel's top face in frame pixels
    cv::Scalar colour;
    double scale;
};

// The part of the waybill around its main symbol: the symbol, its quiet zone and some of the
// artwork.
cv::Rect cropAroundCode(const fixtures::LabelArt& art) {
    const cv::Rect code = art.mainCode;
    const int marginX = code.width / 5 + 60;
    const int marginY = std::max(code.height / 2, 160);
    cv::Rect crop(code.x - marginX, code.y - marginY, code.width + 2 * marginX,
                  code.height + 2 * marginY);
    return crop & cv::Rect(0, 0, art.grey.cols, art.grey.rows);
}

Parcel makeParcel(const Showing& showing, std::uint32_t seed) {
    fixtures::SceneRandom rng(seed);
    const fixtures::SymbolText symbol{
        showing.qr ? fixtures::Symbology::QRCode : fixtures::Symbology::Code128,
        std::string(showing.encoded)};
    const std::string printed(showing.number);
    const fixtures::LabelArt art = fixtures::drawLabel(rng, symbol, {}, printed, 0.05, 20.0);
    Parcel parcel;
    const cv::Rect crop = cropAroundCode(art);
    parcel.label = art.grey(crop).clone();
    parcel.code = (art.mainCode & crop) - crop.tl();
    if (showing.unreadable) {
        // Matt tape across the middle third of the bars: the rest still looks like a barcode.
        const cv::Rect tape(parcel.code.x + parcel.code.width / 3, parcel.code.y - 10,
                            parcel.code.width / 3, parcel.code.height + 20);
        cv::rectangle(parcel.label, tape & cv::Rect(0, 0, parcel.label.cols, parcel.label.rows),
                      cv::Scalar(214), cv::FILLED);
    }
    parcel.scale = showing.qr ? kQrScale : kLinearScale;
    const cv::Size labelSize(static_cast<int>(parcel.label.cols * parcel.scale),
                             static_cast<int>(parcel.label.rows * parcel.scale));
    parcel.box = cv::Size(std::min(labelSize.width + 160, kClipWidth - 120),
                          std::min(labelSize.height + 140, kClipHeight - 60));
    parcel.colour = cv::Scalar(rng.uniform(70, 95), rng.uniform(120, 150), rng.uniform(165, 195));
    return parcel;
}

// The bench: a grey-green mat with a soft texture and a few fixed objects.
cv::Mat drawBench() {
    cv::Mat bench(kClipHeight, kClipWidth, CV_8UC3, cv::Scalar(92, 104, 88));
    cv::RNG noise(20240611);
    cv::Mat field(kClipHeight / 16, kClipWidth / 16, CV_32F);
    noise.fill(field, cv::RNG::NORMAL, 0.0, 6.0);
    cv::resize(field, field, bench.size(), 0, 0, cv::INTER_CUBIC);
    std::vector<cv::Mat> channels;
    cv::split(bench, channels);
    for (cv::Mat& c : channels) {
        cv::Mat f;
        c.convertTo(f, CV_32F);
        f += field;
        f.convertTo(c, CV_8U);
    }
    cv::merge(channels, bench);
    cv::rectangle(bench, {40, 560, 220, 120}, cv::Scalar(40, 40, 160),
                  cv::FILLED);                                                  // tape roll box
    cv::circle(bench, {1150, 600}, 60, cv::Scalar(200, 200, 205), cv::FILLED);  // tape roll
    cv::circle(bench, {1150, 600}, 28, cv::Scalar(92, 104, 88), cv::FILLED);
    return bench;
}

// Where a showing's parcel is at time t (centre, angle in degrees), or nothing when out of view.
std::optional<std::pair<cv::Point2d, double>> placement(const Showing& showing, double t,
                                                        int index) {
    if (t < showing.enter || t >= showing.leave) {
        return std::nullopt;
    }
    const cv::Point2d rest(kClipWidth * 0.5 + 30.0 * std::sin(index * 1.7),
                           kClipHeight * 0.5 + 20.0 * std::cos(index * 2.3));
    const double offscreen = kClipWidth * 0.5 + 700.0;
    double dx = 0.0;
    if (t < showing.enter + kSlideSeconds) {
        const double u = 1.0 - (t - showing.enter) / kSlideSeconds;
        dx = offscreen * u * u;  // eases in from the right
    } else if (t > showing.leave - kSlideSeconds) {
        const double u = (t - (showing.leave - kSlideSeconds)) / kSlideSeconds;
        dx = -offscreen * u * u;  // leaves to the left
    }
    // The packer's hands keep the parcel moving a little while it is shown; a parcel left on
    // the bench lies still.
    const double held = showing.unreadable ? 0.0 : t - showing.enter;
    const cv::Point2d wobble(6.0 * std::sin(held * 2.1), 4.0 * std::sin(held * 1.3 + 0.5));
    const double angle = (index % 2 == 0 ? 4.0 : -3.0) + 1.5 * std::sin(held * 0.9);
    return std::make_pair(rest + cv::Point2d(dx, 0) + wobble, angle);
}

// Label pixels to frame pixels: rotated and scaled about the label's centre onto the face.
cv::Mat labelToFrame(const Parcel& parcel, cv::Point2d centre, double angle) {
    const cv::Point2d labelCentre(parcel.label.cols / 2.0, parcel.label.rows / 2.0);
    cv::Mat m = cv::getRotationMatrix2D(labelCentre, -angle, parcel.scale);
    m.at<double>(0, 2) += centre.x - labelCentre.x;
    m.at<double>(1, 2) += centre.y - labelCentre.y;
    return m;
}

void drawParcel(cv::Mat& frame, const Parcel& parcel, cv::Point2d centre, double angle) {
    // Box face.
    const cv::RotatedRect face(cv::Point2f(centre), cv::Size2f(parcel.box),
                               static_cast<float>(angle));
    cv::Point2f corners[4];
    face.points(corners);
    std::vector<cv::Point> polygon(corners, corners + 4);
    cv::fillConvexPoly(frame, polygon, parcel.colour, cv::LINE_AA);
    cv::polylines(frame, polygon, true, parcel.colour * 0.75, 3, cv::LINE_AA);

    // Label, rotated and scaled about its centre onto the face.
    const cv::Mat m = labelToFrame(parcel, centre, angle);
    cv::Mat ink;
    cv::Mat mask(parcel.label.size(), CV_8U, cv::Scalar(255));
    cv::Mat warpedMask;
    cv::warpAffine(parcel.label, ink, m, frame.size(), cv::INTER_AREA, cv::BORDER_CONSTANT, 255);
    cv::warpAffine(mask, warpedMask, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::Mat inkBgr;
    cv::cvtColor(ink, inkBgr, cv::COLOR_GRAY2BGR);
    // Paper is slightly warm; the bench light is not perfectly white.
    inkBgr.convertTo(inkBgr, -1, 0.92, 6);
    cv::Mat alpha;
    warpedMask.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::cvtColor(alpha, alpha, cv::COLOR_GRAY2BGR);
    cv::Mat f, l;
    frame.convertTo(f, CV_32FC3);
    inkBgr.convertTo(l, CV_32FC3);
    f = f.mul(cv::Scalar::all(1.0) - alpha) + l.mul(alpha);
    f.convertTo(frame, CV_8UC3);
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// MJPEG in AVI: every frame a JPEG as a camera would send it; or H.264 in MP4, a recorded file.
class ClipWriter {
  public:
    explicit ClipWriter(const ClipSpec& clip) : clip_(clip) {}

    bool open(const fs::path& path, std::string& error) {
        int rc = avformat_alloc_output_context2(&format_, nullptr, clip_.h264 ? "mp4" : "avi",
                                                path.c_str());
        if (rc < 0 || format_ == nullptr) {
            error = "avformat_alloc_output_context2: " + avError(rc);
            return false;
        }
        const AVCodec* codec =
            avcodec_find_encoder(clip_.h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
        if (codec == nullptr) {
            error = clip_.h264 ? "no H.264 encoder" : "no MJPEG encoder";
            return false;
        }
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        if (stream_ == nullptr || codec_ == nullptr) {
            error = "out of memory";
            return false;
        }
        codec_->width = clip_.width;
        codec_->height = clip_.height;
        codec_->time_base = AVRational{1, clip_.fps};
        codec_->framerate = AVRational{clip_.fps, 1};
        AVDictionary* options = nullptr;
        if (clip_.h264) {
            codec_->pix_fmt = AV_PIX_FMT_YUV420P;
            codec_->bit_rate = 8'000'000;
            codec_->gop_size = 2 * clip_.fps;
            if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
                codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            }
            av_dict_set(&options, "preset", "veryfast", 0);
        } else {
            codec_->pix_fmt = AV_PIX_FMT_YUVJ420P;
            codec_->flags |= AV_CODEC_FLAG_QSCALE;
            codec_->global_quality = FF_QP2LAMBDA * 3;
            codec_->thread_count = 1;
        }
        rc = avcodec_open2(codec_, codec, &options);
        av_dict_free(&options);
        if (rc < 0) {
            error = "avcodec_open2: " + avError(rc);
            return false;
        }
        avcodec_parameters_from_context(stream_->codecpar, codec_);
        stream_->time_base = codec_->time_base;
        stream_->avg_frame_rate = codec_->framerate;
        format_->flags |= AVFMT_FLAG_BITEXACT;
        if ((rc = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
            error = "avio_open: " + avError(rc);
            return false;
        }
        if ((rc = avformat_write_header(format_, nullptr)) < 0) {
            error = "avformat_write_header: " + avError(rc);
            return false;
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        frame_->format = codec_->pix_fmt;
        frame_->width = clip_.width;
        frame_->height = clip_.height;
        if (frame_ == nullptr || packet_ == nullptr || av_frame_get_buffer(frame_, 0) < 0) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    bool write(const cv::Mat& drawn, std::int64_t index, std::string& error) {
        cv::Mat bgr = drawn;
        if (drawn.cols != clip_.width || drawn.rows != clip_.height) {
            cv::resize(drawn, bgr, cv::Size(clip_.width, clip_.height), 0, 0, cv::INTER_LINEAR);
        }
        cv::Mat i420;
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        if (av_frame_make_writable(frame_) < 0) {
            error = "av_frame_make_writable";
            return false;
        }
        const int w = clip_.width;
        const int h = clip_.height;
        const std::uint8_t* y = i420.data;
        const std::uint8_t* u = y + w * h;
        const std::uint8_t* v = u + (w / 2) * (h / 2);
        for (int r = 0; r < h; ++r) {
            std::copy_n(y + r * w, w, frame_->data[0] + r * frame_->linesize[0]);
        }
        for (int r = 0; r < h / 2; ++r) {
            std::copy_n(u + r * (w / 2), w / 2, frame_->data[1] + r * frame_->linesize[1]);
            std::copy_n(v + r * (w / 2), w / 2, frame_->data[2] + r * frame_->linesize[2]);
        }
        frame_->pts = index;
        frame_->quality = codec_->global_quality;
        return send(frame_, error);
    }

    bool finish(std::string& error) {
        if (!send(nullptr, error)) {
            return false;
        }
        const int rc = av_write_trailer(format_);
        if (rc < 0) {
            error = "av_write_trailer: " + avError(rc);
            return false;
        }
        return true;
    }

    ~ClipWriter() {
        if (format_ != nullptr && format_->pb != nullptr) {
            avio_closep(&format_->pb);
        }
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
        avformat_free_context(format_);
    }

  private:
    bool send(AVFrame* frame, std::string& error) {
        int rc = avcodec_send_frame(codec_, frame);
        if (rc < 0) {
            error = "avcodec_send_frame: " + avError(rc);
            return false;
        }
        while ((rc = avcodec_receive_packet(codec_, packet_)) >= 0) {
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if ((rc = av_interleaved_write_frame(format_, packet_)) < 0) {
                error = "av_interleaved_write_frame: " + avError(rc);
                return false;
            }
        }
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
    }

    ClipSpec clip_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

bool writeSettings(const fs::path& path, const ClipSpec& clip) {
    std::ofstream out(path, std::ios::trunc);
    out << "; Settings the clip is made for.\n"
        << "[application]\n"
        << "businessMode=recording\n"
        << "maxRecordingSeconds=" << clip.maxRecordingSeconds << '\n'
        << "duplicateScanSeconds=" << clip.duplicateScanSeconds << '\n'
        << "trackingWatermark=1\n";
    return static_cast<bool>(out);
}

int clipFrames(const ClipSpec& clip) {
    return static_cast<int>(clip.seconds * clip.fps);
}

std::vector<Parcel> makeParcels(const ClipSpec& clip) {
    std::vector<Parcel> parcels;
    for (const Showing& showing : clip.showings) {
        // The same parcel looks the same every time it comes back.
        std::uint32_t seed = 1000;
        for (char c : showing.number) {
            seed = seed * 31 + static_cast<unsigned char>(c);
        }
        parcels.push_back(makeParcel(showing, seed));
    }
    return parcels;
}

// The first frame of a showing in which its whole symbol lies inside the picture (the earliest
// a read is possible), or -1.
int firstFullFrame(std::size_t index, const Parcel& parcel) {
    const cv::Rect code = parcel.code;
    const std::vector<cv::Point2d> corners{
        {static_cast<double>(code.x), static_cast<double>(code.y)},
        {static_cast<double>(code.x + code.width), static_cast<double>(code.y)},
        {static_cast<double>(code.x), static_cast<double>(code.y + code.height)},
        {static_cast<double>(code.x + code.width), static_cast<double>(code.y + code.height)}};
    for (int k = 0; k < clipFrames(kBenchClip); ++k) {
        const auto place =
            placement(kShowings[index], static_cast<double>(k) / kClipFps, static_cast<int>(index));
        if (!place) {
            continue;
        }
        std::vector<cv::Point2d> mapped;
        cv::transform(corners, mapped, labelToFrame(parcel, place->first, place->second));
        if (std::all_of(mapped.begin(), mapped.end(), [](const cv::Point2d& p) {
                return p.x >= 0 && p.y >= 0 && p.x < kClipWidth && p.y < kClipHeight;
            })) {
            return k;
        }
    }
    return -1;
}

// Reads the replay's output and reports, per showing that gives evidence, the time from its
// first full frame to its read. Non-zero when one of them was not read.
int reportLatency(std::istream& replayOutput) {
    std::vector<std::pair<std::int64_t, std::string>> reads;
    std::string line;
    while (std::getline(replayOutput, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string ms;
        std::string number;
        if (std::getline(fields, kind, '\t') && kind == "read" && std::getline(fields, ms, '\t') &&
            std::getline(fields, number)) {
            reads.emplace_back(std::stoll(ms), number);
        }
    }
    const std::vector<Parcel> parcels = makeParcels(kBenchClip);
    const double frameMs = 1000.0 / kClipFps;
    std::vector<double> latencies;
    bool missing = false;
    std::printf("number\tshown_s\tfull_ms\tread_ms\tlatency_ms\tframes\n");
    for (std::size_t i = 0; i < kShowings.size(); ++i) {
        if (!kShowingGivesEvidence[i]) {
            continue;
        }
        const Showing& showing = kShowings[i];
        const int full = firstFullFrame(i, parcels[i]);
        const double fullMs = full * frameMs;
        const auto read = std::find_if(reads.begin(), reads.end(), [&](const auto& r) {
            return r.second == showing.number && r.first >= showing.enter * 1000 &&
                   r.first < showing.leave * 1000;
        });
        if (read == reads.end()) {
            std::printf("%s\t%.1f-%.1f\t%.0f\t-\t-\t-\n", std::string(showing.number).c_str(),
                        showing.enter, showing.leave, fullMs);
            missing = true;
            continue;
        }
        const double latency = static_cast<double>(read->first) - fullMs;
        latencies.push_back(latency);
        std::printf("%s\t%.1f-%.1f\t%.0f\t%lld\t%.0f\t%.1f\n", std::string(showing.number).c_str(),
                    showing.enter, showing.leave, fullMs, static_cast<long long>(read->first),
                    latency, latency / frameMs);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const std::size_t n = latencies.size();
        const double median =
            n % 2 == 1 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
        std::printf("median\t%zu read\t\t\t%.0f\t%.1f\n", n, median, median / frameMs);
    }
    return missing ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--latency") {
        return reportLatency(std::cin);
    }
    ClipSpec clip = kBenchClip;
    if (argc > 1 && std::string_view(argv[1]) == "--back-to-back") {
        clip = kBackToBackClip;
        --argc;
        ++argv;
    } else if (argc > 1 && std::string_view(argv[1]) == "--long-1080p") {
        clip = kLongClip;
        --argc;
        ++argv;
    } else if (argc > 1 && std::string_view(argv[1]) == "--empty-1080p") {
        clip = kEmptyBenchClip;
        --argc;
        ++argv;
    } else if (argc > 1 && std::string_view(argv[1]) == "--unreadable-1080p") {
        clip = kUnreadableClip;
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: samplegen [--back-to-back] OUTPUT.avi [SETTINGS.ini]\n"
                     "       samplegen --long-1080p OUTPUT.mp4 [SETTINGS.ini]\n"
                     "       samplegen --empty-1080p OUTPUT.mp4 [SETTINGS.ini]\n"
                     "       samplegen --unreadable-1080p OUTPUT.mp4 [SETTINGS.ini]\n"
                     "       samplegen --latency < REPLAY-OUTPUT\n";
        return 2;
    }
    const fs::path output = argv[1];
    // The muxer is chosen by name, not by the file's ending.
    const fs::path partial = output.string() + ".part";

    const std::vector<Parcel> parcels = makeParcels(clip);
    const cv::Mat bench = drawBench();

    std::string error;
    {
        ClipWriter writer(clip);
        if (!writer.open(partial, error)) {
            std::cerr << "samplegen: " << error << '\n';
            return 1;
        }
        cv::RNG grain(7);
        cv::Mat noise(kClipHeight, kClipWidth, CV_16SC3);
        for (int k = 0; k < clipFrames(clip); ++k) {
            const double t = static_cast<double>(k) / clip.fps;
            cv::Mat frame = bench.clone();
            if (clip.lightDrift != 0.0) {
                const double gain = 1.0 + clip.lightDrift * std::sin(2.0 * std::numbers::pi * t /
                                                                     kLightDriftSeconds);
                frame.convertTo(frame, -1, gain);
            }
            for (std::size_t i = 0; i < clip.showings.size(); ++i) {
                if (const auto place = placement(clip.showings[i], t, static_cast<int>(i))) {
                    drawParcel(frame, parcels[i], place->first, place->second);
                }
            }
            // Sensor grain.
            grain.fill(noise, cv::RNG::NORMAL, 0, 2.5);
            cv::Mat signedFrame;
            frame.convertTo(signedFrame, CV_16SC3);
            cv::add(signedFrame, noise, signedFrame);
            signedFrame.convertTo(frame, CV_8UC3);
            if (!writer.write(frame, k, error)) {
                std::cerr << "samplegen: " << error << '\n';
                return 1;
            }
        }
        if (!writer.finish(error)) {
            std::cerr << "samplegen: " << error << '\n';
            return 1;
        }
    }
    std::error_code ec;
    fs::rename(partial, output, ec);
    if (ec) {
        std::cerr << "samplegen: " << ec.message() << '\n';
        return 1;
    }
    if (argc == 3 && !writeSettings(argv[2], clip)) {
        std::cerr << "samplegen: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
