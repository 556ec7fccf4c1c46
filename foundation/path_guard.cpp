/*
 * Checks an untrusted relative path against a root and joins the two, failing with a message
 * instead of returning a path that could escape the root. ResolveSafe applies the lexical rules,
 * joins the cleaned components onto the trimmed root, and then walks the parts that already exist
 * on disk through StaysInsideOnDisk, which refuses symbolic links that resolve outside the real
 * root. The two public entry points differ only in whether the last component may itself be a
 * link.
 */
#include "foundation/path_guard.h"

#include <vector>

#include "platform/file_system.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits on both separators, dropping empty and "." components; false when a
// component is "..".
bool SplitComponents(std::string_view relative, std::vector<std::string_view>* components) {
  // The loop runs to size inclusive, so a trailing separator yields an empty part that is dropped:
  // "a//b/" gives "a" and "b".
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") components->push_back(part);
    start = end + 1;
  }
  return true;
}

bool IsInside(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  // A separator must follow the root, so "/data2" does not count as inside "/data".
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// Walks the prefixes of root/c1/.../cn that exist (the last one left out
// when `last_may_link`); false when one of them is a link that does not
// resolve to a place inside the root.
bool StaysInsideOnDisk(const std::string& root, const std::vector<std::string_view>& components,
                       bool last_may_link) {
  std::string real_root;
  // The link targets are real paths, so they are compared against the resolved root, not the
  // spelled one.
  if (!OS::ResolveRealPath(root, &real_root)) return true;  // nothing exists below a missing root
  std::string prefix = root;
  // Components are never empty here, because the caller only gets this far when the lexical checks
  // passed, so the subtraction cannot wrap.
  const std::size_t checked = components.size() - (last_may_link ? 1 : 0);
  for (std::size_t i = 0; i < checked; ++i) {
    const std::string_view component = components[i];
    if (prefix.back() != '/') prefix += '/';
    prefix += component;
    OS::FileStatus status;
    if (!OS::QueryStatus(prefix, false, &status)) return true;  // the rest does not exist yet
    if (status.is_symlink) {
      std::string target;
      // A dangling link fails to resolve and is refused like one that points outside.
      if (!OS::ResolveRealPath(prefix, &target) || !IsInside(target, real_root)) return false;
    }
  }
  return true;
}

bool ResolveSafe(std::string_view root, std::string_view relative, std::string_view context,
                 bool last_may_link, std::string* joined, std::string* error) {
  std::vector<std::string_view> components;
  const bool lexically_safe =
      !relative.empty() && relative.find('\0') == std::string_view::npos &&
      !IsSeparator(relative.front()) &&
      !(relative.size() >= 2 && IsAsciiLetter(relative[0]) && relative[1] == ':') &&
      SplitComponents(relative, &components) && !components.empty();

  std::string base(root);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string result = base;
  for (const std::string_view component : components) {
    if (result.empty() || result.back() != '/') result += '/';
    result += component;
  }

  if (!lexically_safe || base.empty() || !IsInside(result, base) ||
      !StaysInsideOnDisk(base, components, last_may_link)) {
    std::string shown(relative);
    // Each NUL is shown as a backslash and zero, so the message stays one printable string.
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) {
      shown.replace(at, 1, "\\0");
    }
    *error = "unsafe path \"" + shown + "\" in " + std::string(context);
    return false;
  }
  *joined = std::move(result);
  return true;
}

}  // namespace

bool ResolveSafePath(std::string_view root, std::string_view relative, std::string_view context,
                     std::string* joined, std::string* error) {
  return ResolveSafe(root, relative, context, false, joined, error);
}

bool ResolveSafeReplacePath(std::string_view root, std::string_view relative,
                            std::string_view context, std::string* joined, std::string* error) {
  return ResolveSafe(root, relative, context, true, joined, error);
}
