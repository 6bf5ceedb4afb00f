// The shell's operation table admits only what the one operation table gives
// to the shell, and says what still lacks a handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/contract/operations.h"
#include "shell/bridge/operation_handlers.h"

namespace pellvane::shell {
namespace {

void noop(const CallContext&, const nlohmann::ordered_json&, BridgeReply) {}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(OperationHandlers, MissingHandlersShrinkAsFacilitiesRegister) {
  OperationHandlers table;
  // A copy taken while nothing is registered; the checks after add compare against it.
  const auto before = table.missingHandlers();
  for (const std::string_view name : {"pick_files", "update_check", "window_close", "app_name"}) {
    EXPECT_TRUE(contains(before, name)) << name;
  }
  for (const std::string_view name : {"menu_new", "window_set_size", "event_listen"}) {
    EXPECT_FALSE(contains(before, name)) << name << " has no handler by design";
  }

  table.add("window_close", noop);
  EXPECT_NE(table.find("window_close"), nullptr);
  // The count drops by exactly one and the name that left is window_close, so add touched no other
  // entry.
  EXPECT_EQ(table.missingHandlers().size(), before.size() - 1);
  EXPECT_FALSE(contains(table.missingHandlers(), "window_close"));

  // The loop does not skip window_close, so if its carrier is set the name goes to add a second
  // time and add must accept that.
  for (const auto& info : core::contract::allOperations()) {
    if (info.carrier != core::contract::Carrier::None) table.add(info.name, noop);
  }
  EXPECT_TRUE(table.missingHandlers().empty());
}

TEST(OperationTableDeathTest, RefusesNamesTheTableDoesNotGiveToTheShell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the QApplication has threads
  // One made-up name and two that the first test expects not to be listed as missing. The table is
  // built inside the death statement, so it lives in the child process, whose error output must
  // match the quoted text.
  for (const char* name : {"launch_missiles", "window_set_size", "menu_new"}) {
    EXPECT_DEATH(OperationHandlers().add(name, noop), "not one the operation table gives to the shell") << name;
  }
}

}  // namespace
}  // namespace pellvane::shell
