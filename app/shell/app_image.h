// Whether this program runs from an application image of ours, and which. The image's runtime
// names the image in APPIMAGE and its mount in APPDIR, but every process started from inside
// any application image inherits those variables (a terminal, a launcher, an editor packaged
// that way), so they count only when the running executable lies inside APPDIR and APPDIR is
// where our runtime mounted that very image (a FUSE mount of subtype "mirel" whose source is
// the image's path). Private to app/shell.
#pragma once

#include <optional>
#include <string>

namespace shell {

// What the decision rests on.
struct ImageClues {
    std::string image;      // $APPIMAGE, as a real path
    std::string folder;     // $APPDIR, as a real path
    std::string executable; // the real path of the running program (/proc/self/exe)
    std::string mounts;     // the text of /proc/self/mountinfo
};

// The image's path when the clues agree; none otherwise.
std::optional<std::string> image_of(const ImageClues& clues);

// The application image this process runs from, read from its environment and /proc; none for
// a program that the system's package manager or a build folder holds.
std::optional<std::string> running_image();

} // namespace shell
