// Stored window descriptions: reading, building a form, binding by name.
#include <string>

#include "form_description.h"
#include "test_support.h"

namespace {

using kit::EResourceError;
using kit::detail::ApplyDescription;
using kit::detail::Identifier;
using kit::detail::ParseDescription;

// A form class for these tests, with two published buttons and a handler.
class TTestForm : public kit::TForm {
public:
  using kit::TForm::TForm;
  static const kit::TClassInfo &ClassInfo();
  void Pressed(kit::TObject *Sender) { Senders.push_back(Sender); }

  kit::TButton *Ok = nullptr;
  kit::TButton *Cancel = nullptr;
  std::vector<kit::TObject *> Senders;
};

constexpr kit::TFieldInfo TestFields[] = {kit::PublishedField<&TTestForm::Ok>("Ok"),
                                          kit::PublishedField<&TTestForm::Cancel>("Cancel")};
constexpr kit::TMethodInfo TestMethods[] = {kit::PublishedMethod<&TTestForm::Pressed>("Pressed")};
const kit::TClassInfo &TTestForm::ClassInfo() {
  static constexpr kit::TClassInfo info{"TTestForm", TestFields, TestMethods};
  return info;
}

// Classes whose stored description is missing or broken.
class TNoDescriptionForm : public TTestForm {
public:
  using TTestForm::TTestForm;
  static const kit::TClassInfo &ClassInfo() {
    static constexpr kit::TClassInfo info{"TNoDescriptionForm", {}, {}};
    return info;
  }
};
class TBrokenForm : public TTestForm {
public:
  using TTestForm::TTestForm;
  static const kit::TClassInfo &ClassInfo() {
    static constexpr kit::TClassInfo info{"TBrokenForm", {}, {}};
    return info;
  }
};

TEST(Description, ReadsObjectsPropertiesAndValues) {
  const auto d = ParseDescription("object Main: TTestForm\n"
                                  "  Left = -5\n"
                                  "  Caption = 'It''s here'\n"
                                  "  object Ok: TButton\n"
                                  "    OnClick = Pressed\n"
                                  "  end\n"
                                  "end\n");
  EXPECT_EQ(d.Name, "Main");
  EXPECT_EQ(d.ClassName, "TTestForm");
  ASSERT_EQ(d.Properties.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(d.Properties[0].Value), -5);
  EXPECT_EQ(std::get<std::string>(d.Properties[1].Value), "It's here");
  ASSERT_EQ(d.Children.size(), 1u);
  EXPECT_EQ(d.Children[0].Name, "Ok");
  EXPECT_EQ(std::get<Identifier>(d.Children[0].Properties[0].Value).Name, "Pressed");
  EXPECT_EQ(d.Children[0].Properties[0].Line, 5);
}

TEST(Description, RejectsMalformedTextNamingTheLine) {
  struct Case {
    const char *Text;
    const char *Error;
  } cases[] = {
      {"", "line 1: identifier expected"},
      {"thing Main: TTestForm\nend\n", "line 1: 'object' expected"},
      {"object Main TTestForm\nend\n", "line 1: ':' expected"},
      {"object Main: TTestForm\n  Left = 1\n", "line 3: identifier expected"},
      {"object Main: TTestForm\n  Caption = 'open\nend\n", "line 2: unterminated string"},
      {"object Main: TTestForm\n  Left = 99999999999\nend\n", "line 2: integer out of range"},
      {"object Main: TTestForm\n  Left 1\nend\n", "line 2: '=' expected"},
      {"object Main: TTestForm\nend\nend\n", "line 3: text after the final 'end'"},
  };
  for (const auto &c : cases) {
    try {
      ParseDescription(c.Text);
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EResourceError &e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what() << "\nwanted: " << c.Error;
    }
  }
}

class Building : public test_support::HeadlessTest {
protected:
  void Apply(const char *Text) { ApplyDescription(form, TTestForm::ClassInfo(), ParseDescription(Text)); }
  TTestForm form{nullptr};
};

TEST_F(Building, SetsPropertiesFillsFieldsAndBindsHandlersByName) {
  Apply("object Main: TTestForm\n"
        "  Left = 1\n  Top = 2\n  Width = 3\n  Height = 4\n  ClientWidth = 5\n  ClientHeight = 6\n"
        "  Caption = 'Main'\n"
        "  object Ok: TButton\n"
        "    Left = 7\n    Top = 8\n    Width = 9\n    Height = 10\n    Caption = 'OK'\n    TabOrder = 1\n"
        "    onclick = PRESSED\n" // identifiers compare without regard to case
        "  end\n"
        "  object Cancel: TButton\n  end\n"
        "end\n");
  EXPECT_EQ(form.Name, "Main");
  EXPECT_EQ(form.Bounds, (kit::TBounds{1, 2, 3, 4}));
  EXPECT_EQ(form.ClientWidth, 5);
  EXPECT_EQ(form.ClientHeight, 6);
  EXPECT_EQ(form.Caption, "Main");
  ASSERT_NE(form.Ok, nullptr);
  ASSERT_NE(form.Cancel, nullptr);
  EXPECT_EQ(form.Ok->Bounds, (kit::TBounds{7, 8, 9, 10}));
  EXPECT_EQ(form.Ok->Caption, "OK");
  EXPECT_EQ(form.Ok->TabOrder, 1);
  EXPECT_EQ(form.Ok->Owner(), &form);

  form.Ok->Click();
  form.Cancel->Click(); // no handler bound: nothing happens
  ASSERT_EQ(form.Senders.size(), 1u);
  EXPECT_EQ(form.Senders[0], form.Ok);
}

TEST_F(Building, RefusesWhatTheFormCannotHonour) {
  struct Case {
    const char *Text;
    const char *Error;
  } cases[] = {
      {"object Main: TOtherForm\nend\n", "of class TOtherForm, not TTestForm"},
      {"object Main: TTestForm\n  Colour = 1\nend\n", "line 2: unknown property Colour of Main"},
      {"object Main: TTestForm\n  Left = 'x'\nend\n", "line 2: property Left needs an integer"},
      {"object Main: TTestForm\n  Caption = 5\nend\n", "line 2: property Caption needs a string"},
      {"object Main: TTestForm\n  object Ok: TEdit\n  end\nend\n", "line 2: unknown class TEdit"},
      {"object Main: TTestForm\n  object Ok: TButton\n    OnClick = Missing\n  end\nend\n",
       "line 3: method Missing not found in TTestForm"},
      {"object Main: TTestForm\n  object Ok: TButton\n    OnClick = 'Pressed'\n  end\nend\n",
       "line 3: property OnClick needs a method name"},
  };
  for (const auto &c : cases) {
    TTestForm fresh(nullptr);
    try {
      ApplyDescription(fresh, TTestForm::ClassInfo(), ParseDescription(c.Text));
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EResourceError &e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what() << "\nwanted: " << c.Error;
    }
  }
}

class StoredForm : public test_support::HeadlessTest {};

TEST_F(StoredForm, AFormClassWithoutADescriptionIsRefusedWhileOneIsRequired) {
  kit::TToolkit toolkit;
  kit::RequireDerivedFormResource = true;
  TNoDescriptionForm *form = nullptr;
  try {
    kit::Application->CreateForm(form);
    ADD_FAILURE() << "created without a description";
  } catch (const EResourceError &e) {
    EXPECT_NE(std::string(e.what()).find("TNoDescriptionForm"), std::string::npos) << e.what();
  }
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(kit::Application->MainForm(), nullptr);

  // Not required: the form is built empty.
  kit::RequireDerivedFormResource = false;
  kit::Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Ok, nullptr);
  EXPECT_EQ(kit::Application->MainForm(), form);
}

TEST_F(StoredForm, ABrokenStoredDescriptionIsRefused) {
  kit::TToolkit toolkit;
  TBrokenForm *form = nullptr;
  EXPECT_THROW(kit::Application->CreateForm(form), EResourceError);
  EXPECT_EQ(form, nullptr);
}

TEST_F(StoredForm, TheProgramsFormComesFromItsStoredDescription) {
  kit::TToolkit toolkit;
  kit::RequireDerivedFormResource = true;
  kit::Application->CreateForm(unit1::Form1);
  ASSERT_NE(unit1::Form1, nullptr);
  EXPECT_EQ(unit1::Form1->Caption, "Form1");
  ASSERT_NE(unit1::Form1->Button1, nullptr);
  EXPECT_EQ(unit1::Form1->Button1->Caption, "Button1");
  EXPECT_EQ(unit1::Form1->Button1->TabOrder, 0);
  EXPECT_TRUE(unit1::Form1->Button1->OnClick != nullptr);
  EXPECT_EQ(kit::Application->MainForm(), unit1::Form1);
}

} // namespace
