// A device that takes nothing: after MakeWritesReturnZero(fd), write and writev on fd return 0
// without writing, through a seccomp filter of the kernel. The filter stays with the process for
// good, so install it in a child (RunInChild).
#pragma once

namespace corvane::test {

// False (errno set) when the kernel refuses the filter.
bool MakeWritesReturnZero(int fd);

}  // namespace corvane::test
