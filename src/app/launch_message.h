#pragma once
// The message a later launch sends to the running instance: a 4-byte magic
// "PVL1", a 32-bit big-endian length, then that many bytes of UTF-8 JSON
// {"args": [texts, program path first], "cwd": text}. The running instance
// answers one byte kLaunchAccepted before it handles the launch.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "core/result.h"

namespace pellvane::app {

struct LaunchMessage {
  QStringList arguments;
  QString workingDirectory;

  static constexpr char kMagic[] = "PVL1";
  static constexpr qsizetype kHeaderBytes = 8;
  static constexpr char kLaunchAccepted = 'A';

  // Header and body, ready to write.
  [[nodiscard]] QByteArray encode() const;

  // Length of the whole frame announced by `header` (its first kHeaderBytes bytes),
  // or an error when the magic is wrong or the frame exceeds maxFrameBytes.
  [[nodiscard]] static core::Result<qint64> frameLength(QByteArrayView header, qint64 maxFrameBytes);

  // Parses a complete frame; any deviation from the format is an error.
  [[nodiscard]] static core::Result<LaunchMessage> decode(QByteArrayView frame, qint64 maxFrameBytes);
};

}  // namespace pellvane::app
