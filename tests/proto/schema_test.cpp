/*
 * Checks that fields of common.proto read their declared defaults while unset.
 */
#include <gtest/gtest.h>

#include "protobuf/common.pb.h"

TEST(common_proto, defaults_read_as_declared) {
  session_type st;
  EXPECT_EQ(st.type(), console_session);
  log_message lm;
  EXPECT_EQ(lm.session_type(), main_svr_session);
  EXPECT_FALSE(lm.has_session_type());
}
