/*
 * Builds and parses the frame that carries a launch between processes. encode() writes the body
 * first, since the header needs its length. On the receiving side frameLength() needs the header
 * alone, so a caller can tell how many bytes to wait for, and decode() runs the same check again
 * before it picks the binary or the JSON parser by the magic. Both parsers stop at the first
 * deviation and return an error, never a partly filled message.
 */
#include "shell/instance/launch_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

using core::ErrorCode;
using core::makeError;

constexpr qsizetype kMagicBytes = 4;
constexpr qsizetype kCountBytes = 4;

core::Error malformed(std::string what) {
  return makeError(ErrorCode::Format, "malformed launch message: " + std::move(what));
}

void appendCount(QByteArray& out, std::size_t value) {
  char bytes[kCountBytes];
  qToBigEndian(static_cast<quint32>(value), bytes);
  out.append(bytes, kCountBytes);
}

void appendBytes(QByteArray& out, std::string_view bytes) {
  appendCount(out, bytes.size());
  out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Reads the binary body front to back; every read is bounds-checked.
class Reader {
 public:
  explicit Reader(QByteArrayView body) : body_(body) {}

  [[nodiscard]] bool count(quint32& value) {
    if (body_.size() - pos_ < kCountBytes) return false;
    value = qFromBigEndian<quint32>(body_.data() + pos_);
    pos_ += kCountBytes;
    return true;
  }
  [[nodiscard]] bool bytes(std::string& value) {
    quint32 length = 0;
    // The length is checked against what is left before anything is copied: with 3 bytes left, a
    // length of 5 fails. A failed read may already have moved past the length field, so the caller
    // must give up on the body.
    if (!count(length) || body_.size() - pos_ < static_cast<qint64>(length)) return false;
    value.assign(body_.data() + pos_, length);
    pos_ += length;
    return true;
  }
  [[nodiscard]] bool atEnd() const { return pos_ == body_.size(); }
  [[nodiscard]] qsizetype remaining() const { return body_.size() - pos_; }

 private:
  QByteArrayView body_;
  qsizetype pos_ = 0;
};

bool holdsNul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

core::Result<LaunchMessage> decodeBytes(QByteArrayView body) {
  Reader reader(body);
  quint32 count = 0;
  if (!reader.count(count)) return malformed("short body");
  if (count == 0) return malformed("no program path");
  // Each argument takes at least its length field: a count beyond that is a lie.
  if (count > reader.remaining() / kCountBytes) return malformed("argument count beyond the body");
  LaunchMessage message;
  // Sized only after the check above, which bounds the allocation by the body: 16 bytes after the
  // count allow at most 4 arguments.
  message.arguments.resize(count);
  for (std::string& argument : message.arguments) {
    if (!reader.bytes(argument)) return malformed("an argument runs past the body");
    if (holdsNul(argument)) return malformed("an argument holds a NUL byte");
  }
  if (!reader.bytes(message.workingDirectory)) return malformed("no working directory");
  if (holdsNul(message.workingDirectory)) return malformed("the working directory holds a NUL byte");
  if (!reader.atEnd()) return malformed("unexpected bytes after the working directory");
  return message;
}

core::Result<LaunchMessage> decodeText(QByteArrayView body) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return malformed("not a JSON object");

  const QJsonObject object = document.object();
  // Exactly two members, and both looked up by name below: a missing one comes back undefined and
  // fails the type check, so no unknown member gets through.
  if (object.size() != 2) return malformed("unexpected members");
  const QJsonValue args = object.value(u"args"_s);
  const QJsonValue cwd = object.value(u"cwd"_s);
  if (!args.isArray() || !cwd.isString()) return malformed("args must be an array and cwd a text");

  LaunchMessage message;
  const QJsonArray list = args.toArray();
  if (list.isEmpty()) return malformed("no program path");
  message.arguments.reserve(static_cast<std::size_t>(list.size()));
  for (const QJsonValue& element : list) {
    if (!element.isString()) return malformed("an argument is not a text");
    message.arguments.push_back(element.toString().toStdString());
    // Checked after decoding, because JSON can spell a NUL as an escape that the raw body does not
    // show.
    if (holdsNul(message.arguments.back())) return malformed("an argument holds a NUL byte");
  }
  message.workingDirectory = cwd.toString().toStdString();
  if (holdsNul(message.workingDirectory)) return malformed("the working directory holds a NUL byte");
  return message;
}

}  // namespace

QByteArray LaunchMessage::encode() const {
  QByteArray body;
  // Arguments "pv" and "x" with the directory "/" give 4 + (4 + 2) + (4 + 1) + (4 + 1) = 20 body
  // bytes, a frame of 28.
  appendCount(body, arguments.size());
  for (const std::string& argument : arguments) appendBytes(body, argument);
  appendBytes(body, workingDirectory);

  // The explicit length leaves out the literal's terminating zero.
  QByteArray frame(kMagic, kMagicBytes);
  appendCount(frame, static_cast<std::size_t>(body.size()));
  frame.append(body);
  return frame;
}

core::Result<qint64> LaunchMessage::frameLength(QByteArrayView header, qint64 maxFrameBytes) {
  if (header.size() < kHeaderBytes) return malformed("short header");
  if (std::memcmp(header.data(), kMagic, kMagicBytes) != 0 &&
      std::memcmp(header.data(), kTextMagic, kMagicBytes) != 0) {
    return malformed("unknown format or version");
  }
  const qint64 total = kHeaderBytes + qFromBigEndian<quint32>(header.data() + kMagicBytes);
  // The limit covers the header too, so the largest body is 8 bytes shorter than maxFrameBytes.
  if (total > maxFrameBytes) {
    return makeError(ErrorCode::TooLarge, "launch message of " + std::to_string(total) + " bytes exceeds the limit");
  }
  return total;
}

core::Result<LaunchMessage> LaunchMessage::decode(QByteArrayView frame, qint64 maxFrameBytes) {
  auto total = frameLength(frame, maxFrameBytes);
  if (!total) return std::move(total).error();
  // Missing and surplus bytes are both refused; the header check has already made sure that the
  // slice below has its 8 bytes.
  if (frame.size() != *total) return malformed("length does not match");

  const QByteArrayView body = frame.sliced(kHeaderBytes);
  if (std::memcmp(frame.data(), kMagic, kMagicBytes) == 0) return decodeBytes(body);
  // frameLength() let only the two known magics through, so this one is kTextMagic.
  return decodeText(body);
}

}  // namespace pellvane::shell
