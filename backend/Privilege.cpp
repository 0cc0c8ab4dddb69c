// cupsd's rules for running a backend.
#include "backend/Privilege.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvan::backend {
namespace {

// Decides from ownership and mode bits whether a backend runs as root, runs unprivileged or is
// refused. CheckBackendFile gathers the two stat results and JudgeBackendFile applies the rules to
// them, so the rules themselves need no file system access. The verdict starts as refused and
// changes only once both file and folder pass.
std::string Insecure(const char* what, std::string_view path, const struct stat& info) {
    char detail[96];
    std::snprintf(detail, sizeof detail, " has insecure permissions (0%o/uid=%d/gid=%d).",
                  static_cast<unsigned>(info.st_mode), static_cast<int>(info.st_uid),
                  static_cast<int>(info.st_gid));
    return std::string(what) + " \"" + std::string(path) + "\"" + detail;
}

}  // namespace

BackendCheck JudgeBackendFile(std::string_view path, const struct stat& file,
                              std::string_view folderPath, const struct stat& folder) {
    BackendCheck check;
    if (file.st_uid != 0 || (file.st_mode & (S_ISUID | S_IWGRP | S_IWOTH)) != 0) {
        check.refusal = Insecure("File", path, file);
        return check;
    }
    if (folder.st_uid != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        check.refusal = Insecure("Directory", folderPath, folder);
        return check;
    }
    // Root-owned mode 0700 gives kRoot and 0755 gives kUnprivileged; 0775 does not get this far
    // because of its group-write bit.
    check.verdict =
        (file.st_mode & S_IXOTH) != 0 ? BackendVerdict::kUnprivileged : BackendVerdict::kRoot;
    return check;
}

BackendCheck CheckBackendFile(const std::string& path) {
    BackendCheck check;
    const auto slash = path.rfind('/');
    // A bare name is looked up in "."; "/lpd" leaves an empty folder path, which the code below
    // takes as "/".
    const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash);
    struct stat file {};
    struct stat folder {};
    if (stat(path.c_str(), &file) != 0) {
        check.refusal = "File \"" + path + "\" not available: " + std::strerror(errno);
        return check;
    }
    if (stat(folderPath.empty() ? "/" : folderPath.c_str(), &folder) != 0) {
        check.refusal = "Directory \"" + folderPath + "\" not available: " + std::strerror(errno);
        return check;
    }
    return JudgeBackendFile(path, file, folderPath.empty() ? "/" : folderPath, folder);
}

}  // namespace orvan::backend
