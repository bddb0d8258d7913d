// Real faults for tests that run as root, made in a child process so that nobody else sees
// them: a tiny tmpfs or a read-only bind mount in a private mount namespace, or whatever the
// child does to itself.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace corvane::test {

struct ChildResult {
    int status = -1;     // the child's exit status, or 128 + signal number when it was killed
    std::string report;  // what the body put into its report
};

// Forks; the child unshares its mount namespace, makes "/" private (recursively) and runs body,
// whose return value becomes its exit status. Use no gtest assertions in body: put what the
// parent should check into `report`. Returns nullopt when this machine permits no private mount
// namespace; the caller then skips:
//     auto result = RunInPrivateMountNamespace(...);
//     if (!result) GTEST_SKIP() << kNoMountNamespace;
std::optional<ChildResult> RunInPrivateMountNamespace(
    const std::function<int(std::string& report)>& body);

inline constexpr const char* kNoMountNamespace = "private mount namespaces are not permitted here";

// The same without the namespace, for faults that end with the process that made them (a
// seccomp filter, a resource limit).
ChildResult RunInChild(const std::function<int(std::string& report)>& body);

// For use inside body. Both return false with errno set on failure.
bool MountTmpfs(const std::string& target, std::size_t bytes);
bool BindMountReadOnly(const std::string& path);
// Writes to a new file in dir until the file system is full; returns the bytes written.
std::size_t FillFileSystem(const std::string& dir);

}  // namespace corvane::test
