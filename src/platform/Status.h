// The one shape of an operation that can fail with a message for the user: success, or the
// text that says what went wrong (file name, errno text, the driver's diagnostic; never a
// password). Result<T> carries a value on success. Neither throws.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace corvane {

class [[nodiscard]] Status {
  public:
    Status() = default;  // success
    static Status Ok() { return {}; }
    static Status Error(std::string message) {
        Status status;
        status.m_failed = true;
        status.m_message = std::move(message);
        return status;
    }

    bool IsOk() const { return !m_failed; }
    explicit operator bool() const { return !m_failed; }
    // Empty on success.
    const std::string& Message() const { return m_message; }

  private:
    bool m_failed = false;
    std::string m_message;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_value(std::move(value)) {}  // NOLINT: a value converts to success
    Result(Status error) : m_error(std::move(error)) {}  // NOLINT: so does a failed Status

    bool IsOk() const { return m_value.has_value(); }
    explicit operator bool() const { return IsOk(); }
    // Only on success.
    T& Value() { return *m_value; }
    const T& Value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    // Empty on success.
    const std::string& Message() const { return m_error.Message(); }
    const Status& Error() const { return m_error; }

  private:
    std::optional<T> m_value;
    Status m_error;
};

}  // namespace corvane
