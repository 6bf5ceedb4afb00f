/*
 * Appends bencode to a buffer while a stack of open containers tracks what may come next. Values
 * first pass valueAllowed, which uses up the pending key of an enclosing dictionary; a value
 * finished with the stack empty completes the top level. The first misuse is stored and stops
 * later calls from writing, so callers can write without checking and learn of the failure from
 * take.
 */
#include "core/torrent/bencode_writer.h"

#include <utility>

namespace pellvane::core::torrent {

void BencodeWriter::misuse(std::string_view what) {
  if (misuse_.empty()) misuse_ = std::string("bencode: ") + std::string(what);
}

bool BencodeWriter::valueAllowed() {
  if (!misuse_.empty()) return false;
  if (open_.empty()) {
    if (topLevelDone_) {
      misuse("a second top-level value");
      return false;
    }
    return true;
  }
  Level& level = open_.back();
  if (level.dictionary) {
    if (!level.keyPending) {
      misuse("a dictionary value without its key");
      return false;
    }
    // A list or dictionary used as a value spends the key here too, when it begins, so the parent
    // is ready for its next key once the child closes.
    level.keyPending = false;
  }
  return true;
}

void BencodeWriter::integer(std::int64_t value) {
  if (!valueAllowed()) return;
  out_ += 'i';
  out_ += std::to_string(value);
  out_ += 'e';
  if (open_.empty()) topLevelDone_ = true;
}

void BencodeWriter::bytes(std::string_view value) {
  if (!valueAllowed()) return;
  // The prefix counts bytes, not characters: "spam" becomes 4:spam.
  out_ += std::to_string(value.size());
  out_ += ':';
  out_.append(value);
  if (open_.empty()) topLevelDone_ = true;
}

void BencodeWriter::encoded(std::string_view value) {
  if (value.empty()) return misuse("an empty encoded value");
  if (!valueAllowed()) return;
  out_.append(value);
  if (open_.empty()) topLevelDone_ = true;
}

void BencodeWriter::beginList() {
  if (!valueAllowed()) return;
  out_ += 'l';
  open_.push_back(Level{});
}

void BencodeWriter::beginDictionary() {
  if (!valueAllowed()) return;
  out_ += 'd';
  open_.push_back(Level{true, false, false, {}});
}

void BencodeWriter::key(std::string_view name) {
  if (!misuse_.empty()) return;
  if (open_.empty() || !open_.back().dictionary) return misuse("a key outside a dictionary");
  Level& level = open_.back();
  if (level.keyPending) return misuse("two keys in a row");
  // std::string compares bytes as unsigned, the order BEP 3 asks for.
  if (level.anyKey && !(level.lastKey < name)) return misuse("dictionary keys out of order");
  level.keyPending = true;
  level.anyKey = true;
  level.lastKey.assign(name);
  out_ += std::to_string(name.size());
  out_ += ':';
  out_.append(name);
}

void BencodeWriter::end() {
  if (!misuse_.empty()) return;
  if (open_.empty()) return misuse("end() with nothing open");
  if (open_.back().keyPending) return misuse("a key without its value");
  open_.pop_back();
  out_ += 'e';
  // An outermost container counts as the finished top-level value only when it closes, which is
  // why beginList and beginDictionary leave the flag alone.
  if (open_.empty()) topLevelDone_ = true;
}

Result<std::string> BencodeWriter::take() && {
  if (!misuse_.empty()) return makeError(ErrorCode::Internal, misuse_);
  if (!open_.empty()) return makeError(ErrorCode::Internal, "bencode: a list or dictionary left open");
  if (!topLevelDone_) return makeError(ErrorCode::Internal, "bencode: nothing written");
  return std::move(out_);
}

}  // namespace pellvane::core::torrent
