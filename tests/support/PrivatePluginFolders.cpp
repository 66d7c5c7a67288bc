#include "PrivatePluginFolders.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testing_support
{
const char* const* systemPluginFolders()
{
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

    for (auto* const* folder = systemPluginFolders(); *folder != nullptr; ++folder)
    {
        struct stat info
        {
        };
        // A folder that does not exist holds nothing to hide.
        if (::stat (*folder, &info) != 0 || !S_ISDIR (info.st_mode))
            continue;

        if (::mount ("quorval-test-empty", *folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") != 0)
            return false;
    }
    return true;
#else
    return false;
#endif
}
} // namespace testing_support
