#include "form_description.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

#include "text.h"

namespace kit::detail {

namespace {

class Parser {
public:
  explicit Parser(std::string_view Text) : text_(Text) {}

  ObjectDescription Document() {
    ObjectDescription root = Object();
    SkipSpace();
    if (pos_ != text_.size())
      Fail("text after the final 'end'");
    return root;
  }

private:
  [[noreturn]] void Fail(const std::string &What) const {
    throw EResourceError("window description, line " + std::to_string(line_) + ": " + What);
  }

  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n')
        ++line_;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        break;
      ++pos_;
    }
  }

  static bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
  static bool IsIdentChar(char C) { return IsIdentStart(C) || std::isdigit(static_cast<unsigned char>(C)); }

  std::string Ident() {
    SkipSpace();
    if (pos_ >= text_.size() || !IsIdentStart(text_[pos_]))
      Fail("identifier expected");
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  void Expect(char C) {
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != C)
      Fail(std::string("'") + C + "' expected");
    ++pos_;
  }

  ObjectDescription Object() {
    SkipSpace();
    ObjectDescription object;
    object.Line = line_;
    if (!SameText(Ident(), "object"))
      Fail("'object' expected");
    object.Name = Ident();
    Expect(':');
    object.ClassName = Ident();
    for (;;) {
      SkipSpace();
      const int line = line_;
      const std::size_t mark = pos_;
      const std::string word = Ident();
      if (SameText(word, "end"))
        return object;
      if (SameText(word, "object")) {
        pos_ = mark;
        object.Children.push_back(Object());
        continue;
      }
      Expect('=');
      object.Properties.push_back({word, Value(), line});
    }
  }

  PropertyValue Value() {
    SkipSpace();
    if (pos_ >= text_.size())
      Fail("value expected");
    const char c = text_[pos_];
    if (c == '\'')
      return String();
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c)))
      return Integer();
    return Identifier{Ident()};
  }

  std::int64_t Integer() {
    std::int64_t value = 0;
    const char *first = text_.data() + pos_;
    const char *last = text_.data() + text_.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      Fail("integer out of range");
    pos_ += static_cast<std::size_t>(end - first);
    return value;
  }

  std::string String() {
    std::string value;
    ++pos_; // opening quote
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n')
        Fail("unterminated string");
      const char c = text_[pos_++];
      if (c != '\'') {
        value += c;
      } else if (pos_ < text_.size() && text_[pos_] == '\'') {
        value += '\'';
        ++pos_;
      } else {
        return value;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

[[noreturn]] void Fail(const Property &P, const std::string &What) {
  throw EResourceError("window description, line " + std::to_string(P.Line) + ": " + What);
}

int AsInteger(const Property &P) {
  if (const auto *value = std::get_if<std::int64_t>(&P.Value))
    return static_cast<int>(*value);
  Fail(P, "property " + P.Name + " needs an integer");
}

std::string AsString(const Property &P) {
  if (const auto *value = std::get_if<std::string>(&P.Value))
    return *value;
  Fail(P, "property " + P.Name + " needs a string");
}

// Sets the properties every control has; false when Name is not one of them.
bool SetControlProperty(TControl &Control, const Property &P) {
  static constexpr std::pair<std::string_view, int TBounds::*> bounds[] = {
      {"Left", &TBounds::Left}, {"Top", &TBounds::Top}, {"Width", &TBounds::Width}, {"Height", &TBounds::Height}};
  for (const auto &[name, member] : bounds) {
    if (SameText(P.Name, name)) {
      Control.Bounds.*member = AsInteger(P);
      return true;
    }
  }
  if (SameText(P.Name, "Caption")) {
    Control.Caption = AsString(P);
    return true;
  }
  return false;
}

void SetFormProperty(TForm &Form, const Property &P) {
  if (SetControlProperty(Form, P))
    return;
  if (SameText(P.Name, "ClientWidth"))
    Form.ClientWidth = AsInteger(P);
  else if (SameText(P.Name, "ClientHeight"))
    Form.ClientHeight = AsInteger(P);
  else
    Fail(P, "unknown property " + P.Name + " of " + Form.Name);
}

TNotifyEvent BindHandler(TForm &Form, const TClassInfo &Info, const Property &P) {
  const auto *handler = std::get_if<Identifier>(&P.Value);
  if (handler == nullptr)
    Fail(P, "property " + P.Name + " needs a method name");
  for (const TMethodInfo &method : Info.Methods)
    if (SameText(method.Name, handler->Name))
      return method.Bind(Form);
  Fail(P, "method " + handler->Name + " not found in " + std::string(Info.ClassName));
}

void SetButtonProperty(TForm &Form, const TClassInfo &Info, TButton &Button, const Property &P) {
  if (SetControlProperty(Button, P))
    return;
  if (SameText(P.Name, "TabOrder"))
    Button.TabOrder = AsInteger(P);
  else if (SameText(P.Name, "OnClick"))
    Button.OnClick = BindHandler(Form, Info, P);
  else
    Fail(P, "unknown property " + P.Name + " of " + Button.Name);
}

void AddControl(TForm &Form, const TClassInfo &Info, const ObjectDescription &Child) {
  const auto fail = [&Child](const std::string &What) {
    throw EResourceError("window description, line " + std::to_string(Child.Line) + ": " + What);
  };
  if (!SameText(Child.ClassName, "TButton"))
    fail("unknown class " + Child.ClassName);
  if (!Child.Children.empty())
    fail(Child.Name + " cannot hold controls");
  auto *button = new TButton(&Form); // owned by the form
  button->Name = Child.Name;
  for (const Property &p : Child.Properties)
    SetButtonProperty(Form, Info, *button, p);
  for (const TFieldInfo &field : Info.Fields) {
    if (SameText(field.Name, Child.Name)) {
      if (!field.Assign(Form, *button))
        fail("field " + Child.Name + " of " + std::string(Info.ClassName) + " is not a " + Child.ClassName);
      return;
    }
  }
}

} // namespace

ObjectDescription ParseDescription(std::string_view Text) { return Parser(Text).Document(); }

void ApplyDescription(TForm &Form, const TClassInfo &Info, const ObjectDescription &Description) {
  if (!SameText(Description.ClassName, Info.ClassName))
    throw EResourceError("window description is of class " + Description.ClassName + ", not " +
                         std::string(Info.ClassName));
  Form.Name = Description.Name;
  for (const Property &p : Description.Properties)
    SetFormProperty(Form, p);
  for (const ObjectDescription &child : Description.Children)
    AddControl(Form, Info, child);
}

} // namespace kit::detail
