#include "core/files/granted_file.h"

#include <utility>

#include "core/contract/texts.h"
#include "core/files/native_path.h"

namespace pellvane::core {
namespace {

using platform::FileHandle;
using platform::FileKind;
using platform::OpenedEntry;

Error textError(ErrorCode code, std::string_view text) { return makeError(code, std::string(text)); }

// Opens a found file again from its granted folder, one name at a time,
// never through a link.
Result<OpenedEntry> openFound(const Grant::Found& found) {
  auto root = platform::openPath(found.root);
  if (!root) return std::move(root).error();
  if (root->status.kind != FileKind::Folder) return changedSinceListed();
  FileHandle folder = std::move(root->handle);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = found.relative.find('/', begin);
    const std::string name =
        found.relative.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    auto opened = platform::openEntry(folder, name);
    if (!opened) return std::move(opened).error();
    if (slash == std::string::npos) return opened;
    if (opened->status.kind != FileKind::Folder) return changedSinceListed();
    folder = std::move(opened->handle);
    begin = slash + 1;
  }
}

}  // namespace

Error changedSinceListed() { return textError(ErrorCode::InvalidArgument, texts::kChangedSinceListed); }

// Opens what a grant stands for (see openGrantedFile).
Result<OpenedEntry> openGrant(const Grant& grant) {
  // Found files are granted only with the identity they were found by.
  if (grant.found && !grant.listed) return changedSinceListed();
  auto opened = grant.found ? openFound(*grant.found) : platform::openPath(grant.native);
  if (!opened) return std::move(opened).error();
  // Another file under the listed name, even through a link the user gave.
  if (grant.listed && (opened->status.kind != FileKind::Regular || opened->status.identity != *grant.listed)) {
    return changedSinceListed();
  }
  return opened;
}

Result<GrantedFile> openGrantedFile(const AllowedPaths& allowed, std::string_view path) {
  std::optional<Grant> grant = allowed.find(path);
  if (!grant) return textError(ErrorCode::NotGranted, texts::kNotGranted);
  auto opened = openGrant(*grant);
  if (!opened) return std::move(opened).error();
  if (opened->status.kind == FileKind::Folder) return textError(ErrorCode::InvalidArgument, texts::kIsFolder);
  if (opened->status.kind != FileKind::Regular) return textError(ErrorCode::InvalidArgument, texts::kNotRegularFile);
  return GrantedFile{std::move(opened->handle), opened->status.size, pathLabel(path)};
}

}  // namespace pellvane::core
