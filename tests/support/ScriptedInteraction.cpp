/*
 * Answers the program's dialogs from queues filled by the test and logs each dialog as one line of
 * text. Yes/no questions have their own queue; the text, file and folder dialogs share another, so
 * their answers must be queued in the order the program will ask. One mutex guards the log and
 * both queues, so dialogs may come from other threads than the test's.
 */
#include "support/ScriptedInteraction.h"

namespace corvane::test {

namespace {

// Line("InputBox", {"a", "b", "c"}) gives "InputBox a|b|c"; an empty field still gets its
// separator.
std::string Line(std::string_view kind, std::initializer_list<std::string_view> fields) {
    std::string line(kind);
    line += ' ';
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first) {
            line += '|';
        }
        line += field;
        first = false;
    }
    return line;
}

}  // namespace

void ScriptedInteraction::QueueAnswer(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

void ScriptedInteraction::QueueYesNo(bool yes) {
    std::lock_guard lock(m_mutex);
    m_yesNo.push_back(yes);
}

std::vector<std::string> ScriptedInteraction::Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

std::size_t ScriptedInteraction::UnusedAnswers() const {
    std::lock_guard lock(m_mutex);
    // Nonzero at the end of a test means that fewer questions were asked than it had prepared for.
    return m_answers.size() + m_yesNo.size();
}

void ScriptedInteraction::ShowError(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(Line("Error", {text}));
}

void ScriptedInteraction::ShowInformation(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(Line("Information", {text}));
}

bool ScriptedInteraction::ConfirmYesNo(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(Line("YesNo", {text}));
    // Without a queued answer the question counts as answered No.
    if (m_yesNo.empty()) {
        return false;
    }
    const bool yes = m_yesNo.front();
    m_yesNo.pop_front();
    return yes;
}

std::optional<std::string> ScriptedInteraction::Answer(std::string line) {
    std::lock_guard lock(m_mutex);
    // Logged before the queue is checked, so even a question nobody prepared for shows up in
    // Asked.
    m_asked.push_back(std::move(line));
    // An empty queue gives the same result as a queued nullopt: the caller receives no value.
    if (m_answers.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedInteraction::InputBox(std::string_view caption,
                                                         std::string_view prompt,
                                                         std::string_view defaultText) {
    return Answer(Line("InputBox", {caption, prompt, defaultText}));
}

std::optional<std::string> ScriptedInteraction::SaveFileDialog(std::string_view title,
                                                               std::string_view filter,
                                                               std::string_view initialFile) {
    return Answer(Line("SaveFileDialog", {title, filter, initialFile}));
}

std::optional<std::string> ScriptedInteraction::OpenFileDialog(std::string_view title,
                                                               std::string_view filter,
                                                               std::string_view initialFile) {
    return Answer(Line("OpenFileDialog", {title, filter, initialFile}));
}

std::optional<std::string> ScriptedInteraction::FolderDialog(std::string_view title,
                                                             std::string_view initialDir) {
    return Answer(Line("FolderDialog", {title, initialDir}));
}

}  // namespace corvane::test
