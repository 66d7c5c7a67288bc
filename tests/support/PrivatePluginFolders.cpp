/*
 * Covers each system plug-in folder that exists with an empty tmpfs, inside a new mount namespace.
 * Bundles to keep are opened before the covering, because their paths lead into the empty mounts
 * afterwards, and are then bound back through those descriptors. A failed mount stops further
 * covering and makes the result false.
 */
#include "PrivatePluginFolders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testing_support
{
const char* const* systemPluginFolders()
{
    // The null entry ends the list; callers loop until they meet it.
    static const char* const folders[] = {
        "/usr/lib/vst3",      "/usr/local/lib/vst3",           "/usr/lib/lv2",
        "/usr/local/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2", nullptr};
    return folders;
}

bool enterPrivatePluginFolders()
{
#if defined(__linux__)
    if (const auto* shared = std::getenv ("QUORVAL_TESTS_SHARED_PLUGIN_FOLDERS");
        shared != nullptr && std::strcmp (shared, "1") == 0)
        return false;

    if (::geteuid() != 0 || ::unshare (CLONE_NEWNS) != 0)
        return false;

    // Our mounts must not reach the namespace we came from.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;

    // Bundles to keep, held open by path before the folders are covered, and
    // bound again at the same place afterwards.
    std::vector<std::pair<std::string, int>> kept;

    if (const auto* names = std::getenv ("QUORVAL_TESTS_KEEP_LV2_BUNDLES"); names != nullptr)
    {
        const std::string list (names);

        // For "a:b" the names span 0 to 1 and 2 to 3. The last find returns npos, which min cuts
        // to the size 3, so start becomes 4 and the loop ends.
        for (std::size_t start = 0; start <= list.size();)
        {
            const auto end = std::min (list.find (':', start), list.size());
            const auto name = list.substr (start, end - start);
            start = end + 1;

            // Only a plain folder name passes: a slash or ".." could lead out of the plug-in
            // folder.
            if (name.empty() || name.find ('/') != std::string::npos || name[0] == '.')
                continue;

            for (auto* const* folder = systemPluginFolders(); *folder != nullptr; ++folder)
            {
                const auto path = std::string (*folder) + "/" + name;
                const int held = ::open (path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

                if (held >= 0)
                    kept.emplace_back (path, held);
            }
        }
    }

    ::unsetenv ("LV2_PATH");
    bool hidden = true;

    for (auto* const* folder = systemPluginFolders(); hidden && *folder != nullptr; ++folder)
    {
        struct stat info
        {
        };
        // A folder that does not exist holds nothing to hide.
        if (::stat (*folder, &info) != 0 || !S_ISDIR (info.st_mode))
            continue;

        if (::mount ("quorval-test-empty", *folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") != 0)
            hidden = false;
    }

    for (const auto& [path, held] : kept)
    {
        // This link leads to the held directory itself, even though its old path is now covered.
        const auto source = "/proc/self/fd/" + std::to_string (held);

        // The fresh tmpfs has no such folder, so mkdir makes the mount point first. After a
        // failure the loop goes on only to close the remaining descriptors.
        if (hidden && (::mkdir (path.c_str(), 0755) != 0 ||
                       ::mount (source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0))
            hidden = false;

        ::close (held);
    }

    return hidden;
#else
    return false;
#endif
}
} // namespace testing_support
