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
  // Only declared here: the tables it hands out take pointers to members of TTestForm, so they
  // have to follow the class.
  static const kit::TClassInfo &ClassInfo();
  void Pressed(kit::TObject *Sender) { Senders.push_back(Sender); }

  // Both pointers start null, so a test can tell a field that was bound by name from one that no
  // description mentioned.
  kit::TButton *Ok = nullptr;
  kit::TButton *Cancel = nullptr;
  // One entry per call of Pressed, so the tests see how often it ran and for which button.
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
  // Static, so it hides the base's version rather than overriding it. Without it,
  // TNoDescriptionForm::ClassInfo() would report the name TTestForm, and the refusal checked in
  // StoredForm could not quote this class.
  static const kit::TClassInfo &ClassInfo() {
    static constexpr kit::TClassInfo info{"TNoDescriptionForm", {}, {}};
    return info;
  }
};
class TBrokenForm : public TTestForm {
public:
  using TTestForm::TTestForm;
  static const kit::TClassInfo &ClassInfo() {
    // The expected error names the resource TBROKENFORM, which is this name in capitals; renaming
    // the class changes that text too.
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
                                  "end\n",
                                  "TTESTFORM");
  EXPECT_EQ(d.Name, "Main");
  EXPECT_EQ(d.ClassName, "TTestForm");
  ASSERT_EQ(d.Properties.size(), 2u);
  // std::get throws when the variant holds another alternative, so these lines check the kind of
  // each value as well as its content: a number is an int64, quoted text a string, a bare word an
  // Identifier.
  EXPECT_EQ(std::get<std::int64_t>(d.Properties[0].Value), -5);
  // A doubled quote inside a string stands for one quote.
  EXPECT_EQ(std::get<std::string>(d.Properties[1].Value), "It's here");
  ASSERT_EQ(d.Children.size(), 1u);
  EXPECT_EQ(d.Children[0].Name, "Ok");
  EXPECT_EQ(std::get<Identifier>(d.Children[0].Properties[0].Value).Name, "Pressed");
  // Lines count from 1 over the whole text, not per object: Main is on 1, Left on 2, Caption on 3,
  // Ok on 4 and its OnClick on 5.
  EXPECT_EQ(d.Children[0].Properties[0].Line, 5);
}

TEST(Description, RejectsMalformedTextNamingTheResourceAndTheLine) {
  struct Case {
    const char *Text;
    const char *Error;
  } cases[] = {
      {"", "TTESTFORM, line 1: identifier expected"},
      {"thing Main: TTestForm\nend\n", "TTESTFORM, line 1: 'object' expected"},
      {"object Main TTestForm\nend\n", "TTESTFORM, line 1: ':' expected"},
      {"object Main: TTestForm extra\nend\n", "TTESTFORM, line 1: end of line expected after the class name"},
      {"object Main: TTestForm\n  Left = 1\n", "TTESTFORM, line 3: identifier expected"},
      {"object Main: TTestForm\n  Caption = 'open\nend\n", "TTESTFORM, line 2: unterminated string"},
      {"object Main: TTestForm\n  Left = 99999999999\nend\n", "TTESTFORM, line 2: integer out of range"},
      {"object Main: TTestForm\n  Left = -\nend\n", "TTESTFORM, line 2: integer expected"},
      {"object Main: TTestForm\n  Left 1\nend\n", "TTESTFORM, line 2: '=' expected"},
      // What follows a value on its line is an error of that line, not of the next.
      {"object Main: TTestForm\n  Left = 1x\n  Top = 2\nend\n",
       "TTESTFORM, line 2: end of line expected after the value of Left"},
      {"object Main: TTestForm\n  Caption = 'a' 'b'\nend\n",
       "TTESTFORM, line 2: end of line expected after the value of Caption"},
      {"object Main: TTestForm\n  Left =\n  1\nend\n", "TTESTFORM, line 2: value expected"},
      {"object Main: TTestForm\n  Left\n  = 1\nend\n", "TTESTFORM, line 2: '=' expected"},
      {"object Main: TTestForm\n  object Ok: TButton\n  end Ok\nend\n",
       "TTESTFORM, line 3: end of line expected after 'end'"},
      {"object Main: TTestForm\nend\nend\n", "TTESTFORM, line 3: text after the final 'end'"},
  };
  for (const auto &c : cases) {
    try {
      ParseDescription(c.Text, "TTESTFORM");
      // Reached only when nothing was thrown, so a parser that turns lenient fails here instead of
      // passing silently.
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EResourceError &e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

class Building : public test_support::HeadlessTest {
protected:
  // Parsing and applying get the same resource name, so an error from either step points to the
  // same place.
  void Apply(const char *Text) {
    ApplyDescription(form, TTestForm::ClassInfo(), ParseDescription(Text, "TTESTFORM"), "TTESTFORM");
  }
  // gtest builds a new fixture for each test, so no form is shared. As a member it is constructed
  // before SetUp resets the headless state.
  TTestForm form{nullptr};
};

TEST_F(Building, SetsPropertiesFillsFieldsAndBindsHandlersByName) {
  // The numbers 1 to 10 are all different, so two properties stored in each other's place would
  // show up in the checks below.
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
  // An ASSERT, since the next line indexes the vector. A count of one also shows that Cancel's
  // click did not reach Pressed.
  ASSERT_EQ(form.Senders.size(), 1u);
  EXPECT_EQ(form.Senders[0], form.Ok);
}

TEST_F(Building, RefusesWhatTheFormCannotHonourNamingTheResourceAndTheLine) {
  struct Case {
    const char *Text;
    const char *Error;
  } cases[] = {
      {"object Main: TOtherForm\nend\n", "TTESTFORM, line 1: object Main is of class TOtherForm, not TTestForm"},
      {"\n\nobject Main: TOtherForm\nend\n", "TTESTFORM, line 3: object Main is of class TOtherForm, not TTestForm"},
      {"object Main: TTestForm\n  Colour = 1\nend\n", "TTESTFORM, line 2: unknown property Colour of Main"},
      {"object Main: TTestForm\n  Left = 'x'\nend\n", "TTESTFORM, line 2: property Left needs an integer"},
      {"object Main: TTestForm\n  Caption = 5\nend\n", "TTESTFORM, line 2: property Caption needs a string"},
      {"object Main: TTestForm\n  object Ok: TEdit\n  end\nend\n", "TTESTFORM, line 2: unknown class TEdit"},
      {"object Main: TTestForm\n  object Ok: TButton\n    object Inner: TButton\n    end\n  end\nend\n",
       "TTESTFORM, line 2: Ok cannot hold controls"},
      {"object Main: TTestForm\n  object Ok: TButton\n    Colour = 1\n  end\nend\n",
       "TTESTFORM, line 3: unknown property Colour of Ok"},
      {"object Main: TTestForm\n  object Ok: TButton\n    OnClick = Missing\n  end\nend\n",
       "TTESTFORM, line 3: method Missing not found in TTestForm"},
      {"object Main: TTestForm\n  object Ok: TButton\n    OnClick = 'Pressed'\n  end\nend\n",
       "TTESTFORM, line 3: property OnClick needs a method name"},
  };
  for (const auto &c : cases) {
    // Each row gets a new form, so whatever an earlier row had set or created before it was
    // refused cannot affect the next.
    TTestForm fresh(nullptr);
    try {
      ApplyDescription(fresh, TTestForm::ClassInfo(), ParseDescription(c.Text, "TTESTFORM"), "TTESTFORM");
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EResourceError &e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

class StoredForm : public test_support::HeadlessTest {};

TEST_F(StoredForm, AFormClassWithoutADescriptionIsRefusedWhileOneIsRequired) {
  kit::TToolkit toolkit;
  // Set before CreateForm, since the flag decides whether a class without a description is refused
  // or built empty.
  kit::RequireDerivedFormResource = true;
  TNoDescriptionForm *form = nullptr;
  try {
    kit::Application->CreateForm(form);
    ADD_FAILURE() << "created without a description";
  } catch (const EResourceError &e) {
    // Only the class name is looked for, so the wording around it may change freely.
    EXPECT_NE(std::string(e.what()).find("TNoDescriptionForm"), std::string::npos) << e.what();
  }
  // A refused form must leave no trace: the caller's pointer stays null and the application has no
  // main form. The second attempt below relies on this, as it reuses the pointer and expects its
  // form to become the main one.
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(kit::Application->MainForm(), nullptr);

  // Not required: the form is built empty.
  kit::RequireDerivedFormResource = false;
  kit::Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  // With no description nothing creates the buttons, so the field keeps its initial null.
  EXPECT_EQ(form->Ok, nullptr);
  EXPECT_EQ(kit::Application->MainForm(), form);
}

TEST_F(StoredForm, ABrokenStoredDescriptionIsRefusedNamingTheResource) {
  kit::TToolkit toolkit;
  TBrokenForm *form = nullptr;
  try {
    kit::Application->CreateForm(form);
    ADD_FAILURE() << "created from a broken description";
  } catch (const EResourceError &e) {
    // The whole text is compared: the resource, the line within the stored description, and the
    // object's own name, Broken, rather than its class.
    EXPECT_STREQ(e.what(), "TBROKENFORM, line 3: unknown property Colour of Broken");
  }
  EXPECT_EQ(form, nullptr);
}

TEST_F(StoredForm, TheProgramsFormComesFromItsStoredDescription) {
  kit::TToolkit toolkit;
  kit::RequireDerivedFormResource = true;
  kit::Application->CreateForm(unit1::Form1);
  // SetUp cleared Form1, so a non-null value here was set by CreateForm.
  ASSERT_NE(unit1::Form1, nullptr);
  EXPECT_EQ(unit1::Form1->Caption, "Form1");
  ASSERT_NE(unit1::Form1->Button1, nullptr);
  EXPECT_EQ(unit1::Form1->Button1->Caption, "Button1");
  EXPECT_EQ(unit1::Form1->Button1->TabOrder, 0);
  EXPECT_TRUE(unit1::Form1->Button1->OnClick != nullptr);
  EXPECT_EQ(kit::Application->MainForm(), unit1::Form1);
}

} // namespace
