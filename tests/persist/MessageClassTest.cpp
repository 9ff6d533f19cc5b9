// The message-class pattern and the required-field check on test messages.
#include <gtest/gtest.h>

#include <string>

#include "orvctrl/Persist/Persist.h"

namespace {

// The second macro argument matches the number of fields marked true: TTrap marks four and
// TCommand marks one. The required-field error reports what is missing against that count, as in
// "(1/4)".
ORV_CLASS(TValue, 0)
  ORV_FIELD_STRING(s, false)
ORV_CLASS_END

ORV_CLASS(TSrc, 0)
  ORV_FIELD_STRING(ip, false)
ORV_CLASS_END

ORV_CLASS(TTrap, 4)
  ORV_FIELD_STRING(name, true)
  ORV_FIELD_STRING(oid, true)
  ORV_FIELD_INT(port, true)
  ORV_FIELD_OBJECT(src, TSrc, true)
  ORV_FIELD_ARRAY(value, TValue)
ORV_CLASS_END

ORV_CLASS(TOptions, 0)
  ORV_FIELD_INT(debug, false)
ORV_CLASS_END

ORV_ROOT_CLASS(TCommand, 1)
  ORV_FIELD_INT(cmd, true)
  ORV_FIELD_OBJECT(options, TOptions, false)
  ORV_FIELD_ARRAY(trap, TTrap)
ORV_CLASS_END

std::string Write(orvpersist::TObject& AMsg, bool AForce = false) {
  // With AForce true the required-field check is skipped. EXPECT_TRUE only records a failure, so
  // the text written so far is still returned.
  std::string text;
  EXPECT_TRUE(AMsg.SerializeToString(&text, AForce));
  return text;
}

// A trap with the given number of its four required fields set.
TTrap* AddTrap(TCommand& ACmd, int ARequiredSet) {
  // The first ARequiredSet required fields are set in the order name, oid, port, src. For example,
  // 3 leaves src missing, which is the case the check reports as "(1/4)".
  TTrap* trap = ACmd.add_trap();
  if (ARequiredSet > 0) trap->set_name("linkDown");
  if (ARequiredSet > 1) trap->set_oid(".1.3.6.1.6.3.1.1.5.3");
  if (ARequiredSet > 2) trap->set_port(162);
  if (ARequiredSet > 3) trap->add_src()->set_ip("127.0.0.1");
  return trap;
}

// Keys come out in byte order with ", " and ": " as separators, which gives 35 characters in all.
TEST(MessageClass, OptionsCommandIs35Characters) {
  TCommand msg;
  msg.set_cmd(8);
  // The options child is created by add_options. Its debug member is written even though its value
  // is 0, because it was set.
  msg.add_options()->set_debug(0);
  std::string text = Write(msg);
  EXPECT_EQ(text, "{\"cmd\": 8, \"options\": {\"debug\": 0}}");
  EXPECT_EQ(text.size(), 35u);
}

TEST(MessageClass, ScalarAccessors) {
  TCommand msg;
  // Before any set, has_cmd is false and cmd() reads as 0.
  EXPECT_FALSE(msg.has_cmd());
  EXPECT_EQ(msg.cmd(), 0);
  msg.set_cmd(3);
  msg.set_cmd(5);  // counts once, replaces the value
  EXPECT_TRUE(msg.has_cmd());
  EXPECT_EQ(msg.cmd(), 5);
  EXPECT_EQ(Write(msg), "{\"cmd\": 5}");

  TTrap* trap = AddTrap(msg, 0);
  trap->set_name(std::string("a"));
  trap->set_name("bcd", 2);  // pointer and length, counted the same
  EXPECT_EQ(trap->name(), "bc");
  trap->set_oid("x", 1);
  trap->set_port(1);
  // An empty src still counts as the required object field and is written as {}.
  trap->add_src();
  EXPECT_EQ(Write(msg), "{\"cmd\": 5, \"trap\": [{\"name\": \"bc\", \"oid\": \"x\", \"port\": 1, "
                        "\"src\": {}}]}");
}

TEST(MessageClass, ObjectAdderReturnsTheSameChildAndCountsOnce) {
  TCommand msg;
  msg.set_cmd(1);
  // options() stays nullptr until add_options creates the child.
  EXPECT_EQ(msg.options(), nullptr);
  TOptions* first = msg.add_options();
  EXPECT_EQ(msg.add_options(), first);
  EXPECT_EQ(msg.options(), first);

  // The trap is still missing src; the two add_src calls below count that field once, so
  // serialization passes.
  TTrap* trap = AddTrap(msg, 3);
  TSrc* src = trap->add_src();
  EXPECT_EQ(trap->add_src(), src);
  std::string text;
  // msg.error() is only streamed into the message when the check fails.
  EXPECT_TRUE(msg.SerializeToString(&text, false)) << msg.error();
}

TEST(MessageClass, ArrayAccessors) {
  TCommand msg;
  msg.set_cmd(1);
  // Each trap gets all four required fields, and its port is then overwritten with i, giving ports
  // 0, 1, 2.
  for (int i = 0; i < 3; ++i) AddTrap(msg, 4)->set_port(i);
  EXPECT_EQ(msg.trap_size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(msg.trap(i)->port(), i);
  // An index past the end yields nullptr.
  EXPECT_EQ(msg.trap(3), nullptr);

  // Removing index 0 shifts the rest down, so trap(0) now holds port 1.
  msg.release_trap(0);
  EXPECT_EQ(msg.trap_size(), 2);
  EXPECT_EQ(msg.trap(0)->port(), 1);
  // The last element (port 2) goes, which leaves port 1.
  msg.release_last_trap();
  EXPECT_EQ(msg.trap_size(), 1);
  EXPECT_EQ(msg.trap(0)->port(), 1);
  msg.release_last_trap();
  EXPECT_EQ(msg.trap_size(), 0);
  // Removing the last element drops the trap member itself, so only cmd is written.
  EXPECT_EQ(Write(msg), "{\"cmd\": 1}");
  msg.release_last_trap();  // no array: nothing changes
  EXPECT_EQ(Write(msg), "{\"cmd\": 1}");
}

TEST(MessageClass, RequiredFieldCheck) {
  TCommand missingCmd;
  std::string text = "keep";
  // A root that misses a required value fails before writing anything, so the output keeps "keep".
  EXPECT_FALSE(missingCmd.SerializeToString(&text, false));
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(missingCmd.errorno(), -4);
  EXPECT_STREQ(missingCmd.error(), "An instance of class 'TCommand' misses required values (1/1)");

  TCommand msg;
  msg.set_cmd(1);
  AddTrap(msg, 3);
  text.clear();
  // For a nested element that misses a value, the output keeps what was written up to that element
  // and then stops.
  EXPECT_FALSE(msg.SerializeToString(&text, false));
  EXPECT_EQ(msg.errorno(), -4);
  EXPECT_STREQ(msg.error(), "An instance of class 'TTrap' misses required values (1/4)");
  EXPECT_EQ(text, "{\"cmd\": 1, \"trap\": [");

  // Forced, the same message is written whole.
  EXPECT_EQ(Write(msg, true),
            "{\"cmd\": 1, \"trap\": [{\"name\": \"linkDown\", \"oid\": \".1.3.6.1.6.3.1.1.5.3\", "
            "\"port\": 162}]}");

  // A later success keeps the error.
  msg.trap(0)->add_src();
  text.clear();
  EXPECT_TRUE(msg.SerializeToString(&text, false));
  // errorno still reads -4 after the success, so only the return value tells whether this call
  // passed.
  EXPECT_EQ(msg.errorno(), -4);
}

TEST(MessageClass, ReadsParsedPlainNodes) {
  // cmd is a quoted string and debug is a boolean, so both are read through the typed accessors.
  const std::string text =
      "{\"cmd\": \"1\", \"options\": {\"debug\": true}, "
      "\"trap\": [{\"name\": \"a\", \"value\": [{\"s\": \"x\"}, {\"s\": \"y\"}]}, {\"port\": 7}]}";
  TCommand msg;
  ASSERT_TRUE(msg.ParseFromArray(text.data(), text.size()));
  // The quoted "1" is read as the integer 1.
  EXPECT_EQ(msg.cmd(), 1);
  ASSERT_NE(msg.options(), nullptr);
  EXPECT_EQ(msg.options()->debug(), 0);  // true is no number
  ASSERT_EQ(msg.trap_size(), 2);
  TTrap* first = msg.trap(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "a");
  EXPECT_EQ(first, msg.trap(0));  // stable once read
  ASSERT_EQ(first->value_size(), 2);
  EXPECT_EQ(first->value(1)->s(), "y");
  EXPECT_EQ(msg.trap(1)->port(), 7);

  // Parsed elements count no required fields: the message still passes.
  msg.trap(1)->set_name("b");
  msg.trap(1)->add_src();
  std::string out;
  EXPECT_TRUE(msg.SerializeToString(&out, false)) << msg.error();
  // Parsed leaves are written as they were read, with "1" still quoted and true still true. The
  // added name "b" sorts before port.
  EXPECT_EQ(out,
            "{\"cmd\": \"1\", \"options\": {\"debug\": true}, \"trap\": [{\"name\": \"a\", "
            "\"value\": [{\"s\": \"x\"}, {\"s\": \"y\"}]}, {\"name\": \"b\", \"port\": 7, "
            "\"src\": {}}]}");
}

TEST(MessageClass, ParsedCommandWithoutRequiredKeyStillWrites) {
  TCommand msg;
  const char text[] = "{\"other\": 1}";
  // The length drops the terminating NUL. The unknown key "other" is kept and written back, and
  // the parsed root does not demand cmd.
  ASSERT_TRUE(msg.ParseFromArray(text, sizeof text - 1));
  EXPECT_FALSE(msg.has_cmd());
  std::string out;
  EXPECT_TRUE(msg.SerializeToString(&out, false));
  EXPECT_EQ(out, "{\"other\": 1}");
}

TEST(MessageClass, MergeFromCopiesThroughText) {
  TCommand source;
  source.set_cmd(9);
  source.add_options()->set_debug(1);
  TCommand target;
  const char text[] = "{\"keep\": 1, \"cmd\": 2}";
  ASSERT_TRUE(target.ParseFromArray(text, sizeof text - 1));
  // Fields set in the source override the target (cmd 2 becomes 9), the target's unrelated "keep"
  // survives, and the source is left unchanged.
  target.MergeFrom(&source);
  EXPECT_EQ(target.cmd(), 9);
  EXPECT_EQ(target.options()->debug(), 1);
  EXPECT_EQ(Write(target), "{\"cmd\": 9, \"keep\": 1, \"options\": {\"debug\": 1}}");
  EXPECT_EQ(Write(source), "{\"cmd\": 9, \"options\": {\"debug\": 1}}");

  TCommand incomplete;  // required count travels with the copy
  TCommand copy;
  copy.MergeFrom(&incomplete);
  std::string out;
  // The copy takes over the source's missing cmd, so its check fails too.
  EXPECT_FALSE(copy.SerializeToString(&out, false));
}

TEST(MessageClass, MergeFromOwnMemberThatTheTextReplaces) {
  // The member's text holds "options" again: the parse replaces, and so
  // destroys, the very node being merged.
  TCommand cmd;
  const char text[] = "{\"cmd\": 1, \"options\": {\"debug\": 2, \"options\": {\"debug\": 3}}}";
  ASSERT_TRUE(cmd.ParseFromArray(text, sizeof text - 1));
  // The result has debug 2 at the root level, while options is replaced by the inner {"debug": 3}.
  cmd.MergeFrom(cmd.options());
  EXPECT_EQ(Write(cmd, true), "{\"cmd\": 1, \"debug\": 2, \"options\": {\"debug\": 3}}");
  EXPECT_EQ(cmd.options()->debug(), 3);
  std::string out;  // the required count came from the member (none)
  EXPECT_FALSE(cmd.SerializeToString(&out, false));
}

}  // namespace
