// The Media Foundation camera adapter between the core's capture code and Media Foundation:
// native types and device attributes read from real MF objects, the modes, the reader
// fallback and the sample path through scripted readers (no camera here, and Wine lists
// none), and the real device enumeration under Wine.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CameraEnumeration.h"
#include "capture/CaptureStatus.h"
#include "capture/NativeCapture.h"
#include "platform/windows/MediaFoundationAdapter.h"
#include "platform/windows/MediaFoundationCameras.h"
#include "platform/windows/WicJpegDecoder.h"
#include "tests/platform/windows/FakeMediaFoundation.h"
#include "tests/platform/windows/TestImages.h"

namespace lumenfold {
namespace {

using test::ComPtr;
using test::FakeMediaSource;
using test::FakeSourceReader;
using test::videoType;

// Holds COM and the Media Foundation runtime for the whole test run: googletest calls SetUp once
// before the first test and TearDown once after the last, so the fixtures below can create media
// types, samples and buffers without starting anything themselves.
class MediaFoundationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // COM comes first because the runtime is built on top of it. SUCCEEDED also accepts
        // S_FALSE, the answer when this thread had already initialised COM. A failure returns from
        // SetUp here and leaves runtime_ empty.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        runtime_.emplace();
        ASSERT_EQ(runtime_->status(), S_OK);
    }
    void TearDown() override {
        // The runtime has to go while COM is still initialised, hence the explicit reset; left to
        // the optional's destructor it would outlive CoUninitialize.
        runtime_.reset();
        CoUninitialize();
    }

  private:
    // Optional because the environment object is constructed during static initialisation, before
    // COM is up; emplace delays the runtime's start to SetUp.
    std::optional<MediaFoundationRuntime> runtime_;
};
// The variable exists for its initialiser, which registers the environment before the tests run.
// Googletest owns the object and deletes it, so it must not be deleted here.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MediaFoundationEnvironment);

/// What one reader creation was given.
struct ReaderRequest {
    // True when the creation was given an attribute store at all; the other three flags stay false
    // without one.
    bool attributes = false;
    bool lowLatency = false;
    bool disableConverters = false;
    bool callback = false;
};

/// The readers the adapter's media sources make: scripted results per creation, the one
/// fake reader on success, and the callback Media Foundation would call.
struct ReaderScript {
    // Indexed by creation since requests was last cleared. A success code or an index past the end
    // lets the creation succeed, so {E_ACCESSDENIED} fails the first creation and passes the
    // second, and an empty list passes all.
    std::vector<HRESULT> results;
    // Its size is also the position in results, so a test that reuses the script must clear it to
    // start again at results[0].
    std::vector<ReaderRequest> requests;
    ComPtr<FakeSourceReader> reader;
    // Set by successful creations only. This reference keeps the callback alive after the adapter
    // has dropped its reader, which the late-call tests depend on.
    ComPtr<IMFSourceReaderCallback> callback;
};
// A global because scriptedReader is a plain function with no parameter for context. It points at
// the running test's script and is null between tests.
ReaderScript* script = nullptr;

// Takes the place of Media Foundation's reader creation: notes what was asked, then fails as
// scripted or hands out the shared fake reader. It needs script to be set, so it may run only
// between the fixture's SetUp and TearDown.
HRESULT scriptedReader(IMFMediaSource*, IMFAttributes* attributes, IMFSourceReader** reader) {
    ReaderRequest request;
    ComPtr<IMFSourceReaderCallback> callback;
    if (attributes != nullptr) {
        request.attributes = true;
        // The default of 0 makes an absent attribute and one set to 0 read the same.
        request.lowLatency = MFGetAttributeUINT32(attributes, MF_LOW_LATENCY, 0) != 0;
        request.disableConverters =
            MFGetAttributeUINT32(attributes, MF_READWRITE_DISABLE_CONVERTERS, 0) != 0;
        request.callback = SUCCEEDED(
            attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, IID_PPV_ARGS(&callback)));
    }
    // Read before the push, so the first creation gets index 0. Failed creations are recorded too,
    // which lets a test count every attempt.
    const std::size_t index = script->requests.size();
    script->requests.push_back(request);
    if (index < script->results.size() && FAILED(script->results[index])) {
        return script->results[index];
    }
    script->callback = callback;
    // The fixture keeps its own reference, so every creation returns the same fake and its
    // counters can still be read after the adapter has let go.
    return script->reader.CopyTo(reader);
}

/// One camera whose every open gives a fresh fake device source.
class ScriptedDirectory final : public CameraDirectory {
  public:
    MediaStatus listDevices(std::vector<DeviceEntry>& devices) override {
        devices = {{"Bench camera", "\\\\?\\usb#vid_0001&pid_0002#bench"}};
        return MediaStatus::ok();
    }
    // Ignores the link and never fails, so failures in these tests come from the reader or its
    // types and not from opening the device.
    MediaStatus openSource(const std::string&, std::unique_ptr<MediaSource>& source) override {
        ComPtr<FakeMediaSource> device;
        // Attach takes over the reference the new object starts with; assigning the raw pointer
        // would add a second one and leak the object.
        device.Attach(new FakeMediaSource);
        // Kept before wrapping so that shutdown calls remain countable once the adapter has
        // released the device.
        sources.push_back(device);
        // Passing scriptedReader here is what routes the adapter's reader creation into the
        // script.
        source = mf::wrapMediaSource(device, scriptedReader);
        return MediaStatus::ok();
    }

    // Sums over every source opened since the list was last cleared: two openings, each shut down
    // once, give 2.
    int shutdowns() const {
        int total = 0;
        for (const auto& source : sources) {
            total += source->shutdowns;
        }
        return total;
    }

    std::vector<ComPtr<FakeMediaSource>> sources;
};

// Gives each test its own fake reader, script and directory. Tests declare their NativeCapture
// inside the test body, so it is destroyed before TearDown clears the script pointer.
class MediaFoundationCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        script_.reader.Attach(new FakeSourceReader);
        script = &script_;
    }
    void TearDown() override { script = nullptr; }

    // The fake reader's own list, so assigning to it scripts the camera. The position in the list
    // is the native index that a VideoMode carries.
    std::vector<ComPtr<IMFMediaType>>& types() { return script_.reader->types; }

    ReaderScript script_;
    ScriptedDirectory directory_;
    const CameraInfo camera_{"Bench camera", "\\\\?\\usb#vid_0001&pid_0002#bench"};
};

// Builds a one-buffer sample in memory. With nullopt the device timestamp attribute is left out
// altogether, which is a different case from a timestamp of 0.
ComPtr<IMFSample> sampleOf(const std::vector<std::uint8_t>& bytes,
                           std::optional<UINT64> deviceTime) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), &buffer), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer has a current length of 0 whatever its capacity; without this the sample
    // would read as empty.
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(buffer.Get());
    if (deviceTime) {
        sample->SetUINT64(mf::kSampleDeviceTimestamp, *deviceTime);
    }
    return sample;
}

// Polls because frames appear on the capture thread, some time after the callback returns. The
// condition is tested before the deadline, so one that already holds returns without sleeping. A
// timeout gives false for the caller's ASSERT_TRUE to report.
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns a marker text when nothing is thrown, so a comparison with the expected message fails
// readably. Exceptions not derived from std::exception pass through to googletest.
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(MediaFoundationTypes, NativeTypesAndDeviceAttributesAsTheCoreReadsThem) {
    struct Case {
        const char* what;
        ComPtr<IMFMediaType> type;
        NativeType expected;
    };
    // A missing size or rate must clear its flag and leave zeros, without spoiling the rest: the
    // YUY2 row has no size but still reports 30-style rate fields as 15/1. The audio row keeps its
    // subtype and is told apart by isVideo alone.
    const Case cases[] = {
        {"MJPEG 1080p30",
         videoType(MFVideoFormat_MJPG, 1920, 1080, 30, 1),
         {true, kSubtypeMjpeg, true, 1920, 1080, true, 30, 1}},
        {"NV12 at 30000/1001",
         videoType(MFVideoFormat_NV12, 1280, 720, 30000, 1001),
         {true, kSubtypeNv12, true, 1280, 720, true, 30000, 1001}},
        {"RGB32 without a rate",
         videoType(MFVideoFormat_RGB32, 640, 480, 0, 0),
         {true, kSubtypeRgb32, true, 640, 480, false, 0, 0}},
        {"YUY2 without a size",
         videoType(MFVideoFormat_YUY2, 0, 0, 15, 1),
         {true, kSubtypeYuy2, false, 0, 0, true, 15, 1}},
        {"an audio type",
         videoType(MFAudioFormat_PCM, 0, 0, 0, 0, MFMediaType_Audio),
         {false, MFAudioFormat_PCM.Data1, false, 0, 0, false, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NativeType got = mf::nativeTypeFrom(*c.type.Get());
        EXPECT_EQ(got.isVideo, c.expected.isVideo);
        EXPECT_EQ(got.subtype, c.expected.subtype);
        EXPECT_EQ(got.hasFrameSize, c.expected.hasFrameSize);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.hasFrameRate, c.expected.hasFrameRate);
        EXPECT_EQ(got.rateNumerator, c.expected.rateNumerator);
        EXPECT_EQ(got.rateDenominator, c.expected.rateDenominator);
    }

    struct Device {
        const wchar_t* name;  // null: attribute absent
        const wchar_t* link;
        std::optional<std::string> expectedName;
        std::string expectedLink;
    };
    // The two attributes differ when absent: a missing name becomes nullopt, a missing link an
    // empty string. The first row also takes non-ASCII text from wide to narrow characters.
    const Device devices[] = {
        {L"USB 摄像头", L"\\\\?\\usb#vid_046d&pid_0825#cam", "USB 摄像头",
         "\\\\?\\usb#vid_046d&pid_0825#cam"},
        {nullptr, L"\\\\?\\usb#nameless", std::nullopt, "\\\\?\\usb#nameless"},
        {L"No link", nullptr, "No link", ""},
    };
    for (const Device& d : devices) {
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(MFCreateAttributes(&attributes, 2), S_OK);
        if (d.name != nullptr) {
            attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, d.name);
        }
        if (d.link != nullptr) {
            attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, d.link);
        }
        const DeviceEntry entry = mf::deviceEntryFrom(*attributes.Get());
        EXPECT_EQ(entry.friendlyName, d.expectedName);
        EXPECT_EQ(entry.symbolicLink, d.expectedLink);
    }
}

TEST_F(MediaFoundationCameraTest, ModesAreFilteredDeduplicatedSortedAndRecommended) {
    // Ten native types give six modes: 3 repeats 0, 4 cannot be converted, 5 is audio and 6 has no
    // rate. The position here is what nativeIndex must report after sorting.
    types() = {
        videoType(MFVideoFormat_MJPG, 1920, 1080, 30, 1),             // 0
        videoType(MFVideoFormat_YUY2, 1920, 1080, 5, 1),              // 1
        videoType(MFVideoFormat_MJPG, 1920, 1080, 60, 1),             // 2
        videoType(MFVideoFormat_MJPG, 1920, 1080, 30, 1),             // 3: same key as 0
        videoType(MFVideoFormat_H264, 3840, 2160, 30, 1),             // 4: not convertible
        videoType(MFAudioFormat_PCM, 0, 0, 0, 0, MFMediaType_Audio),  // 5
        videoType(MFVideoFormat_MJPG, 3840, 2160, 0, 0),              // 6: no rate
        videoType(MFVideoFormat_NV12, 1280, 720, 30000, 1001),        // 7
        videoType(MFVideoFormat_NV12, 1280, 720, 30, 1),              // 8
        videoType(MFVideoFormat_ARGB32, 640, 480, 30, 1),             // 9
    };
    const std::vector<VideoMode> modes = enumerateModes(directory_, camera_);
    std::vector<std::string> labels;
    std::vector<std::uint32_t> indexes;
    for (const VideoMode& mode : modes) {
        labels.push_back(modeLabel(mode));
        indexes.push_back(mode.nativeIndex);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"1920x1080@60.0 MJPEG", "1920x1080@30.0 MJPEG",
                                                "1920x1080@5.0 YUY2", "1280x720@30.0 NV12",
                                                "1280x720@30.0 NV12", "640x480@30.0 RGB32"}));
    // Native 8 (30/1) sorts ahead of 7 (30000/1001), so the order follows the exact rate and not
    // the label.
    EXPECT_EQ(indexes, (std::vector<std::uint32_t>{2, 0, 1, 8, 7, 9}));
    // The result is a position in the sorted list, not a native index: 0 here means native type 2.
    EXPECT_EQ(recommendModeIndex(modes), 0u);
    // The listing reader is made without attributes; the device is released afterwards.
    ASSERT_EQ(script_.requests.size(), 1u);
    EXPECT_FALSE(script_.requests[0].attributes);
    EXPECT_EQ(directory_.shutdowns(), 1);
}

TEST_F(MediaFoundationCameraTest, ModeListingFailuresNameTheStepAndReleaseTheDevice) {
    types() = {videoType(MFVideoFormat_MJPG, 1920, 1080, 30, 1),
               videoType(MFVideoFormat_MJPG, 1280, 720, 30, 1)};
    // The first type is read successfully and the second fails. The listing must then throw as a
    // whole instead of returning the one mode it has.
    script_.reader->failNativeAt = 1;
    script_.reader->failNativeWith = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    EXPECT_EQ(thrownText([&] { enumerateModes(directory_, camera_); }),
              "Get native media type failed: 0xC00D3EA2");
    EXPECT_EQ(directory_.shutdowns(), 1);

    // The largest DWORD is an index no list here reaches, which switches the scripted failure off.
    script_.reader->failNativeAt = ~DWORD{0};
    // Without this the next creation would have index 1, past the single scripted result, and
    // would succeed.
    script_.requests.clear();
    script_.results = {E_ACCESSDENIED};
    EXPECT_EQ(thrownText([&] { enumerateModes(directory_, camera_); }),
              "Create source reader failed: 0x80070005");
    // The total runs on from the first half: one shutdown for each of the two failed listings.
    EXPECT_EQ(directory_.shutdowns(), 2);
}

TEST_F(MediaFoundationCameraTest, ReaderConfigurationsAreTriedInOrderWithTheirAttributes) {
    types() = {videoType(MFVideoFormat_RGB32, 2, 2, 30, 1)};
    const VideoMode mode{2, 2, 30, 1, kSubtypeRgb32, 0};
    struct Case {
        std::vector<HRESULT> results;
        const char* configuration;  // null: open fails
    };
    // The number of leading failures selects the configuration: none gives the first, one the
    // second, two the third. With three there is nothing left to try, and open must throw.
    const Case cases[] = {
        {{}, "低延迟原生"},
        {{E_ACCESSDENIED}, "原生兼容"},
        {{E_ACCESSDENIED, MF_E_INVALIDMEDIATYPE}, "驱动兼容"},
        {{E_ACCESSDENIED, E_ACCESSDENIED, MF_E_HW_MFT_FAILED_START_STREAMING}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results.size());
        script_.results = c.results;
        script_.requests.clear();
        // Empties the count behind shutdowns(), so the totals below belong to this case alone.
        directory_.sources.clear();
        NativeCapture capture(directory_, wicJpegDecoderFactory());
        if (c.configuration == nullptr) {
            const std::string text = thrownText([&] { capture.open(camera_, mode); });
            // The code looked for is that of the last attempt, MF_E_HW_MFT_FAILED_START_STREAMING,
            // and not the E_ACCESSDENIED of the earlier two.
            EXPECT_NE(text.find("0xC00D3704"), std::string::npos) << text;
            EXPECT_FALSE(capture.isRunning());
        } else {
            capture.open(camera_, mode);
            EXPECT_EQ(capture.stats().readerConfiguration, c.configuration);
            capture.close();
        }
        // Every configuration gets a fresh device; each failed one is shut down at once.
        const std::size_t tried = std::min<std::size_t>(c.results.size() + 1, 3);
        // One attempt more than the scripted failures, capped at the three configurations: 0
        // failures give 1, 2 give 3, and 3 still give 3. This must be an ASSERT because the loop
        // below indexes requests up to tried.
        ASSERT_EQ(script_.requests.size(), tried);
        EXPECT_EQ(directory_.sources.size(), tried);
        EXPECT_EQ(directory_.shutdowns(), static_cast<int>(tried));
        // Fields are attributes, lowLatency, disableConverters, callback. Each fallback gives up
        // one more demand: first low latency, then the ban on converters. The callback stays in
        // all three.
        const ReaderRequest expected[] = {
            {true, true, true, true}, {true, false, true, true}, {true, false, false, true}};
        for (std::size_t i = 0; i < tried; ++i) {
            EXPECT_TRUE(script_.requests[i].attributes);
            EXPECT_EQ(script_.requests[i].lowLatency, expected[i].lowLatency) << i;
            EXPECT_EQ(script_.requests[i].disableConverters, expected[i].disableConverters) << i;
            EXPECT_TRUE(script_.requests[i].callback) << i;
        }
    }
}

TEST_F(MediaFoundationCameraTest, TheSelectedNativeTypeMustStillMatchExactly) {
    types() = {videoType(MFVideoFormat_NV12, 1280, 720, 30, 1),
               videoType(MFVideoFormat_NV12, 1280, 720, 30000, 1001)};
    NativeCapture capture(directory_, wicJpegDecoderFactory());
    // The rate must match to the numerator and denominator, not merely round alike.
    capture.open(camera_, {1280, 720, 30000, 1001, kSubtypeNv12, 1});
    // Compares object identity: the type set on the reader is the very one listed at index 1, not
    // its near twin at index 0.
    EXPECT_EQ(script_.reader->current.Get(), types()[1].Get());
    capture.close();

    // Index 0 still exists, but it offers 30/1 and not 60/1, so a valid index alone is not enough
    // to open a mode.
    EXPECT_EQ(thrownText([&] { capture.open(camera_, {1280, 720, 60, 1, kSubtypeNv12, 0}); }),
              "Selected camera mode is no longer available");
    script_.reader->failNativeAt = 1;
    script_.reader->failNativeWith = E_FAIL;
    EXPECT_EQ(thrownText([&] { capture.open(camera_, {1280, 720, 30000, 1001, kSubtypeNv12, 1}); }),
              "Get selected native media type failed: 0x80004005");
    script_.reader->failNativeAt = ~DWORD{0};
    script_.reader->setCurrentResult = MF_E_INVALIDMEDIATYPE;
    // This mode matches type 0 exactly and reading types works again, so setting the type is the
    // step left to fail.
    EXPECT_EQ(thrownText([&] { capture.open(camera_, {1280, 720, 30, 1, kSubtypeNv12, 0}); }),
              "Set selected native media type failed: 0xC00D36B4");
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(MediaFoundationCameraTest, SamplesTicksAndALostDeviceThroughTheReaderCallback) {
    types() = {videoType(MFVideoFormat_RGB32, 2, 2, 30, 1)};
    NativeCapture capture(directory_, wicJpegDecoderFactory());
    capture.open(camera_, {2, 2, 30, 1, kSubtypeRgb32, 0});
    ASSERT_TRUE(script_.callback);
    // The test plays Media Foundation's part by calling this directly on its own thread. script_
    // holds the reference that keeps it valid past close.
    IMFSourceReaderCallback& callback = *script_.callback.Get();
    // Opening issues the first request itself; after that each handled call asks for the next one,
    // so the count traces the whole session.
    EXPECT_EQ(script_.reader->reads, 1);

    const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The sample time 1000 and the device timestamp 777 differ on purpose: the frame must carry
    // the latter. The sample is a temporary released at the end of this statement, while the frame
    // is made later on the capture thread.
    EXPECT_EQ(callback.OnReadSample(S_OK, 0, 0, 1000, sampleOf(pixels, 777).Get()), S_OK);
    ASSERT_TRUE(waitFor([&] { return capture.latestFrame() != nullptr; }));
    const FramePtr frame = capture.latestFrame();
    EXPECT_EQ(frame->sequence, 1u);
    EXPECT_EQ(frame->deviceTimestamp, 777u);
    EXPECT_EQ(frame->width, 2);
    EXPECT_TRUE(frame->pixels == pixels);
    EXPECT_EQ(script_.reader->reads, 2);

    // A stream tick carries no sample: only the next request follows. So does a sample
    // without the device's timestamp, which is stamped 0.
    callback.OnReadSample(S_OK, 0, MF_SOURCE_READERF_STREAMTICK, 2000, nullptr);
    // Checked without waiting, since the next request is made before OnReadSample returns.
    EXPECT_EQ(script_.reader->reads, 3);
    EXPECT_EQ(capture.stats().samplesReceived, 1u);
    callback.OnReadSample(S_OK, 0, 0, 3000, sampleOf(pixels, std::nullopt).Get());
    // The tick used up no sequence number, so the second sample is frame 2. Dereferencing without
    // a null check is fine because frame 1 is already there.
    ASSERT_TRUE(waitFor([&] { return capture.latestFrame()->sequence == 2; }));
    EXPECT_EQ(capture.latestFrame()->deviceTimestamp, 0u);

    // Unplugged: the failing status stops the session, and nothing more is asked for.
    callback.OnReadSample(MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, 0, MF_SOURCE_READERF_ERROR, 0,
                          nullptr);
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(capture.stats().lastError, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
    // The four requests are the one from open and one after each of sample, tick and sample; the
    // failing call adds none.
    EXPECT_EQ(script_.reader->reads, 4);

    capture.close();
    EXPECT_EQ(script_.reader->flushes, 1);
    EXPECT_EQ(directory_.shutdowns(), 1);
    // Media Foundation still holds the callback; a late call reaches nothing.
    callback.OnReadSample(S_OK, 0, 0, 4000, sampleOf(pixels, 1).Get());
    // Still the two samples delivered before the device was lost; the one sent after close is not
    // counted.
    EXPECT_EQ(capture.stats().samplesReceived, 2u);
    EXPECT_EQ(script_.reader->reads, 4);
    capture.close();  // twice is harmless
}

TEST_F(MediaFoundationCameraTest, MjpegSamplesAreDecodedByWicOnTheCaptureThread) {
    // The mode says 64x64; the JPEG's own size wins. A corrupt sample in between costs one
    // frame and leaves the session running.
    types() = {videoType(MFVideoFormat_MJPG, 64, 64, 30, 1)};
    std::vector<std::uint8_t> grey(32 * 16 * 4, 128);
    const std::vector<std::uint8_t> jpeg = test::wicJpegOf(grey, 32, 16);
    ASSERT_FALSE(jpeg.empty());
    NativeCapture capture(directory_, wicJpegDecoderFactory());
    capture.open(camera_, {64, 64, 30, 1, kSubtypeMjpeg, 0});
    // Starts with the JPEG start-of-image marker but holds no picture, so it fails in the decoder.
    script_.callback->OnReadSample(S_OK, 0, 0, 0, sampleOf({0xFF, 0xD8, 0xFF, 0x00}, 1).Get());
    ASSERT_TRUE(waitFor([&] { return capture.stats().conversionFailures == 1; }));
    // Failing HRESULTs have the top bit set and are negative as signed numbers. The exact code is
    // left open, since it is the decoder's choice.
    EXPECT_LT(capture.stats().lastError, 0);
    EXPECT_EQ(capture.latestFrame(), nullptr);
    EXPECT_TRUE(capture.isRunning());

    script_.callback->OnReadSample(S_OK, 0, 0, 0, sampleOf(jpeg, 2).Get());
    ASSERT_TRUE(waitFor([&] { return capture.latestFrame() != nullptr; }));
    const FramePtr frame = capture.latestFrame();
    // The corrupt sample took sequence number 1 although it produced no frame, so a gap in the
    // numbers shows a lost one.
    EXPECT_EQ(frame->sequence, 2u);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->height, 16);
    // Byte offset (8 * 32 + 16) * 4 = 1088 is the first channel of the pixel at x 16, y 8,
    // computed with the JPEG's width of 32 and not the mode's 64. The tolerance of 6 allows for
    // lossy compression.
    EXPECT_NEAR(frame->pixels[(8 * 32 + 16) * 4], 128, 6);
}

TEST_F(MediaFoundationCameraTest, TheReaderCallbackPassesEachCallOnUntilTheReaderIsGone) {
    // What the core's callback receives, call by call.
    struct Recorder final : SourceReaderCallback {
        struct Call {
            StatusCode status;
            std::uint32_t flags;
            bool sample;
            std::vector<std::uint8_t> bytes;
            std::uint64_t deviceTime;
        };
        void onReadSample(StatusCode status, std::uint32_t flags,
                          const SampleView* sample) override {
            // The bytes are copied so they can be checked after the call has ended. The sample
            // flag keeps a null sample distinct from an empty one.
            calls.push_back(
                {status, flags, sample != nullptr,
                 sample ? std::vector<std::uint8_t>(sample->bytes.begin(), sample->bytes.end())
                        : std::vector<std::uint8_t>{},
                 sample ? sample->deviceTimestamp : 0});
        }
        std::vector<Call> calls;
    };
    auto recorder = std::make_shared<Recorder>();
    std::unique_ptr<MediaSource> source;
    ASSERT_FALSE(directory_.openSource(camera_.symbolicLink, source).failed());
    MediaStatus status;
    std::unique_ptr<SourceReader> reader = source->createReader({}, recorder, status);
    ASSERT_NE(reader, nullptr);
    // A reference of the test's own, so the callback can still be called after the reader has been
    // destroyed.
    ComPtr<IMFSourceReaderCallback> callback = script_.callback;
    ASSERT_TRUE(callback);
    // QueryInterface answers for the callback interface and IUnknown only.
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(callback.As(&unknown), S_OK);
    ComPtr<IMFAsyncCallback> other;
    EXPECT_EQ(callback.As(&other), E_NOINTERFACE);
    EXPECT_EQ(callback->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);

    callback->OnReadSample(S_OK, 0, 0, 10, sampleOf({7, 8, 9}, 42).Get());
    callback->OnReadSample(S_OK, 0, MF_SOURCE_READERF_STREAMTICK, 20, nullptr);
    callback->OnReadSample(MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, 0, MF_SOURCE_READERF_ERROR, 0,
                           nullptr);
    callback->OnReadSample(S_OK, 0, MF_SOURCE_READERF_ENDOFSTREAM, 0, nullptr);
    // No wait is needed: the adapter forwards on the calling thread, so all four calls are
    // recorded by now. ASSERT guards the indexing that follows.
    ASSERT_EQ(recorder->calls.size(), 4u);
    EXPECT_EQ(recorder->calls[0].bytes, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(recorder->calls[0].deviceTime, 42u);
    EXPECT_EQ(recorder->calls[1].flags, static_cast<std::uint32_t>(MF_SOURCE_READERF_STREAMTICK));
    EXPECT_FALSE(recorder->calls[1].sample);
    EXPECT_EQ(recorder->calls[2].status, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
    EXPECT_FALSE(recorder->calls[2].sample);
    // Tests the one bit through a mask, so other flags in the same word would not matter.
    EXPECT_EQ(recorder->calls[3].flags & kReadFlagEndOfStream, kReadFlagEndOfStream);

    // Requests go to the first video stream, asynchronously (the fake refuses anything else).
    EXPECT_EQ(reader->readSample(), S_OK);
    EXPECT_EQ(script_.reader->reads, 1);
    reader->flush();
    EXPECT_EQ(script_.reader->flushes, 1);

    // Destroying the reader cuts the callback off from the recorder, although both objects are
    // still alive; the call after it must leave the count at 4.
    reader.reset();
    callback->OnReadSample(S_OK, 0, 0, 30, sampleOf({1}, 1).Get());
    EXPECT_EQ(recorder->calls.size(), 4u);
    source->shutdown();
}

TEST_F(MediaFoundationCameraTest, EndOfStreamAndARefusedRequestStopTheSession) {
    types() = {videoType(MFVideoFormat_RGB32, 2, 2, 30, 1)};
    const std::vector<std::uint8_t> pixels(16, 200);
    {
        NativeCapture capture(directory_, wicJpegDecoderFactory());
        capture.open(camera_, {2, 2, 30, 1, kSubtypeRgb32, 0});
        script_.callback->OnReadSample(S_OK, 0, MF_SOURCE_READERF_ENDOFSTREAM, 0, nullptr);
        // The status is S_OK here, so the flag alone has to end the session; the reason is then
        // recorded as kStatusEndOfStream.
        ASSERT_TRUE(waitFor([&] { return !capture.isRunning(); }));
        EXPECT_EQ(capture.stats().lastError, kStatusEndOfStream);
    }
    {
        NativeCapture capture(directory_, wicJpegDecoderFactory());
        capture.open(camera_, {2, 2, 30, 1, kSubtypeRgb32, 0});
        // Set after open, whose own first request must succeed. The refusal then hits the request
        // that follows the sample, and that is what stops the session.
        script_.reader->readResult = MF_E_HW_MFT_FAILED_START_STREAMING;
        script_.callback->OnReadSample(S_OK, 0, 0, 0, sampleOf(pixels, 5).Get());
        EXPECT_FALSE(capture.isRunning());
        EXPECT_EQ(capture.stats().lastError, MF_E_HW_MFT_FAILED_START_STREAMING);
    }
}

TEST(MediaFoundationDevices, WineListsNoCameraSoTheStationHasNone) {
    const std::unique_ptr<CameraDirectory> directory = makeMediaFoundationCameraDirectory();
    // Starts with a stale entry to show that the listing replaces the vector's contents even when
    // it finds no device.
    std::vector<DeviceEntry> devices{{"stale", "stale"}};
    const MediaStatus listed = directory->listDevices(devices);
    ASSERT_FALSE(listed.failed()) << listed.step << " " << std::hex << listed.code;
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(enumerateCameras(*directory).empty());

    // Opening a device source is left out: Wine 10 has no MFCreateDeviceSource (its stub
    // ends the process), so that step is confirmed on real Windows only.
}

}  // namespace
}  // namespace lumenfold
