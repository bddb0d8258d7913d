/*
 * Checks ParseCommandLine against tables that pair arguments with the option fields they should
 * set. Each row is parsed afresh, so no result depends on an earlier row.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace corvane::app {
namespace {

// INSTALL, UNINSTALL and SILENT with every prefix and letter case; a relative data directory
// becomes absolute, as a service started elsewhere needs it.
TEST(CommandLine, ServiceSwitchesTakeEveryPrefixAndCase) {
    // The rows without a prefix or with a value attached expect no flag at all, and -silent counts
    // even without an install or uninstall switch.
    const struct {
        std::vector<std::string> args;
        bool install;
        bool uninstall;
        bool silent;
    } cases[] = {
        {{"-INSTALL"}, true, false, false},
        {{"/install"}, true, false, false},
        {{"\\Install"}, true, false, false},
        {{"--install"}, true, false, false},
        {{"-UNINSTALL", "-SILENT"}, false, true, true},
        {{"/uninstall", "\\silent"}, false, true, true},
        {{"install"}, false, false, false},
        {{"-install=1"}, false, false, false},
        {{"-silent"}, false, false, true},
    };
    for (const auto& c : cases) {
        // Names the failing row by its first argument, so a row's args must not be empty: front()
        // on an empty vector is undefined.
        SCOPED_TRACE(c.args.front());
        const CommandLine options = ParseCommandLine(c.args);
        EXPECT_EQ(options.install, c.install);
        EXPECT_EQ(options.uninstall, c.uninstall);
        EXPECT_EQ(options.silent, c.silent);
    }
    EXPECT_EQ(ParseCommandLine({"-datadir=/var/lib/corvane"}).dataDir, "/var/lib/corvane/");
    // The absolute form depends on the working directory, so only its leading slash and its ending
    // are checked.
    const std::string relative = ParseCommandLine({"-datadir=data"}).dataDir;
    EXPECT_EQ(relative.front(), '/');
    EXPECT_TRUE(relative.ends_with("/data/")) << relative;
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
        // A recognised switch leaves nothing in unknown, while a rejected one must be kept there:
        // "-help=1" sets neither flag and gives a size of 1.
        EXPECT_EQ(options.unknown.size(), c.help || c.version ? 0u : 1u);
    }
}

}  // namespace
}  // namespace corvane::app
