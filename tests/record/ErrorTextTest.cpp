/*
 * Pins the format of errorText: the message, then the code as eight hexadecimal digits.
 */
#include "record/ErrorText.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

TEST(ErrorText, MessageThenCodeOrUnknown) {
    // ENOSPC is 28, hex 1C, in the low bits.
    EXPECT_EQ(errorText(statusFromErrno(ENOSPC)), "No space left on device (0x8007001C)");
    EXPECT_EQ(errorText(kStatusFail), "Unspecified error (0x80004005)");
    EXPECT_EQ(errorText(static_cast<StatusCode>(0x8123ABCDu)), "未知错误 (0x8123ABCD)");
}

}  // namespace
}  // namespace lumenfold
