// Small helpers shared by the tests: temporary directories and whole-file reads.
#pragma once

#include <string>
#include <string_view>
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

// prefix followed by n in decimal: Numbered("m", 7) == "m7". Tests build such names in loops,
// where GCC 12 at -O3 takes "m" + std::to_string(i) for an overlapping copy (-Wrestrict).
std::string Numbered(std::string_view prefix, long long n);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names

}  // namespace corvane::test
