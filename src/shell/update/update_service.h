#pragma once
// The update facility: the check, the download with its progress messages,
// verification against the compiled-in key and of the package's own name and
// version on a worker thread, and the hand-over to the install helper, which
// installs only the verified bytes. A pending update belongs to the
// window whose page asked for it and goes away with that window.

#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/update/pending_update.h"
#include "core/util/result.h"
#include "shell/bridge/bridge_reply.h"
#include "shell/bridge/operation_handlers.h"
#include "shell/update/update_build_config.h"

namespace pellvane::shell {

class UpdateTransfer;
class UpdateTransport;

class UpdateService : public QObject {
  Q_OBJECT

 public:
  static constexpr std::uint64_t kMaxManifestSize = 1024 * 1024;
  static constexpr std::uint64_t kMaxDownloadSize = 512ull * 1024 * 1024;

  explicit UpdateService(UpdateBuildConfig config, QObject* parent = nullptr);
  ~UpdateService() override;

  // Answers the pending-update record, or null when no newer release is out.
  void check(const CallContext& context, BridgeReply reply);
  // Streams "Started", "Progress"…, "Finished", then verifies and installs;
  // answers null once the package tool has installed the update.
  void downloadAndInstall(const CallContext& context, std::uint64_t rid, BridgeReply reply);
  // The download alone, kept for install(); answers { bytesRid }.
  void download(const CallContext& context, std::uint64_t rid, BridgeReply reply);
  void install(const CallContext& context, std::uint64_t rid, std::uint64_t bytesRid, BridgeReply reply);

 private:
  using Bytes = std::vector<std::uint8_t>;

  // A verified installer written out, with the SHA-256 of its bytes.
  struct Written {
    std::filesystem::path file;
    std::string sha256;
    std::filesystem::path signature;  // its minisign signature file
  };
  [[nodiscard]] static core::Result<Written> writeSignatureBeside(std::filesystem::path package,
                                                                  std::string_view signatureBase64, std::string sha256);

  struct Pending {
    const QObject* owner = nullptr;
    core::update::PendingUpdate update;
    std::optional<BridgeReply> call;  // the download or install in progress
    UpdateTransfer* transfer = nullptr;
    std::optional<std::pair<std::uint64_t, Bytes>> downloaded;
  };

  // The caller's pending update, now idle and bound to `reply`; or the call
  // is refused and nullptr returned.
  Pending* claim(const CallContext& context, std::uint64_t rid, BridgeReply& reply);
  void watch(QObject* window);
  void forget(const QObject* window);
  void message(std::uint64_t rid, const nlohmann::json& message);
  void fetch(std::uint64_t rid, std::function<void(core::Result<Bytes>)> done);
  void verifyAndInstall(std::uint64_t rid, Bytes bytes);
  void runInstaller(std::uint64_t rid, core::Result<Written> written);
  void finish(std::uint64_t rid, core::Result<nlohmann::ordered_json> outcome);

  UpdateBuildConfig config_;
  UpdateTransport* transport_;
  QThreadPool workers_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t nextId_ = 1;
  QSet<const QObject*> watched_;
};

}  // namespace pellvane::shell
