#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "core/commands/command_dispatcher.h"
#include "core/contract/operations.h"
#include "core/contract/permissions.h"

namespace pellvane::core {
namespace {

struct Case {
  const char* operation;
  bool servedByShell;
  const char* refusal;  // nullptr: admitted
};

class Permissions : public testing::TestWithParam<Case> {};

TEST_P(Permissions, ChecksCalls) {
  const Case& c = GetParam();
  auto checked = PermissionSet::check(c.operation, c.servedByShell);
  if (c.refusal == nullptr) {
    EXPECT_TRUE(checked.ok()) << c.operation << ": " << (checked ? "" : checked.error().message);
  } else {
    ASSERT_FALSE(checked.ok()) << c.operation;
    EXPECT_EQ(checked.error().message, c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Permissions,
                         testing::Values(
                             // the program's own commands, from the shell's own pages
                             Case{"pick_files", true, nullptr}, Case{"pick_folder", true, nullptr},
                             Case{"expand_paths", true, nullptr}, Case{"read_file_as_base64", true, nullptr},
                             // operations of the permission set
                             Case{"window_close", true, nullptr}, Case{"update_check", true, nullptr},
                             Case{"update_download_and_install", true, nullptr}, Case{"app_restart", true, nullptr},
                             Case{"app_exit", true, nullptr}, Case{"window_title", true, nullptr},
                             Case{"window_inner_size", true, nullptr}, Case{"event_listen", true, nullptr},
                             Case{"path_join", true, nullptr},
                             // known, never granted
                             Case{"window_set_size", true, "Command window_set_size not allowed by ACL"},
                             Case{"window_set_title", true, "Command window_set_title not allowed by ACL"},
                             Case{"window_create", true, "Command window_create not allowed by ACL"},
                             Case{"dialog_open", true, "Command dialog_open not allowed by ACL"},
                             Case{"fs_read_file", true, "Command fs_read_file not allowed by ACL"},
                             // unknown
                             Case{"launch_missiles", true, "Command launch_missiles not found"},
                             Case{"Pick_Files", true, "Command Pick_Files not found"},  // names match exactly
                             Case{"pick_files ", true, "Command pick_files  not found"},
                             Case{"", true, "Command  not found"},
                             // a page from anywhere else gets nothing, not even the own commands
                             Case{"read_file_as_base64", false, "Command read_file_as_base64 not allowed by ACL"},
                             Case{"window_close", false, "Command window_close not allowed by ACL"},
                             Case{"window_set_title", false, "Command window_set_title not allowed by ACL"},
                             Case{"launch_missiles", false, "Command launch_missiles not found"}));

TEST(PermissionSet, ClassifiesOperations) {
  EXPECT_EQ(PermissionSet::classify("expand_paths"), OperationKind::OwnCommand);
  EXPECT_EQ(PermissionSet::classify("window_close"), OperationKind::Granted);
  EXPECT_EQ(PermissionSet::classify("window_set_size"), OperationKind::NotGranted);
  EXPECT_EQ(PermissionSet::classify("nothing"), OperationKind::Unknown);
}

// The one table: each name once, and what it says agrees with the permission
// set and the dispatcher (which read it) for every entry.
TEST(OperationHandlers, IsConsistent) {
  std::set<std::string_view> seen;
  int ownCommands = 0;
  for (const contract::OperationInfo& info : contract::allOperations()) {
    EXPECT_TRUE(seen.insert(info.name).second) << "listed twice: " << info.name;
    EXPECT_EQ(isOwnCommand(info.name), info.carrier == contract::Carrier::FileCommands) << info.name;
    EXPECT_EQ(info.access == contract::Access::OwnCommand, info.carrier == contract::Carrier::FileCommands)
        << info.name;
    if (info.access == contract::Access::Refused) {
      EXPECT_EQ(info.carrier, contract::Carrier::None) << "a refused operation needs no handler: " << info.name;
    }
    ownCommands += info.access == contract::Access::OwnCommand;
    EXPECT_EQ(contract::findOperation(info.name), &info);
  }
  EXPECT_EQ(ownCommands, 4);
  EXPECT_EQ(contract::findOperation("launch_missiles"), nullptr);
}

}  // namespace
}  // namespace pellvane::core
