// Why a device node refused this user, told from the node's owner, group and mode.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "link/PortOpenFailure.h"

namespace orvo {

namespace {

// The groups the distributions give their serial ports to.
constexpr std::array<std::string_view, 2> kSerialGroups = {"dialout", "uucp"};

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

}  // namespace

std::string DescribePermission(const std::string& path) {
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) return "Permission denied";
    const std::string groupName = GroupName(node.st_gid);
    const bool groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    for (const std::string_view serial : kSerialGroups)
        if (groupName == serial && groupMayUse)
            return "Permission denied (add the user to the \"" + groupName +
                   "\" group and log in again)";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.st_mode & 07777));
    return "Permission denied (owner " + UserName(node.st_uid) + ", group " + groupName +
           ", mode " + mode +
           ", for no serial group: a udev rule can give the device to the \"dialout\" group)";
}

std::string DefaultDeviceNote(uint16_t port, const std::string& path) {
    const std::string com = "COM" + std::to_string(port);
    return com + " opens " + path + " by default; \"OrvoUpdate ports\" lists the adapters, " +
           "\"OrvoUpdate ports map " + com + " DEVICE\" maps one.";
}

}  // namespace orvo
