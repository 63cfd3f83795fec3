#include "station/PhotoTaker.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

FramePtr frameShowing(std::uint8_t parcel) {
    auto frame = makeBgraFrame(4, 4);
    frame->pixels[0] = parcel;
    return frame;
}

// The cheap read of a frame: the number of the parcel its first byte names.
DecodeAttempt quickRead(const DecodedFrame& frame) {
    switch (frame.pixels[0]) {
        case 1:
            return {"A", "q", true};
        case 2:
            return {"B", "q", true};
        default:
            return {};
    }
}

// A photo shows the newest frame only when the cheap read finds the photo's own number in it;
// otherwise the newest frame the engine read the number in.
TEST(PhotoTaker, ChoosesAFrameThatShowsItsOwnNumber) {
    const FramePtr latestA = frameShowing(1);
    const FramePtr latestB = frameShowing(2);
    const FramePtr latestBlank = frameShowing(0);
    const FramePtr readA = frameShowing(1);
    struct Case {
        const char* name;
        FramePtr latest;
        FramePtr read;
        bool withQuickRead;
        FramePtr expected;
    };
    const Case cases[] = {
        {"the label still in view", latestA, readA, true, latestA},
        {"another parcel in view", latestB, readA, true, readA},
        {"the label out of view or covered", latestBlank, readA, true, readA},
        {"no cheap read to check with", latestA, readA, false, readA},
        {"a scan-gun number: nothing read it", latestB, nullptr, true, latestB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoJob job;
        job.trackingNumber = "A";
        job.latestFrame = c.latest;
        job.readFrame = c.read;
        if (c.withQuickRead) {
            job.quickRead = quickRead;
        }
        EXPECT_EQ(choosePhotoFrame(job), c.expected);
    }
}

}  // namespace
}  // namespace lumenfold
