/*
 * Keeps large texts in memory until one request collects them. park files a text under a fresh
 * random token, and take hands it out and forgets it, so a token works once. Texts nobody takes
 * leave with their owner or in a timed sweep.
 */
#include "shell/pages/large_result_store.h"

#include <sodium.h>

#include <array>

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {
// Long enough for a slow page to fetch a few hundred megabytes.
constexpr qint64 kMaxAgeMs = 10 * 60 * 1000;
}  // namespace

LargeResultStore::LargeResultStore(QObject* parent) : QObject(parent) {
  [[maybe_unused]] const int ready = sodium_init();
  sweep_.setInterval(60 * 1000);
  connect(&sweep_, &QTimer::timeout, this, &LargeResultStore::dropExpired);
}

QString LargeResultStore::pathPrefix() { return u"/.pellvane-result/"_s; }

QString LargeResultStore::park(std::string text, const QObject* owner) {
  std::array<unsigned char, 16> random{};
  randombytes_buf(random.data(), random.size());
  const QString token =
      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random.data()), random.size()).toHex());
  Entry entry{std::make_shared<const std::string>(std::move(text)), owner, {}};
  entry.age.start();
  entries_.insert(token, std::move(entry));
  // Starting an active timer again would restart its minute, so frequent parking could keep
  // putting the sweep off.
  if (!sweep_.isActive()) sweep_.start();
  return token;
}

LargeResultStore::Text LargeResultStore::take(const QString& token) {
  const auto it = entries_.find(token);
  if (it == entries_.end()) return nullptr;
  Text text = std::move(it->text);
  entries_.erase(it);
  return text;
}

void LargeResultStore::dropOwnedBy(const QObject* owner) {
  entries_.removeIf([owner](const auto& it) { return it.value().owner == owner; });
}

// A text goes at the first sweep after its ten minutes, so it may stay about a minute longer. A
// table emptied by take or dropOwnedBy stops the timer here too, at its next tick.
void LargeResultStore::dropExpired() {
  entries_.removeIf([](const auto& it) { return it.value().age.hasExpired(kMaxAgeMs); });
  if (entries_.isEmpty()) sweep_.stop();
}

}  // namespace pellvane::shell
