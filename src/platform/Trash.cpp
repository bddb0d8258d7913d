/*
 * Moves a regular file into the user's home trash and records its old path and deletion time in a
 * .trashinfo file. MoveToTrash makes the two directories, reserves a free name by creating the
 * info file, then moves the file by rename, by link and unlink, or by a copy across file systems.
 * When a move fails, the info file is removed again. An empty string means success, other text is
 * the message.
 */
#include "platform/Trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/FileIo.h"

namespace corvane::platform {

namespace {

std::string Failure(const std::string& path, int error) {
    return path + ": " + ErrnoText(error);
}

std::string PasswordDatabaseHome() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    // pw_dir points into the local buffer; the returned string is a copy that outlives it.
    return found->pw_dir;
}

// mkdir -p with mode 0700 for the levels it makes (the trash is private to its user).
bool MakeDirectories(const std::string& path, int& error) {
    // at runs up to the size itself, so that the last level is made too: "/a/b" gives "/a", then
    // "/a/b". Starting at 1 steps over the leading slash.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') {
            continue;
        }
        const std::string level = path.substr(0, at);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    // EEXIST also comes for a plain file, so the result is checked. stat follows links: a link to
    // a directory will do.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    return true;
}

std::string DeletionDate(const LocalDateTime& t) {
    char text[32];
    // The remainders bound the width of every field, so the text fits the buffer; a usual date
    // takes 19 characters, as in 2001-02-03T04:05:06.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year % 10000, t.month % 100,
                  t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

// Copies source to a new file target (same mode and times) and removes source; errno on failure,
// with target removed again.
int CopyThenRemove(const std::string& source, const std::string& target) {
    // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the caller's
    // lstat.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    // An existing target gives EEXIST and returns early, so the unlink at the end only meets a
    // file made here.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           st.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        const WriteResult written = WriteAll(out, {buffer.data(), static_cast<std::size_t>(n)});
        if (!written.Ok()) {
            error = written.error;
            break;
        }
    }
    // The copy is forced to disk before the source goes, so that a crash does not cost both.
    if (error == 0 && ::fsync(out) != 0) {
        error = errno;
    }
    // Set after the last write, which would otherwise renew the modification time; a failure is
    // ignored.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    // An earlier error is kept, and EINTR does not count, as Linux has released the descriptor by
    // then.
    if (::close(out) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    ::close(in);
    // Reached only with a complete copy. If the source cannot be removed, the copy goes instead,
    // so one file remains.
    if (error == 0 && ::unlink(source.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(target.c_str());
    }
    return error;
}

}  // namespace

std::string HomeTrashDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over in favour of the home directory.
    if (dataHome != nullptr && dataHome[0] == '/') {
        std::string dir = dataHome;
        if (dir.back() != '/') {
            dir += '/';
        }
        return dir + "Trash";
    }
    const char* homeVariable = std::getenv("HOME");
    // The password database is asked only when HOME is unset or empty.
    std::string home =
        homeVariable != nullptr && homeVariable[0] != '\0' ? homeVariable : PasswordDatabaseHome();
    if (home.empty()) {
        return {};
    }
    if (home.back() != '/') {
        home += '/';
    }
    return home + ".local/share/Trash";
}

std::string TrashInfoPath(std::string_view absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : absolutePath) {
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' || b == '~' ||
                          b == '/';
        if (keep) {
            encoded += c;
        } else {
            // Works byte by byte: a space becomes %20, and a two-byte UTF-8 letter becomes two
            // such groups.
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 15];
        }
    }
    return encoded;
}

std::string MoveToTrash(const std::string& path, const LocalDateTime& deletedAt) {
    if (path.empty()) {
        return "no file named";
    }
    // Used for the recorded path and the base name; the file calls below keep to path as given.
    std::string absolute = path;
    if (path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return Failure(path, errno);
        }
        absolute = std::string(cwd) + "/" + path;
    }
    struct stat st {};
    // lstat, so that a symbolic link is refused instead of being judged by its target.
    if (::lstat(path.c_str(), &st) != 0) {
        return Failure(path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return path + ": not a regular file";
    }
    const std::string trash = HomeTrashDirectory();
    if (trash.empty()) {
        return path + ": no home directory to hold the trash";
    }
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    int error = 0;
    if (!MakeDirectories(files, error)) {
        return Failure(files, error);
    }
    if (!MakeDirectories(info, error)) {
        return Failure(info, error);
    }
    const std::string base = absolute.substr(absolute.rfind('/') + 1);
    const std::string content = "[Trash Info]\nPath=" + TrashInfoPath(absolute) +
                                "\nDeletionDate=" + DeletionDate(deletedAt) + "\n";
    // The info file is made first and exclusively: it reserves the name against other programs
    // trashing a file of the same name at the same moment.
    for (int n = 1; n < 100000; ++n) {
        // For a.txt the names tried are a.txt, a.txt.2, a.txt.3 and so on.
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoPath = info + "/" + name + ".trashinfo";
        const int fd =
            ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return Failure(infoPath, errno);
        }
        const WriteResult written = WriteAll(fd, content);
        error = written.error;
        if (::close(fd) != 0 && error == 0 && errno != EINTR) {
            error = errno;
        }
        if (error != 0) {
            ::unlink(infoPath.c_str());
            return Failure(infoPath, error);
        }
        const std::string target = files + "/" + name;
        // RENAME_NOREPLACE turns a file already in the trash into EEXIST instead of overwriting
        // it.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return {};
        }
        error = errno;
        if (error == EINVAL && ::link(path.c_str(), target.c_str()) == 0) {
            // A file system without RENAME_NOREPLACE: link and unlink do the same.
            if (::unlink(path.c_str()) == 0) {
                return {};
            }
            error = errno;
            ::unlink(target.c_str());
        } else if (error == EINVAL) {
            // errno is now that of link, so its EXDEV or EEXIST is treated below like one from the
            // rename.
            error = errno;
        }
        // Another file system: neither rename nor link can cross it, so the content is copied.
        if (error == EXDEV) {
            error = CopyThenRemove(path, target);
            if (error == 0) {
                return {};
            }
        }
        ::unlink(infoPath.c_str());
        // The reservation has just been dropped; only a taken name is worth another round.
        if (error != EEXIST) {
            return Failure(path, error);
        }
        // A file without an info file holds the name in files/: try the next one.
    }
    return path + ": no free name in the trash";
}

}  // namespace corvane::platform
