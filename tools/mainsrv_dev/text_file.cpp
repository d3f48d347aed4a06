/*
 * Reads a whole file into memory, then parses it as protobuf text into the caller's message. Read
 * failures and parse failures both become runtime_error messages that name the file.
 */
#include "tools/mainsrv_dev/text_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

namespace tapir::dev {

namespace {

// Keeps the first error the parser reports, with its position.
class first_error_t : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    // Only the first report is kept, and later ones are dropped.
    if (!text.empty()) return;
    // The parser counts from zero; editors count from one.
    std::ostringstream os;
    os << "line " << line + 1 << " column " << column + 1 << ": " << message;
    text = os.str();
  }

  std::string text;
};

}  // namespace

void load_text_file(const std::string& path, google::protobuf::Message& message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  // bad() catches a read failure after a successful open. An empty file reads fine and reaches the
  // parser.
  if (in.bad()) throw std::runtime_error("cannot read " + path);

  first_error_t errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // Cleared first, so no field from the message's earlier content survives alongside the file's
  // fields.
  message.Clear();
  if (!parser.ParseFromString(content.str(), &message)) {
    // Falls back to a generic reason when the parser fails without reporting any error.
    std::string reason = errors.text.empty() ? "does not parse" : errors.text;
    throw std::runtime_error(path + " is not a valid " + message.GetTypeName() + ": " + reason);
  }
}

}  // namespace tapir::dev
