// Every operation table of the program binds every slot, and every table defined in the source
// tree is in the list the check goes through.
#include "app/op_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(OperationTables, NoTableLeavesASlotEmpty) {
  for (const qu::named_folder_ops& t : qu::all_folder_ops()) {
    auto empty = qu::empty_slots(*t.ops);
    EXPECT_TRUE(empty.empty()) << t.name << " leaves " << empty.size() << " slots empty, first "
                               << (empty.empty() ? "" : empty[0]);
  }
  for (const qu::named_message_ops& t : qu::all_message_ops()) {
    auto empty = qu::empty_slots(*t.ops);
    EXPECT_TRUE(empty.empty()) << t.name << " leaves " << empty.size() << " slots empty, first "
                               << (empty.empty() ? "" : empty[0]);
  }
}

TEST(OperationTables, TheEmptySlotCheckNamesWhatIsMissing) {
  qu::folder_ops f = *qu::all_folder_ops()[0].ops;
  f.search = nullptr;
  f.getmsg = nullptr;
  EXPECT_EQ(qu::empty_slots(f), (std::vector<std::string>{"search", "getmsg"}));
  qu::message_ops m = *qu::all_message_ops()[0].ops;
  m.update = nullptr;
  EXPECT_EQ(qu::empty_slots(m), (std::vector<std::string>{"update"}));
}

// A table defined in src/ but not listed in app/op_tables.cpp would escape the check above.
TEST(OperationTables, EveryTableInTheSourceTreeIsListed) {
  std::regex def(R"((?:constexpr|const)\s+qu::(folder_ops|message_ops)\s+\w+\s*=)");
  int folder_tables = 0, message_tables = 0;
  std::string where;
  for (const auto& e : std::filesystem::recursive_directory_iterator(QUENDA_SOURCE_DIR "/src")) {
    if (e.path().extension() != ".cpp") continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), def); it != std::sregex_iterator();
         ++it) {
      ((*it)[1] == "folder_ops" ? folder_tables : message_tables)++;
      where += " " + e.path().filename().string();
    }
  }
  EXPECT_EQ(folder_tables, static_cast<int>(qu::all_folder_ops().size())) << where;
  EXPECT_EQ(message_tables, static_cast<int>(qu::all_message_ops().size())) << where;
}

}  // namespace
