// Small helpers shared by the tests: temporary directories and whole-file reads.
#pragma once

#include <string>
#include <vector>

namespace corvane::test {

// A fresh directory under /tmp, removed with its content when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }  // without a trailing "/"
    std::string Dir() const { return m_path + "/"; }    // with a trailing "/", as DataDir
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names

}  // namespace corvane::test
