#include "core/commands/file_commands.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/files/display_form.h"
#include "core/torrent/metadata_limit.h"
#include "core/torrent/page_names.h"

namespace pellvane::core {
namespace {

using platform::FileHandle;
using platform::FileKind;
using platform::OpenedEntry;
Error textError(ErrorCode code, std::string_view text) { return makeError(code, std::string(text)); }

// Refuses, as soon as the files are listed, a share too large for receivers to
// open. Names the torrent cannot take are share_build's to tell.
Status fitsOneShare(const std::vector<ExpandedFile>& files) {
  std::vector<std::string> listed;
  listed.reserve(files.size());
  for (const ExpandedFile& file : files) listed.push_back(file.name);
  std::vector<std::string> names = torrent::pageFileNames(listed);
  std::vector<torrent::SizedName> sized;
  sized.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    sized.push_back(torrent::SizedName{std::move(names[i]), files[i].size});
  Status fits = torrent::checkInfoDictionarySize(sized);
  if (!fits && fits.error().code == ErrorCode::TooLarge) return fits;
  return Ok{};
}

// Open folders the walk keeps at most, besides the granted one: deeper trees
// re-open a folder from its nearest open ancestor when it is needed again.
constexpr std::size_t kMaxOpenFolders = 32;

// One folder being walked.
struct Frame {
  FileHandle handle;  // closed while it is not needed (see kMaxOpenFolders)
  platform::FileIdentity identity;
  std::string name;         // native name inside its parent (empty for the granted folder)
  std::string nativePath;   // native path, for the test hook and the grants
  std::string displayPath;  // the granted text, then display names
  std::string prefix;       // relative name shown to the page
  std::string relative;     // native names below the granted folder, "/" between
  std::vector<platform::FolderEntry> entries;
  std::size_t next = 0;
};

struct Found {
  std::vector<ExpandedFile> files;
  std::vector<Grant> grants;  // one for each of `files`
};

Result<std::vector<platform::FolderEntry>> sortedListing(const FileHandle& folder) {
  auto listing = platform::listFolder(folder);
  if (!listing) return std::move(listing).error();
  auto& entries = listing.value();
  // std::string compares as unsigned bytes (memcmp), a prefix first.
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  return listing;
}

// Opens the folder `name` inside `parent`, refusing a link or anything that
// is not the folder `expected` any more.
Result<FileHandle> openSubfolder(const FileHandle& parent, const std::string& name,
                                 const platform::FileIdentity& expected) {
  auto opened = platform::openEntry(parent, name);
  if (!opened) return std::move(opened).error();
  if (opened->status.kind != FileKind::Folder || opened->status.identity != expected) return changedSinceListed();
  return std::move(opened->handle);
}

// The top frame's handle, re-opened from its nearest open ancestor when it was
// closed to save descriptors.
Status ensureOpen(std::vector<Frame>& stack) {
  const std::size_t top = stack.size() - 1;
  if (stack[top].handle.isOpen()) return Ok{};
  std::size_t open = top;
  while (!stack[open].handle.isOpen()) --open;  // the granted folder is always open
  for (std::size_t i = open + 1; i <= top; ++i) {
    auto handle = openSubfolder(stack[i - 1].handle, stack[i].name, stack[i].identity);
    if (!handle) return std::move(handle).error();
    stack[i].handle = std::move(handle).value();
    if (i > kMaxOpenFolders) stack[i - kMaxOpenFolders].handle.close();
  }
  return Ok{};
}

Result<Frame> listedFrame(Frame frame) {
  auto entries = sortedListing(frame.handle);
  if (!entries) return std::move(entries).error();
  frame.entries = std::move(entries).value();
  return frame;
}

// Appends the files below the open granted folder `root` (native path
// `rootNative`, granted as `rootDisplay`) with names `prefix` + "/" + ...
// Iterative: any depth within the system's path limit.
Status walkFolder(OpenedEntry root, const std::string& rootNative, const std::string& rootDisplay,
                  const std::string& prefix, Found& found) {
  std::vector<Frame> stack;
  {
    platform::testing::runBeforeListFolderHook(rootNative);
    Frame frame{std::move(root.handle), root.status.identity, {}, rootNative, rootDisplay, prefix, {}, {}, 0};
    auto listed = listedFrame(std::move(frame));
    if (!listed) return std::move(listed).error();
    stack.push_back(std::move(listed).value());
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::FolderEntry& entry = frame.entries[frame.next++];
    // Links are never followed; pipes, sockets and devices are no files to share.
    if (entry.kind != FileKind::Folder && entry.kind != FileKind::Regular) continue;
    const std::string displayName = displayForm(entry.name);
    std::string relativeName = frame.prefix + "/" + displayName;
    std::string nativePath = joinPath(frame.nativePath, entry.name);
    std::string relative = frame.relative.empty() ? entry.name : frame.relative + "/" + entry.name;
    if (entry.kind == FileKind::Folder) {
      // Every folder the walk enters keeps a path the system accepts.
      if (!platform::fitsPathLimit(nativePath)) return platform::pathTooLongError();
      if (Status open = ensureOpen(stack); !open) return std::move(open).error();
      platform::testing::runBeforeListFolderHook(nativePath);
      Frame& parent = stack.back();
      auto handle = openSubfolder(parent.handle, entry.name, entry.identity);
      if (!handle) return std::move(handle).error();
      Frame child{std::move(handle).value(),
                  entry.identity,
                  entry.name,
                  std::move(nativePath),
                  joinPath(parent.displayPath, displayName),
                  std::move(relativeName),
                  std::move(relative),
                  {},
                  0};
      auto listed = listedFrame(std::move(child));
      if (!listed) return std::move(listed).error();
      stack.push_back(std::move(listed).value());  // `frame` and `parent` are not used after this
      if (stack.size() - 1 > kMaxOpenFolders) stack[stack.size() - 1 - kMaxOpenFolders].handle.close();
      continue;
    }
    if (found.files.size() >= kMaxFiles) return textError(ErrorCode::TooLarge, texts::kFolderTooBig);
    found.files.push_back(ExpandedFile{joinPath(frame.displayPath, displayName), std::move(relativeName), entry.size});
    found.grants.push_back(Grant{std::move(nativePath), Grant::Found{rootNative, std::move(relative)}, entry.identity});
  }
  return Ok{};
}

}  // namespace

Result<std::vector<ExpandedFile>> expand_paths(AllowedPaths& allowed, const std::vector<std::string>& paths) {
  try {
    Found found;
    for (const std::string& path : paths) {
      std::optional<Grant> grant = allowed.find(path);
      if (!grant) return textError(ErrorCode::NotGranted, texts::kNotGranted);
      std::string label = pathLabel(path);
      // What a path the user gave names now is what this listing shows; a
      // found file must still be the one its folder's listing found.
      if (!grant->found) grant->listed.reset();
      auto opened = openGrant(*grant);
      if (!opened) return std::move(opened).error();
      switch (opened->status.kind) {
        case FileKind::Regular:
          found.files.push_back(ExpandedFile{path, std::move(label), opened->status.size});
          grant->listed = opened->status.identity;
          found.grants.push_back(std::move(*grant));
          break;
        case FileKind::Folder:
          if (Status walked = walkFolder(std::move(opened).value(), grant->native, path, label, found); !walked) {
            return std::move(walked).error();
          }
          break;
        default:
          return textError(ErrorCode::InvalidArgument, texts::kNotRegularFile);
      }
    }
    if (found.files.empty()) return textError(ErrorCode::InvalidArgument, texts::kNothingToShare);
    if (found.files.size() > kMaxFiles) return textError(ErrorCode::TooLarge, texts::kTooManyFiles);
    if (Status fits = fitsOneShare(found.files); !fits) return std::move(fits).error();
    std::vector<std::pair<std::string, Grant>> grants;
    grants.reserve(found.files.size());
    for (std::size_t i = 0; i < found.files.size(); ++i) {
      grants.emplace_back(found.files[i].path, std::move(found.grants[i]));
    }
    if (Status granted = allowed.grantAll(grants); !granted) return std::move(granted).error();
    return std::move(found.files);
  } catch (const std::bad_alloc&) {
    // Only reachable before the grants: inserting can throw too, but then the
    // process is out of memory anyway and earlier grants stand.
    return textError(ErrorCode::Internal, texts::kNotEnoughMemory);
  }
}

Result<FileContents> read_file_as_base64(const AllowedPaths& allowed, std::string_view path) {
  try {
    auto file = openGrantedFile(allowed, path);
    if (!file) return std::move(file).error();
    if (file->size > kMaxReadBytes) return textError(ErrorCode::TooLarge, texts::kFileTooLarge);
    // The file and its Base64 text are held at once.
    const std::uint64_t needed = file->size + base64EncodedLength(static_cast<std::size_t>(file->size));
    if (const auto available = platform::availableMemoryBytes(); available && needed > *available) {
      return textError(ErrorCode::TooLarge, texts::kNotEnoughMemory);
    }
    auto bytes = platform::readWholeFile(file->handle, kMaxReadBytes, std::string(texts::kFileTooLarge),
                                         std::string(texts::kNotEnoughMemory));
    if (!bytes) return std::move(bytes).error();
    FileContents contents;
    contents.name = std::move(file->name);
    contents.data = base64Encode(bytes->data.get(), bytes->size);
    return contents;
  } catch (const std::bad_alloc&) {
    return textError(ErrorCode::TooLarge, texts::kNotEnoughMemory);
  }
}

Result<std::optional<std::vector<std::string>>> pick_files(AllowedPaths& allowed, FileDialogs& dialogs) {
  auto chosen = dialogs.pickFiles();
  if (!chosen) return std::optional<std::vector<std::string>>();
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, Grant>> grants;
  paths.reserve(chosen->size());
  grants.reserve(chosen->size());
  for (std::string& native : *chosen) {
    paths.push_back(displayForm(native));
    grants.emplace_back(paths.back(), Grant{std::move(native), std::nullopt});
  }
  if (Status granted = allowed.grantAll(grants); !granted) return std::move(granted).error();
  return std::optional<std::vector<std::string>>(std::move(paths));
}

Result<std::optional<std::string>> pick_folder(AllowedPaths& allowed, FileDialogs& dialogs) {
  auto chosen = dialogs.pickFolder();
  if (!chosen) return std::optional<std::string>();
  auto path = allowed.grantNative(*chosen);
  if (!path) return std::move(path).error();
  return std::optional<std::string>(std::move(path).value());
}

}  // namespace pellvane::core
