// A small file system of the test's own, to make a store fail as on a full or read-only
// disk: a private mount namespace (as root, or as the owner of a new user namespace) with a
// 64 KiB tmpfs. Machines that allow neither skip the tests that need it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace smallfs {

// Mount the tmpfs at mountPoint (an existing directory) in a new mount namespace of this
// process; what this process starts afterwards sees it too. false when not allowed here.
inline bool mount(const std::string &mountPoint) {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        auto put = [](const char *file, const std::string &text) {
            std::ofstream f(file);
            f << text;
            return static_cast<bool>(f.flush());
        };
        (void)put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    // nothing of this namespace reaches the machine's
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
}

// Fill what is left of it with the file at path.
inline void fill(const std::string &path) {
    std::ofstream filler(path, std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

inline bool remountReadOnly(const std::string &mountPoint) {
    return ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

inline void unmount(const std::string &mountPoint) {
    (void)umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace smallfs
