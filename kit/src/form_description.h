// Stored window descriptions: a small text format read at run time.
//
//   object Form1: TForm1
//     Left = 200
//     Caption = 'Form1'
//     object Button1: TButton
//       OnClick = Button1Click
//     end
//   end
//
// Each heading, property and 'end' stands on a line of its own. Values are
// integers, quoted strings ('' stands for one quote) or identifiers (handler
// names). Identifiers compare without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <kit/forms.h>

namespace kit::detail {

struct Identifier {
  std::string Name;
};

using PropertyValue = std::variant<std::int64_t, std::string, Identifier>;

struct Property {
  std::string Name;
  PropertyValue Value;
  int Line;
};

struct ObjectDescription {
  std::string Name;
  std::string ClassName;
  std::vector<Property> Properties;
  std::vector<ObjectDescription> Children;
  int Line;
};

// Parses the description stored as the resource Resource (named in errors).
// Throws EResourceError on bad input: "RESOURCE, line N: what is wrong".
ObjectDescription ParseDescription(std::string_view Text, std::string_view Resource);

// Builds Form (of the class Info describes) from Description: sets its
// properties, creates its controls, fills published fields and binds handlers
// by name. Throws EResourceError, worded as ParseDescription's, on anything
// it cannot honour.
void ApplyDescription(TForm &Form, const TClassInfo &Info, const ObjectDescription &Description,
                      std::string_view Resource);

} // namespace kit::detail
