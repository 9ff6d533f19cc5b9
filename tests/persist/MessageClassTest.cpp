// The message-class pattern on a small test message.
#include <gtest/gtest.h>

#include <string>

#include "orvctrl/Persist/Persist.h"

namespace {

ORV_CLASS(TItem, 1)
  ORV_FIELD_STRING(name, true)
  ORV_FIELD_INT(n, false)
ORV_CLASS_END

ORV_CLASS(TOpts, 0)
  ORV_FIELD_INT(debug, false)
ORV_CLASS_END

ORV_ROOT_CLASS(TMsg, 1)
  ORV_FIELD_INT(cmd, true)
  ORV_FIELD_OBJECT(options, TOpts, false)
  ORV_FIELD_ARRAY(item, TItem)
ORV_CLASS_END

TEST(MessageClass, BuildsWritesAndReadsBack) {
  TMsg msg;
  msg.set_cmd(8);
  msg.add_options()->set_debug(0);
  std::string text;
  ASSERT_TRUE(msg.SerializeToString(&text, false));
  EXPECT_EQ(text, "{\"cmd\": 8, \"options\": {\"debug\": 0}}");
  EXPECT_EQ(text.size(), 35u);

  TMsg back;
  ASSERT_TRUE(back.ParseFromArray(text.data(), text.size()));
  EXPECT_EQ(back.cmd(), 8);
  ASSERT_NE(back.options(), nullptr);
  EXPECT_TRUE(back.options()->has_debug());
}

}  // namespace
