/*
 * Reads the arguments in one pass from left to right into a CommandLine. The usage text is built
 * first, so each return carries it, and the first argument that is not understood sets error and
 * ends the pass. Nothing is printed here; the caller acts on error and helpRequested, which are
 * both set when a bad argument follows a help option.
 */
#include "front/CommandLine.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace lumenfold::front {

namespace {

struct OptionHelp {
    const char* names;
    const char* description;
};

constexpr OptionHelp kOptions[] = {
    {"-h, --help", "Show this help and exit."},
    {"--camera-file <FILE>", "Use a video file or an image folder as the only camera (looping)."},
};

// Pads the names to the longest entry so the descriptions line up: "--camera-file <FILE>" has 20
// characters, so "-h, --help" gets 10 spaces.
std::string helpText(const std::string& program) {
    std::size_t width = 0;
    for (const OptionHelp& option : kOptions) {
        width = std::max(width, std::string_view(option.names).size());
    }
    std::string text = "Usage: " + program + " [options]\n";
    text += "Lumenfold: evidence videos and photos of parcel packing.\n\nOptions:\n";
    for (const OptionHelp& option : kOptions) {
        std::string names(option.names);
        names.resize(width, ' ');
        text += "  " + names + "  " + option.description + "\n";
    }
    return text;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    result.helpText = helpText(arguments.empty() ? std::string("lumenfold") : arguments.front());
    // Tells "--camera-file=" with nothing behind it from an absent option; both leave cameraFile
    // empty.
    bool cameraFileSet = false;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // No positional arguments exist, so after "--" even "-h" ends up here, as does a second
        // "--".
        if (optionsEnded || argument.empty() || argument.front() != '-' || argument == "-") {
            result.error = "Unexpected argument: " + std::string(argument);
            return result;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            // Without '=', equals is npos and the huge count is cut at the end of the argument;
            // "--camera-file=a.mp4" has it at 13, giving the 11 characters "camera-file".
            const std::string_view name = argument.substr(2, equals - 2);
            if (name == "help") {
                if (equals != std::string_view::npos) {
                    result.error = "Unexpected value after '--help'.";
                    return result;
                }
                result.helpRequested = true;
            } else if (name == "camera-file") {
                if (equals != std::string_view::npos) {
                    result.options.cameraFile = std::string(argument.substr(equals + 1));
                } else if (i + 1 < arguments.size()) {
                    // Takes the next argument whatever it looks like, and the increment keeps the
                    // loop from reading it as an option.
                    result.options.cameraFile = arguments[++i];
                } else {
                    result.error = "Missing value after '--camera-file'.";
                    return result;
                }
                cameraFileSet = true;
            } else {
                result.error = "Unknown option '" + std::string(name) + "'.";
                return result;
            }
            continue;
        }
        // Short options may be run together; only -h exists.
        for (const char letter : argument.substr(1)) {
            if (letter != 'h') {
                result.error = "Unknown option '" + std::string(1, letter) + "'.";
                return result;
            }
            result.helpRequested = true;
        }
    }
    // Checked after the loop because the last --camera-file wins: a later name replaces an empty
    // one.
    if (cameraFileSet && result.options.cameraFile.empty()) {
        result.error = "--camera-file needs a file or folder name";
    }
    return result;
}

}  // namespace lumenfold::front
