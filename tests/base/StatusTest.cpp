/*
 * Checks status codes that carry an errno value inside a failure code laid out like an HRESULT,
 * and the texts belonging to them. Codes that hold no errno give 0 when converted back, and
 * unknown ones give an empty text.
 */
#include "base/Status.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

TEST(Status, ErrnoCodesRoundTripWithTheirMessage) {
    struct Case {
        int err;
        std::uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {ENOSPC, 0x8007001Cu, "No space left on device"},
        {ENOENT, 0x80070002u, "No such file or directory"},
        {ENODEV, 0x80070013u, "No such device"},
    };
    for (const Case& c : cases) {
        const StatusCode code = statusFromErrno(c.err);
        // The errno sits in the low 16 bits below 0x8007: ENOSPC is 28, or 0x1C, which gives
        // 0x8007001C.
        EXPECT_EQ(static_cast<std::uint32_t>(code), c.code) << c.err;
        EXPECT_TRUE(isFailure(code));
        EXPECT_EQ(errnoFromStatus(code), c.err);
        EXPECT_EQ(systemMessage(code), c.message);
    }
    EXPECT_EQ(statusFromErrno(0), kStatusOk);
    EXPECT_FALSE(isFailure(kStatusOk));
}

TEST(Status, GenericCodesHaveFixedTextsOthersNone) {
    EXPECT_EQ(systemMessage(kStatusFail), "Unspecified error");
    EXPECT_EQ(errnoFromStatus(kStatusOutOfMemory), 0);
    EXPECT_FALSE(systemMessage(kStatusOutOfMemory).empty());
    EXPECT_EQ(systemMessage(static_cast<StatusCode>(0x8123ABCDu)), "");
    EXPECT_EQ(systemMessage(statusFromErrno(4000)), "");  // no such errno
    EXPECT_EQ(systemMessage(kStatusOk), "");
}

}  // namespace
}  // namespace lumenfold
