/*
 * Reads the package name and version out of a .deb held in memory and compares them with what the
 * updater expects. checkDebianPackage calls readDebianControl, which walks the outer ar archive in
 * member order, hands the control archive to controlFromArchive for a second pass through
 * libarchive, and gets the two fields from parseDebianControl. The walk goes on to the end of the
 * package even after the control file is found, so a download cut short in its data archive is
 * refused too. Each step returns an error at the first problem, with package text passed through
 * shown before it enters a message.
 */
#include "core/update/debian_package.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>
#include <optional>

namespace pellvane::core::update {
namespace {

// Counts input bytes, not characters of the result.
constexpr std::size_t kShownMax = 64;

// Texts from the package go into a message the user reads (and into JSON):
// printable ASCII only, kept short.
std::string shown(std::string_view text) {
  // Works byte by byte, so a two-byte UTF-8 character becomes two replacement marks. A mark takes
  // three bytes, which bounds the result at 64 * 3 bytes plus three for the closing ellipsis.
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kShownMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  if (text.size() > kShownMax) out += "\xE2\x80\xA6";
  return out;
}

// Puts the common opening before a reason. The reason must come without it, or the message would
// say it twice.
Error unreadable(std::string_view why) {
  return makeError(ErrorCode::Format, "the downloaded package could not be read: " + std::string(why));
}

// Gives the bare reason, because controlFromArchive wraps parser errors in unreadable and adds the
// opening there.
Error malformed(std::string why) { return makeError(ErrorCode::Format, std::move(why)); }

// Lets every early return release the libarchive handle.
struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

std::string archiveError(archive* a) {
  // libarchive returns null when no error text was set, hence the fallback.
  const char* text = archive_error_string(a);
  return text ? shown(text) : std::string("the archive is damaged");
}

// "16 MiB", or "64 bytes" for limits below a mebibyte.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Only whole mebibytes are shortened: 1572864 bytes (1.5 MiB) is printed in bytes instead of
  // being rounded.
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The current entry's data, refused beyond `limit` bytes.
Result<std::string> readEntry(archive* a, std::uint64_t limit, std::string_view what) {
  std::string out;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return unreadable(archiveError(a));
    if (n == 0) return out;
    // Tested before appending, so the string never grows past the limit whatever size the member's
    // header claims. Data of exactly `limit` bytes passes.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return unreadable(std::string(what) + " is larger than " + sizeText(limit));
    }
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Reads an entry to its end without keeping it, so that a member cut short
// is noticed.
Status drainEntry(archive* a) {
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return unreadable(archiveError(a));
    if (n == 0) return Ok{};
  }
}

// Folds ASCII letters only and ignores the locale. Used for field names, where "package" and
// "Package" are the same field.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// dpkg-deb writes "./control"; a plain "control" means the same file.
std::string_view memberPath(std::string_view name) {
  while (name.substr(0, 2) == "./") name.remove_prefix(2);
  return name;
}

// Finds the one control file in the unpacked control member and parses it. The tar may be plain or
// compressed with gzip, xz or zstd; libarchive detects which from the data, not from the member's
// name. `tarBytes` is read in place and has to outlive the reader.
Result<DebianControl> controlFromArchive(const std::string& tarBytes) {
  Reader tar(archive_read_new());
  if (!tar) return unreadable("out of memory");
  archive_read_support_format_tar(tar.get());
  archive_read_support_filter_gzip(tar.get());
  archive_read_support_filter_xz(tar.get());
  archive_read_support_filter_zstd(tar.get());
  if (archive_read_open_memory(tar.get(), tarBytes.data(), tarBytes.size()) != ARCHIVE_OK) {
    return unreadable("its control archive: " + archiveError(tar.get()));
  }
  std::optional<std::string> text;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(tar.get(), &entry);
    // The loop ends only here or on an error. Stopping at the first control file would miss a
    // second copy and damage further on.
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return unreadable("its control archive: " + archiveError(tar.get()));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || memberPath(name) != "control") {
      if (archive_read_data_skip(tar.get()) != ARCHIVE_OK) {
        return unreadable("its control archive: " + archiveError(tar.get()));
      }
      continue;
    }
    // The package tool unpacks the archive, so a later copy would win over
    // the one read here: only one may exist.
    if (text) return unreadable("its control archive holds the control file twice");
    // A link or directory called "control" has no text of its own to read, so it gets a clear
    // refusal here.
    if (archive_entry_filetype(entry) != AE_IFREG) return unreadable("its control file is not a regular file");
    auto read = readEntry(tar.get(), kMaxControlFileSize, "its control file");
    if (!read) return std::move(read).error();
    text = std::move(*read);
  }
  if (!text) return unreadable("its control archive has no control file");
  auto control = parseDebianControl(*text);
  // Rewraps the parser's bare reason so that it reads like the other failures.
  if (!control) return unreadable(control.error().message);
  return control;
}

bool isControlArchive(std::string_view name) {
  return name == "control.tar" || name == "control.tar.gz" || name == "control.tar.xz" || name == "control.tar.zst";
}

}  // namespace

// Goes through the text line by line and keeps just two values, but checks the shape of every
// line. The flags carry what earlier lines decided: whether a field was seen, whether a blank line
// closed the paragraph, and whether the last field may continue.
Result<DebianControl> parseDebianControl(std::string_view text) {
  std::optional<std::string> package;
  std::optional<std::string> version;
  bool started = false;
  bool ended = false;
  bool singleLine = false;  // the field just read must not continue
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    if (trimmed(line).empty()) {
      // Blank lines before the first field change nothing. After a field they close the paragraph,
      // yet blank lines at the end of the text are still fine, since only a further non-blank line
      // is refused.
      ended = started;
      continue;
    }
    if (ended) return malformed("its control file holds more than one paragraph");
    if (line.front() == ' ' || line.front() == '\t') {
      if (!started) return malformed("its control file begins with a continuation line");
      // Accepting the continuation would mean comparing only part of the name or version. For
      // other fields, such as a long description, these lines are skipped.
      if (singleLine) return malformed("its control file spreads the package's name or version over several lines");
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return malformed("its control file has a line that is no field");
    started = true;
    const std::string_view field = line.substr(0, colon);
    // The line is cut at its first colon only, so "Version: 1:2.0" keeps its epoch and yields
    // "1:2.0".
    const std::string value(trimmed(line.substr(colon + 1)));
    // Cleared for each new field; otherwise a Description after Version could not have
    // continuation lines.
    singleLine = false;
    if (iequals(field, "Package")) {
      // Tests presence, not content, so an empty first Package field also counts as the first one.
      if (package) return malformed("its control file names the package twice");
      package = value;
      singleLine = true;
    } else if (iequals(field, "Version")) {
      if (version) return malformed("its control file gives the version twice");
      version = value;
      singleLine = true;
    }
  }
  if (!package) return malformed("its control file has no Package field");
  if (!version) return malformed("its control file has no Version field");
  return DebianControl{std::move(*package), std::move(*version)};
}

Result<DebianControl> readDebianControl(std::span<const std::uint8_t> deb) {
  Reader ar(archive_read_new());
  if (!ar) return unreadable("out of memory");
  archive_read_support_format_ar(ar.get());
  if (archive_read_open_memory(ar.get(), deb.data(), deb.size()) != ARCHIVE_OK) {
    return unreadable(archiveError(ar.get()));
  }
  // Members in the order the package tool reads them; names starting with
  // "_" may come between the first three and are skipped, as it skips them.
  enum class Next { Format, Control, Data, Rest } next = Next::Format;
  // Filled on leaving the Control state, so it has a value whenever Data or Rest is reached.
  std::optional<DebianControl> control;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(ar.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return unreadable(archiveError(ar.get()));
    const char* raw = archive_entry_pathname(entry);
    // A member without a name is treated as an empty name, which fails the name checks below.
    const std::string_view name = raw ? raw : "";
    if (next == Next::Format) {
      if (name != "debian-binary") return unreadable("it is not a Debian package");
      auto format = readEntry(ar.get(), 64, "its format member");
      if (!format) return std::move(format).error();
      // Any minor version of format 2 is accepted: "2.0\n" passes, while "3.0\n" is refused and
      // shown as "3.0".
      if (format->rfind("2.", 0) != 0) {
        std::string_view stated(*format);
        if (!stated.empty() && stated.back() == '\n') stated.remove_suffix(1);
        return unreadable("its format is \"" + shown(stated) + "\", not 2.0");
      }
      // back() is valid here because the test above guarantees at least the two characters "2.".
      if (format->back() != '\n') return unreadable("its format member does not end in a line feed");
      next = Next::Control;
      continue;
    }
    // Applies only after the format member, which has to come first. Once the data archive was
    // seen the test is not needed, as all further members are drained anyway.
    if (next != Next::Rest && !name.empty() && name.front() == '_') {
      if (auto ok = drainEntry(ar.get()); !ok) return ok.error();
      continue;
    }
    if (next == Next::Control) {
      if (!isControlArchive(name)) return unreadable("it has no control archive");
      // Held in memory whole, because the tar inside is opened as an archive of its own. The size
      // limit therefore bounds this copy.
      auto tar = readEntry(ar.get(), kMaxControlArchiveSize, "its control archive");
      if (!tar) return std::move(tar).error();
      auto read = controlFromArchive(*tar);
      if (!read) return std::move(read).error();
      control = std::move(*read);
      next = Next::Data;
      continue;
    }
    if (next == Next::Data) {
      if (name.rfind("data.tar", 0) != 0) return unreadable("it has no data archive");
      // No `continue` here: the data archive goes on to the drain below, which reads it through to
      // find a cut-off end.
      next = Next::Rest;
    }
    if (auto ok = drainEntry(ar.get()); !ok) return ok.error();
  }
  // The archive ended, and the state names the member still awaited. A package that stops after
  // its control archive is in state Data and is reported as having no data archive.
  switch (next) {
    case Next::Format:
      return unreadable("it is not a Debian package");
    case Next::Control:
      return unreadable("it has no control archive");
    case Next::Data:
      return unreadable("it has no data archive");
    case Next::Rest:
      break;
  }
  return *control;
}

// A package that cannot be read gives a Format error, one that is readable but not the expected
// one gives Verification.
Status checkDebianPackage(std::span<const std::uint8_t> deb, std::string_view announcedVersion) {
  auto control = readDebianControl(deb);
  if (!control) return std::move(control).error();
  if (control->package != kDebianPackageName) {
    return makeError(ErrorCode::Verification, "the downloaded package is named \"" + shown(control->package) +
                                                  "\" instead of \"" + std::string(kDebianPackageName) + "\"");
  }
  // Compares the text exactly, without Debian's version ordering: "1.2.0-1" does not match an
  // announced "1.2.0".
  if (control->version != announcedVersion) {
    return makeError(ErrorCode::Verification, "the downloaded package has version " + shown(control->version) +
                                                  " but the update endpoint announced version " +
                                                  shown(announcedVersion));
  }
  return Ok{};
}

}  // namespace pellvane::core::update
