#include "shell/sharing/share_operations.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <openssl/crypto.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/command_dispatcher.h"
#include "core/files/allowed_paths.h"
#include "core/torrent/info_dictionary.h"
#include "core/torrent/page_names.h"
#include "core/torrent/password_package.h"
#include "core/torrent/share_files.h"
#include "core/torrent/torrent_builder.h"
#include "shell/bridge/operation_handlers.h"
#include "shell/gui/shell_window.h"
#include "shell/sharing/share_answer.h"
#include "shell/sharing/share_registry.h"
#include "shell/sharing/sharing_log.h"

namespace pellvane::shell {

namespace {

using Json = nlohmann::ordered_json;
using core::torrent::BuildProgress;
using core::torrent::BuiltShare;
using core::torrent::ShareFile;

constexpr std::string_view kBuild = "share_build";
constexpr std::string_view kRelease = "share_release";
// Progress at most this often, plus one at the end of each file.
constexpr std::chrono::milliseconds kProgressInterval{100};
// Two shares may be read at once (two windows); each build hashes on its own threads.
constexpr int kBuilders = 2;

// A password the page sent, wiped when it goes.
class Password {
 public:
  explicit Password(std::string text) : text_(std::move(text)) {}
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  ~Password() { OPENSSL_cleanse(text_.data(), text_.size()); }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct BuildRequest {
  std::vector<ShareFile> files;
  std::shared_ptr<const Password> password;  // null: a plain share
};

// The request as expand_paths listed the files; null after rejecting the call.
std::optional<BuildRequest> parseBuildRequest(const Json& args, const BridgeReply& reply) {
  const Json* files = args.is_object() && args.contains("files") ? &args["files"] : nullptr;
  if (files == nullptr || !files->is_array()) {
    reply.reject(core::invalidArgs("files", kBuild, "expected an array of { path, name }").message);
    return std::nullopt;
  }
  BuildRequest request;
  std::vector<std::string> names;
  for (const Json& file : *files) {
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string() || !file.contains("name") ||
        !file["name"].is_string()) {
      reply.reject(core::invalidArgs("files", kBuild, "expected an array of { path, name }").message);
      return std::nullopt;
    }
    request.files.push_back(ShareFile{file["path"].get<std::string>(), {}});
    names.push_back(file["name"].get<std::string>());
  }
  names = core::torrent::pageFileNames(names);
  for (std::size_t i = 0; i < names.size(); ++i) request.files[i].name = std::move(names[i]);

  if (args.contains("password") && !args["password"].is_null()) {
    if (!args["password"].is_string()) {
      reply.reject(core::invalidArgs("password", kBuild, "expected a string").message);
      return std::nullopt;
    }
    const std::string& text = args["password"].get_ref<const std::string&>();
    if (!text.empty()) request.password = std::make_shared<const Password>(text);
  }
  return request;
}

// Turns the builder's reports (one per block and file) into at most ~10
// messages a second plus one at each file's end.
class ProgressThrottle {
 public:
  [[nodiscard]] bool due(const BuildProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const bool fileEnded = progress.filesDone != lastSent_.filesDone;
    const bool finished = progress.bytesDone == progress.bytesTotal && progress.filesDone == progress.fileCount;
    if (sentAny_ && progress == lastSent_) return false;
    if (sentAny_ && !fileEnded && !finished && now - lastTime_ < kProgressInterval) return false;
    sentAny_ = true;
    lastSent_ = progress;
    lastTime_ = now;
    return true;
  }

 private:
  bool sentAny_ = false;
  BuildProgress lastSent_;
  std::chrono::steady_clock::time_point lastTime_;
};

core::Result<BuiltShare> build(const core::AllowedPaths& allowed, const BuildRequest& request,
                               core::torrent::BuildOptions options) {
  auto opener = std::make_shared<const core::torrent::GrantedFileOpener>(allowed);
  if (request.password) {
    // The core wipes its copy once the key is derived; ours goes with the request.
    return core::torrent::buildPasswordPackage(std::move(opener), request.files, std::string(request.password->text()),
                                               options);
  }
  std::vector<std::string> names;
  for (const ShareFile& file : request.files) names.push_back(file.name);
  options.name = core::torrent::seedNameOption(names, false);
  return core::torrent::buildTorrent(std::move(opener), request.files, options);
}

core::Result<std::string> torrentFileOf(const core::torrent::TorrentMetadata& torrent,
                                        const std::vector<std::string>& announceUrls) {
  core::torrent::TorrentFileFields fields;
  fields.announceUrls = announceUrls;
  fields.creationDate = static_cast<std::int64_t>(std::time(nullptr));
  return core::torrent::encodeTorrentFile(torrent.info, fields);
}

class ShareBuilds {
 public:
  ShareBuilds(const core::AllowedPaths& allowed, ShareRegistry& shares, std::vector<std::string> announceUrls)
      : allowed_(allowed), shares_(shares), announceUrls_(std::move(announceUrls)) {
    pool_.setMaxThreadCount(kBuilders);
  }
  ~ShareBuilds() {
    for (std::stop_source& stop : running_) stop.request_stop();
    // A build still running reads through the registry of granted paths and posts to `home_`.
    pool_.waitForDone();
  }
  ShareBuilds(const ShareBuilds&) = delete;
  ShareBuilds& operator=(const ShareBuilds&) = delete;

  void start(ShellWindow& window, BuildRequest request, BridgeReply reply) {
    const int id = nextId_++;
    std::stop_source stop;
    running_.insert(id, stop);
    // The window going (its page with it) cancels the read.
    const QMetaObject::Connection cancel =
        QObject::connect(&window, &QObject::destroyed, &home_, [stop]() mutable { stop.request_stop(); });
    pool_.start([this, id, owner = QPointer<ShellWindow>(&window), cancel, stop, request = std::move(request),
                 reply = std::move(reply)]() mutable {
      // A password share reads, encrypts and hashes in one pass: the page says
      // "Reading files… i/n" while files go by, then "Encrypting…" once all are
      // read and the package is being finished.
      const bool passwordShare = request.password != nullptr;
      core::torrent::BuildOptions options;
      options.stop = stop.get_token();
      ProgressThrottle throttle;
      options.onProgress = [&](const BuildProgress& progress) {
        if (!throttle.due(progress)) return;
        QMetaObject::invokeMethod(
            &home_,
            [reply, message = progressMessage(progress, passwordShare && progress.filesDone >= progress.fileCount)] {
              reply.message(message);
            },
            Qt::QueuedConnection);
      };
      auto built = std::make_shared<core::Result<BuiltShare>>(build(allowed_, request, std::move(options)));
      request.password.reset();
      std::string torrentFile;
      if (*built) {
        auto encoded = torrentFileOf((*built)->torrent, announceUrls_);
        if (encoded) {
          torrentFile = std::move(encoded).value();
        } else {
          *built = std::move(encoded).error();
        }
      }
      // The registry and the reply belong to the user-interface thread: finish there.
      QMetaObject::invokeMethod(
          &home_,
          [this, id, owner, cancel, reply = std::move(reply), built = std::move(built),
           torrentFile = std::move(torrentFile)]() {
            QObject::disconnect(cancel);
            running_.remove(id);
            if (!*built) {
              qCInfo(lcSharing).noquote() << "a build ended:" << QString::fromStdString(built->error().message);
              reply.reject(built->error().message);
              return;
            }
            // A window that went meanwhile has no page to seed it.
            if (!owner) return;
            BuiltShare& share = built->value();
            const QString token = shares_.add(*owner, std::move(share.server));
            reply.resolve(shareAnswer(token, share.torrent, torrentFile));
          },
          Qt::QueuedConnection);
    });
  }

 private:
  const core::AllowedPaths& allowed_;
  ShareRegistry& shares_;
  const std::vector<std::string> announceUrls_;
  QObject home_;  // created on, and so delivering to, the registering thread
  QHash<int, std::stop_source> running_;
  int nextId_ = 0;
  QThreadPool pool_;
};

}  // namespace

void registerShareOperations(OperationHandlers& operations, const core::AllowedPaths& allowed, ShareRegistry& shares,
                             std::vector<std::string> announceUrls) {
  auto builds = std::make_shared<ShareBuilds>(allowed, shares, std::move(announceUrls));
  operations.add(kBuild, [builds](const CallContext& context, const Json& args, BridgeReply reply) {
    std::optional<BuildRequest> request = parseBuildRequest(args, reply);
    if (!request) return;
    // No window, no page to answer or to seed.
    if (!context.window) return;
    builds->start(*context.window, std::move(*request), std::move(reply));
  });
  operations.add(kRelease, [&shares](const CallContext& context, const Json& args, BridgeReply reply) {
    if (!args.is_object() || !args.contains("token") || !args["token"].is_string()) {
      reply.reject(core::invalidArgs("token", kRelease, "expected a string").message);
      return;
    }
    // Only the window that built a share ends it; any other token changes nothing.
    const QString token = QString::fromStdString(args["token"].get<std::string>());
    if (context.window && shares.ownedBy(token, *context.window)) shares.release(token);
    reply.resolve(nullptr);
  });
}

}  // namespace pellvane::shell
