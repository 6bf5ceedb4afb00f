#pragma once
// An installer taken from a verified download, ready to be written out.

#include <cstdint>
#include <string>
#include <vector>

namespace pellvane::core::update {

enum class InstallerKind {
  SetupExecutable,   // Windows setup program, ".exe"
  InstallerPackage,  // Windows Installer package, ".msi"
  DebianPackage,     // ".deb"
};

struct Installer {
  InstallerKind kind = InstallerKind::SetupExecutable;
  std::string extension;  // with the dot
  std::vector<std::uint8_t> bytes;
};

}  // namespace pellvane::core::update
