#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

// A data directory that cannot be written still runs (nothing will be saved), with a warning;
// one that is missing or no directory is refused. Root writes anywhere, so the read-only case
// is a read-only bind mount in a private mount namespace.
TEST(CommandLine, ADataDirectoryIsRefusedWhenMissingAndWarnedAboutWhenReadOnly) {
    test::TempDir dir;
    test::WriteFile(dir.File("file"), "");
    std::string warning;
    EXPECT_NE(CheckDataDir(dir.File("missing") + "/", warning), "");
    EXPECT_NE(CheckDataDir(dir.File("file"), warning), "");
    EXPECT_EQ(CheckDataDir(dir.Dir(), warning), "");
    EXPECT_EQ(warning, "");

    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::BindMountReadOnly(dir.Path())) {
            report = "bind mount failed";
            return 1;
        }
        std::string readOnlyWarning;
        report = CheckDataDir(dir.Dir(), readOnlyWarning) + "|" + readOnlyWarning;
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    EXPECT_EQ(result->report, "|Data directory \"" + dir.Dir() +
                                  "\" cannot be written (Read-only file system): settings, "
                                  "rules and error logs will not be saved");
}

TEST(CommandLine, HelpAndVersionSwitchesTakeEveryPrefixAndCase) {
    const struct {
        const char* arg;
        bool help;
        bool version;
    } cases[] = {
        {"-h", true, false},       {"--help", true, false},   {"-?", true, false},
        {"/?", true, false},       {"\\HELP", true, false},   {"--version", false, true},
        {"-Version", false, true}, {"-help=1", false, false}, {"help", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const CommandLine options = ParseCommandLine({c.arg});
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(options.unknown.size(), c.help || c.version ? 0u : 1u);
    }
}

}  // namespace
}  // namespace corvane::app
