/*
 * Checks that ConsoleInteraction, given two temporary files as its streams, prints errors to one
 * and information to the other, and answers every question at once with no or with no value
 * instead of waiting for input.
 */
#include "platform/UserInteraction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corvane::platform {
namespace {

// Rewinding is needed because the stream was last written to: C requires a repositioning or a
// flush between writing and reading. It also means the whole content is returned, whatever the
// position was.
std::string Content(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

TEST(ConsoleInteraction, BoxesBecomeLinesAndEveryQuestionIsCancelled) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    ConsoleInteraction console(out, err);

    console.ShowError("Could not bind socket.");
    console.ShowInformation("Service installed successfully");
    EXPECT_FALSE(console.ConfirmYesNo("Erase /tmp/x.csv?"));
    EXPECT_EQ(console.InputBox("Search", "Please enter text to search for", "x"), std::nullopt);
    EXPECT_EQ(console.SaveFileDialog("Save CSV List", "All Files|*.*", "a.csv"), std::nullopt);
    EXPECT_EQ(console.OpenFileDialog("Log File", "All Files|*.*", ""), std::nullopt);
    EXPECT_EQ(console.FolderDialog("Select Directory", "/tmp"), std::nullopt);

    EXPECT_EQ(Content(err), "Error: Could not bind socket.\n");
    EXPECT_EQ(Content(out), "Service installed successfully\n");
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
}  // namespace corvane::platform
