/*
 * Decides which kind of installer a download is and returns its bytes with the matching kind and
 * extension. identifyInstaller looks for a zip first and hands it to extractFromZip, which chooses
 * an entry by extension, checks its stated sizes, unpacks it and then tests the content; other
 * downloads are matched by their leading bytes directly. Both ways use the same looksLike
 * functions, and the installer family limits which kinds can come out.
 */
#include "core/update/installer_identification.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace pellvane::core::update {
namespace {

constexpr std::array<std::uint8_t, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::string_view kArMagic = "!<arch>\n";
// Small entries skip the ratio test, since they may compress very well and cost little memory.
constexpr std::uint64_t kRatioCheckedAbove = 1024 * 1024;

Error invalidFormat() { return makeError(ErrorCode::Format, kInvalidBinaryFormat); }

// The length is compared first, so the bytes are not read past their end. The cast matters where
// char is signed and a prefix byte is above 0x7F.
bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// std::tolower is undefined for negative values other than EOF, so each char goes through unsigned
// char.
bool endsWithNoCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

struct Wanted {
  std::string_view extension;
  InstallerKind kind;
};

// The order is the preference: the caller searches the whole archive for the first kind before it
// considers the second.
std::vector<Wanted> wantedInArchive(InstallerFamily family, std::string_view packageKind) {
  if (family == InstallerFamily::Debian) return {{".deb", InstallerKind::DebianPackage}};
  const Wanted msi{".msi", InstallerKind::InstallerPackage};
  const Wanted exe{".exe", InstallerKind::SetupExecutable};
  if (packageKind == "nsis") return {exe, msi};
  return {msi, exe};
}

// Holds an entry that was chosen by its extension to the content that extension promises.
bool matchesKind(std::span<const std::uint8_t> bytes, InstallerKind kind) {
  switch (kind) {
    case InstallerKind::SetupExecutable:
      return looksLikeSetupExecutable(bytes);
    case InstallerKind::InstallerPackage:
      return looksLikeInstallerPackage(bytes);
    case InstallerKind::DebianPackage:
      return looksLikeDebianPackage(bytes);
  }
  return false;
}

// zip_discard closes the archive without writing anything back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Error unreadable(const std::string& why) {
  return makeError(ErrorCode::Format, "the update archive could not be read: " + why);
}

// Only the chosen entry is unpacked, into memory; entry names are never used
// as paths, so no name in the archive can reach the file system.
Result<Installer> extractFromZip(std::span<const std::uint8_t> bytes, InstallerFamily family,
                                 std::string_view packageKind) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from `bytes` itself and does not free
  // it, so the data must stay alive while the archive is open.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return unreadable(why);
  }
  // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening. On success the archive
  // owns the source.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // A failed open leaves the source with the caller, so it is freed here and only here.
    zip_source_free(source);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return unreadable(why);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::optional<zip_uint64_t> chosen;
  Wanted chosenKind{};
  bool another = false;
  // One pass per kind. With "nsis" and the entries a.msi, b.exe, the first pass takes b.exe and
  // the .msi pass never runs, although a.msi comes first in the archive.
  for (const Wanted& wanted : wantedInArchive(family, packageKind)) {
    for (zip_int64_t i = 0; i < count && !another; ++i) {
      const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!name) continue;
      const std::string_view view(name);
      // Names ending in a slash are directories, so a folder "x.deb/" is not taken for a package.
      if (view.empty() || view.back() == '/') continue;
      if (!endsWithNoCase(view, wanted.extension)) continue;
      // Reached a second time only for Debian; the second match ends the search and leads to the
      // refusal below.
      if (chosen) {
        another = true;
      } else {
        chosen = static_cast<zip_uint64_t>(i);
        chosenKind = wanted;
      }
      // Windows takes the first installer of the kind it prefers.
      if (family == InstallerFamily::Windows) break;
    }
    if (chosen) break;
  }
  if (!chosen) return makeError(ErrorCode::NotFound, kBinaryNotInArchive);
  if (another) return makeError(ErrorCode::Format, kSeveralDebianPackagesInArchive);

  zip_stat_t st;
  zip_stat_init(&st);
  // Both sizes have to be known, as the limits below are computed from them.
  if (zip_stat_index(archive.get(), *chosen, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      !(st.valid & ZIP_STAT_COMP_SIZE)) {
    return unreadable(zip_strerror(archive.get()));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return makeError(ErrorCode::Format, "the installer in the update archive is encrypted");
  }
  // Has to come before the resize below, which allocates as much as the archive states.
  if (st.size > kMaxUnpackedInstallerSize) {
    return makeError(ErrorCode::TooLarge, "the installer in the update archive would unpack to more than 512 MiB");
  }
  // The zero test also guards the division. The quotient is rounded down, so 100 MiB stored in 1
  // MiB gives 100 and passes, while 101 MiB gives 101 and is refused.
  if (st.size > kRatioCheckedAbove && (st.comp_size == 0 || st.size / st.comp_size > kMaxCompressionRatio)) {
    return makeError(ErrorCode::TooLarge,
                     "the installer in the update archive is compressed far beyond any real installer");
  }

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), *chosen, 0));
  if (!file) return unreadable(zip_strerror(archive.get()));
  Installer installer;
  installer.kind = chosenKind.kind;
  installer.extension = std::string(chosenKind.extension);
  installer.bytes.resize(static_cast<std::size_t>(st.size));
  std::size_t filled = 0;
  // zip_fread may return less than asked for, so reading goes on until the buffer is full or the
  // data ends.
  while (filled < installer.bytes.size()) {
    const zip_int64_t n = zip_fread(file.get(), installer.bytes.data() + filled, installer.bytes.size() - filled);
    if (n < 0) return unreadable(zip_file_strerror(file.get()));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // The size in the directory must be the true size; the last read also runs
  // the checksum test.
  std::uint8_t extra = 0;
  const zip_int64_t tail = zip_fread(file.get(), &extra, 1);
  if (tail < 0) return unreadable(zip_file_strerror(file.get()));
  // A short fill means the entry holds less than stated; a tail of 1 means it holds more.
  if (filled != installer.bytes.size() || tail != 0) return unreadable("the entry's size does not match its data");

  // A text file renamed to setup.exe gets this far and is refused here.
  if (!matchesKind(installer.bytes, installer.kind)) return invalidFormat();
  return installer;
}

}  // namespace

// rfind with position 0 tests the prefix only. The hyphen counts: plain "windows" falls to Debian.
InstallerFamily installerFamilyFor(std::string_view target) {
  return target.rfind("windows-", 0) == 0 ? InstallerFamily::Windows : InstallerFamily::Debian;
}

// "PK" alone is not enough; the next two bytes must form one of three pairs.
bool looksLikeZip(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return false;
  return (bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6) || (bytes[2] == 7 && bytes[3] == 8);
}

bool looksLikeSetupExecutable(std::span<const std::uint8_t> bytes) { return startsWith(bytes, "MZ"); }

bool looksLikeInstallerPackage(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kCompoundFileSignature.size() &&
         std::equal(kCompoundFileSignature.begin(), kCompoundFileSignature.end(), bytes.begin());
}

bool looksLikeDebianPackage(std::span<const std::uint8_t> bytes) {
  // ar magic, then the first member's 60-byte header: name field (16 bytes,
  // "debian-binary" padded with spaces, GNU style may add "/"), and "`\n" at its end.
  constexpr std::size_t kHeader = 60;
  // Needs at least 8 + 60 = 68 bytes, which makes the fixed header offsets below valid.
  if (!startsWith(bytes, kArMagic) || bytes.size() < kArMagic.size() + kHeader) return false;
  const auto header = bytes.subspan(kArMagic.size(), kHeader);
  std::string name(header.begin(), header.begin() + 16);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Runs after the padding is gone, so "debian-binary/" followed by two spaces also becomes
  // "debian-binary".
  if (!name.empty() && name.back() == '/') name.pop_back();
  return name == "debian-binary" && header[58] == '`' && header[59] == '\n';
}

// `packageKind` matters only for a zip. A bare installer has to fit the family, so a setup
// executable offered to a Debian system is an invalid format.
Result<Installer> identifyInstaller(std::vector<std::uint8_t> bytes, InstallerFamily family,
                                    std::string_view packageKind) {
  if (looksLikeZip(bytes)) return extractFromZip(bytes, family, packageKind);
  Installer installer;
  if (family == InstallerFamily::Windows && looksLikeSetupExecutable(bytes)) {
    installer.kind = InstallerKind::SetupExecutable;
    installer.extension = ".exe";
  } else if (family == InstallerFamily::Windows && looksLikeInstallerPackage(bytes)) {
    installer.kind = InstallerKind::InstallerPackage;
    installer.extension = ".msi";
  } else if (family == InstallerFamily::Debian && looksLikeDebianPackage(bytes)) {
    installer.kind = InstallerKind::DebianPackage;
    installer.extension = ".deb";
  } else {
    return invalidFormat();
  }
  // Moved only now, because the checks above still read the bytes.
  installer.bytes = std::move(bytes);
  return installer;
}

}  // namespace pellvane::core::update
