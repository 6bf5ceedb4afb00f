#pragma once
// The message a later launch sends to the running instance: a 4-byte magic,
// a 32-bit big-endian body length, then the body. The running instance answers
// one byte kLaunchAccepted before it handles the launch.
//
// "PVL2" (sent): the exact bytes of the command line, so a path that is not
// UTF-8 arrives as the same file name. Body, all counts big-endian 32-bit:
//   argument count (>= 1), then per argument its length and bytes,
//   then the working directory's length and bytes.
// "PVL1" (still read, from older builds): UTF-8 JSON
//   {"args": [texts, program path first], "cwd": text}.
// A NUL byte anywhere is refused: no command line can carry one, and a path
// holding one would open a shorter name.

#include <QByteArray>
#include <QByteArrayView>

#include <string>
#include <vector>

#include "core/util/result.h"

namespace pellvane::shell {

struct LaunchMessage {
  std::vector<std::string> arguments;  // program path first, native bytes
  std::string workingDirectory;        // native bytes

  static constexpr char kMagic[] = "PVL2";
  static constexpr char kTextMagic[] = "PVL1";
  static constexpr qsizetype kHeaderBytes = 8;
  static constexpr char kLaunchAccepted = 'A';

  // Header and body, ready to write.
  [[nodiscard]] QByteArray encode() const;

  // Length of the whole frame announced by `header` (its first kHeaderBytes bytes),
  // or an error when the magic is unknown or the frame exceeds maxFrameBytes.
  [[nodiscard]] static core::Result<qint64> frameLength(QByteArrayView header, qint64 maxFrameBytes);

  // Parses a complete frame; any deviation from the format is an error.
  [[nodiscard]] static core::Result<LaunchMessage> decode(QByteArrayView frame, qint64 maxFrameBytes);
};

}  // namespace pellvane::shell
