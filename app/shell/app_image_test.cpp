/*
 * Feeds image_of with made-up clues and mount lines, so no image has to be mounted and the
 * environment stays untouched. One table holds the two situations that must be believed and,
 * beside them, variations that each break the agreement between image, folder, executable and
 * mount.
 */
#include "app/shell/app_image.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Lines of /proc/self/mountinfo as the kernel writes them.
const std::string ROOT = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
// The optional field shared:44 stands before the "-" here, which puts the "-" at index 7.
const std::string OURS = "88 22 0:51 / /tmp/.mount_MirelAb12 ro,nosuid,nodev,relatime shared:44 "
                         "- fuse.mirel /home/me/Apps/Mirel.AppImage ro,user_id=0,group_id=0\n";
// This line has no optional field, so its "-" is at index 6, the earliest place searched. Both
// paths carry \040, so mount point and source match only after unescaping.
const std::string SPACED = "89 22 0:52 / /tmp/my\\040tmp/.mount_MirelCd34 ro,relatime - "
                           "fuse.mirel /home/me/My\\040Apps/Mirel.AppImage ro,user_id=0\n";
// Mount point and source agree with the clues of its case; the file system type alone rules it
// out.
const std::string OTHER = "90 22 0:53 / /tmp/.mount_EditorEf56 ro,relatime - fuse.squashfuse "
                          "/home/me/Apps/Editor.AppImage ro,user_id=0\n";

TEST(AppImage, BelievesTheImageOnlyWhenThisProgramRunsFromOurMountOfIt) {
    const std::string image = "/home/me/Apps/Mirel.AppImage";
    const std::string folder = "/tmp/.mount_MirelAb12";
    const std::string inside = folder + "/usr/bin/mirel-app";
    // The clues are given in the order image, folder, executable, mounts. All four are strings, so
    // a swapped pair would still compile.
    const struct {
        const char* what;
        ImageClues clues;
        bool believed;
    } cases[] = {
        {"run from our mount of the image", {image, folder, inside, ROOT + OURS}, true},
        {"a path with a space",
         {"/home/me/My Apps/Mirel.AppImage", "/tmp/my tmp/.mount_MirelCd34",
          "/tmp/my tmp/.mount_MirelCd34/usr/bin/mirel-app", ROOT + SPACED},
         true},
        {"the Debian package's program with inherited variables",
         {image, folder, "/usr/bin/mirel-app", ROOT + OURS},
         false},
        {"a build folder's program", {image, folder, "/src/build/bin/mirel-app", ROOT}, false},
        {"a folder beside the mount sharing its prefix",
         {image, folder, folder + "x/usr/bin/mirel-app", ROOT + OURS},
         false},
        {"APPDIR is no mount", {image, folder, inside, ROOT}, false},
        {"APPDIR mounted by another runtime",
         {"/home/me/Apps/Editor.AppImage", "/tmp/.mount_EditorEf56",
          "/tmp/.mount_EditorEf56/usr/bin/mirel-app", ROOT + OTHER},
         false},
        {"APPIMAGE names another file than the mount's image",
         {"/home/me/Documents/report.odt", folder, inside, ROOT + OURS},
         false},
        {"APPIMAGE not absolute", {"Mirel.AppImage", folder, inside, ROOT + OURS}, false},
        {"APPDIR is the root folder", {image, "/", "/usr/bin/mirel-app", ROOT}, false},
        {"nothing set", {"", "", inside, ROOT + OURS}, false},
    };
    for (const auto& c : cases) {
        const auto found = image_of(c.clues);
        EXPECT_EQ(found.has_value(), c.believed) << c.what;
        // The path is compared only where one was expected and found; a wrong yes or no has
        // already been reported by the check above, and the loop goes on to the next case.
        if (found && c.believed) {
            EXPECT_EQ(*found, c.clues.image) << c.what;
        }
    }
}

} // namespace
} // namespace shell
