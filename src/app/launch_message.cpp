/*
 * Writes a launch as one length-prefixed frame and reads it back strictly. A receiver passes the
 * first bytes to frameLength to learn how much to wait for, then the complete frame to decode,
 * which calls frameLength again and so repeats the magic and limit checks itself. Failures are
 * Format errors, except a frame over the limit, which is TooLarge.
 */
#include "app/launch_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtEndian>

#include <cstring>
#include <string>

namespace pellvane::app {

using namespace Qt::StringLiterals;

namespace {

using core::ErrorCode;
using core::makeError;

constexpr qsizetype kMagicBytes = 4;

core::Error malformed(std::string what) {
  return makeError(ErrorCode::Format, "malformed launch message: " + std::move(what));
}

}  // namespace

QByteArray LaunchMessage::encode() const {
  QJsonObject object;
  object.insert(u"args"_s, QJsonArray::fromStringList(arguments));
  object.insert(u"cwd"_s, workingDirectory);
  const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);

  // The explicit size keeps the terminating null of kMagic out of the frame.
  QByteArray frame(kMagic, kMagicBytes);
  char length[4];
  qToBigEndian(static_cast<quint32>(body.size()), length);
  frame.append(length, sizeof length);
  frame.append(body);
  return frame;
}

core::Result<qint64> LaunchMessage::frameLength(QByteArrayView header, qint64 maxFrameBytes) {
  if (header.size() < kHeaderBytes) return malformed("short header");
  if (std::memcmp(header.data(), kMagic, kMagicBytes) != 0) return malformed("unknown format or version");
  // The length field leaves out the header: a body of 20 bytes announces 20 and gives a total of
  // 28.
  const qint64 total = kHeaderBytes + qFromBigEndian<quint32>(header.data() + kMagicBytes);
  if (total > maxFrameBytes) {
    return makeError(ErrorCode::TooLarge, "launch message of " + std::to_string(total) + " bytes exceeds the limit");
  }
  return total;
}

core::Result<LaunchMessage> LaunchMessage::decode(QByteArrayView frame, qint64 maxFrameBytes) {
  auto total = frameLength(frame, maxFrameBytes);
  if (!total) return std::move(total).error();
  // Refuses a truncated frame as well as one with trailing bytes.
  if (frame.size() != *total) return malformed("length does not match");

  const QByteArrayView body = frame.sliced(kHeaderBytes);
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return malformed("not a JSON object");

  const QJsonObject object = document.object();
  // Exactly two members, both found by name below, leaves no room for an unknown key; a missing
  // one reads as undefined and fails the type check.
  if (object.size() != 2) return malformed("unexpected members");
  const QJsonValue args = object.value(u"args"_s);
  const QJsonValue cwd = object.value(u"cwd"_s);
  if (!args.isArray() || !cwd.isString()) return malformed("args must be an array and cwd a text");

  LaunchMessage message;
  const QJsonArray list = args.toArray();
  if (list.isEmpty()) return malformed("no program path");
  message.arguments.reserve(list.size());
  for (const QJsonValue& element : list) {
    if (!element.isString()) return malformed("an argument is not a text");
    message.arguments.append(element.toString());
  }
  message.workingDirectory = cwd.toString();
  return message;
}

}  // namespace pellvane::app
