// The main window unit: the form TForm1 with its click handler, and the
// binding of the companion library done at the unit's initialisation.
#pragma once

#include <cstdint>

#include <host_contract.h>
#include <kit/forms.h>
#include <kit/library.h>

namespace unit1 {

// The companion library's entry point: no arguments, a signed 32-bit result.
using TLibFunc = host_contract::EntryPoint;

// Filled before each call; the entry point takes no arguments, so nothing
// reads it afterwards.
struct TTestRecord {
  std::int64_t I64;
  std::int32_t I32;
  std::int16_t I16;
  std::int8_t I8;
  float F;
  double D;
};

class TForm1 : public kit::TForm {
public:
  using kit::TForm::TForm;

  // Published fields and handlers, bound by name from the stored description.
  static const kit::TClassInfo &ClassInfo();

  void Button1Click(kit::TObject *Sender);

  kit::TButton *Button1 = nullptr;
  TTestRecord RM{};
};

extern TForm1 *Form1;

// Written once by Initialization, read afterwards; never released.
extern std::uint64_t QolvyLib;
extern TLibFunc LibFunc;
extern TTestRecord MR;

// Shows the missing-export message for the export Name.
void MyError(const std::string &Name);

// The unit's initialisation: loads the companion library and resolves its
// entry point, telling the user about either failure.
void Initialization();

} // namespace unit1
