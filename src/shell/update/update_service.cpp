/*
 * Takes an update from check to installation, one entry of pending_ per offered update. A check
 * stores the entry under a new id; a download or install claims it, which binds the reply and
 * keeps a second call out until finish answers. fetch collects the body in memory,
 * verifyAndInstall hands it to the worker thread, and runInstaller continues on this object's
 * thread. pending_ is touched on that thread alone, so it needs no lock; the worker gets its own
 * copies. Closing a window erases its entries, so callbacks that arrive later look their id up
 * again.
 */
#include "shell/update/update_service.h"

#include <QMetaObject>

#include <memory>
#include <string>
#include <system_error>

#include "core/update/installer_identification.h"
#include "core/update/update_check.h"
#include "core/update/update_digest.h"
#include "core/update/update_messages.h"
#include "core/update/update_signature.h"
#include "core/update/update_temp_files.h"
#include "core/util/base64.h"
#include "shell/gui/shell_window.h"
#include "shell/update/installer_launch.h"
#include "shell/update/update_transport.h"

namespace pellvane::shell {

namespace update = core::update;
using Json = nlohmann::ordered_json;

namespace {

// The limit is shown in whole MiB by integer division: 536870912 bytes reads as 512.
core::Error tooLarge(const char* what, std::uint64_t limit) {
  return core::makeError(core::ErrorCode::TooLarge, std::string(what) + " is larger than the limit of " +
                                                        std::to_string(limit / (1024 * 1024)) + " MiB");
}

// The error_code overload does not throw on a file system error, so a folder that cannot be
// removed leaves the update's outcome as it was.
void removeDirectory(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace

// The minisign signature file, for the install helper, as
// "<download>.minisig" in the written download's private folder.
core::Result<UpdateService::Written> UpdateService::writeSignatureBeside(std::filesystem::path package,
                                                                         std::string_view signatureBase64,
                                                                         std::string sha256) {
  // += extends the file name itself, "a.deb" to "a.deb.minisig"; /= would name a file below the
  // package.
  std::filesystem::path signatureFile = package;
  signatureFile += ".minisig";
  // Already read once by the verification, so it decodes.
  const auto signature = core::base64Decode(signatureBase64);
  // This error stands if decoding gave nothing; otherwise the result of the write replaces it.
  core::Status wrote = core::makeError(core::ErrorCode::Format, "the update's signature is not Base64");
  if (signature) wrote = update::writePrivateFile(signatureFile, *signature);
  if (!wrote) {
    // The caller gets only an error and no path, so the package written earlier has to go here,
    // with its folder.
    removeDirectory(package.parent_path());
    return std::move(wrote).error();
  }
  return Written{std::move(package), std::move(sha256), std::move(signatureFile)};
}

UpdateService::UpdateService(UpdateBuildConfig config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      transport_(
          new UpdateTransport(update::updaterUserAgent(config_.settings.productName, config_.settings.currentVersion),
                              config_.extraCaFile, config_.inactivityTimeout, this)) {
  // One thread means that downloads from several windows are verified one after another, not side
  // by side with all their buffers in work at once.
  workers_.setMaxThreadCount(1);
}

UpdateService::~UpdateService() {
  // A verification still running posts to this object; let it finish first.
  workers_.waitForDone();
}

void UpdateService::check(const CallContext& context, BridgeReply reply) {
  const update::UpdateSettings& settings = config_.settings;
  if (auto ok = update::checkEndpoint(settings.endpoint); !ok) {
    reply.reject(ok.error().message);
    return;
  }
  // The handlers run after check() has returned, so the status and body they share live on the
  // heap, kept by the lambdas.
  auto status = std::make_shared<int>(0);
  auto body = std::make_shared<std::string>();
  UpdateTransfer::Handlers handlers;
  handlers.response = [this, status](int httpStatus, std::optional<std::uint64_t> length) -> core::Status {
    *status = httpStatus;
    // Evaluated with an empty body just for its error text; returning that error ends the transfer
    // before any of the body is collected.
    if (httpStatus < 200 || httpStatus > 299) {
      return update::evaluateCheckResponse(httpStatus, {}, config_.settings).error();
    }
    // A declared length over the limit is refused at once; the chunk handler counts as well, since
    // the length may be absent.
    if (length && *length > kMaxManifestSize) return tooLarge("the update manifest", kMaxManifestSize);
    return core::Ok{};
  };
  handlers.chunk = [body](const QByteArray& chunk) -> core::Status {
    // Tested before appending, so the body never grows past the limit: 1048000 bytes held plus a
    // chunk of 1000 make 1049000, over 1048576, and the check fails. Exactly 1048576 is still
    // accepted.
    if (body->size() + static_cast<std::size_t>(chunk.size()) > kMaxManifestSize) {
      return tooLarge("the update manifest", kMaxManifestSize);
    }
    body->append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    return core::Ok{};
  };
  handlers.done = [this, window = context.window, reply, status, body](core::Status outcome) {
    if (!outcome) {
      reply.reject(outcome.error().message);
      return;
    }
    auto found = update::evaluateCheckResponse(*status, *body, config_.settings);
    if (!found) {
      reply.reject(found.error().message);
      return;
    }
    // Without a window there is no owner for claim() to compare and no destroyed signal to erase
    // the entry, so nothing is stored and the page gets null, as when no update is found.
    if (!*found || !window) {
      reply.resolve(nullptr);
      return;
    }
    // Pending updates and downloaded bytes draw from the same counter, so an id of one kind is
    // never also an id of the other.
    const std::uint64_t rid = nextId_++;
    watch(window.data());
    Pending& pending = pending_[rid];
    pending.owner = window.data();
    pending.update = std::move(**found);
    reply.resolve(Json(update::pendingUpdateJson(pending.update, rid)));
  };
  // When get() fails no handler is called, so this is the one answer. The done handler holds a
  // copy of reply, which leaves this one usable.
  if (auto started = transport_->get(settings.endpoint, "application/json", std::move(handlers)); !started) {
    reply.reject(started.error().message);
  }
}

// Succeeds for the window that made the check and for one call at a time. After a non-null return
// the call must end in finish(), or the entry stays busy and later calls are refused.
UpdateService::Pending* UpdateService::claim(const CallContext& context, std::uint64_t rid, BridgeReply& reply) {
  const auto it = pending_.find(rid);
  // An id owned by another window gets the same answer as an unknown one.
  if (it == pending_.end() || !context.window || it->second.owner != context.window.data()) {
    reply.reject("the pending update " + std::to_string(rid) + " is not known to this window");
    return nullptr;
  }
  if (it->second.call) {
    reply.reject("an update download or installation is already running");
    return nullptr;
  }
  it->second.call = reply;
  return &it->second;
}

void UpdateService::downloadAndInstall(const CallContext& context, std::uint64_t rid, BridgeReply reply) {
  if (claim(context, rid, reply) == nullptr) return;
  // The claim stays in force from here through verification and installation; on success the reply
  // is answered from runInstaller().
  fetch(rid, [this, rid](core::Result<Bytes> bytes) {
    if (!bytes) {
      finish(rid, std::move(bytes).error());
      return;
    }
    verifyAndInstall(rid, std::move(*bytes));
  });
}

void UpdateService::download(const CallContext& context, std::uint64_t rid, BridgeReply reply) {
  if (claim(context, rid, reply) == nullptr) return;
  fetch(rid, [this, rid](core::Result<Bytes> bytes) {
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return;
    if (!bytes) {
      finish(rid, std::move(bytes).error());
      return;
    }
    const std::uint64_t bytesRid = nextId_++;
    // emplace replaces bytes kept from an earlier download, whose id install() then no longer
    // accepts. For example, rid 1 downloaded twice may give bytesRid 2 and then 3, and only 3
    // remains valid.
    it->second.downloaded.emplace(bytesRid, std::move(*bytes));
    finish(rid, Json{{"bytesRid", bytesRid}});
  });
}

void UpdateService::install(const CallContext& context, std::uint64_t rid, std::uint64_t bytesRid, BridgeReply reply) {
  Pending* pending = claim(context, rid, reply);
  if (pending == nullptr) return;
  // The entry is already claimed, so the refusal goes through finish() to free it. The stored
  // bytes stay, and a call with the right id can still follow.
  if (!pending->downloaded || pending->downloaded->first != bytesRid) {
    finish(rid, core::makeError(core::ErrorCode::NotFound, "no downloaded update with id " + std::to_string(bytesRid)));
    return;
  }
  // The bytes are used up by this attempt, whatever its outcome: another install needs a new
  // download.
  Bytes bytes = std::move(pending->downloaded->second);
  pending->downloaded.reset();
  verifyAndInstall(rid, std::move(bytes));
}

void UpdateService::watch(QObject* window) {
  // A window may check many times, but one connection is enough to drop all its entries.
  if (watched_.contains(window)) return;
  watched_.insert(window);
  // The window's pointer is only a key here: by now it is being destroyed.
  connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
}

void UpdateService::forget(const QObject* window) {
  // Removed so that a later window created at the same address is watched again.
  watched_.remove(window);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.owner != window) {
      ++it;
      continue;
    }
    // cancel() calls no handler, so nothing comes back for the erased entry. A verification
    // already on the worker runs on, and runInstaller() finds the id gone.
    if (it->second.transfer != nullptr) it->second.transfer->cancel();
    it = pending_.erase(it);
  }
}

void UpdateService::message(std::uint64_t rid, const nlohmann::json& message) {
  const auto it = pending_.find(rid);
  // Progress is dropped when the window has gone or no call is bound to the entry.
  if (it != pending_.end() && it->second.call) it->second.call->message(Json(message));
}

void UpdateService::fetch(std::uint64_t rid, std::function<void(core::Result<Bytes>)> done) {
  // The entry was claimed just before, so at() finds it. A std::map does not move its elements, so
  // the reference holds until the transfer is stored below.
  Pending& pending = pending_.at(rid);
  auto bytes = std::make_shared<Bytes>();
  UpdateTransfer::Handlers handlers;
  handlers.response = [this, rid](int httpStatus, std::optional<std::uint64_t> length) -> core::Status {
    if (auto ok = update::checkDownloadStatus(httpStatus); !ok) return ok;
    if (length && *length > kMaxDownloadSize) return tooLarge("the update download", kMaxDownloadSize);
    message(rid, update::startedMessage(length));
    return core::Ok{};
  };
  handlers.chunk = [this, rid, bytes](const QByteArray& chunk) -> core::Status {
    const auto size = static_cast<std::size_t>(chunk.size());
    // Counts what really arrived, as a server may send no length or more than it declared.
    if (bytes->size() + size > kMaxDownloadSize) return tooLarge("the update download", kMaxDownloadSize);
    bytes->insert(bytes->end(), chunk.constBegin(), chunk.constEnd());
    // Reports the size of this chunk, not the running total: chunks of 16384 and 8192 bytes are
    // sent as those two numbers.
    message(rid, update::progressMessage(size));
    return core::Ok{};
  };
  handlers.done = [this, rid, bytes, done](core::Status outcome) {
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return;
    // The transfer deletes itself after this callback, so the pointer is cleared before forget()
    // could use it to cancel.
    it->second.transfer = nullptr;
    if (!outcome) {
      done(std::move(outcome).error());
      return;
    }
    message(rid, update::finishedMessage());
    done(std::move(*bytes));
  };
  auto started = transport_->get(pending.update.downloadUrl, "application/octet-stream", std::move(handlers));
  if (!started) {
    done(std::move(started).error());
    return;
  }
  // Kept so that forget() can stop the download if the window closes.
  pending.transfer = *started;
}

void UpdateService::verifyAndInstall(std::uint64_t rid, Bytes bytes) {
  // Read here, before the worker starts: the lambda copies the fields it needs, as the entry may
  // be erased while it runs.
  const Pending& pending = pending_.at(rid);
  // Hashing and unpacking a large download would stall the windows: a worker
  // does it and posts the written installer back.
  workers_.start([this, rid, settings = config_.settings, signature = pending.update.signature,
                  version = pending.update.version, bytes = std::move(bytes)]() mutable {
    // This error stands if the bytes verify but turn out to be an installer of another kind than a
    // Debian package.
    core::Result<Written> written = core::makeError(core::ErrorCode::Format, update::kInvalidBinaryFormat);
    // The install helper checks the signature again, as root, over the bytes
    // the maker signed, and takes the package out of a zip itself; so a zip
    // is handed over as it came, and kept for that while the package inside
    // is checked here.
    Bytes archive;
    // Copied now because the next call takes the bytes away; for anything but a zip, archive stays
    // empty.
    if (update::looksLikeZip(bytes)) archive = bytes;
    auto installer = update::verifyAndIdentify(std::move(bytes), signature, settings, version);
    if (!installer) {
      written = std::move(installer).error();
    } else if (installer->kind == update::InstallerKind::DebianPackage) {
      // From here installer->bytes is the zip as downloaded, so both the file written and the
      // SHA-256 below are of the zip, not of the package inside.
      if (!archive.empty()) {
        installer->bytes = std::move(archive);
        installer->extension = ".zip";
      }
      auto file = update::writeInstaller(*installer, settings.productName, version);
      if (file) {
        written = writeSignatureBeside(std::move(*file), signature, update::sha256Hex(installer->bytes));
      } else {
        written = std::move(file).error();
      }
    }
    // Queued to this object's thread, where pending_ may be used again.
    QMetaObject::invokeMethod(
        this, [this, rid, written = std::move(written)]() mutable { runInstaller(rid, std::move(written)); },
        Qt::QueuedConnection);
  });
}

void UpdateService::runInstaller(std::uint64_t rid, core::Result<Written> written) {
  if (!written) {
    finish(rid, std::move(written).error());
    return;
  }
  const std::filesystem::path directory = written->file.parent_path();
  // The window closed during verification: nobody is left to answer, so the files are deleted and
  // nothing is launched.
  if (!pending_.contains(rid)) {
    removeDirectory(directory);
    return;
  }
  // The callback may run before launchInstaller() returns, when the command cannot be run. It
  // captures the folder by value because written is gone by the time an installer process ends.
  launchInstaller({written->file.string(), written->sha256, written->signature.string(), config_.installCommand}, this,
                  [this, rid, directory](core::Status outcome) {
                    removeDirectory(directory);
                    if (!outcome) {
                      finish(rid, std::move(outcome).error());
                    } else {
                      finish(rid, Json(nullptr));
                    }
                  });
}

void UpdateService::finish(std::uint64_t rid, core::Result<Json> outcome) {
  const auto it = pending_.find(rid);
  // An erased entry or one already answered is left alone, so a reply is not answered twice.
  if (it == pending_.end() || !it->second.call) return;
  const BridgeReply reply = *it->second.call;
  // Freed before answering, so a call that the answer sets off finds the entry idle. The entry
  // itself stays, and the page may try the same rid again.
  it->second.call.reset();
  if (outcome) {
    reply.resolve(std::move(*outcome));
  } else {
    reply.reject(outcome.error().message);
  }
}

}  // namespace pellvane::shell
