/*
 * Manages scratch folders and reads and writes whole files. Also adjusts folded log messages,
 * either joining them back together or matching them with a regular expression.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrintest {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string's own buffer is passed; failure throws.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::string p = file(name);
  // Creates any subfolders named in `name`, such as "logs/a.txt".
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string Unfolded(const std::string& text, int indent) {
  const std::string fold = "\n" + std::string(static_cast<std::size_t>(indent), ' ');
  std::string out = text;
  // The search resumes at the erase point, so consecutive folds all vanish. With indent 13, "ab\n"
  // plus 13 blanks plus "cd" becomes "abcd".
  for (std::size_t at = out.find(fold); at != std::string::npos; at = out.find(fold, at)) {
    out.erase(at, fold.size());
  }
  return out;
}

std::string Folded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Allows a fold between every pair of characters, so "ab" becomes "a(\n {13})?b". This matches
    // only folds of 13 blanks.
    if (i > 0) out += "(\n {13})?";
    const char c = text[i];
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tavrintest
