/*
 * Checks the JSON records and texts the updater produces: the pending update, the download events,
 * the status error and the user agent. The pending update is made by running a real manifest
 * through evaluateCheckResponse, so the record is tested on what the check really yields.
 */
#include "core/update/update_messages.h"

#include <gtest/gtest.h>

#include "core/update/update_check.h"

namespace pellvane::core::update {
namespace {

TEST(UpdateMessages, PendingUpdateRecord) {
  UpdateSettings settings;
  settings.currentVersion = "0.1.2";
  settings.target = "linux-x86_64";
  const auto checked = evaluateCheckResponse(
      200, R"({"version":"0.1.3","url":"https://x.test/p.deb","signature":"s","extra":[1,2]})", settings);
  ASSERT_TRUE(checked.ok() && checked->has_value());
  // The 7 comes back as `rid`. The manifest has no pub_date or notes, so both are null instead of
  // left out, and the unknown member `extra` survives in rawJson.
  const auto json = pendingUpdateJson(**checked, 7);
  EXPECT_EQ(json, nlohmann::json::parse(R"({"rid":7,"currentVersion":"0.1.2","version":"0.1.3","date":null,"body":null,
      "rawJson":{"version":"0.1.3","url":"https://x.test/p.deb","signature":"s","extra":[1,2]}})"));

  PendingUpdate full = **checked;
  full.date = "2024-05-01T10:00:00Z";
  full.notes = "Fixes \xE2\x80\x94 faster";
  EXPECT_EQ(pendingUpdateJson(full, 1)["date"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(pendingUpdateJson(full, 1)["body"], "Fixes \xE2\x80\x94 faster");
}

TEST(UpdateMessages, Progress) {
  // The dumped text is compared, so key order counts: nlohmann's default object sorts its keys,
  // which puts "data" before "event".
  EXPECT_EQ(startedMessage(1234).dump(), R"({"data":{"contentLength":1234},"event":"Started"})");
  EXPECT_EQ(startedMessage(std::nullopt).dump(), R"({"data":{"contentLength":null},"event":"Started"})");
  EXPECT_EQ(progressMessage(16384).dump(), R"({"data":{"chunkLength":16384},"event":"Progress"})");
  EXPECT_EQ(finishedMessage().dump(), R"({"event":"Finished"})");
}

TEST(UpdateMessages, DownloadStatus) {
  // Any 2xx passes, 206 included, while a redirect such as 301 is a failure.
  for (int ok : {200, 206, 299}) EXPECT_TRUE(checkDownloadStatus(ok).ok()) << ok;
  for (int bad : {0, 199, 301, 404, 500}) {
    const auto status = checkDownloadStatus(bad);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "Download request failed with status: " + std::to_string(bad));
  }
  EXPECT_EQ(updaterUserAgent("Pellvane", "0.1.2"), "Pellvane-updater/0.1.2");
}

}  // namespace
}  // namespace pellvane::core::update
