#pragma once

// Text forms of a message for log lines. Credentials (string fields named
// password, pwd, psw or passwd, or ending in "token") print as "***" so that
// a debug log never holds a login secret in the clear.

#include <string>

namespace google::protobuf {
class Message;
}

namespace tapir::pb {

// The protocol library's one-line form ("a: 1 b: \"x\""). String values have
// their control bytes and bytes outside printable ASCII escaped.
std::string one_line_text(const google::protobuf::Message& message);

// The protocol library's multi-line form. Its values are escaped like the
// one-line form's, so its only line breaks are its layout: a log line quotes
// it through logger::verbatim.
std::string multi_line_text(const google::protobuf::Message& message);

// True for the field names whose values never reach a log.
bool is_secret_field_name(const std::string& name);

}  // namespace tapir::pb
