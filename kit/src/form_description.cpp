/*
 * Turns the text of a stored form description into a live form in two passes. Parser reads the
 * text by recursive descent into a tree of ObjectDescription, checking syntax only. Builder then
 * walks the tree, sets the form's properties, creates its buttons, and uses the class's published
 * tables to fill fields and bind handlers. The tree keeps line numbers so that errors of the
 * second pass can still name them. An error in either pass throws EResourceError, and in the
 * second the form may by then be partly filled.
 */
#include "form_description.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

#include "text.h"

namespace kit::detail {

namespace {

// Every error in a stored description names the resource and the line.
[[noreturn]] void ThrowError(std::string_view Resource, int Line, const std::string &What) {
  throw EResourceError(std::string(Resource) + ", line " + std::to_string(Line) + ": " + What);
}

// One item per line: an object's heading, a property or an 'end'. Blanks
// separate the words of an item; line breaks separate items.
class Parser {
public:
  Parser(std::string_view Text, std::string_view Resource) : text_(Text), resource_(Resource) {}

  ObjectDescription Document() {
    ObjectDescription root = Object();
    SkipSpace();
    // A text holds one root object; only blanks and line breaks may follow it.
    if (pos_ != text_.size())
      Fail("text after the final 'end'");
    return root;
  }

private:
  [[noreturn]] void Fail(const std::string &What) const { ThrowError(resource_, line_, What); }

  // Spaces, tabs and the CR of a CR LF: blanks within the line.
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r'))
      ++pos_;
  }

  // Blanks and line breaks, up to the next item.
  void SkipSpace() {
    // Line breaks are consumed only here, which keeps line_ in step with pos_.
    for (SkipBlanks(); pos_ < text_.size() && text_[pos_] == '\n'; SkipBlanks()) {
      ++line_;
      ++pos_;
    }
  }

  // An item ends with its line.
  void EndOfItem(const std::string &Item) {
    // What follows must be a line break or the end of the text, so 12abc is refused here after
    // Integer has taken the 12.
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] != '\n')
      Fail("end of line expected after " + Item);
  }

  static bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
  static bool IsIdentChar(char C) { return IsIdentStart(C) || std::isdigit(static_cast<unsigned char>(C)); }

  std::string Ident() {
    SkipBlanks();
    if (pos_ >= text_.size() || !IsIdentStart(text_[pos_]))
      Fail("identifier expected");
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  void Expect(char C) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != C)
      Fail(std::string("'") + C + "' expected");
    ++pos_;
  }

  ObjectDescription Object() {
    SkipSpace();
    ObjectDescription object;
    // Errors about the object as a whole, such as a wrong class, report this line of its heading.
    object.Line = line_;
    if (!SameText(Ident(), "object"))
      Fail("'object' expected");
    object.Name = Ident();
    Expect(':');
    object.ClassName = Ident();
    EndOfItem("the class name");
    // Each turn takes one item. Text that runs out before 'end' fails in Ident, so the loop cannot
    // run on.
    for (;;) {
      SkipSpace();
      const int line = line_;
      const std::size_t mark = pos_;
      const std::string word = Ident();
      if (SameText(word, "end")) {
        EndOfItem("'end'");
        return object;
      }
      if (SameText(word, "object")) {
        // The nested Object call reads the keyword itself, so step back to it. The word lies
        // within one line, so line_ needs no correction.
        pos_ = mark;
        object.Children.push_back(Object());
        continue;
      }
      Expect('=');
      object.Properties.push_back({word, Value(), line});
      EndOfItem("the value of " + word);
    }
  }

  PropertyValue Value() {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] == '\n')
      Fail("value expected");
    const char c = text_[pos_];
    if (c == '\'')
      return String();
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c)))
      return Integer();
    // A bare word becomes an Identifier, distinct from a quoted string, so that BindHandler can
    // tell a method name from text.
    return Identifier{Ident()};
  }

  std::int64_t Integer() {
    std::int64_t value = 0;
    const char *first = text_.data() + pos_;
    const char *last = text_.data() + text_.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::invalid_argument)
      Fail("integer expected");
    // The value is kept in 64 bits but held to the range of int, which lets AsInteger narrow it
    // without loss: 2147483647 passes where int has 32 bits, 2147483648 does not.
    if (error != std::errc() || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      Fail("integer out of range");
    pos_ += static_cast<std::size_t>(end - first);
    return value;
  }

  std::string String() {
    std::string value;
    ++pos_; // opening quote
    // A doubled quote stands for one: 'It''s' gives It's. After a quote, the next character
    // decides between a literal quote and the end of the string.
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
  std::string_view resource_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// Builds a form from its description, by the class's published fields and
// methods.
class Builder {
public:
  Builder(TForm &Form, const TClassInfo &Info, std::string_view Resource)
      : form_(Form), info_(Info), resource_(Resource) {}

  void Apply(const ObjectDescription &Description) {
    // The class in the heading must match before anything on the form is changed.
    if (!SameText(Description.ClassName, info_.ClassName))
      Fail(Description.Line,
           "object " + Description.Name + " is of class " + Description.ClassName + ", not " + ClassName());
    form_.Name = Description.Name;
    // Properties are applied in the order written, so a repeated one overwrites the earlier value.
    for (const Property &p : Description.Properties)
      SetFormProperty(p);
    for (const ObjectDescription &child : Description.Children)
      AddControl(child);
  }

private:
  [[noreturn]] void Fail(int Line, const std::string &What) const { ThrowError(resource_, Line, What); }

  std::string ClassName() const { return std::string(info_.ClassName); }

  int AsInteger(const Property &P) const {
    if (const auto *value = std::get_if<std::int64_t>(&P.Value))
      return static_cast<int>(*value);
    Fail(P.Line, "property " + P.Name + " needs an integer");
  }

  std::string AsString(const Property &P) const {
    if (const auto *value = std::get_if<std::string>(&P.Value))
      return *value;
    Fail(P.Line, "property " + P.Name + " needs a string");
  }

  // Sets the properties every control has; false when P is not one of them.
  bool SetControlProperty(TControl &Control, const Property &P) const {
    // Pairs each name with a pointer to the TBounds member it sets, so that one loop serves all
    // four.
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

  void SetFormProperty(const Property &P) {
    if (SetControlProperty(form_, P))
      return;
    if (SameText(P.Name, "ClientWidth"))
      form_.ClientWidth = AsInteger(P);
    else if (SameText(P.Name, "ClientHeight"))
      form_.ClientHeight = AsInteger(P);
    else
      Fail(P.Line, "unknown property " + P.Name + " of " + form_.Name);
  }

  TNotifyEvent BindHandler(const Property &P) const {
    const auto *handler = std::get_if<Identifier>(&P.Value);
    if (handler == nullptr)
      Fail(P.Line, "property " + P.Name + " needs a method name");
    // A handler made by PublishedMethod holds a reference to the form, so it must not be called
    // once the form is gone.
    for (const TMethodInfo &method : info_.Methods)
      if (SameText(method.Name, handler->Name))
        return method.Bind(form_);
    Fail(P.Line, "method " + handler->Name + " not found in " + ClassName());
  }

  void SetButtonProperty(TButton &Button, const Property &P) const {
    if (SetControlProperty(Button, P))
      return;
    if (SameText(P.Name, "TabOrder"))
      Button.TabOrder = AsInteger(P);
    else if (SameText(P.Name, "OnClick"))
      Button.OnClick = BindHandler(P);
    else
      Fail(P.Line, "unknown property " + P.Name + " of " + Button.Name);
  }

  void AddControl(const ObjectDescription &Child) {
    if (!SameText(Child.ClassName, "TButton"))
      Fail(Child.Line, "unknown class " + Child.ClassName);
    if (!Child.Children.empty())
      Fail(Child.Line, Child.Name + " cannot hold controls");
    // The constructor hands the button to the form, so if a property below throws, the button is
    // still freed with the form.
    auto *button = new TButton(&form_); // owned by the form
    button->Name = Child.Name;
    for (const Property &p : Child.Properties)
      SetButtonProperty(*button, p);
    // A button with no published field of its name is no error: it stays on the form, and no field
    // is set.
    for (const TFieldInfo &field : info_.Fields) {
      if (SameText(field.Name, Child.Name)) {
        if (!field.Assign(form_, *button))
          Fail(Child.Line, "field " + Child.Name + " of " + ClassName() + " is not a " + Child.ClassName);
        return;
      }
    }
  }

  TForm &form_;
  const TClassInfo &info_;
  std::string_view resource_;
};

} // namespace

ObjectDescription ParseDescription(std::string_view Text, std::string_view Resource) {
  return Parser(Text, Resource).Document();
}

void ApplyDescription(TForm &Form, const TClassInfo &Info, const ObjectDescription &Description,
                      std::string_view Resource) {
  Builder(Form, Info, Resource).Apply(Description);
}

} // namespace kit::detail
