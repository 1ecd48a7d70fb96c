/*
 * Binds a companion library at start-up and calls it from a button click. Initialization has to
 * run first: it leaves the entry point in LibFunc, which Button1Click tests and calls, showing the
 * number that comes back.
 */
#include "unit1.h"

#include <string>

#include <host_contract.h>
#include <kit/dialogs.h>

namespace unit1 {

using kit::ShowMessage;

namespace {
using host_contract::ExportName;
using host_contract::LoadFailureMessage;
using host_contract::MissingExportPrefix;
using host_contract::MissingExportSuffix;
using host_contract::ResultPrefix;
constexpr const char *LibPath = host_contract::LibraryPath;

constexpr kit::TFieldInfo Fields[] = {kit::PublishedField<&TForm1::Button1>("Button1")};
constexpr kit::TMethodInfo Methods[] = {kit::PublishedMethod<&TForm1::Button1Click>("Button1Click")};
} // namespace

TForm1 *Form1 = nullptr;
std::uint64_t QolvyLib = 0;
TLibFunc LibFunc = nullptr;
TTestRecord MR{};

const kit::TClassInfo &TForm1::ClassInfo() {
  // Static, so the reference returned stays valid after the call.
  static constexpr kit::TClassInfo info{"TForm1", Fields, Methods};
  return info;
}

void MyError(const std::string &Name) { ShowMessage(MissingExportPrefix + Name + MissingExportSuffix); }

void TForm1::Button1Click(kit::TObject *Sender) {
  (void)Sender;
  MR.I64 = 64;
  MR.I32 = 32;
  MR.I16 = 16;
  MR.I8 = 8;
  MR.F = 3.14f;
  MR.D = 3.14159;
  // A copy by value: later writes to MR do not reach RM.
  RM = MR;
  // Start-up has reported the missing entry point already; calling null
  // would crash, so say it again instead.
  if (LibFunc == nullptr) {
    MyError(ExportName);
    return;
  }
  // With the sample library the first call gives 1, the second 2.
  const std::int32_t LibResult = LibFunc();
  ShowMessage(ResultPrefix + std::to_string(LibResult));
}

void Initialization() {
  QolvyLib = kit::OpenLibrary(LibPath);
  if (QolvyLib == 0)
    ShowMessage(LoadFailureMessage);
  // Nothing checks the signature behind this cast; TLibFunc must match the library's own
  // declaration, __stdcall included on Windows.
  LibFunc = reinterpret_cast<TLibFunc>(kit::FindSymbol(QolvyLib, ExportName));
  if (LibFunc == nullptr)
    MyError(ExportName);
}

} // namespace unit1
