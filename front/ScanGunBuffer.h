#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lumenfold::front {

/// The scan gun's line buffer of the UI thread. A scan gun is a keyboard that types the code
/// and presses Enter; its keystrokes are collected here instead of reaching the focused
/// control. Qt-free: the caller classifies characters, this class only keeps the rules.
class ScanGunBuffer {
  public:
    /// Longest line kept, in UTF-16 code units; further characters are typed normally.
    static constexpr std::size_t kCapacity = 128;

    /// What became of one typed character.
    struct Outcome {
        bool taken = false;                  ///< consumed; false = deliver the key normally
        std::optional<std::u16string> line;  ///< a completed, non-empty line
    };

    /// One typed character (a UTF-16 code unit). letterOrDigit: the character is a letter or
    /// a digit in the Unicode sense. Backspace removes the last character; carriage return and
    /// line feed complete the line (also when it is empty: the key is still taken, so CR LF
    /// gives one line); letters, digits, "-" and "_" are appended while there is room; every
    /// other character, and a line character that finds the buffer full, is not taken.
    Outcome feed(char16_t ch, bool letterOrDigit);

    /// The characters collected since the last completed line.
    const std::u16string& contents() const { return buffer_; }

  private:
    std::u16string buffer_;
};

}  // namespace lumenfold::front
