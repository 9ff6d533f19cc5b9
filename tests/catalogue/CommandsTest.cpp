// The application's message classes: required fields, arrays and reading
// parsed commands.
#include <gtest/gtest.h>

#include <string>

#include "share/Control/Commands.h"

namespace {

// A decoded trap with every required field of its elements set.
void FillTrap(orvsnmp::TTrap* ATrap) {
  ATrap->set_version(3);
  ATrap->set_oid(".1.3.6.1.6.3.1.1.5.1");
  ATrap->set_name("coldStart");
  orvsnmp::TSrc* src = ATrap->add_src();
  src->set_mib("SNMPv2-MIB");
  src->set_oid(".1.3.6.1.6.3.1.1.5");
  src->set_ip("127.0.0.1");
  src->set_port(40000);
  ATrap->add_value()->set_oid(".1.3.6.1.2.1.1.3.0");
}

// Serialising fails while any required field is unset, and error() names the class that lacks
// values.
TEST(Commands, RequiredFields) {
  {
    orvsnmp::TCommand command;
    FillTrap(command.add_trap());
    std::string text;
    // The trap is complete, but the command's own cmd is unset, so the error names TCommand.
    EXPECT_FALSE(command.SerializeToString(&text));
    EXPECT_STREQ(command.error(), "An instance of class 'TCommand' misses required values (1/1)");
  }
  {
    orvsnmp::TCommand command;
    command.set_cmd(orvsnmp::CMD_TRAP);
    orvsnmp::TTrap* trap = command.add_trap();
    trap->set_version(1);
    trap->set_oid(".1.3");
    trap->set_name("x");
    std::string text;
    // Only version, oid and name are set, so this time the error names TTrap, not TCommand.
    EXPECT_FALSE(command.SerializeToString(&text));
    EXPECT_STREQ(command.error(), "An instance of class 'TTrap' misses required values (1/4)");
  }
  {
    orvsnmp::TCommand command;
    command.set_cmd(5);
    command.set_cmd(orvsnmp::CMD_TRAP);  // counted once, value replaced
    for (int i = 0; i < 3; i++) FillTrap(command.add_trap());
    command.add_options()->set_debug(1);
    // Once options exist, add_options hands back that same element instead of adding a second one.
    EXPECT_EQ(command.add_options(), command.options());
    std::string text;
    ASSERT_TRUE(command.SerializeToString(&text)) << command.error();

    orvsnmp::TCommand parsed;
    ASSERT_TRUE(parsed.ParseFromArray(text.data(), text.size())) << text;
    // The second set_cmd replaced the first, so CMD_TRAP reads back as 1.
    EXPECT_EQ(parsed.cmd(), 1);
    ASSERT_EQ(parsed.trap_size(), 3);
    for (int i = 0; i < 3; i++) {
      ASSERT_NE(parsed.trap(i), nullptr);
      EXPECT_EQ(parsed.trap(i)->src()->port(), 40000);
      EXPECT_EQ(parsed.trap(i)->value(0)->oid(), ".1.3.6.1.2.1.1.3.0");
    }
    EXPECT_EQ(parsed.options()->debug(), 1);
  }
}

// A non-numeric cmd reads as 0; user keyed "1" lands at index 1, so user(0) is null while
// user_size counts one entry; an absent name is reported as unset, and an absent array has size 0.
TEST(Commands, ReadingParsedCommands) {
  const std::string text =
      R"({"cmd":"abc","user":{"1":{"community":"public"}},)"
      R"("vmodule":[{"oid":".1.3","name":"m","vtrap":[{"oid":".1.3.1"}]}],"mib":[{"path":"/x"}]})";
  orvsnmp::TCommand command;
  ASSERT_TRUE(command.ParseFromArray(text.data(), text.size()));
  EXPECT_EQ(command.cmd(), 0);
  EXPECT_EQ(command.user_size(), 1);
  EXPECT_EQ(command.user(0), nullptr);
  EXPECT_EQ(command.user(1)->community(), "public");
  EXPECT_EQ(command.vmodule(0)->vtrap(0)->oid(), ".1.3.1");
  EXPECT_FALSE(command.vmodule(0)->vtrap(0)->has_name());
  EXPECT_EQ(command.mib(0)->path(), "/x");
  EXPECT_EQ(command.mib_size(), 1);
  EXPECT_EQ(command.trap_size(), 0);
}

}  // namespace
