#include "utility/db/DbError.h"

#include <string_view>

namespace tavok {

namespace {

// The project's root as this file was compiled: __FILE__ without its own
// project path. Empty when the build already gives project-relative paths.
std::string_view projectRoot() {
  static constexpr std::string_view self = __FILE__;
  static constexpr std::string_view own = "utility/db/DbError.cpp";
  if (self.size() < own.size() || self.substr(self.size() - own.size()) != own) return {};
  return self.substr(0, self.size() - own.size());
}

std::string_view projectRelative(const char* file) {
  std::string_view path = file ? file : "";
  std::string_view root = projectRoot();
  if (!root.empty() && path.substr(0, root.size()) == root) path.remove_prefix(root.size());
  return path;
}

}  // namespace

std::string databaseErrorText(const char* file, int line, const DbError& error) {
  std::string text = "Exception Handled at ";
  text.append(projectRelative(file)).append(":").append(std::to_string(line)).append("\n");
  text.append("MESSAGE: ").append(error.status.message);
  if (!error.status.sqlState.empty())
    text.append(" (SQLSTATE ").append(error.status.sqlState).append(")");
  text.append("\n");
  text.append("SQLTEXT: ").append(error.sqlText).append("\n");
  text.append("VARINFO: ").append(error.varInfo).append("\n");
  return text;
}

}  // namespace tavok
