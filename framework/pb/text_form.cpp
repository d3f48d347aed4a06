#include "framework/pb/text_form.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

namespace tapir::pb {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;

bool ends_with(const std::string& text, const char* tail) {
  const std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// The library prints a field's name and then its value with the same
// printer, so the name step tells the value step whether to mask it.
class masking_printer_t : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintFieldName(const google::protobuf::Message& message, int field_index, int field_count,
                      const google::protobuf::Reflection* reflection,
                      const FieldDescriptor* field,
                      TextFormat::BaseTextGenerator* generator) const override {
    mask_next_ = field->cpp_type() == FieldDescriptor::CPPTYPE_STRING &&
                 is_secret_field_name(field->name());
    FastFieldValuePrinter::PrintFieldName(message, field_index, field_count, reflection, field,
                                          generator);
  }

  void PrintString(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    if (mask_next_) {
      generator->PrintLiteral("\"***\"");
    } else {
      FastFieldValuePrinter::PrintString(value, generator);
    }
  }

  void PrintBytes(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    if (mask_next_) {
      generator->PrintLiteral("\"***\"");
    } else {
      FastFieldValuePrinter::PrintBytes(value, generator);
    }
  }

 private:
  mutable bool mask_next_ = false;
};

std::string print(const google::protobuf::Message& message, bool single_line) {
  TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  printer.SetExpandAny(true);
  // The printer owns it. Its values print as the library's debug strings
  // print them: bytes outside printable ASCII as octal escapes.
  printer.SetDefaultFieldValuePrinter(new masking_printer_t);
  std::string out;
  printer.PrintToString(message, &out);
  // The library's one-line form carries no trailing blank.
  if (single_line && !out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool is_secret_field_name(const std::string& name) {
  return name == "password" || name == "pwd" || name == "psw" || name == "passwd" ||
         ends_with(name, "token");
}

std::string one_line_text(const google::protobuf::Message& message) { return print(message, true); }

std::string multi_line_text(const google::protobuf::Message& message) {
  return print(message, false);
}

}  // namespace tapir::pb
