// The toolkit's own behaviour behind the program: the event loop and the
// controls a backend creates.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// A form class without a stored description: built empty, controls added by
// the test.
class TPlainForm : public kit::TForm {
public:
  using kit::TForm::TForm;
  static const kit::TClassInfo &ClassInfo() {
    static constexpr kit::TClassInfo info{"TPlainForm", {}, {}};
    return info;
  }
};

// A form class whose stored description lists its buttons out of tab order.
class TTabOrderForm : public kit::TForm {
public:
  using kit::TForm::TForm;
  static const kit::TClassInfo &ClassInfo() {
    static constexpr kit::TClassInfo info{"TTabOrderForm", {}, {}};
    return info;
  }
};

kit::TButton *AddButton(kit::TForm &Form, const char *Name, kit::TNotifyEvent OnClick) {
  auto *button = new kit::TButton(&Form); // owned by the form
  button->Name = Name;
  button->OnClick = std::move(OnClick);
  return button;
}

class Toolkit : public test_support::HeadlessTest {};

TEST_F(Toolkit, AHandlerThatThrowsEndsTheLoopAndRunRethrowsIt) {
  kit::TToolkit toolkit;
  TPlainForm *form = nullptr;
  kit::Application->CreateForm(form);
  int clicks = 0;
  AddButton(*form, "Fails", [](kit::TObject *) { throw std::runtime_error("handler failed"); });
  AddButton(*form, "Counts", [&clicks](kit::TObject *) { ++clicks; });
  kit::headless::WhileRunning([] {
    kit::headless::Click("Counts");
    // Caught at the click: it must not unwind through the platform's
    // dispatching code.
    EXPECT_NO_THROW(kit::headless::Click("Fails"));
    kit::headless::Click("Counts"); // the loop has ended: nobody is listening
  });

  try {
    kit::Application->Run();
    ADD_FAILURE() << "the handler's exception was lost";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
  EXPECT_EQ(clicks, 1);

  // Rethrown once: the next run starts clean.
  kit::headless::WhileRunning([] { kit::headless::Click("Counts"); });
  EXPECT_NO_THROW(kit::Application->Run());
  EXPECT_EQ(clicks, 2);
}

TEST_F(Toolkit, ButtonsAreCreatedInTabOrderWhateverTheOrderTheyAreListedIn) {
  kit::TToolkit toolkit;
  kit::RequireDerivedFormResource = true;
  TTabOrderForm *form = nullptr;
  kit::Application->CreateForm(form);
  const auto *window = kit::headless::FindWindow("Tabs");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Buttons, (std::vector<std::string>{"First", "Second", "Third", "Fourth"}));
}

} // namespace
