// The program's entry: start-up in its fixed order, then the event loop.
#include <kit/forms.h>

#include "unit1.h"

using namespace kit;
using namespace unit1;

int main() {
  // 1. The platform's modules initialise: the widget set and Application
  //    first, the main-window unit last (its initialisation binds the
  //    companion library and may show messages before any window exists).
  TToolkit Toolkit;
  unit1::Initialization();

  RequireDerivedFormResource = true; // 2.
  Application->Scaled = true;        // 3.
  Application->Initialize();         // 4.
  Application->CreateForm(Form1);    // 5.
  Application->Run();                // 6.
  return 0;                          // 7. The library stays loaded until exit.
}
