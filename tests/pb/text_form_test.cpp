/*
 * Checks the text forms of messages. For plain messages, one_line_text and multi_line_text match
 * the library's ShortDebugString and DebugString. Fields judged secret by their name print as a
 * masked value, while the rest of the same message stays readable. is_secret_field_name is tested
 * directly on a table of names.
 */
#include <gtest/gtest.h>

#include "client.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "framework/pb/text_form.h"

namespace {

using tapir::pb::one_line_text;

TEST(text_form, plain_messages_read_as_the_library_prints_them) {
  core::netbar_info info;
  info.set_netbar_id(7);
  info.set_netbar_name("网吧");
  EXPECT_EQ(one_line_text(info), info.ShortDebugString());
  // Bytes outside printable ASCII are octal escapes, so a log line holds no
  // raw UTF-8 beside its code page 936 text.
  EXPECT_EQ(one_line_text(info),
            "netbar_id: 7 netbar_name: \"\\347\\275\\221\\345\\220\\247\"");
  EXPECT_EQ(tapir::pb::multi_line_text(info), info.DebugString());
  // An empty message prints as an empty string.
  EXPECT_EQ(one_line_text(core::netbar_info()), "");
}

// The masked value keeps its field name and quotes, so the text still shows that the field was
// set. Non-secret neighbours such as is_check_pwd and center_user_id print as usual.
TEST(text_form, credentials_never_reach_the_text) {
  console::operator_login login;
  login.set_pwd("hunter2");
  login.set_is_check_pwd(true);
  const std::string text = one_line_text(login);
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("pwd: \"***\""), std::string::npos) << text;
  EXPECT_NE(text.find("is_check_pwd: true"), std::string::npos) << text;

  client::center_user_login user;
  user.set_center_user_id("10001");
  user.set_center_user_token("secret-token");
  const std::string user_text = one_line_text(user);
  EXPECT_EQ(user_text.find("secret-token"), std::string::npos) << user_text;
  EXPECT_NE(user_text.find("center_user_id: \"10001\""), std::string::npos) << user_text;
}

TEST(text_form, secret_names) {
  struct row {
    const char* name;
    bool secret;
  };
  // A name that holds a secret word is not secret by that alone: is_check_pwd and
  // retrieve_password read as plain, while both token names read as secret.
  const row rows[] = {{"password", true},        {"pwd", true},          {"psw", true},
                      {"netbar_token", true},    {"operator_token", true}, {"is_check_pwd", false},
                      {"retrieve_password", false}, {"user_name", false}};
  for (const auto& r : rows) {
    EXPECT_EQ(tapir::pb::is_secret_field_name(r.name), r.secret) << r.name;
  }
}

}  // namespace
