/*
 * Turns what the user picks into granted paths, granted paths into a flat list of files, and one
 * granted file into Base64 text. The pick functions put display forms into the AllowedPaths
 * registry; expand_paths and read_file_as_base64 look their input up there and refuse a path that
 * is missing, so a grant has to come first. expand_paths sends folders through walk_folder and
 * grants the files it returns, which is what lets a later read accept them.
 */
#include "core/file_commands.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/display_form.h"
#include "core/platform/file_system.h"

namespace pellvane::core {
namespace {

Error textError(ErrorCode code, std::string_view text) { return makeError(code, std::string(text)); }

// One folder being walked: its path (native bytes for the system, display form
// for the results), its relative name and its sorted entries.
struct Frame {
  std::string nativePath;
  std::string displayPath;
  std::string prefix;
  std::vector<platform::FolderEntry> entries;
  // Index of the entry to visit next. It is kept while a subfolder's frame sits on top, so the
  // walk resumes with the following sibling.
  std::size_t next = 0;
};

// Each folder is sorted on its own, which differs from sorting the joined names: folder "a"
// precedes file "a.txt", so "a/x" is listed before "a.txt" although '.' sorts before '/'.
Result<std::vector<platform::FolderEntry>> sortedListing(const std::string& nativePath) {
  auto listing = platform::listFolder(nativePath);
  if (!listing) return std::move(listing).error();
  auto& entries = listing.value();
  // std::string compares as unsigned bytes (memcmp), a prefix first.
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

std::string pathLabel(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "/home/a/Photos/" `end` is 14, the search from 13 finds the slash at 7, and the label is
  // the 6 bytes from 8. With only slashes `end` is 0, and `end - 1` would wrap round.
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t begin = (slash == std::string_view::npos || end == 0) ? 0 : slash + 1;
  const std::string_view last = path.substr(begin, end - begin);
  if (last.empty() || last == "." || last == "..") return "file";
  return displayForm(last);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  if (!folder.empty() && folder.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

Status walk_folder(std::string_view folder, std::string_view prefix, std::vector<ExpandedFile>& list) {
  std::vector<Frame> stack;
  {
    Frame root{std::string(folder), displayForm(folder), std::string(prefix), {}, 0};
    auto entries = sortedListing(root.nativePath);
    if (!entries) return std::move(entries).error();
    root.entries = std::move(entries).value();
    stack.push_back(std::move(root));
  }
  while (!stack.empty()) {
    // Refers into `stack`, so it holds only until the next push_back, which may move the frames.
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::FolderEntry& entry = frame.entries[frame.next++];
    if (entry.kind == platform::EntryKind::Link) continue;  // never followed, never listed
    const std::string displayName = displayForm(entry.name);
    std::string relative = frame.prefix + "/" + displayName;
    if (entry.kind == platform::EntryKind::Folder) {
      // The raw name extends the path used for listing, its display form the path put in the
      // results. Moving `relative` is fine because this branch never reaches the push below.
      Frame child{joinPath(frame.nativePath, entry.name), joinPath(frame.displayPath, displayName),
                  std::move(relative), {}, 0};
      auto entries = sortedListing(child.nativePath);
      if (!entries) return std::move(entries).error();
      child.entries = std::move(entries).value();
      stack.push_back(std::move(child));  // `frame` is not used after this
      continue;
    }
    // `list` may already hold files from earlier paths, and they count too: after 4999 of them, a
    // folder's second file is refused.
    if (list.size() >= kMaxFiles) return textError(ErrorCode::TooLarge, texts::kFolderTooBig);
    list.push_back(ExpandedFile{joinPath(frame.displayPath, displayName), std::move(relative)});
  }
  return Ok{};
}

Result<std::vector<ExpandedFile>> expand_paths(AllowedPaths& allowed, const std::vector<std::string>& paths) {
  try {
    std::vector<ExpandedFile> list;
    for (const std::string& path : paths) {
      if (!allowed.contains(path)) return textError(ErrorCode::NotGranted, texts::kNotGranted);
      std::string label = pathLabel(path);
      auto info = platform::metadata(path);
      if (!info) return std::move(info).error();
      if (!info->isFolder) {
        list.push_back(ExpandedFile{path, std::move(label)});
        continue;
      }
      // `list` is local, so a failure halfway through a walk drops the files already appended.
      if (Status walked = walk_folder(path, label, list); !walked) return std::move(walked).error();
    }
    if (list.empty()) return textError(ErrorCode::InvalidArgument, texts::kNothingToShare);
    // Catches paths to single files, which are appended above without a count.
    if (list.size() > kMaxFiles) return textError(ErrorCode::TooLarge, texts::kTooManyFiles);
    for (const ExpandedFile& file : list) allowed.insert(file.path);
    return list;
  } catch (const std::bad_alloc&) {
    // Only reachable before the grants: inserting can throw too, but then the
    // process is out of memory anyway and earlier grants stand.
    return textError(ErrorCode::Internal, texts::kNotEnoughMemory);
  }
}

Result<FileContents> read_file_as_base64(const AllowedPaths& allowed, std::string_view path) {
  // Asked before the file system is touched, so a path without a grant gets the same answer
  // whether or not it exists.
  if (!allowed.contains(path)) return textError(ErrorCode::NotGranted, texts::kNotGranted);
  try {
    const std::string nativePath(path);
    auto info = platform::metadata(nativePath);
    if (!info) return std::move(info).error();
    if (info->isFolder) return textError(ErrorCode::InvalidArgument, texts::kIsFolder);
    if (info->size > kMaxReadBytes) return textError(ErrorCode::TooLarge, texts::kFileTooLarge);
    // The file and its Base64 text are held at once.
    const std::uint64_t needed = info->size + base64EncodedLength(static_cast<std::size_t>(info->size));
    // At the 400,000,000 byte limit this asks for 933,333,336 bytes. When the available memory is
    // unknown, the check is skipped and the read is tried.
    if (const auto available = platform::availableMemoryBytes(); available && needed > *available) {
      return textError(ErrorCode::TooLarge, texts::kNotEnoughMemory);
    }
    // The limit is passed on because the file may have grown since its size was checked.
    auto bytes = platform::readWholeFile(nativePath, kMaxReadBytes, std::string(texts::kFileTooLarge),
                                         std::string(texts::kNotEnoughMemory));
    if (!bytes) return std::move(bytes).error();
    FileContents contents;
    contents.name = pathLabel(path);
    contents.data = base64Encode(bytes->data.get(), bytes->size);
    return contents;
  } catch (const std::bad_alloc&) {
    return textError(ErrorCode::TooLarge, texts::kNotEnoughMemory);
  }
}

std::optional<std::vector<std::string>> pick_files(AllowedPaths& allowed, FileDialogs& dialogs) {
  auto chosen = dialogs.pickFiles();
  if (!chosen) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(chosen->size());
  for (const std::string& native : *chosen) paths.push_back(displayForm(native));
  // Granting starts once every display form is built, so running out of memory during the
  // conversion grants nothing.
  for (const std::string& path : paths) allowed.insert(path);
  return paths;
}

std::optional<std::string> pick_folder(AllowedPaths& allowed, FileDialogs& dialogs) {
  auto chosen = dialogs.pickFolder();
  if (!chosen) return std::nullopt;
  std::string path = displayForm(*chosen);
  allowed.insert(path);
  return path;
}

}  // namespace pellvane::core
