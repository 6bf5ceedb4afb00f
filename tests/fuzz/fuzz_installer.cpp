// A verified download whose contents are hostile: what kind of installer it
// is, the installer inside a zip, and the control file of a Debian package.
// The first byte chooses the family the running system installs and the
// package kind; the rest is the download. Anything accepted must be what it
// claims to be; nothing may crash, hang or unpack beyond the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/update/debian_package.h"
#include "core/update/installer_identification.h"

namespace {

using namespace pellvane::core::update;

void require(bool condition) {
  if (!condition) std::abort();
}

bool matches(const Installer& installer) {
  switch (installer.kind) {
    case InstallerKind::SetupExecutable:
      return installer.extension == ".exe" && looksLikeSetupExecutable(installer.bytes);
    case InstallerKind::InstallerPackage:
      return installer.extension == ".msi" && looksLikeInstallerPackage(installer.bytes);
    case InstallerKind::DebianPackage:
      return installer.extension == ".deb" && looksLikeDebianPackage(installer.bytes);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const InstallerFamily family = (choice & 1) != 0 ? InstallerFamily::Windows : InstallerFamily::Debian;
  const std::string_view kind = (choice & 2) != 0 ? "nsis" : "msi";

  const auto installer = identifyInstaller(bytes, family, kind);
  if (installer) {
    require(matches(*installer));
    require(installer->bytes.size() <= kMaxUnpackedInstallerSize);
    require((family == InstallerFamily::Debian) == (installer->kind == InstallerKind::DebianPackage));
  } else {
    require(!installer.error().message.empty());
  }

  // A Debian package, bare or taken from the archive, is read for its name and version.
  const std::vector<std::uint8_t>& deb =
      installer && installer->kind == InstallerKind::DebianPackage ? installer->bytes : bytes;
  const auto control = readDebianControl(deb);
  if (control) {
    require(control->package.find('\n') == std::string_view::npos);
    require(control->version.find('\n') == std::string_view::npos);
  }
  (void)checkDebianPackage(deb, "1.2.3");
  return 0;
}
