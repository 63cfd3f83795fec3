#pragma once

#include <string>
#include <vector>

// The application's command line, for both front ends.
namespace lumenfold::front {

/// What the command line asks for. The settings file remains the product's configuration;
/// this switch serves machines without a camera.
struct StartupOptions {
    /// --camera-file FILE: a video file or an image folder that stands in as the only camera
    /// (UTF-8).
    std::string cameraFile;
};

/// The outcome of reading the command line.
struct CommandLine {
    StartupOptions options;
    bool helpRequested = false;  ///< --help or -h: print helpText and exit
    std::string error;           ///< non-empty when the command line is not understood
    std::string helpText;        ///< usage text, always filled
};

/// Reads the arguments (UTF-8, the program name first). Options are "-h", "--help" and
/// "--camera-file FILE" (or "--camera-file=FILE"); "--" ends the options.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace lumenfold::front
