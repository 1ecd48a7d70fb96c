// The toolkit's component model: application object, forms built from stored
// window descriptions, push buttons. Platform-neutral; each backend supplies
// the native windows behind it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kit {

class TObject {
public:
  virtual ~TObject() = default;
};

// A method bound to its object, as stored in an event property.
using TNotifyEvent = std::function<void(TObject *Sender)>;

// Owns the components created with it as owner and frees them with itself.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent *AOwner);
  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;
  ~TComponent() override;

  TComponent *Owner() const { return owner_; }
  std::span<const std::unique_ptr<TComponent>> Components() const { return components_; }

  std::string Name;

private:
  TComponent *owner_;
  std::vector<std::unique_ptr<TComponent>> components_;
};

// Position and size in pixels; for a button, relative to its form's client area.
struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;

  friend bool operator==(const TBounds &, const TBounds &) = default;
};

class TControl : public TComponent {
public:
  using TComponent::TComponent;

  TBounds Bounds;
  std::string Caption;
};

class TButton : public TControl {
public:
  using TControl::TControl;

  // What a press of the button does: runs its OnClick handler.
  void Click();

  int TabOrder = 0;
  TNotifyEvent OnClick;
};

class TForm;

// Published fields and methods of a form class, so that a stored description
// can fill fields and bind handlers by name.
struct TFieldInfo {
  std::string_view Name;
  bool (*Assign)(TForm &Form, TComponent &Component); // false on a type mismatch
};

struct TMethodInfo {
  std::string_view Name;
  TNotifyEvent (*Bind)(TForm &Form);
};

struct TClassInfo {
  std::string_view ClassName;
  std::span<const TFieldInfo> Fields;
  std::span<const TMethodInfo> Methods;
};

namespace detail {
template <class M> struct MemberTraits;
template <class C, class T> struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};
} // namespace detail

// Publishes the component field Member (a pointer to a TComponent subclass).
template <auto Member> constexpr TFieldInfo PublishedField(std::string_view Name) {
  using Traits = detail::MemberTraits<decltype(Member)>;
  return {Name, [](TForm &Form, TComponent &Component) {
            auto *typed = dynamic_cast<typename Traits::Type>(&Component);
            if (typed == nullptr)
              return false;
            static_cast<typename Traits::Class &>(Form).*Member = typed;
            return true;
          }};
}

// Publishes the event handler Member, a method taking the sender.
template <auto Member> constexpr TMethodInfo PublishedMethod(std::string_view Name) {
  using Class = typename detail::MemberTraits<decltype(Member)>::Class;
  return {Name, [](TForm &Form) -> TNotifyEvent {
            auto &self = static_cast<Class &>(Form);
            return [&self](TObject *Sender) { (self.*Member)(Sender); };
          }};
}

class TForm : public TControl {
public:
  using TControl::TControl;
  ~TForm() override; // destroys its native window, if the application made one

  // Set only when the description gives them; they win over Width and Height.
  std::optional<int> ClientWidth;
  std::optional<int> ClientHeight;
};

// Raised when a form class must be built from a stored description and has
// none, or when its description cannot be read.
class EResourceError : public std::exception {
public:
  explicit EResourceError(std::string Message) : message_(std::move(Message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// While true, every form class must be built from its stored description.
extern bool RequireDerivedFormResource;

class TApplication : public TComponent {
public:
  TApplication();

  // Creates a form of class T owned by the application, built from the stored
  // description named after the class; the first one becomes the main form.
  template <class T> void CreateForm(T *&Reference) {
    static_assert(std::is_base_of_v<TForm, T>);
    auto *form = new T(this);
    Reference = form;
    try {
      AdoptForm(*form, T::ClassInfo());
    } catch (...) {
      Reference = nullptr;
      throw;
    }
  }

  // Empty (TToolkit readies the widget set), but a step of program start-up.
  void Initialize();
  // Shows the main form and dispatches events until it is closed.
  void Run();

  // The executable's file name without its extension.
  const std::string &Title() const { return title_; }
  TForm *MainForm() const { return mainForm_; }

  // Scale forms from their design density (96 ppi) to the screen's.
  bool Scaled = false;

private:
  void AdoptForm(TForm &Form, const TClassInfo &Info);

  std::string title_;
  TForm *mainForm_ = nullptr;
};

// The one application object; exists while a TToolkit does.
extern TApplication *Application;

// The toolkit's own lifetime: readies the widget set and creates Application;
// tears both down at the end. The program's entry holds one.
class TToolkit {
public:
  TToolkit();
  // The same start-up for a program that can go on without a screen: where
  // none opens, nothing is readied (no Application) and Ready() is false.
  // ProgramName: the name given to the window system and GLib where the
  // program stands in for another; empty for its own executable's.
  struct TNoScreenAllowed {
    std::string ProgramName;
  };
  explicit TToolkit(TNoScreenAllowed);
  ~TToolkit();
  TToolkit(const TToolkit &) = delete;
  TToolkit &operator=(const TToolkit &) = delete;

  bool Ready() const { return ready_; }

private:
  bool ready_ = true;
};

} // namespace kit
